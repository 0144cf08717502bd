// The error report RptErrores: the in-memory list and the run's GN_DLOGE rows through the application
// server, bold tags, the odd-line highlight, the title variable, the preview hook and the PDF.
#include "library/UGnLibre.h"
#include "platform/report/pageitems.h"
#include "platform/report/pdfexport.h"
#include "platform/rtl/exceptions.h"
#include "tests/support/demo_server.h"

#include <QFile>
#include <QProcess>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// One message line of the report as it stands on the page. The text keeps its raw <b> tags, y is
// the top of its box, and an empty fill means that no rectangle lies behind it.
struct Fila {
    QString text;
    bool tags;
    double y;
    std::optional<rpt::Color> fill; // the fill of the memo's box behind the text
};

// Reads page 0 only, so callers first assert that the page exists. Rows come out in the order of
// the page's items, which is why the test checks separately that y grows.
std::vector<Fila> Filas(const rpt::PreparedReport& r) {
    std::vector<Fila> out;
    const auto& items = r.page(0).items();
    for (const rpt::PageItem& item : items) {
        const auto* t = std::get_if<rpt::TextItem>(&item);
        // The box width is what tells a message line from titles and other texts: a text passes
        // only within 0.01 of 740.41.
        if (!t || std::abs(t->box.w - 740.41) > 0.01)
            continue;
        Fila f{t->text, t->formatTags, t->box.y, std::nullopt};
        // The highlight is a separate rectangle, not a property of the text, so it is found by
        // having the same top and width as the text box. If several match, the last one in item
        // order wins.
        for (const rpt::PageItem& other : items)
            if (const auto* rect = std::get_if<rpt::RectItem>(&other))
                if (std::abs(rect->box.y - t->box.y) < 0.01 && std::abs(rect->box.w - 740.41) < 0.01)
                    f.fill = rect->fill;
        out.push_back(f);
    }
    return out;
}

// Compares the whole text of an item, not a part of it: "Reporte Errores" is not found in an item
// that reads "Reporte de Errores".
bool Imprime(const rpt::PreparedReport& r, const QString& text) {
    for (const rpt::PageItem& item : r.page(0).items())
        if (const auto* t = std::get_if<rpt::TextItem>(&item); t && t->text == text)
            return true;
    return false;
}

// Waits up to 60 seconds. A program that doesn't start, runs too long or exits with another code
// than 0 marks the test as failed, but whatever it printed is still returned and the caller goes
// on.
QString Ejecutar(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0) << program.toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

class RptErroresTest : public ::testing::Test {
protected:
    // Builds both sources of the report: two rows of run 4242 on the server and three entries in
    // memory, hence the five lines expected later. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override {
        ASSERT_TRUE(rig_.available());
        // arg() replaces both %1 marks of the text, so i = 1 stores "<b>1</b>  Fila del servidor
        // 1".
        for (int i = 1; i <= 2; ++i)
            rig_.target().exec(
                QStringLiteral(
                    "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, "
                    "COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) VALUES ('demo', '2024-06-28 08:00:00.000', "
                    "'A', 1, 4242, 'demo', 'VZetlina', '2024-06-28 00:00:00.000', 0, '<b>%1</b>  Fila "
                    "del servidor %1')")
                    .arg(i));
        // A row of another run that the report must leave out.
        rig_.target().exec(QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, "
                                          "RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, "
                                          "RMT_THRD, TXT_ERRO) VALUES ('demo', '2024-06-28 08:00:00.000', "
                                          "'A', 1, 4243, 'demo', 'VZetlina', "
                                          "'2024-06-28 00:00:00.000', 0, 'Otra corrida')"));
        connection_.Protocol = rig_.protocol();
        connection_.Server = rig_.server();
        connection_.User = QStringLiteral("demo");
        connection_.Password = QStringLiteral("demo");
        empresas_.ProviderName = QStringLiteral("DtsPGnEmpre");
        // The data set needs its connection, already filled in with protocol, server and user,
        // before Open can fetch anything.
        empresas_.SetRemoteServer(&connection_);
        empresas_.Open();
        // Leaves the cursor on company 1, the COD_EMPR of the inserted rows, because the report is
        // handed this data set as it stands.
        ASSERT_TRUE(empresas_.Locate(QStringLiteral("COD_EMPR"), rtl::Variant(1)));

        libre_.InicLog();
        // The expected line is "<b>15</b>  Falla uno": the code goes in bold in front, and the
        // bracketed prefixes and outer blanks are dropped.
        libre_.GrabarLogCli(rtl::Variant(15), QStringLiteral("  [Microsoft][SQL Server]Falla uno  "));
        // This call takes no code, so the line has no bold part. Its lone "<" must survive as text
        // although tags are switched on for the line.
        libre_.GrabarLogQ2Cli(QStringLiteral("Segunda línea < sin etiquetas"));
        libre_.GrabarLogCli(rtl::Variant(QStringLiteral("ABC")), QStringLiteral("Tercera"));
        // Company, user and program repeat the values of the inserted rows. The run number is not
        // set here; each test passes it to GenerarRptError.
        libre_.gSmCodigoEmpresa = 1;
        libre_.gStCodUsua = QStringLiteral("demo");
        libre_.gStCodProg = QStringLiteral("VZetlina");
        libre_.gStRptDefinicion = QStringLiteral("Proceso VZetlina");
    }

    // The order of these members matters: they are destroyed in reverse, so the data set and the
    // connection go before the owner they were given, and the server goes last.
    vztest::ServerRig rig_{false, false};
    rtl::TComponent owner_{nullptr};
    SDCOMConnection connection_{&owner_};
    SClientDataSet empresas_{&owner_};
    TDtmGnLibre libre_{nullptr};
};

