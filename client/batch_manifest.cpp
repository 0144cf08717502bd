// The manifest of a PDF batch and the tab-separated lines of the worker processes.
#include "client/batch_manifest.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace batch {

namespace {

// The column order is a contract between three functions: LineaEntrada writes the fields in this
// order, EntradaDeLinea reads them back by index, and EsEntrada knows the header by its first name
// followed by a tab. Change them together.
const QStringList kCabecera{QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL"),
                            QStringLiteral("NRO_CONT"), QStringLiteral("archivo"),
                            QStringLiteral("tamano"),   QStringLiteral("sha256"),
                            QStringLiteral("estado"),   QStringLiteral("mensaje")};

} // namespace

// The backslash is doubled as well, so that a literal backslash followed by t stays distinct from
// an escaped tab. The result holds no raw tab or line break, which lets the readers here split and
// count on those bytes before unescaping.
QString Escapar(const QString& campo) {
    QString out;
    out.reserve(campo.size());
    for (QChar c : campo) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

// Reverses Escapar in one pass. An escape other than t, n or r yields the character after the
// backslash, which also turns a doubled backslash into one.
QString Desescapar(const QString& campo) {
    QString out;
    out.reserve(campo.size());
    for (int i = 0; i < campo.size(); ++i) {
        // A backslash at the very end has no partner and is kept as it is; the test also keeps the
        // ++i below inside the string.
        if (campo[i] != u'\\' || i + 1 == campo.size()) {
            out += campo[i];
            continue;
        }
        const QChar n = campo[++i];
        out += n == u't' ? QChar(u'\t') : n == u'n' ? QChar(u'\n') : n == u'r' ? QChar(u'\r') : n;
    }
    return out;
}

QString Linea(const QStringList& campos) {
    QStringList e;
    for (const QString& c : campos)
        e << Escapar(c);
    return e.join(u'\t');
}

// The split comes before the unescaping: a tab inside a field is still backslash and t at that
// point and cannot cut the field in two. An empty line gives one empty field, not an empty list.
QStringList Campos(const QString& linea) {
    QStringList out;
    for (const QString& c : linea.split(u'\t'))
        out << Desescapar(c);
    return out;
}

// OpenSSL's SHA-256 uses the processor's instructions for it where there are: about ten times
// QCryptographicHash's speed, which mattered with one file hashed per contract.
std::optional<std::pair<QString, qint64>> HuellaArchivo(const QString& ruta) {
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The unique_ptr frees the context on each of the early returns below.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    // One 256 KiB block is reused for the whole file, so memory does not depend on the file's
    // size. It needs no initial value because just the n bytes read are hashed.
    QByteArray bloque(qsizetype{256} * 1024, Qt::Uninitialized);
    qint64 tamano = 0;
    for (;;) {
        const qint64 n = f.read(bloque.data(), bloque.size());
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), bloque.constData(), static_cast<std::size_t>(n)) != 1)
            return std::nullopt;
        // The size is the count of bytes hashed, not a separate question to the file system, so
        // size and digest describe the same reading.
        tamano += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int largo = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &largo) != 1)
        return std::nullopt;
    const QByteArray bytes(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(largo));
    return std::make_pair(QString::fromLatin1(bytes.toHex()), tamano);
}

namespace {

// The entry of a manifest or journal line, or none for a line that is not one.
std::optional<EntradaManifiesto> EntradaDeLinea(const QByteArray& linea) {
    const QStringList c = Campos(QString::fromUtf8(linea));
    // The message is the eighth field and may be missing; the first seven are required. This also
    // rejects an empty line, which splits into a single field.
    if (c.size() < 7)
        return std::nullopt;
    EntradaManifiesto e;
    e.Clave = {c[0], c[1], c[2]};
    e.Archivo = c[3];
    // Text that is not a number becomes 0 here; the line is not rejected for it.
    e.Tamano = c[4].toLongLong();
    e.Sha256 = c[5];
    e.Estado = c[6];
    e.Mensaje = c.size() > 7 ? c[7] : QString();
    return e;
}

// Entries of a manifest or journal text; `desde` skips the header line.
void LeerEntradas(const QString& ruta, int desde, Manifiesto& m) {
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = f.readAll();
    // A line cut short by a killed run has no line break yet: it is not an entry.
    const qsizetype fin = bytes.lastIndexOf('\n');
    // Keeps the text up to and including the last line break. For "a\nb\nc" fin is 3 and left(4)
    // keeps a and b but drops c; with no line break fin is -1 and nothing is kept.
    QList<QByteArray> lineas = bytes.left(fin + 1).split('\n');
    // Empty pieces go before `desde` is applied, so the header skipped is the first line with
    // text. The split leaves at least one such piece, after the final line break.
    lineas.removeAll(QByteArray());
    for (int i = desde; i < lineas.size(); ++i)
        if (const auto e = EntradaDeLinea(lineas[i]))
            m.Poner(*e);
}

QString LineaEntrada(const EntradaManifiesto& e) {
    return Linea({e.Clave.Empresa, e.Clave.Empleado, e.Clave.Contrato, e.Archivo, QString::number(e.Tamano),
                  e.Sha256, e.Estado, e.Mensaje});
}

} // namespace

