// OVeloraOPR.Controls: interface components of the host package and the query-by-example builder.
#include "host/OVeloraOPR.Controls.h"

#include "host/OVeloraOPR.Remote.h"
#include "platform/db/query.h"
#include "platform/remote/remotedataset.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/formatsettings.h"
#include "platform/rtl/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/label.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

// ---- Builder ------------------------------------------------------------------------------------

namespace {

// The position of each text must equal the value of its TQbeOperador, because the dialog and
// QbeOperadorDeTexto convert between index and enum with a plain cast. A new operator goes at the
// same place in both lists.
const char* const kOperadores[] = {"=", "<>", "<", ">", "<=", ">=", "empieza por", "contiene"};

// Both text searches become LIKE; what tells them apart is the pattern QbeLiteralSQL builds, with
// or without a leading "%".
QString sqlOperator(TQbeOperador op) {
    switch (op) {
    case qoIgual:
        return QStringLiteral("=");
    case qoDistinto:
        return QStringLiteral("<>");
    case qoMenor:
        return QStringLiteral("<");
    case qoMayor:
        return QStringLiteral(">");
    case qoMenorIgual:
        return QStringLiteral("<=");
    case qoMayorIgual:
        return QStringLiteral(">=");
    case qoEmpiezaPor:
    case qoContiene:
        return QStringLiteral("LIKE");
    }
    return QStringLiteral("=");
}

// Starts from the user's settings and replaces the short date format, keeping the user's own one
// when formatoFecha is blank. The separator is taken from the format itself: "dd/MM/yyyy" gives
// "/" and "dd-MM-yyyy" gives "-", so that typed dates are read with the separator the format
// shows.
rtl::FormatSettings dateSettings(const QString& formatoFecha) {
    rtl::FormatSettings fs = rtl::formatSettings();
    const QString format = formatoFecha.trimmed().isEmpty() ? fs.ShortDateFormat : formatoFecha.trimmed();
    fs.ShortDateFormat = format;
    for (QChar c : format)
        if (!c.isLetter()) {
            fs.DateSeparator = c;
            break;
        }
    return fs;
}

// Numbers as the database reads them: no grouping, "." as decimal point, no locale.
QString invariantNumber(double value) {
    // Infinity and NaN have no numeric literal in SQL, so they stop here instead of reaching the
    // statement as words.
    if (!std::isfinite(value))
        throw rtl::EConvertError(QStringLiteral("Valor numérico no válido"));
    // Whole values below 1e15 fit exactly in a qint64 and print as plain digits: 1000000.0 gives
    // "1000000", with neither an exponent nor a decimal part.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    // Seventeen significant digits are enough for a double to read back as the same value; fewer
    // could make an equality test miss.
    return QString::number(value, 'g', 17);
}

} // namespace

QStringList QbeOperadores() {
    QStringList list;
    for (const char* op : kOperadores)
        list << QString::fromUtf8(op);
    return list;
}

// The index found in the list is the enum value, so the result depends on kOperadores and
// TQbeOperador having the same order.
TQbeOperador QbeOperadorDeTexto(const QString& text) {
    const QStringList ops = QbeOperadores();
    for (int i = 0; i < ops.size(); ++i)
        if (ops[i].compare(text.trimmed(), Qt::CaseInsensitive) == 0)
            return static_cast<TQbeOperador>(i);
    throw rtl::EConvertError(QStringLiteral("Operador desconocido: %1").arg(text));
}

