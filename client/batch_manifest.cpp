// The manifest of a PDF batch and the tab-separated lines of the worker processes.
#include "client/batch_manifest.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>

namespace batch {

namespace {

const QStringList kCabecera{QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL"),
                            QStringLiteral("NRO_CONT"), QStringLiteral("archivo"),
                            QStringLiteral("tamano"),   QStringLiteral("sha256"),
                            QStringLiteral("estado"),   QStringLiteral("mensaje")};

} // namespace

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

QString Desescapar(const QString& campo) {
    QString out;
    out.reserve(campo.size());
    for (int i = 0; i < campo.size(); ++i) {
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
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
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

// Entries of a manifest or journal text; `desde` skips the header line.
void LeerEntradas(const QString& ruta, int desde, Manifiesto& m) {
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = f.readAll();
    // A line cut short by a killed run has no line break yet: it is not an entry.
    const qsizetype fin = bytes.lastIndexOf('\n');
    const QStringList lineas = QString::fromUtf8(bytes.left(fin + 1)).split(u'\n', Qt::SkipEmptyParts);
    for (int i = desde; i < lineas.size(); ++i) {
        const QStringList c = Campos(lineas[i]);
        if (c.size() < 7)
            continue;
        EntradaManifiesto e;
        e.Clave = {c[0], c[1], c[2]};
        e.Archivo = c[3];
        e.Tamano = c[4].toLongLong();
        e.Sha256 = c[5];
        e.Estado = c[6];
        e.Mensaje = c.size() > 7 ? c[7] : QString();
        m.Poner(e);
    }
}

QString LineaEntrada(const EntradaManifiesto& e) {
    return Linea({e.Clave.Empresa, e.Clave.Empleado, e.Clave.Contrato, e.Archivo, QString::number(e.Tamano),
                  e.Sha256, e.Estado, e.Mensaje});
}

} // namespace

Manifiesto Manifiesto::Leer(const QString& carpeta) {
    Manifiesto m;
    LeerEntradas(QDir(carpeta).filePath(Nombre()), 1, m);
    LeerEntradas(QDir(carpeta).filePath(NombreDiario()), 0, m);
    return m;
}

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
    if (vaciar && !QFile::remove(ruta_) && QFileInfo::exists(ruta_))
        FalloDiario(ruta_, errno);
}

void Diario::Anotar(const EntradaManifiesto& e) {
    const QByteArray linea = LineaEntrada(e).toUtf8() + '\n';
    // Never through a link planted under the journal's name.
    const int fd = ::open(QFile::encodeName(ruta_).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        FalloDiario(ruta_, errno);
    // One write of the whole line: O_APPEND keeps it in one piece.
    const ssize_t n = ::write(fd, linea.constData(), static_cast<std::size_t>(linea.size()));
    const int error = n != linea.size() ? (n < 0 ? errno : ENOSPC) : ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    if (error != 0)
        FalloDiario(ruta_, error);
}

void Diario::Descartar() {
    QFile::remove(ruta_);
}

int QuitarTemporales(const QString& carpeta) {
    static const QRegularExpression temporal(
        QStringLiteral("^(?:\\.[^/]+\\.pdf|manifest\\.tsv|errores\\.txt)\\.[A-Za-z0-9]{6}$"));
    int quitados = 0;
    const QDir dir(carpeta);
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks))
        if (temporal.match(f.fileName()).hasMatch() && QFile::remove(f.filePath()))
            ++quitados;
    return quitados;
}

void Manifiesto::Escribir(const QString& carpeta) const {
    QByteArray texto = Linea(kCabecera).toUtf8() + '\n';
    for (const EntradaManifiesto& e : entradas_)
        texto += LineaEntrada(e).toUtf8() + '\n';
    QuitarEnlace(QDir(carpeta).filePath(Nombre()));
    rtl::WriteFileAtomic(QDir(carpeta).filePath(Nombre()), texto);
}

const EntradaManifiesto* Manifiesto::Buscar(const ClaveContrato& clave) const {
    auto it = entradas_.find(clave.Texto());
    return it == entradas_.end() ? nullptr : &it.value();
}

bool Manifiesto::Vigente(const QString& carpeta, const ClaveContrato& clave) const {
    const EntradaManifiesto* e = Buscar(clave);
    if (!e || e->Estado != kGenerado || !rtl::IsPlainFileName(e->Archivo))
        return false;
    const QString ruta = QDir(carpeta).filePath(e->Archivo);
    if (QFileInfo(ruta).size() != e->Tamano)
        return false;
    const auto huella = HuellaArchivo(ruta);
    return huella && huella->first == e->Sha256 && huella->second == e->Tamano;
}

} // namespace batch
