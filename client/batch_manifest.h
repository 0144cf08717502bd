// The manifest of a PDF batch (manifest.tsv in the output folder) and the tab-separated lines that
// worker processes send to the process that started them.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

namespace batch {

// A contract's key as text: company, employee code (shortest decimal form) and contract number.
struct ClaveContrato {
    QString Empresa;
    QString Empleado;
    QString Contrato;
    QString Texto() const { return Empresa + u'|' + Empleado + u'|' + Contrato; }
    bool operator<(const ClaveContrato& o) const { return Texto() < o.Texto(); }
    bool operator==(const ClaveContrato& o) const { return Texto() == o.Texto(); }
};

// Status of a contract in the manifest.
inline const QString kGenerado = QStringLiteral("generado");
inline const QString kFallido = QStringLiteral("fallido");
inline const QString kPendiente = QStringLiteral("pendiente");

struct EntradaManifiesto {
    ClaveContrato Clave;
    QString Archivo; // file name inside the folder
    qint64 Tamano = 0;
    QString Sha256;
    QString Estado;
    QString Mensaje; // why it failed
};

class Manifiesto {
public:
    static QString Nombre() { return QStringLiteral("manifest.tsv"); }
    // The journal next to the manifest: one line per contract done, appended as the run goes.
    static QString NombreDiario() { return QStringLiteral("manifest.journal"); }
    // Reads the manifest of a folder with its journal folded in (a journal line is newer than the
    // manifest); missing or unreadable lines count as no entry.
    static Manifiesto Leer(const QString& carpeta);
    // Written to a temporary name and renamed; raises rtl::EInOutError on failure.
    void Escribir(const QString& carpeta) const;

