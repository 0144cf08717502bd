// The command line of czetlina-batch: reading and checking the options.
#include "client/batch_options.h"

#include "host/OVeloraOPR.Controls.h"
#include "platform/rtl/commandline.h"

#include <QDate>
#include <QRegularExpression>
#include <algorithm>

namespace batch {

namespace {

// Turns the argument list of czetlina-batch into an Opciones and checks that the choices fit
// together. LeerOpciones declares the options, parses them, copies the values over and then
// applies the cross checks; LeerCriterio and LeerParte read the two compound values, and
// RevisarCriterios judges the criteria as a set. The readers and checkers share one convention: an
// empty optional means success and a string is the message for the user. ArgumentosTrabajador goes
// the other way and writes an Opciones back as arguments in the same syntax. The help text is
// built from the same declarations as the parser.
bool EsEntero(const QString& texto) {
    // At most nine digits, so a text that passes fits a 32-bit int; a sign is allowed, so "-5"
    // passes and "1234567890" does not.
    static const QRegularExpression entero(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    return entero.match(texto.trimmed()).hasMatch();
}

} // namespace

// Splits the text in three steps: a leading identifier, the longest operator that opens the rest,
// and what remains as the value. "fec_deja >= 01/02/2024" gives FEC_DEJA, ">=" and "01/02/2024".
// Only the outer blanks of the value are dropped, so it may contain spaces. When the value is
// missing, `out` already holds the field and operator, so use it only on success.
std::optional<QString> LeerCriterio(const QString& texto, Criterio& out) {
    const QString t = texto.trimmed();
    // The match also swallows the blanks after the field, so the rest begins directly with the
    // operator, and "COD_EMPL=5" reads the same as "COD_EMPL = 5".
    static const QRegularExpression campo(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)\\s*"));
    const auto m = campo.match(t);
    if (!m.hasMatch())
        return QStringLiteral("Criterio inválido '%1': se espera 'CAMPO OPERADOR VALOR'").arg(texto);
    const QString resto = t.mid(m.capturedLength());
    // The longest operator that opens the rest ("<=" before "<").
    QStringList operadores = QbeOperadores();
    // Without this order "<=" could be taken as "<" with a value starting with "=". The order
    // among operators of equal length does not matter, since two different ones cannot both open
    // the same text.
    std::sort(operadores.begin(), operadores.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& op : operadores) {
        if (!resto.startsWith(op, Qt::CaseInsensitive))
            continue;
        const QString valor = resto.mid(op.size());
        // A word operator must stand apart from its value.
        if (op.front().isLetter() && !valor.isEmpty() && !valor.front().isSpace())
            continue;
        // Upper case makes "cod_empl" and "COD_EMPL" the same field for RevisarCriterios, which
        // compares names exactly.
        out.Campo = m.captured(1).toUpper();
        // Stores the spelling from the operator list, not the typed one, because the match ignores
        // case and later code compares operators literally.
        out.Operador = op;
        out.Valor = valor.trimmed();
        if (out.Valor.isEmpty())
            return QStringLiteral("Criterio inválido '%1': falta el valor").arg(texto);
        return std::nullopt;
    }
    return QStringLiteral("Criterio inválido '%1': el operador debe ser uno de: %2")
        .arg(texto, QbeOperadores().join(QStringLiteral(", ")));
}

namespace {

// The options of czetlina-batch, declared once for reading and for the help.
void Declarar(rtl::CommandLine& cl) {
    // An empty `valor` is used for the switches that LeerOpciones reads with flag(): merge, resume
    // and keep-going. The description is decoded as UTF-8 because it carries accents, whereas
    // names and value names are plain ASCII.
    auto opcion = [&](const char* nombre, const char* valor, const char* texto, bool repetible = false,
                      bool oculta = false) {
        rtl::CommandLineOption o;
        o.names = {QString::fromLatin1(nombre)};
        o.valueName = QString::fromLatin1(valor);
        o.description = QString::fromUtf8(texto);
        o.repeatable = repetible;
        o.hidden = oculta;
        cl.addOption(o);
    };
    opcion("server", "VALOR",
           "con protocolo local: archivo SQLite o URI de PostgreSQL; con http o https: servidor:puerto "
           "del servidor de aplicaciones; con http o https se repite para repartir los procesos de "
           "--jobs entre varios servidores de la misma base",
           true);
    opcion("protocol", "P", "local (por omisión), http o https");
    opcion("user", "USUARIO", "usuario de la sesión");
    opcion("password-file", "ARCHIVO",
           "archivo cuya primera línea es la contraseña; sin él se lee la variable de entorno "
           "CZETLINA_PASSWORD (nunca la línea de órdenes)");
    opcion("company", "N", "código de la empresa");
    opcion("concept", "C", "concepto base del salario promedio");
    opcion("prototype", "P", "prototipo base deducciones de ley");
    opcion("criteria", "'C O V'",
           "criterio de selección de empleados, como en la consulta por ejemplo: campo (COD_EMPL, "
           "NRO_CONT, APE_EMPL, FEC_DEJA, ...), operador (=, <>, <, >, <=, >=, empieza por, contiene) y "
           "valor; se repite; sin criterio sobre COD_EMPR se toma la empresa de --company; un campo puede "
           "repetirse para un rango (>= y <=); las fechas se escriben dd/mm/aaaa o aaaa-mm-dd",
           true);
    opcion("text-file", "ARCHIVO", "texto final del reporte (UTF-8); por omisión el del formulario");
    opcion("pdf", "CARPETA", "un PDF por contrato en la carpeta, con manifest.tsv");
    opcion("preview", "ARCHIVO",
           "el reporte \"Preliminar\" de todos los empleados en un PDF, con un marcador por empleado");
    opcion("jobs", "N", "reparte los contratos entre N procesos (1 por omisión)");
    opcion("shard", "K/N",
           "genera solo la parte K de N de la selección (cortada entre empleados, la misma en toda "
           "máquina) con su propio manifiesto; --merge las une");
    opcion("merge", "",
           "une en manifest.tsv los manifiestos de las partes de --shard de la carpeta de --pdf, tras "
           "comprobar que están todas y completas (no inicia sesión)");
    opcion("resume", "",
           "omite los contratos cuyo archivo coincide con manifest.tsv y rehace los fallidos y "
           "pendientes");
    opcion("keep-going", "",
           "un contrato que falla queda en errores.txt y en el manifiesto y el proceso sigue con los "
           "demás (estado 3 al final)");
    // A worker process's slice of the keys (see ArgumentosTrabajador).
    opcion("trabajador-claves", "ARCHIVO", "", false, true);
    // Declared as refused so that someone who tries --password gets a message naming the accepted
    // ways to supply it.
    cl.addRefusedOption(
        QStringLiteral("password"),
        QStringLiteral("La contraseña no se acepta en la línea de órdenes: use --password-file "
                       "o la variable CZETLINA_PASSWORD"));
    cl.setSynopsis(
        {QStringLiteral("czetlina-batch --server VALOR [--protocol local|http|https] --user USUARIO"),
         QStringLiteral("               [--password-file ARCHIVO] --company N --concept C --prototype P"),
         QStringLiteral("               [--criteria 'CAMPO OPERADOR VALOR']... [--text-file ARCHIVO]"),
         QStringLiteral("               (--pdf CARPETA | --preview ARCHIVO) [--jobs N] [--resume]"),
         QStringLiteral("               [--keep-going] [--shard K/N]"),
         QStringLiteral("czetlina-batch --merge --pdf CARPETA")});
    cl.setClosing(QStringLiteral(
        "Entorno: CZETLINA_PASSWORD (la contraseña, sin --password-file), VELORA_DRIVE_C (la carpeta de\n"
        "las rutas C:\\...), QT_QPA_PLATFORM (sin pantalla: offscreen).\n"
        "\n"
        "Estado de salida: 0 éxito; 2 datos de entrada inválidos (no se escribe nada);\n"
        "3 el proceso terminó con errores (ver errores.txt en la carpeta); 4 cancelado (Ctrl-C).\n"));
}

const QString kPrograma = QStringLiteral("czetlina-batch");
const QString kDescripcion =
    QStringLiteral("Genera el \"Reporte Proyeccion Liquidacion Definitiva\" sin ventanas.");

} // namespace

// Works in three stages: parse and copy, the separate rules of --merge, then the checks of a
// normal run. The first problem found is the one returned, so the order of the checks decides
// which message the user sees. `o` is filled along the way and may be half set when a message
// comes back.
std::optional<QString> LeerOpciones(const QStringList& args, Opciones& o) {
    rtl::CommandLine cl(kPrograma, kDescripcion);
    Declarar(cl);
    bool hayPdf = false;
    bool hayPreview = false;
    try {
        // Help and version return success before any check, so they work without the required
        // options. The caller must look at Ayuda and Version before treating an empty result as a
        // run to start.
        switch (cl.parse(args)) {
        case rtl::CommandLine::Request::Help:
            o.Ayuda = true;
            return std::nullopt;
        case rtl::CommandLine::Request::Version:
            o.Version = true;
            return std::nullopt;
        case rtl::CommandLine::Request::Run:
            break;
        }
        if (!cl.arguments().isEmpty())
            return QStringLiteral("Sobra el argumento '%1': las opciones empiezan por --")
                .arg(cl.arguments().first());
        o.Servidores = cl.values(QStringLiteral("server"));
        o.Servidor = o.Servidores.isEmpty() ? QString() : o.Servidores.first();
        // Read only when given, so that the default "local" from Opciones survives. Lower case
        // lets "HTTPS" pass the exact comparison below.
        if (cl.isSet(QStringLiteral("protocol")))
            o.Protocolo = cl.value(QStringLiteral("protocol")).toLower();
        o.Usuario = cl.value(QStringLiteral("user"));
        o.ArchivoClave = cl.value(QStringLiteral("password-file"));
        o.Empresa = cl.value(QStringLiteral("company")).trimmed();
        o.Concepto = cl.value(QStringLiteral("concept")).trimmed();
        o.Prototipo = cl.value(QStringLiteral("prototype")).trimmed();
        // Each criterion is read on its own here; whether they agree with one another is judged at
        // the end by RevisarCriterios.
        for (const QString& texto : cl.values(QStringLiteral("criteria"))) {
            Criterio c;
            if (auto error = LeerCriterio(texto, c))
                return error;
            o.Criterios.push_back(c);
        }
        o.ArchivoTexto = cl.value(QStringLiteral("text-file"));
        o.CarpetaPdf = cl.value(QStringLiteral("pdf"));
        o.ArchivoPreview = cl.value(QStringLiteral("preview"));
        // The guard keeps the default of 1 when the option is absent; 1 and 64 are the limits
        // handed to the parser.
        if (cl.isSet(QStringLiteral("jobs")))
            o.Trabajos = static_cast<int>(cl.integer(QStringLiteral("jobs"), 1, 64));
        o.Reanudar = cl.flag(QStringLiteral("resume"));
        o.SeguirTrasError = cl.flag(QStringLiteral("keep-going"));
        o.ClavesTrabajador = cl.value(QStringLiteral("trabajador-claves"));
        o.Unir = cl.flag(QStringLiteral("merge"));
        // Parte stays 0 without --shard. LeerParte stores only values from 1 up, so `Parte > 0`
        // serves below as the test for whether it was given.
        if (cl.isSet(QStringLiteral("shard")))
            if (auto error = LeerParte(cl.value(QStringLiteral("shard")), o.Parte, o.Partes))
                return error;
        // Presence is kept apart from the value, so that an option given with an empty text can be
        // told from one left out.
        hayPdf = cl.isSet(QStringLiteral("pdf"));
        hayPreview = cl.isSet(QStringLiteral("preview"));
    } catch (const rtl::ECommandLineError& e) {
        return e.Message();
    }
    // Merging the parts of a folder needs the folder only.
    if (o.Unir) {
        if (!hayPdf || o.CarpetaPdf.trimmed().isEmpty())
            return QStringLiteral("--merge necesita --pdf CARPETA");
        if (hayPreview || o.Parte > 0 || o.Reanudar)
            return QStringLiteral("--merge solo se usa con --pdf CARPETA");
        return std::nullopt;
    }
    // One blank entry is enough to fail. The extra emptiness test is needed because all_of answers
    // true for an empty list.
    const bool hayServidor = std::all_of(o.Servidores.begin(), o.Servidores.end(),
                                         [](const QString& s) { return !s.trimmed().isEmpty(); }) &&
                             !o.Servidores.isEmpty();
    if (!hayServidor)
        return QStringLiteral("Falta --server (archivo SQLite, URI de PostgreSQL o servidor:puerto)");
    if (o.Protocolo != QStringLiteral("local") && o.Protocolo != QStringLiteral("http") &&
        o.Protocolo != QStringLiteral("https"))
        return QStringLiteral("Protocolo desconocido '%1': use local, http o https").arg(o.Protocolo);
    if (o.Servidores.size() > 1 && o.Protocolo == QStringLiteral("local"))
        return QStringLiteral("--server se repite solo con el protocolo http o https (con local hay una "
                              "sola base)");
    if (o.Usuario.trimmed().isEmpty())
        return QStringLiteral("Falta --user");
    // Emptiness is tested before the number format for this and the next two codes, so a missing
    // option is reported as missing and not as a bad number. The values were trimmed when read, so
    // blanks count as empty.
    if (o.Empresa.isEmpty())
        return QStringLiteral("Falta --company");
    if (!EsEntero(o.Empresa))
        return QStringLiteral("La empresa debe ser un código numérico: '%1'").arg(o.Empresa);
    if (o.Concepto.isEmpty())
        return QStringLiteral("Falta --concept (concepto base del salario promedio)");
    if (!EsEntero(o.Concepto))
        return QStringLiteral("El concepto debe ser un código numérico: '%1'").arg(o.Concepto);
    if (o.Prototipo.isEmpty())
        return QStringLiteral("Falta --prototype (prototipo base deducciones de ley)");
    if (!EsEntero(o.Prototipo))
        return QStringLiteral("El prototipo debe ser un código numérico: '%1'").arg(o.Prototipo);
    // Equal flags mean both outputs or neither, and both cases are refused with one message.
    if (hayPdf == hayPreview)
        return QStringLiteral("Indique exactamente una salida: --pdf CARPETA o --preview ARCHIVO");
    if ((hayPdf && o.CarpetaPdf.trimmed().isEmpty()) || (hayPreview && o.ArchivoPreview.trimmed().isEmpty()))
        return QStringLiteral("La salida no puede estar vacía");
    // The number of jobs is compared with its default, so an explicit --jobs 1 is accepted with
    // --preview.
    if (hayPreview && (o.Trabajos != 1 || o.Reanudar || o.Parte > 0))
        return QStringLiteral("--jobs, --resume y --shard solo se usan con --pdf");
    if (hayPreview && o.Servidores.size() > 1)
        return QStringLiteral("--preview usa un solo --server");
    return RevisarCriterios(o.Criterios);
}

// For each criterion it collects all those on the same field, itself included, so the group is
// never empty. One is fine, two must be a lower and an upper bound in either order, and three or
// more fail. FEC_DEJA >= 01/01/2024 with FEC_DEJA <= 31/01/2024 passes; two "=" on COD_EMPL do
// not. The values of the bounds are not compared.
std::optional<QString> RevisarCriterios(const std::vector<Criterio>& criterios) {
    const auto desde = [](const QString& op) { return op == u">" || op == u">="; };
    const auto hasta = [](const QString& op) { return op == u"<" || op == u"<="; };
    for (std::size_t i = 0; i < criterios.size(); ++i) {
        // The pointers refer to elements of `criterios`, which stays unchanged while they are in
        // use.
        std::vector<const Criterio*> mismos;
        for (const Criterio& c : criterios)
            if (c.Campo == criterios[i].Campo)
                mismos.push_back(&c);
        if (mismos.size() == 1)
            continue;
        const bool rango =
            mismos.size() == 2 && ((desde(mismos[0]->Operador) && hasta(mismos[1]->Operador)) ||
                                   (hasta(mismos[0]->Operador) && desde(mismos[1]->Operador)));
        if (!rango)
            return QStringLiteral("El campo %1 aparece en más de un criterio: solo se admite un rango, un "
                                  "criterio con > o >= y otro con < o <=")
                .arg(criterios[i].Campo);
    }
    return std::nullopt;
}

// Only a text shaped like an ISO date is converted: "2024-02-29" with "dd/MM/yyyy" gives
// "29/02/2024". "2024-02-30" has the shape but no such day, so it returns a message.
std::optional<QString> FechaDeCriterio(const QString& valor, const QString& formato, QString& out) {
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    // Set first, and untrimmed, so that a text of another shape comes back exactly as typed.
    out = valor;
    if (!iso.match(valor.trimmed()).hasMatch())
        return std::nullopt;
    const QDate fecha = QDate::fromString(valor.trimmed(), Qt::ISODate);
    if (!fecha.isValid())
        return QStringLiteral("La fecha '%1' no existe").arg(valor.trimmed());
    out = fecha.toString(formato);
    return std::nullopt;
}

// Blanks around the numbers and the slash are accepted, so " 2 / 4 " reads as part 2 of 4, while
// "0/4" and "5/4" are refused. `parte` and `partes` are written only on success, which lets the
// caller keep its defaults.
std::optional<QString> LeerParte(const QString& texto, int& parte, int& partes) {
    // The limit of six digits keeps both toInt conversions within range.
    static const QRegularExpression forma(QStringLiteral("^\\s*([0-9]{1,6})\\s*/\\s*([0-9]{1,6})\\s*$"));
    const auto m = forma.match(texto);
    if (!m.hasMatch())
        return QStringLiteral("--shard espera K/N (la parte K de N, por ejemplo 2/4): '%1'").arg(texto);
    const int k = m.captured(1).toInt();
    const int n = m.captured(2).toInt();
    if (n < 1 || k < 1 || k > n)
        return QStringLiteral("--shard %1/%2: la parte debe ir de 1 a %2").arg(k).arg(n);
    parte = k;
    partes = n;
    return std::nullopt;
}

// The result is read again by LeerOpciones in the worker, so it must satisfy the same checks: one
// --server, one output and all the required codes. --resume and --shard are not passed on either;
// the key file says which contracts are the worker's.
QStringList ArgumentosTrabajador(const Opciones& o, const QString& archivoClaves, const QString& servidor) {
    QStringList a{QStringLiteral("--server"),    servidor.isEmpty() ? o.Servidor : servidor,
                  QStringLiteral("--protocol"),  o.Protocolo,
                  QStringLiteral("--user"),      o.Usuario,
                  QStringLiteral("--company"),   o.Empresa,
                  QStringLiteral("--concept"),   o.Concepto,
                  QStringLiteral("--prototype"), o.Prototipo,
                  QStringLiteral("--pdf"),       o.CarpetaPdf};
    if (!o.ArchivoTexto.isEmpty())
        a << QStringLiteral("--text-file") << o.ArchivoTexto;
    if (o.SeguirTrasError)
        a << QStringLiteral("--keep-going");
    // Each criterion is put together again as one argument. The blanks matter: "APE_EMPL empieza
    // por GAR" reads back into the same three pieces, but a word operator joined to its value
    // would be refused by LeerCriterio.
    for (const Criterio& c : o.Criterios)
        a << QStringLiteral("--criteria") << c.Campo + u' ' + c.Operador + u' ' + c.Valor;
    a << QStringLiteral("--trabajador-claves") << archivoClaves;
    return a;
}

// Declares the options on a fresh parser without parsing anything, so the help can be shown
// whatever the arguments were.
QString TextoAyuda() {
    rtl::CommandLine cl(kPrograma, kDescripcion);
    Declarar(cl);
    return cl.helpText();
}

QString TextoVersion() {
    return rtl::CommandLine(kPrograma, kDescripcion).versionText();
}

QString TextoError(const QString& mensaje) {
    return rtl::CommandLine(kPrograma, kDescripcion).errorText(mensaje);
}

} // namespace batch
