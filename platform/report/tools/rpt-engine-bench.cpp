// rpt-engine-bench: per-file time of preparing and exporting a one-page report with a 32-bit bitmap
// background, written straight through PdfWriter (the bitmap compressed again in every file) and through
// PdfExport (converted once to JPEG, passed through into every file).
// Usage: rpt-engine-bench [files] [output folder]
#include "platform/data/clientdataset.h"
#include "platform/report/imageref.h"
#include "platform/report/pdfexport.h"
#include "platform/report/pdfwriter.h"
#include "platform/report/report.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <cstdio>
#include <cstdlib>

using namespace rpt;

namespace {

// Builds a report in memory, with a generated bitmap behind the page and a dataset of one record,
// and times two ways of writing it as PDF. main creates the dataset, lets buildTemplate fill the
// report and registers the dataset, then calls timeRun with a lambda for each way. Both lambdas
// prepare the report again for every file, so the difference between the two printed times comes
// from the writing.
QByteArray backgroundBmp() {
    QImage image(720, 960, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Diagonal stripes 11 pixels wide, where the remainder is 115 to 125. Pixel (120, 0)
            // has remainder 120 and gets 242, 243, 246; pixel (0, 0) is outside and gets 250, 251,
            // 246. Blue also falls by one every 96 rows, down to 237.
            const int band = std::abs((x + y) % 240 - 120) < 6 ? 8 : 0;
            row[x] = qRgba(250 - band, 251 - band, 246 - y / 96, 255);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

// Bands, objects and data are tied together by name: the dataset name and the field names in the
// memo texts must agree with those main sets up.
void buildTemplate(Report& report) {
    ReportPage& page = report.AddPage(QStringLiteral("Page1"));
    page.Background = ImageRef::fromBytes(backgroundBmp());
    Band& header = page.AddBand(BandKind::PageHeader, QStringLiteral("PageHeader1"));
    header.Height = 56.69;
    auto& title = header.AddObject<MemoObject>(QStringLiteral("Memo1"));
    title.Width = 740.41;
    title.Height = 56.69;
    title.Text = QStringLiteral(
        "<b>ARVENTA S. A.</b>\n<sub>Preliquidación Final de Salarios y Prestaciones Sociales</sub>");
    title.AllowHTMLTags = true;
    title.TextFont.size = 16;
    title.TextFont.bold = true;
    title.HorzAlign = HAlign::Center;
    title.VertAlign = VAlign::Center;
    title.FrameLines.sides = SideAll;
    title.Fill = Color::rgb(216, 232, 162);
    Band& master = page.AddBand(BandKind::MasterData, QStringLiteral("MasterData1"));
    master.DataSet = QStringLiteral("QryZetlina");
    master.Height = 128.5;
    master.StartNewPage = true;
    const char* labels[] = {"Registro:", "Nombre:", "Fecha de antigüedad:", "Último salario básico:"};
    const char* values[] = {"[QryZetlina.\"COD_EMPL\"]", "[Trim(<QryZetlina.\"NOM_EMPL\">)]",
                            "[QryZetlina.\"FEC_ANTI\"]", "[QryZetlina.\"SUE_BASI\"]"};
    for (int i = 0; i < 4; ++i) {
        auto& label = master.AddObject<MemoObject>(QStringLiteral("L%1").arg(i));
        label.Left = 3.78;
        // Rows are 15 apart and 11.34 high: the last one starts at 48.56 and ends at 59.90, well
        // inside the band.
        label.Top = 3.56 + 15 * i;
        label.Width = 132.28;
        label.Height = 11.34;
        label.Text = QString::fromUtf8(labels[i]);
        label.TextFont.size = 9;
        label.TextFont.bold = true;
        auto& value = master.AddObject<MemoObject>(QStringLiteral("V%1").arg(i));
        value.Left = 139.84;
        value.Top = label.Top;
        value.Width = 302.36;
        value.Height = 11.34;
        value.Text = QString::fromUtf8(values[i]);
        value.TextFont.size = 9;
        // Row 3 is the SUE_BASI amount, the one value with a display format.
        value.DisplayFormat = i == 3 ? QStringLiteral("%2.2m") : QString();
    }
    Band& footer = page.AddBand(BandKind::Footer, QStringLiteral("Footer1"));
    footer.Height = 83.15;
    footer.Stretched = true;
    // Must equal the name given to the footer band above.
    master.Footer = QStringLiteral("Footer1");
    master.FooterAfterEach = true;
    auto& note = footer.AddObject<MemoObject>(QStringLiteral("Memo2"));
    note.Width = 740.41;
    note.Height = 83.15;
    note.Text =
        QStringLiteral("Nota: esta tabla contiene proyecciones de índole meramente informativa, toda vez que "
                       "está construida con datos que pueden variar. Fecha de terminación 30/06/2024.");
    note.TextFont.size = 8;
    note.Stretch = StretchMode::MaxHeight;
    note.FrameLines.sides = SideAll;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int files = 50;
    if (argc > 1) {
        char* end = nullptr;
        const long n = std::strtol(argv[1], &end, 10);
        // Rejects an argument without digits, one with trailing characters such as 50x, and
        // numbers out of range. strtol clamps on overflow, so a huge number fails the upper limit
        // too. What passes fits an int and is at least 1, so the average never divides by zero.
        if (end == argv[1] || *end != '\0' || n < 1 || n > 1000000) {
            std::fprintf(stderr, "rpt-engine-bench: cantidad de archivos inválida: %s\n", argv[1]);
            return 2;
        }
        files = static_cast<int>(n);
    }
    const QString folder =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath() + QStringLiteral("/rpt-engine-bench");
    QDir().mkpath(folder);

    // Declared before report, so it is destroyed after the report that is given its address.
    data::TClientDataSet employee(nullptr);
    employee.FieldDefs().Add(QStringLiteral("COD_EMPL"), data::ftFloat);
    employee.FieldDefs().Add(QStringLiteral("NOM_EMPL"), data::ftString, 40);
    employee.FieldDefs().Add(QStringLiteral("FEC_ANTI"), data::ftDateTime);
    employee.FieldDefs().Add(QStringLiteral("SUE_BASI"), data::ftFloat);
    // The fields must be defined before this call, and the record's values below follow the order
    // of their definitions.
    employee.CreateDataSet();
    // The spaces around the name give the Trim in memo V1 something to remove.
    employee.AppendRecord({5123456.0, "  Ana María  ", rtl::Variant::fromDate(45000), 2850000.0});

    Report report;
    buildTemplate(report);
    report.AddDataSet(QStringLiteral("QryZetlina"), &employee);

    auto timeRun = [&](const char* label, auto&& exportOne) {
        // One untimed preparation and export first, so that costs paid once, such as building the
        // text engine, stay out of the average.
        report.PrepareReport();
        exportOne(folder + QStringLiteral("/warm.pdf"));
        QElapsedTimer timer;
        timer.start();
        qint64 size = 0;
        for (int i = 0; i < files; ++i) {
            // Both runs use the same file names, so the second overwrites the first and the folder
            // ends up with its output.
            const QString path = folder + QStringLiteral("/%1.pdf").arg(i);
            exportOne(path);
            size = QFileInfo(path).size();
        }
        // 50 files in 1.5 seconds give 30 ms. Reading the file size is inside the timed loop; the
        // size printed is that of the last file.
        const double ms = timer.nsecsElapsed() / 1e6 / files;
        std::printf("%-40s %8.2f ms per file  %8lld bytes\n", label, ms, static_cast<long long>(size));
    };
    timeRun("PdfWriter, bitmap background (before)", [&](const QString& path) {
        PdfOptions options;
        PdfWriter::write(report.PrepareReport(), path, options);
    });
    timeRun("PdfExport, JPEG pass-through (after)", [&](const QString& path) {
        // A new exporter for every file, so nothing can be carried from one file to the next in
        // this object itself.
        PdfExport pdf;
        pdf.FileName = path;
        pdf.ShowDialog = false;
        pdf.ShowProgress = false;
        pdf.Export(report.PrepareReport());
    });
    return 0;
}
