#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/x11/guardian.h"
#include "xorg_fixture.h"

// One private Xorg for the whole test process; the recovery files and autostart
// entries of the tests go to directories of their own.
int main(int argc, char** argv) {
    // The splits these tests arrange have guardians, which are this program too.
    if (const auto status = vistrel::x11::runGuardianIfAsked(argc, argv)) return *status;
    ::testing::InitGoogleTest(&argc, argv);
    const std::string state =
        std::filesystem::temp_directory_path() / ("vistrel-x11-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(state + "/state");
    std::filesystem::create_directories(state + "/config");
    ::setenv("XDG_STATE_HOME", (state + "/state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (state + "/config").c_str(), 1);
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(state, ec);
    return result;
}
