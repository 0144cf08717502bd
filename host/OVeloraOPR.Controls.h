// OVeloraOPR.Controls: the host package's interface components (query by example, lookup button,
// information links, notes, grid, navigator, code combo) and the query-by-example SQL builder.
#pragma once

#include "platform/data/dataset.h"
#include "platform/data/types.h"
#include "platform/rtl/export.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/variant.h"
#include "platform/ui/button.h"
#include "platform/ui/dbgrid.h"
#include "platform/ui/dbnavigator.h"
#include "platform/ui/form.h"
#include "platform/ui/label.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QComboBox;

namespace remote {
class Connection;
}

// ---- Query-by-example SQL: plain functions, also used without the dialog ----------------------

// Operators of a criterion, in the order the criteria dialog offers them.
enum TQbeOperador {
    qoIgual,
    qoDistinto,
    qoMenor,
    qoMayor,
    qoMenorIgual,
    qoMayorIgual,
    qoEmpiezaPor,
    qoContiene
};

// The texts the dialog shows for the operators ("=", "<>", ..., "empieza por", "contiene").
CZ_EXPORT QStringList QbeOperadores();
// The operator of a shown text (case and surrounding blanks ignored); EConvertError when unknown.
CZ_EXPORT TQbeOperador QbeOperadorDeTexto(const QString& text);

// One criterion: the column it tests, the field type that decides how the value is read, the label
// named in messages, the operator and the value as the user typed it (empty: no criterion).
struct CZ_EXPORT TQbeCriterio {
    QString Columna; // the column expression for the statement ("P.COD_EMPL" or "COD_EMPL")
    data::TFieldType Tipo = data::ftString;
    QString Etiqueta; // the field's display label
    TQbeOperador Operador = qoIgual;
    QString Valor;
};

struct CZ_EXPORT TQbeOpciones {
    QString FormatoFecha = QStringLiteral("dd/MM/yyyy"); // how dates are typed
    bool MayusculasSQL = false; // texts compared case-insensitively through UPPER on both sides
};

// Reads a typed value for a field type: integers, numbers (the user's decimal separator or "."),
// dates in `formatoFecha` (optionally with a time), Booleans, texts as they are. A value that does
// not read raises EConvertError naming the field by its label.
CZ_EXPORT rtl::Variant QbeLeerValor(data::TFieldType tipo, const QString& texto, const QString& etiqueta,
                                    const QString& formatoFecha);

// How a text literal is used: as a plain value, or as a LIKE pattern that matches texts beginning
// with it or containing it ("%" and "_" of the value are escaped with "!", see QbeEscapeLike).
enum TQbeLiteral { qlValor, qlEmpiezaPor, qlContiene };

// THE quoting routine: every value enters statement text through here. Numbers in invariant form,
// dates as the database's date-time literal ('yyyy-MM-dd HH:mm:ss.zzz', what the SQLite and
// PostgreSQL schemas compare), Booleans as 1/0, texts in single quotes with inner quotes doubled;
// Null as NULL. LIKE patterns only for texts (EConvertError otherwise).
CZ_EXPORT QString QbeLiteralSQL(const rtl::Variant& valor, TQbeLiteral uso = qlValor);
// The escape character of LIKE patterns, written after the pattern as ESCAPE '!'.
inline constexpr char16_t QbeEscapeLike = u'!';

// One criterion as SQL ("P.COD_EMPL = 1000", "UPPER(E.NOM_EMPL) LIKE UPPER('AN%') ESCAPE '!'"),
// or the empty text when its value is empty. Raises EConvertError for a bad value, or for
// "empieza por" and "contiene" on a field that is not text.
CZ_EXPORT QString QbeCondicion(const TQbeCriterio& criterio, const TQbeOpciones& opciones);
// All criteria joined with AND (empty when none has a value).
CZ_EXPORT QString QbeCondiciones(const std::vector<TQbeCriterio>& criterios, const TQbeOpciones& opciones);
// The condition as the tail of a statement: "" for none, " WHERE c" with Tag 0, " AND c" otherwise
// (Tag 1: the base statement already has a WHERE clause).
CZ_EXPORT QString QbeUnir(const QString& condicion, int tag);
// The column expression of a field in a base statement: the select-list item "X.NAME" or "NAME"
// whose column is that field, so that the condition names it unambiguously; else the field name.
CZ_EXPORT QString QbeColumna(const QString& sentenciaBase, const QString& campo);
// The base statement of a dataset: the SQL lines (or command text) of the host's datasets.
CZ_EXPORT QString QbeSentenciaBase(const data::TDataSet* dataset);