// The order of the two reads decides which entry wins: Poner replaces an entry with the same key,
// so the journal has to come second. The journal has no header, hence 0 instead of 1.
Manifiesto Manifiesto::Leer(const QString& carpeta) {
    Manifiesto m;
    LeerEntradas(QDir(carpeta).filePath(Nombre()), 1, m);
    LeerEntradas(QDir(carpeta).filePath(NombreDiario()), 0, m);
    return m;
}

// Removing a link deletes the link and leaves its target alone. A regular file or a missing path
// is not touched, so callers may call this before any write.
void QuitarEnlace(const QString& ruta) {
    if (QFileInfo(ruta).isSymLink())
        QFile::remove(ruta);
}

namespace {

[[noreturn]] void FalloDiario(const QString& ruta, int error) {
    throw rtl::EInOutError(
        QStringLiteral("No se pudo escribir en el archivo %1: %2").arg(ruta, rtl::FileErrorReason(error)));
}

} // namespace

Diario::Diario(const QString& carpeta, bool vaciar)
    : ruta_(QDir(carpeta).filePath(Manifiesto::NombreDiario())) {
    QuitarEnlace(ruta_);
    // A failed remove is an error just when the file is still there; a journal that never existed
    // is the ordinary case.
    if (vaciar && !QFile::remove(ruta_) && QFileInfo::exists(ruta_))
        FalloDiario(ruta_, errno);
    if (!vaciar)
        TerminarLinea(ruta_);
}

void TerminarLinea(const QString& ruta) {
    // There is no O_CREAT: a missing file has no line to end and must not appear because of this
    // call. O_NOFOLLOW makes the open fail on a link, and the function then returns without
    // writing.
    const int fd = ::open(QFile::encodeName(ruta).constData(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct stat st {};
    // Starting as a line break means that an empty file, or a failed fstat or pread, leads to no
    // write.
    char ultimo = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &ultimo, 1, st.st_size - 1) == 1 &&
        ultimo != '\n')
        (void)!::write(fd, "\n", 1);
    ::close(fd);
}

void Diario::Anotar(const EntradaManifiesto& e) {
    const QByteArray linea = LineaEntrada(e).toUtf8() + '\n';
    // Never through a link planted under the journal's name.
    const int fd = ::open(QFile::encodeName(ruta_).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    // The journal is created by the first entry written to it, so a failure to create it shows up
    // here and not in the constructor.
    if (fd < 0)
        FalloDiario(ruta_, errno);
    // One write of the whole line: O_APPEND keeps it in one piece.
    const ssize_t n = ::write(fd, linea.constData(), static_cast<std::size_t>(linea.size()));
    // A short write sets no errno, so it is reported as a full disk. fsync is tried after a
    // complete write, and its errno is taken before close can change it.
    const int error = n != linea.size() ? (n < 0 ? errno : ENOSPC) : ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    if (error != 0)
        FalloDiario(ruta_, error);
}

void Diario::Descartar() {
    QFile::remove(ruta_);
}

int QuitarTemporales(const QString& carpeta) {
    // The six letters or digits at the end are what tells a temporary file from a finished one:
    // ".a.pdf.Qw12er" and "manifest.parte-2-de-4.tsv.Qw12er" match, while "a.pdf" and
    // "manifest.tsv" do not.
    static const QRegularExpression temporal(QStringLiteral(
        "^(?:\\.[^/"
        "]+\\.pdf|manifest(?:\\.parte-[0-9]+-de-[0-9]+)?\\.tsv|errores(?:\\.parte-[0-9]+-de-[0-9]+)?"
        "\\.txt)\\.[A-Za-z0-9]{6}$"));
    int quitados = 0;
    const QDir dir(carpeta);
    // QDir::Hidden is needed because the temporary PDF names begin with a dot and would otherwise
    // be left out of the listing. A file that cannot be removed is not counted.
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks))
        if (temporal.match(f.fileName()).hasMatch() && QFile::remove(f.filePath()))
            ++quitados;
    return quitados;
}

// The entries come out in the order of their key text, because entradas_ is a QMap keyed by it;
// the order of the Poner calls leaves no trace in the file.
void Manifiesto::Escribir(const QString& carpeta) const {
    QByteArray texto = Linea(kCabecera).toUtf8() + '\n';
    for (const EntradaManifiesto& e : entradas_)
        texto += LineaEntrada(e).toUtf8() + '\n';
    QuitarEnlace(QDir(carpeta).filePath(Nombre()));
    rtl::WriteFileAtomic(QDir(carpeta).filePath(Nombre()), texto);
}

// The pointer leads into entradas_, so use it before the next Poner and while the manifest lives.
const EntradaManifiesto* Manifiesto::Buscar(const ClaveContrato& clave) const {
    auto it = entradas_.find(clave.Texto());
    return it == entradas_.end() ? nullptr : &it.value();
}

