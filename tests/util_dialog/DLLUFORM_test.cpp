// The lookup dialog driven through its real widgets (keys, clicks, double clicks) on a demo SQLite
// database reached through the application server in this process.
#include "util/DLLUFORM.h"

#include "platform/remote/connection.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/formatsettings.h"
#include "platform/ui/application.h"
#include "platform/ui/scripteddialogs.h"
#include "server/vzetlinadmr.h"
#include "tests/support/demo_server.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Drives the lookup dialog from the outside: a button component holds the query, titles and
// variables, the lookup runs modally, and a callback sends keys and clicks to the visible widgets.
// One in-process server and demo database serve the whole suite, while connection, button and
// dialog script are new for each test. The dialog is a process-wide object that survives from one
// lookup to the next, so tests that loop over cases reuse it unless they delete it. Results are
// checked in the button's values, the return value and the recorded message boxes.
const QString kConceptos = QStringLiteral("SELECT COD_CONC, NOM_CONC FROM NM_CONCE  WHERE COD_EMPR = 1");

// Gives gtest a plain QStringList, so that a whole list can be compared in one expectation.
QStringList Lista(const rtl::TStringList& list) {
    return list.items();
}

// Keeps the database static and the rest per test. A test may change the button freely, but the
// rows in the database are shared and must stay as the suite set them up.
class LookupDialog : public ::testing::Test {
protected:
    // The local server is registered before the demo target is created, and the extra rows go in
    // once for all tests. Codes 800 and 801 share the prefix "abono e" when case is ignored, so a
    // search has to read the next letter to tell them apart.
    static void SetUpTestSuite() {
        vzserver::registerInProcess();
        demo_ = new vztest::DemoTarget(false);
        // Two names that differ only after "abono e", in mixed letter case.
        demo_->exec(
            "INSERT INTO NM_CONCE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_CONC, NOM_CONC, TIP_CONC) "
            "VALUES ('demo', '2024-01-02 00:00:00.000', 'A', 1, 800, 'abono especial', 'I')");
        demo_->exec(
            "INSERT INTO NM_CONCE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_CONC, NOM_CONC, TIP_CONC) "
            "VALUES ('demo', '2024-01-02 00:00:00.000', 'A', 1, 801, 'Abono Extra', 'I')");
    }
    static void TearDownTestSuite() {
        delete demo_;
        demo_ = nullptr;
    }

    // Sets up the ordinary lookup: two columns, two titles that fit them and two variables. Tests
    // override just the part they are about.
    void SetUp() override {
        connection_.Protocol = QStringLiteral("local");
        connection_.Server = demo_->target();
        connection_.User = QStringLiteral("demo");
        connection_.Password = QStringLiteral("demo");
        button_.Name = QStringLiteral("VpfPrueba");
        button_.Conexion = &connection_;
        Configure({kConceptos}, {"Codigo", "Descripción"}, {"COD_CONC", "NOM_CONC"});
        button_.Titulo = QStringLiteral(" Lista de Conceptos");
    }
    // The form's destructor resets Captura to null, so the next test gets a new dialog. Deleting
    // here, before the fixture's members go, also means that the dialog does not outlive the
    // connection and button it was given. After a test that deleted it already, this is a delete
    // of null and does nothing.
    void TearDown() override { delete Captura; }

    // Replaces the three lists together, because titles and variables have to match the columns of
    // the query. An empty titles list is valid and leaves the field names as headings.
    void Configure(const QStringList& consulta, const QStringList& titulos, const QStringList& variables) {
        button_.Consulta = rtl::TStringList(consulta);
        button_.Titulos = rtl::TStringList(titulos);
        button_.Variables = rtl::TStringList(variables);
    }

