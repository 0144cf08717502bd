// The command line of czetlina-demo-db: help, bad arguments and failures write nothing.
#include "tests/db/db_test_support.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Runs the real czetlina-demo-db through dbtest::runDemo and judges it by its exit code, its two
// output streams and what is left on disk. Help must exit with 0 and print only to standard
// output; unusable arguments exit with 2 and print only to standard error; a target that cannot be
// written exits with 1. Targets on disk lie in scratch folders made for the test or case, so a
// folder that is still empty afterwards shows that nothing was created.
TEST(DemoCommandTest, HelpExplainsTheCommandInSpanish) {
    for (const char* flag : {"--help", "-h"}) {
        const auto r = dbtest::runDemo({flag});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(
            r.out.startsWith("Uso: czetlina-demo-db [--employees N] [--seed S] [--password P] DESTINO"))
            << r.out.toStdString();
        for (const char* part : {"--employees N", "--seed S", "--password P", "postgresql://", "SQLite",
                                 "reemplaza", "Estado de salida"})
            EXPECT_TRUE(r.out.contains(part)) << part;
        EXPECT_TRUE(r.err.isEmpty());
    }
}

struct BadCase {
    std::vector<const char*> args; // "@" stands for the target file
    const char* message;
};

TEST(DemoCommandTest, BadArgumentsExitWithTwoAndWriteNothing) {
    // 18446744073709551616 is 2^64, one past the largest unsigned 64-bit value, so a parser that
    // wrapped it to 0 would fail here. In {"@", "--employees"} the option comes last and has no
    // value to take.
    const std::vector<BadCase> cases{
        {{}, "falta el argumento DESTINO"},
        {{"--employees", "0", "@"}, "valor inválido de --employees"},
        {{"--employees", "200001", "@"}, "valor inválido de --employees"},
        {{"--employees", "diez", "@"}, "valor inválido de --employees"},
        {{"--employees=-5", "@"}, "valor inválido de --employees"},
        {{"--seed", "-1", "@"}, "valor inválido de --seed"},
        {{"--seed", "1.5", "@"}, "valor inválido de --seed"},
        {{"--seed", "18446744073709551616", "@"}, "valor inválido de --seed"},
        {{"--password", "", "@"}, "la contraseña no puede estar vacía"},
        {{"@", "--employees"}, "falta el valor de --employees"},
        {{"--empleados", "5", "@"}, "opción desconocida: --empleados"},
        {{"-x", "@"}, "opción desconocida: -x"},
        {{"@", "otro.sqlite"}, "sobra el argumento"},
        {{"postgresql://servidor/base?sslmod=require"}, "parámetro de conexión desconocido: \"sslmod\""},
    };
    for (const BadCase& c : cases) {
        cztest::ScratchDir dir;
        const QString target = dir.file("demo.sqlite");
        // The table is built before any scratch folder exists, so the placeholder is swapped here
        // for the path of this case; other arguments pass unchanged.
        QStringList args;
        for (const char* a : c.args)
            args << (QString(a) == "@" ? target : QString(a));
        const auto r = dbtest::runDemo(args);
        const std::string what = args.join(' ').toStdString();
        EXPECT_EQ(r.exitCode, 2) << what;
        EXPECT_TRUE(r.err.contains(c.message)) << what << " -> " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Pruebe 'czetlina-demo-db --help'.")) << what;
        EXPECT_TRUE(r.out.isEmpty()) << what;
        EXPECT_TRUE(QDir(dir.path()).isEmpty()) << what;
    }
}

TEST(DemoCommandTest, BadArgumentsLeaveAnExistingFileAlone) {
    cztest::ScratchDir dir;
    const QString target = dir.file("demo.sqlite");
    {
        // The block closes f, so its bytes are on disk before the program looks at the file.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("contenido previo");
    }
    const auto r = dbtest::runDemo({"--employees", "0", target});
    EXPECT_EQ(r.exitCode, 2);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("contenido previo"));
}

TEST(DemoCommandTest, FailuresToWriteExitWithOne) {
    cztest::ScratchDir dir;
    const auto missingFolder = dbtest::runDemo({dir.file("no/existe/demo.sqlite")});
    EXPECT_EQ(missingFolder.exitCode, 1);
    EXPECT_TRUE(missingFolder.err.contains("No existe la carpeta")) << missingFolder.err.toStdString();
    const auto folder = dbtest::runDemo({dir.path()});
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_TRUE(folder.err.contains("es una carpeta")) << folder.err.toStdString();
    // Port 1 on the loopback address normally has no listener, so the connection is refused at
    // once instead of waiting for a timeout.
    const auto noServer = dbtest::runDemo({"postgresql://postgres@127.0.0.1:1/nada"});
    EXPECT_EQ(noServer.exitCode, 1);
    EXPECT_TRUE(noServer.err.contains("No se pudo abrir la base de datos")) << noServer.err.toStdString();
    // This also covers the first call: the missing folders "no/existe" must not be created on the
    // way to the error.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

} // namespace
