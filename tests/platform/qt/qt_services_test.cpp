/*
 * Exercises the Qt-backed services against real resources: a settings file on disk, the process's
 * standard error and a running event loop. The preferences tests plant or damage the file, then
 * read it through the store and through Layout, which must fall back to its default. The console
 * tests point descriptor 2 at a temporary file, write, restore it and read the file back. The
 * settings folder, the environment and descriptor 2 belong to the whole process or beyond, so
 * these tests must not run side by side on one configuration folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSettings>
#include <QThread>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

#include "files.h"
#include "model/layout.h"
#include "platform/qt/qt_main_loop.h"
#include "platform/qt/qt_preferences_store.h"
#include "platform/qt/stderr_console.h"

namespace vistrel {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

// XDG_CONFIG_HOME must be set before the run, because getenv gives null for a missing variable and
// a path cannot be built from that. It must also name a throwaway folder, since the tests delete
// the Vistrel folder inside it.
fs::path configHome() { return std::getenv("XDG_CONFIG_HOME"); }

class PreferencesTest : public ::testing::Test {
protected:
    // The store member is constructed before SetUp runs, so the folder is removed underneath an
    // existing store, which then has to start from nothing.
    void SetUp() override { fs::remove_all(configHome() / "Vistrel"); }
    QtPreferencesStore store;
};

TEST_F(PreferencesTest, StoresBytesUnderTheKeyInTheUsersConfigDirectory) {
    EXPECT_FALSE(store.data("layout"));
    // The bytes include a NUL, values that are not valid UTF-8, and characters with a meaning in
    // INI files, so a store that treated them as plain text would alter them.
    const std::vector<std::uint8_t> bytes{'{', 0, 0xff, '\n', '"', '=', ';', 0x80};
    store.setData("layout", bytes);
    EXPECT_TRUE(fs::exists(configHome() / "Vistrel" / "Vistrel.conf")) << "written before setData returns";
    EXPECT_EQ(QtPreferencesStore().data("layout"), bytes);
    EXPECT_FALSE(store.data("other"));
    store.setData("layout", {});
    // An empty value is still a value: this differs from the missing key above, which gives no
    // data at all.
    EXPECT_EQ(store.data("layout"), std::vector<std::uint8_t>{});
}

TEST_F(PreferencesTest, ValueOfAnotherTypeIsNoData) {
    {
        // The inner scope matters: QSettings writes its pending changes when destroyed, so the
        // text is in the file before the store looks.
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Vistrel", "Vistrel");
        settings.setValue("layout", QString("{\"fractions\":[0.5,0.5]}"));
    }
    EXPECT_FALSE(store.data("layout"));
    EXPECT_EQ(Layout::load(store), Layout{});
}

TEST_F(PreferencesTest, LayoutRoundTripsThroughTheFile) {
    // 0.3, 0.7 and 143.856 have no exact binary form, so the comparison holds only if enough
    // digits are written to recover the same doubles.
    const Layout layout{{0.3, 0.7}, 1080, 143.856, true};
    layout.save(store);
    EXPECT_EQ(Layout::load(store), layout);
    EXPECT_NE(readFile(configHome() / "Vistrel" / "Vistrel.conf").find("layout="), std::string::npos);
}

TEST_F(PreferencesTest, DamagedFileGivesTheDefaultLayout) {
    // The damage sits at different depths: the first entry is a sound settings file whose JSON
    // lacks its closing brace, while the second breaks off inside the byte array. The last is
    // exactly 1 MiB.
    const std::string damaged[] = {
        "[General]\nlayout=@ByteArray({\"fractions\":[0.5,0.5],\"looksLikeHeight\":0)\n",
        "[General]\nlayout=@ByteArray(\n",
        "\xff\xfe\x00garbage\n[[[\nlayout\n=\n",
        "[General]\nlayout=1, 2, 3\n",
        std::string(1 << 20, 'x'),
    };
    for (const auto& text : damaged) {
        fs::create_directories(configHome() / "Vistrel");
        std::ofstream(configHome() / "Vistrel" / "Vistrel.conf", std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(Layout::load(store), Layout{}) << text.substr(0, 40);
    }
}

TEST_F(PreferencesTest, AFileThatCannotBeWrittenIsReportedWithItsPath) {
    const fs::path file = configHome() / "Vistrel" / "Vistrel.conf";
    fs::create_directories(file);  // a folder where the file should be
    const Status stored = store.setData("layout", {'x'});
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().text, file.string() + " is a folder, not a file");
    fs::remove_all(configHome() / "Vistrel");
    // The same store object must succeed once the obstacle is gone, so an earlier failure may not
    // stick to it.
    EXPECT_TRUE(store.setData("layout", {'x'}));
}

TEST_F(PreferencesTest, ACopyIsKeptBesideTheFile) {
    store.setData("layout", {'d', 'a', 'm'});
    const PreferencesStore::Copy copy = store.keepCopy();
    ASSERT_TRUE(copy.where) << copy.error.value_or("");
    EXPECT_EQ(fs::path(*copy.where).parent_path(), configHome() / "Vistrel");
    // rfind with position 0 tests for a prefix; what follows the prefix is left open.
    EXPECT_EQ(fs::path(*copy.where).filename().string().rfind("Vistrel.conf.damaged-", 0), 0u);
    EXPECT_EQ(readFile(*copy.where), readFile(configHome() / "Vistrel" / "Vistrel.conf"));
}

// Damage to the file itself, not to the value in it: each is found by reading the file
// back, reported with what is wrong, kept aside once, and the next save writes a sound
// file. A FIFO is never opened, so nothing waits on it.
struct FileDamage {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string problem;  // with the file's path in front where the file is named
    bool named = false;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileDamage. Without it, failures would show the struct as raw bytes.
void PrintTo(const FileDamage& value, std::ostream* out) { *out << value.name; }

void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Each parameter gets a fixture of its own, so SetUp clears the folder between kinds of damage.
class FileDamageTest : public PreferencesTest, public ::testing::WithParamInterface<FileDamage> {};

TEST_P(FileDamageTest, IsFoundReportedAndKeptAsideOnce) {
    const fs::path file = configHome() / "Vistrel" / "Vistrel.conf";
    // Guards the rest of the test: if the store used another path, the damage would be planted
    // where nothing reads it.
    ASSERT_EQ(QtPreferencesStore::fileName().toStdString(), file.string());
    fs::create_directories(file.parent_path());
    GetParam().make(file);
    const std::string problem = (GetParam().named ? file.string() : std::string()) + GetParam().problem;

    const Layout::Stored stored = Layout::read(store);
    EXPECT_EQ(stored.layout, Layout{});
    EXPECT_EQ(stored.damage, problem);

    const PreferencesStore::Copy copy = store.keepCopy();
    ASSERT_TRUE(copy.where) << copy.error.value_or("");
    // Met again (the save failed, or another launch came first): no second copy.
    if (fs::exists(file)) {
        EXPECT_EQ(store.keepCopy().where, copy.where);
    }
    // Counted in the folder rather than taken from the returned path, so a stray second copy would
    // show.
    std::size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        copies += entry.path().filename().string().rfind("Vistrel.conf.damaged-", 0) == 0;
    EXPECT_EQ(copies, 1u);

    const Layout layout{{0.3, 0.7}, 1080, 75.0, true};
    // Nothing is cleaned up in between: save itself has to cope with whatever the damage and
    // keepCopy left at the path.
    EXPECT_TRUE(layout.save(store));
    const Layout::Stored again = Layout::read(store);
    EXPECT_EQ(again.layout, layout);
    EXPECT_EQ(again.damage, std::nullopt);
}

// The names become part of the test names, so they may hold only letters, digits and underscores.
// The oversized file has 1,048,577 bytes, one more than the limit.
INSTANTIATE_TEST_SUITE_P(
    Files, FileDamageTest,
    ::testing::Values(
        FileDamage{"Empty", [](const fs::path& f) { write(f, ""); }, " is empty", true},
        FileDamage{"TruncatedInsideTheValue",
                   [](const fs::path& f) { write(f, "[General]\nlayout=@ByteArray({\"fractions\":[0.5"); },
                   "\"layout\" is text, not the bytes Vistrel writes"},
        FileDamage{"BinaryJunk",
                   [](const fs::path& f) {
                       // The literal is split after \x7f because E is a hexadecimal digit and
                       // would otherwise be read as part of the escape.
                       const char junk[] =
                           "\x7f"
                           "ELF\x02\x01\x00\x00garbage=1\n";
                       // The explicit length keeps the embedded NULs, where a string built from
                       // the bare pointer would stop at the first; the minus one drops the
                       // literal's own terminator.
                       write(f, std::string(junk, sizeof junk - 1));
                   },
                   "it holds \"\\x7fELF\\x02\\x01\\x00\\x00garbage\", which Vistrel does not write"},
        FileDamage{
            "LayoutAsPlainText",
            [](const fs::path& f) { write(f, "[General]\nlayout=\"{\\\"fractions\\\":[0.5,0.5]}\"\n"); },
            "\"layout\" is text, not the bytes Vistrel writes"},
        FileDamage{"KeyUnderAnotherGroup",
                   [](const fs::path& f) {
                       write(f,
                             "[Other]\nlayout=@ByteArray({\"fractions\":[0.5,0.5],\"looksLikeHeight\":0,"
                             "\"refreshRate\":60,\"startOnLaunch\":false})\n");
                   },
                   "it holds \"Other/layout\", which Vistrel does not write"},
        FileDamage{"NoLayoutAtAll", [](const fs::path& f) { write(f, "[General]\n"); },
                   "it holds no \"layout\""},
        FileDamage{"LargerThanOneMiB", [](const fs::path& f) { write(f, std::string((1 << 20) + 1, 'x')); },
                   " is larger than 1 MiB", true},
        FileDamage{"AFifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
                   " is a FIFO, not a file", true},
        FileDamage{"AFolder", [](const fs::path& f) { fs::create_directory(f); }, " is a folder, not a file",
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// The journal files a line at the priority it starts with, and only a console whose
// standard error is the journal's own stream may write one.
TEST(StderrConsole, MarksEachLinesPriorityOnlyOnTheJournalsStream) {
    char path[] = "/tmp/vistrel-journal-XXXXXX";
    const int capture = mkstemp(path);
    ASSERT_GE(capture, 0);
    // systemd sets JOURNAL_STREAM to the device and inode of the journal's stream, as
    // "device:inode". Using the capture file's own numbers makes that file pass for the journal.
    struct stat file {};
    ASSERT_EQ(fstat(capture, &file), 0);
    const std::string device = std::to_string(file.st_dev), inode = std::to_string(file.st_ino);
    // Only the inode differs here, so a console that compared just the device would be caught.
    const std::string otherInode = std::to_string(file.st_ino + 1);
    struct Case {
        const char* name;
        std::optional<std::string> journalStream;
        const char* error;
        const char* warning;
        const char* info;
    };
    const Case cases[] = {
        {"the journal's stream", device + ":" + inode, "<3>", "<4>", "<6>"},
        {"no journal", std::nullopt, "", "", ""},
        {"another file", device + ":" + otherInode, "", "", ""},
        {"trailing text", device + ":" + inode + "x", "", "", ""},
        {"not numbers", "journal", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ftruncate(capture, 0), 0);
        // Truncating does not move the file offset. Without this the next case would write at the
        // old position and leave a gap of NULs before its text.
        ASSERT_EQ(lseek(capture, 0, SEEK_SET), 0);
        if (c.journalStream)
            setenv("JOURNAL_STREAM", c.journalStream->c_str(), 1);
        else
            unsetenv("JOURNAL_STREAM");
        const int saved = dup(STDERR_FILENO);
        dup2(capture, STDERR_FILENO);
        {
            // The console is created after both the variable and descriptor 2 are set, and
            // destroyed before they change, so the case holds whether it inspects them at
            // construction or at each line.
            StderrConsole console;
            console.writeLine(LogLevel::Error, "Vistrel: failed");
            console.writeLine(LogLevel::Warning, "Vistrel: partly");
            console.writeLine(LogLevel::Info, "Vistrel: done");
        }
        dup2(saved, STDERR_FILENO);
        close(saved);
        EXPECT_EQ(readFile(path), std::string(c.error) + "Vistrel: failed\n" + c.warning +
                                      "Vistrel: partly\n" + c.info + "Vistrel: done\n");
    }
    // The environment outlives the test, so the last case's value must not reach later ones.
    unsetenv("JOURNAL_STREAM");
    close(capture);
    fs::remove(path);
}

TEST(StderrConsole, WritesEachLineVerbatimAndWhole) {
    char path[] = "/tmp/vistrel-console-XXXXXX";
    const int capture = mkstemp(path);
    ASSERT_GE(capture, 0);
    const int saved = dup(STDERR_FILENO);
    dup2(capture, STDERR_FILENO);
    {
        StderrConsole console;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&console, t] {
                for (int i = 0; i < 500; ++i) {
                    // %s and %n would be consumed, or worse, if the text were ever used as a
                    // printf format. The long run of one letter per thread makes interleaved
                    // writes visible.
                    console.writeLine(LogLevel::Warning, "Vistrel: %s %n 100% " + std::to_string(t) + " " +
                                                             std::string(3000, 'a' + t));
                }
            });
        }
        // The threads hold a reference to the console, so they must finish before it goes out of
        // scope and before descriptor 2 is restored.
        for (auto& thread : threads) thread.join();
    }
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(capture);

    std::istringstream lines(readFile(path));
    fs::remove(path);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_EQ(line.rfind("Vistrel: %s %n 100% ", 0), 0u) << line.substr(0, 40);
        const char letter = line.back();
        // The prefix takes 20 characters, the thread number and a space 2 more, so each line is
        // 3022 long and its letters start at index 22.
        ASSERT_EQ(line.size(), 20 + 2 + 3000u);
        ASSERT_EQ(line.substr(22), std::string(3000, letter));
    }
    // Four threads of 500 lines each. The order between threads is left open; only loss, splitting
    // and mixing count as failures.
    EXPECT_EQ(count, 2000);
}

TEST(QtMainLoop, ClockIsMonotonicSeconds) {
    QtMainLoop loop;
    const double first = loop.now();
    loop.runFor(0.02);
    const double second = loop.now();
    EXPECT_GE(second - first, 0.02);
    // The upper bound is loose so that a slow machine passes; it still catches a clock that counts
    // in milliseconds, where 0.02 s would show as at least 20.
    EXPECT_LT(second - first, 5.0);
}

TEST(QtMainLoop, DelayedWorkRunsOnTheMainThreadInDueOrder) {
    QtMainLoop loop;
    std::vector<int> order;
    // Queued in the reverse of due order, so a plain first-in, first-out queue would give 3, 2, 1.
    // Even a delay of 0 must wait for the loop instead of running inside after().
    loop.after(0.03, [&] { order.push_back(3); });
    loop.after(0.01, [&] { order.push_back(2); });
    loop.after(0, [&] { order.push_back(1); });
    EXPECT_TRUE(order.empty()) << "nothing runs before the loop does";
    loop.runFor(0.2);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(QtMainLoop, WorkPostedFromAnotherThreadRunsOnTheMainThread) {
    QtMainLoop loop;
    std::atomic<bool> ran{false};
    std::atomic<bool> onMain{false};
    QThread* const main = QThread::currentThread();
    std::thread other([&] {
        loop.after(0.01, [&] {
            onMain = QThread::currentThread() == main;
            ran = true;
        });
    });
    // The posting thread has ended before the loop runs, so the work cannot depend on that thread
    // living on or having an event loop of its own.
    other.join();
    loop.runFor(0.2);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onMain);
}

TEST(QtMainLoop, NegativeOrNaNDurationsMeanNow) {
    QtMainLoop loop;
    int ran = 0;
    loop.after(-1, [&] { ++ran; });
    // Comparisons with NaN are false, so a test such as `seconds < 0` alone would let it through
    // to the timer.
    loop.after(std::numeric_limits<double>::quiet_NaN(), [&] { ++ran; });
    // Must return promptly instead of waiting without end. The second runFor then gives both
    // callbacks time, and the count of 2 shows that each ran exactly once.
    loop.runFor(std::numeric_limits<double>::quiet_NaN());
    loop.runFor(0.05);
    EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace vistrel
