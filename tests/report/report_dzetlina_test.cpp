// TDtmZetlina on the demo database: the record-count label, the detail queries that follow the employee,
// the report variables and the failures of the code edits.
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/formatsettings.h"
#include "platform/ui/edit.h"
#include "platform/ui/label.h"
#include "platform/ui/memo.h"
#include "tests/report/report_fixture.h"

#include <algorithm>
#include <gtest/gtest.h>

using rpttest::ZetlinaRig;

namespace {

class DtmZetlinaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rig_ = new ZetlinaRig(); }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(rig_->ready());
        dm().CdsParametros->FieldByName(QStringLiteral("COD_BASA"))->SetAsInteger(90);
        dm().CdsParametros->FieldByName(QStringLiteral("COD_PBDE"))->SetAsInteger(1);
        rig_->forma().MmTextoFinal()->SetLines(rpttest::TextoFinalPorDefecto());
    }
    static TDtmZetlina& dm() { return rig_->dm(); }
    static rtl::Variant valor(const QString& name) {
        rtl::Variant v;
        dm().frxReporteGetValue(name, v);
        return v;
    }
    static ZetlinaRig* rig_;
};
ZetlinaRig* DtmZetlinaTest::rig_ = nullptr;

TEST_F(DtmZetlinaTest, ParameterRecordStaysInInsertStateAndFeedsTheCodeEdits) {
    EXPECT_EQ(dm().CdsParametros->State(), data::dsInsert);
    EXPECT_EQ(dm().CdsParametros->RecordCount(), 0); // never posted
    EXPECT_EQ(rig_->forma().DbEdtCOD_BASA()->Text(), QStringLiteral("90"));
    EXPECT_EQ(rig_->forma().DbEdtCOD_PBDE()->Text(), QStringLiteral("1"));
    EXPECT_TRUE(dm().CdsZetlina->Active());
    EXPECT_EQ(dm().CdsZetlina->RecordCount(), 0);
}

TEST_F(DtmZetlinaTest, CountLabelShowsTheEmployeeCountAfterEveryOpen) {
    ui::TLabel* label = rig_->forma().LblNroReg();
    label->SetCaption(QStringLiteral("Nro. Registros ( 0 )"));
    rig_->AbrirEmpleados();
    EXPECT_EQ(dm().QryZetlina->RecordCount(), 12);
    EXPECT_EQ(label->Caption(), QStringLiteral("Nro. Registros ( 12)"));

    // A detail query opening alone refreshes the label with the employee count, not its own.
    label->SetCaption(QStringLiteral("otra cosa"));
    rig_->Filtrar({rig_->a()});
    dm().QryNmPrvec->Close();
    dm().QryNmPrvec->Open();
    EXPECT_EQ(dm().QryNmPrvec->RecordCount(), 3);
    EXPECT_EQ(label->Caption(), QStringLiteral("Nro. Registros ( 1)")); // the filtered employee query
    dm().QryZetlina->SetFiltered(false);
    dm().QryNmBases->Close();
    dm().QryNmBases->Open();
    EXPECT_EQ(label->Caption(), QStringLiteral("Nro. Registros ( 12)"));
}

