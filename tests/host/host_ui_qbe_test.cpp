// The query-by-example builder and TVSDBQbe against the application server on a demo database.
#include "db/zetlinastatements.h"
#include "host/OVeloraOPR.Controls.h"
#include "host/OVeloraOPR.Remote.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/formatsettings.h"
#include "platform/ui/scripteddialogs.h"
#include "tests/support/demo_server.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The employee statement of the report, as the data module holds it.
const QStringList& kZetlinaLines = czdb::zetlina::employeeLines();

// One criterion as a user would enter it, with the SQL condition it must become.
struct BuilderCase {
    const char* name;
    data::TFieldType type;
    const char* column;
    TQbeOperador op;
    const char* value;
    // Asks for a comparison in upper case. It affects text conditions only; a number stays as it
    // is.
    bool upper;
    const char* sql;
};

TEST(QbeBuilder, CriteriaBecomeQuotedTypedSql) {
    // Numbers are read with the current format settings, so they are fixed here to keep the result
    // independent of the machine's locale. The destructor restores the previous ones.
    rtl::ScopedFormatSettings english(rtl::FormatSettings::english());
    // In a LIKE the user's own wildcards must be taken literally: in 10%_a! the characters %, _
    // and ! each get a ! in front, giving 10!%!_a!!, and only then is the closing % of the "begins
    // with" operator added. Blanks around a number are dropped, so " 2 " gives 2, and a value of
    // blanks alone gives no condition at all.
    const BuilderCase cases[] = {
        {"integer =", data::ftSmallint, "P.COD_EMPR", qoIgual, " 2 ", false, "P.COD_EMPR = 2"},
        {"integer <>", data::ftInteger, "X", qoDistinto, "7", false, "X <> 7"},
        {"integer <", data::ftInteger, "X", qoMenor, "-3", false, "X < -3"},
        {"integer >", data::ftInteger, "X", qoMayor, "3", false, "X > 3"},
        {"integer <=", data::ftInteger, "X", qoMenorIgual, "3", false, "X <= 3"},
        {"integer >=", data::ftInteger, "X", qoMayorIgual, "3", false, "X >= 3"},
        {"float decimal", data::ftFloat, "C.SUE_BASI", qoMayorIgual, "1500.25", false,
         "C.SUE_BASI >= 1500.25"},
        {"float integral", data::ftFloat, "P.COD_EMPL", qoIgual, "80012345", false, "P.COD_EMPL = 80012345"},
        {"text quote doubled", data::ftString, "E.APE_EMPL", qoIgual, "O'Neil", false,
         "E.APE_EMPL = 'O''Neil'"},
        {"text injection stays a literal", data::ftString, "E.APE_EMPL", qoDistinto, "x' OR '1'='1", false,
         "E.APE_EMPL <> 'x'' OR ''1''=''1'"},
        {"empieza por escapes", data::ftString, "E.NOM_EMPL", qoEmpiezaPor, "10%_a!", false,
         "E.NOM_EMPL LIKE '10!%!_a!!%' ESCAPE '!'"},
        {"contiene", data::ftFixedChar, "G.NOM_GPRO", qoContiene, "ral", false,
         "G.NOM_GPRO LIKE '%ral%' ESCAPE '!'"},
        {"upper case", data::ftString, "E.NOM_EMPL", qoEmpiezaPor, "an", true,
         "UPPER(E.NOM_EMPL) LIKE UPPER('an%') ESCAPE '!'"},
        {"upper leaves numbers", data::ftInteger, "X", qoIgual, "1", true, "X = 1"},
        {"date", data::ftDateTime, "P.FEC_DEJA", qoMenor, "15/07/2024", false,
         "P.FEC_DEJA < '2024-07-15 00:00:00.000'"},
        {"empty value is no criterion", data::ftInteger, "X", qoIgual, "  ", false, ""},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.name);
        TQbeCriterio criterio{c.column, c.type, "Campo", c.op, QString::fromUtf8(c.value)};
        TQbeOpciones opciones;
        opciones.MayusculasSQL = c.upper;
        EXPECT_EQ(QbeCondicion(criterio, opciones), QString::fromUtf8(c.sql));
    }
}

