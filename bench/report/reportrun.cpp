// The measured PDF batch: demo database, data module through the in-process server, per-file stages.
#include "bench/report/reportrun.h"

#include "bench/report/barepdf.h"
#include "bench/report/benchdb.h"
#include "bench/report/benchform.h"
#include "bench/report/stats.h"
#include "platform/report/imageref.h"
#include "platform/report/pdfexport.h"
#include "platform/report/preparedio.h"
#include "platform/report/textlayout.h"
#include "platform/rtl/component.h"
#include "server/vzetlinadmr.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace bench {

namespace {

// Measures the PDF batch for one demo database and answers the figures as JSON. runReportBatch
// sets up the data module with a form and an in-process server, reads the contracts into a list of
// Key, and then handles one contract at a time: filter the query, prepare the report, export it,
// draw it bare. One clock is read between these stages, and each stage has a vector with one entry
// per file. After the loop the vectors are condensed by summary. Memory is sampled before, during
// and after the loop.
struct Key {
    int company;
    double employee;
    QString contract;
};

// The batch's filter of the employee query for one contract.
QString filterOf(const Key& key) {
    // A quote inside the contract would end the filter's string literal, so it is doubled: A'1
    // becomes A''1.
    QString contract = key.contract;
    contract.replace(QLatin1Char('\''), QStringLiteral("''"));
    // 17 significant digits bring a double back exactly, where the default of 6 would turn 1234567
    // into 1.23457e+06. The last two values go in with one arg call, so a percent sign followed by
    // a digit in the contract is not taken for a placeholder.
    return QStringLiteral("COD_EMPR = %1 AND COD_EMPL = %2 AND NRO_CONT = '%3'")
        .arg(key.company)
        .arg(QString::number(key.employee, 'g', 17), contract);
}

// Answers the time since the previous reading and moves last forward, so consecutive calls cut the
// clock into adjoining stages. With last at 2000000 ns and the clock at 5500000 ns it answers 3.5.
double elapsedMs(const QElapsedTimer& clock, qint64& last) {
    const qint64 now = clock.nsecsElapsed();
    const double ms = static_cast<double>(now - last) / 1e6;
    last = now;
    return ms;
}

QJsonObject summary(const std::vector<double>& samples) {
    return QJsonObject{{QStringLiteral("median"), quantile(samples, 0.5)},
                       {QStringLiteral("p95"), quantile(samples, 0.95)},
                       {QStringLiteral("mean"), mean(samples)}};
}

// Adds the pages as the PDF filter hands them to the writer (its JPEG pictures), each page's outline
// entry naming the file the engine wrote.
void collectPages(rpt::ReportBuilder& out, const rpt::PreparedReport& report, const rpt::PdfExport& filter,
                  const QString& name) {
    for (const auto& page : report.pages()) {
        rpt::PageSetup setup;
        setup.width = page->width();
        setup.height = page->height();
        setup.margins = page->margins();
        // Without the filter's Background the page is collected with no background.
        if (page->background() && filter.Background)
            setup.background = rpt::PdfExport::pdfImage(page->background(), filter.Quality);
        rpt::PageBuilder builder(setup);
        // Each item is taken by value, so the changes below leave the prepared report as it was.
        for (rpt::PageItem item : page->items()) {
            if (auto* image = std::get_if<rpt::ImageItem>(&item); image && image->image)
                image->image = rpt::PdfExport::pdfImage(image->image, filter.Quality);
            else if (auto* text = std::get_if<rpt::TextItem>(&item); text && !filter.AllowHTMLTags)
                text->formatTags = false;
            builder.add(std::move(item));
        }
        // The page is added first, as an argument, and its result ties the outline entry to it.
        out.addOutline(name, out.addPage(builder.build()), 0);
    }
}

} // namespace