// The range of employee codes the server applies: the employee query holds only the rows of the
// range, in the order of the whole selection, and the whole selection again once it is cleared.
TEST_F(DtmZetlinaTest, TheEmployeeRangeKeepsOnlyItsRowsInOrder) {
    const auto claves = [] {
        std::vector<std::pair<double, QString>> out;
        data::TDataSet& q = *dm().QryZetlina;
        for (q.First(); !q.Eof(); q.Next())
            out.emplace_back(dm().QryZetlinaCOD_EMPL->AsFloat(), dm().QryZetlinaNRO_CONT->AsString());
        return out;
    };
    struct Sin {
        ~Sin() { dm().SetRangoEmpleados(rtl::Variant(), rtl::Variant()); }
    } sinRango;
    rig_->AbrirEmpleados();
    const auto todas = claves();
    ASSERT_EQ(todas.size(), 12u);
    std::vector<double> codigos;
    codigos.reserve(todas.size());
    for (const auto& c : todas)
        codigos.push_back(c.first);
    std::sort(codigos.begin(), codigos.end());
    const double desde = codigos[3], hasta = codigos[8];
    struct Caso {
        rtl::Variant desde, hasta;
    } const casos[] = {{desde, hasta}, {desde, rtl::Variant()}, {rtl::Variant(), hasta}, {hasta, hasta}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message()
                     << c.desde.toString().toStdString() << ".." << c.hasta.toString().toStdString());
        std::vector<std::pair<double, QString>> esperadas;
        for (const auto& k : todas)
            if ((c.desde.isEmptyOrNull() || k.first >= c.desde.toDouble()) &&
                (c.hasta.isEmptyOrNull() || k.first <= c.hasta.toDouble()))
                esperadas.push_back(k);
        dm().SetRangoEmpleados(c.desde, c.hasta);
        rig_->AbrirEmpleados();
        EXPECT_EQ(claves(), esperadas);
    }
    dm().SetRangoEmpleados(rtl::Variant(), rtl::Variant());
    rig_->AbrirEmpleados();
    EXPECT_EQ(claves(), todas);
}

TEST_F(DtmZetlinaTest, DetailQueriesFollowTheCurrentEmployee) {
    rig_->Filtrar({rig_->a()});
    EXPECT_EQ(dm().QryNmPrvec->RecordCount(), 3);
    EXPECT_EQ(dm().QryNmPrpan->RecordCount(), 0);
    EXPECT_EQ(dm().QryNmBases->RecordCount(), 5); // process 'P' and the other base concept left out
    // Earnings of type I on the projection only; deductions of type E in prototype 1 only.
    EXPECT_EQ(dm().QryNmPrenoG->RecordCount(), 2);
    EXPECT_EQ(dm().QryNmPrenoD->RecordCount(), 1);
    EXPECT_EQ(dm().QryNmPrenoD->FieldByName(QStringLiteral("COD_CONC"))->AsInteger(), 50);
    // The persistent fields keep their declared types whatever the server reports.
    EXPECT_EQ(dm().QryZetlinaCOD_EMPR->DataType(), data::ftSmallint);
    EXPECT_EQ(dm().QryZetlinaNRO_CONT->AsString(), rig_->a().contrato);
    EXPECT_EQ(dm().QryZetlinaCOD_EMPL->DisplayLabel(), QStringLiteral("Identificación Empleado"));

    rig_->Filtrar({rig_->b()});
    for (SClientDataSet* q :
         {dm().QryNmPrvec, dm().QryNmPrpan, dm().QryNmBases, dm().QryNmPrenoG, dm().QryNmPrenoD}) {
        EXPECT_TRUE(q->Active()) << q->Name.toStdString();
        EXPECT_EQ(q->RecordCount(), 0) << q->Name.toStdString();
    }
}

TEST_F(DtmZetlinaTest, CountsAndAverageSalary) {
    rig_->Filtrar({rig_->a()});
    EXPECT_EQ(valor(QStringLiteral("CantidadNmPrvec")).toInt(), 5); // three periods, five bases
    EXPECT_EQ(valor(QStringLiteral("CantidadNmPrpan")).toInt(), 0);
    EXPECT_EQ(valor(QStringLiteral("CantidadNmPreno")).toInt(), 2);
    EXPECT_DOUBLE_EQ(valor(QStringLiteral("SalarioPromedio")).toDouble(), 2800000.0);
    EXPECT_TRUE(dm().QryNmBases->Eof()); // the sum leaves the cursor after the last row

    rig_->Filtrar({rig_->b()});
    EXPECT_EQ(valor(QStringLiteral("CantidadNmPrvec")).toInt(), 0);
    EXPECT_EQ(valor(QStringLiteral("CantidadNmPreno")).toInt(), 0);
    const rtl::Variant promedio = valor(QStringLiteral("SalarioPromedio"));
    EXPECT_FALSE(promedio.isEmptyOrNull());
    EXPECT_EQ(promedio.toDouble(), 0.0);
}

