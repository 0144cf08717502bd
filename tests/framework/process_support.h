// Shared pieces of the process tests: the display's controls, the session values, a scripted
// dialogs service and a fixed clock that the work can move on.
#pragma once

#include "framework/process/UEstProc.h"
#include "host/OVGnProceOP.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/gauge.h"
#include "platform/ui/label.h"
#include "platform/ui/scripteddialogs.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <functional>
#include <gtest/gtest.h>

namespace proctest {

// The gauge and the four labels of a progress display, as a form holds them.
struct Pantalla {
    ui::TGauge barra{nullptr};
    ui::TLabel info{nullptr};
    ui::TLabel tiempo{nullptr};
    ui::TLabel item{nullptr};
    ui::TLabel paso{nullptr};

    int Rojo() const { return ui::GetRValue(barra.ForeColor()); }
    int Verde() const { return ui::GetGValue(barra.ForeColor()); }
    int Azul() const { return ui::GetBValue(barra.ForeColor()); }
};

// 5 March 2024, 14:07:09.
inline rtl::TDateTime Momento() {
    return rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
}

// Runs a function on the next pass of the event loop (as a click would).
inline void EnCola(std::function<void()> f) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
}

// Fixed clock, session values, scripted dialogs and local data in a scratch folder; the status
// object is released after every test so each starts without one.
class ProcesoTest : public ::testing::Test {
protected:
    ProcesoTest() {
        rtl::SetFixedNowForTests(Momento());
        gStNombProg = QStringLiteral("VZetlina");
        gStCodiUsua = QStringLiteral("demo");
        gInSessionID = 77;
        gStDriver = QStringLiteral("SQLITE");
        ui::Application().Tag = 1;
    }

public:
    ~ProcesoTest() override {
        LiberarEstadoProceso();
        rtl::SetFixedNowForTests(0);
        // Nothing queued by one test may run inside the next.
        QCoreApplication::processEvents();
    }

protected:
    // Moves the fixed clock on.
    static void Avanzar(int pSegundos) { rtl::SetFixedNowForTests(rtl::Now() + pSegundos / 86400.0); }

    cztest::ScratchDir scratch;
    cztest::EnvGuard xdg{"XDG_DATA_HOME", scratch.file(QStringLiteral("data"))};
    ui::ScriptedDialogs dialogos;
    ui::ScopedDialogs instalar{dialogos};
    Pantalla p;
};

} // namespace proctest

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
