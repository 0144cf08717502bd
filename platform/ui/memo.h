// TMemo: a multi-line text edit whose lines read and write as a string list.
#pragma once

#include "platform/rtl/export.h"
#include "platform/rtl/stringlist.h"
#include "platform/ui/control.h"

class QPlainTextEdit;

namespace ui {

class CZ_EXPORT TMemo : public TControl {
public:
    explicit TMemo(rtl::TComponent* owner);

    rtl::TStringList Lines() const;
    void SetLines(const rtl::TStringList& lines);
    void SetLines(const QStringList& lines);
    void AddLine(const QString& line);
    // The lines joined by CR LF (no line break after the last line).
    QString Text() const;
    void SetText(const QString& text); // CR LF, CR or LF separate the lines
    void Clear();
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    void SetWordWrap(bool value);
    // Whether Tab types a tab character (true) or moves to the next control (false, the default;
    // Ctrl+Tab still types one).
    bool WantTabs() const { return wantTabs_; }
    void SetWantTabs(bool value);

    TNotifyEvent OnChange;

    QPlainTextEdit* Editor() const;

protected:
    bool WidgetEvent(QObject* watched, QEvent* event) override;

private:
    bool readOnly_ = false;
    bool wantTabs_ = false;
};

} // namespace ui