TEST(QbeBuilder, NumbersAreInvariantUnderTheUsersDecimalComma) {
    rtl::ScopedFormatSettings colombia(rtl::FormatSettings::colombia());
    // The comma is the user's decimal sign, but in SQL it would separate two values, so 1500,5
    // must become 1500.5.
    TQbeCriterio c{"C.SUE_BASI", data::ftFloat, "Sueldo básico", qoMayor, "1500,5"};
    EXPECT_EQ(QbeCondicion(c, {}), "C.SUE_BASI > 1500.5");
    c.Valor = "1500.5"; // the point is read as well
    EXPECT_EQ(QbeCondicion(c, {}), "C.SUE_BASI > 1500.5");
}

TEST(QbeBuilder, ValuesThatDoNotReadAreRefusedNamingTheField) {
    rtl::ScopedFormatSettings english(rtl::FormatSettings::english());
    // The type and the operator decide how the value is read; the field's label, always "Empresa"
    // here, must appear in the message.
    struct Bad {
        data::TFieldType type;
        TQbeOperador op;
        const char* value;
        const char* message;
    };
    // 31/02/2024 has the right form but is not a day of the calendar, so the date itself is
    // checked and not just its pattern. In the last case the value is a valid number, and it is
    // the operator that does not suit the type.
    const Bad cases[] = {
        {data::ftSmallint, qoIgual, "1a", "El valor '1a' del campo Empresa no es un número entero válido"},
        {data::ftFloat, qoIgual, "12x", "El valor '12x' del campo Empresa no es un número válido"},
        {data::ftDateTime, qoIgual, "31/02/2024",
         "El valor '31/02/2024' del campo Empresa no es una fecha válida (formato dd/MM/yyyy)"},
        {data::ftDateTime, qoIgual, "ayer",
         "El valor 'ayer' del campo Empresa no es una fecha válida (formato dd/MM/yyyy)"},
        {data::ftFloat, qoContiene, "1",
         "El operador 'contiene' solo se aplica a campos de texto (campo Empresa)"},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.value);
        TQbeCriterio c{"X", b.type, "Empresa", b.op, b.value};
        try {
            // The result is of no interest: the call must throw before giving back any SQL.
            QbeCondicion(c, {});
            ADD_FAILURE() << "accepted";
        } catch (const rtl::EConvertError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(b.message));
        }
    }
}

TEST(QbeBuilder, ConditionsJoinWithWhereOrAndByTag) {
    // The middle criterion has no value and must vanish together with its AND, leaving A = 1 AND C
    // = 'z'.
    const std::vector<TQbeCriterio> criteria{{"A", data::ftInteger, "A", qoIgual, "1"},
                                             {"B", data::ftString, "B", qoIgual, ""},
                                             {"C", data::ftString, "C", qoIgual, "z"}};
    const QString condition = QbeCondiciones(criteria, {});
    EXPECT_EQ(condition, "A = 1 AND C = 'z'");
    // The second argument says how the condition joins the statement: 0 begins a WHERE, 1
    // continues an existing one with AND. The leading blank lets the result be appended directly,
    // and an empty condition adds nothing, not even the keyword.
    EXPECT_EQ(QbeUnir(condition, 0), " WHERE A = 1 AND C = 'z'");
    EXPECT_EQ(QbeUnir(condition, 1), " AND A = 1 AND C = 'z'");
    EXPECT_EQ(QbeUnir("", 1), "");
}

TEST(QbeBuilder, ColumnsTakeTheirAliasFromTheSelectList) {
    const QString base = kZetlinaLines.join("\n");
    EXPECT_EQ(QbeColumna(base, "COD_EMPL"), "P.COD_EMPL");
    // The name is looked up without regard to case and comes back as the statement writes it.
    EXPECT_EQ(QbeColumna(base, "nom_gpro"), "G.NOM_GPRO");
    EXPECT_EQ(QbeColumna(base, "COD_CARG"), "C.COD_CARG");
    EXPECT_EQ(QbeColumna("SELECT COD_CONC, NOM_CONC FROM NM_CONCE  WHERE COD_EMPR = 1", "NOM_CONC"),
              "NOM_CONC");
    // A computed column is found by the name given after the expression. The B inside SUM()
    // belongs to the argument and must not become its prefix.
    EXPECT_EQ(QbeColumna("SELECT SUM(B.VAL_BASE) VAL_BASE FROM NM_BASES B", "VAL_BASE"), "VAL_BASE");
}

