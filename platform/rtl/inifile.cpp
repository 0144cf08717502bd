// TIniFile: parses "[Section]" and "key=value" lines once and answers reads from memory.
#include "platform/rtl/inifile.h"

#include "platform/rtl/files.h"
#include "platform/rtl/strings.h"

#include <QFile>
#include <QFileInfo>
#include <QStringConverter>

#include <limits>

namespace rtl {

namespace {

// Byte-order marks are honoured; text without one is UTF-8 when it is valid UTF-8, else the legacy
// 8-bit code page of old settings files (read as Latin-1 so that no byte is lost or rejected).
QString decodeSettings(const QByteArray& bytes) {
    // Tested first because a mark settles the encoding, including UTF-16, which the UTF-8 attempt
    // below could not read.
    if (const auto bom = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decoder(*bom);
        return decoder.decode(bytes);
    }
    // Stateless makes a sequence cut off at the end of the data count as an error instead of being
    // held back for a next call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The conversion happens when the result is stored in a QString, so hasError() has an answer
    // only after this line; keeping the result in an auto variable would delay it.
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    return QString::fromLatin1(bytes);
}

// Returns 0 to 15, or -1 for any other character. Only ASCII digits and letters count; the caller
// rejects values that are too large for its base.
int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

// A whole 32-bit number: optional sign, then decimal digits or a "0x" / "$" hexadecimal number.
bool parseInteger(const QString& text, int& result) {
    const QString s = Trim(text);
    qsizetype p = 0;
    bool negative = false;
    // The sign stands before the prefix, so "-0x10" is -16.
    if (p < s.size() && (s.at(p) == QLatin1Char('-') || s.at(p) == QLatin1Char('+'))) {
        negative = s.at(p) == QLatin1Char('-');
        ++p;
    }
    int base = 10;
    if (p + 1 < s.size() && s.at(p) == QLatin1Char('0') &&
        (s.at(p + 1) == QLatin1Char('x') || s.at(p + 1) == QLatin1Char('X'))) {
        base = 16;
        p += 2;
    } else if (p < s.size() && s.at(p) == QLatin1Char('$')) {
        base = 16;
        ++p;
    }
    // Rejects an empty text as well as a lone sign or prefix, such as "-", "0x" or "$".
    if (p >= s.size()) {
        return false;
    }
    long long value = 0;
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    const long long limit =
        negative ? -static_cast<long long>(std::numeric_limits<int>::min()) : std::numeric_limits<int>::max();
    for (; p < s.size(); ++p) {
        const int d = hexDigit(s.at(p));
        if (d < 0 || d >= base) {
            return false;
        }
        value = value * base + d;
        // Checked after each digit, so value stays far below the 64-bit range however long the
        // text is. "$FFFFFFFF" is refused and does not wrap to -1.
        if (value > limit) {
            return false;
        }
    }
    // The result is written only on success; on failure the caller's variable keeps its value.
    result = static_cast<int>(negative ? -value : value);
    return true;
}

} // namespace

// The file is read once and not kept open, so later changes on disk are not seen. If it is
// missing, is a directory or cannot be opened, the object stays empty and reads return their
// defaults without an exception.
TIniFile::TIniFile(const QString& fileName) : fileName_(fileName) {
    QFile file(NativePath(fileName));
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly)) {
        return;
    }
    parse(decodeSettings(file.readAll()));
}

TIniFile TIniFile::fromText(const QString& text) {
    TIniFile ini;
    ini.parse(text);
    return ini;
}

void TIniFile::parse(const QString& text) {
    // Parsing replaces earlier content instead of adding to it.
    sections_.clear();
    Section* current = nullptr; // keys before the first section belong to none and are ignored
    for (const QString& raw : SplitLines(text)) {
        QString line = Trim(raw);
        // A comment is recognised only at the start of a line, after blanks; a semicolon behind a
        // value belongs to the value.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            if (close < 0) {
                current = nullptr; // a broken header: its keys are not given to the previous section
                continue;
            }
            // Text after the closing bracket is ignored.
            const QString name = Trim(line.mid(1, close - 1));
            // A repeated section continues the first one.
            current = nullptr;
            for (Section& s : sections_) {
                if (SameText(s.name, name)) {
                    current = &s;
                    break;
                }
            }
            if (current == nullptr) {
                sections_.push_back(Section{name, {}});
                // Taken after the append, which may move the existing elements.
                current = &sections_.back();
            }
            continue;
        }
        // The first equals sign splits the line, so "a=b=c" gives key "a" and value "b=c". Lines
        // without one are skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (current == nullptr || eq < 0) {
            continue;
        }
        const QString key = Trim(line.left(eq));
        if (key.isEmpty()) {
            continue;
        }
        bool seen = false;
        for (const auto& entry : current->entries) {
            if (SameText(entry.first, key)) {
                seen = true;
                break;
            }
        }
        // The first entry for a key wins, also when a repeated section brings the key again.
        // "key=" is stored with an empty value.
        if (!seen) {
            current->entries.emplace_back(key, Trim(line.mid(eq + 1)));
        }
    }
}

// The pointer leads into sections_ and is valid only until the next parse. Null means there is no
// such section.
const TIniFile::Section* TIniFile::find(const QString& section) const {
    const QString name = Trim(section);
    for (const Section& s : sections_) {
        if (SameText(s.name, name)) {
            return &s;
        }
    }
    return nullptr;
}

// The default stands in for a missing section or key only; a key present with an empty value
// returns the empty text.
QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    if (const Section* s = find(section)) {
        const QString name = Trim(key);
        for (const auto& entry : s->entries) {
            if (SameText(entry.first, name)) {
                return entry.second;
            }
        }
    }
    return def;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    int value = 0;
    // The empty default makes a missing key fail in parseInteger just like an empty, malformed or
    // out-of-range value, so all of them give def.
    return parseInteger(ReadString(section, key, QString()), value) ? value : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    // Any number except 0 is true, "-1" included. Words such as "true" are not numbers and
    // therefore give def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const QString& section) const {
    return find(section) != nullptr;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    if (const Section* s = find(section)) {
        const QString name = Trim(key);
        // The value is not examined, so a key with an empty value exists.
        for (const auto& entry : s->entries) {
            if (SameText(entry.first, name)) {
                return true;
            }
        }
    }
    return false;
}

// Names come in the order and spelling of their first appearance.
QStringList TIniFile::ReadSections() const {
    QStringList names;
    for (const Section& s : sections_) {
        names.append(s.name);
    }
    return names;
}

// Keys come in file order, without repeats; an unknown section gives an empty list, just like one
// without keys.
QStringList TIniFile::ReadSection(const QString& section) const {
    QStringList keys;
    if (const Section* s = find(section)) {
        for (const auto& entry : s->entries) {
            keys.append(entry.first);
        }
    }
    return keys;
}

} // namespace rtl
