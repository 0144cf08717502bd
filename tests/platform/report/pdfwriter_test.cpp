// PDF output read back with poppler: texts, metadata, page size, fonts, images, outline, atomic writing.
#include "platform/report/imageref.h"
#include "platform/report/pdfexport.h"
#include "platform/report/pdfwriter.h"
#include "platform/rtl/exceptions.h"
#include "tests/platform/report/rpt_fixtures.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>
#include <thread>

using namespace rpt;
using rpttest::run;

namespace {

// Writes small prepared reports as PDF and reads them back with the poppler tools, as raw bytes
// and through folder listings. The tests build their pages with employeeReport, take the metadata
// from options and often query the result with info. They cover content, fonts, pictures, outline
// and page ranges, then the commit, where a finished temporary file takes the target's place, and
// the failures that must leave no partial file. Some tests change settings of the whole process,
// such as the file-size limit or an environment variable, and undo them right after the write,
// before checking the outcome.
const Color kFill = Color::rgb(216, 232, 162);

// Sets the box, the font and vertical centring; the rest keeps TextItem's defaults, and callers
// adjust the returned copy, for example to turn on tags or right alignment.
TextItem text(double x, double y, double w, double h, const QString& s, double size = 12, bool bold = false) {
    TextItem t;
    t.box = Box{x, y, w, h};
    t.text = s;
    t.font.size = size;
    t.font.bold = bold;
    t.valign = VAlign::Center;
    return t;
}

// Pages like the projection report's: a framed, filled title, labels and values, a note with tags.
PreparedReport employeeReport(int pages, const std::shared_ptr<const ImageRef>& background,
                              const std::shared_ptr<const ImageRef>& logo) {
    // All pages get the same items. Only the page number in the note and the outline title depend
    // on p, which lets a test tell from the output which page it is reading.
    ReportBuilder report;
    for (int p = 0; p < pages; ++p) {
        PageSetup setup = PageSetup::letter();
        // Each page refers to the same shared picture, which is what the test for a single
        // embedding relies on. Null means a page without background.
        setup.background = background;
        PageBuilder page(setup);
        page.add(RectItem{Box{37.8, 37.8, 740.41, 56.69}, SideAll, 1.0, kBlack, false, kFill});
        TextItem title = text(37.8, 37.8, 740.41, 56.69,
                              QStringLiteral("<b>ARVENTA S. A.</b>\n<sub>Preliquidación Final de Salarios y "
                                             "Prestaciones Sociales</sub>"),
                              16, true);
        // Without this flag the tags would be printed as text, and the check that no bold tag
        // reaches the PDF would fail.
        title.formatTags = true;
        title.halign = HAlign::Center;
        page.add(title);
        if (logo) {
            page.add(ImageItem{Box{41.6, 38.8, 147.4, 52.91}, logo, true, true, true});
        }
        page.add(text(41.6, 100, 132.28, 11.34, QStringLiteral("Fecha de antigüedad:"), 9, true));
        page.add(text(177.6, 100, 302.36, 11.34, QStringLiteral("Días derecho 15,00 — Señor Muñoz"), 9));
        TextItem number = text(600, 120, 147.4, 15.12, QStringLiteral("1.050.000"), 11, true);
        number.halign = HAlign::Right;
        page.add(number);
        page.add(LineItem{37.8, 140, 778.2, 140, 1.0, kBlack, LineStyle::Double});
        // The note mixes a proper bold pair with a bare less-than sign, an ampersand and an italic
        // start closed by a bold end tag. The sign, the ampersand and the stray end tag must come
        // out as text, while the italic start still takes effect: it is the only source of the
        // italic face that the font test expects.
        TextItem note =
            text(37.8, 150, 740.41, 83.15,
                 QStringLiteral("La fecha de terminación es el <b>30/06/2024</b>; a < b & c queda "
                                "igual y <i>x</b> también. Página %1.")
                     .arg(p + 1),
                 8);
        note.formatTags = true;
        page.add(note);
        const int index = report.addPage(page.build());
        // The titles count up with the page: p = 0 gives 5123456 and p = 2 gives 5123458, the
        // numbers the outline test searches for.
        report.addOutline(QStringLiteral("Empleado %1").arg(5123456 + p), index, 37.8);
    }
    return report.build();
}

// Leaves the outline, the page range and the hook at their defaults, with which the whole report
// is written. The accented subject also shows that metadata survives outside ASCII.
PdfOptions options() {
    PdfOptions o;
    o.author = QStringLiteral("CZetlina");
    o.subject = QStringLiteral("Proyección de liquidación");
    return o;
}

// Returns the tool's plain text; callers match it with patterns because the values are padded with
// a varying number of spaces.
QString info(const QString& pdf) {
    return run(QStringLiteral("pdfinfo"), {pdf});
}

TEST(PdfWriter, TextsMetadataAndPageSizeReadBack) {
    cztest::ScratchDir dir;
    const QString pdf = dir.file(QStringLiteral("5123456.pdf"));
    PdfWriter::write(employeeReport(2, nullptr, nullptr), pdf, options());

    // The layout switch keeps the words of a row together as they stand on the page, and the dash
    // sends the text to standard output, where run collects it.
    const QString text =
        run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    for (const char* expected : {"ARVENTA S. A.", "Preliquidación Final de Salarios",
                                 "Fecha de antigüedad:", "Días derecho 15,00 — Señor Muñoz", "1.050.000",
                                 "30/06/2024", "a < b & c queda", "x</b> también", "Página 2."}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    }
    // Tags that were understood must be gone; the stray end tag expected above is a different one
    // and stays.
    EXPECT_FALSE(text.contains(QStringLiteral("<b>")));

    const QString meta = info(pdf);
    EXPECT_TRUE(meta.contains(QRegularExpression(QStringLiteral("Author:\\s+CZetlina\n"))))
        << meta.toStdString();
    EXPECT_TRUE(meta.contains(QRegularExpression(QStringLiteral("Subject:\\s+Proyección de liquidación\n"))));
    EXPECT_TRUE(meta.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\n"))));
    // Pages are measured at 96 units to the inch and PDF at 72 points: 816 * 72 / 96 = 612 and
    // 1056 * 72 / 96 = 792.
    EXPECT_TRUE(
        meta.contains(QRegularExpression(QStringLiteral("Page size:\\s+612 x 792 pts \\(letter\\)"))));
}

TEST(PdfWriter, FontsAreEmbeddedSubsetsOfLiberationSans) {
    cztest::ScratchDir dir;
    const QString pdf = dir.file(QStringLiteral("f.pdf"));
    PdfWriter::write(employeeReport(1, nullptr, nullptr), pdf, options());
    // The first two lines of the output are the column titles and a rule of dashes.
    const QStringList rows = run(QStringLiteral("pdffonts"), {pdf}).split('\n').mid(2);
    QSet<QString> families;
    for (const QString& row : rows) {
        const QStringList f = row.simplified().split(' ');
        // The output ends with a newline, so split leaves an empty last row, too short for the
        // indexes counted back from n below.
        if (f.size() < 5) {
            continue;
        }
        // name, type..., emb sub uni object ID: the three yes/no columns sit before the object number.
        const qsizetype n = f.size();
        // Counted from the end because the type column can hold spaces. The last two fields are
        // the object number and generation, n - 3 is the uni column, and that puts emb at n - 5
        // and sub at n - 4.
        EXPECT_EQ(f[n - 5], QStringLiteral("yes")) << row.toStdString(); // embedded
        EXPECT_EQ(f[n - 4], QStringLiteral("yes")) << row.toStdString(); // subset
        EXPECT_TRUE(f[0].contains(QRegularExpression(QStringLiteral("^[A-Z]{6}\\+")))) << row.toStdString();
        // The subset prefix is six capitals and a plus sign, seven characters, so what remains is
        // the plain font name.
        families.insert(f[0].mid(7));
    }
    // The plain values, the bold labels and the italic part of the note need one face each.
    EXPECT_TRUE(families.contains(QStringLiteral("LiberationSans")))
        << families.values().join(',').toStdString();
    EXPECT_TRUE(families.contains(QStringLiteral("LiberationSans-Bold")));
    EXPECT_TRUE(families.contains(QStringLiteral("LiberationSans-Italic")));
}

TEST(PdfWriter, BackgroundIsEmbeddedOncePerFileAndJpegPassesThrough) {
    cztest::ScratchDir dir;
    // The two pictures differ in size, 720 x 960 and 200 x 72, because the size is how the listing
    // below tells them apart.
    const auto background = ImageRef::fromBytes(rpttest::bmpBytes(720, 960, Color::rgb(245, 248, 235)));
    const QByteArray jpeg = rpttest::jpegBytes(200, 72, Color::rgb(30, 60, 120));
    const auto logo = ImageRef::fromBytes(jpeg);
    const PreparedReport report = employeeReport(3, background, logo);
    // The same report is written twice, so anything the first file leaves behind on the shared
    // pictures must not make the second one lose or repeat them.
    for (const QString& name : {QStringLiteral("a.pdf"), QStringLiteral("b.pdf")}) {
        const QString pdf = dir.file(name);
        PdfWriter::write(report, pdf, options());
        // The listing has a row for each use of a picture, so three pages give three rows.
        // Collecting object numbers in a set turns these into one entry if the file holds the
        // picture once, and into more if it was embedded again.
        QSet<int> backgroundObjects, logoObjects, pages;
        for (const rpttest::PdfImage& image : rpttest::listImages(pdf)) {
            pages.insert(image.page);
            if (image.width == 720 && image.height == 960) {
                backgroundObjects.insert(image.object);
                EXPECT_EQ(image.encoding, QStringLiteral("image"));
            } else if (image.width == 200 && image.height == 72) {
                logoObjects.insert(image.object);
                EXPECT_EQ(image.encoding, QStringLiteral("jpeg"));
            } else {
                ADD_FAILURE() << "unexpected image " << image.width << "x" << image.height;
            }
        }
        // A file that showed its pictures on the first page alone would also pass the two counts
        // below, so the pages are checked as well.
        EXPECT_EQ(pages, (QSet<int>{1, 2, 3}));
        EXPECT_EQ(backgroundObjects.size(), 1);
        EXPECT_EQ(logoObjects.size(), 1);
    }
    // The JPEG stream in the file is the very bytes given.
    run(QStringLiteral("pdfimages"),
        {QStringLiteral("-j"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
         QStringLiteral("1"), dir.file(QStringLiteral("a.pdf")), dir.file(QStringLiteral("img"))});
    // With -j only JPEG streams are saved as jpg files. The background comes out in another format
    // and does not match the filter, which leaves the logo of page 1 as the single result.
    QStringList jpgs = QDir(dir.path()).entryList({QStringLiteral("img-*.jpg")});
    ASSERT_EQ(jpgs.size(), 1);
    QFile extracted(dir.file(jpgs[0]));
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
    EXPECT_EQ(extracted.readAll(), jpeg);
}

TEST(PdfWriter, OutlineAndPageRange) {
    cztest::ScratchDir dir;
    const PreparedReport report = employeeReport(3, nullptr, nullptr);
    const QString all = dir.file(QStringLiteral("all.pdf"));
    PdfOptions o = options();
    o.outline = true;
    PdfWriter::write(report, all, o);
    QFile file(all);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.contains("/Outlines"));
    // Plain ASCII titles stand in the file as strings in parentheses, outside the compressed page
    // streams, so a search of the raw bytes finds them.
    EXPECT_TRUE(bytes.contains("(Empleado 5123456)"));
    EXPECT_TRUE(bytes.contains("(Empleado 5123458)"));

    const QString range = dir.file(QStringLiteral("range.pdf"));
    // The range counts from 0 and includes both ends: 1 to 1 is a single page, the one whose note
    // says 2 and whose outline title ends in 57.
    o.firstPage = 1;
    o.lastPage = 1;
    PdfWriter::write(report, range, o);
    EXPECT_TRUE(info(range).contains(QRegularExpression(QStringLiteral("Pages:\\s+1\n"))));
    const QString text = run(QStringLiteral("pdftotext"), {range, QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("Página 2.")));
    EXPECT_FALSE(text.contains(QStringLiteral("Página 1.")));
    QFile rangeFile(range);
    ASSERT_TRUE(rangeFile.open(QIODevice::ReadOnly));
    const QByteArray rangeBytes = rangeFile.readAll();
    EXPECT_TRUE(rangeBytes.contains("(Empleado 5123457)"));
    // Entries for pages outside the range must go too, since their target is not in this file.
    EXPECT_FALSE(rangeBytes.contains("(Empleado 5123456)"));

    // The report has the indexes 0 to 2. A range that starts inside and ends past them is refused
    // as a whole, not cut to fit.
    o.firstPage = 2;
    o.lastPage = 5;
    EXPECT_THROW(PdfWriter::write(report, dir.file(QStringLiteral("bad.pdf")), o),
                 rtl::EArgumentOutOfRangeException);
    // A report without pages is refused even with the default range.
    EXPECT_THROW(PdfWriter::write(ReportBuilder().build(), dir.file(QStringLiteral("empty.pdf")), options()),
                 rtl::EArgumentOutOfRangeException);
    // The refused range must not leave a file under the target name.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("bad.pdf"))));
}

TEST(PdfWriter, ReplacesAnExistingFile) {
    cztest::ScratchDir dir;
    const QString pdf = dir.file(QStringLiteral("5123456.pdf"));
    {
        // The inner block closes the file, so its bytes are on disk before the writer replaces it.
        QFile old(pdf);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("not a pdf");
    }
    PdfWriter::write(employeeReport(1, nullptr, nullptr), pdf, options());
    EXPECT_TRUE(info(pdf).contains(QStringLiteral("Pages:")));
    // Temporaries have names that begin with a dot, so hidden files are listed too; a count of 1
    // means that none was left.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// The hook before the commit sees the complete file under its temporary name and nothing in place yet;
// its answer keeps the file, or drops it with its temporary and leaves an existing file as it was.
TEST(PdfWriter, TheHookBeforeTheCommitKeepsOrDropsTheFile) {
    cztest::ScratchDir dir;
    const QString pdf = dir.file(QStringLiteral("7.pdf"));
    {
        QFile old(pdf);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("anterior");
    }
    // The dropping run comes first because it must find the old content untouched; the keeping run
    // then replaces it.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        PdfOptions o = options();
        // Filled by the hook while write is still running. If the hook were not called, the list
        // would stay empty and the size check would fail.
        QStringList seen;
        o.beforeCommit = [&] {
            seen = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
            return keep;
        };
        // The hook's answer is also the return value, so a dropped file is reported as false and
        // not as an exception.
        EXPECT_EQ(PdfWriter::write(employeeReport(1, nullptr, nullptr), pdf, o), keep);
        ASSERT_EQ(seen.size(), 2); // the old file and the finished temporary
        // Sorted by name, the leading dot puts the temporary first. It lies in the target's own
        // folder and carries the target's name with a further suffix.
        EXPECT_TRUE(seen[0].startsWith(QStringLiteral(".7.pdf."))) << seen.join(' ').toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("7.pdf")});
        if (keep) {
            EXPECT_TRUE(info(pdf).contains(QStringLiteral("Pages:")));
        } else {
            QFile f(pdf);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "anterior");
        }
    }
    // The export filter passes its own hook on and answers false for a dropped file.
    PdfExport filter;
    filter.ShowDialog = false;
    filter.ShowProgress = false;
    filter.FileName = dir.file(QStringLiteral("8.pdf"));
    filter.OnBeforeCommit = [] { return false; };
    EXPECT_FALSE(filter.Export(employeeReport(1, nullptr, nullptr)));
    EXPECT_FALSE(QFileInfo::exists(filter.FileName));
}

