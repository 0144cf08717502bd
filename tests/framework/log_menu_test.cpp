// The developer menu hung on a form's main menu: its items, their check mark and DebugMode.
#include "framework/log/uTcvDevLog.h"
#include "log_support.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/form.h"
#include "platform/ui/menu.h"

#include <gtest/gtest.h>

using logtest::LogTest;

TEST_F(LogTest, DeveloperMenuIsAddedAtTheEndAndDrivesDebugMode) {
    ui::TForm forma(nullptr);
    ui::TMainMenu menu(&forma);
    auto* archivo = new ui::TMenuItem(&forma);
    archivo->SetCaption(QStringLiteral("Archivo"));
    menu.Items()->Add(archivo);

    log.ConfigurarMenuDebug(menu);
    ASSERT_EQ(menu.Items()->Count(), 2);
    ui::TMenuItem* opciones = menu.Items()->Items(1);
    EXPECT_EQ(opciones->Caption(), QStringLiteral("Opciones"));
    EXPECT_EQ(opciones->Owner(), &log);
    ASSERT_EQ(opciones->Count(), 2);
    ui::TMenuItem* debug = opciones->Items(0);
    ui::TMenuItem* logFile = opciones->Items(1);
    EXPECT_EQ(debug->Caption(), QStringLiteral("Debug"));
    EXPECT_FALSE(debug->AutoCheck());
    EXPECT_FALSE(debug->Checked());
    EXPECT_EQ(logFile->Caption(), QStringLiteral("Log File"));

    debug->Click();
    EXPECT_TRUE(debug->Checked());
    EXPECT_TRUE(log.DebugMode());
    debug->Click();
    EXPECT_FALSE(debug->Checked());
    EXPECT_FALSE(log.DebugMode());

    // Without a log file the click tells the user; a sender that is no menu item does nothing.
    EXPECT_THROW(logFile->Click(), rtl::Exception);
    log.MnuDebugClick(&forma);
    EXPECT_FALSE(log.DebugMode());
}
