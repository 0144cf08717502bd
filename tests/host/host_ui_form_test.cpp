// The base process form on the in-process application server, and the interface components.
#include "host/OVGnProceOP.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/scripteddialogs.h"
#include "tests/support/demo_server.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QTableView>
#include <gtest/gtest.h>

namespace {

// A module's form: its overrides run the base handler first, as the derived forms do.
class TFrmPrueba : public TFrmFormaProcesos {
public:
    using TFrmFormaProcesos::TFrmFormaProcesos;
    // The base handler sets the application's Tag, so the value is recorded after it; recording
    // first would store the previous company.
    void cmbEmpresaChange(rtl::TComponent* sender) override {
        TFrmFormaProcesos::cmbEmpresaChange(sender);
        tagsSeen.push_back(static_cast<int>(ui::Application().Tag));
    }
    // Counts the runs of the handler, so a test can tell that a change of size really reached it.
    void FormResize(rtl::TComponent* sender) override {
        TFrmFormaProcesos::FormResize(sender);
        ++resizes;
    }
    // One entry per run of the change handler, in order. It shows both the companies set and that
    // no extra run took place.
    std::vector<int> tagsSeen;
    int resizes = 0;
};

// The form takes its login and company from global variables, so the fixture fills them before any
// form exists and open() adds the user and the company. Each test has its own in-process server on
// SQLite.
class BaseFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig_ = std::make_unique<vztest::ServerRig>(false, false);
        gStProtocolo = rig_->protocol();
        gStParSrv = rig_->server();
        gStParPas = "demo";
        // Session, user and Tag start out empty, so the values the tests find later can only come
        // from creating the form.
        gInSessionID = 0;
        gStCodiUsua.clear();
        ui::Application().Tag = 0;
    }
    void TearDown() override {
        // The form goes first, while the session values and the server it works with are still
        // there.
        form_.reset();
        SDCOMConnection::SetSessionValues({});
    }
    // The globals must be set before the creation, which logs in and selects the company. If
    // DoCreate() throws, form_ already holds the new form, and the caller has to release it before
    // going on.
    TFrmPrueba& open(const QString& user, const QString& company) {
        gStParUsu = user;
        gStParEmp = company;
        form_ = std::make_unique<TFrmPrueba>(nullptr);
        form_->DoCreate();
        return *form_;
    }

    ui::ScriptedDialogs dialogs_;
    // Refers to dialogs_ and so must be declared after it. It directs the dialogs there for as
    // long as the fixture lives, so that no test waits for a user.
    ui::ScopedDialogs scoped_{dialogs_};
    std::unique_ptr<vztest::ServerRig> rig_;
    std::unique_ptr<TFrmPrueba> form_;
};

TEST_F(BaseFormTest, CompanySelectorListsOnlyTheGrantedCompanies) {
    // "consulta" holds company 2 only.
    TFrmPrueba& f = open("CONSULTA", "2");
    EXPECT_EQ(f.cmbEmpresa->Codigos.items(), QStringList{"2"});
    EXPECT_EQ(f.cmbEmpresa->Combo()->count(), 1);
    EXPECT_EQ(f.cmbEmpresa->ItemIndex(), 0);
    EXPECT_EQ(ui::Application().Tag, 2);
    // A single entry: the handler runs once for the initial company, not again while the list is
    // being filled.
    EXPECT_EQ(f.tagsSeen, std::vector<int>{2});
    EXPECT_EQ(gStCodiEmpr, "2");
    EXPECT_EQ(gStCodiUsua, "consulta"); // as the user master spells it
    EXPECT_GT(gInSessionID, 0);
    EXPECT_EQ(f.CdsGnEmpre->RecordCount(), 1);
    EXPECT_FALSE(f.ImgVelora->Empty()); // the company's logo from BMP_REPO
    EXPECT_EQ(f.ImgVelora->Width(), 181);
    EXPECT_EQ(f.ImgVelora->Height(), 57);
}

