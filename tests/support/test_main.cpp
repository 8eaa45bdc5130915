// The one main of the test executables: GoogleTest on a Qt application (the simulated
// desktop and the X11 backend queue their completions to its event loop), with
// configuration and state directories of the test process's own, so that no test reads
// or writes the user's preferences, recovery files or autostart entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef VISTREL_TEST_GUARDIAN
#include "platform/x11/guardian.h"
#endif
#ifdef VISTREL_TEST_WIDGETS
#include <QApplication>
#include <QtGlobal>
#include <cstdio>
#else
#include <QCoreApplication>
#endif

namespace {

#ifdef VISTREL_TEST_WIDGETS
QtMessageHandler defaultHandler = nullptr;

// The offscreen platform reports every window-manager request it cannot honour (raise,
// size hints, the tray); those lines say nothing about the code under test.
void quietOffscreenNotices(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QStringLiteral("This plugin does not support")) ||
        message.contains(QStringLiteral("systemTrayWindowChanged"))) {
        return;
    }
    if (defaultHandler) {
        defaultHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef VISTREL_TEST_GUARDIAN
    // The splits these tests arrange have guardians, which are this program too.
    if (const auto status = vistrel::runGuardianIfAsked(argc, argv, {vistrel::x11::guardianMode()}))
        return *status;
#endif
    // Set before anything (QSettings above all) looks the directories up.
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("vistrel-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "state");
    std::filesystem::create_directories(home / "config");
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
#ifdef VISTREL_TEST_WIDGETS
    // Widget tests run on Qt's offscreen platform; the test registration sets it as
    // well, this covers running the executable by hand and the listing of its tests.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    defaultHandler = qInstallMessageHandler(quietOffscreenNotices);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
#else
    QCoreApplication application(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return result;
}
