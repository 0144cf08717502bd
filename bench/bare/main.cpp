// bench-bare: the bare drawing of a prepared report's pages, one PDF per page, timed per page.
//
//   bench-bare --prepared FILE --out DIR [--rounds 3] [--keep 20] [--author A] [--subject S]
//       draws every page of FILE (as bench-report --prepared saves it) into DIR, once per round; prints
//       JSON on stdout: ms per page (median, p95, min, max over all pages and rounds, each round's median)
//   bench-bare --sample DIR
//       builds one page of every kind of item, writes it with the report engine (DIR/engine.pdf) and with
//       the bare drawer (DIR/bare.pdf), for comparing the two
#include "bench/bare/barepage.h"
#include "bench/bare/fromprepared.h"
#include "bench/report/stats.h"
#include "platform/report/imageref.h"
#include "platform/report/pdfwriter.h"
#include "platform/report/preparedio.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

// Measures what drawing prepared pages costs with cairo and pango alone, or writes one sample page
// both ways for comparison. Both modes load a prepared file, convert it with fromPrepared and hand
// the Document to a Drawer, which holds a reference to it and so must not outlive it. In the
// measuring mode the conversion happens once, ahead of the clock, and only the drawer's write is
// timed, page by page and round by round. Wrong options end with status 2, an exception with
// status 1.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

// One page with every kind of item the report uses: a JPEG background, a PNG picture with alpha, plain,
// tagged, wrapped, aligned and clipped texts, solid and double lines, frames and fills.
rpt::PreparedReport samplePage() {
    QImage sheet(360, 480, QImage::Format_RGB32);
    sheet.fill(QColor(250, 246, 236));
    {
        // The painter has its own scope so that it has finished with the image before the image is
        // encoded below.
        QPainter p(&sheet);
        p.fillRect(0, 0, 360, 40, QColor(40, 90, 160));
    }
    QImage logo(64, 32, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; this fill is what makes the area round the ellipse
    // transparent.
    logo.fill(Qt::transparent);
    {
        QPainter p(&logo);
        p.setBrush(QColor(200, 30, 30));
        p.drawEllipse(2, 2, 60, 28);
    }
    rpt::PageSetup setup = rpt::PageSetup::letter();
    setup.background = rpt::ImageRef::fromBytes(encoded(sheet, "JPG"));
    rpt::PageBuilder page(setup);
    // Adds one text item. adjust runs before page.add, so whatever a caller sets on the item is
    // part of what the page receives.
    auto text = [&](double x, double y, double w, double h, const QString& s, auto&& adjust) {
        rpt::TextItem t;
        t.box = {x, y, w, h};
        t.text = s;
        adjust(t);
        page.add(t);
    };
    auto same = [](rpt::TextItem&) {};
    text(40, 90, 500, 30, QStringLiteral("Proyección de liquidación definitiva"), [](rpt::TextItem& t) {
        t.font.size = 21;
        t.font.bold = true;
        t.halign = rpt::HAlign::Center;
        t.valign = rpt::VAlign::Center;
    });
    // Tags and a bare ampersand in one string: the tags have to act as formatting while the
    // ampersand has to be escaped for pango.
    text(40, 130, 300, 20, QStringLiteral("Empleado: <b>PÉREZ GÓMEZ, Ana</b> & <i>contrato</i> 7"),
         [](rpt::TextItem& t) { t.formatTags = true; });
    text(400, 130, 200, 20, QStringLiteral("Salario básico 2.350.000,00"), [](rpt::TextItem& t) {
        t.halign = rpt::HAlign::Right;
        t.wordWrap = false;
        t.font.family = QStringLiteral("Arial Narrow");
    });
    text(
        40, 160, 220, 60,
        QStringLiteral("Las prestaciones sociales se liquidan sobre el promedio devengado en el último año."),
        [](rpt::TextItem& t) { t.halign = rpt::HAlign::Justify; });
    text(300, 160, 120, 16, QStringLiteral("Subrayado en la caja"), [](rpt::TextItem& t) {
        t.font.underline = true;
        t.color = rpt::Color::rgb(20, 60, 140);
    });
    // The text is much longer than its 60 pixel box and may not wrap, so this item shows how each
    // drawer cuts it off.
    text(300, 190, 60, 14, QStringLiteral("Un texto recortado por su caja"), [](rpt::TextItem& t) {
        t.wordWrap = false;
        t.font.italic = true;
    });
    text(40, 240, 200, 20, QStringLiteral("Total devengado"), same);
    page.add(rpt::LineItem{40, 230, 740, 230, 1.0, rpt::kBlack, rpt::LineStyle::Solid});
    page.add(rpt::LineItem{40, 270, 740, 270, 1.0, rpt::Color::rgb(90, 90, 90), rpt::LineStyle::Double});
    page.add(rpt::RectItem{{36, 86, 708, 200}, rpt::SideAll, 1.5, rpt::kBlack, false, std::nullopt});
    // Two sides, double lines and a fill, where the frame above has four sides, single lines and
    // no fill; together they take both branches of the optional fill in fromPrepared.
    page.add(rpt::RectItem{{460, 300, 200, 40},
                           rpt::SideTop | rpt::SideBottom,
                           1.0,
                           rpt::kBlack,
                           true,
                           rpt::Color::rgb(230, 230, 240)});
    rpt::ImageItem picture;
    picture.box = {620, 20, 120, 50};
    picture.image = rpt::ImageRef::fromBytes(encoded(logo, "PNG"));
    picture.center = true;
    page.add(picture);
    rpt::ReportBuilder report;
    // The outline title becomes the page's name in fromPrepared, and main writes the bare drawing
    // under that name, beside engine.pdf.
    report.addOutline(QStringLiteral("bare.pdf"), report.addPage(page.build()), 0);
    return report.build();
}

// With no samples lo and hi are both end(), which must not be dereferenced; min and max are then
// given as 0.
QJsonObject figures(std::vector<double> samples) {
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    return {{QStringLiteral("median"), bench::quantile(samples, 0.5)},
            {QStringLiteral("p95"), bench::quantile(samples, 0.95)},
            {QStringLiteral("min"), samples.empty() ? 0 : *lo},
            {QStringLiteral("max"), samples.empty() ? 0 : *hi},
            {QStringLiteral("mean"), bench::mean(samples)},
            {QStringLiteral("count"), static_cast<double>(samples.size())}};
}

} // namespace

