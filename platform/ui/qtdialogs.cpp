// QtDialogs: message dialogs and boxes on QMessageBox, the folder chooser on QFileDialog.
#include "platform/ui/qtdialogs.h"

#include "platform/ui/application.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <utility>
#include <vector>

namespace ui {

namespace {

// Answers dialog requests with modal Qt boxes and a folder chooser. The message methods turn a
// type or flags into an icon, a list of button labels with their results, and an escape result,
// and hand them to RunBox, which waits for the box and maps the pressed button back to its result.
// When no widgets application exists nothing is shown: RunBox answers the escape result and
// PickFolder answers no folder.
QWidget* ActiveParent() {
    return QApplication::activeWindow();
}

QString AppTitle() {
    // An empty Title falls back to the name Qt holds for the application.
    return Application().Title.isEmpty() ? QCoreApplication::applicationName() : Application().Title;
}

// Runs a message box with the given buttons (text, result) and answers the result of the pressed one;
// closing the box answers the escape result.
int RunBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
           const std::vector<std::pair<QString, int>>& buttons, int escapeResult) {
    // Without a widgets application a message box would abort the process: the text goes to the
    // error output and the box counts as closed.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        return escapeResult;
    }
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, ActiveParent());
    std::vector<std::pair<QAbstractButton*, int>> map;
    for (const auto& [label, result] : buttons) {
        // The buttons are custom ones, so exec's return value does not identify them; the pressed
        // one is found below by comparing pointers.
        QPushButton* b = box.addButton(label, QMessageBox::ActionRole);
        map.emplace_back(b, result);
        // The first entry becomes the default button, so the order of the list matters to callers.
        if (map.size() == 1)
            box.setDefaultButton(b);
    }
    box.exec();
    for (const auto& [b, result] : map)
        if (box.clickedButton() == b)
            return result;
    return escapeResult;
}

} // namespace

int QtDialogs::MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    // These values stay for mtCustom: no icon, and the application title as caption. The other
    // types replace both.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption = AppTitle();
    switch (type) {
    case mtWarning:
        icon = QMessageBox::Warning;
        caption = QStringLiteral("Advertencia");
        break;
    case mtError:
        icon = QMessageBox::Critical;
        caption = QStringLiteral("Error");
        break;
    case mtInformation:
        icon = QMessageBox::Information;
        caption = QStringLiteral("Información");
        break;
    case mtConfirmation:
        icon = QMessageBox::Question;
        caption = QStringLiteral("Confirmación");
        break;
    case mtCustom:
        break;
    }
    std::vector<std::pair<QString, int>> list;
    // The order of this table decides the order in which buttons are added, and so which is the
    // default: for mbNo with mbCancel it is No.
    const std::pair<TMsgDlgBtn, std::pair<QString, int>> all[] = {
        {mbYes, {QStringLiteral("&Sí"), mrYes}},
        {mbNo, {QStringLiteral("&No"), mrNo}},
        {mbOK, {QStringLiteral("Aceptar"), mrOk}},
        {mbCancel, {QStringLiteral("Cancelar"), mrCancel}},
        {mbAbort, {QStringLiteral("&Abortar"), mrAbort}},
        {mbRetry, {QStringLiteral("&Reintentar"), mrRetry}},
        {mbIgnore, {QStringLiteral("&Ignorar"), mrIgnore}},
    };
    for (const auto& [bit, entry] : all)
        if (buttons & bit)
            list.push_back(entry);
    // A set with none of the buttons in the table still gets one, so the box can be answered.
    if (list.empty())
        list.push_back({QStringLiteral("Aceptar"), mrOk});
    // Cancel comes first, then No; with neither on offer the result is still mrCancel. A Yes and
    // No set gives mrNo, an OK alone gives mrCancel.
    const int escape = (buttons & mbCancel) ? mrCancel : (buttons & mbNo) ? mrNo : mrCancel;
    return RunBox(icon, caption, text, list, escape);
}

int QtDialogs::MessageBox(const QString& text, const QString& caption, unsigned flags) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The flags follow the Win32 layout, with the icon in the second hex digit and the button set
    // in the lowest: MB_YESNO | MB_ICONQUESTION is 0x24, which the masks split into 0x20 and 0x04.
    // Bits outside both masks have no effect here.
    switch (flags & 0xF0) {
    case MB_ICONERROR:
        icon = QMessageBox::Critical;
        break;
    case MB_ICONQUESTION:
        icon = QMessageBox::Question;
        break;
    case MB_ICONWARNING:
        icon = QMessageBox::Warning;
        break;
    case MB_ICONINFORMATION:
        icon = QMessageBox::Information;
        break;
    default:
        break;
    }
    const QString ok = QStringLiteral("Aceptar"), cancel = QStringLiteral("Cancelar");
    const QString yes = QStringLiteral("&Sí"), no = QStringLiteral("&No");
    std::vector<std::pair<QString, int>> list;
    // Holds for the sets that offer Cancel. The sets without it replace it with one of their own
    // results, so that the caller gets a value it has offered: IDABORT, IDNO or IDOK.
    int escape = IDCANCEL;
    switch (flags & 0x0F) {
    case MB_OKCANCEL:
        list = {{ok, IDOK}, {cancel, IDCANCEL}};
        break;
    case MB_ABORTRETRYIGNORE:
        list = {{QStringLiteral("&Abortar"), IDABORT},
                {QStringLiteral("&Reintentar"), IDRETRY},
                {QStringLiteral("&Ignorar"), IDIGNORE}};
        escape = IDABORT;
        break;
    case MB_YESNOCANCEL:
        list = {{yes, IDYES}, {no, IDNO}, {cancel, IDCANCEL}};
        break;
    case MB_YESNO:
        list = {{yes, IDYES}, {no, IDNO}};
        escape = IDNO;
        break;
    case MB_RETRYCANCEL:
        list = {{QStringLiteral("&Reintentar"), IDRETRY}, {cancel, IDCANCEL}};
        break;
    default:
        list = {{ok, IDOK}};
        escape = IDOK;
        break;
    }
    // Windows line breaks in the text ("\r") become real ones.
    QString shown = text;
    // The pairs go first: replacing single "\r" first would leave "\n\n" for each "\r\n" and
    // double the line breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return RunBox(icon, caption, shown, list, escape);
}

std::optional<QString> QtDialogs::PickFolder(const QString& title, const QString& startFolder) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    const QString chosen = QFileDialog::getExistingDirectory(ActiveParent(), title, startFolder);
    // Qt answers an empty string when the user cancels; callers get nullopt and need not test for
    // an empty path.
    if (chosen.isEmpty())
        return std::nullopt;
    // Qt paths use forward slashes; callers get the separators of the platform, backslashes on
    // Windows.
    return QDir::toNativeSeparators(chosen);
}

void QtDialogs::ShowMessage(const QString& text) {
    // The result is dropped, so mrOk serves as both button and escape result.
    RunBox(QMessageBox::NoIcon, AppTitle(), text, {{QStringLiteral("Aceptar"), mrOk}}, mrOk);
}

void QtDialogs::ShowError(const QString& message) {
    RunBox(QMessageBox::Critical, AppTitle(), message, {{QStringLiteral("Aceptar"), mrOk}}, mrOk);
}

} // namespace ui
