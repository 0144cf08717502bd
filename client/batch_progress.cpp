// The progress display of czetlina-batch.
#include "client/batch_progress.h"

namespace batch {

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
}

void Progreso::Iniciar(int total) {
    total_ = total;
    hechos_ = 0;
    reloj_.restart();
    ultimoDibujo_ = -1000;
    if (terminal_)
        Mostrar(true);
}

void Progreso::Actual(const QString& empleado) {
    actual_ = empleado;
    if (terminal_)
        Mostrar(false);
}

void Progreso::Avanzar() {
    ++hechos_;
    Mostrar(!terminal_ || hechos_ == total_);
}

void Progreso::Terminar() {
    if (terminal_) {
        Mostrar(true);
        std::fputc('\n', salida_);
        std::fflush(salida_);
    }
}

QString Progreso::Texto() const {
    const qint64 ms = reloj_.elapsed();
    // The time left from the pace so far; unknown before the first contract.
    const QString restante =
        hechos_ > 0 ? Duracion((ms * (total_ - hechos_) / hechos_ + 999) / 1000) : QStringLiteral("-:--:--");
    return QStringLiteral("%1/%2 empleado %3 transcurrido %4 restante %5")
        .arg(hechos_)
        .arg(total_)
        .arg(actual_.isEmpty() ? QStringLiteral("-") : actual_, Duracion(ms / 1000), restante);
}

void Progreso::Mostrar(bool forzar) {
    const qint64 ahora = reloj_.elapsed();
    if (!forzar && ahora - ultimoDibujo_ < 100)
        return;
    ultimoDibujo_ = ahora;
    if (!terminal_) {
        std::fprintf(salida_, "%s\n", qPrintable(Texto()));
        std::fflush(salida_);
        return;
    }
    constexpr int ancho = 30;
    const int lleno = total_ > 0 ? hechos_ * ancho / total_ : ancho;
    const QString barra = QString(lleno, u'#') + QString(ancho - lleno, u'.');
    std::fprintf(salida_, "\r[%s] %s\x1b[K", qPrintable(barra), qPrintable(Texto()));
    std::fflush(salida_);
}

} // namespace batch