bool Manifiesto::Vigente(const QString& carpeta, const ClaveContrato& clave) const {
    const EntradaManifiesto* e = Buscar(clave);
    // The file name comes from a text file, so it must pass IsPlainFileName before it is joined to
    // the folder.
    if (!e || e->Estado != kGenerado || !rtl::IsPlainFileName(e->Archivo))
        return false;
    const QString ruta = QDir(carpeta).filePath(e->Archivo);
    // The size costs no reading and settles most changes before the hash is computed. A missing
    // file has size 0 here, and if the entry says 0 too, HuellaArchivo still fails to open it.
    if (QFileInfo(ruta).size() != e->Tamano)
        return false;
    const auto huella = HuellaArchivo(ruta);
    // The size is compared again because the file may have changed since the check above; this one
    // is the size of the bytes actually hashed.
    return huella && huella->first == e->Sha256 && huella->second == e->Tamano;
}

// ---- The selection as compact keys ----------------------------------------------------------------

void ListaClaves::Agregar(const ClaveContrato& c) {
    // A position is the order of insertion, and only the start of the key is stored. Offsets are
    // 32 bits wide, so the joined text has to stay below 4 GiB.
    inicio_.push_back(static_cast<quint32>(texto_.size()));
    texto_ += Linea({c.Empresa, c.Empleado, c.Contrato}).toUtf8();
}

QByteArrayView ListaClaves::Texto(std::size_t i) const {
    const qsizetype desde = inicio_[i];
    // A key ends where the next begins, the last one at the end of the buffer. With the five-byte
    // keys "1\t7\tA" and "1\t8\tB" the starts are 0 and 5, and the ranges 0 to 5 and 5 to 10. The
    // view points into texto_, so a later Agregar can invalidate it.
    const qsizetype hasta = i + 1 < inicio_.size() ? inicio_[i + 1] : texto_.size();
    return QByteArrayView(texto_.constData() + desde, hasta - desde);
}

ClaveContrato ListaClaves::En(std::size_t i) const {
    const QStringList c = Campos(QString::fromUtf8(Texto(i)));
    return {c.value(0), c.value(1), c.value(2)};
}

// Sorts positions, not keys, so positions already handed out stay valid. The sort is stable: equal
// keys keep the order in which they were added and end up side by side, which UnirPartes relies on
// to find duplicates.
void ListaClaves::Indexar() {
    orden_.resize(inicio_.size());
    for (std::size_t i = 0; i < orden_.size(); ++i)
        orden_[i] = static_cast<quint32>(i);
    std::stable_sort(orden_.begin(), orden_.end(),
                     [this](quint32 a, quint32 b) { return Texto(a) < Texto(b); });
}

// A binary search that depends on Indexar; before that call orden_ is empty and no key is found.
// With equal keys the result is the one added first.
std::optional<std::size_t> ListaClaves::Posicion(QByteArrayView clave) const {
    const auto it = std::lower_bound(orden_.begin(), orden_.end(), clave,
                                     [this](quint32 p, QByteArrayView c) { return Texto(p) < c; });
    // lower_bound gives the first key that is not smaller, which may be a different one, so
    // equality has to be checked.
    if (it == orden_.end() || Texto(*it) != clave)
        return std::nullopt;
    return *it;
}

std::optional<std::size_t> ListaClaves::Posicion(const ClaveContrato& c) const {
    // Built with the same Linea call as in Agregar, so that the bytes compared are escaped alike.
    return Posicion(QByteArrayView(Linea({c.Empresa, c.Empleado, c.Contrato}).toUtf8()));
}

// Needs Indexar first, since it walks orden_. An empty string means that OpenSSL refused a step.
QString ListaClaves::Huella() const {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return {};
    for (quint32 p : orden_) {
        const QByteArrayView t = Texto(p);
        EVP_DigestUpdate(ctx.get(), t.data(), static_cast<std::size_t>(t.size()));
        // The line break marks where a key ends. Escaped keys contain none, so two different lists
        // cannot feed the same bytes to the hash by joining their keys differently.
        EVP_DigestUpdate(ctx.get(), "\n", 1);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int largo = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &largo) != 1)
        return {};
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(largo)).toHex());
}

