#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "platform/x11/saved_configuration.h"
#include "processes.h"
#include "waits.h"
#include "window_manager.h"
#include "x11_fixture.h"

namespace vistrel::testing {
namespace {

// A running pane holder: a separate process holding a three-pane split.
class Holder {
public:
    // `stateHome`: where the holder keeps its recovery file, when not where this process
    // does. Without a guardian only the next start undoes the holder's death.
    // With `noFolder`, none of XDG_STATE_HOME, HOME and XDG_RUNTIME_DIR is set, as under
    // `env -i`.
    explicit Holder(const std::string& stateHome = {}, bool guarded = true, bool direct = false,
                    bool noFolder = false) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        Launch launch{.argv = {VISTREL_PANE_HOLDER_PATH, guarded ? "--guardian" : "--no-guardian"},
                      .descriptors = {{out[1], 1}},
                      .ownGroup = true,  // a group of its own, as a terminal gives
                      .grace = std::chrono::milliseconds(0)};
        if (direct) launch.argv.push_back("--direct");
        if (!stateHome.empty()) launch.set.push_back("XDG_STATE_HOME=" + stateHome);
        if (noFolder) launch.set.insert(launch.set.end(), {"XDG_STATE_HOME", "HOME", "XDG_RUNTIME_DIR"});
        holder_ = ChildProcess(launch);
        ::close(out[1]);
        FILE* in = ::fdopen(out[0], "r");
        char line[128] = {};
        if (in && std::fgets(line, sizeof line, in)) {
            unsigned base = 0;
            if (std::sscanf(line, "ready %u", &base) == 1) {
                ready_ = true;
                markerWindow_ = base;
            }
        }
        if (in) std::fclose(in);
    }
    bool ready() const { return ready_; }
    std::uint32_t markerWindow() const { return markerWindow_; }
    pid_t pid() const { return holder_.pid(); }
    // The exit status, or 128 + the signal that ended it; -1 when it does not end.
    int wait(std::chrono::seconds limit = std::chrono::seconds(10)) {
        return holder_.wait(limit).value_or(-1);
    }

private:
    ChildProcess holder_;  // killed at once when it has not ended by the end
    bool ready_ = false;
    std::uint32_t markerWindow_ = 0;
};

// The split doubles the screen's height from 1440 to 2880 and adds one monitor for each of the
// holder's three panes.
bool splitInPlace(const std::string& display) {
    const x11::RandrState s = observe(display);
    return s.screenHeight == 2880 && s.monitor("Pane 1") && s.monitor("Pane 2") && s.monitor("Pane 3");
}

// The desktop as the server has it after a reset: one 5120x1440 screen with a single automatic
// monitor. The outputs must be back at the origin without panning, and nothing of a run may be
// left on the root window.
bool pristine(const std::string& display) {
    const x11::RandrState s = observe(display);
    if (s.screenWidth != 5120 || s.screenHeight != 1440 || s.monitors.size() != 1 || !s.monitors[0].automatic)
        return false;
    for (const auto& crtc : s.crtcs) {
        if (crtc.panning.active()) return false;
        // A CRTC with mode 0 is switched off, so its position does not matter.
        if (crtc.mode != 0 && (crtc.x != 0 || crtc.y != 0)) return false;
    }
    const auto connection = connectTo(display);
    x11::Connection& c = *connection;
    // These properties outlive the client that set them. A screen that looks right would still
    // carry a dead run's records, which the next start reads.
    return c.propertyBytes(c.root(), c.atoms().vistrelSession, XCB_ATOM_STRING).empty() &&
           c.propertyBytes(c.root(), c.atoms().vistrelOwner, XCB_ATOM_STRING).empty() &&
           c.propertyBytes(c.root(), c.atoms().vistrelSaved, XCB_ATOM_ANY).empty() &&
           c.property32(c.root(), c.atoms().vistrelPanes, XCB_ATOM_CARDINAL).empty();
}

class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what an earlier test left, even one that failed halfway: first the server's
        // state, then the file. A missing file is no error for remove.
        server().reset();
        std::error_code ec;
        std::filesystem::remove(x11::recoveryFilePath(server().displayName()), ec);
    }
    static XorgServer& server() { return XorgServer::shared(); }
    static std::string recoveryFile() { return x11::recoveryFilePath(server().displayName()); }

    // What a second run does at its start: one pane, placed with the monitor below it.
    // The arrangement is expected to be refused; the pane is returned so that it lives on.
    static std::shared_ptr<VirtualPane> arrangeOnePane(X11Platform& platform) {
        x11::X11Desktop& desktop = platform.desktop();
        const auto physical = PhysicalDisplay::detect(desktop.display());
        if (!physical) {
            ADD_FAILURE() << "no physical monitor";
            return nullptr;
        }
        auto pane = VirtualPane::create(platform, PaneSpec{0, 2560, 2560, 1440, false}, *physical, 60);
        if (!pane) {
            ADD_FAILURE() << "no pane";
            return nullptr;
        }
        const auto result = desktop.display().arrange(
            {{{pane->displayId(), std::nullopt, 0, 0}, {physical->id, std::nullopt, 0, 1440}}});
        EXPECT_FALSE(result);
        EXPECT_EQ(result.error(), Error("another Vistrel is splitting this display", Error::Kind::Refused));
        return pane;
    }
};

struct SignalCase {
    int signal;
    const char* name;
};

void PrintTo(const SignalCase& value, std::ostream* out) { *out << value.name; }

class RestoreOnSignal : public RestoreTest, public ::testing::WithParamInterface<SignalCase> {};