QJsonObject runReportBatch(const RunOptions& options) {
    const QString database = demoDatabase(options.cacheDir, options.contracts, options.seed);
    const QString engineDir = QDir(options.outDir).filePath(QStringLiteral("engine"));
    const QString bareDir = QDir(options.outDir).filePath(QStringLiteral("bare"));
    QDir().mkpath(engineDir);
    QDir().mkpath(bareDir);
    // Taken after demoDatabase, so whatever memory that call leaves in use belongs to the starting
    // figure.
    const long rssStart = currentRssKiB();

    // Protocol "local": the application server in this process (called, so the linker keeps it).
    vzserver::registerInProcess();

    // The data module bound to its form, as the parameter form sets it up.
    auto owner = std::make_unique<rtl::TComponent>(nullptr);
    auto* connection = new SDCOMConnection(owner.get());
    connection->Protocol = QStringLiteral("local");
    connection->Server = database;
    connection->User = QStringLiteral("demo");
    connection->Password = QStringLiteral("demo");
    auto* companies = new SClientDataSet(owner.get());
    companies->Name = QStringLiteral("CdsGnEmpre");
    companies->ProviderName = QStringLiteral("DtsPGnEmpre");
    companies->SetRemoteServer(connection);
    companies->Open();
    // Locate also moves the cursor, so the form is given the data set standing on company 1.
    if (!companies->Locate(QStringLiteral("COD_EMPR"), rtl::Variant(1)))
        throw std::runtime_error("the demo database has no company 1");
    auto* dm = new TDtmZetlina(owner.get());
    dm->DoCreate();
    BenchForm form(*dm, connection, companies);
    dm->SetForma(&form);
    dm->CdsParametros->FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(1);
    dm->CdsParametros->FieldByName(QStringLiteral("COD_BASA"))->SetAsInteger(90);
    dm->CdsParametros->FieldByName(QStringLiteral("COD_PBDE"))->SetAsInteger(1);

    const long rssModule = currentRssKiB();
    const long peakModule = peakRssKiB();

    // The selection and the key list, as the batch fills it.
    data::TDataSet& query = *dm->QryZetlina;
    query.Close();
    // The key list must cover the whole selection, so no filter may be active while it is read.
    query.SetFiltered(false);
    query.Open();
    std::vector<Key> keys;
    for (query.First(); !query.Eof(); query.Next())
        keys.push_back({dm->QryZetlinaCOD_EMPR->AsInteger(), dm->QryZetlinaCOD_EMPL->AsFloat(),
                        dm->QryZetlinaNRO_CONT->AsString()});
    dm->CdsZetlina->EmptyDataSet();
    for (const Key& key : keys)
        dm->CdsZetlina->AppendRecord({key.company, key.employee, key.contract});
    // Stops before any timing when the query does not give one row per contract asked for, as the
    // figures would then stand for another size.
    if (static_cast<int>(keys.size()) != options.contracts)
        throw std::runtime_error("the employee query holds " + std::to_string(keys.size()) +
                                 " contracts, not " + std::to_string(options.contracts));

    // Time spent in the employee query's after-scroll handler (the five detail queries reloaded): the
    // report engine's walk triggers it, but it is the data module's work, not the engine's.
    double reloadMs = 0;
    {
        // The original handler is copied before the replacement, which calls it; the wrapper would
        // otherwise call itself. It is installed after the key list was read, so that walk adds
        // nothing to reloadMs.
        auto handler = query.AfterScroll;
        query.AfterScroll = [handler, &reloadMs](data::TDataSet& ds) {
            QElapsedTimer reload;
            reload.start();
            handler(ds);
            reloadMs += static_cast<double>(reload.nsecsElapsed()) / 1e6;
        };
    }

    const long rssSelection = currentRssKiB();

    rpt::PdfExport& filter = dm->frxPDFExport1;
    // The batch runs unattended, so the filter must not open windows.
    filter.ShowDialog = false;
    filter.ShowProgress = false;
    BareOptions bare;
    // The bare writer gets the filter's own metadata and picture quality, so both PDFs carry the
    // same content. shareLayouts keeps its default of false.
    bare.author = filter.Author;
    bare.subject = filter.Subject;
    bare.quality = filter.Quality;

    std::vector<double> filterMs, prepareMs, reloadInPrepareMs, layoutMs, exportMs, engineMs, bareMs,
        engineBytes, bareBytes, pages;
    std::vector<long> rssAt;
    rpt::ReportBuilder collected;
    QElapsedTimer clock;
    // Gives about ten memory samples: 1000 files are sampled every 100, 105 files every 10 and
    // once more at the last. With fewer than 20 files the step is 1.
    const std::size_t step = std::max<std::size_t>(1, keys.size() / 10);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Key& key = keys[i];
        const QString name = QString::number(key.employee, 'g', 17) + QStringLiteral(".pdf");
        const QString enginePath = QDir(engineDir).filePath(name);
        const QString barePath = QDir(bareDir).filePath(name);
        // The clock restarts for each file, so last has to start again from 0 with it.
        clock.start();
        qint64 last = 0;
        query.SetFiltered(false);
        query.SetFilter(filterOf(key));
        query.SetFiltered(true);
        query.First();
        filterMs.push_back(elapsedMs(clock, last));
        // Moving through the filtered query above may already have run the handler. Clearing the
        // sum here leaves only the reloads made inside PrepareReport.
        reloadMs = 0;
        const rpt::PreparedReport prepared = dm->frxReporte->PrepareReport(true);
        prepareMs.push_back(elapsedMs(clock, last));
        reloadInPrepareMs.push_back(reloadMs);
        // With 12 ms to prepare, 5 of them reloading, the layout is 7 ms. An export of 8 ms then
        // makes 15 ms for the engine.
        layoutMs.push_back(prepareMs.back() - reloadMs);
        filter.FileName = enginePath;
        filter.Export(prepared);
        exportMs.push_back(elapsedMs(clock, last));
        writeBarePdf(prepared, barePath, bare);
        bareMs.push_back(elapsedMs(clock, last));
        // Runs after the last clock reading, so it adds to no stage. The collected pages stay in
        // memory until the end, however, so the memory figures of a run with preparedFile include
        // them.
        if (!options.preparedFile.isEmpty())
            collectPages(collected, prepared, filter, name);
        engineMs.push_back(layoutMs.back() + exportMs.back());
        pages.push_back(prepared.pageCount());
        // The sizes must be read before the files may be removed below.
        engineBytes.push_back(static_cast<double>(QFileInfo(enginePath).size()));
        bareBytes.push_back(static_cast<double>(QFileInfo(barePath).size()));
        // Indexes 0 to 3 are spared, which keeps the first four pairs of files for a look.
        if (!options.keepFiles && i >= 4) {
            QFile::remove(enginePath);
            QFile::remove(barePath);
        }
        if ((i + 1) % step == 0 || i + 1 == keys.size()) {
            rssAt.push_back(currentRssKiB());
            std::fprintf(stderr, "bench-report: N=%d %zu/%zu files, RSS %ld KiB\n", options.contracts, i + 1,
                         keys.size(), rssAt.back());
        }
    }
    query.SetFiltered(false);
    query.SetFilter(QString());
    query.First();
    if (!options.preparedFile.isEmpty())
        rpt::PreparedIO::save(collected.build(), options.preparedFile);

    const rpt::TextLayout::CacheStats layouts = rpt::TextLayout::cacheStats();
    QJsonArray rssCurve;
    for (long kib : rssAt)
        rssCurve.append(static_cast<double>(kib));
    std::vector<double> batchMs(filterMs.size());
    // Uses the full prepare time, reloads included: 3 ms to filter, 12 to prepare and 8 to export
    // make 23. The sum is formed per file, so its median is that of whole files and not a sum of
    // stage medians.
    for (std::size_t i = 0; i < batchMs.size(); ++i)
        batchMs[i] = filterMs[i] + prepareMs[i] + exportMs[i];
    // The ratios divide one median by another and are not medians of per-file ratios. With medians
    // of 15 and 10 ms engineOverBare is 1.5; a bare median of 0 gives 0 instead of a division by
    // zero.
    const double engineMedian = quantile(engineMs, 0.5);
    const double bareMedian = quantile(bareMs, 0.5);
    QJsonObject result{
        {QStringLiteral("contracts"), options.contracts},
        {QStringLiteral("files"), static_cast<int>(keys.size())},
        {QStringLiteral("seed"), static_cast<double>(options.seed)},
        {QStringLiteral("pagesPerFile"), mean(pages)},
        {QStringLiteral("filterMs"), summary(filterMs)},
        {QStringLiteral("prepareMs"), summary(prepareMs)},
        {QStringLiteral("reloadInPrepareMs"), summary(reloadInPrepareMs)},
        {QStringLiteral("layoutMs"), summary(layoutMs)},
        {QStringLiteral("exportMs"), summary(exportMs)},
        {QStringLiteral("engineMs"), summary(engineMs)},
        {QStringLiteral("bareMs"), summary(bareMs)},
        {QStringLiteral("batchMs"), summary(batchMs)},
        {QStringLiteral("engineOverBare"), bareMedian > 0 ? engineMedian / bareMedian : 0},
        {QStringLiteral("batchOverBare"), bareMedian > 0 ? quantile(batchMs, 0.5) / bareMedian : 0},
        {QStringLiteral("engineBytesMean"), mean(engineBytes)},
        {QStringLiteral("bareBytesMean"), mean(bareBytes)},
        {QStringLiteral("rssStartKiB"), static_cast<double>(rssStart)},
        {QStringLiteral("rssAfterModuleKiB"), static_cast<double>(rssModule)},
        {QStringLiteral("peakAfterModuleKiB"), static_cast<double>(peakModule)},
        {QStringLiteral("rssAfterSelectionKiB"), static_cast<double>(rssSelection)},
        {QStringLiteral("rssEndKiB"), static_cast<double>(currentRssKiB())},
        {QStringLiteral("peakRssKiB"), static_cast<double>(peakRssKiB())},
        {QStringLiteral("rssEveryTenthKiB"), rssCurve},
        {QStringLiteral("layoutCache"),
         QJsonObject{{QStringLiteral("hits"), static_cast<double>(layouts.hits)},
                     {QStringLiteral("misses"), static_cast<double>(layouts.misses)},
                     {QStringLiteral("entries"), static_cast<double>(layouts.entries)}}},
    };
    // The form is a local declared after the owner and so is destroyed before it; the module has
    // to let go of the form first.
    dm->SetForma(nullptr);
    return result;
}

} // namespace bench