// Sorts the chosen positions by company and employee as numbers, then cuts that row at evenly
// spaced targets, moving each cut forward to the end of an employee. It does not use orden_, so it
// works before Indexar too.
std::vector<std::vector<quint32>> ListaClaves::Partes(int n, const std::vector<bool>* solo) const {
    struct Codigo {
        int empresa;
        // Compared as a number because in text order "10" would come before "9".
        double empleado;
        quint32 pos;
    };
    std::vector<Codigo> codigos;
    codigos.reserve(inicio_.size());
    for (std::size_t i = 0; i < inicio_.size(); ++i) {
        // A position beyond the end of `solo` counts as not marked.
        if (solo && (i >= solo->size() || !(*solo)[i]))
            continue;
        const QByteArrayView t = Texto(i);
        const qsizetype tab1 = t.indexOf('\t');
        // tab2 is counted from the byte after tab1, so it is the length of the employee field. For
        // "1\t25\tA" tab1 is 1 and tab2 is 2, and the two bytes from offset 2 give "25".
        const qsizetype tab2 = tab1 < 0 ? -1 : t.sliced(tab1 + 1).indexOf('\t');
        const QByteArrayView empresa = tab1 < 0 ? t : t.first(tab1);
        const QByteArrayView empleado = tab1 < 0   ? QByteArrayView()
                                        : tab2 < 0 ? t.sliced(tab1 + 1)
                                                   : t.sliced(tab1 + 1, tab2);
        // Text that does not parse as a number counts as 0, and such keys are then ordered by the
        // tie rule.
        codigos.push_back(
            {empresa.toByteArray().toInt(), empleado.toByteArray().toDouble(), static_cast<quint32>(i)});
    }
    // Ties keep the order of the index, so that the cut depends on the keys alone.
    std::sort(codigos.begin(), codigos.end(), [this](const Codigo& a, const Codigo& b) {
        if (a.empresa != b.empresa)
            return a.empresa < b.empresa;
        if (a.empleado != b.empleado)
            return a.empleado < b.empleado;
        return Texto(a.pos) < Texto(b.pos);
    });
    const auto mismoEmpleado = [&](std::size_t a, std::size_t b) {
        return codigos[a].empresa == codigos[b].empresa && codigos[a].empleado == codigos[b].empleado;
    };
    // At least one part is made, even when n is zero or negative.
    std::vector<std::vector<quint32>> out(static_cast<std::size_t>(std::max(n, 1)));
    const std::size_t total = codigos.size();
    std::size_t k = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // For 10 contracts in 3 parts the targets are 3, 6 and 10. If one employee fills indexes 2
        // to 7, the first cut moves from 3 to 8; the second target, 6, is raised to k = 8, which
        // leaves that part empty; the last takes 8 and 9.
        std::size_t fin = i + 1 == out.size() ? total : std::max(k, total * (i + 1) / out.size());
        // The cut moves on while it would separate two contracts of one employee. fin > 0 protects
        // fin - 1 when there are fewer contracts than parts and the first target is 0.
        while (fin > 0 && fin < total && mismoEmpleado(fin - 1, fin))
            ++fin;
        for (; k < fin; ++k)
            out[i].push_back(codigos[k].pos);
    }
    return out;
}

// After each pass i is the offset of the last tab found. For "1\t7\tA\tx.pdf" it goes 1, 3, 5, and
// the first 5 bytes are the key. A line with exactly two tabs is a key in itself; fewer give an
// empty view. The result points into the caller's bytes.
QByteArrayView ClaveDeLinea(QByteArrayView linea) {
    qsizetype i = -1;
    for (int campo = 0; campo < 3; ++campo) {
        const qsizetype t = linea.sliced(i + 1).indexOf('\t');
        if (t < 0)
            return campo == 2 ? linea : QByteArrayView();
        i += t + 1;
    }
    return linea.first(i);
}

// ---- The manifest of a run on disk ------------------------------------------------------------------

namespace {

// File offsets are not negative and leave this bit free, so one number can hold both the file and
// the place in it.
constexpr quint64 kEnDiario = quint64{1} << 63;

// The lines of a text file with their offsets; a last line without its line break is not returned.
class Lector {
public:
    // A file that cannot be opened behaves like an empty one: Siguiente returns false at once.
    explicit Lector(const QString& ruta) : f_(ruta) { abierto_ = f_.open(QIODevice::ReadOnly); }
    bool Siguiente(QByteArray& linea, qint64& donde) {
        if (!abierto_)
            return false;
        for (;;) {
            // Taken before the read, so that it is the start of the line and LineaEn can seek back
            // to it later.
            donde = f_.pos();
            linea = f_.readLine();
            if (linea.isEmpty() || !linea.endsWith('\n'))
                return false;
            linea.chop(1);
            if (!linea.isEmpty())
                return true;
        }
    }

private:
    QFile f_;
    bool abierto_ = false;
};

// Counting raw tabs is enough because tabs within a field are escaped: six tabs make the seven
// fields that EntradaDeLinea asks for.
bool EsEntrada(const QByteArray& linea) {
    return !linea.startsWith('#') && !linea.startsWith("COD_EMPR\t") && linea.count('\t') >= 6;
}

// A closed file or a failed seek gives an empty line, which RegistroCorrida treats as no entry.
QByteArray LineaEn(QFile& f, qint64 donde) {
    if (!f.isOpen() || !f.seek(donde))
        return {};
    QByteArray l = f.readLine();
    if (l.endsWith('\n'))
        l.chop(1);
    return l;
}

// A manifest written under a temporary name of the folder and renamed when whole.
class Escritor {
public:
    explicit Escritor(const QString& ruta) : ruta_(ruta), f_(ruta) {
        QuitarEnlace(ruta);
        // Without this, QSaveFile could fall back to writing straight over the target when it
        // cannot create a temporary file, and an interrupted run would leave half a manifest.
        f_.setDirectWriteFallback(false);
        if (!f_.open(QIODevice::WriteOnly))
            Fallo();
    }
    void Escribir(QByteArrayView linea) {
        if (f_.write(linea.data(), linea.size()) != linea.size() || f_.write("\n", 1) != 1)
            Fallo();
    }
    void Terminar() {
        // The target is replaced here and not before. Until then the previous manifest can still
        // be read under its own name, as RegistroCorrida::Escribir does; without this call the
        // destructor drops the temporary file.
        if (!f_.commit())
            Fallo();
    }

private:
    [[noreturn]] void Fallo() {
        // Copied before cancelWriting, which sets an error of its own, so that the message names
        // the step that failed.
        const QString razon = f_.errorString();
        f_.cancelWriting();
        throw rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo %1: %2").arg(ruta_, razon));
    }
    QString ruta_;
    QSaveFile f_;
};

} // namespace

