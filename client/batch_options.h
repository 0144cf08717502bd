// The command line of czetlina-batch: its options, their checks and the employee criteria.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace batch {

// One employee criterion as typed: "FIELD OP VALUE" (OP one of the query by example's operators).
struct Criterio {
    QString Campo;
    QString Operador; // as the query by example shows it ("=", "<>", ..., "empieza por", "contiene")
    QString Valor;
};

struct Opciones {
    QString Servidor;       // the first --server
    QStringList Servidores; // every --server (several only with http or https)
    QString Protocolo = QStringLiteral("local");
    QString Usuario;
    QString ArchivoClave;
    QString Empresa;
    QString Concepto;
    QString Prototipo;
    std::vector<Criterio> Criterios;
    QString ArchivoTexto;
    QString CarpetaPdf;           // --pdf
    QString ArchivoPreview;       // --preview
    int Trabajos = 1;             // --jobs
    bool Reanudar = false;        // --resume
    bool SeguirTrasError = false; // --keep-going
    bool Ayuda = false;           // --help
    bool Version = false;         // --version
    int Parte = 0;                // --shard K/N: K (1-based), 0 without it
    int Partes = 0;               // N
    bool Unir = false;            // --merge
    QString ClavesTrabajador;     // hidden: the key slice of a worker process
};

// Reads the arguments (without the program name). Answers the message in Spanish on bad input
// (without the program's name; TextoError gives the whole text).
std::optional<QString> LeerOpciones(const QStringList& args, Opciones& out);
// "FIELD OP VALUE"; the message in Spanish when it does not read.
std::optional<QString> LeerCriterio(const QString& texto, Criterio& out);
// Several criteria on one field are accepted only as a range: one lower bound (">", ">=") and one upper
// bound ("<", "<="). The message in Spanish otherwise.
std::optional<QString> RevisarCriterios(const std::vector<Criterio>& criterios);
// An ISO date (YYYY-MM-DD) typed for a date field, in the query by example's date format (Qt's
// notation, "dd/MM/yyyy"); any other text unchanged. The message in Spanish for an impossible date.
std::optional<QString> FechaDeCriterio(const QString& valor, const QString& formato, QString& out);
// The arguments a worker process gets: the same choices, its own slice, no --jobs and nothing of the
// password (the session reaches the worker on its standard input).
// `servidor` is this worker's one server (one of Servidores; the first when empty).
QStringList ArgumentosTrabajador(const Opciones& o, const QString& archivoClaves,
                                 const QString& servidor = QString());
// "K/N" of --shard; the message in Spanish when it does not read or K is not within 1..N.
std::optional<QString> LeerParte(const QString& texto, int& parte, int& partes);
QString TextoAyuda();
QString TextoVersion();
// "czetlina-batch: <mensaje>" and the pointer to --help.
QString TextoError(const QString& mensaje);

} // namespace batch
