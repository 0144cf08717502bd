// Shared pieces of the fault tests: the batch program run under a time bound, a daemon that can be
// killed, and the checks on what a failed run leaves in its output folder.
#pragma once

#include "tests/support/test_support.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

namespace faults {

// One run of bin/czetlina-batch.
struct Corrida {
    int codigo = -1;       // exit status; -1 when it crashed or was killed for running too long
    QString err;           // everything written on standard error
    qint64 trasFalla = -1; // ms from the fault (the moment `durante` acted) to the exit
};

// Runs the batch program for at most `limiteMs`; `durante` sees the standard error so far and
// returns true once it has caused its fault (it is not called again).
Corrida CorrerBatch(const QStringList& args, const QString& home,
                    const std::function<bool(const QString& err)>& durante = nullptr, int limiteMs = 180000);

// True once the progress shows `n` contracts done.
bool ProgresoEn(const QString& err, int n);

// The real vzetlina-server on a free loopback port; kill() sends SIGKILL.
class Demonio {
public:
    explicit Demonio(const QString& db);
    ~Demonio();
    bool iniciado() const { return puerto_ > 0; }
    QString direccion() const { return QStringLiteral("127.0.0.1:%1").arg(puerto_); }
    void matar();
    QString log();

private:
    QProcess proceso_;
    QString log_;
    int puerto_ = 0;
};

// Runs a program to its end within `limiteMs`; its exit status, or -1 (killed when over time).
int Ejecutar(const QString& programa, const QStringList& args, int limiteMs = 60000,
             QString* salida = nullptr);

QStringList Archivos(const QString& carpeta); // every entry, hidden ones included
QStringList Pdfs(const QString& carpeta);
// Empty when the file is a whole PDF (ends with its trailer and pdftotext reads it), else why not.
QString PdfIncompleto(const QString& ruta);
// Empty when the folder holds only whole PDFs and the runner's own files, else what is wrong.
QString RestosParciales(const QString& carpeta);

// Base arguments of a run on company 1 with the demo concept and prototype.
QStringList Base(const QString& protocolo, const QString& servidor);

} // namespace faults