    // Runs one lookup; `during` acts on the shown dialog. A dialog still open after it is cancelled
    // and reported, so that a failed step cannot leave the test waiting.
    bool Lookup(const std::function<void(TCaptura&)>& during) {
        bool leftOpen = false;
        // The timer is armed before the blocking call and fires in the event loop that the modal
        // dialog runs. Captura is read inside the callback because MostrarCaptura may create the
        // dialog only after this point. Capturing locals by reference works since this function is
        // still waiting in MostrarCaptura at that time.
        QTimer::singleShot(0, [&] {
            TCaptura& f = *Captura;
            EXPECT_TRUE(QTest::qWaitForWindowExposed(f.Widget()));
            during(f);
            // An ASSERT inside the callback returns from the callback alone, so the dialog can
            // still be waiting here. Modal without a result is the sign of that.
            if (f.Modal() && f.ModalResult() == ui::mrNone) {
                leftOpen = true;
                f.SetModalResult(ui::mrCancel);
            }
        });
        const bool result = MostrarCaptura(&button_);
        // Reported after the modal call has returned, so the failure is tied to this lookup and
        // the next one can still run.
        EXPECT_FALSE(leftOpen) << "the dialog was still open after the test's steps";
        return result;
    }

    // The inner Qt editor, so that simulated keys pass through the key press and change handlers
    // in their real order.
    static QLineEdit* Busqueda(TCaptura& f) { return f.edtBusqueda->LineEdit(); }
    // Reads the code from the dataset's current row, which is what acceptance collects, rather
    // than from the grid's selection.
    static int Codigo(TCaptura& f) { return f.CdsTmp->FieldByName(QStringLiteral("COD_CONC"))->AsInteger(); }
    // True while the modal loop runs and no result has been chosen, which tells a refused action
    // from one that closed the dialog.
    static bool Abierto(TCaptura& f) { return f.Modal() && f.ModalResult() == ui::mrNone; }
    // What the mouse sends for a double click: a click, then the double click itself.
    static void DobleClick(TCaptura& f, QPoint at) {
        // Qt item views take mouse events on their viewport, and the positions used here are in
        // viewport coordinates too.
        QWidget* viewport = f.DBGrid1->View()->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    }
    // Centre of the row's first cell. The row has to be scrolled into view, or the point falls
    // outside the viewport and the click misses it.
    static QPoint Celda(TCaptura& f, int row) {
        QTableView* view = f.DBGrid1->View();
        return view->visualRect(view->model()->index(row, 0)).center();
    }
    // Counts the calls that match in both kind and exact text, so a different message of the same
    // kind does not count.
    int Count(ui::ScriptedDialogs::Kind kind, const QString& text) const {
        int n = 0;
        for (const auto& c : dialogs_.Calls())
            n += (c.kind == kind && c.text == text) ? 1 : 0;
        return n;
    }

    static vztest::DemoTarget* demo_;
    // Declared before the button, which keeps a pointer to it, and so destroyed after the button.
    remote::Connection connection_{nullptr};
    TVPField button_{nullptr};
    ui::ScriptedDialogs dialogs_;
    // Built from dialogs_, so it has to be declared after it; destruction in reverse order ends
    // the scope while the script still exists.
    ui::ScopedDialogs scoped_{dialogs_};
};

vztest::DemoTarget* LookupDialog::demo_ = nullptr;