// The list is kept by reference and the two vectors are sized from it here: it must outlive this
// object, be complete already and be indexed before Leer or Anotar look up keys.
RegistroCorrida::RegistroCorrida(const QString& carpeta, const QString& nombre, const QString& diario,
                                 const ListaClaves& claves)
    : carpeta_(carpeta), rutaManifiesto_(QDir(carpeta).filePath(nombre)),
      rutaDiario_(QDir(carpeta).filePath(diario)), claves_(claves), donde_(claves.Cantidad(), 0),
      hecho_(claves.Cantidad(), false) {}

void RegistroCorrida::Leer() {
    QuitarEnlace(rutaManifiesto_);
    QuitarEnlace(rutaDiario_);
    QByteArray linea;
    qint64 donde = 0;
    {
        Lector m(rutaManifiesto_);
        bool primera = true;
        while (m.Siguiente(linea, donde)) {
            if (primera && linea.startsWith('#'))
                descripcion_ = linea;
            primera = false;
            if (!EsEntrada(linea))
                continue;
            // The added 1 keeps offset 0 apart from "no line": a line at 120 is stored as 121. A
            // key that appears twice keeps its last place.
            if (const auto pos = claves_.Posicion(ClaveDeLinea(linea)))
                donde_[*pos] = static_cast<quint64>(donde) + 1;
        }
    }
    // Read after the manifest so that its places overwrite the manifest's, and later journal lines
    // overwrite earlier ones.
    Lector d(rutaDiario_);
    while (d.Siguiente(linea, donde))
        if (EsEntrada(linea))
            if (const auto pos = claves_.Posicion(ClaveDeLinea(linea)))
                donde_[*pos] = (static_cast<quint64>(donde) + 1) | kEnDiario;
}

QByteArray RegistroCorrida::LineaEn(std::size_t pos) const {
    // Checked before the files: a line kept here is one the journal could not take, so it is newer
    // than what donde_ points to.
    if (const auto it = enMemoria_.find(pos); it != enMemoria_.end())
        return it->second;
    const quint64 d = donde_[pos];
    if (d == 0)
        return {};
    QFile f((d & kEnDiario) ? rutaDiario_ : rutaManifiesto_);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The qualifier is needed because the member of the same name hides the free function. The
    // flag is cleared and the added 1 taken off to get the offset back.
    return batch::LineaEn(f, static_cast<qint64>((d & ~kEnDiario) - 1));
}

// `pos` must be below claves_.Cantidad(), as donde_ is indexed without a check. A contract without
// a line gives an empty line, which EntradaDeLinea turns into nullopt.
std::optional<EntradaManifiesto> RegistroCorrida::Entrada(std::size_t pos) const {
    return EntradaDeLinea(LineaEn(pos));
}

bool RegistroCorrida::Vigente(std::size_t pos) const {
    const auto e = Entrada(pos);
    if (!e || e->Estado != kGenerado || !rtl::IsPlainFileName(e->Archivo))
        return false;
    const QString ruta = QDir(carpeta_).filePath(e->Archivo);
    if (QFileInfo(ruta).size() != e->Tamano)
        return false;
    const auto huella = HuellaArchivo(ruta);
    return huella && huella->first == e->Sha256 && huella->second == e->Tamano;
}

void RegistroCorrida::Empezar(bool vaciar) {
    QuitarEnlace(rutaDiario_);
    if (vaciar) {
        if (!QFile::remove(rutaDiario_) && QFileInfo::exists(rutaDiario_))
            FalloDiario(rutaDiario_, errno);
        // Places in the removed journal would point into the new one, so they are forgotten;
        // places in the manifest remain.
        for (quint64& d : donde_)
            if (d & kEnDiario)
                d = 0;
    } else {
        TerminarLinea(rutaDiario_);
    }
}