// TVSDBQbe on QryZetlina through the in-process application server.
class QbeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig_ = std::make_unique<vztest::ServerRig>(false, false);
        SDCOMConnection::SetSessionValues({rig_->protocol(), rig_->server(), "demo", "demo"});
        auto* connection = new SDCOMConnection(&owner_);
        query_ = new SClientDataSet(&owner_);
        query_->Name = "QryZetlina";
        query_->ProviderName = "DtsPZetlina";
        query_->SetRemoteServer(connection);
        // The dataset holds its base statement before the builder is connected to it; the builder
        // appends its conditions to that statement.
        query_->SQL = kZetlinaLines;
        qbe_ = new TVSDBQbe(&owner_);
        qbe_->Name = "VSDBQbe1";
        // With 1 the conditions join with AND, as the employee statement already has its WHERE.
        qbe_->Tag = 1;
        qbe_->SetDataset(query_);
    }
    void TearDown() override { SDCOMConnection::SetSessionValues({}); }

    // Runs the same statement directly on the database as a subquery and counts its rows. The
    // condition must be empty or begin with " AND ", since it is appended as it stands.
    int direct(const QString& condition) {
        return rig_->target().count("SELECT COUNT(*) FROM (" + kZetlinaLines.join("\n") + condition + ") Q");
    }

    ui::ScriptedDialogs dialogs_;
    ui::ScopedDialogs scoped_{dialogs_};
    std::unique_ptr<vztest::ServerRig> rig_;
    rtl::TComponent owner_{nullptr};
    SClientDataSet* query_ = nullptr;
    TVSDBQbe* qbe_ = nullptr;
};

TEST_F(QbeServerTest, KqueryOpensTheBaseStatementWithTheCondition) {
    qbe_->Kquery("");
    const int all = direct("");
    ASSERT_GT(all, 4);
    EXPECT_EQ(query_->RecordCount(), all);

    // Kept before the next query replaces the rows. Its first two letters make a criterion taken
    // from the demo data itself.
    const QString first = query_->FieldByName("NOM_EMPL")->AsString().trimmed();
    const std::vector<TQbeCriterio> criteria{
        {QbeColumna(qbe_->SentenciaBase(), "COD_EMPR"), data::ftSmallint, "Empresa", qoIgual, "1"},
        {QbeColumna(qbe_->SentenciaBase(), "NOM_EMPL"), data::ftString, "Nombres", qoEmpiezaPor,
         first.left(2)}};
    // The column names come with their prefix, so COD_EMPR appears as P.COD_EMPR and the condition
    // is not ambiguous among the joined tables.
    const QString tail = QbeUnir(QbeCondiciones(criteria, {}), static_cast<int>(qbe_->Tag));
    qbe_->Kquery(tail);
    const int expected = direct(tail);
    ASSERT_GT(expected, 0);
    EXPECT_EQ(query_->RecordCount(), expected);
    // Equal counts could hide different rows, so every row is checked against both criteria as
    // well.
    for (query_->First(); !query_->Eof(); query_->Next()) {
        EXPECT_EQ(query_->FieldByName("COD_EMPR")->AsInteger(), 1);
        EXPECT_TRUE(query_->FieldByName("NOM_EMPL")->AsString().startsWith(first.left(2)));
    }

    // A quote in a value reaches the server as a literal, and conditions do not pile up.
    qbe_->Kquery(
        QbeUnir(QbeCondicion({"E.APE_EMPL", data::ftString, "Apellidos", qoIgual, "D'Artagnan"}, {}), 1));
    // No rows and no error: the quote was doubled and reached the server as part of the name.
    EXPECT_EQ(query_->RecordCount(), 0);
    // The statement is the base plus this condition alone; the company and name conditions of the
    // call before are gone.
    EXPECT_EQ(query_->CommandText, qbe_->SentenciaBase() + " AND E.APE_EMPL = 'D''Artagnan'");
}

