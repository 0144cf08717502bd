// The progress display of czetlina-batch.
#include "client/batch_progress.h"

#include <QStringList>
#include <algorithm>
#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

namespace batch {

namespace {

// Shows how far a batch run has got, on a terminal or in plain output. The caller starts with
// Iniciar, reports through Actual and Avanzar, and closes with Terminar; these update the counters
// and pass through Mostrar, which decides whether to draw. Texto builds the status from the
// counters and the clock, and Linea fits it to the width from Columnas. The flag here is shared by
// the whole process: the signal handler raises it and Columnas lowers it.
volatile std::sig_atomic_t gCambioTamano = 1;

void AlCambiarTamano(int) {
    gCambioTamano = 1;
}

} // namespace

// Hours are not padded and may exceed 24; 3725 seconds give "1:02:05".
QString Duracion(qint64 segundos) {
    if (segundos < 0)
        segundos = 0;
    return QStringLiteral("%1:%2:%3")
        .arg(segundos / 3600)
        .arg((segundos / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(segundos % 60, 2, 10, QLatin1Char('0'));
}

Progreso::Progreso(std::FILE* salida, bool terminal) : salida_(salida), terminal_(terminal) {
    reloj_.start();
    if (terminal_) {
        struct sigaction accion {};
        accion.sa_handler = AlCambiarTamano;
        sigemptyset(&accion.sa_mask);
        // Lets system calls interrupted by a resize be restarted where the system supports it,
        // instead of failing with EINTR elsewhere in the program.
        accion.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &accion, nullptr);
        gCambioTamano = 1;
    }
}

Progreso::~Progreso() {
    if (terminal_)
        std::signal(SIGWINCH, SIG_DFL);
}

void Progreso::Iniciar(int total) {
    total_ = total;
    hechos_ = 0;
    actuales_.clear();
    reloj_.restart();
    // Far enough back that the first unforced redraw after the clock restarts passes the 100 ms
    // limit.
    ultimoDibujo_ = -1000;
    if (terminal_)
        Mostrar(true);
}

void Progreso::Actual(const QString& empleado, int canal) {
    actuales_[canal] = empleado;
    if (terminal_)
        Mostrar(false);
}

void Progreso::Avanzar(int canal) {
    ++hechos_;
    // A worker's last contract stays named until it starts the next one.
    if (!actuales_.contains(canal))
        actuales_[canal] = QString();
    // Plain output gets a line for each contract. On a terminal only the last one is forced, so
    // that the full count is not lost to the throttle.
    Mostrar(!terminal_ || hechos_ == total_);
}

void Progreso::Terminar() {
    if (terminal_) {
        Mostrar(true);
        std::fputc('\n', salida_);
        std::fflush(salida_);
        dibujada_ = false;
    }
}

void Progreso::Mensaje(const QString& texto) {
    // Erases the bar first, or the message would be written over it and leave its tail visible.
    if (terminal_ && dibujada_)
        std::fputs("\r\x1b[K", salida_);
    std::fprintf(salida_, "%s\n", qPrintable(texto));
    std::fflush(salida_);
    if (terminal_ && dibujada_)
        Mostrar(true);
}

QString Progreso::Texto() const {
    const qint64 ms = reloj_.elapsed();
    // The time left from the pace so far; unknown before the first contract.
    const QString restante =
        hechos_ > 0 ? Duracion((ms * (total_ - hechos_) / hechos_ + 999) / 1000) : QStringLiteral("-:--:--");
    QStringList actuales;
    for (const QString& a : actuales_)
        if (!a.isEmpty())
            actuales << a;
    return QStringLiteral("%1/%2 empleado %3 transcurrido %4 restante %5")
        .arg(hechos_)
        .arg(total_)
        .arg(actuales.isEmpty() ? QStringLiteral("-") : actuales.join(u','), Duracion(ms / 1000), restante);
}

QString Progreso::Linea(int columnas) const {
    const int ancho = std::max(columnas - 1, 1);
    const QString texto = Texto();
    // The bar gives way first (30 characters down to 10, then none), then the text is cut.
    int barra = std::clamp(ancho - static_cast<int>(texto.size()) - 3, 0, 30);
    if (barra < 10)
        barra = 0;
    QString linea;
    if (barra > 0) {
        const int lleno = total_ > 0 ? hechos_ * barra / total_ : barra;
        linea = u'[' + QString(lleno, u'#') + QString(barra - lleno, u'.') + QStringLiteral("] ");
    }
    linea += texto;
    if (linea.size() > ancho)
        linea = linea.left(ancho);
    return linea;
}

int Progreso::Columnas() {
    if (gCambioTamano || columnas_ <= 0) {
        // Lowered before asking for the size, so a resize arriving meanwhile raises it again and
        // is picked up on the next draw.
        gCambioTamano = 0;
        winsize w{};
        columnas_ = ::ioctl(fileno(salida_), TIOCGWINSZ, &w) == 0 && w.ws_col > 0 ? w.ws_col : 80;
    }
    return columnas_;
}

void Progreso::Mostrar(bool forzar) {
    const qint64 ahora = reloj_.elapsed();
    // A resize skips the throttle, so the line is refitted at the next update.
    if (!forzar && ahora - ultimoDibujo_ < 100 && !gCambioTamano)
        return;
    ultimoDibujo_ = ahora;
    if (!terminal_) {
        std::fprintf(salida_, "%s\n", qPrintable(Texto()));
        std::fflush(salida_);
        return;
    }
    // Returns to the start of the line and clears what remains to the right, since the new text
    // may be shorter than the previous one.
    std::fprintf(salida_, "\r%s\x1b[K", qPrintable(Linea(Columnas())));
    std::fflush(salida_);
    dibujada_ = true;
}

} // namespace batch
