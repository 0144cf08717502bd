// bench-preview: time to the first page shown and peak memory of the projection report's preview of
// the whole selection, fed page by page (the form's way) or prepared whole first (--whole).
#include "bench/report/benchform.h"
#include "bench/report/stats.h"
#include "platform/report/previewfeed.h"
#include "platform/report/previewpageview.h"
#include "platform/report/previewwindow.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "report/DZetlina.h"
#include "server/vzetlinadmr.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <memory>

namespace {

// Opens the demonstration database in process, selects the projection's rows, then times how they
// reach a preview window, either fed while the report is being prepared or handed over complete.
// Everything up to the shown window is set-up and stays outside the clock, which starts just
// before the query is rewound. This helper reads that clock in fractional milliseconds, from
// nanoseconds, for both the first page and the total. The result is one line of JSON, so runs of
// the two modes can be compared.
double ms(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    // Must precede the QApplication, which picks its platform plugin when constructed. A platform
    // already set in the environment is kept, so the window can still be watched on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Primera página y memoria de la vista previa"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("db"), QStringLiteral("Base de datos de demostración (SQLite)."),
                      QStringLiteral("FILE")});
    parser.addOption(
        {QStringLiteral("whole"), QStringLiteral("Prepara todo el reporte antes de mostrarlo.")});
    parser.addOption({QStringLiteral("slice"), QStringLiteral("Milisegundos entre dos rondas de eventos."),
                      QStringLiteral("MS"), QStringLiteral("40")});
    // Ends the program by itself on --help or an unknown option; only the missing --db is left to
    // check here.
    parser.process(app);
    if (!parser.isSet(QStringLiteral("db"))) {
        std::fprintf(stderr, "bench-preview: falta --db FILE\n");
        return 2;
    }
    const bool whole = parser.isSet(QStringLiteral("whole"));
    try {
        vzserver::registerInProcess();
        // The data module bound to its form, as the parameter form sets it up (see bench-report).
        auto owner = std::make_unique<rtl::TComponent>(nullptr);
        // The objects made with new here are given to owner and not deleted by hand, so owner has
        // to outlive their use.
        auto* connection = new SDCOMConnection(owner.get());
        connection->Protocol = QStringLiteral("local");
        connection->Server = parser.value(QStringLiteral("db"));
        connection->User = QStringLiteral("demo");
        connection->Password = QStringLiteral("demo");
        auto* companies = new SClientDataSet(owner.get());
        companies->Name = QStringLiteral("CdsGnEmpre");
        companies->ProviderName = QStringLiteral("DtsPGnEmpre");
        companies->SetRemoteServer(connection);
        companies->Open();
        companies->Locate(QStringLiteral("COD_EMPR"), rtl::Variant(1));
        auto* dm = new TDtmZetlina(owner.get());
        dm->DoCreate();
        bench::BenchForm form(*dm, connection, companies);
        dm->SetForma(&form);
        // The parameters are set before the query is opened below; the company is the same 1 the
        // companies data set was positioned on.
        dm->CdsParametros->FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(1);
        dm->CdsParametros->FieldByName(QStringLiteral("COD_BASA"))->SetAsInteger(90);
        dm->CdsParametros->FieldByName(QStringLiteral("COD_PBDE"))->SetAsInteger(1);
        data::TDataSet& query = *dm->QryZetlina;
        // Closed and reopened with its filter off, so the count that follows is of the whole
        // selection.
        query.Close();
        query.SetFiltered(false);
        query.Open();
        const int selection = query.RecordCount();
        // A peak only rises, so it is read before the window exists: the final peak minus this one
        // is what the preview added. With 200000 before and 260000 after, that is 60000 KiB.
        const long peakBefore = bench::peakRssKiB();

        rpt::PreviewWindow window;
        window.resize(1000, 800);
        window.show();
        // Handles the events of the first show now, so that they are not counted in the first
        // page's time.
        QApplication::processEvents();

        // From the click: the selection is open, as it is when the form's "Aceptar" runs.
        QElapsedTimer clock;
        // Negative means no page yet. In feed mode it stays -1 in the output if no page arrives.
        double firstMs = -1;
        // Only the first count above zero is timed. repaint() paints at once, where update() would
        // merely queue it, so the time taken afterwards includes the painting.
        QObject::connect(&window, &rpt::PreviewWindow::pageCountChanged, &window, [&](int count) {
            if (firstMs < 0 && count > 0) {
                window.pageView()->viewport()->repaint(); // page 1 rendered and painted
                firstMs = ms(clock);
            }
        });
        clock.start();
        query.First();
        if (whole) {
            // The window gets nothing until the whole report is prepared, so here the first page's
            // time contains all the preparation. It is written after the repaint, over anything
            // the handler above recorded.
            const rpt::PreparedReport report = dm->frxReporte->PrepareReport(true);
            window.setReport(report);
            window.pageView()->viewport()->repaint();
            firstMs = ms(clock);
        } else {
            rpt::PreviewFeed::Options options;
            options.sliceMs = parser.value(QStringLiteral("slice")).toInt();
            rpt::PreviewFeed::run(*dm->frxReporte, window, options);
        }
        const double totalMs = ms(clock);
        // The peaks are cast because a long matches no QJsonValue constructor exactly and would be
        // ambiguous; a double holds such counts exactly.
        const QJsonObject out{
            {QStringLiteral("mode"), whole ? QStringLiteral("whole") : QStringLiteral("feed")},
            {QStringLiteral("selection"), selection},
            {QStringLiteral("pages"), window.pageCount()},
            {QStringLiteral("first_page_ms"), firstMs},
            {QStringLiteral("total_ms"), totalMs},
            {QStringLiteral("peak_before_kib"), static_cast<double>(peakBefore)},
            {QStringLiteral("vmhwm_kib"), static_cast<double>(bench::peakRssKiB())}};
        std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
        return 0;
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "bench-preview: %s\n", e.Message().toUtf8().constData());
        return 1;
    }
}
