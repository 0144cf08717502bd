// The desktop client's pieces: login window, module loading through dlopen, main window.
#include "client/clientwindow.h"

#include "platform/remote/connection.h"
#include "platform/rtl/exceptions.h"
#include "server/vzetlinadmr.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <dlfcn.h>
#include <string>

namespace client {

namespace {

// Takes the user from a login to a module form embedded in the main window. LoginDialog lists the
// companies granted by the server, then has Module::load pass the chosen session as UTF-16 text to
// the library's entry points, which answer with a window id. MainWindow turns that id into a
// QWidget and forwards size changes through the same Module object, held by reference in both
// windows. The order is open, load, resize as needed, then close. The form runs code from the
// library, so the library has to stay mapped while the form exists.
std::u16string wide(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

} // namespace

QString defaultDemoDatabase() {
    const QStringList candidates{
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../demo/czetlina-demo.sqlite")),
        QDir::current().filePath(QStringLiteral("build/demo/czetlina-demo.sqlite"))};
    // The first existing candidate wins, so the database beside the program hides one under the
    // working folder. The result is absolute with symbolic links resolved.
    for (const QString& c : candidates)
        if (QFileInfo::exists(c))
            return QFileInfo(c).canonicalFilePath();
    return QString();
}

QString defaultModulePath() {
    QString env = qEnvironmentVariable("CZETLINA_MODULE");
    // The variable is returned as given, without a check that the file exists; a bad value shows
    // up as an error from Module::open.
    if (!env.isEmpty())
        return env;
    // The folder of the running program itself (a symbolic link to it resolved), then the module
    // where an installed tree keeps it, else where the build puts it.
    QString bin = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // QFileInfo::path drops the program's name, so /opt/x/bin/client gives /opt/x/bin. The
    // fallback serves when /proc/self/exe cannot be resolved.
    bin = bin.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(bin).path();
    const QDir dir(bin);
    const QString installed = dir.filePath(QStringLiteral(CZ_MODULE_DIR_INSTALLED "/libCZetlina.so"));
    if (QFileInfo::exists(installed))
        return QDir::cleanPath(installed);
    // Returned even if nothing is there, so the caller gets a path that Module::open can name in
    // its error. cleanPath folds the ".." parts textually.
    return QDir::cleanPath(dir.filePath(QStringLiteral(CZ_MODULE_DIR_BUILD "/libCZetlina.so")));
}

bool installSpanishQtTexts(QCoreApplication& app) {
    // The application is the parent and frees the translator at its end, because installTranslator
    // does not take ownership. A failed load deletes it at once instead.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

std::vector<GrantedCompany> grantedCompanies(const SessionValues& session) {
    // Must come before Open, so that the protocol "local" finds its server object in this process.
    vzserver::registerInProcess();
    remote::Connection connection(nullptr);
    connection.Protocol = session.protocol;
    connection.Server = session.server;
    connection.User = session.user;
    connection.Password = session.password;
    connection.Open(); // the server checks the password here
    remote::FetchRequest request;
    request.providerName = QStringLiteral("DtsPGnEmpre");
    const remote::FetchResult result = connection.Fetch(request);
    // Columns are found by name, and a negative index means the packet lacks the column. Without
    // COD_EMPR every row has an empty code and is dropped, giving an empty list; without NOM_EMPR
    // the companies stay, with empty names.
    const int code = result.packet.fields.IndexOf(QStringLiteral("COD_EMPR"));
    const int name = result.packet.fields.IndexOf(QStringLiteral("NOM_EMPR"));
    std::vector<GrantedCompany> companies;
    for (const data::DataPacketRow& row : result.packet.rows) {
        GrantedCompany c;
        // Codes are trimmed because tryLogin looks up a trimmed code by equality: "1 " from the
        // server has to match "1".
        c.code = code >= 0 ? row.values[static_cast<std::size_t>(code)].toString().trimmed() : QString();
        c.name = name >= 0 ? row.values[static_cast<std::size_t>(name)].toString().trimmed() : QString();
        if (!c.code.isEmpty())
            companies.push_back(c);
    }
    return companies;
}

// ---- Module -------------------------------------------------------------------------------------

Module::~Module() {
    close();
}

bool Module::open(const QString& path) {
    // Reopening first unloads whatever this object held, so one Module never holds two libraries.
    close();
    vzserver::registerInProcess(); // protocol "local": the server object in this process
    // RTLD_NOW makes unresolved functions fail here, with a message, instead of at their first
    // call. RTLD_LOCAL keeps the module's symbols from resolving references in libraries loaded
    // later.
    handle_ = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        error_ =
            QStringLiteral("No se pudo cargar el módulo %1: %2").arg(path, QString::fromLocal8Bit(dlerror()));
        return false;
    }
    loadW_ = reinterpret_cast<LoadW>(dlsym(handle_, "VOpLoadDllW"));
    unload_ = reinterpret_cast<Unload>(dlsym(handle_, "VOpUnLoadDll"));
    resize_ = reinterpret_cast<Resize>(dlsym(handle_, "CambiarTamano"));
    lastErrorW_ = reinterpret_cast<LastErrorW>(dlsym(handle_, "VOpLastErrorW"));
    mayClose_ = reinterpret_cast<MayClose>(dlsym(handle_, "VOpSolicitarCierre"));
    // Only these three are required. VOpLastErrorW and VOpSolicitarCierre may be absent: lastError
    // then gives a fixed text and mayClose answers true.
    if (!loadW_ || !unload_ || !resize_) {
        error_ = QStringLiteral("El módulo %1 no tiene los puntos de entrada esperados").arg(path);
        dlclose(handle_);
        // A null handle makes isOpen false and load return 0, so the pointers just resolved are
        // not called after dlclose.
        handle_ = nullptr;
        return false;
    }
    return true;
}

QString Module::lastError() const {
    if (!lastErrorW_)
        return QStringLiteral("El módulo no pudo abrir su ventana");
    // The first call passes no buffer and is used only for the length; the second fills the
    // buffer. A length of 12 allocates 13 units, the last for the terminator at which fromUtf16
    // stops.
    const std::int32_t size = lastErrorW_(nullptr, 0);
    std::u16string buffer(static_cast<std::size_t>(size) + 1, u'\0');
    lastErrorW_(buffer.data(), size + 1);
    return QString::fromUtf16(buffer.c_str());
}

std::uintptr_t Module::load(const SessionValues& s, const QString& clientVersion) {
    if (!handle_)
        return 0;
    // Named variables keep the UTF-16 buffers alive until loadW_ returns; the c_str pointers below
    // point into them. The alias is passed as empty text.
    const std::u16string protocol = wide(s.protocol), alias = wide(QString()), server = wide(s.server),
                         user = wide(s.user), password = wide(s.password), company = wide(s.company),
                         extra = wide(s.extra), version = wide(clientVersion);
    const std::uintptr_t window = loadW_(0, protocol.c_str(), alias.c_str(), server.c_str(), user.c_str(),
                                         password.c_str(), company.c_str(), extra.c_str(), version.c_str());
    // Set only for a nonzero window, because close calls unload_ only after a successful load.
    loaded_ = window != 0;
    error_ = loaded_ ? QString() : lastError();
    return window;
}

void Module::resize(int width, int height) {
    if (loaded_ && resize_)
        resize_(width, height);
}

bool Module::mayClose() {
    // Only an answer of exactly 1 permits closing while a form is loaded. With nothing loaded
    // there is no code to wait for.
    return !loaded_ || !mayClose_ || mayClose_() == 1;
}

void Module::close() {
    if (!handle_)
        return;
    // Has to run before dlclose, since unload_ is itself code in the library. Clearing the handle
    // afterwards makes a second close, such as the destructor's, do nothing.
    if (loaded_)
        unload_();
    loaded_ = false;
    dlclose(handle_);
    handle_ = nullptr;
}

// ---- LoginDialog --------------------------------------------------------------------------------

LoginDialog::LoginDialog(Module& module, const SessionValues& initial, QWidget* parent)
    : QDialog(parent), module_(module), initial_(initial) {
    setWindowTitle(QStringLiteral("Velora - Ingreso"));
    auto* form = new QFormLayout();
    protocol = new QComboBox(this);
    protocol->addItems({QStringLiteral("local"), QStringLiteral("http"), QStringLiteral("https")});
    // The list is not editable, so a protocol outside these three leaves the first one, "local",
    // selected.
    protocol->setCurrentText(initial.protocol);
    form->addRow(QStringLiteral("Protocolo"), protocol);

    auto* serverRow = new QHBoxLayout();
    server = new QLineEdit(initial.server, this);
    server->setMinimumWidth(360);
    server->setPlaceholderText(QStringLiteral("archivo SQLite, URI de PostgreSQL o servidor:puerto"));
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setToolTip(QStringLiteral("Elegir una base de datos SQLite"));
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file =
            QFileDialog::getOpenFileName(this, QStringLiteral("Base de datos"), server->text(),
                                         QStringLiteral("SQLite (*.sqlite *.db);;Todos (*)"));
        if (!file.isEmpty())
            server->setText(file);
    });
    serverRow->addWidget(server, 1);
    serverRow->addWidget(browse);
    form->addRow(QStringLiteral("Servidor"), serverRow);

