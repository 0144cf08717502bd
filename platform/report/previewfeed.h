// Preparing a report into a preview window as the pages come, in slices between the GUI's events.
#pragma once

#include "platform/report/pagestore.h"
#include "platform/report/report.h"
#include "platform/rtl/export.h"

#include <functional>
#include <memory>

namespace rpt {

class PreviewWindow;

// The datasets a report walks belong to the GUI thread, so the walk runs there: every page goes to a
// page store shown by the window, and every slice the window gets the new pages and the GUI its events.
// Page 1 shows as soon as it is laid out.
class CZ_EXPORT PreviewFeed {
public:
    struct Options {
        int sliceMs = 40;          // time between two rounds of events
        std::size_t keptPages = 8; // decoded pages the store keeps in memory
        // Called with each page handed to the window, after the store has it (progress, tests).
        std::function<void(int pageCount)> onPage;
    };
    enum class Result { Complete, Cancelled };

    // Prepares report into a new store shown by window and returns once every page is there, or when
    // the window closed, went away, got another report or was cancelled (the pages so far stay shown).
    // The engine's errors, and what the dataset's handlers throw, come out as they are.
    static Result run(Report& report, PreviewWindow& window);
    static Result run(Report& report, PreviewWindow& window, const Options& options);
};

} // namespace rpt