// The names carry blanks and mixed case on purpose: acceptance must trim and upper-case them
// before it looks up the fields. The second round runs on the same dialog as the first, which also
// shows that nothing is carried over from the earlier acceptance.
TEST_F(LookupDialog, ConceptListOfTheParameterFormReturnsTheChosenRow) {
    enum How { kEnter, kButton };
    for (How how : {kEnter, kButton}) {
        SCOPED_TRACE(how == kEnter ? "Enter" : "Aceptar");
        button_.Variables = rtl::TStringList(QStringList{" cod_conc", "Nom_Conc "});
        // One old value against two new ones: a count of 2 afterwards shows that the list was
        // replaced and not appended to.
        button_.Valores = rtl::TStringList(QStringList{"viejo"});
        bool criteriaShown = false;
        const bool accepted = Lookup([&](TCaptura& f) {
            f.VSDBQbe1->OnDialogo = [&](TVQbeDialogo&) { criteriaShown = true; };
            EXPECT_EQ(f.Caption(), QStringLiteral(" Lista de Conceptos"));
            // The statement has a WHERE, so the tag is 1 even though the button's own tag is 0.
            // The two tags mean different things.
            EXPECT_EQ(f.VSDBQbe1->Tag, 1);
            // Tag 0: every row at once, with the statement as the button holds it.
            EXPECT_EQ(f.CdsTmp->RecordCount(),
                      demo_->count("SELECT COUNT(*) FROM NM_CONCE WHERE COD_EMPR = 1"));
            // The double blank inside the statement must survive; blanks around it are left out of
            // the comparison.
            EXPECT_EQ(f.CdsTmp->CommandText.trimmed(), kConceptos);
            EXPECT_TRUE(f.BitBtnAceptar->Enabled());
            // The typed text becomes the integer 5 before the search, which moves the dataset to
            // the row with that code.
            QTest::keyClicks(Busqueda(f), QStringLiteral("5"));
            EXPECT_EQ(Codigo(f), 5);
            if (how == kEnter)
                QTest::keyClick(Busqueda(f), Qt::Key_Return);
            else
                QTest::mouseClick(f.BitBtnAceptar->PushButton(), Qt::LeftButton);
        });
        EXPECT_TRUE(accepted);
        EXPECT_FALSE(criteriaShown);
        ASSERT_EQ(button_.Valores.Count(), 2);
        EXPECT_EQ(button_.Valores[0], QStringLiteral("5"));
        EXPECT_EQ(button_.Valores[1].trimmed(), QStringLiteral("AUXILIO DE TRANSPORTE"));
        // The normalised names are written to the form's own list, so they are checked there and
        // not on the button.
        EXPECT_EQ(Lista(Captura->FVariables), (QStringList{"COD_CONC", "NOM_CONC"}));
        // The list is closed when the lookup ends, while the collected values remain available.
        EXPECT_FALSE(Captura->CdsTmp->Active());
        EXPECT_TRUE(dialogs_.Calls().empty());
    }
}

