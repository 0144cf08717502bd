// Report: settings, variables, datasets, script routines, pages and the template check.
#include "platform/report/report.h"

#include "platform/report/templatecheck.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

#include <algorithm>
#include <functional>
#include <set>

namespace rpt {

namespace {

// Looks up a report's parts by name without regard to case, in two ways. Script routines and
// globals sit in maps keyed by the upper-cased name, while variables, datasets, pages and objects
// are lists searched from the front, where the first match wins. Adding a page does not test its
// name, so duplicates surface only in checkTemplate, which also resolves the names by which bands
// and sub-reports refer to each other. Validate turns the first fault found there into an
// exception.
QString key(const QString& name) {
    return rtl::UpperCase(name);
}

} // namespace

Report::Report() = default;
Report::~Report() = default;

// A variable name is unique across all categories. If it exists anywhere, only its value changes
// and it stays in its old category, whatever category is passed.
void Report::SetVariable(const QString& name, const rtl::Variant& value, const QString& category) {
    for (VariableCategory& cat : variables_) {
        for (ReportVariable& var : cat.variables) {
            if (rtl::SameText(var.name, name)) {
                var.value = value;
                return;
            }
        }
    }
    for (VariableCategory& cat : variables_) {
        // Unlike variable names, category names are compared exactly, so "Totals" and "totals"
        // become two categories.
        if (cat.name == category) {
            cat.variables.push_back(ReportVariable{name, value});
            return;
        }
    }
    variables_.push_back(VariableCategory{category, {ReportVariable{name, value}}});
}

// The pointer leads into the stored list: Clear ends its life, and a SetVariable that adds a
// variable may do so too. Look it up again rather than keep it.
const ReportVariable* Report::FindVariable(const QString& name) const {
    for (const VariableCategory& cat : variables_) {
        for (const ReportVariable& var : cat.variables) {
            if (rtl::SameText(var.name, name)) {
                return &var;
            }
        }
    }
    return nullptr;
}

// Registering a known name again swaps the dataset and its fields but keeps the entry's position
// and the first spelling of the name.
void Report::AddDataSet(const QString& name, data::TDataSet* dataSet, const QStringList& fields) {
    for (ReportDataSet& ds : dataSets_) {
        if (rtl::SameText(ds.name, name)) {
            ds.dataSet = dataSet;
            ds.fields = fields;
            return;
        }
    }
    dataSets_.push_back(ReportDataSet{name, dataSet, fields});
}

void Report::RemoveDataSet(const QString& name) {
    std::erase_if(dataSets_, [&](const ReportDataSet& ds) { return rtl::SameText(ds.name, name); });
}

const ReportDataSet* Report::FindDataSet(const QString& name) const {
    for (const ReportDataSet& ds : dataSets_) {
        if (rtl::SameText(ds.name, name)) {
            return &ds;
        }
    }
    return nullptr;
}

void Report::RegisterScript(const QString& name, ScriptRoutine routine) {
    scripts_[key(name)] = std::move(routine);
}

bool Report::HasScript(const QString& name) const {
    return findScript(name) != nullptr;
}

const Report::ScriptRoutine* Report::findScript(const QString& name) const {
    auto it = scripts_.find(key(name));
    // An entry holding an empty routine counts as missing, so HasScript answers false for it and
    // callers get null rather than a routine that cannot be called.
    return it == scripts_.end() || !it->second ? nullptr : &it->second;
}

// An unset global reads as an empty Variant; HasGlobal tells it apart from one that was set to an
// empty value.
rtl::Variant Report::Global(const QString& name) const {
    auto it = globals_.find(key(name));
    return it == globals_.end() ? rtl::Variant() : it->second;
}

void Report::SetGlobal(const QString& name, const rtl::Variant& value) {
    globals_[key(name)] = value;
}

bool Report::HasGlobal(const QString& name) const {
    return globals_.count(key(name)) != 0;
}

// Each page is allocated on its own, so the returned reference survives further AddPage calls and
// ends with Clear.
ReportPage& Report::AddPage(const QString& name) {
    pages_.push_back(std::make_unique<ReportPage>());
    pages_.back()->Name = name;
    return *pages_.back();
}

ReportPage* Report::FindPage(const QString& name) const {
    for (const auto& page : pages_) {
        if (rtl::SameText(page->Name, name)) {
            return page.get();
        }
    }
    return nullptr;
}

// Goes page by page and band by band, testing the band's own name before the objects on it.
ReportComponent* Report::FindObject(const QString& name) const {
    for (const auto& page : pages_) {
        for (const auto& band : page->Bands()) {
            if (rtl::SameText(band->Name, name)) {
                return band.get();
            }
            if (ReportObject* object = band->FindObject(name)) {
                return object;
            }
        }
    }
    return nullptr;
}

// Datasets, script routines and globals stay registered. Pointers to pages, bands, objects and
// variables obtained earlier are invalid afterwards.
void Report::Clear() {
    pages_.clear();
    variables_.clear();
    ConvertNulls = false;
    Preview = PreviewSettings();
    PrinterName.clear();
    UserSettingsKey.clear();
}

void Report::Validate() const {
    if (auto fault = checkTemplate(*this)) {
        throw rtl::Exception(fault->message);
    }
}

// Stops at the first fault. Names are checked over the whole report before any reference, because
// a lookup returns the first match and would be ambiguous with duplicates. The fault points into
// the report, so it must not outlive the component it names.
std::optional<TemplateFault> checkTemplate(const Report& report) {
    std::set<QString> names;
    // Bands and objects of all pages share this set, so "Memo1" on one page clashes with "MEMO1"
    // on another. Page names have their own set and may equal an object's name.
    std::set<QString> pageNames;
    for (const auto& page : report.Pages()) {
        if (!pageNames.insert(key(page->Name)).second) {
            return TemplateFault{page.get(),
                                 QStringLiteral("Hay dos páginas con el nombre \"%1\".").arg(page->Name)};
        }
        for (const auto& band : page->Bands()) {
            std::vector<const ReportComponent*> all{band.get()};
            for (const auto& object : band->Objects()) {
                all.push_back(object.get());
            }
            for (const ReportComponent* c : all) {
                if (c->Name.isEmpty()) {
                    return TemplateFault{c, QStringLiteral("Un objeto no tiene nombre.")};
                }
                if (!names.insert(key(c->Name)).second) {
                    return TemplateFault{
                        c, QStringLiteral("Hay dos objetos con el nombre \"%1\".").arg(c->Name)};
                }
            }
        }
    }
    for (const auto& page : report.Pages()) {
        for (const auto& band : page->Bands()) {
            const Band& b = *band;
            // An empty name means no reference and passes. Otherwise the target must be another
            // band of the same page and of the expected kind.
            auto refer = [&](const QString& target, BandKind kind,
                             const char* what) -> std::optional<TemplateFault> {
                if (target.isEmpty()) {
                    return std::nullopt;
                }
                const Band* other = page->FindBand(target);
                if (!other || other->Kind != kind || other == &b) {
                    return TemplateFault{
                        &b, QStringLiteral("La banda \"%1\" nombra como %2 a \"%3\", que no es una banda "
                                           "de ese tipo en la página \"%4\".")
                                .arg(b.Name, QLatin1String(what), target, page->Name)};
                }
                return std::nullopt;
            };
            if (auto f = refer(b.Child, BandKind::Child, "hija")) {
                return f;
            }
            if (!b.isDataBand() && (!b.Header.isEmpty() || !b.Footer.isEmpty())) {
                return TemplateFault{
                    &b,
                    QStringLiteral("Sólo una banda de datos tiene encabezado o pie: \"%1\".").arg(b.Name)};
            }
            if (auto f = refer(b.Header, BandKind::Header, "encabezado")) {
                return f;
            }
            if (auto f = refer(b.Footer, BandKind::Footer, "pie")) {
                return f;
            }
            // A chain of children must end.
            const Band* walk = &b;
            // A chain without repeats visits each band at most once, so more steps than bands
            // proves a loop. With two bands naming each other, steps 0 to 2 pass and step 3
            // exceeds 2. A name that is not found just ends the walk, since refer checks it for
            // the band that holds it.
            for (std::size_t steps = 0; walk && !walk->Child.isEmpty(); ++steps) {
                if (steps > page->Bands().size()) {
                    return TemplateFault{
                        &b, QStringLiteral("La cadena de bandas hijas de \"%1\" no termina.").arg(b.Name)};
                }
                walk = page->FindBand(walk->Child);
            }
            for (const auto& object : b.Objects()) {
                if (object->kind() != ComponentKind::SubReport) {
                    continue;
                }
                const auto& sub = static_cast<const SubReportObject&>(*object);
                const ReportPage* target = report.FindPage(sub.Page);
                if (!target || target == page.get()) {
                    return TemplateFault{
                        &sub, QStringLiteral("El subreporte \"%1\" nombra la página \"%2\", que no existe "
                                             "o es la suya.")
                                  .arg(sub.Name, sub.Page)};
                }
            }
        }
    }
    // Sub-reports must not contain themselves through other pages.
    const auto& pages = report.Pages();
    // A std::function, since the lambda has to call itself. The path holds only the pages from the
    // start down to the current one: with A containing B and B containing A, it is A, B when A
    // turns up again.
    std::function<bool(const ReportPage*, std::vector<const ReportPage*>&)> cyclic =
        [&](const ReportPage* page, std::vector<const ReportPage*>& path) {
            if (std::find(path.begin(), path.end(), page) != path.end()) {
                return true;
            }
            if (path.size() > pages.size()) {
                return true;
            }
            path.push_back(page);
            for (const auto& band : page->Bands()) {
                for (const auto& object : band->Objects()) {
                    if (object->kind() == ComponentKind::SubReport) {
                        const ReportPage* target =
                            report.FindPage(static_cast<const SubReportObject&>(*object).Page);
                        if (target && cyclic(target, path)) {
                            return true;
                        }
                    }
                }
            }
            // Leaving the page takes it off the path, so two sub-reports on one page may both name
            // the same target without counting as a cycle.
            path.pop_back();
            return false;
        };
    for (const auto& page : pages) {
        // Each start needs a fresh path, because a search that finds a cycle returns without
        // removing its pages.
        std::vector<const ReportPage*> path;
        if (cyclic(page.get(), path)) {
            return TemplateFault{
                page.get(), QStringLiteral("Los subreportes de la página \"%1\" se contienen a sí mismos.")
                                .arg(page->Name)};
        }
    }
    return std::nullopt;
}

} // namespace rpt