    user = new QLineEdit(initial.user, this);
    form->addRow(QStringLiteral("Usuario"), user);
    password = new QLineEdit(initial.password, this);
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Contraseña"), password);
    company = new QComboBox(this);
    company->setToolTip(QStringLiteral("Las empresas a las que el usuario tiene acceso"));
    company->setPlaceholderText(QStringLiteral("(se listan al verificar la contraseña)"));
    form->addRow(QStringLiteral("Empresa"), company);

    status = new QLabel(this);
    status->setWordWrap(true);
    status->setStyleSheet(QStringLiteral("color: #a00000"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Ingresar"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Salir"));
    // Ok goes to tryLogin rather than accept, so the dialog closes only after the module has
    // loaded.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { tryLogin(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(status);
    layout->addWidget(buttons);
}

SessionValues LoginDialog::values() const {
    // Starting from the initial values keeps `extra`, which has no field here. The password is the
    // one text taken untrimmed, as spaces may belong to it. The company is the item's data, the
    // bare code, not the "code - name" label.
    SessionValues s = initial_;
    s.protocol = protocol->currentText();
    s.server = server->text().trimmed();
    s.user = user->text().trimmed();
    s.password = password->text();
    s.company = company->currentIndex() >= 0 ? company->currentData().toString() : QString();
    return s;
}