// Tests the type families in turn and returns from the first that applies, so whatever reaches the
// end is treated as text. Blanks around the value are dropped for every family except text.
rtl::Variant QbeLeerValor(data::TFieldType tipo, const QString& texto, const QString& etiqueta,
                          const QString& formatoFecha) {
    const QString t = texto.trimmed();
    if (data::IsIntegerType(tipo)) {
        std::int64_t v = 0;
        // Hexadecimal forms such as "$1F" or "0x1F" are refused even if the conversion can read
        // them, so that an integer field takes decimal digits alone.
        if (!rtl::TryStrToInt64(t, v) || t.startsWith('$') ||
            t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            throw rtl::EConvertError(
                QStringLiteral("El valor '%1' del campo %2 no es un número entero válido").arg(t, etiqueta));
        return rtl::Variant(v);
    }
    if (data::IsFloatType(tipo)) {
        long double v = 0;
        // Second reading for users whose decimal separator is not the point. Their own settings
        // are tried first, and this one, with no thousands separator, is used when that attempt
        // fails.
        rtl::FormatSettings dot = rtl::formatSettings();
        dot.DecimalSeparator = QLatin1Char('.');
        dot.ThousandSeparator = QChar();
        if (!rtl::TryStrToFloat(t, v) && !rtl::TryStrToFloat(t, v, dot))
            throw rtl::EConvertError(
                QStringLiteral("El valor '%1' del campo %2 no es un número válido").arg(t, etiqueta));
        // Checked after narrowing to double: where long double is wider, a value such as 1e400
        // reads correctly and still becomes infinite as a double.
        if (!std::isfinite(static_cast<double>(v)))
            throw rtl::EConvertError(
                QStringLiteral("El valor '%1' del campo %2 no es un número válido").arg(t, etiqueta));
        return rtl::Variant(static_cast<double>(v));
    }
    if (data::IsDateTimeType(tipo)) {
        const rtl::FormatSettings fs = dateSettings(formatoFecha);
        rtl::TDateTime v = 0;
        // A date alone is tried first and a date with time second, both with the same settings, so
        // the format named in the error is the one really applied.
        if (!rtl::TryStrToDate(t, v, fs) && !rtl::TryStrToDateTime(t, v, fs))
            throw rtl::EConvertError(
                QStringLiteral("El valor '%1' del campo %2 no es una fecha válida (formato %3)")
                    .arg(t, etiqueta, fs.ShortDateFormat));
        return rtl::Variant::fromDate(v);
    }
    if (tipo == data::ftBoolean) {
        // Upper case first, so "s", "Si" and "verdadero" match the lists below; the accented form
        // is compared separately.
        const QString u = t.toUpper();
        if (u == "S" || u == "SI" || u == QStringLiteral("SÍ") || u == "TRUE" || u == "1" || u == "VERDADERO")
            return rtl::Variant(true);
        if (u == "N" || u == "NO" || u == "FALSE" || u == "0" || u == "FALSO")
            return rtl::Variant(false);
        throw rtl::EConvertError(QStringLiteral("El valor '%1' del campo %2 no es S o N").arg(t, etiqueta));
    }
    if (tipo == data::ftBlob)
        throw rtl::EConvertError(QStringLiteral("El campo %1 no admite condiciones").arg(etiqueta));
    // Returns the text as typed, not the trimmed copy, because leading or trailing blanks can be
    // part of what is searched for.
    return rtl::Variant(texto);
}

// The order of the tests matters: Null first, then text, date and Boolean, each with its own
// notation, and numbers last. A value that none of the earlier tests claims is converted to a
// double.
QString QbeLiteralSQL(const rtl::Variant& valor, TQbeLiteral uso) {
    if (valor.isEmptyOrNull())
        return QStringLiteral("NULL");
    if (uso != qlValor && !valor.isStr())
        throw rtl::EConvertError(QStringLiteral("Solo un texto puede ser un patrón de búsqueda"));
    if (valor.isStr()) {
        QString text = valor.toString();
        // Escaping runs before the wildcards are added, otherwise those would be escaped too. With
        // qlContiene, "A_1!" becomes "A!_1!!" and then "%A!_1!!%"; with qlEmpiezaPor the leading
        // "%" is left out.
        if (uso != qlValor) {
            QString escaped;
            for (QChar c : text) {
                // The escape character must escape itself as well, or a typed "!" would change the
                // meaning of the character after it.
                if (c == QbeEscapeLike || c == '%' || c == '_')
                    escaped += QChar(QbeEscapeLike);
                escaped += c;
            }
            text = (uso == qlContiene ? QStringLiteral("%") : QString()) + escaped + QStringLiteral("%");
        }
        // Quoting comes last, so that quotes inside the value are doubled whether it is a plain
        // text or a pattern: O'Neil gives 'O''Neil'.
        return rtl::QuotedStr(text);
    }
    if (valor.isDate()) {
        // Local format letters, independent of the user's settings.
        rtl::FormatSettings fs = rtl::FormatSettings::english();
        fs.DateSeparator = QLatin1Char('-');
        fs.TimeSeparator = QLatin1Char(':');
        return QLatin1Char('\'') +
               rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), valor.toDateTime(), fs) +
               QLatin1Char('\'');
    }
    if (valor.type() == rtl::VarType::Boolean)
        return valor.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // Ordinals go through a 64-bit integer and not through double, which cannot hold every whole
    // number above 2^53 exactly.
    if (valor.isOrdinal())
        return QString::number(valor.toInt64());
    return invariantNumber(valor.toDouble());
}

