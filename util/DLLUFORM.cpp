// DLLUFORM: the lookup dialog, its search and acceptance handlers, and the lookup entry.
#include "util/DLLUFORM.h"

#include "platform/data/field.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/formatsettings.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QTableView>

// Shows the rows of a button's query in one modal dialog and hands the chosen row's fields back to
// the button. MostrarCaptura prepares the shared form, opens the list empty to learn the columns
// and shows it; the show handler then loads the rows or asks for criteria first. While it is open,
// typed text moves the dataset's current row, and the button or a double click collects that row.
// The file's static variables link these steps, so lookups must not be nested, and each one resets
// what it needs at the start.
TCaptura* Captura = nullptr;

namespace {

// State of the unit across lookups.
const rtl::TStringList* gTitulos = nullptr; // the button's Titulos during a lookup (not a copy)
// A double click closes the form with Cancel, so this flag is what tells MostrarCaptura that a row
// was accepted.
bool gBoDobleClick = false;
// Holds the search box's text as it was before the latest key press or value search, which is what
// a refused text is replaced with.
QString gStUltimaBusqueda; // last accepted search text; survives from one lookup to the next
// True while a refused text is being replaced. Setting the text fires the change handler again,
// and the nested run needs to know that the remembered text has already been tried.
bool gBoRestaurando = false;

// The current lookup's titles list, empty when there is none.
const rtl::TStringList& Titulos() {
    // Static because a reference is returned, which a local list would not outlive.
    static const rtl::TStringList none;
    return gTitulos ? *gTitulos : none;
}

// The owner frees the label and the parent decides where it is drawn; for the labels in the
// information panel these are two different objects.
ui::TLabel* NewLabel(rtl::TComponent* owner, ui::TControl* parent, const QString& name,
                     const QString& caption, int left, int top) {
    auto* label = new ui::TLabel(owner);
    label->Name = name;
    label->SetParent(parent);
    label->SetCaption(caption);
    label->SetLeft(left);
    label->SetTop(top);
    return label;
}

// The product picture of the information panel: a neutral emblem drawn here (no maker's artwork).
QPixmap ImagenProducto(const QSize& tamano) {
    QPixmap imagen(tamano);
    // A new pixmap has undefined content, and the area outside the rounded corners is not painted
    // later.
    imagen.fill(Qt::transparent);
    QPainter p(&imagen);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fondo(0, 0, 0, tamano.height());
    fondo.setColorAt(0, QColor(40, 70, 140));
    fondo.setColorAt(1, QColor(20, 40, 90));
    p.setBrush(fondo);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0.5, 0.5, tamano.width() - 1, tamano.height() - 1), 8, 8);
    QFont letra(QStringLiteral("Liberation Sans"));
    // Integer arithmetic: a height of 48 gives 48 * 3 / 5 = 28 pixels.
    letra.setPixelSize(tamano.height() * 3 / 5);
    letra.setBold(true);
    p.setFont(letra);
    p.setPen(Qt::white);
    p.drawText(QRect(QPoint(0, 0), tamano), Qt::AlignCenter, QStringLiteral("Velora"));
    return imagen;
}

} // namespace

