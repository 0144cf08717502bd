// The template file: loading from a resource, saving and loading again, and the errors of broken files.
#include "platform/report/imageref.h"
#include "platform/report/report.h"
#include "tests/platform/report/engine_fixtures.h"
#include "tests/platform/report/rpt_fixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace rpt;

// Loads the payroll template, saves it and loads it again, and feeds the loader broken XML to
// check its messages. Each test works on reports of its own; the only thing shared is this
// resource path. Loading turns XML into pages, bands and objects that are found by name, and
// saving turns them back into text that must load to the same template. When a load fails, the
// report must end up empty, whatever it held before.
const QString kPayroll = QStringLiteral(":/engine-test/payroll.xml");

// Samples one property or more from several kinds of object, so that a value read into the wrong
// place shows up. Pointers that are not checked here rely on the names being in the template.
TEST(EngineTemplate, LoadsEveryKindOfBandAndObjectFromAResource) {
    Report report;
    report.LoadFromResource(kPayroll);
    ASSERT_EQ(report.Pages().size(), 3u);
    EXPECT_EQ(report.PrinterName, QStringLiteral("Por defecto"));
    EXPECT_EQ(report.Preview.buttons, QStringList({"print", "export", "zoom", "outline"}));
    ASSERT_NE(report.FindVariable(QStringLiteral("Titulo")), nullptr);
    // The name is written in lower case here and still finds Titulo, so the lookup ignores case.
    EXPECT_EQ(rtl::VarToStr(report.FindVariable(QStringLiteral("titulo"))->value),
              QStringLiteral("Nómina de prueba"));
    // The variable is declared without a value; the text has to come from the program that
    // prepares the report.
    EXPECT_TRUE(report.FindVariable(QStringLiteral("Nota"))->value.isEmpty());

    const Band* master = report.FindObjectAs<Band>(QStringLiteral("MD"));
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->Kind, BandKind::MasterData);
    EXPECT_TRUE(master->StartNewPage);
    // Together with the page break per record, this gives each employee a page with a total of its
    // own instead of one footer after the last record.
    EXPECT_TRUE(master->FooterAfterEach);
    EXPECT_EQ(master->Footer, QStringLiteral("FT"));
    // Bands refer to their footer and child by name.
    EXPECT_EQ(master->Child, QStringLiteral("C1"));

    const auto* total = report.FindObjectAs<MemoObject>(QStringLiteral("MTotal"));
    ASSERT_NE(total, nullptr);
    // Compares the whole set of sides, so a left or right line that slipped in would fail as well.
    EXPECT_EQ(total->FrameLines.sides, unsigned(SideTop | SideBottom));
    EXPECT_EQ(total->FrameLines.style, FrameStyle::Double);
    EXPECT_EQ(total->Fill, Color::rgb(216, 232, 162));
    EXPECT_TRUE(total->TextFont.bold);
    EXPECT_EQ(total->DisplayFormat, QStringLiteral("%2.0n"));

    const auto* valor = report.FindObjectAs<MemoObject>(QStringLiteral("MDetValor"));
    // The remainder is 1 for rows 1 and 3 and 0 for row 2, so the odd rows are highlighted.
    EXPECT_EQ(valor->HighlightCondition, QStringLiteral("(<LINE> MOD 2)<>0"));
    EXPECT_EQ(valor->HighlightColor, Color::rgb(233, 233, 233));
    EXPECT_EQ(valor->HorzAlign, HAlign::Right);

    const auto* sub = report.FindObjectAs<SubReportObject>(QStringLiteral("SubVac"));
    EXPECT_EQ(sub->Page, QStringLiteral("PgVac"));
    EXPECT_TRUE(report.FindPage(QStringLiteral("PgVac"))->SubReportOnly);
    EXPECT_EQ(report.FindObjectAs<LineObject>(QStringLiteral("LDet"))->Stretch, StretchMode::MaxHeight);
    const PageSetup setup = report.FindPage(QStringLiteral("Page1"))->setup();
    // Sizes are in pixels at 96 per inch: 816 is 8.5 inches, 1056 is 11, and the 10 mm margin is
    // 10 * 96 / 25.4 = 37.7953.
    EXPECT_NEAR(setup.width, 816.0, 0.01);
    EXPECT_NEAR(setup.height, 1056.0, 0.01);
    EXPECT_NEAR(setup.margins.left, 37.7953, 0.001);
}