int main(int argc, char** argv) {
    // Offscreen lets the program run without a display, and a platform chosen by the caller stays.
    // The variable has to be set before QGuiApplication is constructed, because that is when Qt
    // reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Bare cairo and pango drawing of prepared pages."));
    parser.addHelpOption();
    const QCommandLineOption preparedOption(QStringLiteral("prepared"),
                                            QStringLiteral("Prepared report file."), QStringLiteral("file"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder of the PDF files."),
                                       QStringLiteral("dir"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Passes over the pages."),
                                          QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption keepOption(QStringLiteral("keep"), QStringLiteral("PDFs kept (the first ones)."),
                                        QStringLiteral("n"), QStringLiteral("20"));
    const QCommandLineOption authorOption(QStringLiteral("author"), QStringLiteral("PDF author."),
                                          QStringLiteral("text"));
    const QCommandLineOption subjectOption(QStringLiteral("subject"), QStringLiteral("PDF subject."),
                                           QStringLiteral("text"));
    const QCommandLineOption sampleOption(QStringLiteral("sample"),
                                          QStringLiteral("Write the sample page both ways into a folder."),
                                          QStringLiteral("dir"));
    parser.addOptions(
        {preparedOption, outOption, roundsOption, keepOption, authorOption, subjectOption, sampleOption});
    parser.process(app);

    try {
        if (parser.isSet(sampleOption)) {
            const QDir dir(parser.value(sampleOption));
            QDir().mkpath(dir.path());
            const QString preparedPath = dir.filePath(QStringLiteral("sample.czprep"));
            rpt::PreparedIO::save(samplePage(), preparedPath);
            // Both drawings from the saved file, the path the benchmark takes.
            const rpt::PreparedReport report = rpt::PreparedIO::load(preparedPath);
            rpt::PdfWriter::write(report, dir.filePath(QStringLiteral("engine.pdf")));
            const bare::Document doc = bare::fromPrepared(report);
            bare::Drawer drawer(doc);
            drawer.write(doc.pages.at(0),
                         dir.filePath(QString::fromStdString(doc.pages.at(0).name)).toStdString());
            return 0;
        }
        if (!parser.isSet(preparedOption) || !parser.isSet(outOption)) {
            std::fprintf(stderr, "bench-bare: --prepared FILE --out DIR, or --sample DIR\n");
            return 2;
        }
        bool ok = false;
        const int rounds = parser.value(roundsOption).toInt(&ok);
        // keep is parsed only when rounds was a number, so that a later success cannot hide an
        // earlier failure and ok stands for both.
        const int keep = ok ? parser.value(keepOption).toInt(&ok) : 0;
        // A keep of 0 is valid and means that each file is removed once it has been timed.
        if (!ok || rounds < 1 || keep < 0) {
            std::fprintf(stderr, "bench-bare: --rounds needs a positive number, --keep a whole number\n");
            return 2;
        }
        bare::Document doc = bare::fromPrepared(rpt::PreparedIO::load(parser.value(preparedOption)));
        doc.author = parser.value(authorOption).toStdString();
        doc.subject = parser.value(subjectOption).toStdString();
        if (doc.pages.empty())
            throw std::runtime_error("the prepared report has no pages");
        const QDir out(parser.value(outOption));
        QDir().mkpath(out.path());
        // One drawer serves all rounds, so the pictures are turned into surfaces once and not
        // again for each round. doc already has its author and subject here and must not be
        // changed or moved while the drawer lives.
        bare::Drawer drawer(doc);
        std::vector<double> all;
        QJsonArray roundMedians;
        QElapsedTimer clock;
        for (int round = 0; round < rounds; ++round) {
            std::vector<double> ms;
            ms.reserve(doc.pages.size());
            for (std::size_t i = 0; i < doc.pages.size(); ++i) {
                const std::string path =
                    out.filePath(QString::fromStdString(doc.pages[i].name)).toStdString();
                // The path is built before the clock starts and the file is removed after it has
                // been read, so the figure holds the write alone, creating the PDF file included.
                clock.start();
                drawer.write(doc.pages[i], path);
                // Nanoseconds to milliseconds: 2500000 becomes 2.5.
                ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
                // With --keep 20 the files of indexes 0 to 19 stay and later rounds overwrite
                // them. The others go right after their timing, so a long report does not fill the
                // disk.
                if (i >= static_cast<std::size_t>(keep))
                    QFile::remove(QString::fromStdString(path));
            }
            // The median of each round is kept beside the pooled figures, since a drift from round
            // to round, such as a slow first one, would not show in the pool.
            roundMedians.append(bench::quantile(ms, 0.5));
            all.insert(all.end(), ms.begin(), ms.end());
        }
        const QJsonObject result{{QStringLiteral("pages"), static_cast<double>(doc.pages.size())},
                                 {QStringLiteral("rounds"), rounds},
                                 {QStringLiteral("msPerPage"), figures(all)},
                                 {QStringLiteral("roundMedians"), roundMedians},
                                 {QStringLiteral("peakRssKiB"), static_cast<double>(bench::peakRssKiB())}};
        // The result is one compact line on stdout and error messages go to stderr, so a script
        // can read the JSON directly.
        std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-bare: %s\n", e.what());
    }
    // Reached only after an exception, whose message has just been printed.
    return 1;
}
