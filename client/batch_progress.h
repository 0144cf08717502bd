// The progress display of czetlina-batch: a bar redrawn in place on a terminal, plain lines otherwise.
#pragma once

#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <cstdio>

namespace batch {

// H:MM:SS of a number of seconds (negative counts as 0).
QString Duracion(qint64 segundos);

class Progreso {
public:
    // terminal: redraw one line in place (throttled), never wider than the terminal, which is asked
    // again after it changed size (SIGWINCH); otherwise one line per finished contract.
    Progreso(std::FILE* salida, bool terminal);
    ~Progreso();
    void Iniciar(int total);
    // The contract being written now by worker `canal` (0 without workers): one merged line for all.
    void Actual(const QString& empleado, int canal = 0);
    // One more contract done (written or failed) by worker `canal`.
    void Avanzar(int canal = 0);
    // Ends the bar's line.
    void Terminar();
    // A message of its own line; on a terminal the bar is drawn again below it.
    void Mensaje(const QString& texto);
    // The line as it is shown (without the terminal's control characters).
    QString Texto() const;
    // The bar and the line fitted into `columnas` characters (less than the width, so that the
    // terminal never wraps it).
    QString Linea(int columnas) const;
    int Hechos() const { return hechos_; }

private:
    void Mostrar(bool forzar);
    int Columnas();
    std::FILE* salida_;
    bool terminal_;
    int total_ = 0;
    int hechos_ = 0;
    QMap<int, QString> actuales_;
    QElapsedTimer reloj_;
    qint64 ultimoDibujo_ = -1000;
    int columnas_ = 0;
    bool dibujada_ = false;
};

} // namespace batch