// Changes the loaded template before saving it, so the round trip covers pictures, orientation and
// awkward text as well as what the resource holds.
TEST(EngineTemplate, SavesWhatItLoadsIncludingEmbeddedPictures) {
    Report report;
    report.LoadFromResource(kPayroll);
    ReportPage& page = *report.FindPage(QStringLiteral("Page1"));
    // A BMP here and a PNG for the logo, so that two picture formats pass through the XML.
    page.Background = ImageRef::fromBytes(rpttest::bmpBytes(24, 32, Color::rgb(250, 250, 240)));
    page.PageOrientation = Orientation::Landscape;
    auto& logo = page.FindBand(QStringLiteral("PH"))->AddObject<PictureObject>(QStringLiteral("Logo"));
    logo.Picture = ImageRef::fromBytes(rpttest::pngBytes(10, 5, Color::rgb(0, 0, 200)));
    logo.Center = true;
    // Line break, quotes, ampersand and angle brackets have a meaning of their own in XML and must
    // come back as plain text.
    report.FindObjectAs<MemoObject>(QStringLiteral("MNota"))->Text =
        QStringLiteral("línea 1\nlínea \"2\" & <b>3</b>");

    const QString saved = report.SaveToXml();
    Report again;
    again.LoadFromXml(saved);
    // Equal texts show that saving is stable, but a property left out by both saves would go
    // unnoticed. The checks on single properties below cover that.
    EXPECT_EQ(again.SaveToXml(), saved);
    const ReportPage& copy = *again.FindPage(QStringLiteral("Page1"));
    ASSERT_TRUE(copy.Background);
    EXPECT_EQ(copy.Background->bytes(), page.Background->bytes());
    EXPECT_EQ(copy.PageOrientation, Orientation::Landscape);
    // Landscape swaps the sides: the width is now the 1056 px that was the height.
    EXPECT_NEAR(copy.setup().width, 1056.0, 0.01);
    const auto* logoCopy = again.FindObjectAs<PictureObject>(QStringLiteral("Logo"));
    ASSERT_NE(logoCopy, nullptr);
    EXPECT_EQ(logoCopy->Picture->bytes(), logo.Picture->bytes());
    EXPECT_TRUE(logoCopy->Center);
    EXPECT_EQ(again.FindObjectAs<MemoObject>(QStringLiteral("MNota"))->Text,
              QStringLiteral("línea 1\nlínea \"2\" & <b>3</b>"));
}

