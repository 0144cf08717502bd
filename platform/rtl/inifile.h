// TIniFile: read access to an INI settings file; section and key names ignore letter case.
#pragma once

#include "platform/rtl/export.h"

#include <QString>
#include <QStringList>
#include <map>

namespace rtl {

class CZ_EXPORT TIniFile {
public:
    // A missing or unreadable file behaves as an empty one.
    explicit TIniFile(const QString& fileName);
    // Parses the given text instead of a file.
    static TIniFile fromText(const QString& text);

    const QString& FileName() const { return fileName_; }
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const; // def when no number
    bool ReadBool(const QString& section, const QString& key,
                  bool def) const; // "0" false, other numbers true
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QStringList ReadSections() const;
    QStringList ReadSection(const QString& section) const; // the keys, in file order

private:
    TIniFile() = default;
    void parse(const QString& text);
    struct Section {
        QString name;
        std::vector<std::pair<QString, QString>> entries;
    };
    const Section* find(const QString& section) const;
    QString fileName_;
    std::vector<Section> sections_;
};

} // namespace rtl