// The empty opening adds a false condition, and its first word depends on whether the query
// already has a WHERE. The second case hides it in lower case on the second line, so the search
// must cover every line and ignore case. The third has none and needs " WHERE 1=0".
TEST_F(LookupDialog, ListOpensEmptyWithTheConditionTheQueryCallsFor) {
    struct Case {
        QStringList consulta;
        QString tail;
        int tag;
    };
    const Case cases[] = {
        {{kConceptos}, " AND 1=0", 1},
        {{"select cod_prot, nom_prot from nm_tprot", "where cod_empr = 1"}, " AND 1=0", 1},
        {{"SELECT COD_PROG, NOM_PROG FROM GN_PROGR"}, " WHERE 1=0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.consulta.join(" / ").toStdString());
        // No titles and no variables: the headings stay as field names, and no message about
        // titles interrupts the cases.
        Configure(c.consulta, {}, {});
        button_.Tag = 1; // criteria first: the dialog is seen while the list is still empty
        // Created ahead of the lookup so that the criteria handler is in place before the form is
        // shown. MostrarCaptura finds Captura set and uses this instance.
        Captura = new TCaptura(&ui::Application());
        bool seen = false;
        Captura->VSDBQbe1->OnDialogo = [&](TVQbeDialogo& d) {
            seen = true;
            TCaptura& f = *Captura;
            EXPECT_TRUE(f.CdsTmp->Active());
            // The columns are known although no row was read, which is what the false condition is
            // for.
            EXPECT_EQ(f.CdsTmp->FieldCount(), 2);
            EXPECT_EQ(f.CdsTmp->RecordCount(), 0);
            EXPECT_FALSE(f.BitBtnAceptar->Enabled());
            EXPECT_TRUE(f.CdsTmp->CommandText.endsWith(c.tail)) << f.CdsTmp->CommandText.toStdString();
            EXPECT_EQ(f.VSDBQbe1->Tag, c.tag);
            d.Aceptar(); // no criteria: every row
        };
        const bool accepted = Lookup([&](TCaptura& f) {
            EXPECT_GT(f.CdsTmp->RecordCount(), 0);
            EXPECT_TRUE(f.BitBtnAceptar->Enabled());
            QTest::keyClick(Busqueda(f), Qt::Key_Escape);
        });
        EXPECT_TRUE(seen);
        // Escape gives Cancel, so the lookup reports false even though rows were loaded.
        EXPECT_FALSE(accepted);
        // Each case starts from a new dialog; the destructor clears Captura, so the allocation in
        // the next round does not replace a live one.
        delete Captura;
    }
}

// Criteria that match nothing leave an open list without rows. Double click, Enter and the
// disabled button must then all fail to accept, and the values the button held before must survive
// the cancel.
TEST_F(LookupDialog, EmptyListOffersOnlyCancel) {
    button_.Tag = 1;
    button_.Valores = rtl::TStringList(QStringList{"previo"});
    Captura = new TCaptura(&ui::Application());
    Captura->VSDBQbe1->OnDialogo = [](TVQbeDialogo& d) {
        // No concept has the code 9999, so the query runs normally and returns zero rows.
        d.SetValor(d.RowOf(QStringLiteral("COD_CONC")), QStringLiteral("9999"));
        d.Aceptar();
    };
    const bool accepted = Lookup([&](TCaptura& f) {
        EXPECT_EQ(f.CdsTmp->RecordCount(), 0);
        EXPECT_FALSE(f.BitBtnAceptar->Enabled());
        // A fixed point, because an empty grid has no cell whose rectangle could be asked for.
        DobleClick(f, QPoint(40, 10));
        EXPECT_TRUE(Abierto(f));
        // Enter goes to the default button, which is disabled here, so the dialog has to stay
        // open.
        QTest::keyClick(Busqueda(f), Qt::Key_Return);
        EXPECT_TRUE(Abierto(f));
        QTest::mouseClick(f.BitBtn2->PushButton(), Qt::LeftButton);
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(Lista(button_.Valores), QStringList{"previo"});
}

// Titles are applied only when their number equals the number of columns. With three titles for
// two columns, both the headings and the combo fall back to field names, and the list stays
// usable.
TEST_F(LookupDialog, HeadingsComeFromTitulosWhenTheyFitTheColumns) {
    const QString mensaje = QStringLiteral("[Error en TITULOS][Falta definicion de titulos]");
    struct Case {
        QStringList titulos;
        QStringList headings;
        int messages;
    };
    const Case cases[] = {
        {{"Codigo", "Descripción"}, {"Codigo", "Descripción"}, 0},
        {{"Codigo", "Descripción", "Tipo"}, {"COD_CONC", "NOM_CONC"}, 2}, // at both openings
        {{}, {"COD_CONC", "NOM_CONC"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titulos.join(",").toStdString());
        // The script records calls across lookups, so it is emptied to let each case count its own
        // messages.
        dialogs_.Clear();
        button_.Titulos = rtl::TStringList(c.titulos);
        Lookup([&](TCaptura& f) {
            ASSERT_EQ(f.DBGrid1->ColumnCount(), 2);
            EXPECT_EQ((QStringList{f.DBGrid1->ColumnTitle(0), f.DBGrid1->ColumnTitle(1)}), c.headings);
            EXPECT_EQ(Lista(f.CmbCampos->Items), c.headings);
            // The codes stay field names whatever the headings show, since the search uses them to
            // find the column.
            EXPECT_EQ(Lista(f.CmbCampos->Codigos), (QStringList{"COD_CONC", "NOM_CONC"}));
            EXPECT_EQ(f.CmbCampos->ItemIndex(), 0);
            QTest::keyClick(Busqueda(f), Qt::Key_Escape);
        });
        EXPECT_EQ(Count(ui::ScriptedDialogs::kShowMessage, mensaje), c.messages);
        // The total must equal the expected count, so an unexpected dialog of another kind or text
        // fails too.
        EXPECT_EQ(static_cast<int>(dialogs_.Calls().size()), c.messages);
    }
}

TEST_F(LookupDialog, IncrementalSearchFindsTheFirstRowBeginningWithTheTextInAnyCase) {
    Lookup([&](TCaptura& f) {
        f.CmbCampos->SeleccionarUsuario(1); // the user picks "Descripción"
        ASSERT_EQ(f.CmbCampos->Codigo(), QStringLiteral("NOM_CONC"));
        int expected = -1;
        // Finds the expected row by scanning the grid's text, independently of the dataset's own
        // search, and stops at the first match.
        for (int r = 0; r < f.DBGrid1->RowCount() && expected < 0; ++r)
            if (f.DBGrid1->CellText(r, 1).toUpper().startsWith(QStringLiteral("AB")))
                expected = r;
        ASSERT_GE(expected, 0);

        QTest::keyClicks(Busqueda(f), QStringLiteral("ab"));
        // RecNo counts from 1 and grid rows from 0, hence the added one.
        EXPECT_EQ(f.CdsTmp->RecNo(), expected + 1);
        EXPECT_EQ(f.DBGrid1->CurrentRow(), expected);
        QTest::keyClicks(Busqueda(f), QStringLiteral("ONO ex"));
        // The text is now "abONO ex": the "x" rules out "abono especial" and leaves "Abono Extra".
        EXPECT_EQ(Codigo(f), 801);
        QTest::keyClicks(Busqueda(f), QStringLiteral("q")); // nothing matches: the row stays
        EXPECT_EQ(Codigo(f), 801);
        EXPECT_EQ(f.edtBusqueda->Text(), QStringLiteral("abONO exq"));

        // Search by value: the value's text becomes the search text.
        f.edtValor->SetText(QStringLiteral("ABONO ES"));
        // Copying the value into the search box fires its change handler, so the search runs
        // without any key being pressed.
        QTest::mouseClick(f.SpeedButton1->ToolButton(), Qt::LeftButton);
        EXPECT_EQ(f.edtBusqueda->Text(), QStringLiteral("ABONO ES"));
        EXPECT_EQ(Codigo(f), 800);

        // Another column empties both texts and the row stays.
        f.CmbCampos->SeleccionarUsuario(0);
        EXPECT_TRUE(f.edtBusqueda->Text().isEmpty());
        EXPECT_TRUE(f.edtValor->Text().isEmpty());
        EXPECT_EQ(Codigo(f), 800);
        QTest::keyClick(Busqueda(f), Qt::Key_Escape);
    });
}

// Uses the integer column, where "1a" cannot be converted. Before each key the dialog remembers
// the current text, and a failed conversion puts that text back without a message.
TEST_F(LookupDialog, KeystrokeThatDoesNotConvertIsUndoneSilently) {
    Lookup([&](TCaptura& f) {
        ASSERT_EQ(f.CmbCampos->Codigo(), QStringLiteral("COD_CONC"));
        QTest::keyClicks(Busqueda(f), QStringLiteral("1"));
        EXPECT_EQ(Codigo(f), 1);
        // Put in only to show that undoing a keystroke also empties the value box.
        f.edtValor->SetText(QStringLiteral("7"));
        QTest::keyClicks(Busqueda(f), QStringLiteral("a"));
        EXPECT_EQ(f.edtBusqueda->Text(), QStringLiteral("1"));
        EXPECT_TRUE(f.edtValor->Text().isEmpty());
        EXPECT_EQ(Codigo(f), 1);
        // Typing goes on after the restored text.
        QTest::keyClicks(Busqueda(f), QStringLiteral("2"));
        // "12" and not "21" shows that the cursor was left at the end of the restored text.
        EXPECT_EQ(f.edtBusqueda->Text(), QStringLiteral("12"));
        EXPECT_EQ(Codigo(f), 12);
        // A value that does not convert is refused the same way.
        f.edtValor->SetText(QStringLiteral("x1"));
        // The button remembers "12" before it copies "x1" over it, so the refusal returns to "12"
        // and not to an older text.
        QTest::mouseClick(f.SpeedButton1->ToolButton(), Qt::LeftButton);
        EXPECT_EQ(f.edtBusqueda->Text(), QStringLiteral("12"));
        EXPECT_TRUE(f.edtValor->Text().isEmpty());
        // A change without a keystroke (a paste) whose remembered text does not convert either
        // ends with the empty text, not with a text the column cannot hold.
        f.CmbCampos->SeleccionarUsuario(1);
        QTest::keyClicks(Busqueda(f), QStringLiteral("ab")); // remembers "a"
        f.CmbCampos->SeleccionarUsuario(0);
        // insert() sends no key press, so the remembered text is still "a" from the other column.
        // "x" fails, "a" is put back and fails as well, and the second failure ends with the empty
        // text.
        Busqueda(f)->insert(QStringLiteral("x"));
        EXPECT_TRUE(f.edtBusqueda->Text().isEmpty());
        QTest::keyClick(Busqueda(f), Qt::Key_Escape);
    });
    EXPECT_TRUE(dialogs_.Calls().empty());
}

// A double click closes the dialog with a Cancel result, and yet the lookup must report
// acceptance. The second lookup checks that this mark does not leak: a real cancel afterwards
// returns false and leaves the values alone.
TEST_F(LookupDialog, DoubleClickAcceptsTheRowAndALaterCancelKeepsTheValues) {
    QStringList expected;
    const bool accepted = Lookup([&](TCaptura& f) {
        // Index 3 is the fourth row, so more than three are needed.
        ASSERT_GT(f.DBGrid1->RowCount(), 3);
        expected = QStringList{f.DBGrid1->CellText(3, 0), f.DBGrid1->CellText(3, 1)};
        DobleClick(f, Celda(f, 3));
    });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(Captura->ModalResult(), ui::mrCancel); // the dialog itself closed with Cancel
    EXPECT_EQ(Lista(button_.Valores), expected);

    TCaptura* first = Captura;
    const bool again = Lookup([&](TCaptura& f) {
        QTest::keyClicks(Busqueda(f), QStringLiteral("1"));
        // Escape is sent to the grid this time, so cancelling must not depend on the search box
        // having the focus.
        QTest::keyClick(f.DBGrid1->View(), Qt::Key_Escape);
    });
    EXPECT_FALSE(again);
    EXPECT_EQ(Captura, first); // the same dialog serves every lookup
    EXPECT_EQ(Lista(button_.Valores), expected);
}

// Values are collected in order until a variable fails. With "12" typed, the first variable gives
// "12", the second stops the loop and the third is not reached. The dialog still closes as
// accepted, so the caller receives a shorter list than it asked for.
TEST_F(LookupDialog, AcceptanceStopsAtAnEmptyOrUnknownVariable) {
    struct Case {
        QStringList variables;
        ui::ScriptedDialogs::Kind kind;
        QString message; // a part of it
    };
    const Case cases[] = {
        {{"COD_CONC", "  ", "NOM_CONC"},
         ui::ScriptedDialogs::kShowMessage,
         "[Error en VARIABLES][Linea (2) vacia ]"},
        {{"COD_CONC", "NO_EXISTE", "NOM_CONC"}, ui::ScriptedDialogs::kShowError, "NO_EXISTE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variables.join(",").toStdString());
        dialogs_.Clear();
        button_.Variables = rtl::TStringList(c.variables);
        // Emptied so that the "12" found afterwards can come only from this case.
        button_.Valores.Clear();
        const bool accepted = Lookup([&](TCaptura& f) {
            QTest::keyClicks(Busqueda(f), QStringLiteral("12"));
            QTest::keyClick(Busqueda(f), Qt::Key_Return);
        });
        EXPECT_TRUE(accepted);
        EXPECT_EQ(Lista(button_.Valores), QStringList{"12"});
        ASSERT_EQ(dialogs_.Calls().size(), 1u);
        EXPECT_EQ(dialogs_.Calls()[0].kind, c.kind);
        EXPECT_TRUE(dialogs_.Calls()[0].text.contains(c.message)) << dialogs_.Calls()[0].text.toStdString();
    }
}

// The unknown second variable raises an error in both attempts. In the double click the error
// comes before the close, so the dialog stays; Enter also has the button's own OK result, so the
// dialog closes despite the error.
TEST_F(LookupDialog, FailedDoubleClickKeepsTheDialogOpenAndLeavesNoStaleValues) {
    button_.Variables = rtl::TStringList(QStringList{"COD_CONC", "NO_EXISTE"});
    QString expected;
    const bool accepted = Lookup([&](TCaptura& f) {
        expected = f.DBGrid1->CellText(2, 0);
        DobleClick(f, Celda(f, 2));
        EXPECT_TRUE(Abierto(f)); // the error ended the double click before it closed the dialog
        QTest::keyClick(Busqueda(f), Qt::Key_Return);
    });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(dialogs_.Count(ui::ScriptedDialogs::kShowError), 2);
    ASSERT_EQ(button_.Valores.Count(), 1); // collected once, not once per attempt
    EXPECT_EQ(button_.Valores[0], expected);
}

// A blank format, with or without spaces, is replaced in the process settings themselves, while a
// filled one is kept as it is.
TEST_F(LookupDialog, EmptyShortDateFormatBecomesTheDefaultForTheProcess) {
    struct Case {
        QString before;
        QString after;
    };
    for (const Case& c : {Case{"", "dd/MM/yyyy"}, Case{"  ", "dd/MM/yyyy"}, Case{"d/MM/yyyy", "d/MM/yyyy"}}) {
        SCOPED_TRACE(c.before.toStdString());
        rtl::FormatSettings fs = rtl::FormatSettings::english();
        fs.ShortDateFormat = c.before;
        // Puts the case's settings in force for this round only; the lookup then changes this
        // active copy.
        rtl::ScopedFormatSettings scoped(fs);
        Lookup([&](TCaptura& f) {
            EXPECT_EQ(f.VSDBQbe1->FormatoFecha, c.after);
            QTest::keyClick(Busqueda(f), Qt::Key_Escape);
        });
        EXPECT_EQ(rtl::formatSettings().ShortDateFormat, c.after);
    }
}

// Covers a leap day and the first day of a year; 2005 also shows that the two-digit year keeps its
// leading zero, as "05".
TEST_F(LookupDialog, VersionLabelShowsTheYearOfToday) {
    struct Case {
        std::uint16_t year, month, day;
        QString text;
    };
    for (const Case& c : {Case{2024, 2, 29, "Versión 24.0 2024"}, Case{2005, 1, 1, "Versión 05.0 2005"}}) {
        SCOPED_TRACE(c.text.toStdString());
        // The fraction 0.5 is noon, so the label is built from a moment inside the day and not
        // from its boundary.
        rtl::SetFixedNowForTests(rtl::EncodeDate(c.year, c.month, c.day) + 0.5);
        QString shown;
        Lookup([&](TCaptura& f) {
            shown = f.LblVersion->Caption();
            QTest::keyClick(Busqueda(f), Qt::Key_Escape);
        });
        rtl::SetFixedNowForTests(0);
        EXPECT_EQ(shown, c.text);
    }
}

} // namespace

// Measures the labels with the font in use instead of comparing fixed sizes, because the platform
// may substitute the form's font.
TEST_F(LookupDialog, InformationPanelShowsItsWholeTextsAndAPicture) {
    Lookup([](TCaptura& f) {
        // Every label of the panel shows its whole text inside the panel, whatever font draws it.
        for (ui::TLabel* l : {f.LblFabricante, f.LblDerechos, f.LblVersion}) {
            SCOPED_TRACE(l->Name.toStdString());
            QLabel* label = l->Label();
            // A wrapped label needs a height that depends on its width, while a single-line label
            // has one natural size. The width check below therefore applies only to labels without
            // wrapping.
            const int needed =
                label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            EXPECT_LE(needed, label->height()) << "the text is cut at the bottom";
            if (!label->wordWrap()) {
                EXPECT_LE(label->sizeHint().width(), label->width()) << "the text is cut at the right";
            }
            EXPECT_LE(l->Left() + l->Width(), f.PnlInformacion->ClientWidth()) << "beyond the panel";
            EXPECT_TRUE(l->Widget()->isVisible());
        }
        EXPECT_EQ(f.LblDerechos->Caption(), QStringLiteral("Todos los derechos reservados"));
        EXPECT_FALSE(f.ImgVelora->Label()->pixmap().isNull());
        f.SetModalResult(ui::mrCancel);
    });
}