// The split and the file are asserted before the signal. Without that, a holder that never
// arranged anything would pass the checks for a clean desktop.
TEST_P(RestoreOnSignal, PutsTheConfigurationBackAndQuits) {
    Holder holder;
    ASSERT_TRUE(holder.ready());
    ASSERT_TRUE(splitInPlace(server().displayName()));
    ASSERT_TRUE(std::filesystem::exists(recoveryFile()));
    ::kill(holder.pid(), GetParam().signal);
    // Zero means the signal was turned into an ordinary quit. A holder that died of SIGTERM would
    // give 128 + 15 = 143.
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_TRUE(pristine(server().displayName()));
    EXPECT_FALSE(std::filesystem::exists(recoveryFile()));
}

INSTANTIATE_TEST_SUITE_P(Signals, RestoreOnSignal,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGINT, "SIGINT"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RestoreTest, AKilledRunIsUndoneByTheNextStart) {
    Holder holder({}, false);
    ASSERT_TRUE(holder.ready());
    ::kill(holder.pid(), SIGKILL);
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);
    // Everything the run set outlives it on the server.
    EXPECT_TRUE(splitInPlace(server().displayName()));
    ASSERT_TRUE(std::filesystem::exists(recoveryFile()));

    auto opened = x11::X11Desktop::open(server().displayName());
    ASSERT_TRUE(opened) << opened.error().text;
    auto next = std::move(*opened);
    EXPECT_TRUE(pristine(server().displayName()));
    EXPECT_FALSE(std::filesystem::exists(recoveryFile()));
}

// The copy on the server serves whatever became of the file.
TEST_F(RestoreTest, WithoutTheRecoveryFileTheServersCopyRestoresEverything) {
    Holder holder({}, false);
    ASSERT_TRUE(holder.ready());
    ::kill(holder.pid(), SIGKILL);
    holder.wait();
    std::filesystem::remove(recoveryFile());
    auto opened = x11::X11Desktop::open(server().displayName());
    ASSERT_TRUE(opened) << opened.error().text;
    auto next = std::move(*opened);
    EXPECT_TRUE(pristine(server().displayName()));
}

// How the holder dies: itself, or its whole process group (a terminal closing).
struct Death {
    // True sends the signal to the holder's whole process group, false to the holder alone.
    bool wholeGroup;
    int signal;
    const char* name;
    // Stands last with a default, so the cases for a composited split can leave it out.
    bool direct = false;
};

void PrintTo(const Death& value, std::ostream* out) { *out << value.name; }

class GuardianTest : public RestoreTest, public ::testing::WithParamInterface<Death> {};

TEST_P(GuardianTest, PutsTheDesktopBackAtOnceWhenTheRunDies) {
    Holder holder({}, true, GetParam().direct);
    ASSERT_TRUE(holder.ready());
    // The guardian is looked up while the holder lives. Once the holder is dead its children get
    // another parent and can no longer be found this way.
    const auto guardians = childrenOf(holder.pid());
    ASSERT_EQ(guardians.size(), 1u);
    ASSERT_TRUE(observe(server().displayName()).monitor("Pane 3"));
    // The clock starts before the signal, so the printed time covers the whole repair. A negative
    // id makes kill address a process group; the holder leads its own, so this test is not hit. No
    // next start follows, so after a group kill the desktop comes back only if the guardian
    // outlived it.
    const auto killed = std::chrono::steady_clock::now();
    ::kill(GetParam().wholeGroup ? -::getpgid(holder.pid()) : holder.pid(), GetParam().signal);
    EXPECT_EQ(holder.wait(), 128 + GetParam().signal);
    // The repair happens in another process after the holder's death, so the desktop is polled and
    // not checked once.
    EXPECT_TRUE(waitUntil([&] { return pristine(server().displayName()); }, std::chrono::seconds(5)));
    const auto restored = std::chrono::steady_clock::now();
    // The file is checked after the guardian has ended, so its removal cannot still be under way.
    EXPECT_TRUE(processGone(guardians[0], std::chrono::seconds(5)));
    EXPECT_FALSE(std::filesystem::exists(recoveryFile()));
    std::printf("restored %.1f ms after the kill\n",
                std::chrono::duration<double, std::milli>(restored - killed).count());
}