void RegistroCorrida::Anotar(const EntradaManifiesto& e) {
    const QByteArray linea = LineaEntrada(e).toUtf8();
    const std::optional<std::size_t> pos = claves_.Posicion(e.Clave);
    if (!pos)
        return; // not a contract of this run
    // Set before the write, so that an outcome the journal refuses still counts as one and
    // Escribir takes it from memory instead of marking the contract pending.
    hecho_[*pos] = true;
    const QByteArray texto = linea + '\n';
    const int fd = ::open(QFile::encodeName(rutaDiario_).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    struct stat st {};
    // The size before the append is where the new line will start, which holds as long as no other
    // process appends to this journal. With 200 bytes in it, the line starts at 200 and is stored
    // as 201 with the top bit set.
    int error = fd < 0 ? errno : ::fstat(fd, &st) != 0 ? errno : 0;
    if (error == 0) {
        // One write of the whole line: O_APPEND keeps it in one piece.
        const ssize_t n = ::write(fd, texto.constData(), static_cast<std::size_t>(texto.size()));
        error = n != texto.size() ? (n < 0 ? errno : ENOSPC) : ::fsync(fd) != 0 ? errno : 0;
    }
    if (fd >= 0)
        ::close(fd);
    if (error != 0) {
        // Stored before the exception leaves, so that a caller that catches it can still write a
        // complete manifest.
        enMemoria_[*pos] = linea;
        FalloDiario(rutaDiario_, error);
    }
    // An earlier line kept in memory for this contract would hide the one just written.
    enMemoria_.erase(*pos);
    donde_[*pos] = (static_cast<quint64>(st.st_size) + 1) | kEnDiario;
}

// Streams one line at a time in index order, fetching each from memory, the journal or the old
// manifest, so memory does not grow with the entries of the list.
void RegistroCorrida::Escribir(const std::vector<bool>& incluir, const std::vector<bool>& porHacer,
                               bool ajenas, const QByteArray& descripcion) const {
    // Either file may be missing; LineaEn then sees it closed and returns nothing.
    QFile manifiesto(rutaManifiesto_);
    QFile diario(rutaDiario_);
    (void)manifiesto.open(QIODevice::ReadOnly);
    (void)diario.open(QIODevice::ReadOnly);
    Escritor w(rutaManifiesto_);
    if (!descripcion.isEmpty())
        w.Escribir(descripcion);
    w.Escribir(Linea(kCabecera).toUtf8());
    for (quint32 pos : claves_.Orden()) {
        if (pos >= incluir.size() || !incluir[pos])
            continue;
        // Pending wins over an older line on disk, since the contract was to be done again and has
        // no new outcome. porHacer is indexed without a check, so it must reach as far as the
        // positions marked in incluir.
        if (porHacer[pos] && !hecho_[pos]) {
            EntradaManifiesto e;
            e.Clave = claves_.En(pos);
            e.Estado = kPendiente;
            w.Escribir(LineaEntrada(e).toUtf8());
            continue;
        }
        if (const auto it = enMemoria_.find(pos); it != enMemoria_.end()) {
            w.Escribir(it->second);
            continue;
        }
        const quint64 d = donde_[pos];
        // A contract that was not to be done and has no known line is left out of the manifest.
        if (d == 0)
            continue;
        const QByteArray l =
            batch::LineaEn((d & kEnDiario) ? diario : manifiesto, static_cast<qint64>((d & ~kEnDiario) - 1));
        if (!l.isEmpty())
            w.Escribir(l);
    }
    if (ajenas) {
        // Lines of keys outside the selection, as an earlier run left them (the journal's newest).
        std::map<QByteArray, QByteArray> delDiario;
        QByteArray linea;
        qint64 donde = 0;
        Lector d(rutaDiario_);
        while (d.Siguiente(linea, donde))
            if (EsEntrada(linea) && !claves_.Posicion(ClaveDeLinea(linea)))
                delDiario[ClaveDeLinea(linea).toByteArray()] = linea;
        // An old manifest line is copied when the journal has none for its key; the journal's
        // lines follow in key order. These lines come after those of the list and are not merged
        // into its order.
        Lector m(rutaManifiesto_);
        while (m.Siguiente(linea, donde))
            if (EsEntrada(linea) && !claves_.Posicion(ClaveDeLinea(linea)) &&
                !delDiario.count(ClaveDeLinea(linea).toByteArray()))
                w.Escribir(linea);
        for (const auto& [clave, l] : delDiario)
            w.Escribir(l);
    }
    w.Terminar();
}

void RegistroCorrida::DescartarDiario() const {
    QFile::remove(rutaDiario_);
}

// ---- The parts of --shard ---------------------------------------------------------------------------

QString NombreParte(int parte, int partes) {
    return QStringLiteral("manifest.parte-%1-de-%2.tsv").arg(parte).arg(partes);
}
QString NombreDiarioParte(int parte, int partes) {
    return QStringLiteral("manifest.parte-%1-de-%2.journal").arg(parte).arg(partes);
}
QString NombreErroresParte(int parte, int partes) {
    return QStringLiteral("errores.parte-%1-de-%2.txt").arg(parte).arg(partes);
}

// The leading # is what keeps this line from being taken for an entry by EsEntrada and makes
// RegistroCorrida::Leer keep it as the description.
QByteArray LineaDescripcion(const DescripcionParte& d) {
    return Linea({QStringLiteral("#parte"), QString::number(d.Parte), QString::number(d.Partes),
                  QString::number(d.Total), d.Huella, QString::number(d.Contratos)})
        .toUtf8();
}

std::optional<DescripcionParte> LeerDescripcion(QByteArrayView linea) {
    const QStringList c = Campos(QString::fromUtf8(linea));
    if (c.size() < 6 || c[0] != QStringLiteral("#parte"))
        return std::nullopt;
    DescripcionParte d;
    bool ok[4] = {};
    d.Parte = c[1].toInt(&ok[0]);
    d.Partes = c[2].toInt(&ok[1]);
    d.Total = c[3].toLongLong(&ok[2]);
    d.Huella = c[4];
    d.Contratos = c[5].toLongLong(&ok[3]);
    // The two range checks together also force Partes to be at least 1. Part 5 of 4 is refused, as
    // is a number that does not parse.
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || d.Parte < 1 || d.Parte > d.Partes)
        return std::nullopt;
    return d;
}