// Builds the controls in code and connects the handlers. The components are owned by the form, so
// no separate deletes are needed. Handlers capture this and are called for as long as the
// components exist, which is why the destructor detaches the dataset's ones first.
TCaptura::TCaptura(rtl::TComponent* owner) : ui::TForm(owner) {
    Name = QStringLiteral("Captura");
    SetCaption(QStringLiteral("Captura"));
    SetBorderStyle(ui::bsDialog);
    SetBorderIcons(0);
    Position = ui::poScreenCenter;
    SetClientWidth(721);
    SetClientHeight(409);
    ui::TFont font;
    font.Name = QStringLiteral("MS Sans Serif");
    font.Height = 11;
    SetFont(font);

    // Data first, so that the controls bound to them are freed before them.
    CdsTmp = new SClientDataSet(this);
    CdsTmp->Name = QStringLiteral("CdsTmp");
    CdsTmp->ProviderName = QStringLiteral("DtsPTemporal");
    CdsTmp->AfterOpen = [this](data::TDataSet& ds) { CdsTmpAfterOpen(ds); };
    Datos1 = new SDataSource(this);
    Datos1->Name = QStringLiteral("Datos1");
    Datos1->SetDataSet(CdsTmp);
    Datos1->OnDataChange = [this](data::TDataSource& s, data::TField* f) { Datos1DataChange(s, f); };
    // Opening and closing change the state only; the button must follow them too.
    Datos1->OnStateChange = [this](data::TDataSource& s) { Datos1DataChange(s, nullptr); };

    Label3 = NewLabel(this, this, QStringLiteral("Label3"), QStringLiteral("Campo"), 4, 4);
    CmbCampos = new TVsCmbCodigo(this);
    CmbCampos->Name = QStringLiteral("CmbCampos");
    CmbCampos->SetParent(this);
    CmbCampos->SetBounds(4, 18, 190, 21);
    CmbCampos->DropDownCount = 15;
    CmbCampos->SetTabOrder(0);
    CmbCampos->OnChange = [this](rtl::TComponent* s) { CmbCamposClick(s); };

    Label4 = NewLabel(this, this, QStringLiteral("Label4"), QStringLiteral("Busqueda Incremental"), 198, 4);
    edtBusqueda = new ui::TEdit(this);
    edtBusqueda->Name = QStringLiteral("edtBusqueda");
    edtBusqueda->SetParent(this);
    edtBusqueda->SetBounds(198, 18, 356, 21);
    edtBusqueda->SetTabOrder(1);
    // The key press handler runs before the editor changes and the change handler after it. The
    // undo of a bad keystroke depends on that order.
    edtBusqueda->OnKeyPress = [this](rtl::TComponent* s, QChar& key) { edtBusquedaKeyPress(s, key); };
    edtBusqueda->OnChange = [this](rtl::TComponent* s) { edtBusquedaChange(s); };

    Label5 = NewLabel(this, this, QStringLiteral("Label5"), QStringLiteral("Busqueda por Valor"), 558, 4);
    edtValor = new ui::TEdit(this);
    edtValor->Name = QStringLiteral("edtValor");
    edtValor->SetParent(this);
    edtValor->SetBounds(558, 18, 121, 21);
    edtValor->SetTabOrder(2);
    SpeedButton1 = new ui::TSpeedButton(this);
    SpeedButton1->Name = QStringLiteral("SpeedButton1");
    SpeedButton1->SetParent(this);
    SpeedButton1->SetBounds(683, 14, 28, 28);
    SpeedButton1->SetFlat(true);
    SpeedButton1->SetCaption(QStringLiteral(">"));
    SpeedButton1->SetTabOrder(3);
    SpeedButton1->OnClick = [this](rtl::TComponent* s) { SpeedButton1Click(s); };

    DBGrid1 = new TVeloraDBgrid(this);
    DBGrid1->Name = QStringLiteral("DBGrid1");
    DBGrid1->SetParent(this);
    DBGrid1->SetBounds(4, 46, 546, 327);
    DBGrid1->SetDataSource(Datos1);
    // The grid is for choosing a row; its cells cannot be edited.
    DBGrid1->SetReadOnly(true);
    DBGrid1->SetTitles(true);
    DBGrid1->SetIndicator(true);
    DBGrid1->SetRowLines(true);
    DBGrid1->DefaultDrawing = false;
    DBGrid1->SetColorFilaA(ui::clWhite);
    DBGrid1->SetColorFilaB(ui::clInfoBk);
    DBGrid1->SetColorFoco(ui::clHighlight);
    DBGrid1->SetTabOrder(4);
    DBGrid1->OnDblClick = [this](rtl::TComponent* s) { DBGrid1DblClick(s); };

    VNavegador1 = new TVNavegador(this);
    VNavegador1->Name = QStringLiteral("VNavegador1");
    VNavegador1->SetParent(this);
    VNavegador1->SetBounds(4, 378, 240, 25);
    // Only the four movement buttons are combined into the set, so the navigator offers no insert,
    // delete or post.
    VNavegador1->SetVisibleButtons(ui::NavButton(ui::nbFirst) | ui::NavButton(ui::nbPrior) |
                                   ui::NavButton(ui::nbNext) | ui::NavButton(ui::nbLast));
    VNavegador1->SetDataSource(Datos1);

    Panel2 = new ui::TPanel(this);
    Panel2->Name = QStringLiteral("Panel2");
    Panel2->SetParent(this);
    Panel2->SetBounds(556, 46, 161, 190);
    BitBtnAceptar = new ui::TBitBtn(this);
    BitBtnAceptar->Name = QStringLiteral("BitBtnAceptar");
    BitBtnAceptar->SetParent(Panel2);
    BitBtnAceptar->SetKind(ui::bkOK); // caption "Aceptar", default button, modal result OK
    BitBtnAceptar->SetBounds(8, 8, 145, 33);
    // Starts disabled, as there are no rows yet; the data source's handlers enable it when the
    // list has some.
    BitBtnAceptar->SetEnabled(false);
    // The click handler collects the values, and the button's OK result closes the form. The
    // handler itself does not close anything, which lets the double click share it.
    BitBtnAceptar->OnClick = [this](rtl::TComponent* s) { BitBtnAceptarClick(s); };
    BitBtn2 = new ui::TBitBtn(this);
    BitBtn2->Name = QStringLiteral("BitBtn2");
    BitBtn2->SetParent(Panel2);
    BitBtn2->SetKind(ui::bkCancel); // caption "Cancelar", cancel button, modal result Cancel
    BitBtn2->SetBounds(8, 52, 145, 33);
    VSDBQbe1 = new TVSDBQbe(this);
    VSDBQbe1->Name = QStringLiteral("VSDBQbe1");
    VSDBQbe1->SetParent(Panel2);
    VSDBQbe1->SetCaption(QStringLiteral("Query     "));
    VSDBQbe1->SetHint(QStringLiteral("Query By Example"));
    VSDBQbe1->PermiteFiltro = false;
    VSDBQbe1->Refrescar = true;
    VSDBQbe1->SQLUpperCase = true;
    VSDBQbe1->SetBounds(8, 96, 145, 33);
    BitBtn3 = new ui::TBitBtn(this);
    BitBtn3->Name = QStringLiteral("BitBtn3");
    BitBtn3->SetParent(Panel2);
    BitBtn3->SetKind(ui::bkHelp);
    BitBtn3->SetCaption(QStringLiteral("Ayuda"));
    BitBtn3->SetBounds(8, 140, 145, 33);

    PnlInformacion = new ui::TPanel(this);
    PnlInformacion->Name = QStringLiteral("PnlInformacion");
    PnlInformacion->SetParent(this);
    PnlInformacion->SetBounds(556, 240, 161, 163);
    ImgVelora = NewLabel(this, PnlInformacion, QStringLiteral("ImgVelora"), QStringLiteral("Velora"), 8, 8);
    ImgVelora->SetHint(QStringLiteral("Acerca de Velora"));
    ui::TFont logo = font;
    logo.Height = 24;
    logo.Style = ui::fsBold;
    logo.Color = ui::clNavy;
    ImgVelora->SetFont(logo);
    // Automatic sizing is turned off before the bounds are set, so that the label keeps the 145 by
    // 48 pixels the picture is drawn for.
    ImgVelora->SetAutoSize(false);
    ImgVelora->SetBounds(8, 8, 145, 48);
    // A QLabel shows either text or a pixmap, so the picture takes the place of the caption given
    // above.
    ImgVelora->Label()->setPixmap(ImagenProducto(QSize(145, 48)));
    LblFabricante =
        NewLabel(this, PnlInformacion, QStringLiteral("LblFabricante"), QStringLiteral("CorvaneSoft"), 8, 60);
    LblDerechos = NewLabel(this, PnlInformacion, QStringLiteral("LblDerechos"),
                           QStringLiteral("Todos los derechos reservados"), 8, 80);
    // The whole line, wrapped inside the panel, whatever the width of the font that draws it.
    LblDerechos->SetAutoSize(false);
    LblDerechos->SetWordWrap(true);
    // Reaches from 76 to 108, just above the version label at 110, and leaves 8 pixels on each
    // side of the 161-pixel panel.
    LblDerechos->SetBounds(8, 76, 145, 32);
    LblVersion =
        NewLabel(this, PnlInformacion, QStringLiteral("LblVersion"), QStringLiteral("Versión"), 8, 110);

    OnShow = [this](rtl::TComponent* s) { FormShow(s); };
}