bool LoginDialog::loadCompanies(const SessionValues& s) {
    std::vector<GrantedCompany> companies;
    try {
        companies = grantedCompanies(s);
    } catch (const rtl::Exception& e) {
        company->clear();
        // Forgetting whom the list was for makes the next attempt ask the server again.
        listedFor_.clear();
        status->setText(e.Message());
        return false;
    } catch (const std::exception& e) {
        company->clear();
        listedFor_.clear();
        status->setText(QString::fromUtf8(e.what()));
        return false;
    }
    company->clear();
    for (const GrantedCompany& c : companies)
        company->addItem(c.code + QStringLiteral(" - ") + c.name, c.code);
    // The line breaks keep neighbouring texts apart: server "ab" with user "c" differs from server
    // "a" with user "bc". tryLogin builds the same key to decide whether the list still applies.
    listedFor_ = s.protocol + u'\n' + s.server + u'\n' + s.user;
    if (companies.empty()) {
        status->setText(QStringLiteral("El usuario %1 no tiene acceso a ninguna empresa.").arg(s.user));
        return false;
    }
    return true;
}

bool LoginDialog::tryLogin() {
    SessionValues s = values();
    if (s.server.isEmpty()) {
        status->setText(
            QStringLiteral("Indique el servidor (la base de datos de demostración o servidor:puerto)."));
        return false;
    }
    status->setText(QStringLiteral("Conectando..."));
    // Lets the label repaint before the calls below block this thread.
    QCoreApplication::processEvents();
    // The password is checked and the granted companies listed first; the company asked for on the
    // command line is taken only when it is one of them.
    if (listedFor_ != s.protocol + u'\n' + s.server + u'\n' + s.user || company->count() == 0) {
        if (!loadCompanies(s))
            return false;
        const QString wanted = initial_.company.trimmed();
        const int index = wanted.isEmpty() ? -1 : company->findData(wanted);
        if (index < 0) {
            // A single company is preselected. With no company requested, the login goes on with
            // it; if a different one was requested, the user must still confirm by pressing
            // Ingresar again, and that second press skips this block because the key matches.
            company->setCurrentIndex(company->count() == 1 ? 0 : -1);
            if (company->count() > 1 || !wanted.isEmpty()) {
                status->setText(wanted.isEmpty()
                                    ? QStringLiteral("Elija la empresa y pulse Ingresar.")
                                    : QStringLiteral("El usuario %1 no tiene acceso a la empresa «%2»: elija "
                                                     "una de la lista y pulse Ingresar.")
                                          .arg(s.user, wanted));
                company->setFocus();
                return false;
            }
        } else {
            company->setCurrentIndex(index);
        }
        // Read again because `s` was taken before the company list was filled.
        s = values();
    }
    if (s.company.isEmpty()) {
        status->setText(QStringLiteral("Elija la empresa y pulse Ingresar."));
        return false;
    }
    window_ = module_.load(s, QStringLiteral("20.0.5.1;") +
                                  QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
    if (!window_) {
        status->setText(module_.error());
        return false;
    }
    status->clear();
    accept();
    return true;
}

// ---- MainWindow ---------------------------------------------------------------------------------

MainWindow::MainWindow(Module& module, std::uintptr_t formWindow, const QString& title) : module_(module) {
    setWindowTitle(title);
    auto* file = menuBar()->addMenu(QStringLiteral("&Archivo"));
    file->addAction(QStringLiteral("&Salir"), this, &QWidget::close);
    area_ = new QWidget(this);
    setCentralWidget(area_);
    // QWidget::find knows only widgets of this process and returns null for an unknown id; the
    // window then opens with an empty area.
    form_ = QWidget::find(static_cast<WId>(formWindow));
    if (form_) {
        // setParent hides the widget, hence the show below.
        form_->setParent(area_, Qt::Widget);
        form_->move(0, 0);
        form_->show();
    }
    area_->installEventFilter(this);
    resize(840, 720);
}

MainWindow::~MainWindow() {
    // The module frees its form; the area must not delete it first.
    if (form_ && module_.loaded())
        module_.close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!module_.mayClose()) {
        // The close came while the module's code runs (a PDF run pumping events): the module stops the
        // run at its next contract; the window closes once that code has returned.
        event->ignore();
        setWindowTitle(QStringLiteral("Velora - cerrando: esperando el fin del proceso..."));
        if (!closeRetry_) {
            closeRetry_ = new QTimer(this);
            closeRetry_->setInterval(50);
            connect(closeRetry_, &QTimer::timeout, this, [this] {
                if (module_.mayClose()) {
                    // Stopped before close, which enters closeEvent again; that asks the module
                    // once more and restarts the timer if it is busy.
                    closeRetry_->stop();
                    close();
                }
            });
        }
        closeRetry_->start();
        return;
    }
    // Module::loaded stays true until unload_ returns, so a resize during the teardown would
    // otherwise still be passed on.
    area_->removeEventFilter(this);
    module_.close();
    // The module has freed the form, so the pointer must not survive for form() or the destructor.
    form_ = nullptr;
    QMainWindow::closeEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_ && event->type() == QEvent::Resize)
        passSize();
    // The event is only observed; the base class's answer lets the area handle its own resize.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::passSize() {
    module_.resize(area_->width(), area_->height());
}

} // namespace client
