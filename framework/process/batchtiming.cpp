// BatchTiming: a single-threaded stack of caller-named stages charged from one monotonic clock.
#include "framework/process/batchtiming.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>
#include <vector>

namespace proc {

namespace {

struct State {
    bool enabled = !qEnvironmentVariableIsEmpty("CZETLINA_BATCH_TIMING");
    QElapsedTimer clock;
    qint64 mark = 0;
    std::vector<int> stack;
    // Registration may run from the static initialisers of several libraries.
    std::mutex names_mutex;
    std::vector<QString> names;
    std::vector<qint64> ns;
    std::vector<qint64> calls;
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

void BatchTiming::SetEnabled(bool on) {
    state().enabled = on;
}

BatchTiming::StageId BatchTiming::Register(const char* name) {
    const QString key = QString::fromUtf8(name ? name : "").trimmed();
    if (key.isEmpty())
        return StageId();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.names_mutex);
    for (std::size_t i = 0; i < s.names.size(); ++i)
        if (s.names[i] == key)
            return StageId(static_cast<int>(i));
    s.names.push_back(key);
    s.ns.push_back(0);
    s.calls.push_back(0);
    return StageId(static_cast<int>(s.names.size() - 1));
}

QString BatchTiming::Name(StageId stage) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.names_mutex);
    return stage.Valid() && static_cast<std::size_t>(stage.Index()) < s.names.size()
               ? s.names[static_cast<std::size_t>(stage.Index())]
               : QString();
}

int BatchTiming::Count() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.names_mutex);
    return static_cast<int>(s.names.size());
}

BatchTiming::Scope::Scope(StageId stage) : active_(state().enabled && stage.Valid()) {
    if (!active_)
        return;
    State& s = state();
    const qint64 now = s.clock.nsecsElapsed();
    if (!s.stack.empty())
        s.ns[static_cast<std::size_t>(s.stack.back())] += now - s.mark;
    s.mark = now;
    s.stack.push_back(stage.Index());
    ++s.calls[static_cast<std::size_t>(stage.Index())];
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

QByteArray BatchTiming::Summary(const QString& role) {
    State& s = state();
    QJsonObject stages;
    QJsonObject calls;
    {
        std::lock_guard<std::mutex> lock(s.names_mutex);
        for (std::size_t i = 0; i < s.names.size(); ++i) {
            stages.insert(s.names[i], static_cast<double>(s.ns[i]) / 1e6);
            calls.insert(s.names[i], static_cast<double>(s.calls[i]));
        }
    }
    QJsonObject out;
    out.insert(QStringLiteral("role"), role);
    out.insert(QStringLiteral("wall_ms"), static_cast<double>(s.clock.nsecsElapsed()) / 1e6);
    out.insert(QStringLiteral("files"), static_cast<double>(s.files));
    out.insert(QStringLiteral("peak_kib"), static_cast<double>(PeakKiB()));
    out.insert(QStringLiteral("stages_ms"), stages);
    out.insert(QStringLiteral("calls"), calls);
    return QJsonDocument(out).toJson(QJsonDocument::Compact) + '\n';
}

void BatchTiming::Write(const QString& role, const QString& suffix) {
    if (!state().enabled)
        return;
    QString path = qEnvironmentVariable("CZETLINA_BATCH_TIMING");
    if (!suffix.isEmpty())
        path += QStringLiteral(".") + suffix;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(Summary(role));
}

} // namespace proc