TCaptura::~TCaptura() {
    // The dataset may still signal while the components go; nothing of the form must answer.
    CdsTmp->AfterOpen = nullptr;
    Datos1->OnDataChange = nullptr;
    Datos1->OnStateChange = nullptr;
    // Clears the global only when it refers to this form, so that the next lookup builds a new one
    // instead of using a freed pointer.
    if (Captura == this)
        Captura = nullptr;
}

// Runs at each showing, after MostrarCaptura has opened the list empty. It replaces that opening
// with the real one and then fills the column combo, which needs the fields of an open dataset.
void TCaptura::FormShow(rtl::TComponent*) {
    VSDBQbe1->SetFlat(false);
    // The date is read once, so the two parts of the label cannot fall on different days around
    // midnight. In 2024 the label reads "Versión 24.0 2024".
    const rtl::TDateTime today = rtl::Date();
    LblVersion->SetCaption(QStringLiteral("Versión ") + rtl::FormatDateTime(QStringLiteral("YY"), today) +
                           QStringLiteral(".0 ") + rtl::FormatDateTime(QStringLiteral("yyyy"), today));
    // With a button tag of 0 the whole list is loaded at once by adding no condition. Otherwise
    // the criteria dialog comes first, over the still empty list.
    if (FBoAbrir)
        VSDBQbe1->Kquery(QString());
    else
        VSDBQbe1->Click();

    // The items follow the grid's headings: the titles when they were applied, else the field names.
    CmbCampos->Limpiar();
    const rtl::TStringList& titulos = Titulos();
    // The same test as in CdsTmpAfterOpen, so the combo and the grid agree on titles or field
    // names.
    const bool conTitulos = titulos.Count() > 0 && titulos.Count() == CdsTmp->FieldCount();
    // Codes and items are filled in step: index i is the field name in one and its heading in the
    // other.
    for (int i = 0; i < CdsTmp->FieldCount(); ++i) {
        const QString campo = CdsTmp->Fields()[i]->FieldName;
        CmbCampos->Codigos.Add(campo);
        CmbCampos->Items.Add(conTitulos ? titulos[i] : campo);
    }
    CmbCampos->Refrescar();
    CmbCampos->SetItemIndex(0);
    // Removes what an earlier lookup left in the form. An empty text makes the change handler
    // return at once, so the current row does not move.
    edtBusqueda->SetText(QString());
    edtValor->SetText(QString());
    // Typing searches straight away, without a click in the box first.
    edtBusqueda->SetFocus();
}

