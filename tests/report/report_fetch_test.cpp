// How often the report's data module asks the server for rows: each contract's details once per run.
#include "platform/ui/edit.h"
#include "server/vzetlinadmr.h"
#include "tests/report/report_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <map>
#include <mutex>

using rpttest::Contrato;
using rpttest::ZetlinaRig;

namespace {

const QStringList kDetalles = {QStringLiteral("DtsPNmPrvec"), QStringLiteral("DtsPNmPrpan"),
                               QStringLiteral("DtsPNmBases"), QStringLiteral("DtsPNmPrenoG"),
                               QStringLiteral("DtsPNmPrenoD")};

// The in-process server, counting the fetches of every provider.
class ServidorContado : public remote::Transport {
public:
    explicit ServidorContado(std::shared_ptr<remote::Transport> inner) : inner_(std::move(inner)) {}
    remote::LoginResult login(const QString& u, const QString& p) override { return inner_->login(u, p); }
    void logout(const QString& t) override { inner_->logout(t); }
    remote::FetchResult fetch(const QString& t, const remote::FetchRequest& r) override {
        {
            std::lock_guard lock(mutex);
            ++cuenta[r.providerName];
        }
        return inner_->fetch(t, r);
    }
    remote::CallResult call(const QString& t, const remote::CallRequest& r) override {
        return inner_->call(t, r);
    }

    static inline std::mutex mutex;
    static inline std::map<QString, int> cuenta;

private:
    std::shared_ptr<remote::Transport> inner_;
};

class FetchZetlinaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rig_ = new ZetlinaRig();
        // The rig registers the plain server; the counting one serves the logins from here on.
        remote::registerInProcessServer([](const QString& target) -> std::shared_ptr<remote::Transport> {
            vzserver::ServerOptions options;
            options.allowPrivilegedRole = true;
            return std::make_shared<ServidorContado>(
                std::make_shared<vzserver::VZetlinaDmr>(target, options));
        });
        if (remote::Connection* conexion = rig_->dm().QryZetlina->RemoteServer)
            conexion->Close();
    }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
        vzserver::registerInProcess();
    }
    void SetUp() override {
        ASSERT_TRUE(rig_->ready());
        rig_->AbrirEmpleados();
        // Every fetch of this suite goes through the counting server.
        ASSERT_EQ(Cuenta()["DtsPZetlina"], 1);
        Reiniciar();
    }
    static void Reiniciar() {
        std::lock_guard lock(ServidorContado::mutex);
        ServidorContado::cuenta.clear();
    }
    // Fetches since the last Reiniciar: every detail provider, then the employee query's.
    static std::map<std::string, int> Cuenta() {
        std::lock_guard lock(ServidorContado::mutex);
        std::map<std::string, int> out;
        for (const QString& p : kDetalles + QStringList{QStringLiteral("DtsPZetlina")})
            out[p.toStdString()] = ServidorContado::cuenta.count(p) ? ServidorContado::cuenta.at(p) : 0;
        return out;
    }
    static std::map<std::string, int> CadaDetalle(int n) {
        std::map<std::string, int> out;
        for (const QString& p : kDetalles)
            out[p.toStdString()] = n;
        out["DtsPZetlina"] = 0;
        return out;
    }
    static ZetlinaRig* rig_;
};

ZetlinaRig* FetchZetlinaTest::rig_ = nullptr;

TEST_F(FetchZetlinaTest, EachContractOfARunReadsEveryDetailOnce) {
    // As the PDF run does: the employee query narrowed to one contract, then the report prepared.
    for (const Contrato& c : {rig_->a(), rig_->b(), rig_->a()}) {
        SCOPED_TRACE(c.empleado);
        Reiniciar();
        const rpt::PreparedReport reporte = rig_->Preparar({c});
        EXPECT_EQ(Cuenta(), CadaDetalle(1));
        EXPECT_FALSE(rpttest::TextosDeEmpleado(reporte, c.empleado).empty());
    }
    // One report of both contracts (the preview of a selection): once per contract.
    Reiniciar();
    const rpt::PreparedReport ambos = rig_->Preparar({rig_->a(), rig_->b()});
    EXPECT_EQ(Cuenta(), CadaDetalle(2));
    EXPECT_EQ(rpttest::PaginasDeEmpleado(ambos).size(), 2u);
}