TEST_F(BaseFormTest, ChangingTheCompanySetsTheTagAndMovesTheCompanies) {
    TFrmPrueba& f = open("demo", "3");
    const int granted = rig_->target().count("SELECT COUNT(*) FROM GN_USEMP WHERE COD_USUA = 'demo'");
    // The test moves through companies 3, 1 and 2, so the user needs at least three.
    ASSERT_GE(granted, 3);
    EXPECT_EQ(f.cmbEmpresa->Items.Count(), granted);
    EXPECT_EQ(f.cmbEmpresa->Codigo(), "3"); // the session's company, granted
    EXPECT_EQ(ui::Application().Tag, 3);

    // Selects as a user would, which runs the change handler. It sets the Tag and moves the
    // companies dataset to the chosen record.
    f.cmbEmpresa->SeleccionarUsuario(f.cmbEmpresa->IndexOfCodigo("1"));
    EXPECT_EQ(ui::Application().Tag, 1);
    EXPECT_EQ(f.CdsGnEmpre->FieldByName("COD_EMPR")->AsInteger(), 1);
    EXPECT_EQ(f.tagsSeen, (std::vector<int>{3, 1}));
    // A program's selection does not run the handler.
    f.cmbEmpresa->SetItemIndex(f.cmbEmpresa->IndexOfCodigo("2"));
    // Company 2 is now selected, yet the Tag stays at 1, because SetItemIndex() does not run the
    // handler.
    EXPECT_EQ(ui::Application().Tag, 1);
}

TEST_F(BaseFormTest, ACompanyThatIsNotGrantedOrNotACodeStopsTheCreation) {
    // Never another company in its place: the form is not created and the message says why.
    const struct {
        const char* user;
        const char* company;
        const char* message;
    } cases[] = {
        {"CONSULTA", "1", "no tiene acceso a la empresa 1"},
        {"demo", "99", "no tiene acceso a la empresa 99"},
        {"demo", "abc", "no es un código de empresa"},
        {"demo", "1x", "no es un código de empresa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.company);
        try {
            open(c.user, c.company);
            ADD_FAILURE() << "the form was created with company " << c.company;
        } catch (const rtl::Exception& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.message))) << e.Message().toStdString();
        }
        // The failed form is still in form_, because open() stores it before running the creation.
        form_.reset();
    }
    // An empty company takes the first granted one.
    TFrmPrueba& f = open("CONSULTA", "");
    EXPECT_EQ(f.cmbEmpresa->Codigo(), "2");
}

TEST_F(BaseFormTest, ALoginThatFailsStopsTheCreation) {
    // SetUp has already stored the right password, and the form reads it only when it is created,
    // so changing it here is enough.
    gStParPas = "otra";
    EXPECT_THROW(open("demo", "1"), rtl::Exception);
}

TEST_F(BaseFormTest, ResizeThroughCambiarTamanoAndCambiarAltura) {
    TFrmPrueba& f = open("demo", "1");
    // Creating the form may already have run the handler, so the check compares with this count
    // and not with zero.
    const int before = f.resizes;
    f.CambiarTamano(900, 700);
    EXPECT_EQ(f.Width(), 900);
    EXPECT_EQ(f.Height(), 700);
    EXPECT_GT(f.resizes, before);
    const int client = f.ClientHeight();
    // The three panels must fill the client area without a gap: Panel2 across the full width,
    // Panel3 against the bottom edge, and the main panel with whatever height the other two leave.
    EXPECT_EQ(f.Panel2->Width(), f.ClientWidth());
    EXPECT_EQ(f.Panel3->Top(), client - f.Panel3->Height());
    EXPECT_EQ(f.PnlFrmPrncpal->Height(), client - f.Panel2->Height() - f.Panel3->Height());
    EXPECT_EQ(f.PnlVelora->Left() + f.PnlVelora->Width(), f.GridPanel1->ClientWidth()); // logo on the right

    // Changes the height alone; the width stays at 900 and the main panel takes up the whole
    // difference.
    f.CambiarAltura(500);
    EXPECT_EQ(f.Width(), 900);
    EXPECT_EQ(f.Height(), 500);
    EXPECT_EQ(f.PnlFrmPrncpal->Height(), f.ClientHeight() - f.Panel2->Height() - f.Panel3->Height());
}