std::vector<int> DivisionesEnCarpeta(const QString& carpeta) {
    static const QRegularExpression nombre(
        QStringLiteral("^manifest\\.parte-[0-9]+-de-([0-9]+)\\.(?:tsv|journal)$"));
    std::vector<int> out;
    for (const QString& n : QDir(carpeta).entryList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
        const auto m = nombre.match(n);
        if (m.hasMatch() && std::find(out.begin(), out.end(), m.captured(1).toInt()) == out.end())
            out.push_back(m.captured(1).toInt());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A returned text is the reason for refusing; nullopt means merged. The checks come before the
// first write, so a refusal leaves the folder as it was. r.Fallidos is added to during the checks
// and not reset, so pass a fresh r.
std::optional<QString> UnirPartes(const QString& carpeta, ResultadoUnion& r) {
    static const QRegularExpression nombre(
        QStringLiteral("^manifest\\.parte-([0-9]+)-de-([0-9]+)\\.(tsv|journal)$"));
    const QDir dir(carpeta);
    std::map<int, QString> manifiestos; // by part
    std::map<int, QString> diarios;
    std::vector<int> divisiones;
    for (const QString& n : dir.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
        const auto m = nombre.match(n);
        if (!m.hasMatch())
            continue;
        const int k = m.captured(1).toInt();
        const int de = m.captured(2).toInt();
        if (std::find(divisiones.begin(), divisiones.end(), de) == divisiones.end())
            divisiones.push_back(de);
        (m.captured(3) == QStringLiteral("tsv") ? manifiestos : diarios)[k] = n;
    }
    if (divisiones.empty())
        return QStringLiteral("No hay partes de --shard que unir en %1").arg(carpeta);
    if (divisiones.size() > 1) {
        std::sort(divisiones.begin(), divisiones.end());
        QStringList ns;
        for (int d : divisiones)
            ns << QString::number(d);
        return QStringLiteral("La carpeta %1 tiene partes de divisiones distintas (en %2 partes): deje las "
                              "de una sola división")
            .arg(carpeta, ns.join(QStringLiteral(" y ")));
    }
    const int n = divisiones.front();
    const auto orden = [](int k, int n) {
        return QStringLiteral("czetlina-batch --shard %1/%2").arg(k).arg(n);
    };
    // The journal is looked at before the manifest: a journal still present means the part has not
    // finished, even if a manifest of it exists.
    for (int k = 1; k <= n; ++k) {
        if (diarios.count(k))
            return QStringLiteral("La parte %1 de %2 no terminó (queda %3): ejecute %4 --resume")
                .arg(k)
                .arg(n)
                .arg(NombreDiarioParte(k, n), orden(k, n));
        if (!manifiestos.count(k))
            return QStringLiteral("Falta la parte %1 de %2 (%3): ejecute %4")
                .arg(k)
                .arg(n)
                .arg(NombreParte(k, n), orden(k, n));
    }
    // Every line of every part, by key; where each one is.
    ListaClaves claves;
    // Runs parallel to the positions of `claves`, so the Agregar and push_back below must stay
    // paired. Part 3 at offset 500 is (3 << 48) + 500; shifting right by 48 gives 3 and masking
    // the low 48 bits gives 500.
    std::vector<quint64> donde; // (part << 48) | offset
    std::optional<DescripcionParte> primera;
    for (int k = 1; k <= n; ++k) {
        Lector l(dir.filePath(NombreParte(k, n)));
        QByteArray linea;
        qint64 at = 0;
        std::optional<DescripcionParte> d;
        if (l.Siguiente(linea, at))
            d = LeerDescripcion(linea);
        // The description inside must agree with the numbers in the file name, which catches a
        // renamed or copied part.
        if (!d || d->Parte != k || d->Partes != n)
            return QStringLiteral("%1 no es el manifiesto de la parte %2 de %3")
                .arg(NombreParte(k, n))
                .arg(k)
                .arg(n);
        if (!primera)
            primera = d;
        else if (d->Huella != primera->Huella || d->Total != primera->Total)
            return QStringLiteral(
                       "La parte %1 de %2 es de otra selección que la parte 1 (%3 contratos frente a %4): "
                       "ejecute de nuevo %5 con los mismos criterios")
                .arg(k)
                .arg(n)
                .arg(d->Total)
                .arg(primera->Total)
                .arg(orden(k, n));
        qint64 contratos = 0, pendientes = 0;
        while (l.Siguiente(linea, at)) {
            if (!EsEntrada(linea))
                continue;
            const auto e = EntradaDeLinea(linea);
            if (!e)
                continue;
            ++contratos;
            if (e->Estado == kPendiente)
                ++pendientes;
            else if (e->Estado == kFallido)
                ++r.Fallidos;
            claves.Agregar(e->Clave);
            donde.push_back((static_cast<quint64>(k) << 48) | static_cast<quint64>(at));
        }
        if (pendientes > 0)
            return QStringLiteral("La parte %1 de %2 tiene %3 contratos pendientes: ejecute %4 --resume")
                .arg(k)
                .arg(n)
                .arg(pendientes)
                .arg(orden(k, n));
        // Compares the lines found with the count the part declared, so that a manifest with lines
        // lost or added is not merged.
        if (contratos != d->Contratos)
            return QStringLiteral("El manifiesto de la parte %1 de %2 tiene %3 contratos y debía tener %4: "
                                  "ejecute %5 --resume")
                .arg(k)
                .arg(n)
                .arg(contratos)
                .arg(d->Contratos)
                .arg(orden(k, n));
    }
    claves.Indexar();
    const std::vector<quint32>& idx = claves.Orden();
    // Equal keys are neighbours after Indexar, so one pass comparing each with the one before
    // finds a contract in two parts.
    for (std::size_t i = 1; i < idx.size(); ++i)
        if (claves.Texto(idx[i]) == claves.Texto(idx[i - 1])) {
            const ClaveContrato c = claves.En(idx[i]);
            int a = static_cast<int>(donde[idx[i - 1]] >> 48), b = static_cast<int>(donde[idx[i]] >> 48);
            if (a > b)
                std::swap(a, b);
            return QStringLiteral(
                       "El contrato %1 del empleado %2 (empresa %3) está en las partes %4 y %5 de %6: "
                       "las partes deben ser de una misma selección")
                .arg(c.Contrato.trimmed(), c.Empleado, c.Empresa)
                .arg(a)
                .arg(b)
                .arg(n);
        }
    if (static_cast<qint64>(claves.Cantidad()) != primera->Total)
        return QStringLiteral("Las partes suman %1 contratos y la selección tiene %2")
            .arg(claves.Cantidad())
            .arg(primera->Total);
    // The count alone would miss one contract swapped for another; the fingerprint covers the keys
    // themselves. It matches whatever the order of the parts, because Huella follows the index.
    if (claves.Huella() != primera->Huella)
        return QStringLiteral("Los contratos de las partes no son los de la selección de la que se cortaron");

    // The parts stay open together because the index order jumps between them from one line to the
    // next.
    std::vector<std::unique_ptr<QFile>> partes;
    for (int k = 1; k <= n; ++k) {
        partes.push_back(std::make_unique<QFile>(dir.filePath(NombreParte(k, n))));
        (void)partes.back()->open(QIODevice::ReadOnly);
    }
    {
        Escritor w(dir.filePath(Manifiesto::Nombre()));
        w.Escribir(Linea(kCabecera).toUtf8());
        for (quint32 pos : idx) {
            const quint64 d = donde[pos];
            // Parts are numbered from 1 and the vector from 0, hence the - 1.
            const QByteArray l = LineaEn(*partes[static_cast<std::size_t>(d >> 48) - 1],
                                         static_cast<qint64>(d & ((quint64{1} << 48) - 1)));
            w.Escribir(l);
        }
        w.Terminar();
    }
    // The parts' error reports, in the order of the parts.
    QByteArray errores;
    for (int k = 1; k <= n; ++k) {
        QFile f(dir.filePath(NombreErroresParte(k, n)));
        if (f.open(QIODevice::ReadOnly))
            errores += f.readAll();
    }
    const QString rutaErrores = dir.filePath(QStringLiteral("errores.txt"));
    QuitarEnlace(rutaErrores);
    // With no errors in the parts, an errores.txt from an earlier run is removed so that it is not
    // taken for this one's.
    if (!errores.isEmpty())
        rtl::WriteFileAtomic(rutaErrores, errores);
    else
        QFile::remove(rutaErrores);
    // The parts go last, after the merged manifest is committed and the reports are joined; a
    // failure that throws before this point leaves them in place for another attempt.
    for (int k = 1; k <= n; ++k) {
        partes[static_cast<std::size_t>(k) - 1]->close();
        QFile::remove(dir.filePath(NombreParte(k, n)));
        QFile::remove(dir.filePath(NombreErroresParte(k, n)));
    }
    r.Partes = n;
    r.Contratos = static_cast<qint64>(claves.Cantidad());
    return std::nullopt;
}

} // namespace batch