// Runs at each opening, so usually twice in a lookup: for the empty list and again for the real
// one. The labels must be set again then, and a wrong number of titles is reported each time.
void TCaptura::CdsTmpAfterOpen(data::TDataSet& DataSet) {
    const rtl::TStringList& titulos = Titulos();
    if (titulos.Count() == 0)
        return;
    // Applies all the titles or none: a list that is too short or too long leaves every field name
    // in place, and the lookup goes on.
    if (titulos.Count() != DataSet.FieldCount()) {
        ui::ShowMessage(QStringLiteral("[Error en TITULOS][Falta definicion de titulos]"));
        return;
    }
    for (int i = 0; i < DataSet.FieldCount(); ++i)
        DataSet.Fields()[i]->SetDisplayLabel(titulos[i]);
}

// Also called for state changes, with a null field, so the arguments are ignored and the dataset
// is asked directly. Active is tested first, so a closed dataset is not asked for its count.
void TCaptura::Datos1DataChange(data::TDataSource&, data::TField*) {
    BitBtnAceptar->SetEnabled(CdsTmp->Active() && CdsTmp->RecordCount() > 0);
}

// The old texts were typed for another column and might not convert to the new one's type.
// Emptying them starts no search, so the current row is kept.
void TCaptura::CmbCamposClick(rtl::TComponent*) {
    edtBusqueda->SetText(QString());
    edtValor->SetText(QString());
}

// Called before the key takes effect: when "a" is typed after "1", this stores "1". The key itself
// is passed on unchanged.
void TCaptura::edtBusquedaKeyPress(rtl::TComponent*, QChar&) {
    gStUltimaBusqueda = edtBusqueda->Text();
}

