// Reading a prepared report's pages into the bare drawer's plain data (outside the measured drawing).
#pragma once

#include "bench/bare/barepage.h"
#include "platform/report/preparedreport.h"

namespace bare {

// Texts become pango markup with the family their font resolves to; each picture is decoded once. A page
// is named after the outline entry that points at it (the engine's file name), else page-NNNNN.pdf.
Document fromPrepared(const rpt::PreparedReport& report);

} // namespace bare
