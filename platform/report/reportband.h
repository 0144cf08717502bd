// A band of a report page: its kind, data binding, linked bands and the objects it prints.
#pragma once

#include "platform/report/reportobjects.h"
#include "platform/rtl/export.h"

#include <QString>
#include <memory>
#include <vector>

namespace rpt {

class ReportPage;

enum class BandKind { PageHeader, MasterData, Header, DetailData, Child, Footer };

class CZ_EXPORT Band : public ReportComponent {
public:
    explicit Band(BandKind kind) : ReportComponent(ComponentKind::Band), Kind(kind) {}
    ~Band() override;

    bool isDataBand() const { return Kind == BandKind::MasterData || Kind == BandKind::DetailData; }
    ReportPage* page() const { return page_; }

    BandKind Kind;
    // Data bands: the report dataset walked, one print per record; empty prints once.
    QString DataSet;
    // Data bands: a new page before every record (and before the first when the page holds data).
    bool StartNewPage = false;
    // Data bands: a record prints even when all its detail bands are empty; a band with no records
    // still prints its header and footer.
    bool PrintIfDetailEmpty = false;
    // Data bands: names of their Header and Footer bands; the footer follows every record when
    // FooterAfterEach, otherwise it follows the last one.
    QString Header;
    QString Footer;
    bool FooterAfterEach = false;
    // Master bands: one outline entry per record with this text (expressions allowed).
    QString OutlineText;
    // Any band: the Child band printed right after it.
    QString Child;
    // Objects may grow to their content and the band with them.
    bool Stretched = false;
    // A band taller than the room left on the page is split there (its growing memos break between
    // lines) instead of moving whole to the next page.
    bool AllowSplit = false;

    template <typename T>
    T& AddObject(const QString& name) {
        auto object = std::make_unique<T>();
        object->Name = name;
        T& ref = *object;
        adopt(std::move(object));
        return ref;
    }
    const std::vector<std::unique_ptr<ReportObject>>& Objects() const { return objects_; }
    ReportObject* FindObject(const QString& name) const;

private:
    friend class ReportPage;
    void adopt(std::unique_ptr<ReportObject> object);
    ReportPage* page_ = nullptr;
    std::vector<std::unique_ptr<ReportObject>> objects_;
};

} // namespace rpt
