#include "platform/x11/saved_configuration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/x11/randr_state.h"
#include "x11_fixture.h"

namespace vistrel::testing {
namespace {

x11::SavedConfiguration sample() {
    x11::SavedConfiguration s;
    s.displayName = ":7";
    s.token = "0123abcd";
    s.pid = 4242;
    s.started = "987654";
    s.screenWidth = 5120;
    s.screenHeight = 1440;
    s.screenMmWidth = 1190;
    s.screenMmHeight = 335;
    s.crtcs.push_back(
        {0x3f, 0, 1440, 0x5e, 1, {0x4e}, x11::Panning{0, 0, 5120, 2880, 0, 1440, 5120, 1440, 0, 0, 0, 0}});
    s.primary = 0x4e;
    s.monitors.push_back({"Left", true, 0, 0, 2560, 1440, 595, 335, {}});
    s.published = {"Pane 1", "DUMMY0-physical"};
    return s;
}

TEST(SavedConfiguration, RoundTripsThroughItsFile) {
    const auto back = x11::SavedConfiguration::fromJson(sample().toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->token, "0123abcd");
    EXPECT_EQ(back->started, "987654");
    ASSERT_EQ(back->crtcs.size(), 1u);
    EXPECT_EQ(back->crtcs[0].y, 1440);
    EXPECT_EQ(back->crtcs[0].outputs, (std::vector<xcb_randr_output_t>{0x4e}));
    EXPECT_EQ(back->crtcs[0].panning, sample().crtcs[0].panning);
    ASSERT_EQ(back->monitors.size(), 1u);
    EXPECT_EQ(back->monitors[0].name, "Left");
    EXPECT_TRUE(back->monitors[0].primary);
    EXPECT_EQ(back->published, sample().published);
}

TEST(SavedConfiguration, KeepsMonitorNamesThatAreNotUtf8) {
    x11::SavedConfiguration saved = sample();
    saved.monitors[0].name = "Caf\xe9";
    const auto back = x11::SavedConfiguration::fromJson(saved.toJson());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->monitors.size(), 1u);
    EXPECT_EQ(back->monitors[0].name, "Caf\xe9");
}

TEST(SavedConfiguration, RefusesDamagedFiles) {
    const std::string whole = sample().toJson();
    for (const std::string& text : {std::string(), std::string("{"), whole.substr(0, whole.size() / 2),
                                    std::string("{\"display\": 3}"), std::string("[1, 2, 3]")}) {
        EXPECT_FALSE(x11::SavedConfiguration::fromJson(text)) << text;
    }
}

TEST(SavedConfiguration, ProcessStartTimeTellsARunFromALaterOne) {
    EXPECT_FALSE(x11::processStartTime(::getpid()).empty());
    EXPECT_EQ(x11::processStartTime(::getpid()), x11::processStartTime(::getpid()));
    EXPECT_TRUE(x11::processStartTime(999999999).empty());
}

TEST(RandrTimings, GiveTheRefreshRate) {
    struct Case {
        std::uint32_t clock;
        std::uint16_t htotal, vtotal;
        std::uint32_t flags;
        double hertz;
    };
    for (const Case& c :
         {Case{624500000, 6976, 1493, 0, 59.96}, Case{148500000, 2200, 1125, 0, 60.0},
          Case{74250000, 2200, 1125, XCB_RANDR_MODE_FLAG_INTERLACE, 60.0},
          Case{74250000, 2200, 562, XCB_RANDR_MODE_FLAG_DOUBLE_SCAN, 30.03}, Case{0, 0, 0, 0, 0.0}}) {
        xcb_randr_mode_info_t mode{};
        mode.dot_clock = c.clock;
        mode.htotal = c.htotal;
        mode.vtotal = c.vtotal;
        mode.mode_flags = c.flags;
        EXPECT_NEAR(x11::refreshOf(mode), c.hertz, 0.01) << c.clock;
    }
}

TEST(RandrEdid, GivesTheManufacturerId) {
    std::string edid(128, '\0');
    edid[8] = static_cast<char>(0x10);  // "DEL"
    edid[9] = static_cast<char>(0xac);
    EXPECT_EQ(x11::edidVendor(edid), 0x10acu);
    EXPECT_EQ(x11::edidVendor(edid.substr(0, 9)), 0u);
}

// A recovery file from before the server restarted: the server carries no marker of
// that run, so nothing of it is applied, and the file goes.
TEST(CrashRecovery, IgnoresAFileTheServerHasNoMarkerOf) {
    XorgServer& server = XorgServer::shared();
    server.reset();
    const std::string path = x11::recoveryFilePath(server.displayName());
    x11::SavedConfiguration stale = sample();
    stale.displayName = server.displayName();
    stale.pid = 1;
    ASSERT_EQ(x11::writeRecoveryFile(path, stale), "");
    std::string error;
    auto desktop = x11::X11Desktop::open(server.displayName(), &error);
    ASSERT_TRUE(desktop) << error;
    EXPECT_FALSE(std::filesystem::exists(path));
    const x11::RandrState s = observe(server.displayName());
    EXPECT_EQ(s.screenHeight, 1440);
    EXPECT_FALSE(s.monitor("Left"));
}

// Kept as evidence, out of the way of the next run's file.
TEST(CrashRecovery, ADamagedFileDoesNotStopTheStartAndIsMovedAside) {
    XorgServer& server = XorgServer::shared();
    server.reset();
    const std::string path = x11::recoveryFilePath(server.displayName());
    const auto folder = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(folder);
    std::ofstream(path) << "{\"display\": ";
    std::string error;
    auto desktop = x11::X11Desktop::open(server.displayName(), &error);
    ASSERT_TRUE(desktop) << error;
    EXPECT_FALSE(std::filesystem::exists(path));
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().string().rfind(path + ".damaged-", 0) == 0) {
            ++aside;
            std::filesystem::remove(entry.path());
        }
    }
    EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace vistrel::testing
