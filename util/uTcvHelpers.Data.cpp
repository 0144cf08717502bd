// Row copy between datasets.
#include "util/uTcvHelpers.Data.h"

#include "platform/data/field.h"
#include "platform/rtl/exceptions.h"
#include "util/uTcvHelpers.System.h"

namespace {

bool EditaOInserta(const data::TDataSet& ds) {
    return ds.State() == data::dsEdit || ds.State() == data::dsInsert;
}

bool SonDistintos(const rtl::Variant& a, const rtl::Variant& b) {
    try {
        return a != b;
    } catch (const rtl::EVariantError&) {
        // Values that cannot be compared (a text that is no number against a number) differ.
        return true;
    }
}

} // namespace

void CopiarRegistro(data::TDataSet& Destino, data::TDataSet& Origen, const QStringList& Excluidos) {
    if (!Origen.Active() || Origen.IsEmpty())
        return;
    if (!EditaOInserta(Destino)) {
        if (Destino.IsEmpty())
            Destino.Append();
        else
            Destino.Edit();
    }
    for (data::TField* campo : Destino.Fields()) {
        if (TextoEnLista(campo->FieldName, Excluidos))
            continue;
        data::TField* fuente = Origen.FindField(campo->FieldName);
        if (fuente == nullptr)
            continue;
        if (campo->IsBlob()) {
            try {
                if (fuente->IsNull())
                    campo->Clear();
                else
                    campo->SetBytes(fuente->AsBytes());
            } catch (const std::exception&) {
                // A large object that cannot be copied is left as it was.
            }
            continue;
        }
        const rtl::Variant valor = fuente->Value();
        if (SonDistintos(campo->Value(), valor))
            campo->SetValue(valor);
    }
}

void AgregarRegistros(data::TDataSet& Destino, data::TDataSet& Origen, const QStringList& Excluidos) {
    if (!Origen.Active() || Origen.IsEmpty())
        return;
    if (EditaOInserta(Destino))
        Destino.Cancel();

    Destino.DisableControls();
    Origen.DisableControls();
    const data::TBookmark marca = Origen.GetBookmark();
    auto restaurar = [&] {
        if (Origen.BookmarkValid(marca))
            Origen.GotoBookmark(marca);
        Origen.EnableControls();
        Destino.EnableControls();
    };
    try {
        Origen.First();
        while (!Origen.Eof()) {
            Destino.Append();
            CopiarRegistro(Destino, Origen, Excluidos);
            Destino.Post();
            Origen.Next();
        }
        Destino.First();
    } catch (...) {
        // A half-copied record must not be posted by the caller's next move.
        try {
            if (EditaOInserta(Destino))
                Destino.Cancel();
        } catch (...) {
            // The first error is the one the caller must see.
        }
        restaurar();
        throw;
    }
    restaurar();
}
