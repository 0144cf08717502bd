// velora-client: the desktop client. A login window, then the module's form inside the main window.
#include "client/clientwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velora-client"));
    client::installSpanishQtTexts(app); // Qt's own dialogs and buttons in Spanish

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Cliente de escritorio: ingreso y Reporte Proyeccion Liquidacion Definitiva"));
    parser.addHelpOption();
    const QCommandLineOption protocol(QStringLiteral("protocol"), QStringLiteral("local, http o https"),
                                      QStringLiteral("PROTOCOLO"), QStringLiteral("local"));
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("base de datos (local) o servidor:puerto (http, https)"),
                                    QStringLiteral("SERVIDOR"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("usuario"),
                                  QStringLiteral("USUARIO"), QStringLiteral("demo"));
    const QCommandLineOption company(QStringLiteral("company"), QStringLiteral("código de la empresa"),
                                     QStringLiteral("EMPRESA"), QStringLiteral("1"));
    const QCommandLineOption module(QStringLiteral("module"), QStringLiteral("ruta de libCZetlina.so"),
                                    QStringLiteral("RUTA"));
    parser.addOptions({protocol, server, user, company, module});
    parser.process(app);

    client::SessionValues initial;
    initial.protocol = parser.value(protocol);
    initial.server = parser.isSet(server) ? parser.value(server) : client::defaultDemoDatabase();
    initial.user = parser.value(user);
    initial.company = parser.value(company);
    // The password is typed in the login window; CZETLINA_PASSWORD may prefill it.
    initial.password = qEnvironmentVariable("CZETLINA_PASSWORD");

    client::Module lib;
    const QString path = parser.isSet(module) ? parser.value(module) : client::defaultModulePath();
    if (!lib.open(path)) {
        QMessageBox::critical(nullptr, QStringLiteral("Velora"), lib.error());
        return 1;
    }
    client::LoginDialog login(lib, initial);
    if (login.exec() != QDialog::Accepted)
        return 0;
    int status = 0;
    {
        client::MainWindow window(lib, login.window(),
                                  QStringLiteral("Velora - Reporte Proyeccion Liquidacion Definitiva"));
        window.show();
        status = app.exec();
    }
    lib.close();
    return status;
}