// ---- Components --------------------------------------------------------------------------------

class TVSDBQbe;

// The criteria dialog of TVSDBQbe: one row per field (display label, operator, value).
class CZ_EXPORT TVQbeDialogo : public ui::TForm {
public:
    TVQbeDialogo(rtl::TComponent* owner, const TVSDBQbe& qbe);

    int RowCount() const { return static_cast<int>(rows_.size()); }
    int RowOf(const QString& fieldName) const; // -1 when absent
    QString RowLabel(int row) const;
    void SetOperador(int row, TQbeOperador op);
    void SetValor(int row, const QString& value);
    std::vector<TQbeCriterio> Criterios() const;
    // "Aceptar": builds the condition; a bad value shows its message and keeps the dialog open.
    void Aceptar();
    const QString& Condicion() const { return condicion_; }

    ui::TBitBtn* BitBtnAceptar = nullptr;
    ui::TBitBtn* BitBtnCancelar = nullptr;

private:
    struct Row {
        QString field;
        TQbeCriterio base;
        QComboBox* op = nullptr;
        class QLineEdit* value = nullptr;
    };
    const TVSDBQbe& qbe_;
    std::vector<Row> rows_;
    QString condicion_;
};

// Query-by-example button. Bound to a dataset whose statement is the base; Kquery reopens it with
// the base statement plus a condition; a click runs the owner's OnClick, then the criteria dialog.
class CZ_EXPORT TVSDBQbe : public ui::TBitBtn {
public:
    explicit TVSDBQbe(rtl::TComponent* owner);

    void SetDataset(data::TDataSet* dataset);
    data::TDataSet* Dataset() const { return dataset_; }
    // Takes the dataset's current statement as the base; pAbrir opens it at once unchanged.
    void Inicializar(bool pAbrir);
    // Closes the dataset and opens it with base statement + condition (taken as it is).
    void Kquery(const QString& condicion);
    const QString& SentenciaBase() const { return base_; }
    const QString& UltimaCondicion() const { return lastCondition_; }

    // The criteria of the last accepted dialog are offered again when it reopens.
    bool PermiteFiltro = true;
    // An accepted dialog reopens the dataset even when the statement did not change.
    bool Refrescar = true;
    // Texts compare without regard to case (UPPER on both sides).
    bool SQLUpperCase = false;
    // How dates are typed in the dialog.
    QString FormatoFecha = QStringLiteral("dd/MM/yyyy");
    // Only the visible fields of the dataset are offered in the dialog.
    bool SoloCamposVisibles = false;

    bool Flat() const { return flat_; }
    void SetFlat(bool value);

    // The criteria the dialog offers: one per field, with its column in the base statement.
    std::vector<TQbeCriterio> CriteriosIniciales() const;
    TQbeOpciones Opciones() const;

    // Runs the owner's OnClick (an error there is shown and ends the click), then the dialog.
    void Click() override;
    // Test and tooling hook: called with the dialog once it is built, before it shows.
    std::function<void(TVQbeDialogo&)> OnDialogo;
    // A field the selection keeps to when the criteria do not name it (the selected company): when
    // CampoFijo is set, no criterion of that field holds a value and ValorFijo answers a value,
    // "<column> = <value>" joins the condition.
    QString CampoFijo;
    std::function<std::optional<int>()> ValorFijo;
    // The user's condition joined with the fixed field's one, as the rule above says.
    QString CondicionConFijo(const QString& pStCondicion, const std::vector<TQbeCriterio>& pCriterios) const;

private:
    data::TDataSet* dataset_ = nullptr;
    QString base_;
    QString lastCondition_;
    std::vector<TQbeCriterio> lastCriteria_;
    bool flat_ = false;
};

// Lookup button: the list query, the columns returned and where the caller puts them.
class CZ_EXPORT TVPField : public ui::TSpeedButton {
public:
    explicit TVPField(rtl::TComponent* owner);