// The folder must hold nothing of a failed write: neither the target nor a temporary file.
void expectCleanFailure(const QString& folder, const QString& pdf, const QString& reason) {
    // Only EInOutError is caught here; an exception of another type leaves the helper and fails
    // the calling test.
    try {
        PdfWriter::write(employeeReport(2, nullptr, nullptr), pdf, options());
        ADD_FAILURE() << "no error for " << pdf.toStdString();
    } catch (const rtl::EInOutError& e) {
        // The message must name both the target and the cause, so a general error text does not
        // pass.
        EXPECT_TRUE(e.Message().contains(pdf)) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(reason)) << e.Message().toStdString();
    }
    // In some cases the folder is missing or is itself a plain file, and then there is nothing to
    // list.
    if (QFileInfo(folder).isDir()) {
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    }
}

TEST(PdfWriterErrors, MissingFolderOrFileAsFolderGiveCleanErrors) {
    cztest::ScratchDir dir;
    const QString plainFile = dir.file(QStringLiteral("carpeta"));
    {
        QFile f(plainFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The parent exists but is a file, which must be told apart from the parent that does not
    // exist at all in the next case.
    expectCleanFailure(plainFile, plainFile + QStringLiteral("/1.pdf"), QStringLiteral("no es una carpeta"));
    expectCleanFailure(dir.file(QStringLiteral("nada")), dir.file(QStringLiteral("nada/1.pdf")),
                       QStringLiteral("la carpeta no existe"));
    // A folder in place of the target file.
    QDir(dir.path()).mkdir(QStringLiteral("2.pdf"));
    try {
        PdfWriter::write(employeeReport(1, nullptr, nullptr), dir.file(QStringLiteral("2.pdf")), options());
        ADD_FAILURE() << "no error";
    } catch (const rtl::EInOutError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("carpeta con ese nombre")))
            << e.Message().toStdString();
    }
    // Only files are listed, so the folder 2.pdf does not show. The plain file carpeta was made
    // above; any other name would be a leftover.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("carpeta")});
}