INSTANTIATE_TEST_SUITE_P(Deaths, GuardianTest,
                         ::testing::Values(Death{false, SIGKILL, "Kill"}, Death{false, SIGSEGV, "Crash"},
                                           Death{true, SIGKILL, "KillTheGroup"},
                                           Death{true, SIGKILL, "KillTheGroupOfADirectSplit", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server's copy of a killed run's saved configuration, changed by `edit` (another
// client writing the root property).
void editServerCopy(x11::Connection& c, const std::function<void(x11::SavedConfiguration&)>& edit) {
    const std::string text = c.propertyBytes(c.root(), c.atoms().vistrelSaved, XCB_ATOM_ANY);
    auto saved = x11::SavedConfiguration::fromJson(text);
    ASSERT_TRUE(saved) << text;
    edit(*saved);
    x11::writeSavedProperty(c, *saved);
    c.sync();
}

void writeServerText(x11::Connection& c, const std::string& text) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, c.root(), c.atoms().vistrelSaved, c.atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
    c.sync();
}

void editFile(const std::string& path, const std::function<void(x11::SavedConfiguration&)>& edit) {
    auto saved = x11::SavedConfiguration::fromJson(readFile(path));
    ASSERT_TRUE(saved);
    edit(*saved);
    ASSERT_TRUE(x11::writeRecoveryFile(path, *saved));
}

void replaceFile(const std::string& path, const std::function<void(const char*)>& make) {
    std::filesystem::remove(path);
    make(path.c_str());
}

// Every CRTC of a copy, changed by `edit`.
std::function<void(x11::SavedConfiguration&)> eachCrtc(std::function<void(x11::SavedCrtc&)> edit) {
    return [edit](x11::SavedConfiguration& s) {
        for (auto& crtc : s.crtcs) edit(crtc);
    };
}

// What a killed run left, made hostile: values in either copy that pass a careless
// check and that the server refuses, damaged text, files that are no regular files, and
// root properties another client deleted or changed. The next start must end with the
// desktop as it was before the split, from the copy that can serve in order of trust
// (the file, then the server's), else with the physical monitor alone; every copy that
// could not be used is kept beside the recovery file.
struct Hostile {
    const char* name;
    std::function<void(x11::Connection& c, const std::string& file)> damage;
    const char* servedBy;       // "the recovery file", "the X server's copy", or null: the last resort
    int kept;                   // copies kept beside the recovery file
    const char* why = nullptr;  // what the report must say of it, when anything
};

void PrintTo(const Hostile& value, std::ostream* out) { *out << value.name; }

class HostileRecoveryTest : public RestoreTest, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileRecoveryTest, EndsWithTheDesktopAsItWasAndKeepsWhatItCouldNotUse) {
    const Hostile& h = GetParam();
    Holder holder({}, false);
    ASSERT_TRUE(holder.ready());
    ::kill(holder.pid(), SIGKILL);
    holder.wait();
    {
        const auto connection = connectTo(server().displayName());
        h.damage(*connection, recoveryFile());
        connection->sync();
    }
    const auto connection = connectTo(server().displayName());
    const auto recovery = x11::X11DisplayServices::recoverCrashedRun(*connection, server().displayName());
    std::string report;
    for (const auto& line : recovery.report) report += line + "\n";
    EXPECT_TRUE(recovery.undone) << report;
    if (h.servedBy) {
        EXPECT_NE(report.find(std::string("a run that ended, from ") + h.servedBy), std::string::npos)
            << report;
    } else {
        EXPECT_NE(report.find("no saved configuration that could be put back"), std::string::npos) << report;
    }
    EXPECT_EQ(report.find("json.exception"), std::string::npos) << report;
    if (h.why) {
        EXPECT_NE(report.find(h.why), std::string::npos) << report;
    }
    EXPECT_TRUE(pristine(server().displayName())) << report;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(recoveryFile())));
    int kept = 0;
    const auto folder = std::filesystem::path(recoveryFile()).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().string().rfind(recoveryFile() + ".", 0) != 0) continue;
        ++kept;
        EXPECT_NE(report.find(entry.path().string()), std::string::npos)
            << "unnamed: " << entry.path() << "\n"
            << report;
        std::filesystem::remove(entry.path());
    }
    EXPECT_EQ(kept, h.kept) << report;
}

