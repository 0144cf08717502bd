// Entry point of the X tests: the real display of CZ_TEST_X_DISPLAY on the xcb platform; without it
// the offscreen platform starts only so that the tests can skip.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const QByteArray display = qgetenv("CZ_TEST_X_DISPLAY");
    if (display.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
