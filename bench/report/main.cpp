// bench-report: the projection report's PDF batch for N = 100, 1 000 and 10 000 contracts, each N in a
// child process of its own so that its peak memory is its own; prints a table and writes JSON.
//
// Usage: bench-report [--sizes 100,1000,10000] [--seed 1] [--cache DIR] [--out DIR] [--json FILE] [--keep]
//        bench-report --run N [--seed S] [--cache DIR] [--out DIR] [--keep] [--prepared FILE]
//                                             (one size; JSON on stdout)
#include "bench/report/benchdb.h"
#include "bench/report/reportrun.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <cstdio>
#include <exception>

namespace {

// Runs the benchmark in one of two modes. With --run it measures one size in this process and
// prints the figures as JSON on stdout. Otherwise it goes through the sizes in turn, makes sure
// each database exists, starts itself again with --run, and parses what the child printed. The
// collected objects feed the table and the JSON file, which are written only after every size has
// succeeded. Bad arguments found here end with kExitUsage, failed work with kExitFailure.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Reads one figure of a stage summary, such as the median of engineMs. A missing stage or figure
// reads as 0, since Qt answers an empty object and a zero for absent keys, so a misspelt key shows
// up as 0.00 in the table and not as an error.
double ms(const QJsonObject& run, const char* stage, const char* figure) {
    return run.value(QLatin1String(stage)).toObject().value(QLatin1String(figure)).toDouble();
}

void printTable(const QJsonArray& runs) {
    std::printf(
        "\n%6s %5s | %7s %7s | %7s %7s | %7s %7s | %6s | %7s %7s %7s | %6s | %8s %6s | %7s %6s | %8s\n", "N",
        "pages", "engine", "p95", "layout", "export", "bare", "p95", "ratio", "batch", "reload", "filter",
        "batch/", "peak MiB", "/N100", "end MiB", "/N100", "PDF KiB");
    // The memory of the N=100 run, the base of both /N100 columns. It stays 0 until that run is
    // met, so with --sizes 1000,100 the row of 1000 shows "-" and the row of 100 shows 1.000.
    double peak100 = 0;
    double end100 = 0;
    for (const auto& value : runs) {
        const QJsonObject run = value.toObject();
        // The run reports KiB and the table shows MiB: 51200 KiB prints as 50.0.
        const double peak = run.value(QLatin1String("peakRssKiB")).toDouble() / 1024;
        const double end = run.value(QLatin1String("rssEndKiB")).toDouble() / 1024;
        if (run.value(QLatin1String("contracts")).toInt() == 100) {
            peak100 = peak;
            end100 = end;
        }
        // The widths here must match those of the heading above. The QByteArray temporaries behind
        // constData() live until the printf call has ended, so their text may be passed straight
        // in.
        std::printf("%6d %5.2f | %7.2f %7.2f | %7.2f %7.2f | %7.2f %7.2f | %6.3f | %7.2f %7.2f %7.2f | %6.3f "
                    "| %8.1f %6s | %7.1f %6s | %8.1f\n",
                    run.value(QLatin1String("contracts")).toInt(),
                    run.value(QLatin1String("pagesPerFile")).toDouble(), ms(run, "engineMs", "median"),
                    ms(run, "engineMs", "p95"), ms(run, "layoutMs", "median"), ms(run, "exportMs", "median"),
                    ms(run, "bareMs", "median"), ms(run, "bareMs", "p95"),
                    run.value(QLatin1String("engineOverBare")).toDouble(), ms(run, "batchMs", "median"),
                    ms(run, "reloadInPrepareMs", "median"), ms(run, "filterMs", "median"),
                    run.value(QLatin1String("batchOverBare")).toDouble(), peak,
                    peak100 > 0 ? QByteArray::number(peak / peak100, 'f', 3).constData() : "-", end,
                    end100 > 0 ? QByteArray::number(end / end100, 'f', 3).constData() : "-",
                    run.value(QLatin1String("engineBytesMean")).toDouble() / 1024);
    }
    std::printf(
        "\nms per file, medians unless p95. engine = layout + export: PrepareReport less the detail\n"
        "queries it reloads (reload), then PdfExport::Export; bare = the same prepared page drawn with\n"
        "PageRenderer's item painters straight onto a cairo PDF surface, texts shaped afresh; ratio =\n"
        "engine / bare. batch = filter + PrepareReport + export, all the PDF run does per file; filter =\n"
        "the employee query filtered to the contract, its detail queries reloaded. peak = VmHWM of the\n"
        "run's process; end = VmRSS after the last file.\n");
}

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so the variable has to be
    // set before that. A value already given by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Per-file cost of the projection report's PDF batch."));
    parser.addHelpOption();
    const QCommandLineOption sizesOption(QStringLiteral("sizes"), QStringLiteral("Contract counts."),
                                         QStringLiteral("list"), QStringLiteral("100,1000,10000"));
    const QCommandLineOption runOption(QStringLiteral("run"), QStringLiteral("Run one size (internal)."),
                                       QStringLiteral("N"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Demo-data seed."),
                                        QStringLiteral("seed"), QStringLiteral("1"));
    const QCommandLineOption cacheOption(
        QStringLiteral("cache"), QStringLiteral("Folder of the demo databases."), QStringLiteral("dir"),
        QDir::tempPath() + QStringLiteral("/czetlina-bench-report/db"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder of the PDF files."),
                                       QStringLiteral("dir"),
                                       QDir::tempPath() + QStringLiteral("/czetlina-bench-report/pdf"));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("JSON file of the figures."),
                                        QStringLiteral("file"), QStringLiteral("bench-report.json"));
    const QCommandLineOption keepOption(
        QStringLiteral("keep"), QStringLiteral("Keep every PDF (default: the first four of each run)."));
    const QCommandLineOption preparedOption(
        QStringLiteral("prepared"),
        QStringLiteral("With --run: save every file's pages, as the PDF filter draws them, to this file."),
        QStringLiteral("file"));
    // Only options listed here are known to the parser; process() ends the program itself on
    // --help or an unknown option.
    parser.addOptions(
        {sizesOption, runOption, seedOption, cacheOption, outOption, jsonOption, keepOption, preparedOption});
    parser.process(app);

    bool ok = false;
    // The seed is checked before the mode is chosen, so it applies to both. Text such as "abc"
    // clears ok.
    const auto seed = parser.value(seedOption).toULongLong(&ok);
    if (!ok) {
        std::fprintf(stderr, "bench-report: --seed needs a whole number\n");
        return kExitUsage;
    }

    if (parser.isSet(runOption)) {
        bench::RunOptions options;
        options.contracts = parser.value(runOption).toInt(&ok);
        if (!ok || options.contracts < 1) {
            std::fprintf(stderr, "bench-report: --run needs a positive number\n");
            return kExitUsage;
        }
        options.seed = seed;
        options.cacheDir = parser.value(cacheOption);
        // Each size gets a folder of its own below --out, for example n100 and n1000, so the runs
        // do not overwrite each other's PDFs. The parent therefore passes --out on unchanged.
        options.outDir = QDir(parser.value(outOption)).filePath(QStringLiteral("n%1").arg(options.contracts));
        options.keepFiles = parser.isSet(keepOption);
        options.preparedFile = parser.value(preparedOption);
        try {
            const QJsonObject result = bench::runReportBatch(options);
            // The parent parses everything the child writes to stdout as one JSON document, so
            // nothing else may be printed there in this mode; messages go to stderr.
            std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench-report: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "bench-report: unknown error\n");
        }
        return kExitFailure;
    }