TEST_F(QbeServerTest, DatesReachTheServerAsItsDateLiteral) {
    qbe_->Kquery("");
    query_->First();
    // Copied before the next Kquery(), which replaces the rows it comes from.
    const rtl::TDateTime leaving = query_->FieldByName("FEC_DEJA")->AsDateTime();
    rtl::ScopedFormatSettings english(rtl::FormatSettings::english());
    // The date goes in as a user types it, day first and without a time. A leaving date of
    // 15/07/2024 therefore compares with '2024-07-15 00:00:00.000'.
    TQbeCriterio c{"P.FEC_DEJA", data::ftDateTime, "Fecha Retiro", qoMenorIgual,
                   rtl::FormatDateTime("dd/mm/yyyy", leaving)};
    const QString tail = QbeUnir(QbeCondicion(c, {}), 1);
    qbe_->Kquery(tail);
    EXPECT_GT(query_->RecordCount(), 0);
    EXPECT_EQ(query_->RecordCount(), direct(tail));
    for (query_->First(); !query_->Eof(); query_->Next())
        EXPECT_LE(query_->FieldByName("FEC_DEJA")->AsDateTime(), leaving);
}

// Runs `steps` inside the dialog's modal loop; the dialog is cancelled if it is still open after.
void duringDialog(TVSDBQbe& qbe, std::function<void(TVQbeDialogo&)> steps) {
    // The steps are moved into the handler, because the click that runs them comes after this
    // function has returned.
    qbe.OnDialogo = [steps = std::move(steps)](TVQbeDialogo& dialog) {
        // The handler is called before the dialog's modal loop starts. A timer of zero puts the
        // steps off until that loop handles events, when the buttons work as they would for a
        // user. The reference to the dialog holds because the steps run while it is open.
        QTimer::singleShot(0, [&dialog, steps] {
            steps(dialog);
            // Steps that do not close the dialog would leave Click() waiting forever, so it is
            // cancelled for them. A dialog already accepted is left alone.
            if (dialog.Modal() && dialog.ModalResult() == ui::mrNone)
                dialog.BitBtnCancelar->Click();
        });
    };
}

TEST_F(QbeServerTest, ClickRunsTheOwnerHandlerThenTheCriteriaDialog) {
    std::vector<QString> order;
    // Only notes its turn and the sender; together with the entry from the dialog it proves that
    // the owner's handler runs first.
    qbe_->OnClick = [&](rtl::TComponent* sender) {
        EXPECT_EQ(sender, qbe_);
        order.push_back("owner");
    };
    QStringList labels;
    bool refusedKeptOpen = false;
    duringDialog(*qbe_, [&](TVQbeDialogo& dialog) {
        order.push_back("dialog");
        for (int i = 0; i < dialog.RowCount(); ++i)
            labels << dialog.RowLabel(i);
        const int empl = dialog.RowOf("COD_EMPL");
        const int company = dialog.RowOf("COD_EMPR");
        // "12a4" does not read as a number, so accepting must show the error and leave the dialog
        // open for a correction.
        dialog.SetValor(empl, "12a4");
        dialog.BitBtnAceptar->Click();
        // Has to be read here, inside the modal loop; after the click returns, the dialog is no
        // longer open.
        refusedKeptOpen = dialog.Modal() && dialog.ModalResult() == ui::mrNone;
        // Emptied again, so the field gives no criterion and the second attempt depends on the
        // company alone.
        dialog.SetValor(empl, "");
        dialog.SetOperador(company, qoMayor);
        dialog.SetValor(company, "1");
        dialog.BitBtnAceptar->Click();
    });
    qbe_->Kquery("");
    // The fields exist only after the query has been opened, and the label must be set before the
    // click, since the dialog takes its row labels from them.
    query_->FieldByName("COD_EMPL")->SetDisplayLabel("Identificación Empleado");
    qbe_->Click();
    EXPECT_EQ(order, (std::vector<QString>{"owner", "dialog"}));
    EXPECT_EQ(labels.size(), query_->FieldCount());
    EXPECT_TRUE(labels.contains("Identificación Empleado")) << labels.join(",").toStdString();
    EXPECT_TRUE(refusedKeptOpen);
    // Just one error: the refused value gives it, and the corrected second attempt adds none.
    ASSERT_EQ(dialogs_.Count(ui::ScriptedDialogs::kShowError), 1);
    EXPECT_EQ(dialogs_.Last(ui::ScriptedDialogs::kShowError)->text,
              "El valor '12a4' del campo Identificación Empleado no es un número válido");
    EXPECT_EQ(qbe_->UltimaCondicion(), " AND P.COD_EMPR > 1");
    EXPECT_EQ(query_->RecordCount(), direct(" AND P.COD_EMPR > 1"));
    EXPECT_GT(query_->RecordCount(), 0);
}