TEST_F(FetchZetlinaTest, RowsKeptOnTheSameContractAreTheRowsOfAFreshFetch) {
    rig_->Filtrar({rig_->a()});
    const QString bases = rig_->dm().QryNmBases->XMLData();
    ASSERT_EQ(rig_->dm().QryNmBases->RecordCount(), 5);
    // The report's walk leaves the bases at their end; landing on the contract again starts them over.
    rig_->dm().QryNmBases->Last();
    Reiniciar();
    rig_->dm().QryZetlina->First();
    EXPECT_EQ(Cuenta(), CadaDetalle(0));
    EXPECT_TRUE(rig_->dm().QryNmBases->Bof());
    EXPECT_EQ(rig_->dm().QryNmBases->XMLData(), bases);
}

TEST_F(FetchZetlinaTest, WhatReadsTheDetailsAgain) {
    struct Caso {
        const char* que;
        std::function<void()> hacer;
        int detalles;  // fetches of each detail provider but the bases
        int bases;     // of the bases
        int empleados; // of the employee query
    };
    const Caso casos[] = {
        {"the same contract again", [] { rig_->dm().QryZetlina->First(); }, 0, 0, 0},
        {"the filter applied again", [] { rig_->Filtrar({rig_->a()}); }, 1, 1, 0},
        {"the employee query reopened",
         [] {
             rig_->dm().QryZetlina->Close();
             rig_->dm().QryZetlina->Open();
         },
         1, 1, 1},
        {"another base concept on the form",
         [] {
             rig_->forma().DbEdtCOD_BASA()->SetText(QStringLiteral("91"));
             rig_->dm().QryZetlina->First();
         },
         0, 1, 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        rig_->forma().DbEdtCOD_BASA()->SetText(QStringLiteral("90"));
        rig_->Filtrar({rig_->a()});
        Reiniciar();
        c.hacer();
        std::map<std::string, int> esperado = CadaDetalle(c.detalles);
        esperado["DtsPNmBases"] = c.bases;
        esperado["DtsPZetlina"] = c.empleados;
        EXPECT_EQ(Cuenta(), esperado);
    }
    rig_->forma().DbEdtCOD_BASA()->SetText(QStringLiteral("90"));
    rig_->dm().QryZetlina->SetFiltered(false);
}

// Over HTTP the daemon's request log tells the requests: the five details of a contract in one.
TEST(FetchZetlinaHttpTest, TheDaemonServesOneRequestPerContract) {
    ZetlinaRig rig(true);
    ASSERT_TRUE(rig.ready());
    rig.AbrirEmpleados();
    // The log is written by a thread of its own: wait until it has at least `n` lines of `what` and
    // no more come for a while.
    const auto lines = [&rig](const QString& what, int n) {
        int visto = -1;
        for (int i = 0; i < 100; ++i) {
            const int ahora = static_cast<int>(rig.server().log().count(what));
            if (ahora >= n && ahora == visto)
                return ahora;
            visto = ahora;
            QThread::msleep(100);
            QCoreApplication::processEvents(); // the daemon's standard error is read by the event loop
        }
        return visto;
    };
    const QString single = QStringLiteral("POST /v1/fetch 200");
    const QString many = QStringLiteral("POST /v1/fetchmany 200");
    const int alAbrir = lines(single, 1);
    for (const Contrato& c : {rig.a(), rig.b()}) {
        SCOPED_TRACE(c.empleado);
        const int antes = lines(many, 0);
        const rpt::PreparedReport reporte = rig.Preparar({c});
        EXPECT_EQ(lines(many, antes + 1) - antes, 1);
        EXPECT_EQ(lines(single, alAbrir), alAbrir); // none of the details alone
        EXPECT_FALSE(rpttest::TextosDeEmpleado(reporte, c.empleado).empty());
    }
}

} // namespace
