// Fixtures of the report engine tests.
#include "tests/platform/report/engine_fixtures.h"

#include <QTemporaryDir>

namespace enginetest {

QString tempDir() {
    static QTemporaryDir dir;
    return dir.path();
}

} // namespace enginetest
