// BatchTiming: opt-in time per stage of a PDF batch, written as JSON when CZETLINA_BATCH_TIMING names a file.
#pragma once

#include "platform/rtl/export.h"

#include <QString>
#include <cstdint>

namespace proc {

// Stages are exclusive: a scope opened inside another stops the clock of the outer one.
enum class Stage : int {
    Setup,    // module load, login, company, concept, prototype, employee query
    Server,   // the runner's own application-server calls: clean-ups, log start, error rows
    Detail,   // the five detail queries reloaded by a move of the employee query
    Filter,   // narrowing the employee query to one contract (its own work, without Detail)
    Prepare,  // PrepareReport (without Detail)
    Export,   // PDF export: drawing and writing the file
    Progress, // progress reports, their pumps and the progress display
    Manifest, // the manifest entry of a file (its SHA-256 read back)
    Count
};

class CZ_EXPORT BatchTiming {
public:
    // On when CZETLINA_BATCH_TIMING is set and not empty; read once.
    static bool Enabled();

    class CZ_EXPORT Scope {
    public:
        explicit Scope(Stage stage);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        bool active_;
    };

    // Counts one PDF file written.
    static void AddFile();
    // Writes the summary to the file named by the variable, followed by "." + suffix when given
    // (one file per worker process). Does nothing when off; never raises.
    static void Write(const QString& role, const QString& suffix);
    // Stage names as they appear in the JSON.
    static const char* Name(Stage stage);
};

} // namespace proc