using C = x11::Connection;
using S = const std::string;
INSTANTIATE_TEST_SUITE_P(
    Copies, HostileRecoveryTest,
    ::testing::Values(
        Hostile{"BothIntact", [](C&, S&) {}, "the recovery file", 0},
        Hostile{"NoFile", [](C&, S& f) { std::filesystem::remove(f); }, "the X server's copy", 0},
        Hostile{"FileDamaged", [](C&, S& f) { std::ofstream(f, std::ios::trunc) << "{\"display\": "; },
                "the X server's copy", 1},
        Hostile{"NoServerCopy", [](C& c, S&) { xcb_delete_property(c, c.root(), c.atoms().vistrelSaved); },
                "the recovery file", 0},
        Hostile{"ServerCopyDamaged", [](C& c, S&) { writeServerText(c, "[1, 2"); }, "the recovery file", 1},
        Hostile{"ServerCopyDamagedAndNoFile",
                [](C& c, S& f) {
                    writeServerText(c, "garbage");
                    std::filesystem::remove(f);
                },
                nullptr, 1},
        Hostile{"BothDamaged",
                [](C& c, S& f) {
                    writeServerText(c, "{}");
                    std::ofstream(f, std::ios::trunc) << "not json";
                },
                nullptr, 2},
        // Values the server refuses with BadValue or BadMatch, in the only copy.
        Hostile{"ServerCopyOffCrtcsWithoutRotation",
                [](C& c, S& f) {
                    editServerCopy(c, eachCrtc([](x11::SavedCrtc& crtc) {
                                       if (crtc.mode == 0) crtc.rotation = 0;
                                   }));
                    std::filesystem::remove(f);
                },
                "the X server's copy", 0},
        Hostile{"ServerCopyReflectionBitsBeyondAny",
                [](C& c, S& f) {
                    editServerCopy(c, eachCrtc([](x11::SavedCrtc& crtc) { crtc.rotation = 0x71; }));
                    std::filesystem::remove(f);
                },
                "the X server's copy", 0},
        Hostile{"ServerCopyOutputTwiceAndOnTwoCrtcs",
                [](C& c, S& f) {
                    editServerCopy(c, [](x11::SavedConfiguration& s) {
                        for (auto& crtc : s.crtcs) {
                            if (crtc.mode == 0) continue;
                            crtc.outputs.push_back(crtc.outputs.front());
                            for (auto& other : s.crtcs) {
                                if (other.mode == 0) {
                                    other.mode = crtc.mode;
                                    other.outputs = {crtc.outputs.front()};
                                }
                            }
                            break;
                        }
                    });
                    std::filesystem::remove(f);
                },
                "the X server's copy", 0},
        Hostile{"FileWithNumbersOf1e308",
                [](C&, S& f) {
                    const std::string text = readFile(f);
                    std::ofstream(f, std::ios::trunc)
                        << std::regex_replace(text, std::regex("(\"screen\": \\[\\s*)[0-9]+"), "$011e308");
                },
                "the X server's copy", 1, "screen width is not a whole number"},
        Hostile{"FileThatTurnsEveryMonitorOff",
                [](C&, S& f) { editFile(f, eachCrtc([](x11::SavedCrtc& crtc) { crtc.mode = 0; })); },
                "the X server's copy", 1},
        Hostile{"BothTurnEveryMonitorOff",
                [](C& c, S& f) {
                    editFile(f, eachCrtc([](x11::SavedCrtc& crtc) { crtc.mode = 0; }));
                    editServerCopy(c, eachCrtc([](x11::SavedCrtc& crtc) { crtc.mode = 0; }));
                },
                nullptr, 2},
        // Files that are no regular files: read, they would hang or exhaust memory.
        Hostile{"FileIsAFifo", [](C&, S& f) { replaceFile(f, [](const char* p) { ::mkfifo(p, 0600); }); },
                "the X server's copy", 1, "is a FIFO, not a regular file"},
        Hostile{"FileLinksToDevZero",
                [](C&, S& f) {
                    replaceFile(f, [](const char* p) { std::filesystem::create_symlink("/dev/zero", p); });
                },
                "the X server's copy", 1, "is a symbolic link, not a regular file"},
        Hostile{"FileOverOneMegabyte",
                [](C&, S& f) {
                    const std::string text = readFile(f);
                    std::ofstream(f, std::ios::trunc) << std::string(2 << 20, ' ') << text;
                },
                "the X server's copy", 1, "bytes, more than the 1048576"},
        Hostile{"ServerCopyOverOneMegabyte", [](C& c, S&) { writeServerText(c, std::string(3 << 20, ' ')); },
                "the recovery file", 0, "more than the 1048576"},
        // Root properties another client deleted or changed: the file still serves.
        Hostile{"SessionMarkerDeleted",
                [](C& c, S&) { xcb_delete_property(c, c.root(), c.atoms().vistrelSession); },
                "the recovery file", 0},
        Hostile{"SessionMarkerChanged",
                [](C& c, S&) {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, c.root(), c.atoms().vistrelSession,
                                        XCB_ATOM_STRING, 8, 5, "other");
                },
                "the recovery file", 0},
        Hostile{"ServerCopyOfAnotherRun",
                [](C& c, S&) { editServerCopy(c, [](x11::SavedConfiguration& s) { s.token = "another"; }); },
                "the recovery file", 1},
        Hostile{"EveryPropertyDeleted",
                [](C& c, S&) {
                    for (xcb_atom_t a : {c.atoms().vistrelSession, c.atoms().vistrelOwner,
                                         c.atoms().vistrelPanes, c.atoms().vistrelSaved})
                        xcb_delete_property(c, c.root(), a);
                },
                "the recovery file", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Another client deleting the session marker during the split: the guardian still
// knows its run, by the properties left and by its file.
TEST_F(RestoreTest, TheGuardianUndoesItsRunWhoseMarkerAnotherClientDeleted) {
    Holder holder;
    ASSERT_TRUE(holder.ready());
    {
        const auto connection = connectTo(server().displayName());
        xcb_delete_property(*connection, connection->root(), connection->atoms().vistrelSession);
        connection->sync();
    }
    ::kill(holder.pid(), SIGKILL);
    holder.wait();
    EXPECT_TRUE(waitUntil([&] { return pristine(server().displayName()); }, std::chrono::seconds(10)));
    EXPECT_FALSE(std::filesystem::exists(recoveryFile()));
}

// With no private folder named (as under `env -i`), nothing is written anywhere, /tmp
// least of all, and the server's copy alone puts the desktop back.
TEST_F(RestoreTest, WithoutAPrivateFolderTheServersCopyAloneServes) {
    const auto shared = std::filesystem::temp_directory_path() / ("vistrel-" + std::to_string(::getuid()));
    const bool sharedBefore = std::filesystem::exists(shared);
    Holder holder({}, false, false, true);
    ASSERT_TRUE(holder.ready());
    ASSERT_TRUE(splitInPlace(server().displayName()));
    ::kill(holder.pid(), SIGKILL);
    holder.wait();
    EXPECT_FALSE(std::filesystem::exists(recoveryFile()));
    if (!sharedBefore) {
        EXPECT_FALSE(std::filesystem::exists(shared));
    }
    const auto connection = connectTo(server().displayName());
    const auto recovery = x11::X11DisplayServices::recoverCrashedRun(*connection, server().displayName());
    std::string report;
    for (const auto& line : recovery.report) report += line + "\n";
    EXPECT_NE(report.find("from the X server's copy"), std::string::npos) << report;
    EXPECT_TRUE(pristine(server().displayName())) << report;
}

// What another process can put at the recovery file's path while a split runs: the
// guardian reads it when the run dies, and must neither block on a FIFO nor read
// /dev/zero without end; the server's copy serves and the thing planted is kept.
TEST_F(RestoreTest, TheGuardianIsNotDefeatedByWhatIsPlantedAtTheFilesPath) {
    struct Case {
        const char* name;
        std::function<void(const char*)> plant;
    };
    const Case cases[] = {
        {"a FIFO", [](const char* p) { ::mkfifo(p, 0600); }},
        {"a link to /dev/zero", [](const char* p) { std::filesystem::create_symlink("/dev/zero", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder holder;
        ASSERT_TRUE(holder.ready());
        const auto guardians = childrenOf(holder.pid());
        ASSERT_EQ(guardians.size(), 1u);
        replaceFile(recoveryFile(), c.plant);
        ::kill(holder.pid(), SIGKILL);
        holder.wait();
        EXPECT_TRUE(waitUntil([&] { return pristine(server().displayName()); }, std::chrono::seconds(10)));
        EXPECT_TRUE(processGone(guardians[0], std::chrono::seconds(10)));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(recoveryFile())));
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(recoveryFile()).parent_path()))
            std::filesystem::remove(entry.path());
        server().reset();
    }
}

// A state folder that is a link (planted by someone who can write its parent) is
// neither written through by the split nor read by the next start: the server's copy
// serves, and the report names the folder.
TEST_F(RestoreTest, ALinkedStateFolderIsNeitherWrittenNorRead) {
    const auto state =
        std::filesystem::temp_directory_path() / ("vistrel-linked-" + std::to_string(::getpid()));
    std::filesystem::create_directories(state / "target");
    std::filesystem::create_directory_symlink(state / "target", state / "vistrel");
    Holder holder(state.string(), false);
    ASSERT_TRUE(holder.ready());
    EXPECT_TRUE(std::filesystem::is_empty(state / "target"));
    ::kill(holder.pid(), SIGKILL);
    holder.wait();
    const std::string own = std::getenv("XDG_STATE_HOME");
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    const auto connection = connectTo(server().displayName());
    const auto recovery = x11::X11DisplayServices::recoverCrashedRun(*connection, server().displayName());
    ::setenv("XDG_STATE_HOME", own.c_str(), 1);
    std::string report;
    for (const auto& line : recovery.report) report += line + "\n";
    EXPECT_NE(report.find("from the X server's copy"), std::string::npos) << report;
    EXPECT_NE(report.find((state / "vistrel").string() + " is a symbolic link"), std::string::npos) << report;
    EXPECT_TRUE(pristine(server().displayName())) << report;
    EXPECT_TRUE(std::filesystem::is_empty(state / "target"));
    std::filesystem::remove_all(state);
}

// Root properties of a dead run with no split left on the server (another client's
// leftovers, or a run that died after its restore): they go, and a desktop of two
// monitors is left exactly as it is, not set to the last resort's one monitor at +0+0.
TEST_F(RestoreTest, PropertiesWithoutASplitLeaveTheConfigurationAlone) {
    server().lightOutput("DUMMY1", kMode2560x1440, 5120, 0);
    const x11::RandrState before = observe(server().displayName());
    {
        const auto connection = connectTo(server().displayName());
        x11::Connection& c = *connection;
        const std::string owner = "elsewhere 1 1";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, c.root(), c.atoms().vistrelOwner, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(owner.size()), owner.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, c.root(), c.atoms().vistrelSession, XCB_ATOM_STRING, 8,
                            4, "dead");
        c.sync();
    }
    const auto connection = connectTo(server().displayName());
    const auto recovery = x11::X11DisplayServices::recoverCrashedRun(*connection, server().displayName());
    std::string report;
    for (const auto& line : recovery.report) report += line + "\n";
    EXPECT_NE(report.find("no split"), std::string::npos) << report;
    const x11::RandrState after = observe(server().displayName());
    EXPECT_EQ(after.screenWidth, before.screenWidth);
    ASSERT_EQ(after.crtcs.size(), before.crtcs.size());
    for (std::size_t i = 0; i < after.crtcs.size(); ++i) {
        EXPECT_EQ(after.crtcs[i].mode, before.crtcs[i].mode);
        EXPECT_EQ(after.crtcs[i].x, before.crtcs[i].x);
        EXPECT_EQ(after.crtcs[i].outputs, before.crtcs[i].outputs);
    }
    x11::Connection& c = *connection;
    EXPECT_TRUE(c.propertyBytes(c.root(), c.atoms().vistrelOwner, XCB_ATOM_ANY).empty());
    EXPECT_TRUE(c.propertyBytes(c.root(), c.atoms().vistrelSession, XCB_ATOM_ANY).empty());
}

