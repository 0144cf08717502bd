// velora-client: the desktop client. A login window, then the module's form inside the main window.
#include "client/clientwindow.h"

#include "platform/rtl/commandline.h"

#include <QApplication>
#include <QMessageBox>
#include <cstring>
#include <optional>

// Turns the command line into starting values for the login, opens the module library, runs the
// login dialog on it and shows the main window until the event loop ends. The order is fixed:
// widgets need the QApplication, the arguments are settled before the library is looked for, and
// the library is open before the dialog and the window receive it. Three stages can end the run
// early: the command line with its own status, a library that does not load with 1, and a login
// that is not accepted with 0.
int main(int argc, char** argv) {
    // The help and the version show no window: they need no display.
    for (int i = 1; i < argc; ++i)
        for (const char* flag : {"-h", "--help", "-V", "--version"})
            if (std::strcmp(argv[i], flag) == 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
    // The constructor picks the platform plugin, so QT_QPA_PLATFORM has to be set before this
    // line. A value already present in the environment wins, because the loop above sets it only
    // when empty.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velora-client"));
    client::installSpanishQtTexts(app); // Qt's own dialogs and buttons in Spanish

    rtl::CommandLine cl(
        QStringLiteral("velora-client"),
        QStringLiteral("Cliente de escritorio: ingreso y Reporte Proyeccion Liquidacion Definitiva. "
                       "Las opciones llenan la ventana de ingreso; la contraseña se escribe en "
                       "ella."));
    // Descriptions hold accented letters and are decoded as UTF-8; option names and value names
    // are plain ASCII, for which Latin-1 is enough.
    auto option = [&](const char* name, const char* valueName, const char* description,
                      const QString& defaultValue = {}) {
        rtl::CommandLineOption o;
        o.names = {QString::fromLatin1(name)};
        o.valueName = QString::fromLatin1(valueName);
        o.description = QString::fromUtf8(description);
        o.defaultValue = defaultValue;
        cl.addOption(o);
    };
    option("protocol", "PROTOCOLO", "local, http o https", QStringLiteral("local"));
    option("server", "SERVIDOR",
           "con protocolo local: archivo SQLite o URI de PostgreSQL (por omisión, la base de demostración "
           "build/demo/czetlina-demo.sqlite); con http o https: servidor:puerto");
    option("user", "USUARIO", "usuario", QStringLiteral("demo"));
    option("company", "EMPRESA", "código de la empresa", QStringLiteral("1"));
    option("module", "RUTA",
           "ruta de libCZetlina.so (por omisión, ../lib junto al programa o CZETLINA_MODULE)");
    cl.addRefusedOption(QStringLiteral("password"),
                        QStringLiteral("la contraseña no se acepta en la línea de órdenes: escríbala en la "
                                       "ventana de ingreso o use la variable CZETLINA_PASSWORD"));
    cl.setClosing(QStringLiteral(
        "Entorno: CZETLINA_PASSWORD (llena la contraseña), CZETLINA_MODULE (la biblioteca del módulo),\n"
        "VELORA_DRIVE_C (la carpeta de las rutas C:\\...), VELORA_OPEN_COMMAND (el programa que abre\n"
        "los archivos).\n"
        "\n"
        "Estado de salida: 0 la ventana se cerró; 1 el módulo no se pudo cargar; 2 argumentos inválidos.\n"));
    // An empty optional means go on; a value ends the program with that status before the library
    // or a window is touched.
    if (const std::optional<int> status = cl.process(QApplication::arguments().mid(1)))
        return *status;

    client::SessionValues initial;
    initial.protocol = cl.value(QStringLiteral("protocol"));
    // --server is declared without a default, so isSet() decides between the given text and the
    // demo database.
    initial.server = cl.isSet(QStringLiteral("server")) ? cl.value(QStringLiteral("server"))
                                                        : client::defaultDemoDatabase();
    initial.user = cl.value(QStringLiteral("user"));
    initial.company = cl.value(QStringLiteral("company"));
    // The password is typed in the login window; CZETLINA_PASSWORD may prefill it.
    initial.password = qEnvironmentVariable("CZETLINA_PASSWORD");

    client::Module lib;
    const QString path =
        cl.isSet(QStringLiteral("module")) ? cl.value(QStringLiteral("module")) : client::defaultModulePath();
    if (!lib.open(path)) {
        QMessageBox::critical(nullptr, QStringLiteral("Velora"), lib.error());
        return 1;
    }
    client::LoginDialog login(lib, initial);
    if (login.exec() != QDialog::Accepted)
        return 0;
    // The inner block destroys the window before lib.close(), so its destructor does not run
    // against a closed library. status is declared outside to carry the result past the block.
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
