#include <gtest/gtest.h>
#include <QApplication>

// Widget tests run on Qt's offscreen platform; the test registration sets it as well,
// this covers running the executable by hand and the listing of its tests.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