TEST(EngineTemplate, BrokenFilesNameLineAndColumn) {
    struct Case {
        const char* xml;
        int line;
        const char* message;
    };
    // The cases go from malformed XML through unknown names and bad values to faults that need the
    // whole template, such as a child that does not exist or two bands that are each other's
    // child, where following the chain would never end.
    const Case cases[] = {
        {"<Report Version=\"1\">\n<Page Name=\"P\">\n</Pagina>\n</Report>", 3, "XML mal formado"},
        {"<Report Version=\"1\">\n<Page Name=\"P\">\n<MasterData Name=\"M\" "
         "Heigth=\"20\"/>\n</Page>\n</Report>",
         3, "propiedad desconocida \"Heigth\" en <MasterData>"},
        {"<Report Version=\"1\">\n<Page Name=\"P\">\n<Child Name=\"C\" DataSet=\"Emp\"/>\n</Page>\n</Report>",
         3, "propiedad desconocida \"DataSet\" en <Child>"},
        {"<Report Version=\"1\">\n<Page Name=\"P\">\n<Child Name=\"C\">\n<Memo Name=\"M\" "
         "Width=\"ancho\"/>\n</Child>\n"
         "</Page>\n</Report>",
         4, "\"ancho\" no es un número en Width de <Memo>"},
        {"<Report Version=\"1\">\n<Page Name=\"P\">\n<Child Name=\"C\">\n\n<Memo Name=\"M\" "
         "Fill=\"rojo\"/>\n</Child>\n"
         "</Page>\n</Report>",
         5, "no es un color"},
        {"<Report Version=\"1\">\n<Page Name=\"P\">\n<Child Name=\"C\">\n<Memo Name=\"M\" "
         "HAlign=\"middle\"/>\n</Child>\n"
         "</Page>\n</Report>",
         4, "\"middle\" no es uno de left, center, right, justify"},
        {"<Report Version=\"1\">\n<Page Name=\"P\">\n<Child Name=\"C\">\n<Texto "
         "Name=\"M\"/>\n</Child>\n</Page>\n</Report>",
         4, "elemento desconocido <Texto>"},
        {"<Report Version=\"1\">\n<Page Name=\"P\">\n<MasterData Name=\"M\" "
         "Child=\"NoEsta\"/>\n</Page>\n</Report>",
         3, "nombra como hija a \"NoEsta\""},
        {"<Report Version=\"1\">\n<Page Name=\"P\">\n<MasterData Name=\"M\"/>\n<Child "
         "Name=\"M\"/>\n</Page>\n</Report>",
         4, "Hay dos objetos con el nombre \"M\""},
        {"<Report Version=\"1\">\n<Page Name=\"P\">\n<Child Name=\"A\" Child=\"B\"/>\n<Child Name=\"B\" "
         "Child=\"A\"/>\n"
         "</Page>\n</Report>",
         3, "no termina"},
        {"<Report Version=\"1\">\n<Page Name=\"P\">\n<Child Name=\"C\">\n<SubReport Name=\"S\" "
         "Page=\"P\"/>\n</Child>\n"
         "</Page>\n</Report>",
         4, "El subreporte \"S\" nombra la página \"P\""},
        {"<Report Version=\"2\"/>", 1, "la versión 2 no se conoce"},
        {"<Informe/>", 1, "el elemento raíz es <Informe>"},
        {"", 1, "XML mal formado"},
        {"<Report Version=\"1\">\n<Page Name=\"P\" Background=\"no-es-base64!\"/>\n</Report>", 2, "base64"},
    };
    for (const Case& c : cases) {
        Report report;
        const QString message = enginetest::errorOf([&] { report.LoadFromXml(QString::fromUtf8(c.xml)); });
        // The line is compared exactly; for the column, only its presence in the message is
        // checked.
        EXPECT_TRUE(message.startsWith(
            QStringLiteral("Plantilla de reporte inválida (línea %1, columna ").arg(c.line)))
            << c.xml << "\n -> " << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message)))
            << c.xml << "\n -> " << message.toStdString();
        // Holds also for the cases where pages had been read before the fault was found.
        EXPECT_TRUE(report.Pages().empty());
    }
}

// Starts from a good load, so that there is something to clear: neither the earlier pages nor the
// new page X may remain.
TEST(EngineTemplate, AFailedLoadLeavesNoHalfTemplate) {
    Report report;
    report.LoadFromResource(kPayroll);
    // A memo placed directly in a page, outside a band, is refused, and by then the page element
    // has already been opened.
    EXPECT_THROW(
        report.LoadFromXml(QStringLiteral("<Report Version=\"1\"><Page Name=\"X\"><Memo/></Page></Report>")),
        rtl::Exception);
    EXPECT_TRUE(report.Pages().empty());
    // The lookup by name must forget the earlier bands along with the pages.
    EXPECT_EQ(report.FindObject(QStringLiteral("MD")), nullptr);
    // A resource that does not exist is an error too, and the message names the file.
    EXPECT_TRUE(enginetest::errorOf([&] {
                    report.LoadFromResource(QStringLiteral(":/engine-test/falta.xml"));
                }).contains(QStringLiteral("falta.xml")));
}

} // namespace
