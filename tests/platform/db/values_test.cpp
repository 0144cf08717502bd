// Date-time texts read back from the databases.
#include "platform/db/values.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "tests/support/test_support.h"

#include <QVariant>
#include <ctime>
#include <gtest/gtest.h>

namespace {

rtl::TDateTime Read(const char* text, data::TFieldType type = data::ftDateTime) {
    return db::FromDb(QVariant(QString::fromUtf8(text)), type).toDateTime();
}

rtl::TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return rtl::EncodeDate(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(mo),
                           static_cast<std::uint16_t>(d)) +
           (((h * 60 + mi) * 60 + s) * 1000 + ms) / double(rtl::MSecsPerDay);
}

TEST(DateTimeText, ReadsEveryStoredShapeAndRefusesImpossibleDates) {
    EXPECT_EQ(Read("2024-02-29 13:45:10.250"), At(2024, 2, 29, 13, 45, 10, 250));
    EXPECT_EQ(Read("2024-02-29T13:45:10.250"), At(2024, 2, 29, 13, 45, 10, 250));
    EXPECT_EQ(Read("2024-02-29 13:45:10"), At(2024, 2, 29, 13, 45, 10));
    EXPECT_EQ(Read("2024-02-29 13:45"), At(2024, 2, 29, 13, 45));
    EXPECT_EQ(Read("  1899-12-30  "), 0.0);
    EXPECT_EQ(Read("1850-06-01 12:00:00.000"), At(1850, 6, 1, 12));
    EXPECT_EQ(Read("2024-02-29 23:59:59.999", data::ftDate), At(2024, 2, 29));
    EXPECT_EQ(Read("08:30:15"), At(1899, 12, 30, 8, 30, 15));
    for (const char* bad :
         {"2023-02-29", "2024-13-01", "2024-02-29 24:00", "2024-02-29 12:60:00", "abc", ""}) {
        try {
            Read(bad);
            ADD_FAILURE() << bad;
        } catch (const rtl::EDatabaseError& e) {
            EXPECT_TRUE(e.Message().startsWith("Valor de fecha no válido")) << e.Message().toStdString();
        }
    }
}

// A stored time that the machine's zone skips (clocks forward at 2:00) is still that time.
TEST(DateTimeText, DoesNotDependOnTheLocalTimeZone) {
    cztest::EnvGuard zone("TZ", "America/New_York");
    tzset();
    EXPECT_EQ(Read("2023-03-12 02:30:00.000"), At(2023, 3, 12, 2, 30));
    EXPECT_EQ(Read("2023-11-05 01:30:00.000"), At(2023, 11, 5, 1, 30));
}

} // namespace