TEST_F(RestoreTest, ANormalStopReleasesTheGuardian) {
    Holder holder;
    ASSERT_TRUE(holder.ready());
    // Noted before the signal, while the guardian can still be found as the holder's child.
    const auto guardians = childrenOf(holder.pid());
    ASSERT_EQ(guardians.size(), 1u);
    ::kill(holder.pid(), SIGTERM);
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_TRUE(pristine(server().displayName()));
    // A guardian that stayed behind after an orderly stop would be left waiting for a run that no
    // longer exists.
    EXPECT_TRUE(processGone(guardians[0], std::chrono::seconds(2)));
}

TEST_F(RestoreTest, ALostConnectionRestoresOverANewOne) {
    Holder holder;
    ASSERT_TRUE(holder.ready());
    const auto killerConnection = connectTo(server().displayName());
    x11::Connection& killer = *killerConnection;
    // The request accepts any resource of a client and closes the connection that owns it. The
    // process lives on without its connection and has to open another to restore.
    xcb_kill_client(killer, holder.markerWindow());
    killer.sync();
    // A lost connection ends the holder with 1, which tells this path from an ordinary stop with 0
    // and from a death by signal with 128 or more.
    EXPECT_EQ(holder.wait(), 1);
    EXPECT_TRUE(pristine(server().displayName()));
    EXPECT_FALSE(std::filesystem::exists(recoveryFile()));
}

TEST_F(RestoreTest, ALiveRunIsLeftAlone) {
    Holder holder;
    ASSERT_TRUE(holder.ready());
    auto opened = x11::X11Desktop::open(server().displayName());
    ASSERT_TRUE(opened) << opened.error().text;
    auto second = std::move(*opened);
    EXPECT_TRUE(splitInPlace(server().displayName()));
    EXPECT_TRUE(std::filesystem::exists(recoveryFile()));
    second.reset();
    ::kill(holder.pid(), SIGTERM);
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_TRUE(pristine(server().displayName()));
}

