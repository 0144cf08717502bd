// The manifest of a PDF batch (manifest.tsv in the output folder) and the tab-separated lines that
// worker processes send to the process that started them.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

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

// Removes the temporary files an interrupted run left in the folder: only names of the form the
// atomic writes use for this run's outputs (".<name>.pdf.XXXXXX" of the PDF files, "manifest.tsv.XXXXXX"
// and "errores.txt.XXXXXX" of the text files). Returns how many were removed.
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