// Handles typed, pasted and programmatic changes alike. The text is converted to the type of the
// chosen field and then searched; if that fails, the previous text returns. An empty text means no
// search and leaves the row where it is.
void TCaptura::edtBusquedaChange(rtl::TComponent*) {
    const QString texto = edtBusqueda->Text();
    if (texto.isEmpty() || !CdsTmp->Active())
        return;
    const QString campo = CmbCampos->Codigo();
    if (campo.isEmpty())
        return;
    data::TField* field = CdsTmp->FieldByName(campo);
    // The field's type decides the conversion (the current value may be null or absent).
    rtl::Variant valor;
    // For an integer column "12" becomes 12, while "1a" raises an error. The three exception types
    // below count as a refused text; anything else is passed to the caller.
    bool convertido = true;
    try {
        valor = data::TField::Convert(field->DataType(), rtl::Variant(texto));
    } catch (const rtl::EVariantError&) {
        convertido = false;
    } catch (const rtl::EConvertError&) {
        convertido = false;
    } catch (const rtl::EDatabaseError&) {
        convertido = false; // out of the field's range
    }
    if (!convertido) {
        // Undo the keystroke. A remembered text that does not convert either (left by a change
        // without a keystroke, such as a paste) gives the empty text rather than staying.
        const QString anterior = gBoRestaurando ? QString() : gStUltimaBusqueda;
        // The flag is saved and put back instead of simply cleared, because this block can run
        // inside itself: SetText below calls the handler again before it returns.
        const bool before = gBoRestaurando;
        gBoRestaurando = true;
        // If the restored text converts, the nested call searches for it, so text and row match
        // again. If not, the nested call sets the empty text, which ends the recursion.
        edtBusqueda->SetText(anterior);
        // Puts the cursor after the last character, so that typing continues where it stopped.
        if (QLineEdit* e = edtBusqueda->LineEdit())
            e->setCursorPosition(static_cast<int>(anterior.size()));
        gBoRestaurando = before;
        // The value box may be where the refused text came from, so it is emptied as well.
        edtValor->SetText(QString());
        return;
    }
    // A partial match ignoring case means that "ab" finds the first value beginning with "AB" or
    // "Ab". When nothing matches, the current row and the typed text both stay.
    CdsTmp->Locate(campo, valor, data::loCaseInsensitive | data::loPartialKey);
}

// The order matters: setting the text starts the search at once, and a value that does not convert
// is undone to the text remembered here.
void TCaptura::SpeedButton1Click(rtl::TComponent*) {
    gStUltimaBusqueda = edtBusqueda->Text();
    edtBusqueda->SetText(edtValor->Text());
}

// Collects one value per variable from the current row, in the order of the variables. It stops at
// the first one that fails and keeps the values before it, so the result can be shorter than the
// list.
void TCaptura::BitBtnAceptarClick(rtl::TComponent*) {
    // A collection that failed earlier in this lookup must not leave its values in front.
    FValores.Clear();
    for (int i = 0; i < FVariables.Count(); ++i) {
        const QString nombre = FVariables[i].trimmed().toUpper();
        if (nombre.isEmpty()) {
            ui::ShowMessage(QStringLiteral("[Error en VARIABLES][Linea (") + QString::number(i + 1) +
                            QStringLiteral(") vacia ]"));
            return;
        }
        // Changes the form's copy of the names; the button keeps its own spelling.
        FVariables[i] = nombre;
        // An unknown name makes FieldByName raise an error, which leaves the loop with the earlier
        // values in place.
        FValores.Add(CdsTmp->FieldByName(nombre)->AsString());
    }
}

void TCaptura::DBGrid1DblClick(rtl::TComponent*) {
    // A double click can land on the empty area of a grid without rows, where there is nothing to
    // collect.
    if (!CdsTmp->Active() || CdsTmp->RecordCount() == 0)
        return;
    // If this raises an error, the two lines below are skipped and the dialog stays open without
    // being marked as accepted. A blank variable only shows a message and returns, so the dialog
    // then closes as accepted.
    BitBtnAceptarClick(this);
    Close();
    // Close gives the Cancel result, and this flag overrides it when MostrarCaptura works out its
    // return value.
    gBoDobleClick = true;
}

