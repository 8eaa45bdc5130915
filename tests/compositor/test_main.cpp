// Runs the tests with a Qt core application (the simulated desktop queues its
// completions to it) and with tracing off, whatever the environment says.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>

int main(int argc, char** argv) {
    unsetenv("VISTREL_TRACE");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
