// czetlina-batch's pieces for runs that are killed or resumed and for terminals: the journal folded into
// the manifest, the clean-up of temporary files, date ranges and ISO dates in the criteria, and the
// progress line fitted to the terminal's width.
#include "client/batch_manifest.h"
#include "client/batch_options.h"
#include "client/batch_progress.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

const QStringList kBase{"--server", "demo.sqlite", "--user", "demo",        "--company",
                        "1",        "--concept",   "90",     "--prototype", "1"};

void Escribir(const QString& ruta, const QByteArray& bytes) {
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << ruta.toStdString();
    f.write(bytes);
}

TEST(BatchDiario, EntriesAreOnDiskAtOnceAndFoldIntoTheManifest) {
    cztest::ScratchDir dir;
    const batch::ClaveContrato a{"1", "5", "C1"}, b{"1", "6", "C2"}, c{"1", "7", "C\t3"};
    // The manifest of an earlier run says b is pending.
    batch::Manifiesto viejo;
    viejo.Poner({b, {}, 0, {}, batch::kPendiente, {}});
    viejo.Poner({c, {}, 0, {}, batch::kPendiente, {}});
    viejo.Escribir(dir.path());
    {
        batch::Diario diario(dir.path(), false);
        diario.Anotar({a, "5.pdf", 10, "aa", batch::kGenerado, {}});
        diario.Anotar({b, "6.pdf", 20, "bb", batch::kGenerado, {}});
        // Nothing stays open in the folder between two entries (a remount read-only is not held up).
        const QString diarioRuta = QFileInfo(dir.file(batch::Manifiesto::NombreDiario())).canonicalFilePath();
        for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::System))
            EXPECT_NE(fd.canonicalFilePath(), diarioRuta);
        // Read back while the run still goes on, as a killed run leaves it.
        const batch::Manifiesto leido = batch::Manifiesto::Leer(dir.path());
        ASSERT_EQ(leido.Cantidad(), 3);
        EXPECT_EQ(leido.Buscar(a)->Sha256, "aa");
        EXPECT_EQ(leido.Buscar(b)->Estado, batch::kGenerado); // the journal is newer
        EXPECT_EQ(leido.Buscar(c)->Estado, batch::kPendiente);
        diario.Anotar({c, {}, 0, {}, batch::kFallido, "mal\nvalor"});
    }
    // A line cut short by the kill is no entry.
    {
        QFile f(dir.file(batch::Manifiesto::NombreDiario()));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("1\t8\tC4\t8.pdf\t30\tcc");
    }
    batch::Manifiesto m = batch::Manifiesto::Leer(dir.path());
    ASSERT_EQ(m.Cantidad(), 3);
    EXPECT_EQ(m.Buscar(c)->Mensaje, "mal\nvalor");
    EXPECT_EQ(m.Buscar({"1", "8", "C4"}), nullptr);

    // Folded: the manifest holds it all and the journal goes.
    m.Escribir(dir.path());
    batch::Diario(dir.path(), false).Descartar();
    EXPECT_FALSE(QFile::exists(dir.file(batch::Manifiesto::NombreDiario())));
    EXPECT_EQ(batch::Manifiesto::Leer(dir.path()).Buscar(b)->Sha256, "bb");

    // A new run without --resume starts an empty journal.
    {
        batch::Diario d(dir.path(), false);
        d.Anotar({a, "5.pdf", 11, "a2", batch::kGenerado, {}});
    }
    batch::Diario nuevo(dir.path(), true);
    EXPECT_FALSE(QFile::exists(dir.file(batch::Manifiesto::NombreDiario())));
}

TEST(BatchDiario, OnlyTheRunsOwnTemporaryNamesAreRemoved) {
    cztest::ScratchDir dir;
    // The PDF files' temporary names, and those of the text files where the system has no unnamed
    // temporary files.
    const QStringList quitar{".19636085.pdf.HtPqYd", ".5123456_C-1.pdf.a1B2c3", ".errores.pdf.ZZZZZZ",
                             "manifest.tsv.QwErTy", "errores.txt.000000"};
    const QStringList quedan{"19636085.pdf",         ".19636085.pdf.HtPqYdX", ".notas.txt.HtPqYd",
                             "x.pdf.HtPqYd",         ".19636085.pdf.Ht-qYd",  "manifest.tsv",
                             ".19636085.pdf.HtPq",   ".pdf.HtPqYd",           "otro.tsv.QwErTy",
                             "manifest.tsv.QwErTy1", ".manifest.tsv.QwErTy"};
    for (const QString& n : quitar + quedan)
        Escribir(dir.file(n), "x");
    // A folder and a link of that form are not touched, nor what the link points at.
    ASSERT_TRUE(QDir(dir.path()).mkdir(".carpeta.pdf.AbCdEf"));
    Escribir(dir.file("destino"), "fuera");
    ASSERT_TRUE(QFile::link(dir.file("destino"), dir.file(".enlace.pdf.AbCdEf")));

    EXPECT_EQ(batch::QuitarTemporales(dir.path()), quitar.size());
    for (const QString& n : quitar)
        EXPECT_FALSE(QFile::exists(dir.file(n))) << n.toStdString();
    for (const QString& n : quedan)
        EXPECT_TRUE(QFile::exists(dir.file(n))) << n.toStdString();
    EXPECT_TRUE(QDir(dir.file(".carpeta.pdf.AbCdEf")).exists());
    EXPECT_TRUE(QFileInfo(dir.file(".enlace.pdf.AbCdEf")).isSymLink());
    EXPECT_TRUE(QFile::exists(dir.file("destino")));
}

