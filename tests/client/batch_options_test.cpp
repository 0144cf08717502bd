// czetlina-batch's own pieces: the options and criteria, the manifest and the worker lines.
#include "client/batch_manifest.h"
#include "client/batch_options.h"
#include "client/batch_progress.h"
#include "tests/support/test_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Exercises the batch program's own pieces in-process, without starting it. Command lines are read
// into an Opciones, turned into a worker's arguments and read again, and refused ones are matched
// by a piece of their message. A manifest is written to a scratch folder, read back and checked
// against a file beside it, and the progress text is built without a terminal. LeerOpciones
// answers an empty optional on success and the reason otherwise. kBase holds the required options
// but no output, so an accepted line has to add one.
const QStringList kBase{"--server", "demo.sqlite", "--user", "demo",        "--company",
                        "1",        "--concept",   "90",     "--prototype", "1"};

TEST(BatchOpciones, ReadsTheInterfaceAndItsCriteria) {
    batch::Opciones o;
    // --jobs=3 carries its value in the same argument while --pdf and --criteria take the next
    // one, so both spellings are read here. The field name is given in lower case and must come
    // back as COD_EMPL.
    ASSERT_FALSE(batch::LeerOpciones(kBase + QStringList{"--pdf", "salida", "--jobs=3", "--resume",
                                                         "--criteria", "cod_empl >= 100", "--criteria",
                                                         "APE_EMPL empieza por DE LA", "--keep-going"},
                                     o));
    EXPECT_TRUE(o.SeguirTrasError);
    EXPECT_EQ(o.Protocolo, "local");
    EXPECT_EQ(o.CarpetaPdf, "salida");
    EXPECT_EQ(o.Trabajos, 3);
    EXPECT_TRUE(o.Reanudar);
    // ASSERT rather than EXPECT, since the lines below index the criteria and would read past the
    // end if one were lost.
    ASSERT_EQ(o.Criterios.size(), 2u);
    EXPECT_EQ(o.Criterios[0].Campo, "COD_EMPL");
    EXPECT_EQ(o.Criterios[0].Operador, ">=");
    EXPECT_EQ(o.Criterios[0].Valor, "100");
    // The operator has two words and the value has a space of its own, so the text cannot simply
    // be cut at each space.
    EXPECT_EQ(o.Criterios[1].Operador, "empieza por");
    EXPECT_EQ(o.Criterios[1].Valor, "DE LA");

    // A worker gets the same choices back, its slice and no --jobs.
    batch::Opciones w;
    // The worker's arguments are parsed again instead of compared as strings: their order and
    // spelling are free, but LeerOpciones must accept them.
    ASSERT_FALSE(batch::LeerOpciones(batch::ArgumentosTrabajador(o, "claves.tsv"), w));
    EXPECT_EQ(w.ClavesTrabajador, "claves.tsv");
    // The 3 jobs of the parent do not reach the worker, which would otherwise split its slice
    // again.
    EXPECT_EQ(w.Trabajos, 1);
    EXPECT_TRUE(w.SeguirTrasError);
    ASSERT_EQ(w.Criterios.size(), 2u);
    EXPECT_EQ(w.Criterios[1].Valor, "DE LA");
}

TEST(BatchOpciones, BadInputIsRefusedWithItsReason) {
    struct Caso {
        QStringList args;
        // A fragment of the message in UTF-8; it is decoded with fromUtf8 because the texts hold
        // accents and «».
        const char* mensaje;
    } const casos[] = {
        {kBase, "exactamente una salida"},
        {kBase + QStringList{"--pdf", "a", "--preview", "b.pdf"}, "exactamente una salida"},
        {kBase + QStringList{"--pdf", "a", "--password", "x"}, "no se acepta en la línea de órdenes"},
        {kBase + QStringList{"--pdf", "a", "--protocol", "ftp"}, "Protocolo desconocido"},
        {kBase + QStringList{"--pdf", "a", "--jobs", "0"}, "valor inválido de --jobs: «0»"},
        {kBase + QStringList{"--preview", "b.pdf", "--resume"}, "solo se usan con --pdf"},
        {kBase + QStringList{"--pdf", "a", "--criteria", "COD_EMPL"}, "Criterio inválido"},
        {kBase + QStringList{"--pdf", "a", "--criteria", "COD_EMPL ~ 3"}, "el operador debe ser"},
        {kBase + QStringList{"--pdf", "a", "--criteria", "COD_EMPL ="}, "falta el valor"},
        // A field may repeat only as a range: one lower and one upper bound.
        {kBase + QStringList{"--pdf", "a", "--criteria", "COD_EMPL = 1", "--criteria", "COD_EMPL = 9"},
         "más de un criterio"},
        {kBase + QStringList{"--pdf", "a", "--criteria", "COD_EMPL > 1", "--criteria", "COD_EMPL >= 9"},
         "más de un criterio"},
        {kBase + QStringList{"--pdf", "a", "--criteria", "FEC_DEJA >= 2020-01-01", "--criteria",
                             "FEC_DEJA <= 2020-12-31", "--criteria", "FEC_DEJA < 2021-01-01"},
         "más de un criterio"},
        {kBase + QStringList{"--pdf", "a", "--otra"}, "opción desconocida: --otra"},
        {kBase + QStringList{"--pdf"}, "falta el valor de --pdf"},
        {kBase + QStringList{"--pdf", "a", "--pdf", "b"}, "la opción --pdf se dio más de una vez"},
        {kBase + QStringList{"--pdf", "a", "--keep-going=no"}, "la opción --keep-going no admite valor"},
        {QStringList{"--server", "s", "--user", "u", "--company", "x1", "--concept", "1", "--prototype", "1",
                     "--pdf", "a"},
         "La empresa debe ser un código numérico"},
        {QStringList{"--user", "u", "--pdf", "a"}, "Falta --server"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // A new Opciones for each row, so that what one line set before it was refused cannot
        // influence the next.
        batch::Opciones o;
        const auto error = batch::LeerOpciones(c.args, o);
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->contains(QString::fromUtf8(c.mensaje))) << error->toStdString();
    }
}