// Reads the typed value by field type, turns it into a literal and places it to the right of the
// column. A blank value means no criterion and returns before any check, so a row left empty
// raises no error whatever its operator is.
QString QbeCondicion(const TQbeCriterio& c, const TQbeOpciones& opciones) {
    if (c.Valor.trimmed().isEmpty())
        return {};
    const bool like = c.Operador == qoEmpiezaPor || c.Operador == qoContiene;
    // Memo fields count as text here, so they accept LIKE and UPPER just as string fields do.
    const bool text = data::IsStringType(c.Tipo) || c.Tipo == data::ftMemo || c.Tipo == data::ftWideMemo;
    if (like && !text)
        throw rtl::EConvertError(
            QStringLiteral("El operador '%1' solo se aplica a campos de texto (campo %2)")
                .arg(QbeOperadores()[c.Operador], c.Etiqueta));
    const rtl::Variant value = QbeLeerValor(c.Tipo, c.Valor, c.Etiqueta, opciones.FormatoFecha);
    const TQbeLiteral use = c.Operador == qoEmpiezaPor ? qlEmpiezaPor
                            : c.Operador == qoContiene ? qlContiene
                                                       : qlValor;
    QString column = c.Columna;
    QString literal = QbeLiteralSQL(value, use);
    // UPPER wraps the finished literal, pattern included. That leaves "%", "_" and "!" unchanged,
    // so the ESCAPE clause added below still fits the pattern.
    if (text && opciones.MayusculasSQL) {
        column = QStringLiteral("UPPER(%1)").arg(column);
        literal = QStringLiteral("UPPER(%1)").arg(literal);
    }
    QString sql = column + QLatin1Char(' ') + sqlOperator(c.Operador) + QLatin1Char(' ') + literal;
    if (like)
        sql += QStringLiteral(" ESCAPE '%1'").arg(QChar(QbeEscapeLike));
    return sql;
}

// Blank criteria are left out of the list before joining, so no stray AND appears: three rows with
// the middle one empty give "a AND b". An error in one criterion ends the whole build.
QString QbeCondiciones(const std::vector<TQbeCriterio>& criterios, const TQbeOpciones& opciones) {
    QStringList parts;
    for (const TQbeCriterio& c : criterios) {
        const QString one = QbeCondicion(c, opciones);
        if (!one.isEmpty())
            parts << one;
    }
    return parts.join(QStringLiteral(" AND "));
}

QString QbeUnir(const QString& condicion, int tag) {
    // No condition gives no tail at all, so the base statement runs unfiltered instead of ending
    // in a bare keyword.
    if (condicion.trimmed().isEmpty())
        return {};
    return (tag == 1 ? QStringLiteral(" AND ") : QStringLiteral(" WHERE ")) + condicion;
}