// A second run on the same display must not arrange over a live run's split: it would
// save that split as the configuration to put back, and bring it back after the first
// run has restored the desktop.
TEST_F(RestoreTest, ASecondRunCannotArrangeOverALiveRunsSplit) {
    Holder holder;
    ASSERT_TRUE(holder.ready());
    auto second = openPlatform(server().displayName());
    {
        const auto pane = arrangeOnePane(*second);
        ASSERT_TRUE(pane);
        // The refused arrangement must not have saved anything. A saved copy here would be the
        // first run's split.
        EXPECT_FALSE(second->desktop().display().hasSavedConfiguration());
        // The first run ends and restores while the second still holds its pane.
        ::kill(holder.pid(), SIGTERM);
        EXPECT_EQ(holder.wait(), 0);
    }
    // The pane went at the end of the inner scope, before the platform it was made from. The check
    // below comes after both, so it would catch a split brought back by the second run's end.
    second.reset();
    EXPECT_TRUE(pristine(server().displayName()));
}

// Nor when another client deleted that run's session marker: its owner property still
// names it.
TEST_F(RestoreTest, ASecondRunCannotArrangeOverALiveRunWhoseMarkerWasDeleted) {
    Holder holder;
    ASSERT_TRUE(holder.ready());
    {
        const auto connection = connectTo(server().displayName());
        xcb_delete_property(*connection, connection->root(), connection->atoms().vistrelSession);
        connection->sync();
    }
    auto second = openPlatform(server().displayName());
    {
        const auto pane = arrangeOnePane(*second);
        ASSERT_TRUE(pane);
        EXPECT_FALSE(second->desktop().display().hasSavedConfiguration());
    }
    second.reset();
    EXPECT_TRUE(splitInPlace(server().displayName()));
    ::kill(holder.pid(), SIGTERM);
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_TRUE(pristine(server().displayName()));
}

// A run whose recovery file is elsewhere (another home or state directory) is still a
// live run: a second start neither takes its split for a crashed one's nor arranges
// over it.
TEST_F(RestoreTest, ALiveRunWithItsFileElsewhereIsLeftAlone) {
    const auto elsewhere =
        std::filesystem::temp_directory_path() / ("vistrel-state-" + std::to_string(::getpid()));
    Holder holder(elsewhere.string());
    ASSERT_TRUE(holder.ready());
    // Proves that the holder's file is not where this process looks. The second start has to
    // recognise the live run by something other than the file.
    ASSERT_FALSE(std::filesystem::exists(recoveryFile()));
    auto second = openPlatform(server().displayName());
    // Opening alone must leave the split standing; the attempt to arrange comes after.
    EXPECT_TRUE(splitInPlace(server().displayName()));
    {
        const auto pane = arrangeOnePane(*second);
        ASSERT_TRUE(pane);
    }
    second.reset();
    ::kill(holder.pid(), SIGTERM);
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_TRUE(pristine(server().displayName()));
    std::filesystem::remove_all(elsewhere);
}

