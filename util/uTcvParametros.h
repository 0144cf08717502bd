// TcvParametros: an ordered list of named variant values, with its variant-array transport form.
#pragma once

#include "platform/rtl/component.h"
#include "platform/rtl/export.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <memory>
#include <vector>

// One named value. Typed reads never raise: a value that does not convert reads as the neutral value.
class CZ_EXPORT TcvParametro {
public:
    explicit TcvParametro(const QString& pNombre, const rtl::Variant& pValor = rtl::Variant::null());

    const QString& Nombre() const { return FNombre; }
    void setNombre(const QString& pNombre) { FNombre = pNombre; }
    const rtl::Variant& Valor() const { return FValor; }
    void setValor(const rtl::Variant& pValor) { FValor = pValor; }

    QString AsString() const;
    void setAsString(const QString& pValor);
    std::int32_t AsInteger() const;
    void setAsInteger(std::int32_t pValor);
    double AsFloat() const;
    void setAsFloat(double pValor);
    bool AsBoolean() const;
    void setAsBoolean(bool pValor);
    // AsDate keeps the time of day on reading and stores a plain double (not a date variant).
    rtl::TDateTime AsDate() const;
    void setAsDate(rtl::TDateTime pValor);
    rtl::TDateTime AsDateTime() const;
    void setAsDateTime(rtl::TDateTime pValor);

private:
    QString FNombre;
    rtl::Variant FValor;
};

// Names compare after trimming blanks and control characters, ignoring the case of a-z only.
class CZ_EXPORT TcvParametros : public rtl::TComponent {
public:
    // The first element of the transport array.
    static QString Marcador() { return QStringLiteral("<%PARAMETROS%>"); }

    explicit TcvParametros(rtl::TComponent* AOwner);
    ~TcvParametros() override;

    int Count() const { return static_cast<int>(FLista.size()); }
    // nullptr when Index is out of range.
    TcvParametro* ByIndex(int Index) const;
    // The parameter of that name, appended with a Null value when missing.
    TcvParametro* GetParametro(const QString& pNombre);
    TcvParametro* Parametro(const QString& pNombre) { return GetParametro(pNombre); }

    TcvParametros& SetParam(const QString& pNombre, const rtl::Variant& pValor);
    void DeleteParam(const QString& pNombre);
    TcvParametros& Clear();

    // Bounds 0..Count+2: the marker, the names joined by ";", the values, an unassigned last element.
    // An empty list gives an array without elements.
    TcvParametros& AssignToVarArray(rtl::Variant& pVarArray);
    // Anything but an array carrying the marker leaves the list empty. Taken by value: the array may
    // be the value of one of this list's own parameters, which the rebuild frees.
    TcvParametros& AssignFromVarArray(rtl::Variant pVarArray);

    // One "name = value" line per parameter, each ended by CR LF.
    QString ToString() const;

private:
    TcvParametro* Buscar(const QString& pNombre) const;

    std::vector<std::unique_ptr<TcvParametro>> FLista;
};