TEST_F(BaseFormTest, ReportsOfTheGivenModulesPreviewInsideTheForm) {
    TFrmPrueba& f = open("demo", "1");
    // Bare components are enough, as the form is looked up by the module's address. The second one
    // is not assigned and must find no form.
    rtl::TComponent module(nullptr), other(nullptr);
    f.CvAsignarRptPreview({&module});
    EXPECT_EQ(TFrmFormaProcesos::FormaPreviewDe(&module), &f);
    EXPECT_EQ(TFrmFormaProcesos::FormaPreviewDe(&other), nullptr);

    f.Show();
    auto* preview = new QWidget();
    // The form takes the parentless widget into its main panel and hides the module's own area
    // while the preview is there.
    f.MostrarPreview(preview);
    EXPECT_FALSE(f.ScBFrm->Visible());
    EXPECT_EQ(preview->parentWidget(), f.PnlFrmPrncpal->ClientWidget());
    f.CambiarTamano(1000, 640);
    // The preview has to follow a later resize too, not just take the panel's size when it is
    // first shown.
    EXPECT_EQ(preview->geometry(), f.PnlFrmPrncpal->ClientRect());
    // The form has to notice the widget's destruction by itself: it shows the module's area again
    // and drops its pointer, which would otherwise dangle.
    delete preview; // the preview closed: the module's area is back
    EXPECT_TRUE(f.ScBFrm->Visible());
    EXPECT_EQ(f.Preview(), nullptr);

    // With the form gone, the module must find none, or a later report would be sent to a
    // destroyed form.
    form_.reset();
    EXPECT_EQ(TFrmFormaProcesos::FormaPreviewDe(&module), nullptr);
}

TEST(HostControls, GridPaintsAlternatingRowsAndTheFocusedRow) {
    rtl::TComponent owner(nullptr);
    auto* data = new data::TClientDataSet(&owner);
    // The field has to be defined before CreateDataSet(), which builds the empty table from the
    // definitions.
    data->FieldDefs().Add("COD", data::ftInteger);
    data->CreateDataSet();
    for (int i = 1; i <= 4; ++i)
        data->AppendRecord({rtl::Variant(i)});
    auto* source = new data::TDataSource(&owner);
    source->SetDataSet(data);
    auto* grid = new TVeloraDBgrid(&owner);
    grid->SetColorFilaA(ui::clWhite);
    grid->SetColorFilaB(ui::clInfoBk);
    grid->SetColorFoco(ui::clHighlight);
    grid->SetDataSource(source);
    data->First();
    data->Next(); // the second row has the focus
    // Asks the view's model for the background colour of the first column, so the colours are
    // checked without painting anything.
    auto background = [&](int row) {
        QAbstractItemModel* m = grid->View()->model();
        return m->data(m->index(row, 0), Qt::BackgroundRole).value<QColor>();
    };
    // Rows count from 0: even ones take colour A, odd ones colour B. Row 1 would have B but shows
    // the focus colour, because the current record takes precedence; row 3 shows B as usual.
    EXPECT_EQ(background(0), ui::ToQColor(ui::clWhite));
    EXPECT_EQ(background(1), ui::ToQColor(ui::clHighlight));
    EXPECT_EQ(background(2), ui::ToQColor(ui::clWhite));
    EXPECT_EQ(background(3), ui::ToQColor(ui::clInfoBk));
    EXPECT_EQ(grid->ColorFilaB(), ui::clInfoBk);
}