TEST(BatchManifiesto, KeepsItsEntriesAndTellsWhichFilesStillMatch) {
    cztest::ScratchDir dir;
    QFile pdf(dir.file("5.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    // More than one read of the hash's buffer, and not a whole number of them.
    QByteArray contenido("%PDF-1.5 contenido");
    // Grows the content to at least 600 * 1024 + 7 = 614407 bytes. The changing numbers make the
    // blocks differ, so a block skipped, repeated or swapped while hashing would change the
    // digest.
    for (int i = 0; contenido.size() < 600 * 1024 + 7; ++i)
        contenido += QByteArray::number(i * 7919);
    pdf.write(contenido);
    // Closing flushes QFile's buffer; hashing the file by its path before that could miss the last
    // bytes.
    pdf.close();
    const auto huella = batch::HuellaArchivo(dir.file("5.pdf"));
    ASSERT_TRUE(huella);
    EXPECT_EQ(huella->first,
              QString::fromLatin1(QCryptographicHash::hash(contenido, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(huella->second, contenido.size());
    // A file that cannot be read gives no result, not the digest of empty content.
    EXPECT_FALSE(batch::HuellaArchivo(dir.file("no-existe.pdf")));

    batch::Manifiesto m;
    // The tab is also the separator of the manifest's fields and the backslash its likely
    // neighbour in an escape, so this key is found again only if writing and reading treat both
    // alike.
    const batch::ClaveContrato a{"1", "5", "C'1\t\\x"}, b{"1", "6", "C2"};
    m.Poner({a, "5.pdf", huella->second, huella->first, batch::kGenerado, {}});
    // A failed contract has no file, hence no name, size 0 and no digest. The line break in its
    // message must not turn the entry into two.
    m.Poner({b, {}, 0, {}, batch::kFallido, "línea 1\nlínea 2"});
    m.Escribir(dir.path());

    const batch::Manifiesto leido = batch::Manifiesto::Leer(dir.path());
    ASSERT_EQ(leido.Cantidad(), 2);
    ASSERT_NE(leido.Buscar(b), nullptr);
    EXPECT_EQ(leido.Buscar(b)->Mensaje, "línea 1\nlínea 2");
    // The same manifest object is asked again after the file changes below, so the answer has to
    // come from the disk at each call.
    EXPECT_TRUE(leido.Vigente(dir.path(), a));
    EXPECT_FALSE(leido.Vigente(dir.path(), b)); // failed: done again

    // Same size, other bytes; then a missing file.
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.5 Contenido");
    pdf.close();
    EXPECT_FALSE(leido.Vigente(dir.path(), a));
    QFile::remove(dir.file("5.pdf"));
    EXPECT_FALSE(leido.Vigente(dir.path(), a));
}

TEST(BatchProgreso, ShowsPositionTotalEmployeeAndTimes) {
    // 3725 s are 1 * 3600 + 2 * 60 + 5. The negative value in the next check is shown as zero.
    EXPECT_EQ(batch::Duracion(3725), "1:02:05");
    EXPECT_EQ(batch::Duracion(-3), "0:00:00");
    std::FILE* nulo = std::fopen("/dev/null", "w");
    ASSERT_NE(nulo, nullptr);
    batch::Progreso p(nulo, false);
    p.Iniciar(4);
    // With nothing done there is no pace to estimate from, so the remaining time is dashes, and a
    // missing label is a single dash.
    EXPECT_TRUE(p.Texto().startsWith("0/4 empleado - transcurrido 0:00:00 restante -:--:--"));
    p.Actual("5123456 C1");
    p.Avanzar();
    // The last digit of the elapsed time is left out, so the check holds for up to nine seconds on
    // a slow machine.
    EXPECT_TRUE(p.Texto().startsWith("1/4 empleado 5123456 C1 transcurrido 0:00:0"))
        << p.Texto().toStdString();
    std::fclose(nulo);
}

} // namespace