TEST_F(DtmZetlinaTest, ClosingNoteGetsTheTerminationDateInEveryLetterCase) {
    rtl::ScopedFormatSettings fs(rtl::FormatSettings::colombia());
    struct Case {
        const char* text;
        bool b;
        const char* expected;
    } cases[] = {
        {"Hasta [FechaTerminacion] y [fechaterminacion].", false, "Hasta 30/11/2024 y 30/11/2024."},
        {"Retiro: [FECHATERMINACION]", true, "Retiro: 15/03/2025 2:30:00 p. m."}, // with its time
        {"Sin marcador [Fecha] 100%", false, "Sin marcador [Fecha] 100%"},
    };
    for (const Case& c : cases) {
        rig_->Filtrar({c.b ? rig_->b() : rig_->a()});
        rig_->forma().MmTextoFinal()->SetText(QString::fromUtf8(c.text));
        EXPECT_EQ(valor(QStringLiteral("gStNotaFinal")).toString(), QString::fromUtf8(c.expected)) << c.text;
    }
    // Several lines travel with their line breaks.
    rig_->Filtrar({rig_->a()});
    rig_->forma().MmTextoFinal()->SetLines(
        QStringList{QStringLiteral("uno"), QStringLiteral("[FechaTerminacion]")});
    EXPECT_EQ(valor(QStringLiteral("gStNotaFinal")).toString(), QStringLiteral("uno\r\n30/11/2024"));
}

TEST_F(DtmZetlinaTest, ProgramUserAndUnknownNames) {
    EXPECT_EQ(valor(QStringLiteral("gStNomProg")).toString(), QStringLiteral("VZetlina"));
    EXPECT_EQ(valor(QStringLiteral("gStCodUsua")).toString(), QStringLiteral("demo"));
    rtl::Variant v(QStringLiteral("sin tocar"));
    dm().frxReporteGetValue(QStringLiteral("gstnomprog"), v); // names are exact
    EXPECT_EQ(v.toString(), QStringLiteral("sin tocar"));
    dm().frxReporteGetValue(QStringLiteral("gSmCodEmpr"), v);
    EXPECT_EQ(v.toString(), QStringLiteral("sin tocar"));
}

TEST_F(DtmZetlinaTest, BadCodesStopTheScrollAtTheirQuery) {
    rig_->Filtrar({rig_->a()});
    // A non-numeric base concept: the bases stay closed, the two lists after them keep A's rows.
    rig_->forma().DbEdtCOD_BASA()->SetText(QStringLiteral("9x"));
    EXPECT_THROW(rig_->Filtrar({rig_->b()}), rtl::EConvertError);
    EXPECT_FALSE(dm().QryNmBases->Active());
    EXPECT_EQ(dm().QryNmPrvec->RecordCount(), 0); // already B's
    EXPECT_EQ(dm().QryNmPrenoG->RecordCount(), 2);
    EXPECT_EQ(dm().QryNmPrenoD->RecordCount(), 1);

    // An empty prototype stops at the last query; a code beyond 16 bits is refused, not cut.
    rig_->forma().DbEdtCOD_BASA()->SetText(QStringLiteral("90"));
    for (const char* codigo : {"", "65537"}) {
        rig_->forma().DbEdtCOD_PBDE()->SetText(QString::fromUtf8(codigo));
        EXPECT_THROW(rig_->Filtrar({rig_->a()}), rtl::EConvertError) << codigo;
        EXPECT_FALSE(dm().QryNmPrenoD->Active());
        EXPECT_EQ(dm().QryNmBases->RecordCount(), 5);
    }
    dm().QryZetlina->SetFiltered(false);
}

} // namespace
