// Helpers shared by the test executables.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace cztest {

ScratchDir::ScratchDir() {
    EXPECT_TRUE(dir_.isValid());
}

EnvGuard::EnvGuard(const char* name, const QString& value) : name_(name) {
    if (qEnvironmentVariableIsSet(name))
        old_ = qgetenv(name);
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value.toUtf8());
}

EnvGuard::~EnvGuard() {
    if (old_)
        qputenv(name_, *old_);
    else
        qunsetenv(name_);
}

QString postgresUri() {
    return qEnvironmentVariable("CZ_TEST_PG_URI");
}

QString sourceDir() {
    return qEnvironmentVariable("CZ_SOURCE_DIR", QStringLiteral(CZ_SOURCE_TREE));
}

} // namespace cztest
