// TStringList: list access, text forms (lines, comma and delimited text) and name=value entries.
#include "platform/rtl/stringlist.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"
#include "platform/rtl/strings.h"

namespace rtl {

namespace {

// Keeps an ordered list of texts in items_ and converts it to and from single strings. Access by
// index is checked first and raises EListError through raiseIndex, while the comma forms call the
// delimited forms with a comma and a double quote. Writer and reader share isBlank, so the writer
// quotes exactly the characters a non-strict read would split on or take as a quote. Name lookups
// scan from the front with SameText, so the first matching entry wins.
bool isBlank(QChar c) {
    return c.unicode() <= 0x20;
}

[[noreturn]] void raiseIndex(int index) {
    throw EListError(QStringLiteral("Índice de lista fuera de límites (%1)").arg(index));
}

// Inner quotes are doubled so that the reader can tell them from the closing one: a"b becomes
// "a""b".
QString quoted(const QString& text, QChar quote) {
    QString out(quote);
    for (QChar c : text) {
        out.append(c);
        if (c == quote) {
            out.append(quote);
        }
    }
    out.append(quote);
    return out;
}

} // namespace

const QString& TStringList::operator[](int index) const {
    if (index < 0 || index >= Count()) {
        raiseIndex(index);
    }
    return items_.at(index);
}

QString& TStringList::operator[](int index) {
    if (index < 0 || index >= Count()) {
        raiseIndex(index);
    }
    return items_[index];
}

int TStringList::Add(const QString& text) {
    items_.append(text);
    return Count() - 1;
}

void TStringList::Insert(int index, const QString& text) {
    // Unlike access and deletion, an index equal to Count() is accepted here and appends.
    if (index < 0 || index > Count()) {
        raiseIndex(index);
    }
    items_.insert(index, text);
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) {
        raiseIndex(index);
    }
    items_.removeAt(index);
}

int TStringList::IndexOf(const QString& text) const {
    for (int i = 0; i < Count(); ++i) {
        if (SameText(items_.at(i), text)) {
            return i;
        }
    }
    return -1;
}

QString TStringList::Text() const {
    QString out;
    for (const QString& item : items_) {
        out += item;
        out += QLatin1String("\r\n");
    }
    return out;
}

void TStringList::SetText(const QString& text) {
    items_ = SplitLines(text);
}

QString TStringList::CommaText() const {
    return DelimitedText(QLatin1Char(','), QLatin1Char('"'));
}

void TStringList::SetCommaText(const QString& text) {
    SetDelimitedText(text, QLatin1Char(','), QLatin1Char('"'), false);
}

QString TStringList::DelimitedText(QChar delimiter, QChar quote) const {
    // A single empty item must still read back as one item.
    if (Count() == 1 && items_.first().isEmpty()) {
        // The reader takes two quotes as one empty quoted item; an empty string would give it no
        // items at all.
        return QString(2, quote);
    }
    QString out;
    for (int i = 0; i < Count(); ++i) {
        const QString& item = items_.at(i);
        bool needsQuotes = false;
        for (QChar c : item) {
            if (isBlank(c) || c == delimiter || c == quote) {
                needsQuotes = true;
                break;
            }
        }
        if (i > 0) {
            out.append(delimiter);
        }
        out.append(needsQuotes ? quoted(item, quote) : item);
    }
    return out;
}

void TStringList::SetDelimitedText(const QString& text, QChar delimiter, QChar quote, bool strictDelimiter) {
    items_.clear();
    const qsizetype n = text.size();
    qsizetype p = 0;
    // Does nothing in strict mode, where blanks belong to the items.
    auto skipBlanks = [&] {
        if (!strictDelimiter) {
            while (p < n && isBlank(text.at(p))) {
                ++p;
            }
        }
    };
    skipBlanks();
    while (p < n) {
        QString item;
        if (text.at(p) == quote) {
            // Quoted item: doubled quotes stand for one; an unclosed quote runs to the end.
            ++p;
            while (p < n) {
                const QChar c = text.at(p);
                if (c == quote) {
                    // A quote directly followed by another is content, so both are consumed and
                    // the item goes on; any other quote closes it.
                    if (p + 1 < n && text.at(p + 1) == quote) {
                        item.append(quote);
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item.append(c);
                ++p;
            }
        } else {
            const qsizetype start = p;
            // Without strictDelimiter a blank ends the item just as the delimiter does, so "a b,c"
            // gives a, b and c.
            while (p < n && text.at(p) != delimiter && (strictDelimiter || !isBlank(text.at(p)))) {
                ++p;
            }
            item = text.mid(start, p - start);
        }
        items_.append(item);
        skipBlanks();
        // The delimiter is optional after blanks, and blanks on both sides of it belong to the
        // same separator: "a , b" gives two items, not three.
        if (p < n && text.at(p) == delimiter) {
            ++p;
            if (p == n) {
                items_.append(QString()); // a trailing delimiter ends with an empty item
            }
            skipBlanks();
        }
    }
}

// Only the first '=' separates, so the entry a=b=c has the value b=c. An absent name and an entry
// with an empty value both give an empty string.
QString TStringList::Values(const QString& name) const {
    for (const QString& item : items_) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq >= 0 && SameText(item.left(eq), name)) {
            return item.mid(eq + 1);
        }
    }
    return QString();
}

// Replaces the first matching entry in place, so its position is kept and later entries of the
// same name stay untouched; an unknown name is appended.
void TStringList::SetValue(const QString& name, const QString& value) {
    int index = -1;
    for (int i = 0; i < Count(); ++i) {
        const qsizetype eq = items_.at(i).indexOf(QLatin1Char('='));
        if (eq >= 0 && SameText(items_.at(i).left(eq), name)) {
            index = i;
            break;
        }
    }
    // An empty value removes the entry, as the platform's Values property does.
    if (value.isEmpty()) {
        if (index >= 0) {
            items_.removeAt(index);
        }
        return;
    }
    const QString entry = name + QLatin1Char('=') + value;
    if (index >= 0) {
        items_[index] = entry;
    } else {
        items_.append(entry);
    }
}

QString TStringList::Names(int index) const {
    // Goes through the checked operator, so a bad index raises EListError, while an item without
    // '=' gives an empty name.
    const QString& item = (*this)[index];
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    return eq >= 0 ? item.left(eq) : QString();
}

} // namespace rtl