TEST(HostControls, LookupButtonKeepsItsSettingsAndRunsItsClick) {
    rtl::TComponent owner(nullptr);
    auto* vpf = new TVPField(&owner);
    vpf->Titulo = " Lista de Conceptos";
    vpf->Titulos.Add("Codigo");
    vpf->Titulos.Add("Descripción");
    // The line break separates the names, so the list has two entries, as the count below
    // confirms.
    vpf->Variables.SetText("COD_CONC\nNOM_CONC");
    vpf->Destino = "COD_BASA";
    vpf->Consulta.SetText("SELECT COD_CONC, NOM_CONC FROM NM_CONCE  WHERE COD_EMPR = 1");
    rtl::TComponent* clicked = nullptr;
    // Plays the part of the owner's handler, which fills in the chosen values. The sender is kept
    // to check that it is the button itself.
    vpf->OnClick = [&](rtl::TComponent* sender) {
        clicked = sender;
        vpf->Valores.Clear();
        vpf->Valores.Add("10");
    };
    vpf->Click();
    EXPECT_EQ(clicked, vpf);
    EXPECT_EQ(vpf->Valores.items(), QStringList{"10"});
    EXPECT_EQ(vpf->Variables.Count(), 2);
    EXPECT_EQ(vpf->Titulos[1], "Descripción");
    EXPECT_EQ(vpf->Width(), 24);
}

TEST(HostControls, InformationLinkOpensTheProgramOfTheLabelOnItsRecord) {
    rtl::TComponent owner(nullptr);
    auto* form = new ui::TForm(&owner);
    auto* conceptLabel = new ui::TLabel(&owner);
    conceptLabel->SetParent(form);
    auto* prototype = new ui::TLabel(&owner);
    prototype->SetParent(form);
    auto* info = new TVInfoAyuda(&owner);
    // The bounds 0 and 1 are both included, so the array has two entries, which pair by position
    // with the two labels. An empty entry means that the label opens no program.
    rtl::Variant programs = rtl::Variant::createArray(0, 1);
    programs[0] = "";
    programs[1] = "VNmTprot";
    info->AsignarEventosMouseDown({conceptLabel, prototype}, programs);
    // The two lists pair by position: key COD_PROT of the program to open goes with field
    // COD_PBDE. Lists of different lengths are refused, as the last check shows.
    info->CrearLlavesInformacion("COD_EMPR;COD_PROT", "COD_EMPR;COD_PBDE", prototype);
    // Stands in for the form's data: 2 for COD_EMPR and 7 for any other field. The two differ, so
    // values in the wrong order would be noticed.
    info->ValorCampo = [](const QString& field) { return field == "COD_EMPR" ? QString("2") : QString("7"); };
    std::vector<TVInfoAyuda::Apertura> hooked;
    info->OnAbrirPrograma = [&](const TVInfoAyuda::Apertura& a) { hooked.push_back(a); };

    // Sends the press directly to the label's widget. sendEvent() returns only once it has been
    // handled, so the result can be checked at once.
    auto press = [](ui::TLabel* label) {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(label->Widget(), &e);
    };
    press(conceptLabel); // no program: nothing opens
    EXPECT_TRUE(info->Aperturas().empty());
    press(prototype);
    ASSERT_EQ(info->Aperturas().size(), 1u);
    EXPECT_EQ(info->Aperturas()[0].Programa, "VNmTprot");
    EXPECT_EQ(info->Aperturas()[0].Llaves, (QStringList{"COD_EMPR", "COD_PROT"}));
    EXPECT_EQ(info->Aperturas()[0].Valores, (QStringList{"2", "7"}));
    // The opening reaches the hook exactly once and is kept in Aperturas() as well; the press on
    // the label without a program reached neither.
    ASSERT_EQ(hooked.size(), 1u);
    EXPECT_THROW(info->CrearLlavesInformacion("A;B", "A", prototype), rtl::EArgumentException);
}

} // namespace