TEST(PdfWriterErrors, FullDiskLeavesNoPartialFile) {
    // A file-size limit fails writes past it exactly as a full disk does, without needing root.
    cztest::ScratchDir dir;
    // A folder of its own, so that the listing afterwards holds nothing but the writer's output.
    const QString folder = dir.file(QStringLiteral("out"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("out")));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the limit. Once it is ignored,
    // the write returns an error that the writer can report.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered; with the hard limit unchanged, an ordinary user may raise it
    // again.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    expectCleanFailure(folder, folder + QStringLiteral("/5123456.pdf"), QStringLiteral("tamaño permitido"));
    // The limit holds for the whole process, so it goes back before anything else is written.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    // The same write succeeds once there is room again.
    PdfWriter::write(employeeReport(2, nullptr, nullptr), folder + QStringLiteral("/5123456.pdf"), options());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("5123456.pdf")});
}

TEST(PdfWriterErrors, FullDiskAfterTheFirstBufferedWritesLeavesNoPartialFile) {
    // Output reaches the disk in buffered blocks: a disk that fills up after some of them went out must
    // fail the file just the same, not leave it cut short. A noisy picture makes the file big enough.
    QImage noise(360, 360, QImage::Format_RGB32);
    // The fixed seed gives the same picture on each run. Noise hardly compresses: 360 * 360 pixels
    // of 3 bytes are 388,800 bytes, which takes the file past the 256 KB required below.
    std::mt19937 random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random() | 0xFF000000u);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(noise.save(&buffer, "PNG"));
    const PreparedReport report = employeeReport(3, ImageRef::fromBytes(png), nullptr);
    cztest::ScratchDir dir;
    // Written without a limit, only to learn how large the finished file is; half that size then
    // becomes the limit.
    const QString probe = dir.file(QStringLiteral("probe.pdf"));
    PdfWriter::write(report, probe, options());
    const qint64 size = QFileInfo(probe).size();
    // Above 262,144 bytes, half the size is at least 131,072, so the writing is well under way
    // before it fails.
    ASSERT_GT(size, 256 * 1024);

    const QString folder = dir.file(QStringLiteral("out"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("out")));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = static_cast<rlim_t>(size / 2);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const QString pdf = folder + QStringLiteral("/5123456.pdf");
    // The error is only noted here and checked after the limit is back. If write does not throw,
    // the text stays empty and the check fails.
    QString message;
    try {
        PdfWriter::write(report, pdf, options());
    } catch (const rtl::EInOutError& e) {
        message = e.Message();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(message.contains(QStringLiteral("tamaño permitido"))) << message.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

TEST(PdfWriter, WindowsStylePathsMapUnderDriveC) {
    cztest::ScratchDir dir;
    qputenv("VELORA_DRIVE_C", dir.path().toUtf8());
    // The folders are made first because the writer refuses a target whose folder does not exist.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Velora/wrk")));
    PdfWriter::write(employeeReport(1, nullptr, nullptr), QStringLiteral("C:\\Velora\\wrk\\7.pdf"),
                     options());
    // Unset before the check, so that later tests in this process do not have their drive paths
    // mapped into this folder.
    qunsetenv("VELORA_DRIVE_C");
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("Velora/wrk/7.pdf"))));
}

