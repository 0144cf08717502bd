// The desktop client's pieces: the session values, the login window, the loaded module and the main
// window that embeds the module's form.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <vector>

class QComboBox;
class QCoreApplication;
class QLabel;
class QLineEdit;
class QTimer;

namespace client {

struct SessionValues {
    QString protocol = QStringLiteral("local");
    QString server;
    QString user = QStringLiteral("demo");
    QString password;
    QString company = QStringLiteral("1");
    QString extra; // the extra parameter text handed to the module
};

// The demo database next to the build: <bin>/../demo/czetlina-demo.sqlite, else
// build/demo/czetlina-demo.sqlite under the working folder (empty when neither exists).
QString defaultDemoDatabase();
// The module: CZETLINA_MODULE, else next to the program as installed
// (<bin>/../lib/<multiarch>/czetlina/libCZetlina.so) or as built (<bin>/../lib/libCZetlina.so).
QString defaultModulePath();

// libCZetlina.so opened with dlopen and its entry points resolved.
class Module {
public:
    Module() = default;
    ~Module(); // unloads (VOpUnLoadDll first when a load succeeded)
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // false with error() set when the library or an entry point is missing.
    bool open(const QString& path);
    bool isOpen() const { return handle_ != nullptr; }
    // The form's window id, 0 when the load failed (error() then says why).
    std::uintptr_t load(const SessionValues& session, const QString& clientVersion);
    void resize(int width, int height);
    // Whether the module may be unloaded now; false while its code runs (a close that came during
    // a PDF run: the module stops the run at its next contract, and the caller asks again later).
    bool mayClose();
    // VOpUnLoadDll (once) and dlclose.
    void close();
    const QString& error() const { return error_; }
    bool loaded() const { return loaded_; }

private:
    QString lastError() const;

    void* handle_ = nullptr;
    bool loaded_ = false;
    QString error_;
    using LoadW = std::uintptr_t (*)(std::int32_t, const char16_t*, const char16_t*, const char16_t*,
                                     const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                     const char16_t*);
    using Unload = void (*)();
    using Resize = void (*)(std::int32_t, std::int32_t);
    using LastErrorW = std::int32_t (*)(char16_t*, std::int32_t);
    using MayClose = std::int32_t (*)();
    LoadW loadW_ = nullptr;
    MayClose mayClose_ = nullptr;
    Unload unload_ = nullptr;
    Resize resize_ = nullptr;
    LastErrorW lastErrorW_ = nullptr;
};

// The codes and names of the companies the server grants to a user, after checking the password;
// raises remote::ERemoteError (a wrong password, an unreachable server).
struct GrantedCompany {
    QString code;
    QString name;
};
std::vector<GrantedCompany> grantedCompanies(const SessionValues& session);

// Installs Qt's own Spanish texts (qtbase_es) in the application; false when they are not installed.
bool installSpanishQtTexts(QCoreApplication& app);

// The login window: protocol, server, user, password and the company, chosen from those the server
// grants to the user once the password is checked. Accepting it loads the module; a failed load
// keeps the window open with one message.
class LoginDialog : public QDialog {
public:
    LoginDialog(Module& module, const SessionValues& initial, QWidget* parent = nullptr);
    SessionValues values() const;
    std::uintptr_t window() const { return window_; }
    // Loads the module with the current values; true on success (the dialog is accepted).
    bool tryLogin();

    QComboBox* protocol = nullptr;
    QLineEdit* server = nullptr;
    QLineEdit* user = nullptr;
    QLineEdit* password = nullptr;
    QComboBox* company = nullptr;
    QLabel* status = nullptr;

private:
    // Checks the password and fills the company list; false with the reason in status.
    bool loadCompanies(const SessionValues& s);
    QString listedFor_; // protocol, server and user whose companies the list holds
    Module& module_;
    SessionValues initial_;
    std::uintptr_t window_ = 0;
};

// The main window: the module's form embedded as its central area; size changes go to the module.
class MainWindow : public QMainWindow {
public:
    MainWindow(Module& module, std::uintptr_t formWindow, const QString& title);
    ~MainWindow() override;
    QWidget* form() const { return form_; }
    QWidget* area() const { return area_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void passSize();
    Module& module_;
    QWidget* area_ = nullptr;
    QWidget* form_ = nullptr;
    QTimer* closeRetry_ = nullptr; // asks the module again while a close waits for a run to end
};

} // namespace client