    remote::Connection* Conexion = nullptr;
    rtl::TStringList Consulta;
    rtl::TStringList Variables;
    rtl::TStringList Valores;
    QString Titulo;
    rtl::TStringList Titulos;
    QString Destino;                   // the field the first value is meant for
    data::TDataSet* DataSet = nullptr; // the dataset holding Destino
};

// Information links: a mouse press on a label opens a program on the owner's record.
class CZ_EXPORT TVInfoAyuda : public rtl::TComponent {
public:
    explicit TVInfoAyuda(rtl::TComponent* owner);

    // What a press opens: the program, the key fields and the values read from the owner's fields.
    struct Apertura {
        QString Programa;
        QStringList Llaves;
        QStringList Valores;
    };

    // Labels and, position by position, the program each opens (a variant array or one value).
    void AsignarEventosMouseDown(const std::vector<ui::TLabel*>& etiquetas, const rtl::Variant& programas);
    // Key field names and the owner's fields that give their values, each list separated by ";".
    void CrearLlavesInformacion(const QString& llaves, const QString& campos, ui::TLabel* etiqueta);
    // Where the values come from: the field of that name (set by the owner, e.g. its parameter record).
    std::function<QString(const QString& campo)> ValorCampo;
    // Opens the program (set by the host client); without it the press is only recorded.
    std::function<void(const Apertura&)> OnAbrirPrograma;

    QString Programa(ui::TLabel* etiqueta) const;
    // What the press on the label opens now (values read at this moment).
    Apertura AperturaDe(ui::TLabel* etiqueta) const;
    void Presionar(ui::TLabel* etiqueta); // what a mouse press does
    const std::vector<Apertura>& Aperturas() const { return opened_; }

private:
    struct Link {
        ui::TLabel* label;
        QString program;
        QStringList keys;
        QStringList fields;
    };
    Link* Find(ui::TLabel* etiqueta);
    const Link* Find(ui::TLabel* etiqueta) const;
    std::vector<Link> links_;
    std::vector<Apertura> opened_;
};

// Notes button holding the form title that captions the module's message boxes.
class CZ_EXPORT TVNotas : public ui::TSpeedButton {
public:
    explicit TVNotas(rtl::TComponent* owner);
    QString TituloForma;
};

// Grid with alternating row colours and a focus colour.
class CZ_EXPORT TVeloraDBgrid : public ui::TDBGrid {
public:
    explicit TVeloraDBgrid(rtl::TComponent* owner);

    ui::TColor ColorFilaA() const { return RowColorA(); }
    ui::TColor ColorFilaB() const { return RowColorB(); }
    ui::TColor ColorFoco() const { return FocusColor(); }
    void SetColorFilaA(ui::TColor color) { SetRowColors(color, RowColorB()); }
    void SetColorFilaB(ui::TColor color) { SetRowColors(RowColorA(), color); }
    void SetColorFoco(ui::TColor color) { SetFocusColor(color); }
    bool DefaultDrawing = true;
};

// Record navigator (VisibleButtons and Flat come from TDBNavigator).
class CZ_EXPORT TVNavegador : public ui::TDBNavigator {
public:
    explicit TVNavegador(rtl::TComponent* owner);
};

// Combo box whose items have a parallel list of codes.
class CZ_EXPORT TVsCmbCodigo : public ui::TControl {
public:
    explicit TVsCmbCodigo(rtl::TComponent* owner);

    // Items and codes; change both, then call Refrescar (or use Agregar and Limpiar).
    rtl::TStringList Items;
    rtl::TStringList Codigos;
    void Agregar(const QString& item, const QString& codigo);
    void Limpiar();
    void Refrescar(); // shows Items again, keeping the selection when it still exists

    int ItemIndex() const;
    // Selects without running OnChange (as a program's assignment does).
    void SetItemIndex(int index);
    QString Codigo() const; // code of the selected item; empty without selection
    int IndexOfCodigo(const QString& codigo) const;
    QString Text() const;
    int DropDownCount = 8;

    // The user chose another item (or SeleccionarUsuario did).
    ui::TNotifyEvent OnChange;
    // Selects as the user does: OnChange runs when the index changes.
    void SeleccionarUsuario(int index);

    QComboBox* Combo() const;

private:
    bool programmatic_ = false;
};
