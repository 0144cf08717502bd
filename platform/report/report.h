// Report: a banded report template with its settings, variables, datasets, script routines and pages;
// prepares itself into a PreparedReport.
#pragma once

#include "platform/report/preparedreport.h"
#include "platform/report/reportpage.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace data {
class TDataSet;
}

namespace rpt {

class ScriptContext;

// Receives a report's pages as the engine finishes them, and its outline entries, which may point into a
// page handed out before. A page printing the page count carries a mark in its place until the count is
// known: ResolveTotalPages puts the count in. Throwing from either call stops the preparation there.
class CZ_EXPORT PageSink {
public:
    virtual ~PageSink() = default;
    virtual void addPage(std::shared_ptr<const PreparedPage> page) = 0;
    virtual void addOutline(const OutlineEntry& entry) = 0;
    // After each page and the outline entries that came with it: the moment to show them.
    virtual void pageDone() {}
};

// The page with the page count in place of its mark (a negative count, not known yet, prints "…"); the
// same page when it prints no count.
CZ_EXPORT std::shared_ptr<const PreparedPage>
ResolveTotalPages(const std::shared_ptr<const PreparedPage>& page, int totalPages);
// Whether the page prints the page count, which only the end of the preparation knows.
CZ_EXPORT bool NeedsTotalPages(const PreparedPage& page);

// A dataset as the template names it; fields, when given, are the only ones expressions may read.
struct CZ_EXPORT ReportDataSet {
    QString name;
    data::TDataSet* dataSet = nullptr;
    QStringList fields;
};

struct CZ_EXPORT ReportVariable {
    QString name;
    // Empty: the value comes from the report's OnGetValue handler each time it is read.
    rtl::Variant value;
};

struct CZ_EXPORT VariableCategory {
    QString name;
    std::vector<ReportVariable> variables;
};

// Kept for the preview window; the engine itself does not read them.
struct CZ_EXPORT PreviewSettings {
    bool allowEdit = false;
    QStringList buttons; // "print", "load", "save", "export", "zoom", "find", "outline", ...
    double zoom = 1.0;
};

class CZ_EXPORT Report {
public:
    using ScriptRoutine = std::function<void(ScriptContext&)>;
    using GetValueHandler = std::function<void(const QString& name, rtl::Variant& value)>;

    Report();
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Settings.
    // Off: a null field stays null in expressions and prints as the empty text. On: it reads as 0
    // (numbers, dates, Booleans) or the empty text.
    bool ConvertNulls = false;
    PreviewSettings Preview;
    QString PrinterName;
    QString UserSettingsKey;
    GetValueHandler OnGetValue;

    // Declared variables.
    std::vector<VariableCategory>& Variables() { return variables_; }
    const std::vector<VariableCategory>& Variables() const { return variables_; }
    // Adds the variable to the category (created when missing), or sets its value when declared.
    void SetVariable(const QString& name, const rtl::Variant& value, const QString& category = QString());
    const ReportVariable* FindVariable(const QString& name) const;

    // Report datasets, by name (any letter case); adding a name again replaces it.
    void AddDataSet(const QString& name, data::TDataSet* dataSet, const QStringList& fields = {});
    void RemoveDataSet(const QString& name);
    const ReportDataSet* FindDataSet(const QString& name) const;

    // Script routines and their globals.
    void RegisterScript(const QString& name, ScriptRoutine routine);
    bool HasScript(const QString& name) const;
    rtl::Variant Global(const QString& name) const; // Empty when never set
    void SetGlobal(const QString& name, const rtl::Variant& value);
    bool HasGlobal(const QString& name) const;

    // Pages.
    ReportPage& AddPage(const QString& name);
    const std::vector<std::unique_ptr<ReportPage>>& Pages() const { return pages_; }
    ReportPage* FindPage(const QString& name) const;
    // A band or an object of any page, by name (any letter case); nullptr when there is none.
    ReportComponent* FindObject(const QString& name) const;
    template <typename T>
    T* FindObjectAs(const QString& name) const {
        return dynamic_cast<T*>(FindObject(name));
    }

    // The template: settings, variables and pages. Loading replaces them (datasets, scripts, globals
    // and the handler stay). A broken file raises rtl::Exception "Plantilla de reporte inválida
    // (línea %1, columna %2): %3" and leaves the report empty.
    void LoadFromXml(const QString& xml);
    void LoadFromXml(QIODevice& device);
    void LoadFromFile(const QString& path);
    void LoadFromResource(const QString& path); // ":/..." compiled into the owner's library
    QString SaveToXml() const;
    void SaveToXml(QIODevice& device) const;
    // Removes pages and variables and resets the settings.
    void Clear();

    // Checks references between bands, pages and objects; rtl::Exception naming the first fault.
    void Validate() const;

    // Walks the data and lays out the pages. clearLastReport false appends to the pages prepared
    // before. Raises rtl::Exception on unknown datasets, script routines or bad expressions (naming
    // the object).
    PreparedReport PrepareReport(bool clearLastReport = true);
    const PreparedReport& Prepared() const { return prepared_; }
    // The same walk, handing every page to sink as soon as it is laid out instead of keeping them;
    // Prepared() is left empty. Returns the page count.
    int PrepareReport(PageSink& sink);

private:
    std::vector<VariableCategory> variables_;
    std::vector<ReportDataSet> dataSets_;
    std::map<QString, ScriptRoutine> scripts_; // by upper-case name
    std::map<QString, rtl::Variant> globals_;  // by upper-case name
    std::map<QString, QString> globalNames_;   // upper-case name -> name as first set
    std::vector<std::unique_ptr<ReportPage>> pages_;
    PreparedReport prepared_;

    friend class Preparer;
    friend class TemplateReader;
    const ScriptRoutine* findScript(const QString& name) const;
};

} // namespace rpt
