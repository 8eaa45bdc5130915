// One Vistrel per display: a second `vistrel` hands its options to the running one,
// over a private D-Bus session bus started here, or over the local socket without one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "vistrel_process.h"

namespace {

using namespace vistrel::testing;

// The parameter picks the channel: true gives the processes a private session bus, false leaves
// the bus address unset. A fresh home per test, which is the runtime folder too, keeps one test's
// instance out of reach of the next.
class SingleInstanceTest : public ::testing::TestWithParam<bool> {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, but TearDown still runs, which is
    // why it checks whether the first process was ever started.
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        env = simulatedDesktop(home.path());
        if (GetParam()) {
            bus = std::make_unique<PrivateBus>(home.path() + "/bus");
            ASSERT_TRUE(bus->start()) << "dbus-daemon did not start";
            env.insert("DBUS_SESSION_BUS_ADDRESS", bus->address());
        }
        // QProcess takes the environment by value, so this has to come after the bus address is
        // inserted. Otherwise the first process and the later ones would look for each other on
        // different channels.
        first.setProcessEnvironment(env);
    }
    // Needed when a test ends early and leaves the first process running. Waiting after the kill
    // makes sure it has ended before its home folder is deleted.
    void TearDown() override {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished();
        }
    }

    Outcome run(const QStringList& arguments) { return runVistrel(env, arguments); }

    // Until the running one answers, so the first one is known to have claimed the display.
    void startFirst(const QStringList& arguments) {
        first.start(VISTREL_BINARY, arguments);
        ASSERT_TRUE(first.waitForStarted());
        // Up to 100 tries with 100 ms between them, so about 10 s plus the time the status runs
        // take. Looking for the pid tells an answer of the first process from the "stopped" text
        // printed when nothing runs.
        for (int k = 0; k < 100; ++k) {
            if (run({"--status"}).out.contains("pid: " + QString::number(first.processId()))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "the first Vistrel never answered";
    }

    // Members are destroyed in reverse order, so the bus is stopped and its socket file removed
    // while the folder that holds them still exists.
    QTemporaryDir home;
    QProcessEnvironment env;
    std::unique_ptr<PrivateBus> bus;
    QProcess first;
};

// Status 3 stands for a stopped split, while stopping when nothing runs counts as success. The
// output is compared whole, without splitStatus, so no notice line may appear here.
TEST_P(SingleInstanceTest, NothingRunningStatusSaysStoppedAndStopHasNothingToDo) {
    const Outcome status = run({"--status"});
    EXPECT_EQ(status.exitCode, 3);
    EXPECT_EQ(status.out, "state: stopped (no Vistrel runs on this display)\nlast error: none\n");
    const Outcome stop = run({"--stop"});
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_TRUE(stop.err.contains("Vistrel: no Vistrel runs on this display, so there is nothing to stop"))
        << stop.err.toStdString();
}

TEST_P(SingleInstanceTest, ASecondLaunchHandsItsOptionsToTheRunningOneAndExits) {
    // Opening the settings claims the display without starting the split, so the status below
    // shows a pid and still ends with 3.
    startFirst({"--settings"});
    const QString pid = QString::number(first.processId());

    Outcome status = run({"--status"});
    EXPECT_EQ(status.exitCode, 3);
    EXPECT_EQ(splitStatus(status.out), "state: stopped\npid: " + pid + "\nlast error: none\n");

    // Refused there, named here; the running one keeps its layout.
    Outcome layout = run({"--layout", "-1,2", "--bogus"});
    // Ignored options do not fail the launch: the exit code stays 0 and the reasons go to stderr
    // of the second process.
    EXPECT_EQ(layout.exitCode, 0);
    EXPECT_TRUE(layout.err.contains("Vistrel: ignored \"--bogus\": vistrel has no such option"))
        << layout.err.toStdString();
    EXPECT_TRUE(
        layout.err.contains("Vistrel: ignored \"--layout -1,2\": pane widths must be above 0, and \"-1\" is "
                            "not; the stored layout is kept"))
        << layout.err.toStdString();

    // The monitor is 5120 pixels wide, so 0.3 gives 1536 and 0.7 gives 3584, the pane widths
    // expected below.
    EXPECT_EQ(run({"--layout", "0.3,0.7", "--start"}).exitCode, 0);
    // The launch may return before the split is up, so the state is polled for about 5 s. The loop
    // starts from the earlier "stopped" text, which forces at least one fresh query.
    for (int k = 0; k < 50 && !status.out.startsWith("state: running"); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = run({"--status"});
    }
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_EQ(splitStatus(status.out),
              "state: running\npid: " + pid +
                  "\nPane 1: 1536 px, looks like 1536x1440, 1536x1440 pixels at scale 1\nPane 2: 3584 px, "
                  "looks like 3584x1440, 3584x1440 pixels at scale 1\n"
                  "last error: none\n");

    // A running split takes a new layout at once.
    struct Change {
        QStringList arguments;
        QString panes;
    };
    // The rows build on each other: the second keeps the halves of 2560 pixels set by the first
    // and changes only the looks-like size, 1920x1080 at scale 2 being 3840x2160 pixels.
    const Change changes[] = {
        {{"--layout", "0.5,0.5"},
         "Pane 1: 2560 px, looks like 2560x1440, 2560x1440 pixels at scale 1\nPane 2: 2560 px, looks like "
         "2560x1440, 2560x1440 pixels at scale 1\n"},
        {{"--looks-like", "1080"},
         "Pane 1: 2560 px, looks like 1920x1080 HiDPI, 3840x2160 pixels at scale 2\nPane 2: 2560 px, looks "
         "like 1920x1080 HiDPI, 3840x2160 pixels at scale 2\n"},
    };
    for (const Change& change : changes) {
        EXPECT_EQ(run(change.arguments).exitCode, 0);
        const QString expected = "state: running\npid: " + pid + "\n" + change.panes + "last error: none\n";
        // The state reads "running" before and after a change, so only the whole text can show
        // that the new layout has arrived.
        for (int k = 0; k < 50 && splitStatus(status.out) != expected; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            status = run({"--status"});
        }
        EXPECT_EQ(splitStatus(status.out), expected) << change.arguments.join(' ').toStdString();
    }

    // Toggling a running split stops it but leaves the process alive, which is why --quit still
    // has somebody to talk to.
    EXPECT_EQ(run({"--toggle"}).exitCode, 0);
    for (int k = 0; k < 50 && !status.out.startsWith("state: stopped"); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = run({"--status"});
    }
    EXPECT_EQ(status.exitCode, 3);

    const Outcome quit = run({"--quit"});
    EXPECT_EQ(quit.exitCode, 0);
    // The quitting launch may return before the first process is gone, so its end is awaited
    // before its exit status is read.
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    // The display is free again.
    EXPECT_EQ(run({"--status"}).exitCode, 3);
}

INSTANTIATE_TEST_SUITE_P(Channels, SingleInstanceTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SessionBus" : "LocalSocket"; });

}  // namespace
