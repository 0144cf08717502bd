// rpt-sample: lays out a page like the projection report, writes it as PDF and PNG, and times PDF writing.
// Usage: rpt-sample [output folder] [--bench N]
#include "platform/report/imageref.h"
#include "platform/report/pdfwriter.h"
#include "platform/report/pngwriter.h"
#include "platform/report/textlayout.h"
#include "platform/rtl/exceptions.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace rpt;

namespace {

// Builds a single hard-coded settlement page and hands it to the PDF and PNG writers. The pictures
// are drawn in memory, encoded to bytes and wrapped as ImageRef; sampleReport then places
// everything through Sheet, which keeps a running top edge that band moves down. Sections must be
// laid out from top to bottom, because memo coordinates count from that edge. With --bench, main
// also writes the same page many times, with different backgrounds and with the text cache on and
// off, and prints the median times.
const Color kFill = Color::rgb(216, 232, 162);
// Lengths are in units of 1/96 inch, so one centimetre is 96 / 2.54 = 37.7953.
const double kMargin = 37.7953;
// A letter page is 8.5 inches, 816 units, wide; less a margin on both sides that leaves 816 -
// 75.59 = 740.41.
const double kWidth = 740.41;

QImage backgroundImage() {
    // A light full-page picture of 720 x 960, as the template's: a faint wash with a diagonal band.
    QImage image(720, 960, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The sum x + y is constant along a diagonal, so the test picks stripes: remainders
            // 115 to 125 pass, which is 11 pixels in each row, repeated every 240.
            const int band = std::abs((x + y) % 240 - 120) < 6 ? 8 : 0;
            // The integer division y / 96 runs from 0 to 9 over 960 rows, so blue falls from 246
            // to 237 in ten steps. The stripe darkens red and green alone.
            row[x] = qRgb(250 - band, 251 - band, 246 - y / 96);
        }
    }
    return image;
}

// QBuffer writes straight into the byte array, so no temporary file is needed. The 95 is the
// quality setting, which matters for a lossy format such as JPEG.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

// Write callback for cairo, which may deliver the PNG in several pieces, so each one is appended.
// The closure must point to a QByteArray.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<QByteArray*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

QByteArray logoPng() {
    // A new ARGB32 surface starts fully transparent, so the area around the shapes stays
    // see-through in the PNG.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 140, 50);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.12, 0.30, 0.55);
    cairo_arc(cr, 25, 25, 20, 0, 6.2832);
    // Filling also clears the current path; the disc is therefore not painted again in the next
    // colour.
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.85, 0.55, 0.10);
    // Both bars go into one path and are painted by a single fill.
    cairo_rectangle(cr, 52, 12, 80, 8);
    cairo_rectangle(cr, 52, 30, 60, 8);
    cairo_fill(cr);
    cairo_destroy(cr);
    QByteArray bytes;
    cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

// Places items on a page band by band. Frames and fills reach the page at once while memo texts
// wait in a list, so a text always follows the boxes of its own band and a later fill cannot cover
// it.
class Sheet {
public:
    explicit Sheet(PageSetup setup) : page_(std::move(setup)) {}

    // A memo: optional fill and frame, then its text.
    TextItem& memo(double x, double y, double w, double h, const QString& text, double size, bool bold,
                   HAlign align = HAlign::Left, unsigned sides = SideNone, bool fill = false) {
        // The box is made absolute here, so a later change of top_ does not move a text that is
        // still waiting.
        const Box box{kMargin + x, top_ + y, w, h};
        if (fill || sides != SideNone) {
            page_.add(
                RectItem{box, sides, 1.0, kBlack, false, fill ? std::optional<Color>(kFill) : std::nullopt});
        }
        TextItem item;
        item.box = box;
        item.text = text;
        item.font.size = size;
        item.font.bold = bold;
        item.halign = align;
        item.valign = VAlign::Center;
        texts_.push_back(item);
        // The caller may use the reference to change wordWrap or formatTags before the text is
        // flushed. It holds only until the next memo or flush, since growing or clearing the
        // vector invalidates it.
        return texts_.back();
    }
    // The height 15.12 is 0.40 cm, the same row height that rowsHeight counts with.
    void title(double x, double y, double w, const QString& text) {
        memo(x, y, w, 15.12, text, 11, true, HAlign::Center, SideAll, true);
    }
    void flush() {
        for (const TextItem& t : texts_) {
            page_.add(t);
        }
        texts_.clear();
    }
    // Runs down from the top of the current band, so it has to be called before band moves that
    // edge.
    void vline(double x, double h) { page_.add(LineItem{kMargin + x, top_, kMargin + x, top_ + h, 1.0}); }
    // Takes absolute page coordinates, unlike memo; callers add kMargin and top() themselves.
    void add(PageItem item) { page_.add(std::move(item)); }
    // Closes the current band: its waiting texts go to the page and the next band starts `height`
    // lower.
    void band(double height) {
        flush();
        top_ += height;
    }
    double top() const { return top_; }
    std::shared_ptr<const PreparedPage> build() {
        // Picks up texts placed since the last band, which would otherwise be missing from the
        // page.
        flush();
        return page_.build();
    }

private:
    PageBuilder page_;
    std::vector<TextItem> texts_;
    double top_ = kMargin;
};