TEST_F(QbeServerTest, AnErrorInTheOwnerHandlerEndsTheClick) {
    bool dialogShown = false;
    qbe_->OnDialogo = [&](TVQbeDialogo&) { dialogShown = true; };
    // Stands for an owner's check that fails. Click() must not let the exception out; it shows the
    // message and ends without opening the dialog.
    qbe_->OnClick = [](rtl::TComponent*) {
        throw rtl::Exception("El prototipo base deducciones de ley es un dato obligatorio.");
    };
    qbe_->Click();
    EXPECT_FALSE(dialogShown);
    // The dataset was not open before the click, so this shows that no query was run.
    EXPECT_FALSE(query_->Active());
    ASSERT_NE(dialogs_.Last(ui::ScriptedDialogs::kShowError), nullptr);
    EXPECT_EQ(dialogs_.Last(ui::ScriptedDialogs::kShowError)->text,
              "El prototipo base deducciones de ley es un dato obligatorio.");
}

TEST_F(QbeServerTest, CancelLeavesTheDatasetAsItWas) {
    qbe_->Kquery(" AND P.COD_EMPR = 2");
    const int before = query_->RecordCount();
    // The steps type a value but accept nothing, so duringDialog() cancels the dialog.
    duringDialog(*qbe_, [](TVQbeDialogo& dialog) { dialog.SetValor(dialog.RowOf("COD_EMPR"), "1"); });
    qbe_->Click();
    // Neither the last condition nor the rows change, although the dialog held a different company
    // when it was cancelled.
    EXPECT_EQ(qbe_->UltimaCondicion(), " AND P.COD_EMPR = 2");
    EXPECT_EQ(query_->RecordCount(), before);
}

} // namespace

TEST_F(QbeServerTest, TheFixedFieldJoinsCriteriaThatDoNotNameIt) {
    // The fixed field adds its value to whatever the user asks, unless the criteria already name
    // that field.
    qbe_->CampoFijo = "COD_EMPR";
    // A function and not a plain value, so it can give the current company, or none, at each
    // click.
    qbe_->ValorFijo = [] { return std::optional<int>(2); };
    const struct {
        const char* name;
        const char* empresa; // the value typed for COD_EMPR ("" none)
        const char* apellido;
        int company; // the company every row must belong to (0: none asked)
        // With other criteria present, these are put in parentheses before the fixed condition is
        // added, so it applies to them as a whole. When the user asks for company 1, only that
        // condition remains and the fixed 2 is not added.
        const char* condition;
    } cases[] = {
        {"no criteria", "", "", 2, " AND P.COD_EMPR = 2"},
        {"other criteria", "", "M", 2, " AND (E.APE_EMPL < 'M') AND P.COD_EMPR = 2"},
        {"the company chosen in the criteria", "1", "", 1, " AND P.COD_EMPR = 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets both values in every case, with "" where none is wanted, so nothing depends on what
        // the dialog shows at the start.
        duringDialog(*qbe_, [&](TVQbeDialogo& dialog) {
            dialog.SetValor(dialog.RowOf("COD_EMPR"), c.empresa);
            dialog.SetOperador(dialog.RowOf("APE_EMPL"), qoMenor);
            dialog.SetValor(dialog.RowOf("APE_EMPL"), c.apellido);
            dialog.BitBtnAceptar->Click();
        });
        qbe_->Click();
        EXPECT_EQ(qbe_->UltimaCondicion().toStdString(), c.condition);
        // Without any rows the loop below would check nothing, so an empty result ends the test.
        ASSERT_GT(query_->RecordCount(), 0);
        EXPECT_EQ(query_->RecordCount(), direct(c.condition));
        for (query_->First(); !query_->Eof(); query_->Next())
            EXPECT_EQ(query_->FieldByName("COD_EMPR")->AsInteger(), c.company);
    }
    // Without a value (no company selected) nothing is added.
    qbe_->ValorFijo = [] { return std::optional<int>(); };
    duringDialog(*qbe_, [](TVQbeDialogo& dialog) {
        dialog.SetValor(dialog.RowOf("COD_EMPR"), "");
        dialog.BitBtnAceptar->Click();
    });
    qbe_->Click();
    // The empty result also shows that the condition of the last case was replaced and not kept.
    EXPECT_EQ(qbe_->UltimaCondicion().toStdString(), "");
}