// Runs one complete lookup and returns true when the user accepted. It blocks until the dialog
// closes, and the button must exist throughout because its titles are used by reference. True does
// not promise a full set of values, since collecting may have stopped early.
bool MostrarCaptura(TVPField* pVpfBoton) {
    if (!pVpfBoton)
        throw rtl::EInvalidOperation(QStringLiteral("MostrarCaptura: falta el botón de la consulta"));
    if (!pVpfBoton->Conexion)
        throw rtl::EInvalidOperation(
            QStringLiteral("%1: el botón de la consulta no tiene conexión (Conexion)").arg(pVpfBoton->Name));
    // Created on first use and kept for later lookups; the application object owns it.
    if (!Captura)
        Captura = new TCaptura(&ui::Application());
    TCaptura& f = *Captura;

    f.FBoAbrir = pVpfBoton->Tag == 0;
    // Without this reset, a double click in an earlier lookup would make a later Cancel count as
    // accepted.
    gBoDobleClick = false;
    f.FVariables.Clear();
    f.FValores.Clear();
    // The names are copied because acceptance rewrites them in upper case.
    for (const QString& v : pVpfBoton->Variables.items())
        f.FVariables.Add(v);
    f.SetCaption(pVpfBoton->Titulo);

    // Whatever happens, the list is closed and the button's titles are no longer referenced.
    struct Cleanup {
        TCaptura& form;
        // Runs on a normal return and also when the opening or the dialog raises an error.
        ~Cleanup() {
            form.CdsTmp->Close();
            gTitulos = nullptr;
        }
    } cleanup{f};

    // The dataset is closed before its connection and statement are replaced, and the old command
    // text is emptied so that nothing of the previous query remains.
    f.CdsTmp->Close();
    f.CdsTmp->SetRemoteServer(pVpfBoton->Conexion);
    f.CdsTmp->CommandText.clear();
    f.CdsTmp->SQL.Clear();
    f.CdsTmp->SQL.SetText(pVpfBoton->Consulta.items().join(QStringLiteral("\r\n")));

    f.VSDBQbe1->SetDataset(f.CdsTmp);
    // Set before the first opening, because opening calls CdsTmpAfterOpen, which reads the titles
    // through this pointer.
    gTitulos = &pVpfBoton->Titulos;

    // Looks for the word in any line, whatever its case, to decide how a condition can be added: "
    // AND 1=0" after an existing WHERE, " WHERE 1=0" without one.
    bool conWhere = false;
    for (const QString& linea : pVpfBoton->Consulta.items())
        if (linea.toUpper().contains(QStringLiteral("WHERE"))) {
            conWhere = true;
            break;
        }
    f.VSDBQbe1->Tag = conWhere ? 1 : 0;

    // A reference to the process settings, so the default date format set below stays in force
    // after the lookup.
    rtl::FormatSettings& fs = rtl::formatSettings();
    if (fs.ShortDateFormat.trimmed().isEmpty())
        fs.ShortDateFormat = QStringLiteral("dd/MM/yyyy");
    f.VSDBQbe1->FormatoFecha = fs.ShortDateFormat;
    f.VSDBQbe1->SoloCamposVisibles = true;
    f.VSDBQbe1->Inicializar(false);

    // Opened empty: the grid and the criteria dialog learn the columns without reading rows.
    f.VSDBQbe1->Kquery(conWhere ? QStringLiteral(" AND 1=0") : QStringLiteral(" WHERE 1=0"));

    f.DBGrid1->SetEnabled(true);
    // The show handler runs inside this call, and so do the searches and the acceptance; what they
    // collected is in FValores when it returns.
    const int modalResult = f.ShowModal();
    const bool result = modalResult == ui::mrOk || gBoDobleClick;

    // A lookup that collected nothing leaves the button's previous values as they were. Otherwise
    // the new values replace the whole list.
    if (f.FValores.Count() > 0) {
        pVpfBoton->Valores.Clear();
        for (const QString& v : f.FValores.items())
            pVpfBoton->Valores.Add(v);
    }
    return result;
}
