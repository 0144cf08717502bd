// The command line of czetlina-batch: reading and checking the options.
#include "client/batch_options.h"

#include "host/OVeloraOPR.Controls.h"

#include <QDate>
#include <QRegularExpression>
#include <algorithm>

namespace batch {

namespace {

bool EsEntero(const QString& texto) {
    static const QRegularExpression entero(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    return entero.match(texto.trimmed()).hasMatch();
}

} // namespace

std::optional<QString> LeerCriterio(const QString& texto, Criterio& out) {
    const QString t = texto.trimmed();
    static const QRegularExpression campo(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)\\s*"));
    const auto m = campo.match(t);
    if (!m.hasMatch())
        return QStringLiteral("Criterio inválido '%1': se espera 'CAMPO OPERADOR VALOR'").arg(texto);
    const QString resto = t.mid(m.capturedLength());
    // The longest operator that opens the rest ("<=" before "<").
    QStringList operadores = QbeOperadores();
    std::sort(operadores.begin(), operadores.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& op : operadores) {
        if (!resto.startsWith(op, Qt::CaseInsensitive))
            continue;
        const QString valor = resto.mid(op.size());
        // A word operator must stand apart from its value.
        if (op.front().isLetter() && !valor.isEmpty() && !valor.front().isSpace())
            continue;
        out.Campo = m.captured(1).toUpper();
        out.Operador = op;
        out.Valor = valor.trimmed();
        if (out.Valor.isEmpty())
            return QStringLiteral("Criterio inválido '%1': falta el valor").arg(texto);
        return std::nullopt;
    }
    return QStringLiteral("Criterio inválido '%1': el operador debe ser uno de: %2")
        .arg(texto, QbeOperadores().join(QStringLiteral(", ")));
}

std::optional<QString> LeerOpciones(const QStringList& args, Opciones& o) {
    static const QStringList conValor{QStringLiteral("--server"),
                                      QStringLiteral("--protocol"),
                                      QStringLiteral("--user"),
                                      QStringLiteral("--password-file"),
                                      QStringLiteral("--company"),
                                      QStringLiteral("--concept"),
                                      QStringLiteral("--prototype"),
                                      QStringLiteral("--criteria"),
                                      QStringLiteral("--text-file"),
                                      QStringLiteral("--pdf"),
                                      QStringLiteral("--preview"),
                                      QStringLiteral("--jobs"),
                                      QStringLiteral("--trabajador-claves")};
    bool hayServidor = false, hayPdf = false, hayPreview = false;
    for (int i = 0; i < args.size(); ++i) {
        QString nombre = args[i];
        QString valor;
        bool tieneValor = false;
        const qsizetype igual = nombre.indexOf(u'=');
        if (nombre.startsWith(QStringLiteral("--")) && igual > 2) {
            valor = nombre.mid(igual + 1);
            nombre = nombre.left(igual);
            tieneValor = true;
        }
        if (nombre == QStringLiteral("--help") || nombre == QStringLiteral("-h")) {
            o.Ayuda = true;
            continue;
        }
        if (nombre == QStringLiteral("--resume")) {
            o.Reanudar = true;
            continue;
        }
        if (nombre == QStringLiteral("--keep-going")) {
            o.SeguirTrasError = true;
            continue;
        }
        if (nombre == QStringLiteral("--password"))
            return QStringLiteral("La contraseña no se acepta en la línea de órdenes: use --password-file o "
                                  "la variable CZETLINA_PASSWORD");
        if (!conValor.contains(nombre))
            return QStringLiteral("Opción desconocida: %1 (vea --help)").arg(args[i]);
        if (!tieneValor) {
            if (i + 1 >= args.size())
                return QStringLiteral("Falta el valor de %1").arg(nombre);
            valor = args[++i];
        }
        if (nombre == QStringLiteral("--server")) {
            o.Servidor = valor;
            hayServidor = true;
        } else if (nombre == QStringLiteral("--protocol")) {
            o.Protocolo = valor.toLower();
        } else if (nombre == QStringLiteral("--user")) {
            o.Usuario = valor;
        } else if (nombre == QStringLiteral("--password-file")) {
            o.ArchivoClave = valor;
        } else if (nombre == QStringLiteral("--company")) {
            o.Empresa = valor.trimmed();
        } else if (nombre == QStringLiteral("--concept")) {
            o.Concepto = valor.trimmed();
        } else if (nombre == QStringLiteral("--prototype")) {
            o.Prototipo = valor.trimmed();
        } else if (nombre == QStringLiteral("--criteria")) {
            Criterio c;
            if (auto error = LeerCriterio(valor, c))
                return error;
            o.Criterios.push_back(c);
        } else if (nombre == QStringLiteral("--text-file")) {
            o.ArchivoTexto = valor;
        } else if (nombre == QStringLiteral("--pdf")) {
            o.CarpetaPdf = valor;
            hayPdf = true;
        } else if (nombre == QStringLiteral("--preview")) {
            o.ArchivoPreview = valor;
            hayPreview = true;
        } else if (nombre == QStringLiteral("--jobs")) {
            bool ok = false;
            o.Trabajos = valor.toInt(&ok);
            if (!ok || o.Trabajos < 1 || o.Trabajos > 64)
                return QStringLiteral("--jobs debe ser un número entre 1 y 64: '%1'").arg(valor);
        } else if (nombre == QStringLiteral("--trabajador-claves")) {
            o.ClavesTrabajador = valor;
        }
    }
    if (o.Ayuda)
        return std::nullopt;
    if (!hayServidor || o.Servidor.trimmed().isEmpty())
        return QStringLiteral("Falta --server (archivo SQLite, URI de PostgreSQL o servidor:puerto)");
    if (o.Protocolo != QStringLiteral("local") && o.Protocolo != QStringLiteral("http") &&
        o.Protocolo != QStringLiteral("https"))
        return QStringLiteral("Protocolo desconocido '%1': use local, http o https").arg(o.Protocolo);
    if (o.Usuario.trimmed().isEmpty())
        return QStringLiteral("Falta --user");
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
    if (hayPdf == hayPreview)
        return QStringLiteral("Indique exactamente una salida: --pdf CARPETA o --preview ARCHIVO");
    if ((hayPdf && o.CarpetaPdf.trimmed().isEmpty()) || (hayPreview && o.ArchivoPreview.trimmed().isEmpty()))
        return QStringLiteral("La salida no puede estar vacía");
    if (hayPreview && (o.Trabajos != 1 || o.Reanudar))
        return QStringLiteral("--jobs y --resume solo se usan con --pdf");
    return RevisarCriterios(o.Criterios);
}

std::optional<QString> RevisarCriterios(const std::vector<Criterio>& criterios) {
    const auto desde = [](const QString& op) { return op == u">" || op == u">="; };
    const auto hasta = [](const QString& op) { return op == u"<" || op == u"<="; };
    for (std::size_t i = 0; i < criterios.size(); ++i) {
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

std::optional<QString> FechaDeCriterio(const QString& valor, const QString& formato, QString& out) {
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    out = valor;
    if (!iso.match(valor.trimmed()).hasMatch())
        return std::nullopt;
    const QDate fecha = QDate::fromString(valor.trimmed(), Qt::ISODate);
    if (!fecha.isValid())
        return QStringLiteral("La fecha '%1' no existe").arg(valor.trimmed());
    out = fecha.toString(formato);
    return std::nullopt;
}

QStringList ArgumentosTrabajador(const Opciones& o, const QString& archivoClaves) {
    QStringList a{QStringLiteral("--server"),  o.Servidor,  QStringLiteral("--protocol"),  o.Protocolo,
                  QStringLiteral("--user"),    o.Usuario,   QStringLiteral("--company"),   o.Empresa,
                  QStringLiteral("--concept"), o.Concepto,  QStringLiteral("--prototype"), o.Prototipo,
                  QStringLiteral("--pdf"),     o.CarpetaPdf};
    if (!o.ArchivoClave.isEmpty())
        a << QStringLiteral("--password-file") << o.ArchivoClave;
    if (!o.ArchivoTexto.isEmpty())
        a << QStringLiteral("--text-file") << o.ArchivoTexto;
    if (o.SeguirTrasError)
        a << QStringLiteral("--keep-going");
    for (const Criterio& c : o.Criterios)
        a << QStringLiteral("--criteria") << c.Campo + u' ' + c.Operador + u' ' + c.Valor;
    a << QStringLiteral("--trabajador-claves") << archivoClaves;
    return a;
}

QString TextoAyuda() {
    return QStringLiteral(
        "Uso: czetlina-batch --server VALOR [--protocol local|http|https] --user USUARIO\n"
        "                    [--password-file ARCHIVO] --company N --concept C --prototype P\n"
        "                    [--criteria 'CAMPO OPERADOR VALOR']... [--text-file ARCHIVO]\n"
        "                    (--pdf CARPETA | --preview ARCHIVO) [--jobs N] [--resume]\n"
        "                    [--keep-going]\n"
        "\n"
        "Genera el \"Reporte Proyeccion Liquidacion Definitiva\" sin ventanas.\n"
        "\n"
        "  --server VALOR        con protocolo local: archivo SQLite o URI de PostgreSQL;\n"
        "                        con http o https: servidor:puerto del servidor de aplicaciones\n"
        "  --protocol P          local (por omisión), http o https\n"
        "  --user USUARIO        usuario de la sesión\n"
        "  --password-file A     archivo cuya primera línea es la contraseña; sin él se lee la\n"
        "                        variable de entorno CZETLINA_PASSWORD (nunca la línea de órdenes)\n"
        "  --company N           código de la empresa\n"
        "  --concept C           concepto base del salario promedio\n"
        "  --prototype P         prototipo base deducciones de ley\n"
        "  --criteria 'C O V'    criterio de selección de empleados, como en la consulta por\n"
        "                        ejemplo: campo (COD_EMPL, NRO_CONT, APE_EMPL, FEC_DEJA, ...),\n"
        "                        operador (=, <>, <, >, <=, >=, empieza por, contiene) y valor;\n"
        "                        sin criterio sobre COD_EMPR se toma la empresa de --company;\n"
        "                        un campo puede repetirse para un rango (>= y <=); las fechas\n"
        "                        se escriben dd/mm/aaaa o aaaa-mm-dd\n"
        "  --text-file A         texto final del reporte (UTF-8); por omisión el del formulario\n"
        "  --pdf CARPETA         un PDF por contrato en la carpeta, con manifest.tsv\n"
        "  --preview ARCHIVO     el reporte \"Preliminar\" de todos los empleados en un PDF,\n"
        "                        con un marcador por empleado\n"
        "  --jobs N              reparte los contratos entre N procesos (1 por omisión)\n"
        "  --resume              omite los contratos cuyo archivo coincide con manifest.tsv\n"
        "                        y rehace los fallidos y pendientes\n"
        "  --keep-going          un contrato que falla queda en errores.txt y en el manifiesto\n"
        "                        y el proceso sigue con los demás (estado 3 al final)\n"
        "  --help                esta ayuda\n"
        "\n"
        "Estado de salida: 0 éxito; 2 datos de entrada inválidos (no se escribe nada);\n"
        "3 el proceso terminó con errores (ver errores.txt en la carpeta); 4 cancelado (Ctrl-C).\n");
}

} // namespace batch
