// BatchTiming: opt-in time per stage of a batch, written as JSON when CZETLINA_BATCH_TIMING names a file.
#pragma once

#include "platform/rtl/export.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace proc {

class CZ_EXPORT BatchTiming {
public:
    // A stage as its caller named it; obtained once (Register) and kept.
    class StageId {
    public:
        constexpr StageId() = default;
        constexpr int Index() const { return index_; }
        constexpr bool Valid() const { return index_ >= 0; }
        friend constexpr bool operator==(StageId, StageId) = default;

    private:
        friend class BatchTiming;
        constexpr explicit StageId(int index) : index_(index) {}
        int index_ = -1;
    };

    // On when CZETLINA_BATCH_TIMING is set and not empty; read once.
    static bool Enabled();
    // Switches timing on or off for the rest of the process (a program that times itself).
    static void SetEnabled(bool on);

    // The stage of this name, registered on first use: the same name answers the same stage. Every
    // registered stage appears in the summary (0 when never entered), so register at start-up
    // (a namespace-scope constant) the stages a process may enter. The name is the stage's JSON key;
    // an empty one answers an invalid stage.
    static StageId Register(const char* name);
    // The name a stage was registered with (empty for an invalid one).
    static QString Name(StageId stage);
    // How many stages are registered.
    static int Count();

    // Stages are exclusive within a thread: a scope opened inside another stops the clock of the outer
    // one. Scopes of different threads run side by side, each charged to its own stage, so the stages
    // may add up to more than the wall time. A scope of an invalid stage does nothing.
    class CZ_EXPORT Scope {
    public:
        explicit Scope(StageId stage);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        bool active_;
    };

    // Counts one file written.
    static void AddFile();
    // Writes the summary to the file named by the variable, followed by "." + suffix when given
    // (one file per worker process). Does nothing when off; never raises.
    static void Write(const QString& role, const QString& suffix);
    // The summary as it is written (its keys: role, wall_ms, files, peak_kib, stages_ms and calls,
    // the last two keyed by stage name), whether timing is on or not.
    static QByteArray Summary(const QString& role);
};

} // namespace proc