// Cuts out the select list, splits it at its top-level commas and looks for an item that is a bare
// column with the field's name. In "SELECT P.COD_EMPL, E.NOM_EMPL FROM ..." the field cod_empl
// gives "P.COD_EMPL". The first match wins.
QString QbeColumna(const QString& sentenciaBase, const QString& campo) {
    // The select list: between the first SELECT and the first FROM outside parentheses.
    const QString upper = sentenciaBase.toUpper();
    const qsizetype select = upper.indexOf(QLatin1String("SELECT"));
    if (select < 0)
        return campo;
    int depth = 0;
    qsizetype from = -1;
    // Depth counts open parentheses, so the FROM of a subquery in the select list does not end the
    // list. In "SELECT (SELECT MAX(N) FROM Q) M, P.COD FROM P" the first FROM is at depth 1 and
    // the second at depth 0.
    for (qsizetype i = select + 6; i < upper.size(); ++i) {
        const QChar c = upper[i];
        if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        else if (depth == 0 && upper.mid(i, 4) == QLatin1String("FROM") && !upper[i - 1].isLetterOrNumber() &&
                 (i + 4 >= upper.size() || !upper[i + 4].isLetterOrNumber())) {
            from = i;
            break;
        }
    }
    // Without a FROM, the length -1 takes everything up to the end of the statement.
    const QString list = sentenciaBase.mid(select + 6, from < 0 ? -1 : from - select - 6);
    QStringList items;
    depth = 0;
    QString current;
    for (QChar c : list) {
        if (c == '(')
            ++depth;
        if (c == ')')
            --depth;
        // A comma inside parentheses separates function arguments, so "COALESCE(A, B)" stays one
        // item.
        if (c == ',' && depth == 0) {
            items << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    // The last item has no comma after it and must be added here.
    items << current.trimmed();
    // Accepts a name with at most one qualifier. Expressions, items with an alias and "*" do not
    // match, and fields that come from them fall back to their own name.
    static const QRegularExpression plain(
        QStringLiteral("^(?:([A-Za-z_][A-Za-z0-9_]*)\\.)?([A-Za-z_][A-Za-z0-9_]*)$"));
    for (const QString& item : items) {
        const auto m = plain.match(item.simplified());
        if (m.hasMatch() && m.captured(2).compare(campo, Qt::CaseInsensitive) == 0)
            return m.captured(0);
    }
    return campo;
}

// Returns trimmed text, which Inicializar relies on when it compares statements. A null dataset,
// or one of another kind, fails the casts and gives an empty text.
QString QbeSentenciaBase(const data::TDataSet* dataset) {
    if (auto* query = dynamic_cast<const db::Query*>(dataset))
        return query->SQL.Text().trimmed();
    if (auto* remote = dynamic_cast<const remote::RemoteDataSet*>(dataset)) {
        // SClientDataSet copies SQL into the command text; the command text is what is sent.
        if (!remote->CommandText.trimmed().isEmpty())
            return remote->CommandText.trimmed();
        if (auto* client = dynamic_cast<const SClientDataSet*>(dataset))
            return client->SQL.Text().trimmed();
    }
    return {};
}

// ---- Criteria dialog ----------------------------------------------------------------------------

TVQbeDialogo::TVQbeDialogo(rtl::TComponent* owner, const TVSDBQbe& qbe) : ui::TForm(owner), qbe_(qbe) {
    SetCaption(QStringLiteral("Consulta por ejemplo"));
    SetBorderStyle(ui::bsDialog);
    Position = ui::poScreenCenter;
    SetClientWidth(560);
    SetClientHeight(420);

    auto* scroll = new QScrollArea(ClientWidget());
    scroll->setWidgetResizable(true);
    scroll->setGeometry(8, 8, 544, 360);
    auto* inner = new QWidget();
    auto* grid = new QGridLayout(inner);
    grid->addWidget(new QLabel(QStringLiteral("Campo")), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Operador")), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Valor")), 0, 2);
    int line = 1;
    for (const TQbeCriterio& c : qbe.CriteriosIniciales()) {
        Row row;
        // The criterion is kept whole because the widgets hold just the operator and the value;
        // Criterios takes the column, type and label from this copy.
        row.base = c;
        row.field = c.Columna;
        row.op = new QComboBox();
        row.op->addItems(QbeOperadores());
        // The enum value serves as the combo index, since the items were added in the order of
        // QbeOperadores.
        row.op->setCurrentIndex(c.Operador);
        row.value = new QLineEdit(c.Valor);
        grid->addWidget(new QLabel(c.Etiqueta), line, 0);
        grid->addWidget(row.op, line, 1);
        grid->addWidget(row.value, line, 2);
        ++line;
        rows_.push_back(row);
    }
    // The row after the last one takes the spare height, so a few fields stay together at the top
    // of the scroll area.
    grid->setRowStretch(line, 1);
    scroll->setWidget(inner);

    BitBtnAceptar = new ui::TBitBtn(this);
    BitBtnAceptar->Name = QStringLiteral("BitBtnAceptar");
    BitBtnAceptar->SetParent(this);
    BitBtnAceptar->SetCaption(QStringLiteral("Aceptar"));
    BitBtnAceptar->SetBounds(376, 380, 84, 30);
    BitBtnAceptar->SetDefault(true);
    BitBtnAceptar->OnClick = [this](rtl::TComponent*) { Aceptar(); };
    BitBtnCancelar = new ui::TBitBtn(this);
    BitBtnCancelar->Name = QStringLiteral("BitBtnCancelar");
    BitBtnCancelar->SetParent(this);
    BitBtnCancelar->SetCaption(QStringLiteral("Cancelar"));
    BitBtnCancelar->SetBounds(468, 380, 84, 30);
    BitBtnCancelar->SetCancel(true);
    // Cancelling needs no checks, so the button carries its modal result directly, whereas the
    // accept button goes through Aceptar and may keep the dialog open.
    BitBtnCancelar->ModalResult = ui::mrCancel;
}