TEST(BatchCriterios, ARangeOnOneFieldAndIsoDatesAreAccepted) {
    for (const QStringList& rango : {QStringList{"FEC_DEJA >= 2020-01-01", "FEC_DEJA <= 2020-12-31"},
                                     QStringList{"FEC_DEJA < 31/12/2020", "FEC_DEJA > 2020-01-01"}}) {
        SCOPED_TRACE(rango.join(" y ").toStdString());
        batch::Opciones o;
        ASSERT_FALSE(batch::LeerOpciones(
            kBase + QStringList{"--pdf", "a", "--criteria", rango[0], "--criteria", rango[1], "--keep-going"},
            o));
        ASSERT_EQ(o.Criterios.size(), 2u);
        EXPECT_TRUE(o.SeguirTrasError);
        // Workers get the same range and keep going too.
        batch::Opciones w;
        ASSERT_FALSE(batch::LeerOpciones(batch::ArgumentosTrabajador(o, "k.tsv"), w));
        EXPECT_EQ(w.Criterios.size(), 2u);
        EXPECT_TRUE(w.SeguirTrasError);
    }

    const struct {
        const char* valor;
        const char* formato;
        const char* esperado; // nullptr: refused
    } casos[] = {
        {"2020-01-31", "dd/MM/yyyy", "31/01/2020"},
        {" 2024-02-29 ", "dd/MM/yyyy", "29/02/2024"},
        {"2020-01-31", "MM-dd-yyyy", "01-31-2020"},
        {"31/01/2020", "dd/MM/yyyy", "31/01/2020"}, // the local form as it is
        {"2020-1-5", "dd/MM/yyyy", "2020-1-5"},     // not ISO: left to the query by example to read
        {"2023-02-29", "dd/MM/yyyy", nullptr},
        {"2020-13-01", "dd/MM/yyyy", nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.valor);
        QString out;
        const auto error =
            batch::FechaDeCriterio(QString::fromLatin1(c.valor), QString::fromLatin1(c.formato), out);
        if (c.esperado) {
            EXPECT_FALSE(error.has_value());
            EXPECT_EQ(out, QString::fromLatin1(c.esperado));
        } else {
            ASSERT_TRUE(error.has_value());
            EXPECT_TRUE(error->contains("no existe")) << error->toStdString();
        }
    }
}

TEST(BatchProgreso, TheLineNeverTakesTheTerminalsLastColumn) {
    std::FILE* nulo = std::fopen("/dev/null", "w");
    ASSERT_NE(nulo, nullptr);
    batch::Progreso p(nulo, false);
    p.Iniciar(200000);
    // Three workers with long labels, one merged line.
    p.Actual("1000000001 CONTRATO-LARGO-0001", 0);
    p.Actual("1000000002 CONTRATO-LARGO-0002", 1);
    p.Actual("1000000003 C3", 2);
    for (int i = 0; i < 100000; ++i)
        p.Avanzar(i % 3);
    const QString texto = p.Texto();
    EXPECT_TRUE(texto.contains("1000000001 CONTRATO-LARGO-0001,1000000002 CONTRATO-LARGO-0002,1000000003 C3"))
        << texto.toStdString();
    for (int columnas : {1, 10, 40, 80, 120, 300}) {
        SCOPED_TRACE(columnas);
        const QString linea = p.Linea(columnas);
        EXPECT_LE(linea.size(), std::max(columnas - 1, 1));
        EXPECT_FALSE(linea.contains(u'\n'));
    }
    // Wide enough: the whole text with its bar, half full.
    EXPECT_EQ(p.Linea(300), "[###############...............] " + texto);
    // At 80 columns the text comes first: the bar gives way.
    EXPECT_TRUE(p.Linea(80).startsWith("100000/200000 empleado ")) << p.Linea(80).toStdString();
    std::fclose(nulo);
}

} // namespace
