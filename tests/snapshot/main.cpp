#include <gtest/gtest.h>

#include <QCoreApplication>

// The snapshot runs as a coroutine on the main event loop.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
