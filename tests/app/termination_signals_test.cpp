/*
 * Raises real signals in the test process and checks that TerminationSignals turns them into an
 * ordinary end of the Qt event loop. The other tests compare the process's signal actions before,
 * during and after the object's lifetime: they must come back at destruction, and an ignored
 * SIGHUP must not be taken over.
 */
#include "app/termination_signals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <csignal>

namespace vistrel {
namespace {

class TerminationSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignalsTest, SignalTakesTheNormalQuitPath) {
    TerminationSignals handlers;
    ASSERT_TRUE(handlers.isInstalled());
    int received = 0;
    int aboutToQuit = 0;
    QObject::connect(&handlers, &TerminationSignals::received, [&](int number) { received = number; });
    // The application object outlives this test while the lambda refers to a local counter, so the
    // connection has to be cut by hand below.
    auto connection = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                                       [&] { ++aboutToQuit; });
    const int number = GetParam();
    // The zero timer delays the signal until exec is running, so that there is a loop to quit.
    QTimer::singleShot(0, [number] { std::raise(number); });
    // A guard against a hang when the signal never arrives.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    QObject::disconnect(connection);
    EXPECT_EQ(received, GetParam());
    EXPECT_EQ(aboutToQuit, 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalsTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST(TerminationSignals, HandlersAreRestoredAtDestruction) {
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    {
        TerminationSignals handlers;
        struct sigaction during {};
        ::sigaction(SIGTERM, nullptr, &during);
        // Makes sure a handler was really installed; otherwise the comparison after the block
        // would prove nothing.
        ASSERT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(before.sa_handler, after.sa_handler);
}

TEST(TerminationSignals, AnIgnoredHangUpStaysIgnored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ::sigaction(SIGHUP, &ignore, &before);
    {
        TerminationSignals handlers;
        struct sigaction during {};
        ::sigaction(SIGHUP, nullptr, &during);
        EXPECT_EQ(during.sa_handler, SIG_IGN);
    }
    // One call does two things: it puts back the action saved in before and reads into after what
    // the destroyed object left.
    struct sigaction after {};
    ::sigaction(SIGHUP, &before, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace vistrel
