// Row copy between datasets: one record field by field, or every record of a source appended.
#pragma once

#include "platform/data/dataset.h"
#include "platform/rtl/export.h"

#include <QStringList>

// Copies the current record of Origen into Destino's edit buffer, field by field by name (the names
// in Excluidos and the fields Origen lacks are skipped; equal values are not written). Destino is
// put into append (when empty) or edit unless it already edits or inserts; nothing is posted.
// Nothing happens when Origen is closed or empty.
CZ_EXPORT void CopiarRegistro(data::TDataSet& Destino, data::TDataSet& Origen, const QStringList& Excluidos);

// Appends every record of Origen to Destino (copied as CopiarRegistro does) and posts each one;
// Destino ends on its first record. A pending change of Destino is cancelled first. Origen's
// position and both datasets' control updates are restored whatever happens; an error propagates
// after the record it interrupted has been cancelled. Nothing happens when Origen is closed or empty.
CZ_EXPORT void AgregarRegistros(data::TDataSet& Destino, data::TDataSet& Origen,
                                const QStringList& Excluidos = QStringList());