    const EntradaManifiesto* Buscar(const ClaveContrato& clave) const;
    void Poner(const EntradaManifiesto& entrada) { entradas_[entrada.Clave.Texto()] = entrada; }
    // The contract was written and its file in the folder still has that size and SHA-256.
    bool Vigente(const QString& carpeta, const ClaveContrato& clave) const;
    int Cantidad() const { return static_cast<int>(entradas_.size()); }
    QList<EntradaManifiesto> Entradas() const { return entradas_.values(); }

private:
    QMap<QString, EntradaManifiesto> entradas_;
};

// The journal of a run: every entry is one line, appended and flushed to the disk (fsync) before the
// next contract starts, so that a killed run loses at most the file it was writing. The file is open
// only while a line is written: the run holds nothing open in the folder between two files.
class Diario {
public:
    // The folder's journal; `vaciar` drops what an earlier run left in it (rtl::EInOutError when it
    // cannot).
    Diario(const QString& carpeta, bool vaciar);
    void Anotar(const EntradaManifiesto& e); // rtl::EInOutError on failure
    // Once the manifest holds every entry: the journal is removed.
    void Descartar();

private:
    QString ruta_;
};

// The contracts of a selection in compact form: their escaped key lines ("COMPANY\tEMPLOYEE\tCONTRACT")
// one after the other in one buffer, and an index in the order of those bytes for lookups. A few dozen
// bytes a contract, where a list of ClaveContrato takes hundreds.
class ListaClaves {
public:
    void Agregar(const ClaveContrato& c);
    // Builds the index: once, after the last Agregar.
    void Indexar();
    std::size_t Cantidad() const { return inicio_.size(); }
    ClaveContrato En(std::size_t i) const;
    QByteArrayView Texto(std::size_t i) const;
    std::optional<std::size_t> Posicion(const ClaveContrato& c) const;
    // `clave`: an escaped key line, as the first three fields of a manifest line are.
    std::optional<std::size_t> Posicion(QByteArrayView clave) const;
    // The positions in the order of the index.
    const std::vector<quint32>& Orden() const { return orden_; }
    // SHA-256 (hexadecimal) of the keys in the index's order: the same for the same selection wherever
    // and in whatever order it was read.
    QString Huella() const;
    // The positions cut into exactly `n` parts of about equal size in the order of company and employee
    // code, every employee's contracts in one part; a part may be empty when there are few employees.
    // With `solo`, only the positions it marks are cut.
    std::vector<std::vector<quint32>> Partes(int n, const std::vector<bool>* solo = nullptr) const;

private:
    QByteArray texto_;
    std::vector<quint32> inicio_; // where each key starts in texto_; it ends where the next starts
    std::vector<quint32> orden_;
};

// The key of a manifest line: its first three fields, still escaped.
QByteArrayView ClaveDeLinea(QByteArrayView linea);

// The manifest of a run kept on disk rather than in memory: this run's outcomes go to the journal as they
// come and only their place in it is remembered, one number per contract of the selection, so that
// nothing grows with the files written. Writing the manifest reads the lines back.
class RegistroCorrida {
public:
    // `nombre` and `diario`: the file names of the manifest and its journal in `carpeta`.
    RegistroCorrida(const QString& carpeta, const QString& nombre, const QString& diario,
                    const ListaClaves& claves);
    // What the folder's manifest and journal say (for --resume): the newest line of every key of the list.
    // A journal line cut short by a killed run is no entry (and is ended, so that the next line is whole).
    void Leer();
    // The first line of the manifest read, when it is a description line ("#..."); empty otherwise.
    const QByteArray& Descripcion() const { return descripcion_; }
    // The newest line of the contract says it was written and its file still has that size and SHA-256.
    bool Vigente(std::size_t pos) const;
    // The newest entry of the contract as read or written, if any.
    std::optional<EntradaManifiesto> Entrada(std::size_t pos) const;
    // Starts this run's journal: `vaciar` drops what an earlier run left in it.
    void Empezar(bool vaciar);
    // One outcome of this run: appended to the journal and flushed to the disk (fsync) before it returns.
    // Raises rtl::EInOutError when the journal cannot take it; the entry is then kept in memory.
    void Anotar(const EntradaManifiesto& e);
    // This run gave the contract an outcome.
    bool Hecho(std::size_t pos) const { return pos < hecho_.size() && hecho_[pos]; }
    // The manifest, in the index's order: every position of `incluir` with its newest line, or pending when
    // it is in `porHacer` without an outcome of this run; with `ajenas` also the lines read of keys outside
    // the list. `descripcion`, if not empty, is its first line. Written to a temporary name and renamed;
    // rtl::EInOutError on failure.
    void Escribir(const std::vector<bool>& incluir, const std::vector<bool>& porHacer, bool ajenas,
                  const QByteArray& descripcion) const;
    // Once the manifest holds every entry: the journal is removed.
    void DescartarDiario() const;

private:
    QByteArray LineaEn(std::size_t pos) const;
    QString carpeta_;
    QString rutaManifiesto_;
    QString rutaDiario_;
    const ListaClaves& claves_;
    // Where the newest line of each position is: 0 none, otherwise (offset + 1) with the top bit set for
    // the journal.
    std::vector<quint64> donde_;
    std::vector<bool> hecho_;
    std::map<std::size_t, QByteArray> enMemoria_; // lines the journal could not take
    QByteArray descripcion_;
};

// The part of a batch cut with --shard K/N: its file names and the line that opens its manifest (which
// part, the whole selection's size and fingerprint, and the part's own count of contracts).
struct DescripcionParte {
    int Parte = 0;
    int Partes = 0;
    qint64 Total = 0;
    QString Huella;
    qint64 Contratos = 0;
};
QString NombreParte(int parte, int partes);        // manifest.parte-K-de-N.tsv
QString NombreDiarioParte(int parte, int partes);  // manifest.parte-K-de-N.journal
QString NombreErroresParte(int parte, int partes); // errores.parte-K-de-N.txt
QByteArray LineaDescripcion(const DescripcionParte& d);
std::optional<DescripcionParte> LeerDescripcion(QByteArrayView linea);

// The numbers of parts (N of --shard K/N) that parts' manifests or journals in the folder were cut in.
std::vector<int> DivisionesEnCarpeta(const QString& carpeta);

// Merges the parts' manifests of a folder into its manifest.tsv (and their error reports into
// errores.txt), once every part 1..N is there, finished, of one selection and without a contract in two
// parts; the parts' files are then removed. The message in Spanish naming what is missing otherwise
// (nothing is written then).
struct ResultadoUnion {
    int Partes = 0;
    qint64 Contratos = 0;
    qint64 Fallidos = 0;
};
std::optional<QString> UnirPartes(const QString& carpeta, ResultadoUnion& r);

// Ends a text file whose last line was cut short (no line break), so that the next line appended is whole.
void TerminarLinea(const QString& ruta);

// Removes the temporary files an interrupted run left in the folder: only names of the form the
// atomic writes use for this run's outputs (".<name>.pdf.XXXXXX" of the PDF files, "manifest.tsv.XXXXXX"
// and "errores.txt.XXXXXX" of the text files, and those of the parts' manifests and reports). Returns how
// many were removed.
int QuitarTemporales(const QString& carpeta);

// A symbolic link at a name the run writes is removed, so that the file is written in the folder
// itself and never through the link.
void QuitarEnlace(const QString& ruta);

// SHA-256 of a file in lower-case hexadecimal, and its size; nullopt when it cannot be read.
std::optional<std::pair<QString, qint64>> HuellaArchivo(const QString& ruta);

// Fields of a tab-separated line: tab, line breaks and backslash escaped.
QString Escapar(const QString& campo);
QString Desescapar(const QString& campo);
QString Linea(const QStringList& campos);
QStringList Campos(const QString& linea);

} // namespace batch
