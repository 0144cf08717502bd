// Entry point of czetlina-demo-db.
#include "db/democommand.h"

#include <QCoreApplication>
#include <cstdio>

// Passes the arguments without the program name to the demo command and returns its exit status.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments();
    args.removeFirst();
    return czdb::runDemoCommand(args, out, err);
}
