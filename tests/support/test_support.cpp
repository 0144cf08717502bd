// Helpers shared by the test executables.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace cztest {

ScratchDir::ScratchDir() { EXPECT_TRUE(dir_.isValid()); }

QString postgresUri() { return qEnvironmentVariable("CZ_TEST_PG_URI"); }

QString sourceDir() { return qEnvironmentVariable("CZ_SOURCE_DIR", QStringLiteral(".")); }

} // namespace cztest
