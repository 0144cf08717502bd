// bench-load: S concurrent sessions, each running a contract batch against the vzetlina-server
// daemon on PostgreSQL or SQLite; checks the log tables afterwards; --soak samples the daemon's memory.
#include "bench/load/loadrun.h"

#include "platform/rtl/exceptions.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <unistd.h>

namespace {

// Turns the command line into one load::Options, refuses combinations that cannot work, hands the
// options to load::run and maps the result to an exit code. Options are read left to right in a
// single pass, and the checks that involve several of them wait until the pass is over, so their
// order on the command line does not matter there. Exit codes: 0 for a run without failures, 1 for
// failures or a raised rtl::Exception, 2 for bad usage, 77 when no database was named.
constexpr int kExitSkipped = 77; // CTest's SKIP_RETURN_CODE: no PostgreSQL cluster

const char* const kHelp =
    "Uso: bench-load [--sessions S] [--contracts C] [--demo-user] [--soak [SEGUNDOS]]\n"
    "                [--pg URI | --sqlite | --db DESTINO [--server HOST:PUERTO --pid PID]]\n"
    "                [--daemons K [--cores-per-daemon N] [--first-core F]] [--generator-cores LISTA]\n"
    "                [--max-seconds N] [--no-direct-writes] [--plant-wrong-count]\n"
    "\n"
    "  --sessions S      sesiones concurrentes (50)\n"
    "  --contracts C     contratos del lote de cada sesión (200)\n"
    "  --demo-user       todas las sesiones entran como \"demo\" (por omisión, un usuario por sesión)\n"
    "  --soak [SEGUNDOS] repite lotes ese tiempo (600, máximo 3600) y muestrea la memoria del servidor\n"
    "  --sample N        segundos entre muestras de memoria (10)\n"
    "  --pg URI          clúster PostgreSQL donde se crea una base nueva (por omisión CZ_TEST_PG_URI)\n"
    "  --sqlite          una base SQLite nueva en una carpeta temporal\n"
    "  --db DESTINO      una base de demostración existente (archivo SQLite o URI de PostgreSQL)\n"
    "  --server H:P      un servidor ya iniciado sobre --db (por omisión se inicia uno)\n"
    "  --pid PID         el proceso de ese servidor, para las muestras de memoria\n"
    "  --daemon RUTA     el programa vzetlina-server que se inicia\n"
    "  --daemon-args \"A B\"  más argumentos para cada servidor iniciado (\"--workers 8\")\n"
    "  --daemons K       inicia K servidores sobre la misma base; las sesiones se reparten en turno (1)\n"
    "  --cores-per-daemon N  fija cada servidor con taskset -c a N núcleos propios (sin fijar por omisión)\n"
    "  --first-core F    el primer núcleo de los fijados (0)\n"
    "  --generator-cores LISTA  fija este programa (las sesiones) a esos núcleos (\"8-14\"); con\n"
    "                    --cores-per-daemon, por omisión a los núcleos que no son de los servidores,\n"
    "                    y allí mismo los procesos de PostgreSQL de la base de la corrida\n"
    "  --max-seconds N   límite de toda la corrida (1800)\n"
    "  --keep            no borra la base creada\n"
    "  --no-direct-writes  las sesiones no escriben su avance (GN_RGPRO) ni sus errores (GN_DLOGE)\n"
    "                    por contrato en su conexión directa, para medir cuánto cuestan\n"
    "  --plant-wrong-count  da por esperada una fila de más en un contrato: la corrida debe fallar\n";

// A CPU list as taskset takes it ("8-11,14"); empty when it is not one.
std::vector<int> cpuList(const QString& text, int cpus) {
    // All or nothing: one bad part empties the whole list, so the caller needs only empty() to
    // detect an error. With 16 processors "8-11,14" gives 8, 9, 10, 11, 14; with 14 processors the
    // same text gives an empty list, because 14 is past the last core, 13. Repeated cores are kept
    // as written.
    std::vector<int> out;
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok1 = false;
        // Starts true because a single number such as "14" has no second half to parse; last then
        // equals first.
        bool ok2 = true;
        const int first = part.section(QLatin1Char('-'), 0, 0).toInt(&ok1);
        const int last =
            part.contains(QLatin1Char('-')) ? part.section(QLatin1Char('-'), 1).toInt(&ok2) : first;
        // A missing half ("5-" or "-3") fails its toInt, and a reversed range ("4-2") fails last <
        // first.
        if (!ok1 || !ok2 || first < 0 || last < first || last >= cpus)
            return {};
        for (int c = first; c <= last; ++c)
            out.push_back(c);
    }
    return out;
}

