// The progress display of czetlina-batch: a bar redrawn in place on a terminal, plain lines otherwise.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdio>

namespace batch {

// H:MM:SS of a number of seconds (negative counts as 0).
QString Duracion(qint64 segundos);

class Progreso {
public:
    // terminal: redraw one line in place (throttled); otherwise one line per finished contract.
    Progreso(std::FILE* salida, bool terminal);
    void Iniciar(int total);
    // The contract being written now.
    void Actual(const QString& empleado);
    // One more contract done (written or failed).
    void Avanzar();
    // Ends the bar's line.
    void Terminar();
    // The line as it is shown (without the terminal's control characters).
    QString Texto() const;
    int Hechos() const { return hechos_; }

private:
    void Mostrar(bool forzar);
    std::FILE* salida_;
    bool terminal_;
    int total_ = 0;
    int hechos_ = 0;
    QString actual_;
    QElapsedTimer reloj_;
    qint64 ultimoDibujo_ = -1000;
};

} // namespace batch