    // Each size in a child process: peak memory is per process, and one size must not warm the next.
    QJsonArray runs;
    // Empty parts are skipped and blanks trimmed, so "100, 1000," gives 100 and 1000.
    for (const QString& text : parser.value(sizesOption).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int n = text.trimmed().toInt(&ok);
        if (!ok || n < 1) {
            std::fprintf(stderr, "bench-report: bad size '%s'\n", qPrintable(text));
            return kExitUsage;
        }
        // The child asks for the same folder, size and seed, finds the file and only opens it.
        // Writing it in the child would count towards that process's peak memory.
        try {
            bench::demoDatabase(parser.value(cacheOption), n, seed); // written here, outside the measured run
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench-report: %s\n", e.what());
            return kExitFailure;
        }
        // The child gets its whole setup through these arguments, so an option that affects a run
        // has to be added here as well. --prepared is not passed on, as it belongs to --run alone.
        QStringList args{QStringLiteral("--run"), QString::number(n),        QStringLiteral("--seed"),
                         QString::number(seed),   QStringLiteral("--cache"), parser.value(cacheOption),
                         QStringLiteral("--out"), parser.value(outOption)};
        if (parser.isSet(keepOption))
            args << QStringLiteral("--keep");
        QProcess child;
        // Progress and errors of the child appear at once on this process's stderr, while its
        // stdout stays captured for the figures.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), args);
        // Waits without a time limit, since a large size can take long. A child that could not
        // start, crashed or answered a nonzero code stops the whole benchmark.
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0) {
            std::fprintf(stderr, "bench-report: the run of N=%d failed\n", n);
            return kExitFailure;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(child.readAllStandardOutput().trimmed());
        // Text that is not valid JSON gives a null document, which fails this test too.
        if (!doc.isObject()) {
            std::fprintf(stderr, "bench-report: the run of N=%d gave no figures\n", n);
            return kExitFailure;
        }
        // Kept in the order of --sizes, which is also the order of the table rows.
        runs.append(doc.object());
    }
    printTable(runs);

    const QJsonObject report{
        {QStringLiteral("benchmark"), QStringLiteral("bench-report")},
        {QStringLiteral("date"), QDateTime::currentDateTime().toString(Qt::ISODate)},
        {QStringLiteral("machine"), QSysInfo::prettyProductName() + QStringLiteral(", ") +
                                        QString::number(QThread::idealThreadCount()) +
                                        QStringLiteral(" threads")},
        {QStringLiteral("seed"), static_cast<double>(seed)},
        {QStringLiteral("runs"), runs},
    };
    // The table is already on the screen by now, so an unwritable file loses only the saved copy.
    QFile json(parser.value(jsonOption));
    if (!json.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "bench-report: cannot write %s\n", qPrintable(json.fileName()));
        return kExitFailure;
    }
    json.write(QJsonDocument(report).toJson(QJsonDocument::Indented));
    std::printf("figures written to %s\n", qPrintable(json.fileName()));
    return 0;
}