TEST_F(RptErroresTest, PrintsTheListAndTheRunRowsWithTagsAndOddLineHighlight) {
    libre_.gStTituloRpt = QStringLiteral(" ");
    // 4242 is the RMT_LOGP of the two wanted rows; the row stored under 4243 must not appear.
    libre_.GenerarRptError(4242, &empresas_, true);
    const rpt::PreparedReport& r = libre_.RptErrores->Prepared();
    ASSERT_EQ(r.pageCount(), 1);

    const std::vector<Fila> filas = Filas(r);
    // Three list entries plus two server rows. It has to be an ASSERT because the loop uses the
    // same index on two arrays of five.
    ASSERT_EQ(filas.size(), 5u);
    const char* textos[] = {"<b>15</b>  Falla uno", "Segunda línea < sin etiquetas", "<b>ABC</b>  Tercera",
                            "<b>1</b>  Fila del servidor 1", "<b>2</b>  Fila del servidor 2"};
    const rpt::Color gris = rpt::Color::rgb(233, 233, 233);
    // Lines 1 and 3 of the list and line 1 of the server rows: the line number restarts per band.
    const bool resaltada[] = {true, false, true, true, false};
    for (std::size_t i = 0; i < filas.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(filas[i].text, QString::fromUtf8(textos[i]));
        EXPECT_TRUE(filas[i].tags);
        if (i > 0) {
            EXPECT_GT(filas[i].y, filas[i - 1].y);
        }
        // Only the exact grey counts as highlighted. A line with no rectangle and a line with a
        // fill of another colour both count as plain.
        EXPECT_EQ(filas[i].fill.has_value() && *filas[i].fill == gris, resaltada[i]);
    }

    EXPECT_TRUE(Imprime(r, QStringLiteral("Reporte Errores")));
    EXPECT_TRUE(Imprime(r, QStringLiteral("Proceso VZetlina")));
    EXPECT_TRUE(Imprime(r, QStringLiteral("Arventa S. A.")));
    EXPECT_TRUE(Imprime(r, QStringLiteral("Página: 1")));

    // The PDF: bold code tags and the plain rest.
    cztest::ScratchDir dir;
    rpt::PdfExport pdf;
    pdf.ShowDialog = false;
    pdf.ShowProgress = false;
    pdf.FileName = dir.file(QStringLiteral("errores.pdf"));
    ASSERT_TRUE(pdf.Export(r));
    // CZ_KEEP_PDF=folder keeps a copy for looking at it (pdftoppm -r 96).
    if (const QString keep = qEnvironmentVariable("CZ_KEEP_PDF"); !keep.isEmpty())
        QFile::copy(pdf.FileName, keep + QStringLiteral("/errores.pdf"));
    // The "-" sends the extracted text to standard output, where Ejecutar collects it.
    const QString text = Ejecutar(QStringLiteral("pdftotext"), {pdf.FileName, QStringLiteral("-")});
    // The two blanks after the code may come out of the extraction as one or two, so both
    // spellings pass.
    EXPECT_TRUE(text.contains(QStringLiteral("15 Falla uno")) ||
                text.contains(QStringLiteral("15  Falla uno")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Fila del servidor 2")));
    EXPECT_FALSE(text.contains(QStringLiteral("Otra corrida")));
    EXPECT_FALSE(text.contains(QStringLiteral("<b>")));
    // The page items only show that the tags are switched on. A bold font listed in the PDF shows
    // that they were turned into bold type.
    const QString fonts = Ejecutar(QStringLiteral("pdffonts"), {pdf.FileName});
    EXPECT_TRUE(fonts.contains(QStringLiteral("Bold"))) << fonts.toStdString();
}

// A title of one blank stands for the default text, another title is printed as given, and an
// empty one must not bring up the default.
TEST_F(RptErroresTest, TitleOfOneBlankPrintsReporteErrores) {
    struct Case {
        const char* titulo;
        const char* impreso;
    } cases[] = {{" ", "Reporte Errores"}, {"Reporte de Errores", "Reporte de Errores"}, {"", ""}};
    for (const Case& c : cases) {
        libre_.gStTituloRpt = QString::fromUtf8(c.titulo);
        libre_.GenerarRptError(4242, &empresas_, false);
        const rpt::PreparedReport& r = libre_.RptErrores->Prepared();
        ASSERT_EQ(r.pageCount(), 1);
        // Checks both directions: the default title must be there for the blank case and must be
        // absent for the other two.
        EXPECT_EQ(Imprime(r, QStringLiteral("Reporte Errores")),
                  QLatin1String(c.impreso) == QLatin1String("Reporte Errores"))
            << c.titulo;
        if (*c.impreso) {
            EXPECT_TRUE(Imprime(r, QString::fromUtf8(c.impreso))) << c.titulo;
        }
    }
}

TEST_F(RptErroresTest, ThePreviewHookGetsTheFreshlyPreparedReport) {
    int llamadas = 0;
    int paginas = 0;
    libre_.OnMostrarRptErrores = [&](rpt::Report& reporte) {
        ++llamadas;
        paginas = reporte.Prepared().pageCount();
    };
    libre_.GenerarRptError(4242, &empresas_, true);
    // With appending, the second call would leave two pages; the hook must see one page both times
    // it runs.
    libre_.GenerarRptError(4242, &empresas_, true); // prepared again, not appended
    EXPECT_EQ(llamadas, 2);
    EXPECT_EQ(paginas, 1);
    // A missing company data set is reported as an exception, not skipped.
    EXPECT_THROW(libre_.GenerarRptError(4242, nullptr, true), rtl::Exception);
}

} // namespace
