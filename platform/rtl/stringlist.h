// TStringList: an ordered list of texts with the platform's text, comma-text and name=value forms.
#pragma once

#include "platform/rtl/export.h"

#include <QString>
#include <QStringList>

namespace rtl {

class CZ_EXPORT TStringList {
public:
    TStringList() = default;
    explicit TStringList(const QStringList& items) : items_(items) {}

    int Count() const { return static_cast<int>(items_.size()); }
    // Index out of range raises EListError.
    const QString& operator[](int index) const;
    QString& operator[](int index);
    int Add(const QString& text); // returns the new index
    void Insert(int index, const QString& text);
    void Delete(int index);
    void Clear() { items_.clear(); }
    int IndexOf(const QString& text) const; // ignores the case of a-z; -1 when absent

    // Every line followed by CR LF; setting splits at CR LF, CR or LF (a final line break adds no line).
    QString Text() const;
    void SetText(const QString& text);
    // Comma text: items separated by commas, an item holding blanks, commas or quotes written in double
    // quotes with inner quotes doubled; reading splits at commas and at blanks outside quotes.
    QString CommaText() const;
    void SetCommaText(const QString& text);
    // Delimited text with a chosen delimiter and quote; with strictDelimiter blanks do not split.
    QString DelimitedText(QChar delimiter, QChar quote = QLatin1Char('"')) const;
    void SetDelimitedText(const QString& text, QChar delimiter, QChar quote = QLatin1Char('"'),
                          bool strictDelimiter = false);
    // name=value entries.
    QString Values(const QString& name) const;
    void SetValue(const QString& name, const QString& value);
    QString Names(int index) const;

    const QStringList& items() const { return items_; }
    QStringList& items() { return items_; }

private:
    QStringList items_;
};

} // namespace rtl