// The application itself, started with "--start" on the private server, in a home of
// its own; the recovery file goes where this test process looks for it.
class RunningVistrel {
public:
    explicit RunningVistrel(const std::vector<std::string>& arguments = {}) {
        home_ = std::filesystem::temp_directory_path() / ("vistrel-app-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        std::vector<std::string> argv{VISTREL_APP_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back("--start");
        vistrel_ = ChildProcess(
            {.argv = argv,
             .set = {"HOME=" + home_, "QT_QPA_PLATFORM=xcb", "VISTREL_PLATFORM", "VISTREL_TRACE"},
             .output = home_ + "/vistrel.log",
             .ownGroup = true,  // a group of its own, as a terminal gives
             .grace = std::chrono::milliseconds(0)});
    }
    ~RunningVistrel() {
        vistrel_.stop();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    pid_t pid() const { return vistrel_.pid(); }
    int wait(std::chrono::seconds limit = std::chrono::seconds(15)) {
        return vistrel_.wait(limit).value_or(-1);
    }
    std::string log() const { return readFile(home_ + "/vistrel.log"); }

private:
    std::string home_;
    ChildProcess vistrel_;  // killed at once when it has not ended by the end
};

bool paneMonitorsUp(const std::string& display, std::chrono::seconds limit) {
    return waitUntil(
        [&] {
            const x11::RandrState s = observe(display);
            return s.monitor("Pane 1") && s.monitor("Pane 2");
        },
        limit);
}

// A started composited split ends with the cursor router placing the pointer at the
// centre of the middle pane (the right one of two).
bool compositedSplitRunning(const std::string& display, std::chrono::seconds limit) {
    const auto connection = connectTo(display);
    x11::Connection& c = *connection;
    return waitUntil(
        [&] {
            const x11::RandrState s = observe(display);
            const x11::RandrMonitor* target = s.monitor("Pane 2");  // the middle of three, the right of two
            auto pointer = x11::own(xcb_query_pointer_reply(c, xcb_query_pointer(c, c.root()), nullptr));
            return target && pointer && std::abs(pointer->root_x - (target->x + target->width / 2)) <= 1 &&
                   std::abs(pointer->root_y - (target->y + target->height / 2)) <= 1;
        },
        limit);
}

struct AppEnd {
    int signal;
    bool direct;  // the default text size: a direct split; else looks like 1080
    const char* name;
};

void PrintTo(const AppEnd& value, std::ostream* out) { *out << value.name; }

class VistrelRestore : public RestoreTest, public ::testing::WithParamInterface<AppEnd> {};

TEST_P(VistrelRestore, LeavesTheDesktopAsItWas) {
    if (std::string(VISTREL_APP_PATH).empty()) GTEST_SKIP() << "the application is not part of this build";
    RunningVistrel app(GetParam().direct ? std::vector<std::string>{}
                                         : std::vector<std::string>{"--looks-like", "1080"});
    ASSERT_TRUE(paneMonitorsUp(server().displayName(), std::chrono::seconds(30))) << app.log();
    if (!GetParam().direct) {
        ASSERT_TRUE(compositedSplitRunning(server().displayName(), std::chrono::seconds(30))) << app.log();
    }
    ::kill(app.pid(), GetParam().signal);
    const int status = app.wait();
    if (GetParam().signal == SIGKILL) {
        EXPECT_EQ(status, 128 + SIGKILL);
        auto opened = x11::X11Desktop::open(server().displayName());
        ASSERT_TRUE(opened) << opened.error().text;
        auto next = std::move(*opened);
    } else {
        EXPECT_EQ(status, 0) << app.log();
    }
    EXPECT_TRUE(pristine(server().displayName())) << app.log();
    EXPECT_FALSE(std::filesystem::exists(recoveryFile()));
}

INSTANTIATE_TEST_SUITE_P(Ends, VistrelRestore,
                         ::testing::Values(AppEnd{SIGTERM, false, "SIGTERM"},
                                           AppEnd{SIGKILL, false, "KillThenNextStart"},
                                           AppEnd{SIGTERM, true, "DirectSIGTERM"},
                                           AppEnd{SIGKILL, true, "DirectKillThenNextStart"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO at the recovery file's path when the application starts: the start neither
// hangs nor fails, the FIFO is moved aside, and the split and its restore work.
TEST_F(RestoreTest, AFifoAtTheRecoveryPathDoesNotStopTheApplication) {
    if (std::string(VISTREL_APP_PATH).empty()) GTEST_SKIP() << "the application is not part of this build";
    std::filesystem::create_directories(std::filesystem::path(recoveryFile()).parent_path());
    ASSERT_EQ(::mkfifo(recoveryFile().c_str(), 0600), 0);
    RunningVistrel app;
    ASSERT_TRUE(paneMonitorsUp(server().displayName(), std::chrono::seconds(30))) << app.log();
    EXPECT_TRUE(std::filesystem::is_regular_file(recoveryFile()));
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.log();
    EXPECT_TRUE(pristine(server().displayName())) << app.log();
    EXPECT_NE(app.log().find("FIFO"), std::string::npos) << app.log();
    int aside = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(recoveryFile()).parent_path())) {
        if (entry.path().string().rfind(recoveryFile() + ".damaged-", 0) != 0) continue;
        EXPECT_TRUE(std::filesystem::is_fifo(entry.path()));
        ++aside;
        std::filesystem::remove(entry.path());
    }
    EXPECT_EQ(aside, 1);
}

// The top-level windows whose WM_CLASS class is Vistrel's.
std::vector<xcb_window_t> vistrelWindows(x11::Connection& c) {
    std::vector<xcb_window_t> found;
    auto tree = x11::own(xcb_query_tree_reply(c, xcb_query_tree(c, c.root()), nullptr));
    // A failed query gives an empty list, which the caller treats as a failure.
    if (!tree) return found;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const std::string cls = c.propertyBytes(children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        // WM_CLASS holds the instance name and the class name, each ended by a zero byte. The zero
        // in front ties the match to the start of the class. The length 8 is needed because the
        // text starts with that zero and would otherwise be taken as empty.
        if (cls.find(std::string("\0Vistrel", 8)) != std::string::npos) found.push_back(children[i]);
    }
    return found;
}

// xkill of any window of the application, or a window manager closing it by force:
// the connection that goes (Qt's own, the compositor's) ends the split, and the desktop
// is as it was.
TEST_F(RestoreTest, ClosingAnyConnectionOfTheApplicationLeavesTheDesktopAsItWas) {
    if (std::string(VISTREL_APP_PATH).empty()) GTEST_SKIP() << "the application is not part of this build";
    RunningVistrel app({"--looks-like", "1080"});
    ASSERT_TRUE(paneMonitorsUp(server().displayName(), std::chrono::seconds(30))) << app.log();
    ASSERT_TRUE(compositedSplitRunning(server().displayName(), std::chrono::seconds(30))) << app.log();
    const auto killerConnection = connectTo(server().displayName());
    x11::Connection& killer = *killerConnection;
    // The list is complete before the first kill, since closing one connection destroys its
    // windows.
    const auto windows = vistrelWindows(killer);
    ASSERT_FALSE(windows.empty());
    // Several windows can belong to one connection. Once it is closed, a request for another of
    // its windows only brings an error from the server.
    for (xcb_window_t w : windows) xcb_kill_client(killer, w);
    killer.sync();
    EXPECT_TRUE(waitUntil([&] { return pristine(server().displayName()); }, std::chrono::seconds(5)))
        << app.log();
    std::printf("%zu windows' connections closed; the application's log:\n%s", windows.size(),
                app.log().c_str());
}

// Everything of the desktop a split touches, for comparison before and after.
std::string desktopState(const std::string& display, const std::vector<xcb_window_t>& windows,
                         ForeignClient& client) {
    // The state is built as text, so two states compare with == and a failing test can print both.
    std::ostringstream out;
    const x11::RandrState s = observe(display);
    out << "screen " << s.screenWidth << "x" << s.screenHeight << " primary " << s.primary << "\n";
    for (const auto& crtc : s.crtcs) {
        out << "crtc " << crtc.id << " mode " << crtc.mode << " at " << crtc.x << "," << crtc.y << " "
            << crtc.width << "x" << crtc.height << " panning " << crtc.panning.width << "x"
            << crtc.panning.height << " outputs";
        for (auto o : crtc.outputs) out << " " << o;
        out << "\n";
    }
    for (const auto& m : s.monitors) {
        out << "monitor " << m.nameText << (m.primary ? " primary" : "") << (m.automatic ? " automatic" : "")
            << " " << m.x << "," << m.y << " " << m.width << "x" << m.height << "\n";
    }
    // The root's properties, but for those the window manager keeps up to date.
    const auto connection = connectTo(display);
    x11::Connection& c = *connection;
    auto list = x11::own(xcb_list_properties_reply(c, xcb_list_properties(c, c.root()), nullptr));
    std::vector<std::string> properties;
    if (list) {
        const xcb_atom_t* atoms = xcb_list_properties_atoms(list.get());
        for (int i = 0; i < xcb_list_properties_atoms_length(list.get()); ++i) {
            const std::string name = c.atomName(atoms[i]);
            // Left in, these would make two states differ for reasons that have nothing to do with
            // the split.
            if (name.rfind("_NET_", 0) == 0 || name.rfind("_OB_", 0) == 0) continue;
            properties.push_back(name + "=" + c.propertyBytes(c.root(), atoms[i], XCB_ATOM_ANY));
        }
    }
    // The server promises no order for its list. Sorted, a property that was deleted and set again
    // compares equal.
    std::sort(properties.begin(), properties.end());
    for (const auto& p : properties) out << "property " << p << "\n";
    for (xcb_window_t w : windows) {
        const auto frame = client.frame(w);
        // A window whose frame cannot be read is written as -1,-1, so losing it shows up as a
        // difference.
        out << "window " << w << " at " << (frame ? frame->x : -1) << "," << (frame ? frame->y : -1) << "\n";
    }
    return out.str();
}

// The application killed at random moments of its start, its split and its stop, alone
// or with its whole process group: its guardian leaves the desktop exactly as it was,
// windows included. VISTREL_KILL_RUNS sets the number of runs.
TEST_F(RestoreTest, RandomKillsLeaveTheDesktopAsItWas) {
    if (std::string(VISTREL_APP_PATH).empty()) GTEST_SKIP() << "the application is not part of this build";
    Openbox openbox(server().displayName());
    ASSERT_TRUE(openbox.running());
    ForeignClient client(server().displayName(), true);
    // Spread across the 5120-pixel screen, so a window moved by the split or by its undoing shows
    // at more than one place.
    const std::vector<xcb_window_t> windows = {client.open(100, 100), client.open(2000, 300),
                                               client.open(4000, 900)};
    // Openbox may still be finishing its start (its root properties) and placing the
    // windows when open() returns: the desktop as it was is the one that holds still.
    const Point placed[] = {{100, 100}, {2000, 300}, {4000, 900}};
    for (std::size_t k = 0; k < windows.size(); ++k) ASSERT_TRUE(client.frameAt(windows[k], placed[k]));
    std::string before = desktopState(server().displayName(), windows, client);
    ASSERT_TRUE(waitUntil(
        [&] {
            // Takes a snapshot every 300 ms and stops when two in a row are equal. Each one
            // replaces `before`, so the reference for the runs below is the settled state.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::string now = desktopState(server().displayName(), windows, client);
            const bool still = now == before;
            before = now;
            return still;
        },
        std::chrono::seconds(5)));

    const char* asked = std::getenv("VISTREL_KILL_RUNS");
    // Eight runs by default. A value that is not a number gives 0, and then no run takes place.
    const int runs = asked ? std::atoi(asked) : 8;
    // The seed is printed so that the choices of a failing test can be repeated by putting it
    // here. The timing of the processes still varies.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::printf("seed %u, %d runs\n", seed, runs);
    for (int run = 0; run < runs; ++run) {
        const bool wholeGroup = random() % 2;
        // Before the split is up, while it runs, or while it stops.
        const int phase = static_cast<int>(random() % 3);
        // From 0 to 1499 ms. A drawn 1200 waits 1200 ms in phase 0 and 400 ms in the others, where
        // the split is already up.
        const int delay = static_cast<int>(random() % 1500);
        RunningVistrel app;
        if (phase == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        } else {
            ASSERT_TRUE(paneMonitorsUp(server().displayName(), std::chrono::seconds(30))) << app.log();
            std::this_thread::sleep_for(std::chrono::milliseconds(delay / 3));
            if (phase == 2) {
                ::kill(app.pid(), SIGTERM);
                // Up to 20 ms after SIGTERM, to hit the stop while it is restoring. The process is
                // not reaped yet, so its id stays valid for the kill below even if it has ended.
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            }
        }
        ::kill(wholeGroup ? -app.pid() : app.pid(), SIGKILL);
        const int status = app.wait();
        // Zero is accepted because in phase 2 the application may finish its stop before the kill
        // arrives.
        EXPECT_TRUE(status == 128 + SIGKILL || status == 0) << status;
        std::string after;
        // The guardian may still be at work after the application is reaped. `after` keeps the
        // last state seen, for the message.
        const bool same = waitUntil(
            [&] {
                after = desktopState(server().displayName(), windows, client);
                return after == before;
            },
            std::chrono::seconds(5));
        EXPECT_TRUE(same) << "run " << run << " (seed " << seed << ", phase " << phase << ", delay " << delay
                          << (wholeGroup ? ", whole group" : "") << ")\nbefore:\n"
                          << before << "after:\n"
                          << after << app.log();
        // Further runs would start from a changed desktop and fail for that reason alone.
        if (!same) break;
    }
}

}  // namespace
}  // namespace vistrel::testing
