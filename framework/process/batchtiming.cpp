// BatchTiming: a single-threaded stack of stages charged from one monotonic clock.
#include "framework/process/batchtiming.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <vector>

namespace proc {

namespace {

constexpr int kStages = static_cast<int>(Stage::Count);

struct State {
    bool enabled = !qEnvironmentVariableIsEmpty("CZETLINA_BATCH_TIMING");
    QElapsedTimer clock;
    qint64 mark = 0;
    std::vector<int> stack;
    std::array<qint64, kStages> ns{};
    std::array<qint64, kStages> calls{};
    qint64 files = 0;
    State() {
        clock.start();
        stack.reserve(8);
    }
};

State& state() {
    static State s;
    return s;
}

// Peak resident set of this process, in KiB, from /proc/self/status.
qint64 PeakKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

bool BatchTiming::Enabled() {
    return state().enabled;
}

BatchTiming::Scope::Scope(Stage stage) : active_(state().enabled) {
    if (!active_)
        return;
    State& s = state();
    const qint64 now = s.clock.nsecsElapsed();
    if (!s.stack.empty())
        s.ns[static_cast<std::size_t>(s.stack.back())] += now - s.mark;
    s.mark = now;
    s.stack.push_back(static_cast<int>(stage));
    ++s.calls[static_cast<std::size_t>(stage)];
}

BatchTiming::Scope::~Scope() {
    if (!active_)
        return;
    State& s = state();
    const qint64 now = s.clock.nsecsElapsed();
    s.ns[static_cast<std::size_t>(s.stack.back())] += now - s.mark;
    s.mark = now;
    s.stack.pop_back();
}

void BatchTiming::AddFile() {
    if (state().enabled)
        ++state().files;
}

const char* BatchTiming::Name(Stage stage) {
    static constexpr std::array<const char*, kStages> names{"setup",   "server", "detail",   "filter",
                                                            "prepare", "export", "progress", "manifest"};
    return names[static_cast<std::size_t>(stage)];
}

void BatchTiming::Write(const QString& role, const QString& suffix) {
    State& s = state();
    if (!s.enabled)
        return;
    QJsonObject stages;
    QJsonObject calls;
    for (int i = 0; i < kStages; ++i) {
        stages.insert(QLatin1String(Name(static_cast<Stage>(i))), static_cast<double>(s.ns[i]) / 1e6);
        calls.insert(QLatin1String(Name(static_cast<Stage>(i))), static_cast<double>(s.calls[i]));
    }
    QJsonObject out;
    out.insert(QStringLiteral("role"), role);
    out.insert(QStringLiteral("wall_ms"), static_cast<double>(s.clock.nsecsElapsed()) / 1e6);
    out.insert(QStringLiteral("files"), static_cast<double>(s.files));
    out.insert(QStringLiteral("peak_kib"), static_cast<double>(PeakKiB()));
    out.insert(QStringLiteral("stages_ms"), stages);
    out.insert(QStringLiteral("calls"), calls);
    QString path = qEnvironmentVariable("CZETLINA_BATCH_TIMING");
    if (!suffix.isEmpty())
        path += QStringLiteral(".") + suffix;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QJsonDocument(out).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace proc
