// czetlina-batch over many contracts and machines: the selection as compact keys cut into parts, the
// run's manifest kept on disk, --shard K/N into one folder merged by --merge, --server repeated so that
// the workers spread over several daemons of one database, and what happens when one is down.
#include "client/batch_manifest.h"
#include "client/batch_options.h"
#include "db/demodata.h"
#include "db/target.h"
#include "tests/client/batch_run.h"
#include "tests/support/demo_server.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QUuid>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <random>

namespace {

using batchtest::Corrida;

// Checks how a batch is split over parts, processes and servers, from the in-memory pieces up to
// the real program. The first tests rest on positions in a ListaClaves: the same index names a key
// in its parts, in a RegistroCorrida and in the bit vectors given to both. UnionTest writes part
// manifests by hand and merges them in-process. The later fixtures and tests run the program
// through batchtest::Correr and judge it by exit status, error output and the files it leaves.
// Leer gives empty bytes for a file it cannot open, so a missing file shows up as a failed
// comparison.
QByteArray Leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the file if it exists. The ASSERT only leaves this helper: the calling test is marked
// as failed but goes on. The file is closed, and so flushed, on return.
void Escribir(const QString& ruta, const QByteArray& bytes) {
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << ruta.toStdString();
    f.write(bytes);
}

// The entry lines of a manifest (without its header), as they are in the file.
QStringList Lineas(const QString& ruta) {
    QStringList l = QString::fromUtf8(Leer(ruta)).split('\n', Qt::SkipEmptyParts);
    // Drops the column header and a part's description line, which starts with #. What is left is
    // one string per entry, still escaped, so the same helper serves for a journal.
    l.removeIf([](const QString& x) { return x.startsWith("COD_EMPR\t") || x.startsWith('#'); });
    return l;
}

// ---- The keys and their parts --------------------------------------------------------------------

// Employees 1..40 of companies 1 and 2, some with two or three contracts, one contract with a tab.
std::vector<batch::ClaveContrato> Claves() {
    // An employee has one contract, one more if e divides by 3 and one more if by 7, so e = 21 has
    // three. That makes 40 + 13 + 5 = 58 keys per company and 116 in all. An odd e gives a code
    // with a fraction: e = 1 is 10.5, and e = 9 is 90.5, whose second contract holds the tab.
    std::vector<batch::ClaveContrato> out;
    for (int empresa : {1, 2})
        for (int e = 1; e <= 40; ++e)
            for (int c = 0; c < 1 + (e % 3 == 0) + (e % 7 == 0); ++c)
                out.push_back({QString::number(empresa), QString::number(e * 10 + (e % 2 ? 0.5 : 0)),
                               e == 9 && c == 1 ? QString("C\t%1").arg(c) : QString("C%1").arg(c)});
    return out;
}

// Adds every key first and indexes once at the end; the tests search and divide only an indexed
// list. Positions follow the order of adding.
batch::ListaClaves Lista(const std::vector<batch::ClaveContrato>& claves) {
    batch::ListaClaves l;
    for (const auto& c : claves)
        l.Agregar(c);
    l.Indexar();
    return l;
}

TEST(BatchListaClaves, FindsEveryKeyAndOnlyThoseAndReadsThemBack) {
    const auto claves = Claves();
    const batch::ListaClaves l = Lista(claves);
    ASSERT_EQ(l.Cantidad(), claves.size());
    for (std::size_t i = 0; i < claves.size(); ++i) {
        // Key and position are checked in both directions, so a list that returned the right text
        // at a wrong index would fail too.
        EXPECT_EQ(l.En(i), claves[i]);
        ASSERT_TRUE(l.Posicion(claves[i]).has_value()) << claves[i].Texto().toStdString();
        EXPECT_EQ(*l.Posicion(claves[i]), i);
    }
    // Keys that resemble stored ones: 10 is no code here although 10.5 and 100 are, C is only the
    // beginning of C0, and the last key is empty. A search by prefix or by rounded number would
    // find some of them.
    for (const batch::ClaveContrato& ajena : {batch::ClaveContrato{"1", "10", "C9"},
                                              {"3", "10", "C0"},
                                              {"1", "1", "C0"},
                                              {"1", "10", "C"},
                                              {"", "", ""}})
        EXPECT_FALSE(l.Posicion(ajena).has_value()) << ajena.Texto().toStdString();
    // The key of a manifest line is its first three fields as written.
    const QByteArray linea = batch::Linea({"1", "90.5", "C\t1", "x.pdf", "3", "ab", "generado", ""}).toUtf8();
    // The line is cut in its escaped form, so the tab inside the contract does not end the field
    // early. The bytes returned can be handed to Posicion directly, without building a
    // ClaveContrato.
    EXPECT_EQ(batch::ClaveDeLinea(linea), batch::Linea({"1", "90.5", "C\t1"}).toUtf8());
    EXPECT_EQ(*l.Posicion(batch::ClaveDeLinea(linea)), *l.Posicion({"1", "90.5", "C\t1"}));
    // Two fields are not a key; the answer is empty instead of a shorter key that might be
    // searched for.
    EXPECT_TRUE(batch::ClaveDeLinea("1\t2").isEmpty());
}

TEST(BatchListaClaves, PartsAreDisjointWholeCutAtEmployeesAndTheSameInAnyOrder) {
    const auto claves = Claves();
    const batch::ListaClaves l = Lista(claves);
    auto barajadas = claves;
    // A fixed seed, so that a failure comes back with the same shuffle on the next run.
    std::mt19937 azar(7);
    std::shuffle(barajadas.begin(), barajadas.end(), azar);
    const batch::ListaClaves otra = Lista(barajadas);
    // The fingerprint depends on which keys there are and not on the order they were read in.
    // Leaving out a single key, as the next check does, must change it.
    EXPECT_EQ(l.Huella(), otra.Huella());
    EXPECT_NE(l.Huella(), Lista({claves.begin() + 1, claves.end()}).Huella());

    // 200 is more than the 116 keys and the 80 employees, so many parts come out empty, but the
    // vector must still have one element for each part.
    for (int n : {1, 2, 3, 7, 200}) {
        SCOPED_TRACE(n);
        const auto partes = l.Partes(n);
        ASSERT_EQ(partes.size(), static_cast<std::size_t>(n));
        QMap<QString, int> parteDeEmpleado;
        // Positions met so far in any part. No repeats, together with the total checked after the
        // loop, means that the parts are disjoint and leave no key out.
        QSet<quint32> vistas;
        std::size_t mayor = 0, menor = claves.size();
        for (int k = 0; k < n; ++k) {
            for (quint32 pos : partes[static_cast<std::size_t>(k)]) {
                EXPECT_FALSE(vistas.contains(pos));
                vistas.insert(pos);
                const QString empleado = claves[pos].Empresa + '/' + claves[pos].Empleado;
                // An employee not seen before falls back to k and passes; the check fails only if
                // an earlier part already held one of the employee's contracts.
                EXPECT_EQ(parteDeEmpleado.value(empleado, k), k) << empleado.toStdString();
                parteDeEmpleado[empleado] = k;
            }
            mayor = std::max(mayor, partes[static_cast<std::size_t>(k)].size());
            menor = std::min(menor, partes[static_cast<std::size_t>(k)].size());
        }
        EXPECT_EQ(vistas.size(), static_cast<qsizetype>(claves.size()));
        if (n <= 7) {
            EXPECT_LE(mayor - menor, 3u); // an employee has at most three contracts
        }
        // The same keys read in another order are cut into the same parts.
        const auto otras = otra.Partes(n);
        for (int k = 0; k < n; ++k) {
            // The same position stands for different keys in the two lists, so the parts are
            // compared by the text of their keys, sorted because the order inside a part is not
            // the point here.
            QStringList a, b;
            for (quint32 pos : partes[static_cast<std::size_t>(k)])
                a << claves[pos].Texto();
            for (quint32 pos : otras[static_cast<std::size_t>(k)])
                b << barajadas[pos].Texto();
            a.sort();
            b.sort();
            EXPECT_EQ(a, b) << k;
        }
    }
    // Employees in the numeric order of their codes: 10.5 before 20 before 100.
    const auto dos = l.Partes(2);
    // Both companies have 58 keys, so an even cut in two falls exactly between them and the first
    // part holds company 1 alone.
    for (quint32 pos : dos[0])
        EXPECT_EQ(claves[pos].Empresa, "1");
    // Only the positions asked for.
    std::vector<bool> solo(claves.size(), false);
    // The mask is indexed by position. Three chosen positions for four parts leave at least one
    // part empty, and the count at the end shows that none of the three was lost.
    solo[3] = solo[4] = solo[50] = true;
    std::size_t n = 0;
    for (const auto& p : l.Partes(4, &solo))
        for (quint32 pos : p) {
            EXPECT_TRUE(solo[pos]);
            ++n;
        }
    EXPECT_EQ(n, 3u);
}

// ---- The run's manifest on disk --------------------------------------------------------------------

batch::EntradaManifiesto Entrada(const batch::ClaveContrato& c, const QString& estado,
                                 const QString& archivo = {}, qint64 tamano = 0, const QString& sha = {}) {
    // The message is left empty; a test that needs one sets Mensaje on the result.
    return {c, archivo, tamano, sha, estado, {}};
}

TEST(BatchRegistro, TheNewestLineOfEachKeyWinsAndTheManifestIsWrittenBackFromDisk) {
    cztest::ScratchDir dir;
    const batch::ClaveContrato a{"1", "5", "C1"}, b{"1", "6", "C2"}, c{"1", "7", "C3"}, d{"1", "8", "C4"},
        ajena{"9", "9", "X"};
    // A real file, so that the entry for a can carry its true size and digest and Vigente has
    // something to agree with.
    Escribir(dir.file("a.pdf"), "%PDF a");
    const auto huella = batch::HuellaArchivo(dir.file("a.pdf"));
    ASSERT_TRUE(huella);
    // An earlier run: a written (its file still matches), b failed, c pending, and a key outside this
    // selection.
    batch::Manifiesto viejo;
    viejo.Poner(Entrada(a, batch::kGenerado, "a.pdf", huella->second, huella->first));
    viejo.Poner(Entrada(b, batch::kFallido));
    viejo.Poner(Entrada(c, batch::kPendiente));
    viejo.Poner(Entrada(ajena, batch::kGenerado, "x.pdf", 1, "00"));
    viejo.Escribir(dir.path());
    // Its journal, newer: c was written after all (its file is gone); a line cut short by a kill.
    Escribir(dir.file("manifest.journal"),
             batch::Linea({"1", "7", "C3", "c.pdf", "4", "cc", "generado", ""}).toUtf8() + "\n1\t8\tC4\td.p");

    // Positions 0 to 3 stand for a, b, c and d in the checks and masks below. ajena is left out on
    // purpose: it is in the old manifest but not in this selection.
    const batch::ListaClaves l = Lista({a, b, c, d});
    batch::RegistroCorrida r(dir.path(), "manifest.tsv", "manifest.journal", l);
    r.Leer();
    EXPECT_TRUE(r.Vigente(0));
    EXPECT_FALSE(r.Vigente(1));
    EXPECT_FALSE(r.Vigente(2)); // the journal says written, but the file is not there
    // The journal's line replaced the manifest's pending one, so the entry names c.pdf. Having an
    // entry and being up to date are separate questions.
    ASSERT_TRUE(r.Entrada(2));
    EXPECT_EQ(r.Entrada(2)->Archivo, "c.pdf");
    EXPECT_FALSE(r.Entrada(3));            // only the cut line named it
    Escribir(dir.file("a.pdf"), "%PDF A"); // same size, another content
    EXPECT_FALSE(r.Vigente(0));

    // This run, resumed: b written, c failed, d never reached.
    r.Empezar(false);
    r.Anotar(Entrada(b, batch::kGenerado, "b.pdf", 7, "bb"));
    batch::EntradaManifiesto falla = Entrada(c, batch::kFallido);
    // The tab has to be escaped, or the message would spill into a further column of the manifest.
    falla.Mensaje = "sin\tbase";
    r.Anotar(falla);
    // Position 1 is b, written just now; position 3 is d, for which nothing has been noted.
    EXPECT_TRUE(r.Hecho(1));
    EXPECT_FALSE(r.Hecho(3));
    // The line appended after the cut one is whole.
    const QStringList diario = QString::fromUtf8(Leer(dir.file("manifest.journal"))).split('\n');
    // The cut line had no line break, so one must be put before the next entry or both would run
    // together. Element 0 is the earlier entry of c, 1 the fragment, 2 the entry of b and 3 the
    // new one of c.
    ASSERT_GE(diario.size(), 4);
    EXPECT_EQ(diario[2], batch::Linea({"1", "6", "C2", "b.pdf", "7", "bb", "generado", ""}));

    const std::vector<bool> todas(4, true);
    // a is not to be done, so its earlier line is carried over even though its file changed
    // meanwhile. b and c take what this run noted, and d, which has no entry, is written as
    // pending.
    const std::vector<bool> porHacer{false, true, true, true};
    // The third argument keeps the lines of keys outside the selection, here ajena's. The empty
    // last one means that no description line is written.
    r.Escribir(todas, porHacer, true, {});
    // Only after the manifest is written: the other way round, a kill between the two steps would
    // lose the entries that were in the journal alone.
    r.DescartarDiario();
    EXPECT_FALSE(QFile::exists(dir.file("manifest.journal")));
    const QStringList esperadas{
        batch::Linea(
            {"1", "5", "C1", "a.pdf", QString::number(huella->second), huella->first, "generado", ""}),
        batch::Linea({"1", "6", "C2", "b.pdf", "7", "bb", "generado", ""}),
        batch::Linea({"1", "7", "C3", "", "0", "", "fallido", "sin\tbase"}),
        batch::Linea({"1", "8", "C4", "", "0", "", "pendiente", ""}),
        batch::Linea({"9", "9", "X", "x.pdf", "1", "00", "generado", ""}),
    };
    EXPECT_EQ(Lineas(dir.file("manifest.tsv")), esperadas);
    // The old reader reads it the same.
    const batch::Manifiesto m = batch::Manifiesto::Leer(dir.path());
    // The four keys of the selection and the foreign one.
    EXPECT_EQ(m.Cantidad(), 5);
    EXPECT_EQ(m.Buscar(c)->Mensaje, "sin\tbase");

    // A part's manifest: its description first, only its own keys, no foreign ones.
    batch::RegistroCorrida p(dir.path(), batch::NombreParte(1, 2), batch::NombreDiarioParte(1, 2), l);
    p.Empezar(true);
    p.Anotar(Entrada(a, batch::kGenerado, "a.pdf", 6, "aa"));
    // The fields are the part, the number of parts, the contracts of the whole selection, its
    // fingerprint and the contracts of this part. They are read back in this order further down.
    const QByteArray desc = batch::LineaDescripcion({1, 2, 4, l.Huella(), 2});
    p.Escribir({true, true, false, false}, {true, true, false, false}, false, desc);
    const QStringList parte =
        QString::fromUtf8(Leer(dir.file("manifest.parte-1-de-2.tsv"))).split('\n', Qt::SkipEmptyParts);
    // Description, column header and two entries: c and d are not in the mask, and ajena, still in
    // the folder's manifest, must not slip into a part.
    ASSERT_EQ(parte.size(), 4);
    EXPECT_EQ(parte[0].toUtf8(), desc);
    EXPECT_TRUE(parte[1].startsWith("COD_EMPR\t"));
    EXPECT_EQ(parte[3], batch::Linea({"1", "6", "C2", "", "0", "", "pendiente", ""}));
    const auto leida = batch::LeerDescripcion(desc);
    ASSERT_TRUE(leida);
    EXPECT_EQ(leida->Parte, 1);
    EXPECT_EQ(leida->Partes, 2);
    EXPECT_EQ(leida->Total, 4);
    EXPECT_EQ(leida->Huella, l.Huella());
    EXPECT_EQ(leida->Contratos, 2);
    // Part 3 of 2 cannot exist, so the line is refused although all its fields are there.
    EXPECT_FALSE(batch::LeerDescripcion("#parte\t3\t2\t4\tab\t2"));
}

// ---- Merging the parts -----------------------------------------------------------------------------

// A folder with the parts of a selection as finished runs would leave them.
class UnionTest : public ::testing::Test {
public:
    void SetUp() override {
        claves_ = Claves();
        lista_ = std::make_unique<batch::ListaClaves>(Lista(claves_));
        partes_ = lista_->Partes(3);
    }
    // Builds a part's manifest as text, without the code that normally writes it. The defaults of
    // total and huella stand for the real values; others make a part that claims to come from
    // another selection. The count in the description is that of posiciones, so a test that wants
    // a contradiction has to change the text afterwards.
    QByteArray Parte(int k, int n, const std::vector<quint32>& posiciones, const QString& estado = "generado",
                     qint64 total = -1, const QString& huella = {}) const {
        QByteArray t = batch::LineaDescripcion({k, n, total < 0 ? static_cast<qint64>(claves_.size()) : total,
                                                huella.isEmpty() ? lista_->Huella() : huella,
                                                static_cast<qint64>(posiciones.size())}) +
                       "\nCOD_EMPR\tCOD_EMPL\tNRO_CONT\tarchivo\ttamano\tsha256\testado\tmensaje\n";
        for (quint32 pos : posiciones) {
            const auto& c = claves_[pos];
            // The position in the file name keeps it unique, since one employee may have up to
            // three contracts.
            t += batch::Linea({c.Empresa, c.Empleado, c.Contrato,
                               QString("%1-%2.pdf").arg(c.Empleado).arg(pos), "1", "ab", estado, ""})
                     .toUtf8() +
                 '\n';
        }
        return t;
    }
    void Completas() {
        // Part numbers in file names and descriptions start at 1, the vector at 0.
        for (int k = 1; k <= 3; ++k)
            Escribir(dir_.file(batch::NombreParte(k, 3)),
                     Parte(k, 3, partes_[static_cast<std::size_t>(k) - 1]));
    }
    std::optional<QString> Unir() {
        // For the refusals, where only the message matters; the counts in r are dropped.
        batch::ResultadoUnion r;
        return batch::UnirPartes(dir_.path(), r);
    }
    // These members are public because the refusal cases reach them through a UnionTest&, which a
    // derived test class may not do with protected ones.
    cztest::ScratchDir dir_;
    std::vector<batch::ClaveContrato> claves_;
    std::unique_ptr<batch::ListaClaves> lista_;
    std::vector<std::vector<quint32>> partes_;
};

TEST_F(UnionTest, CompletePartsMergeIntoOneManifestAndTheirFilesGo) {
    Completas();
    // Part 1 gets no error file: a part without errors must not stop the merge, and the others are
    // joined in the order of their numbers.
    Escribir(dir_.file(batch::NombreErroresParte(2, 3)), "uno\n");
    Escribir(dir_.file(batch::NombreErroresParte(3, 3)), "dos\n");
    Escribir(dir_.file(".1.pdf.AbC123"), "a medias");
    batch::ResultadoUnion r;
    const auto error = batch::UnirPartes(dir_.path(), r);
    ASSERT_FALSE(error) << error->toStdString();
    EXPECT_EQ(r.Partes, 3);
    EXPECT_EQ(r.Contratos, static_cast<qint64>(claves_.size()));
    EXPECT_EQ(r.Fallidos, 0);
    // Every contract once, in the order a run of the whole selection writes them.
    QStringList esperadas;
    // Orden gives the positions in the order of the whole list, so the merge may not just append
    // one part to another unless that yields this same order.
    for (quint32 pos : lista_->Orden())
        esperadas << batch::Linea({claves_[pos].Empresa, claves_[pos].Empleado, claves_[pos].Contrato,
                                   QString("%1-%2.pdf").arg(claves_[pos].Empleado).arg(pos), "1", "ab",
                                   "generado", ""});
    EXPECT_EQ(Lineas(dir_.file("manifest.tsv")), esperadas);
    EXPECT_EQ(Leer(dir_.file("errores.txt")), "uno\ndos\n");
    // The temporary file is left to the program, which removes it after the merge.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({".1.pdf.AbC123", "errores.txt", "manifest.tsv"}));
}

TEST_F(UnionTest, MissingUnfinishedOrForeignPartsAreRefusedNamingThem) {
    struct Caso {
        const char* nombre;
        // Spoils one thing in the complete folder prepared before it. The first case does nothing,
        // as it is given an empty folder.
        std::function<void(UnionTest&)> preparar;
        const char* mensaje;
    } const casos[] = {
        {"no part at all", [](UnionTest&) {}, "No hay partes de --shard"},
        {"part 2 missing", [](UnionTest& t) { QFile::remove(t.dir_.file(batch::NombreParte(2, 3))); },
         "Falta la parte 2 de 3 (manifest.parte-2-de-3.tsv): ejecute czetlina-batch --shard 2/3"},
        {"part 3 still has its journal",
         [](UnionTest& t) { Escribir(t.dir_.file(batch::NombreDiarioParte(3, 3)), ""); },
         "La parte 3 de 3 no terminó"},
        {"part 1 has pending contracts",
         [](UnionTest& t) {
             // The description still agrees with the lines, so the refusal can only come from
             // their state.
             Escribir(t.dir_.file(batch::NombreParte(1, 3)), t.Parte(1, 3, t.partes_[0], "pendiente"));
         },
         "La parte 1 de 3 tiene"},
        {"part 2 of another selection",
         [](UnionTest& t) {
             // A total of 5 and the fingerprint ff in place of the values that parts 1 and 3
             // carry.
             Escribir(t.dir_.file(batch::NombreParte(2, 3)),
                      t.Parte(2, 3, t.partes_[1], "generado", 5, "ff"));
         },
         "La parte 2 de 3 es de otra selección"},
        {"a contract in parts 1 and 3",
         [](UnionTest& t) {
             auto tercera = t.partes_[2];
             // The description counts the added contract too, so nothing within part 3 looks odd;
             // the repetition shows only when the parts are compared with each other.
             tercera.push_back(t.partes_[0].front());
             Escribir(t.dir_.file(batch::NombreParte(3, 3)), t.Parte(3, 3, tercera));
         },
         "está en las partes 1 y 3 de 3"},
        {"a part that lost a line",
         [](UnionTest& t) {
             QByteArray p = t.Parte(2, 3, t.partes_[1]);
             // Searching back from size - 2 steps over the final line break and finds the one
             // before the last entry. Keeping that one leaves whole lines only, one fewer than the
             // description says.
             p.truncate(p.lastIndexOf('\n', p.size() - 2) + 1);
             Escribir(t.dir_.file(batch::NombreParte(2, 3)), p);
         },
         "El manifiesto de la parte 2 de 3 tiene"},
        {"parts of two divisions",
         [](UnionTest& t) { Escribir(t.dir_.file(batch::NombreParte(1, 2)), t.Parte(1, 2, t.partes_[0])); },
         "divisiones distintas"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // One fixture serves all the cases, so what the previous case left is removed by hand,
        // hidden files included.
        for (const QString& n : QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(dir_.file(n));
        // Compared as a std::string, since two const char pointers would be compared by address.
        if (std::string(c.nombre) != "no part at all")
            Completas();
        c.preparar(*this);
        const auto error = Unir();
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->contains(QString::fromUtf8(c.mensaje))) << error->toStdString();
        // A refused merge must not leave a manifest that looks like a finished one.
        EXPECT_FALSE(QFile::exists(dir_.file("manifest.tsv")));
    }
}

// ---- The options -------------------------------------------------------------------------------------

const QStringList kBase{"--user", "demo", "--company", "1", "--concept", "90", "--prototype", "1"};

TEST(BatchOpcionesEscala, ShardServersAndMergeAreCheckedBeforeAnythingRuns) {
    cztest::ScratchDir home;
    struct Caso {
        QStringList args;
        const char* mensaje;
    } const casos[] = {
        {{"--server", "a.sqlite", "--pdf", "x", "--shard", "0/2"}, "--shard 0/2: la parte debe ir de 1 a 2"},
        {{"--server", "a.sqlite", "--pdf", "x", "--shard", "4/3"}, "--shard 4/3: la parte debe ir de 1 a 3"},
        {{"--server", "a.sqlite", "--pdf", "x", "--shard", "2"}, "--shard espera K/N"},
        {{"--server", "a.sqlite", "--pdf", "x", "--shard", "1/0"}, "la parte debe ir de 1 a 0"},
        {{"--server", "a.sqlite", "--server", "b.sqlite", "--pdf", "x"},
         "--server se repite solo con el protocolo http"},
        {{"--protocol", "http", "--server", "h:1", "--server", "", "--pdf", "x"}, "Falta --server"},
        {{"--protocol", "http", "--server", "h:1", "--server", "h:2", "--preview", "x.pdf"},
         "--preview usa un solo --server"},
        {{"--server", "a.sqlite", "--preview", "x.pdf", "--shard", "1/2"},
         "--jobs, --resume y --shard solo se usan con --pdf"},
        {{"--merge"}, "--merge necesita --pdf CARPETA"},
        {{"--merge", "--pdf", "x", "--shard", "1/2"}, "--merge solo se usa con --pdf CARPETA"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Here the real program is run, to see that a refusal reaches the caller as exit status 2
        // with its reason. This kBase has no --server, so that the rows can leave it out, repeat
        // it or give it empty.
        const Corrida r = batchtest::Correr(kBase + c.args, batchtest::Entorno(home));
        EXPECT_EQ(r.codigo, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.mensaje))) << r.err.toStdString();
    }
    // What reads: the part, every server, and the worker's own one.
    batch::Opciones o;
    ASSERT_FALSE(
        batch::LeerOpciones(kBase + QStringList{"--protocol", "http", "--server", "h:1", "--server", "h:2",
                                                "--pdf", "x", "--shard", " 3 / 5 ", "--jobs", "4"},
                            o));
    // The part was given as " 3 / 5 ", so blanks around the numbers and the slash are accepted.
    EXPECT_EQ(o.Parte, 3);
    EXPECT_EQ(o.Partes, 5);
    EXPECT_EQ(o.Servidores, QStringList({"h:1", "h:2"}));
    // Servidor is the first of the repeated servers, for code that needs a single one.
    EXPECT_EQ(o.Servidor, "h:1");
    // The third argument takes the place of the whole list, so the worker talks to one server even
    // though o has two.
    const QStringList w = batch::ArgumentosTrabajador(o, "k.tsv", "h:2");
    EXPECT_EQ(w.count("--server"), 1);
    EXPECT_EQ(w[w.indexOf("--server") + 1], "h:2");
    EXPECT_FALSE(w.contains("--shard")); // the worker gets its slice, not the part
    batch::Opciones m;
    // A merge works on the folder alone: no user, company, concept or server is asked for.
    ASSERT_FALSE(batch::LeerOpciones({"--merge", "--pdf", "x"}, m));
    EXPECT_TRUE(m.Unir);
}

// ---- The program: parts into one folder ------------------------------------------------------------

class LoteEscalaTest : public ::testing::Test {
protected:
    // A SQLite demo database of 120 contracts (about half of them in company 1).
    void SetUp() override {
        base_ = home_.file("escala.sqlite");
        QSqlDatabase db = czdb::openTarget(base_, "escala-" + QUuid::createUuid().toString());
        czdb::DemoOptions o;
        o.contracts = 120;
        czdb::createDemoDatabase(db, o);
    }
    // kBase selects company 1, so only a part of the 120 contracts is written. The tests count the
    // PDF files instead of expecting a fixed number.
    QStringList Args(const QString& carpeta, const QStringList& mas = {}) const {
        return kBase + QStringList{"--server", base_, "--pdf", carpeta} + mas;
    }
    Corrida Correr(const QStringList& args,
                   const std::function<bool(QProcess&, const QString&)>& durante = nullptr) const {
        return batchtest::Correr(args, batchtest::Entorno(home_), QString(), durante);
    }
    static QStringList Pdfs(const QString& carpeta) {
        return QDir(carpeta).entryList({"*.pdf"}, QDir::Files, QDir::Name);
    }
    // Hidden and system entries are listed as well, so that leftover temporary files, whose names
    // may begin with a dot, show up in the comparisons.
    static QStringList Todo(const QString& carpeta) {
        return QDir(carpeta).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    // The manifest lines without size and SHA-256 (the files' dates differ between runs).
    static QStringList SinHuellas(const QString& ruta) {
        QStringList out;
        for (const QString& l : Lineas(ruta)) {
            QStringList c = l.split('\t');
            // An escaped tab inside a field is no raw tab, so the columns stay in place. Size and
            // digest, columns 4 and 5, are emptied and not removed, which keeps the number of
            // columns comparable.
            if (c.size() >= 7) {
                c[4].clear();
                c[5].clear();
            }
            out << c.join('\t');
        }
        return out;
    }
    // Every entry names its file as it is on disk.
    static void HuellasCiertas(const QString& carpeta) {
        for (const QString& l : Lineas(carpeta + "/manifest.tsv")) {
            const QStringList c = batch::Campos(l);
            ASSERT_GE(c.size(), 7);
            // Failed and pending entries have no file to measure.
            if (c[6] != "generado")
                continue;
            const auto h = batch::HuellaArchivo(carpeta + "/" + c[3]);
            ASSERT_TRUE(h) << c[3].toStdString();
            EXPECT_EQ(h->first, c[5]) << c[3].toStdString();
            EXPECT_EQ(h->second, c[4].toLongLong()) << c[3].toStdString();
        }
    }
    cztest::ScratchDir home_;
    QString base_;
};

TEST_F(LoteEscalaTest, ThreePartsWriteTheFilesOfOneRunAndMergeIntoItsManifest) {
    const QString uno = home_.file("uno");
    // The reference: one process for the whole selection, whose files and manifest the three parts
    // must reproduce.
    const Corrida r = Correr(Args(uno));
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    const QStringList nombres = Pdfs(uno);
    ASSERT_GT(nombres.size(), 30);

    const QString partes = home_.file("partes");
    QStringList vistas;
    for (int k : {2, 3, 1}) { // in any order, each as its own process
        SCOPED_TRACE(k);
        // Part 3 runs with two workers and the others with one; the difference must not show in
        // the merged result.
        const Corrida p =
            Correr(Args(partes, {"--shard", QString("%1/3").arg(k), "--jobs", k == 3 ? "2" : "1"}));
        ASSERT_EQ(p.codigo, 0) << p.err.toStdString();
        EXPECT_TRUE(p.err.contains(QString("Parte %1 de 3: ").arg(k))) << p.err.toStdString();
        const QStringList propias = Lineas(partes + "/" + batch::NombreParte(k, 3));
        EXPECT_GT(propias.size(), 5);
        vistas += propias;
        // The common manifest appears only with the merge; until then a part keeps to its own
        // file, and its journal is gone once it ends well.
        EXPECT_FALSE(QFile::exists(partes + "/manifest.tsv"));
        EXPECT_FALSE(QFile::exists(partes + "/" + batch::NombreDiarioParte(k, 3)));
    }
    EXPECT_EQ(Pdfs(partes), nombres);
    EXPECT_EQ(vistas.size(), nombres.size()); // no contract in two parts

    const Corrida m = Correr({"--merge", "--pdf", partes});
    ASSERT_EQ(m.codigo, 0) << m.err.toStdString();
    EXPECT_TRUE(m.err.contains(
        QString("3 partes unidas en %1/manifest.tsv: %2 contratos").arg(partes).arg(nombres.size())))
        << m.err.toStdString();
    // Compared with their order, so the merged lines must stand as the single run wrote them and
    // not part after part.
    EXPECT_EQ(SinHuellas(partes + "/manifest.tsv"), SinHuellas(uno + "/manifest.tsv"));
    HuellasCiertas(partes);
    EXPECT_EQ(Todo(partes), Todo(uno)); // the parts' own files are gone

    // The merged folder resumes as one run's folder: nothing to do.
    const Corrida again = Correr(Args(partes, {"--resume"}));
    ASSERT_EQ(again.codigo, 0) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains("Nada que generar")) << again.err.toStdString();
}

TEST_F(LoteEscalaTest, AnInterruptedPartIsNamedByMergeAndResumesToTheEnd) {
    const QString carpeta = home_.file("partes");
    for (int k : {1, 2}) {
        // err holds all the output so far. The progress is looked for at the start of a line, so
        // that 14/ or 24/ is not taken for the fourth contract.
        const Corrida p = Correr(Args(carpeta, {"--shard", QString("%1/2").arg(k)}),
                                 [k](QProcess& proc, const QString& err) {
                                     // The second part is killed after its fourth file: its journal stays.
                                     if (k != 2 || !(err.contains("\n4/") || err.startsWith("4/")))
                                         return false;
                                     ::kill(static_cast<pid_t>(proc.processId()), SIGKILL);
                                     // Tells Correr that the signal has been sent, so that it is
                                     // not sent twice.
                                     return true;
                                 });
        // A normal end gives 0 or more and a kill a negative code, so this also shows that part 2
        // did not finish before the signal.
        if (k == 1)
            ASSERT_EQ(p.codigo, 0) << p.err.toStdString();
        else
            ASSERT_LT(p.codigo, 0) << p.err.toStdString();
    }
    const QString diario = carpeta + "/" + batch::NombreDiarioParte(2, 2);
    ASSERT_TRUE(QFile::exists(diario));
    // Counted instead of fixed, because the program may get further between printing its progress
    // and being killed. The resumed run has to report this same number.
    const int hechos = static_cast<int>(Lineas(diario).size());
    EXPECT_GE(hechos, 3);

    Corrida m = Correr({"--merge", "--pdf", carpeta});
    EXPECT_EQ(m.codigo, 2) << m.err.toStdString();
    EXPECT_TRUE(m.err.contains("La parte 2 de 2 no terminó (queda manifest.parte-2-de-2.journal): ejecute "
                               "czetlina-batch --shard 2/2 --resume"))
        << m.err.toStdString();
    EXPECT_FALSE(QFile::exists(carpeta + "/manifest.tsv"));

    // Neither a run of the whole selection nor one of another division writes beside the parts.
    const QStringList antes = Todo(carpeta);
    struct Ajena {
        QStringList args;
        QString mensaje;
    } const ajenas[] = {
        {{"--resume"},
         QString("La carpeta %1 tiene partes de --shard sin unir: únalas con czetlina-batch --merge "
                 "--pdf %1 o siga con --shard K/2")
             .arg(carpeta)},
        {{"--shard", "1/3"},
         QString("La carpeta %1 tiene partes de otra división (--shard K/2)").arg(carpeta)},
    };
    for (const Ajena& a : ajenas) {
        const Corrida c = Correr(Args(carpeta, a.args));
        EXPECT_EQ(c.codigo, 2) << c.err.toStdString();
        EXPECT_TRUE(c.err.contains(a.mensaje)) << c.err.toStdString();
    }
    EXPECT_EQ(Todo(carpeta), antes);

    // Resumed: the files of the killed part are not written again; the other part's are not touched.
    const Corrida r = Correr(Args(carpeta, {"--shard", "2/2", "--resume"}));
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    // Every contract in the journal counts as done, so the resumed run repeats none of those the
    // killed one had noted.
    EXPECT_TRUE(
        r.err.contains(QString("%1 contratos ya generados según manifest.parte-2-de-2.tsv").arg(hechos)))
        << r.err.toStdString();
    m = Correr({"--merge", "--pdf", carpeta});
    ASSERT_EQ(m.codigo, 0) << m.err.toStdString();
    HuellasCiertas(carpeta);
    const QStringList lineas = Lineas(carpeta + "/manifest.tsv");
    // One entry for each PDF file: neither a contract done twice nor a file without its line.
    EXPECT_EQ(lineas.size(), Pdfs(carpeta).size());
    for (const QString& l : lineas)
        EXPECT_EQ(l.split('\t').value(6), "generado") << l.toStdString();
    // No temporary file of the killed part is left.
    EXPECT_TRUE(Todo(carpeta).filter(QRegularExpression("^\\.")).isEmpty())
        << Todo(carpeta).join(' ').toStdString();

    // A part resumed against another division is refused.
    const QString otra = home_.file("otra");
    ASSERT_EQ(Correr(Args(otra, {"--shard", "1/2"})).codigo, 0);
    // The new name suits --shard 1/3, but the description inside still says 1 of 2, so the check
    // has to read the file and not trust its name.
    QFile::rename(otra + "/" + batch::NombreParte(1, 2), otra + "/" + batch::NombreParte(1, 3));
    const Corrida mal = Correr(Args(otra, {"--shard", "1/3", "--resume"}));
    EXPECT_EQ(mal.codigo, 2) << mal.err.toStdString();
    EXPECT_TRUE(mal.err.contains("manifest.parte-1-de-3.tsv es de otra selección o de otra división"))
        << mal.err.toStdString();
}

// ---- The program: several daemons ------------------------------------------------------------------

// The requests of the batch's user a daemon's log shows.
int Solicitudes(vztest::Daemon& d) {
    // Matches a POST answered with 200 on behalf of the user demo. With MultilineOption ^ holds at
    // the start of every line; without it only the first line of the log could match.
    static const QRegularExpression linea(QStringLiteral("^\\S+ POST \\S+ 200 .* user=demo "),
                                          QRegularExpression::MultilineOption);
    int n = 0;
    for (auto it = linea.globalMatch(d.log()); it.hasNext(); it.next())
        ++n;
    return n;
}

TEST(LoteVariosServidores, TwoDaemonsOnOnePostgresServeOneBatchWithOneSession) {
    // This test needs a PostgreSQL server given from outside; without the variable it is skipped
    // and does not fail.
    if (qEnvironmentVariableIsEmpty("CZ_TEST_PG_URI"))
        GTEST_SKIP() << "CZ_TEST_PG_URI no está definida";
    vztest::DemoTarget db(true);
    ASSERT_TRUE(db.available());
    vztest::Daemon a(db.target()), b(db.target());
    ASSERT_TRUE(a.started()) << a.log().toStdString();
    ASSERT_TRUE(b.started()) << b.log().toStdString();
    cztest::ScratchDir home;
    const QString carpeta = home.file("pdf");
    // Sessions already in the table. The later counts are taken relative to this one, so rows left
    // by others before the run do no harm.
    const int antes = db.count("SELECT COUNT(*) FROM GN_SESIO");
    int masSesiones = 0;
    const Corrida r =
        batchtest::Correr(kBase + QStringList{"--protocol", "http", "--server", a.address(), "--server",
                                              b.address(), "--pdf", carpeta, "--jobs", "4"},
                          batchtest::Entorno(home), QString(), [&](QProcess&, const QString&) {
                              // Sampled each time Correr looks at the running program, keeping the
                              // highest number of additional sessions seen.
                              masSesiones =
                                  std::max(masSesiones, db.count("SELECT COUNT(*) FROM GN_SESIO") - antes);
                              // Never true, so that the sampling goes on until the program ends.
                              return false;
                          });
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString() << a.log().toStdString() << b.log().toStdString();
    // Stopped, the daemons have written their whole log.
    EXPECT_EQ(a.terminate(), 0);
    EXPECT_EQ(b.terminate(), 0);
    const QStringList lineas = Lineas(carpeta + "/manifest.tsv");
    // More contracts than the four workers, so that the work can be spread over all of them.
    ASSERT_GT(lineas.size(), 4);
    EXPECT_EQ(QDir(carpeta).entryList({"*.pdf"}, QDir::Files).size(), lineas.size());
    // Both daemons did a share of the work, under the one session of the main process's login.
    const int enA = Solicitudes(a), enB = Solicitudes(b);
    // A low bound instead of an equal share, since how many requests a worker makes depends on the
    // contracts in its slice.
    EXPECT_GT(enA, 10) << a.log().toStdString();
    EXPECT_GT(enB, 10) << b.log().toStdString();
    // The logs are added up because either daemon may take the login; a login by each worker would
    // give more than one.
    EXPECT_EQ(a.log().count("POST /v1/login") + b.log().count("POST /v1/login"), 1) << a.log().toStdString();
    // Exactly one additional session at the peak, and the next check wants none after the run, so
    // the program must also close it.
    EXPECT_EQ(masSesiones, 1);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM GN_SESIO"), antes);
}

TEST(LoteVariosServidores, ADaemonDownLeavesItsWorkersContractsPendingAndTheOthersGoOn) {
    vztest::DemoTarget db(false);
    ASSERT_TRUE(db.available());
    vztest::Daemon vivo(db.target()), caido(db.target());
    ASSERT_TRUE(vivo.started()) << vivo.log().toStdString();
    ASSERT_TRUE(caido.started()) << caido.log().toStdString();
    // The address is taken while the daemon runs and the daemon is stopped before the batch
    // starts, which leaves a real address where nobody answers.
    const QString direccionCaida = caido.address();
    caido.terminate();
    cztest::ScratchDir home;
    const QString carpeta = home.file("pdf");
    // The order of the servers matters: worker 1 gets the first and worker 2 the second, and the
    // messages checked below name worker 2 with the stopped one.
    const QStringList args = kBase + QStringList{"--protocol", "http",         "--server", vivo.address(),
                                                 "--server",   direccionCaida, "--pdf",    carpeta};
    const Corrida r = batchtest::Correr(args + QStringList{"--jobs", "2"}, batchtest::Entorno(home));
    // Exit status 3 sets a run that left contracts undone apart from the 2 of refused options.
    EXPECT_EQ(r.codigo, 3) << r.err.toStdString();
    const QString errores = QString::fromUtf8(Leer(carpeta + "/errores.txt"));
    EXPECT_TRUE(errores.contains(
        QString("El proceso de trabajo 2 (servidor %1) terminó con errores").arg(direccionCaida)))
        << errores.toStdString() << r.err.toStdString();
    EXPECT_TRUE(errores.contains("quedan pendientes; ejecute de nuevo con --resume"))
        << errores.toStdString();
    // With the worker's own reason.
    EXPECT_TRUE(errores.contains(
        QString("(estado 2, El servidor de aplicaciones no responde (%1").arg(direccionCaida)))
        << errores.toStdString();
    // Worker 1 wrote its whole slice; worker 2's is pending.
    int generados = 0, pendientes = 0;
    for (const QString& l : Lineas(carpeta + "/manifest.tsv")) {
        const QString estado = l.split('\t').value(6);
        // The comparisons add 0 or 1; an entry in another state, such as fallido, raises neither
        // count.
        generados += estado == "generado";
        pendientes += estado == "pendiente";
    }
    EXPECT_GT(generados, 0);
    EXPECT_GT(pendientes, 0);
    // As many files as entries marked generado, so the worker without a server left no PDF behind.
    EXPECT_EQ(QDir(carpeta).entryList({"*.pdf"}, QDir::Files).size(), generados);

    // Resumed on the daemon that is up: only the pending ones are written.
    const Corrida s = batchtest::Correr(kBase + QStringList{"--protocol", "http", "--server", vivo.address(),
                                                            "--pdf", carpeta, "--resume", "--jobs", "2"},
                                        batchtest::Entorno(home));
    ASSERT_EQ(s.codigo, 0) << s.err.toStdString();
    // What worker 1 wrote in the first run is taken over, even though this time the selection goes
    // to a single server.
    EXPECT_TRUE(s.err.contains(QString("%1 contratos ya generados").arg(generados))) << s.err.toStdString();
    // The files of both runs together: the pending contracts were added and the earlier ones are
    // still there.
    EXPECT_EQ(QDir(carpeta).entryList({"*.pdf"}, QDir::Files).size(), generados + pendientes);
    // The error file told of the first run; once a run ends without errors it must be gone, or it
    // would report a failure already made good.
    EXPECT_FALSE(QFile::exists(carpeta + "/errores.txt"));
}

} // namespace