TEST(PdfWriter, ThreadsWriteTheSharedReportAtOnce) {
    cztest::ScratchDir dir;
    const auto background = ImageRef::fromBytes(rpttest::pngBytes(72, 96, Color::rgb(240, 240, 250)));
    // All threads read this one report and its one decoded background; nothing is copied for them.
    const PreparedReport report = employeeReport(2, background, nullptr);
    std::vector<std::thread> threads;
    threads.reserve(4);
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, since a reference would follow the loop counter
        // as it moves on. The rest is captured by reference and outlives the threads, which are
        // joined below.
        threads.emplace_back([&, t] {
            try {
                for (int i = 0; i < 3; ++i) {
                    // Thread and round make each name unique, as in t1-2.pdf for t = 1 and i = 2,
                    // so no two writes share a target.
                    PdfWriter::write(report, dir.file(QStringLiteral("t%1-%2.pdf").arg(t).arg(i)), options());
                }
            } catch (...) {
                // An exception that leaves a thread's function would end the process, so it is
                // counted and checked after the join.
                ++failures;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    const QString reference =
        run(QStringLiteral("pdftotext"), {dir.file(QStringLiteral("t0-0.pdf")), QStringLiteral("-")});
    // Makes sure the reference has text; otherwise the comparisons below would also hold between
    // empty outputs.
    EXPECT_TRUE(reference.contains(QStringLiteral("Fecha de antigüedad:")));
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(run(QStringLiteral("pdftotext"),
                      {dir.file(QStringLiteral("t%1-2.pdf").arg(t)), QStringLiteral("-")}),
                  reference);
    }
}

} // namespace