// Rows of 0.40 cm plus some extra centimetres are converted to page units; titleBottom is already
// in them. For 5 rows, 0.30 cm and 32.88 the result is 2.30 * 37.7953 + 32.88 = 119.81.
double rowsHeight(int rows, double extraCm, double titleBottom) {
    return (rows * 0.40 + extraCm) * 37.7953 + titleBottom;
}

PreparedReport sampleReport(const std::shared_ptr<const ImageRef>& background,
                            const std::shared_ptr<const ImageRef>& logo) {
    PageSetup setup = PageSetup::letter();
    setup.background = background;
    Sheet s(setup);

    // Page header: title with tags, logo centred in its box.
    s.memo(0, 0, kWidth, 56.69,
           QStringLiteral(
               "<b>ARVENTA S. A.</b>\n<sub>Preliquidación Final de Salarios y Prestaciones Sociales</sub>"),
           16, true, HAlign::Center, SideAll, true)
        .formatTags = true;
    // Flushing here puts the header text on the page before the logo; otherwise it would wait for
    // band and come after it.
    s.flush();
    s.add(ImageItem{Box{kMargin + 3.78, kMargin + 1, 147.40, 52.91}, logo, true, true, true});
    s.band(56.69);

    // Contract data.
    s.add(RectItem{Box{kMargin, s.top(), kWidth, 128.50}, SideAll, 1.0, kBlack, false, std::nullopt});
    // Each entry is the row's offset from the top of the band, then label and value. The last row
    // ends at 108.84 + 11.34 = 120.18, inside the frame of 128.50.
    const std::vector<std::pair<double, std::pair<const char*, const char*>>> rows = {
        {3.56, {"Registro:", "5123456"}},
        {18.46, {"Nombre:", "MARÍA JOSÉ PEÑA ORDÓÑEZ"}},
        {34.35, {"Fecha de antigüedad:", "01/02/2015"}},
        {49.25, {"Fecha de contratro:", "01/02/2015"}},
        {64.15, {"Fecha de terminación:", "30/06/2024"}},
        {79.05, {"Tipo de nómina:", "QUINCENAL"}},
        {93.94, {"Régimen laboral", "LEY 50 DE 1990"}},
        {108.84, {"Último salario básico:", "$ 2.850.000,00"}}};
    for (const auto& [y, lv] : rows) {
        s.memo(3.78, y, 132.28, 11.34, QString::fromUtf8(lv.first), 9, true);
        TextItem& value = s.memo(139.84, y, 302.36, 11.34, QString::fromUtf8(lv.second), 9, false);
        value.wordWrap = false;
        // Underlines the value along the bottom of its box: 139.84 + 302.36 gives the right end,
        // 442.2.
        s.add(LineItem{kMargin + 139.84, s.top() + y + 11.34, kMargin + 442.2, s.top() + y + 11.34, 0.5});
    }
    s.band(128.50);

    // Vacation periods and bases: 3 and 5 rows.
    const double detail = rowsHeight(5, 0.30, 17.76 + 15.12);
    s.title(0, 0, kWidth, QStringLiteral("PERIODOS Y BASES"));
    s.title(7.56, 17.76, 355.28, QStringLiteral("PERIODOS DE VACACIONES"));
    s.title(381.73, 17.76, 355.28, QStringLiteral("BASE SALARIO PROMEDIO"));
    // About where the two sub-titles end, 17.76 + 15.12 = 32.88.
    const double sub = 32.66;
    for (const auto& [x, t] :
         {std::pair{111.40, "Fecha desde"}, {192.76, "Fecha hasta"}, {272.13, "Días derecho"}}) {
        s.memo(3.78 + x, sub, 75.59, 11.34, QString::fromUtf8(t), 9, true, HAlign::Center);
    }
    for (int i = 0; i < 3; ++i) {
        // The rows start one heading height, 11.34, below sub: at 44.00, 59.12 and 74.24.
        const double y = sub + 11.34 + i * 15.12;
        s.memo(3.78 + 18.90, y, 75.59, 15.12, QStringLiteral("Período %1").arg(i + 1), 11, false);
        // Each period runs up to the day before the next: 01/02/2021 to 31/01/2022, then from
        // 01/02/2022.
        s.memo(3.78 + 111.40, y, 75.59, 15.12, QStringLiteral("01/02/%1").arg(2021 + i), 11, false,
               HAlign::Right);
        s.memo(3.78 + 192.76, y, 75.59, 15.12, QStringLiteral("31/01/%1").arg(2022 + i), 11, false,
               HAlign::Right);
        s.memo(3.78 + 272.13, y, 75.59, 15.12, QStringLiteral("15,00"), 11, false, HAlign::Right);
    }
    // Names and amounts are matched by index, so both arrays and the loop bound of 5 must change
    // together.
    const char* bases[] = {"SUELDO BÁSICO", "HORAS EXTRA DIURNAS", "RECARGO NOCTURNO", "COMISIONES",
                           "AUXILIO DE TRANSPORTE"};
    const char* values[] = {"2.850.000", "315.400", "96.200", "1.120.000", "162.000"};
    for (int i = 0; i < 5; ++i) {
        const double y = sub + i * 15.12;
        s.memo(377.95 + 19.56, y, 226.77, 15.12, QString::fromUtf8(bases[i]), 9, false);
        s.memo(377.95 + 251.91, y, 94.49, 15.12, QString::fromUtf8(values[i]), 11, false, HAlign::Right);
    }
    s.vline(0, detail);
    s.vline(kWidth, detail);
    s.band(detail);

    // Seniority periods and the monthly average.
    const double child2 = rowsHeight(2, 0.54, 3.78 + 15.12);
    s.title(15.12, 3.78, 340.16, QStringLiteral("PERIODOS DE ANTIGÜEDAD"));
    for (const auto& [x, t] :
         {std::pair{109.61, "Fecha desde"}, {190.96, "Fecha hasta"}, {270.33, "Días derecho"}}) {
        s.memo(3.78 + x, 19.24, 75.59, 11.34, QString::fromUtf8(t), 9, true, HAlign::Center);
    }
    for (int i = 0; i < 2; ++i) {
        const double y = 19.24 + 11.34 + i * 15.12;
        s.memo(3.78 + 18.90, y, 75.59, 15.12, QStringLiteral("Período %1").arg(i + 1), 11, false);
        // The two periods join up: 01/02/2015 to 31/01/2020, then 01/02/2020 to 31/01/2024.
        s.memo(3.78 + 111.06, y, 75.59, 15.12, QStringLiteral("01/02/%1").arg(2015 + 5 * i), 11, false,
               HAlign::Right);
        s.memo(3.78 + 192.42, y, 75.59, 15.12, QStringLiteral("31/01/%1").arg(2020 + 4 * i), 11, false,
               HAlign::Right);
        s.memo(3.78 + 271.79, y, 75.59, 15.12, QStringLiteral("1.800,00"), 11, false, HAlign::Right);
    }
    // Label and amount are two boxes that meet, as 389.29 + 245.67 = 634.96 is just past 634.74,
    // so they read as one strip.
    for (const auto& [x, w, t, align] : {std::tuple{389.29, 245.67, "SALDO PROMEDIO MENSUAL", HAlign::Left},
                                         std::tuple{634.74, 94.49, "3.421.533,33", HAlign::Right}}) {
        const Box box{kMargin + x, s.top() + 7.56, w, 15.12};
        s.add(RectItem{box, SideTop | SideBottom, 1.0, kBlack, true, kFill});
        s.memo(x, 7.56, w, 15.12, QString::fromUtf8(t), 11, true, align);
    }
    s.memo(389.29, 22.68, 332.60, 11.34, QStringLiteral("* Aplica para cesantías y vacaciones en dinero"), 8,
           false);
    s.vline(0, child2);
    s.vline(kWidth, child2);
    s.band(child2);

    // Earnings and deductions.
    const char* earnings[][3] = {{"001", "SUELDO BÁSICO PROPORCIONAL", "1.000.000"},
                                 {"120", "PRIMA DE SERVICIOS", "200.000"},
                                 {"130", "CESANTÍAS Y SUS INTERESES DEL PERIODO EN CURSO", "0"}};
    const char* deductions[][3] = {{"501", "APORTE A SALUD", "80.000"},
                                   {"502", "APORTE A PENSIÓN", "70.000"}};
    const double child1 = rowsHeight(3, 0.74, 18.90 + 15.12);
    s.title(0, 0, kWidth, QStringLiteral("LIQUIDACIÓN DE SALARIOS Y PRESTACIONES"));
    s.title(7.56, 18.90, 355.28, QStringLiteral("GANANCIAS"));
    s.title(381.73, 18.90, 355.28, QStringLiteral("DEDUCCIONES"));
    // Lists one column of code, name and amount rows, with `left` shifting all three. The count is
    // passed in because the array arrives as a plain pointer.
    auto concepts = [&](double left, const char* const(*list)[3], int count) {
        for (int i = 0; i < count; ++i) {
            const double y = 33.91 + i * 15.12;
            s.memo(left + 3.78, y, 37.80, 15.12, QString::fromUtf8(list[i][0]), 9, false);
            // Without wrapping, a long concept name stays on its own row.
            s.memo(left + 41.57, y, 238.11, 15.12, QString::fromUtf8(list[i][1]), 9, false).wordWrap = false;
            s.memo(left + 283.46, y, 75.59, 15.12, QString::fromUtf8(list[i][2]), 9, false, HAlign::Right);
        }
    };
    concepts(3.78, earnings, 3);
    concepts(377.95, deductions, 2);
    s.vline(0, child1);
    s.vline(kWidth, child1);
    s.band(child1);

    // Totals.
    s.memo(7.56, 3.78, 355.28, 15.12, QStringLiteral("Subtotal"), 11, true, HAlign::Left, SideAll, true);
    s.memo(381.73, 3.78, 355.28, 15.12, QStringLiteral("Subtotal"), 11, true, HAlign::Left, SideAll, true);
    s.memo(381.73, 26.46, 355.28, 15.12, QStringLiteral("Neto Estimado"), 11, true, HAlign::Left, SideAll,
           true);
    // The amounts are separate texts over the right end of the boxes. They are literals and must
    // be kept in step with the rows above: 1.000.000 + 200.000 + 0 = 1.200.000, 80.000 + 70.000 =
    // 150.000, and the difference is 1.050.000.
    s.memo(211.65, 3.78, 147.40, 15.12, QStringLiteral("1.200.000"), 11, true, HAlign::Right);
    s.memo(585.83, 3.78, 147.40, 15.12, QStringLiteral("150.000"), 11, true, HAlign::Right);
    s.memo(585.83, 26.46, 147.40, 15.12, QStringLiteral("1.050.000"), 11, true, HAlign::Right);
    s.vline(0, 49.13);
    s.vline(kWidth, 49.13);
    s.band(49.13);

    // Closing note, grown to its content.
    TextItem note;
    note.box = Box{kMargin, s.top(), kWidth, 83.15};
    note.font.size = 8;
    note.formatTags = true;
    note.text = QStringLiteral(
        "<b>NOTA:</b> La presente es una <i>proyección</i> de la liquidación definitiva de salarios y "
        "prestaciones "
        "sociales calculada con fecha de terminación del contrato <b>30/06/2024</b>. Los valores pueden "
        "variar "
        "según las novedades que se registren hasta la fecha de retiro; las cesantías e intereses se "
        "consignan "
        "según la ley. Cualquier diferencia a favor o en contra del trabajador se ajustará en la liquidación "
        "final. Base de cálculo: salario promedio de los últimos doce meses (S<sub>prom</sub>) y días "
        "laborados (D<sub>lab</sub>); intereses = cesantías × 12% × días / 360. Firma del trabajador: "
        "_______________________ C.C. ____________");
    // Measured once text, font and tags are set, since the height depends on them. The box may
    // grow past 83.15 but does not shrink below it.
    note.box.h = std::max(83.15, TextLayout::measure(note).height);
    s.add(RectItem{note.box, SideAll, 1.0, kBlack, false, kFill});
    s.add(note);

    ReportBuilder report;
    report.addPage(s.build());
    // The entry points to the height where the contract data begins, just below the 56.69 header.
    report.addOutline(QStringLiteral("5123456 MARÍA JOSÉ PEÑA ORDÓÑEZ"), 0, kMargin + 56.69);
    return report.build();
}