void say(const QString& text, FILE* to = stdout) {
    // Written as UTF-8 bytes whatever the locale, and flushed at once so that output on stdout and
    // stderr keeps its order.
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<std::size_t>(b.size()), to);
    std::fflush(to);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    load::Options o;
    o.clusterUri = qEnvironmentVariable("CZ_TEST_PG_URI");
    // VZ_SERVER_BIN must be a string literal defined at compile time; --daemon replaces it.
    o.daemonBin = QStringLiteral(VZ_SERVER_BIN);
    const QStringList args = app.arguments().mid(1);
    // The machine's processors, not those this process may use: the daemons' cores and the
    // generator's are chosen among all of them.
    const int cpus = static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    std::vector<int> generatorCores;

    for (int i = 0; i < args.size(); ++i) {
        // Stays bound to the option itself while text() moves i on to the value, so the error
        // message below names the option and not its value.
        const QString& a = args[i];
        bool ok = true;
        // Consumes the next argument by advancing i, so the loop does not see it as an option. At
        // the end of the list it clears ok and returns a null string.
        auto text = [&]() -> QString {
            if (i + 1 >= args.size()) {
                ok = false;
                return {};
            }
            return args[++i];
        };
        // A missing value is caught here too: toInt of the null string sets ok to false. Both
        // bounds are inclusive, and a value out of range is returned anyway, so the ok test at the
        // end of the loop body must run before the options are used.
        auto number = [&](int lo, int hi) {
            const int v = text().toInt(&ok);
            ok = ok && v >= lo && v <= hi;
            return v;
        };
        if (a == QLatin1String("--help")) {
            // Takes effect where it stands: an invalid option before it has already ended the
            // program with 2, and whatever follows it is not read.
            say(QString::fromUtf8(kHelp));
            return 0;
        } else if (a == QLatin1String("--sessions")) {
            o.sessions = number(1, 200);
        } else if (a == QLatin1String("--contracts")) {
            o.contracts = number(1, 5000);
        } else if (a == QLatin1String("--demo-user")) {
            o.ownUsers = false;
        } else if (a == QLatin1String("--soak")) {
            o.soakSeconds = 600;
            // The value is optional, so the next argument is looked at before it is taken: "--soak
            // --keep" leaves 600 and reads --keep as an option, while "--soak 120" consumes the
            // 120.
            if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--")))
                o.soakSeconds = number(1, 3600);
        } else if (a == QLatin1String("--sample")) {
            o.sampleSeconds = number(1, 600);
        } else if (a == QLatin1String("--pg")) {
            o.clusterUri = text();
        } else if (a == QLatin1String("--sqlite")) {
            o.sqlite = true;
        } else if (a == QLatin1String("--db")) {
            o.database = text();
        } else if (a == QLatin1String("--server")) {
            o.server = text();
        } else if (a == QLatin1String("--pid")) {
            o.daemonPid = number(1, 1 << 30);
        } else if (a == QLatin1String("--daemon")) {
            o.daemonBin = text();
        } else if (a == QLatin1String("--daemon-args")) {
            // Split at spaces with no quoting: "--workers 8" becomes two arguments, and one
            // argument cannot itself contain a space.
            o.daemonArgs = text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        } else if (a == QLatin1String("--daemons")) {
            o.daemons = number(1, 32);
        } else if (a == QLatin1String("--cores-per-daemon")) {
            // 0 is accepted and means no pinning, which also turns off the check of the cores
            // below.
            o.coresPerDaemon = number(0, 64);
        } else if (a == QLatin1String("--first-core")) {
            o.firstCore = number(0, 1023);
        } else if (a == QLatin1String("--generator-cores")) {
            generatorCores = cpuList(text(), cpus);
            ok = ok && !generatorCores.empty();
        } else if (a == QLatin1String("--max-seconds")) {
            // Not final when --soak is given: the bound is raised to at least the soak time plus
            // 900, so "--soak 600 --max-seconds 300" ends up with 1500.
            o.maxSeconds = number(1, 7200);
        } else if (a == QLatin1String("--keep")) {
            o.keepDatabase = true;
        } else if (a == QLatin1String("--no-direct-writes")) {
            o.directWrites = false;
        } else if (a == QLatin1String("--plant-wrong-count")) {
            o.plantWrongCount = true;
        } else {
            ok = false;
        }
        if (!ok) {
            say(QStringLiteral("bench-load: opción inválida: %1\n%2").arg(a, QString::fromUtf8(kHelp)),
                stderr);
            return 2;
        }
    }
    if (!o.server.isEmpty() && o.database.isEmpty()) {
        say(QStringLiteral("bench-load: --server necesita --db (la base de ese servidor)\n"), stderr);
        return 2;
    }
    if (!o.server.isEmpty() && o.daemons > 1) {
        say(QStringLiteral(
                "bench-load: --daemons inicia sus propios servidores, no se combina con --server\n"),
            stderr);
        return 2;
    }
    // The pinned cores are one contiguous block from firstCore. On 8 processors, 2 daemons of 3
    // cores from core 2 need 2 + 6 = 8 and fit (cores 2 to 7); from core 3 the sum is 9 and the
    // run is refused.
    if (o.coresPerDaemon > 0 && o.firstCore + o.daemons * o.coresPerDaemon > cpus) {
        say(QStringLiteral("bench-load: %1 servidores de %2 núcleos desde el %3 no caben en los %4 núcleos\n")
                .arg(o.daemons)
                .arg(o.coresPerDaemon)
                .arg(o.firstCore)
                .arg(cpus),
            stderr);
        return 2;
    }
    o.generatorCores = generatorCores;
    // The soak's own bound: its time plus the last round.
    if (o.soakSeconds > 0)
        o.maxSeconds = std::max(o.maxSeconds, o.soakSeconds + 900);
    // Comes after the usage checks, so a wrong command line gives 2 even where there is no
    // cluster, and CTest does not take it for a skipped test.
    if (o.database.isEmpty() && o.clusterUri.isEmpty() && !o.sqlite) {
        say(QStringLiteral("bench-load: sin CZ_TEST_PG_URI ni --pg/--db: no hay PostgreSQL, se omite\n"),
            stderr);
        return kExitSkipped;
    }
    try {
        const load::Report report = load::run(o);
        // Printed before the exit code is chosen, so a run with failures still shows its figures.
        say(report.text());
        return report.failures.isEmpty() ? 0 : 1;
    } catch (const rtl::Exception& e) {
        say(QStringLiteral("bench-load: %1\n").arg(e.Message()), stderr);
        return 1;
    }
}
