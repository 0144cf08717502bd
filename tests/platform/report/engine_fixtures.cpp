// Fixtures of the report engine tests.
#include "tests/platform/report/engine_fixtures.h"

#include "platform/report/imageref.h"
#include "platform/report/scriptcontext.h"
#include "tests/platform/report/rpt_fixtures.h"

#include <QTemporaryDir>

namespace enginetest {

using namespace rpt;

// The caller owns the dataset. A count of zero gives an open dataset with no rows.
std::unique_ptr<data::TClientDataSet> numbers(int count) {
    auto ds = std::make_unique<data::TClientDataSet>(nullptr);
    ds->FieldDefs().Add(QStringLiteral("N"), data::ftInteger);
    ds->CreateDataSet();
    for (int i = 1; i <= count; ++i) {
        ds->AppendRecord({i});
    }
    // Folds the appended rows into the base data, so they no longer count as pending changes.
    ds->MergeChangeLog();
    return ds;
}

void rowsReport(Report& report, data::TDataSet* rows, int* printed,
                std::shared_ptr<const ImageRef> background) {
    // The lambda keeps the pointer itself, so the caller's counter must live as long as the report
    // can run the script. A null pointer turns counting off.
    report.RegisterScript(QStringLiteral("Contar"), [printed](ScriptContext&) {
        if (printed) {
            ++*printed;
        }
    });
    // The name must match band.DataSet and the [Filas."N"] references below. Only a raw pointer is
    // passed, so the caller keeps ownership of the rows.
    report.AddDataSet(QStringLiteral("Filas"), rows);
    ReportPage& page = report.AddPage(QStringLiteral("P"));
    page.Background = std::move(background);
    Band& header = page.AddBand(BandKind::PageHeader, QStringLiteral("Cab"));
    header.Height = 30;
    auto& count = header.AddObject<MemoObject>(QStringLiteral("MCab"));
    count.Text = QStringLiteral("Página [PAGE#] de [TOTALPAGES#]");
    count.Width = 400;
    count.Height = 20;
    Band& band = page.AddBand(BandKind::MasterData, QStringLiteral("Fila"));
    band.DataSet = QStringLiteral("Filas");
    // The header and three rows take 30 + 3 * 300 = 930 px; a fourth row would need 1230. Tests
    // that count pages rely on this height.
    band.Height = 300;
    band.OutlineText = QStringLiteral("Fila [Filas.\"N\"] en [PAGE#]");
    // Must equal the name given to RegisterScript above, as this string is the only link to the
    // counter.
    band.OnBeforePrint = QStringLiteral("Contar");
    auto& memo = band.AddObject<MemoObject>(QStringLiteral("MFila"));
    memo.Text = QStringLiteral("Fila [Filas.\"N\"]");
    memo.Width = 300;
    memo.Height = 20;
    auto& logo = band.AddObject<PictureObject>(QStringLiteral("Logo"));
    logo.Left = 400;
    logo.Width = 60;
    logo.Height = 40;
    logo.Picture = ImageRef::fromBytes(rpttest::pngBytes(12, 8, Color::rgb(200, 30, 30)));
}

QString tempDir() {
    // One folder serves the whole process: it is created on the first call and removed when
    // statics are destroyed at exit. Tests share it, so their files need distinct names.
    static QTemporaryDir dir;
    return dir.path();
}

} // namespace enginetest