// Sorts its own copy, so the caller's order is kept. With an even count it takes the upper middle
// value: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds to write one file.
double timeWrite(const PreparedReport& report, const QString& path, bool background) {
    PdfOptions options;
    options.author = QStringLiteral("CZetlina");
    options.subject = QStringLiteral("Reporte Proyeccion Liquidacion Definitiva");
    options.background = background;
    // Started after the options are filled in, so just the write is timed.
    QElapsedTimer timer;
    timer.start();
    PdfWriter::write(report, path, options);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int bench = 0;
    const qsizetype b = args.indexOf(QStringLiteral("--bench"));
    // The option and its number are removed together, so the folder is args[0] whether it came
    // before or after them. A value that is not a number gives 0, which means no timing run.
    if (b >= 0 && b + 1 < args.size()) {
        bench = args[b + 1].toInt();
        args.remove(b, 2);
    }
    const QString folder = args.isEmpty() ? QDir::currentPath() : args[0];
    try {
        const auto background = ImageRef::fromBytes(encoded(backgroundImage(), "BMP"));
        const auto logo = ImageRef::fromBytes(logoPng());
        const PreparedReport report = sampleReport(background, logo);
        PdfOptions options;
        options.author = QStringLiteral("CZetlina");
        options.subject = QStringLiteral("Reporte Proyeccion Liquidacion Definitiva");
        options.outline = true;
        PdfWriter::write(report, folder + QStringLiteral("/sample.pdf"), options);
        PngWriter::write(report.page(0), folder + QStringLiteral("/sample.png"), 96);
        std::printf("escritos %s/sample.pdf y sample.png\n", qPrintable(folder));
        if (bench > 0) {
            QDir(folder).mkpath(QStringLiteral("bench"));
            const QString out = folder + QStringLiteral("/bench");
            const auto jpegBackground = ImageRef::fromBytes(encoded(backgroundImage(), "JPEG"));
            const PreparedReport jpegReport = sampleReport(jpegBackground, logo);
            // The variants take turns file by file, so a change of the machine's load touches them alike.
            enum { BmpCached, BmpUncached, BareCached, BareUncached, JpegCached, Variants };
            // Variants comes last in the enum and so equals the number of real entries; a new
            // variant has to go before it.
            std::vector<double> ms[Variants];
            for (int i = 0; i < bench; ++i) {
                // The variants of one round share a path, so each write replaces the one before it
                // and a run leaves `bench` files.
                const QString path = out + QStringLiteral("/bench-%1.pdf").arg(i);
                // The switch is static and so shared by all layouts; it is set again in each
                // round, before the group of writes it applies to.
                TextLayout::setCacheEnabled(true);
                ms[BmpCached].push_back(timeWrite(report, path, true));
                ms[BareCached].push_back(timeWrite(report, path, false));
                ms[JpegCached].push_back(timeWrite(jpegReport, path, true));
                TextLayout::setCacheEnabled(false);
                ms[BmpUncached].push_back(timeWrite(report, path, true));
                ms[BareUncached].push_back(timeWrite(report, path, false));
            }
            TextLayout::setCacheEnabled(true);
            std::printf("PDF de una página, mediana de %d archivos, en ms (con caché / sin caché):\n"
                        "  fondo BMP  %.2f / %.2f\n  sin fondo  %.2f / %.2f\n  fondo JPEG %.2f\n",
                        bench, median(ms[BmpCached]), median(ms[BmpUncached]), median(ms[BareCached]),
                        median(ms[BareUncached]), median(ms[JpegCached]));
        }
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