// Compares the part after the last dot: "P.COD_EMPL" is found as "COD_EMPL". Without a dot
// lastIndexOf gives -1, so mid(0) takes the whole name. With repeated names the first row is
// returned.
int TVQbeDialogo::RowOf(const QString& fieldName) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const QString& col = rows_[i].field;
        const qsizetype dot = col.lastIndexOf('.');
        if (col.mid(dot + 1).compare(fieldName, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// The index is checked by at(): the -1 that RowOf returns for an absent field becomes a huge
// size_t and raises std::out_of_range. SetOperador and SetValor behave the same way.
QString TVQbeDialogo::RowLabel(int row) const {
    return rows_.at(static_cast<std::size_t>(row)).base.Etiqueta;
}

void TVQbeDialogo::SetOperador(int row, TQbeOperador op) {
    rows_.at(static_cast<std::size_t>(row)).op->setCurrentIndex(op);
}

void TVQbeDialogo::SetValor(int row, const QString& value) {
    rows_.at(static_cast<std::size_t>(row)).value->setText(value);
}

// Returns every row, blank ones included, so that the list can fill the dialog completely when it
// is offered again.
std::vector<TQbeCriterio> TVQbeDialogo::Criterios() const {
    std::vector<TQbeCriterio> list;
    for (const Row& row : rows_) {
        TQbeCriterio c = row.base;
        c.Operador = static_cast<TQbeOperador>(row.op->currentIndex());
        c.Valor = row.value->text();
        list.push_back(c);
    }
    return list;
}

void TVQbeDialogo::Aceptar() {
    // The condition is built here so that a bad value is reported while the user can still fix it.
    if (!ui::SafeCall([this] { condicion_ = QbeCondiciones(Criterios(), qbe_.Opciones()); }))
        return;
    SetModalResult(ui::mrOk);
}

// ---- TVSDBQbe -----------------------------------------------------------------------------------

TVSDBQbe::TVSDBQbe(rtl::TComponent* owner) : ui::TBitBtn(owner) {
    SetCaption(QStringLiteral("Query"));
    SetHint(QStringLiteral("Query By Example"));
}

// Drops the last condition and criteria together with the old dataset, because their columns
// belong to its statement. A null dataset leaves the base empty.
void TVSDBQbe::SetDataset(data::TDataSet* dataset) {
    dataset_ = dataset;
    base_ = QbeSentenciaBase(dataset);
    lastCondition_.clear();
    lastCriteria_.clear();
}

void TVSDBQbe::Inicializar(bool pAbrir) {
    if (!dataset_)
        throw rtl::EInvalidOperation(QStringLiteral("%1: no tiene un conjunto de datos asignado").arg(Name));
    // A statement that is still the one Kquery produced keeps its base (no condition piles up).
    const QString current = QbeSentenciaBase(dataset_);
    // Example: with base "SELECT A FROM T" and last condition " WHERE A = 1", finding the two
    // joined in the dataset keeps the base. Any other text was set from outside and becomes the
    // new base.
    if (base_.isEmpty() || current != (base_ + lastCondition_).trimmed())
        base_ = current;
    lastCondition_.clear();
    lastCriteria_.clear();
    if (pAbrir)
        Kquery(QString());
}

// Replaces the statement each time with base plus condition, so conditions never add up. The
// condition must bring its own leading blank and keyword, as QbeUnir supplies them.
void TVSDBQbe::Kquery(const QString& condicion) {
    if (!dataset_)
        throw rtl::EInvalidOperation(QStringLiteral("%1: no tiene un conjunto de datos asignado").arg(Name));
    if (base_.isEmpty())
        base_ = QbeSentenciaBase(dataset_);
    const QString statement = base_ + condicion;
    // The dataset is closed before its statement changes and opened again once the new text is in
    // place.
    dataset_->Close();
    if (auto* query = dynamic_cast<db::Query*>(dataset_))
        query->SQL.SetText(statement);
    else if (auto* remote = dynamic_cast<remote::RemoteDataSet*>(dataset_))
        remote->CommandText = statement;
    // Recorded before Open, so that it still describes the statement held by the dataset if
    // opening fails.
    lastCondition_ = condicion;
    dataset_->Open();
}

void TVSDBQbe::SetFlat(bool value) {
    flat_ = value;
    // The widget may be absent; the value is kept in flat_ either way.
    if (PushButton())
        PushButton()->setFlat(value);
}

TQbeOpciones TVSDBQbe::Opciones() const {
    TQbeOpciones o;
    o.FormatoFecha = FormatoFecha;
    o.MayusculasSQL = SQLUpperCase;
    return o;
}

// After an accepted dialog the previous rows come back with their operators and values, and the
// fields are not read again. Otherwise the list is built from the dataset's fields, with the
// default operator and no value.
std::vector<TQbeCriterio> TVSDBQbe::CriteriosIniciales() const {
    if (PermiteFiltro && !lastCriteria_.empty())
        return lastCriteria_;
    std::vector<TQbeCriterio> list;
    if (!dataset_)
        return list;
    for (data::TField* f : dataset_->Fields()) {
        if (SoloCamposVisibles && !f->Visible)
            continue;
        // Binary fields are left out because QbeLeerValor refuses any value for them; memo fields
        // stay in.
        if (f->IsBlob() && f->DataType() == data::ftBlob)
            continue;
        TQbeCriterio c;
        c.Columna = QbeColumna(base_, f->FieldName);
        c.Tipo = f->DataType();
        c.Etiqueta = f->DisplayLabel();
        list.push_back(c);
    }
    return list;
}

QString TVSDBQbe::CondicionConFijo(const QString& pStCondicion,
                                   const std::vector<TQbeCriterio>& pCriterios) const {
    // ValorFijo is called when both it and CampoFijo are set; an empty std::function would throw
    // if called.
    const std::optional<int> valor = ValorFijo && !CampoFijo.isEmpty() ? ValorFijo() : std::nullopt;
    if (!valor)
        return pStCondicion;
    // Resolved through the same function as the criteria columns, so that the comparison below
    // sees equal texts, qualifier included.
    const QString columna = QbeColumna(base_, CampoFijo);
    for (const TQbeCriterio& c : pCriterios)
        if (c.Columna.compare(columna, Qt::CaseInsensitive) == 0 && !c.Valor.trimmed().isEmpty())
            return pStCondicion; // the user chose the company in the criteria
    QString fijo = columna + QStringLiteral(" = ") + QString::number(*valor);
    if (pStCondicion.trimmed().isEmpty())
        return fijo;
    // The parentheses keep the fixed field binding on the whole condition, even if the text passed
    // in contains an OR.
    return QStringLiteral("(") + pStCondicion + QStringLiteral(") AND ") + fijo;
}

void TVSDBQbe::Click() {
    if (!Enabled())
        return;
    // The owner's handler decides whether the dialog may open at all.
    if (OnClick && !ui::SafeCall([this] { OnClick(this); }))
        return;
    if (!dataset_)
        throw rtl::EInvalidOperation(QStringLiteral("%1: no tiene un conjunto de datos asignado").arg(Name));
    // Fields come from the open dataset; a closed one is opened empty first to learn them.
    if (!dataset_->Active())
        Kquery(QbeUnir(QStringLiteral("1=0"), static_cast<int>(Tag)));
    // Lives on the stack for the length of this call, so it gets no owner that would also try to
    // delete it.
    TVQbeDialogo dialog(nullptr, *this);
    if (OnDialogo)
        OnDialogo(dialog);
    // OnDialogo may already have accepted the dialog by calling Aceptar; in that case it is not
    // shown.
    if (dialog.ModalResult() != ui::mrOk && dialog.ShowModal() != ui::mrOk)
        return;
    // Example with Tag 0, condition "P.COD = 5" and fixed field P.CIA with value 3: the tail is "
    // WHERE (P.COD = 5) AND P.CIA = 3".
    const QString tail =
        QbeUnir(CondicionConFijo(dialog.Condicion(), dialog.Criterios()), static_cast<int>(Tag));
    lastCriteria_ = dialog.Criterios();
    // With Refrescar off, an unchanged tail on an open dataset does nothing. After the empty
    // opening above, the last condition holds "1=0", so a different tail still loads the real
    // rows.
    if (Refrescar || tail != lastCondition_ || !dataset_->Active())
        Kquery(tail);
}

// ---- Other components ---------------------------------------------------------------------------

TVPField::TVPField(rtl::TComponent* owner) : ui::TSpeedButton(owner) {
    SetWidth(24);
    SetHeight(21);
    SetCaption(QStringLiteral("..."));
}

TVInfoAyuda::TVInfoAyuda(rtl::TComponent* owner) : rtl::TComponent(owner) {}

// The pointer refers to an element of links_ and is valid until the next push_back, which may move
// the elements.
TVInfoAyuda::Link* TVInfoAyuda::Find(ui::TLabel* etiqueta) {
    for (Link& l : links_)
        if (l.label == etiqueta)
            return &l;
    return nullptr;
}

// Shares the search with the other overload; the cast is harmless because that search changes
// nothing.
const TVInfoAyuda::Link* TVInfoAyuda::Find(ui::TLabel* etiqueta) const {
    return const_cast<TVInfoAyuda*>(this)->Find(etiqueta);
}

void TVInfoAyuda::AsignarEventosMouseDown(const std::vector<ui::TLabel*>& etiquetas,
                                          const rtl::Variant& programas) {
    for (std::size_t i = 0; i < etiquetas.size(); ++i) {
        ui::TLabel* label = etiquetas[i];
        if (!label)
            continue;
        QString program;
        // Positions are counted from the array's own low bound: if it starts at 1, the first label
        // takes element 1. Labels beyond the high bound get an empty program.
        if (programas.isArray()) {
            const int index = programas.arrayLowBound() + static_cast<int>(i);
            if (index <= programas.arrayHighBound())
                program = rtl::VarToStr(programas.at(index)).trimmed();
        } else if (i == 0) {
            // A single value belongs to the first label; the others are left without a program.
            program = rtl::VarToStr(programas).trimmed();
        }
        Link* link = Find(label);
        // A label already known is updated in place, so its keys survive and the order of this
        // call and CrearLlavesInformacion does not matter.
        if (!link) {
            links_.push_back({label, {}, {}, {}});
            link = &links_.back();
        }
        link->program = program;
        // A label without a program shows no link.
        if (QLabel* shown = label->Label())
            shown->setCursor(program.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
        // The handler captures the label and not the link, because links_ may move its elements;
        // Presionar looks the link up again at each press and so uses its current data.
        label->OnMouseDown = [this, label](rtl::TComponent*, ui::TMouseButton button, ui::TShiftState, int,
                                           int) {
            if (button == ui::mbLeft)
                Presionar(label);
        };
    }
}

void TVInfoAyuda::CrearLlavesInformacion(const QString& llaves, const QString& campos, ui::TLabel* etiqueta) {
    Link* link = Find(etiqueta);
    if (!link) {
        links_.push_back({etiqueta, {}, {}, {}});
        link = &links_.back();
    }
    // Empty parts are skipped, so a trailing ";" adds no key. Keys and fields are paired by
    // position.
    link->keys = llaves.split(';', Qt::SkipEmptyParts);
    link->fields = campos.split(';', Qt::SkipEmptyParts);
    for (QString& k : link->keys)
        k = k.trimmed();
    for (QString& f : link->fields)
        f = f.trimmed();
    if (link->keys.size() != link->fields.size())
        throw rtl::EArgumentException(
            QStringLiteral("Las llaves '%1' y los campos '%2' no tienen el mismo número de elementos")
                .arg(llaves, campos));
}

QString TVInfoAyuda::Programa(ui::TLabel* etiqueta) const {
    const Link* link = Find(etiqueta);
    return link ? link->program : QString();
}

// Reads the values through ValorCampo at the time of the call. Without that function each field
// still adds an empty text, so Valores keeps one entry per field. An unknown label gives an empty
// result.
TVInfoAyuda::Apertura TVInfoAyuda::AperturaDe(ui::TLabel* etiqueta) const {
    Apertura a;
    if (const Link* link = Find(etiqueta)) {
        a.Programa = link->program;
        a.Llaves = link->keys;
        for (const QString& field : link->fields)
            a.Valores << (ValorCampo ? ValorCampo(field) : QString());
    }
    return a;
}

void TVInfoAyuda::Presionar(ui::TLabel* etiqueta) {
    Apertura a = AperturaDe(etiqueta);
    if (a.Programa.isEmpty())
        return;
    // Recorded before the callback runs, so the press remains in Aperturas even if opening the
    // program fails.
    opened_.push_back(a);
    if (OnAbrirPrograma)
        OnAbrirPrograma(a);
}

TVNotas::TVNotas(rtl::TComponent* owner) : ui::TSpeedButton(owner) {
    SetFlat(true);
    SetHint(QStringLiteral("Notas"));
}

TVeloraDBgrid::TVeloraDBgrid(rtl::TComponent* owner) : ui::TDBGrid(owner) {}

TVNavegador::TVNavegador(rtl::TComponent* owner) : ui::TDBNavigator(owner) {}

// ---- TVsCmbCodigo -------------------------------------------------------------------------------

TVsCmbCodigo::TVsCmbCodigo(rtl::TComponent* owner) : ui::TControl(owner, new QComboBox()) {
    Combo()->resize(145, 21);
    // Qt emits this signal for changes made by code too; programmatic_ separates those from the
    // user's choices, and OnChange runs for the latter.
    QObject::connect(Combo(), &QComboBox::currentIndexChanged, Context(), [this](int) {
        if (!programmatic_ && OnChange)
            Fire([this] { OnChange(this); });
    });
}

QComboBox* TVsCmbCodigo::Combo() const {
    return static_cast<QComboBox*>(Widget());
}

// Adds to both lists before refreshing, which keeps an item and its code at the same index.
void TVsCmbCodigo::Agregar(const QString& item, const QString& codigo) {
    Items.Add(item);
    Codigos.Add(codigo);
    Refrescar();
}

void TVsCmbCodigo::Limpiar() {
    Items.Clear();
    Codigos.Clear();
    Refrescar();
}

// Rebuilds the combo from Items and restores the selection by position, not by text. If index 4
// was selected and 3 items remain, nothing is selected. OnChange does not run, not even when the
// selection is lost.
void TVsCmbCodigo::Refrescar() {
    if (!Combo())
        return;
    const int keep = Combo()->currentIndex();
    programmatic_ = true;
    Combo()->clear();
    Combo()->addItems(Items.items());
    Combo()->setMaxVisibleItems(DropDownCount);
    // Needed even when nothing was selected, because Qt selects the first item by itself when
    // items are added to an empty combo.
    Combo()->setCurrentIndex(keep < Items.Count() ? keep : -1);
    programmatic_ = false;
}

int TVsCmbCodigo::ItemIndex() const {
    return Combo() ? Combo()->currentIndex() : -1;
}

void TVsCmbCodigo::SetItemIndex(int index) {
    if (!Combo())
        return;
    programmatic_ = true;
    // An index out of range clears the selection instead of being ignored.
    Combo()->setCurrentIndex(index >= 0 && index < Combo()->count() ? index : -1);
    programmatic_ = false;
}

// Leaves programmatic_ unset, so the signal reaches OnChange. An index out of range is ignored,
// and choosing the current item again triggers nothing.
void TVsCmbCodigo::SeleccionarUsuario(int index) {
    if (Combo() && index >= 0 && index < Combo()->count())
        Combo()->setCurrentIndex(index);
}

// Checks against Codigos as well, since the public lists can differ in length while the caller is
// changing them.
QString TVsCmbCodigo::Codigo() const {
    const int i = ItemIndex();
    return i >= 0 && i < Codigos.Count() ? Codigos[i] : QString();
}

// Blanks around either code are ignored, and the first of several equal codes is returned. The
// comparison is case-sensitive.
int TVsCmbCodigo::IndexOfCodigo(const QString& codigo) const {
    for (int i = 0; i < Codigos.Count(); ++i)
        if (Codigos[i].trimmed() == codigo.trimmed())
            return i;
    return -1;
}

QString TVsCmbCodigo::Text() const {
    return Combo() ? Combo()->currentText() : QString();
}
