/*
 * Checks trace lines at three levels: the text formatLine makes, the file a TraceLog writes with a
 * path and clock of the test's choosing, and the process-wide Trace set up by VISTREL_TRACE. The
 * file tests work in a temporary directory made and removed for each test. The process-wide tests
 * do their tracing in a child process, which answers through its exit code, while the parent looks
 * at the files left behind.
 */
#include "core/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "files.h"

namespace vistrel {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class TraceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array, and it is
        // copied to dir only afterwards.
        char pattern[] = "/tmp/vistrel-trace-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

TEST(TraceLine, TimeWithFourDecimalsThenTheMessageUnchanged) {
    EXPECT_EQ(TraceLog::formatLine(12.34567, "frame"), "12.3457 frame\n");
    EXPECT_EQ(TraceLog::formatLine(0, ""), "0.0000 \n");
    EXPECT_EQ(TraceLog::formatLine(5.00005, "x"), "5.0000 x\n");  // stored just below the half
    EXPECT_EQ(TraceLog::formatLine(98765.4321, "100% %s %d %n"), "98765.4321 100% %s %d %n\n");
    // The length 3 keeps the zero byte in the message: 7 characters of prefix, 3 of message and
    // the newline make 11.
    EXPECT_EQ(TraceLog::formatLine(1, std::string_view("a\0b", 3)), std::string("1.0000 a\0b\n", 11));
    // 1e300 has 301 digits before the point; ".0000" and " big\n" add 5 each, so a small fixed
    // buffer would not do.
    EXPECT_EQ(TraceLog::formatLine(1e300, "big").size(), 301u + 5 + 5);
}

TEST(TraceLine, PrefixIsWhatPrintfGivesInTheCLocale) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> seconds(0, 1e7);
    for (int i = 0; i < 10000; ++i) {
        // The second half gives multiples of 0.00001 plus 0.00005, so about one in ten lies at a
        // rounding tie: 1.2346 + 0.00005 = 1.23465, where the stored double decides the last
        // digit.
        const double value = i < 5000 ? seconds(rng) : std::round(seconds(rng)) / 1e5 + 0.00005;
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.4f m\n", value);
        ASSERT_EQ(TraceLog::formatLine(value, "m"), expected) << value;
    }
}

TEST_F(TraceFileTest, LinesAreAppendedFromTheFirstLineOn) {
    // An earlier run's lines stay (the file may gather several runs); a file that is not
    // there is made at the first line, not before.
    const fs::path existing = dir / "trace.txt", fresh = dir / "fresh.txt";
    writeFile(existing, "old contents\n");
    double now = 12.34567;
    // The clock reads now by reference, so assigning to it later moves the time of the next line.
    TraceLog log(existing.string(), [&] { return now; });
    TraceLog other(fresh.string(), [&] { return now; });
    EXPECT_EQ(readFile(existing), "old contents\n") << "nothing happens before the first line";
    EXPECT_FALSE(fs::exists(fresh));
    log.log("first");
    other.log("first");
    EXPECT_EQ(readFile(existing), "old contents\n12.3457 first\n");
    EXPECT_EQ(readFile(fresh), "12.3457 first\n");
    now = 13;
    log.log("second");
    EXPECT_EQ(readFile(existing), "old contents\n12.3457 first\n13.0000 second\n");
}

TEST_F(TraceFileTest, NoPathMeansNoFile) {
    TraceLog log(std::nullopt, [] { return 1.0; });
    log.log("dropped");
    EXPECT_FALSE(log.path());
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(TraceFileTest, UnopenableFileIsSilent) {
    // The parent directory does not exist, so opening fails; path() still gives the path asked
    // for.
    TraceLog log((dir / "missing" / "trace.txt").string(), [] { return 1.0; });
    log.log("dropped");
    log.log("dropped again");
    EXPECT_TRUE(log.path());
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(TraceFileTest, FileRemovedAfterTheFirstLineIsNotCreatedAgain) {
    const fs::path file = dir / "trace.txt";
    TraceLog log(file.string(), [] { return 2.0; });
    log.log("one");
    fs::remove(file);
    // A log that opened its path anew for each line would make the file again here.
    log.log("two");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(TraceFileTest, LinesFromManyThreadsAreWrittenWhole) {
    const fs::path file = dir / "trace.txt";
    std::atomic<int> tick{0};
    // The clock may be called from several threads at once, hence the atomic counter.
    TraceLog log(file.string(), [&] { return tick++ * 0.001; });
    constexpr int kThreads = 8;
    constexpr int kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            // Each thread has its own letter and length, from 100 a's to 450 h's, so a torn or
            // mixed line fails the pattern or the length check.
            const std::string payload(100 + t * 50, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                log.log("t" + std::to_string(t) + " " + std::to_string(i) + " " + payload);
        });
    }
    for (auto& thread : threads) thread.join();

    std::istringstream lines(readFile(file));
    const std::regex shape(R"(\d+\.\d{4} t(\d) (\d+) ([a-h]+))");
    // Threads may interleave, so the expected number is counted for each thread separately.
    std::vector<int> next(kThreads, 0);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line.substr(0, 80);
        const int t = std::stoi(match[1]);
        EXPECT_EQ(std::stoi(match[2]), next[t]++) << "a thread's lines keep their order";
        EXPECT_EQ(match[3].length(), 100 + t * 50);
    }
    EXPECT_EQ(count, kThreads * kLines);
}

// The process-wide log reads VISTREL_TRACE once, so each case runs in a child process
// of its own. Nothing in this process touches Trace's process-wide state.
class ProcessTrace : public TraceFileTest {
protected:
    void SetUp() override {
        TraceFileTest::SetUp();
        // The fast style forks and runs the statement at once. The threadsafe style would run
        // SetUp again in the child, whose directory would then differ from the one the parent
        // inspects.
        GTEST_FLAG_SET(death_test_style, "fast");
    }
};

TEST_F(ProcessTrace, EnabledByTheVariableAndFileMadeAtTheFirstLine) {
    const fs::path file = dir / "trace.txt";
    writeFile(file, "stale\n");
    EXPECT_EXIT(
        {
            setenv("VISTREL_TRACE", file.c_str(), 1);
            const bool ok = Trace::enabled() && Trace::path() == file.string() && readFile(file) == "stale\n";
            unsetenv("VISTREL_TRACE");  // read once: later changes do not matter
            Trace::log("hello %s");
            std::exit(ok && Trace::enabled() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string text = readFile(file);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(stale\n\d+\.\d{4} hello %s\n)"))) << text;
}

TEST_F(ProcessTrace, AbsentVariableDisablesTracingAndWritesNothing) {
    EXPECT_EXIT(
        {
            unsetenv("VISTREL_TRACE");
            const bool disabled = !Trace::enabled();
            setenv("VISTREL_TRACE", (dir / "late.txt").c_str(), 1);
            Trace::log("dropped");
            std::exit(disabled && !Trace::enabled() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Setting the variable after the first question must not make late.txt either.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(ProcessTrace, EmptyValueCountsAsEnabled) {
    EXPECT_EXIT(
        {
            setenv("VISTREL_TRACE", "", 1);
            Trace::log("nowhere");
            std::exit(Trace::enabled() && Trace::path()->empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TraceClock, IsMonotonicSeconds) {
    const double first = Trace::now();
    const double second = Trace::now();
    // Two readings may be equal, so only going backwards is an error.
    EXPECT_GE(second, first);
    EXPECT_GT(first, 0);
}

}  // namespace
}  // namespace vistrel
