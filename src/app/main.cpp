// The `vistrel` executable: picks the platform backend, then runs the tray application.
//   VISTREL_PLATFORM=sim  a simulated desktop with one 5120 x 1440 monitor
//   otherwise             the X server named by DISPLAY
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/app_icon.h"
#include "app/command_line.h"
#include "app/termination_signals.h"
#include "platform/sim/sim_platform.h"

#ifdef VISTREL_WITH_X11
#include <xcb/xcb.h>

#include "platform/x11/x11_platform.h"
#endif

namespace {

bool environmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "vistrel: %s\n", message.c_str());
    return 1;
}

#ifdef VISTREL_WITH_X11
// Whether the X server named by DISPLAY answers, asked before Qt would abort on it.
bool xDisplayReachable() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = connection && xcb_connection_has_error(connection) == 0;
    if (connection) xcb_disconnect(connection);
    return reachable;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> rawArguments;
    for (int k = 0; k < argc; ++k) rawArguments.emplace_back(argv[k]);
    // Answered before anything needs a display.
    {
        const vistrel::CommandLine early = vistrel::parseCommandLine(rawArguments);
        if (early.help || early.version) {
            const std::string text = early.help ? vistrel::helpText() : vistrel::versionText();
            std::fwrite(text.data(), 1, text.size(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }

    const char* requested = std::getenv("VISTREL_PLATFORM");
    const bool simulated = requested && std::string(requested) == "sim";
    if (requested && *requested && !simulated) {
        return fail("VISTREL_PLATFORM must be \"sim\" or unset, not \"" + std::string(requested) + "\"");
    }

    if (simulated) {
        // The simulated desktop needs no display; without one the windows are drawn
        // off screen, which the snapshot mode can still save.
        if (!environmentSet("QT_QPA_PLATFORM") && !environmentSet("DISPLAY") &&
            !environmentSet("WAYLAND_DISPLAY")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    } else {
#ifdef VISTREL_WITH_X11
        if (!environmentSet("DISPLAY") || !xDisplayReachable()) {
            return fail("no X display is reachable (DISPLAY=" +
                        std::string(environmentSet("DISPLAY") ? std::getenv("DISPLAY") : "") +
                        "); set VISTREL_PLATFORM=sim to run on a simulated desktop");
        }
        // The tray icon and the settings window live on the X server the backend splits.
        if (!environmentSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
#else
        return fail("this build has no X11 backend; set VISTREL_PLATFORM=sim to run on a simulated desktop");
#endif
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vistrel"));
    QApplication::setOrganizationName(QStringLiteral("Vistrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vistrel"));
    QApplication::setWindowIcon(vistrel::vistrelIcon());
    // A tray application: closing the settings window leaves it running.
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<vistrel::Platform> platform;
    if (simulated) {
        platform = vistrel::makeSimPlatform();
    } else {
#ifdef VISTREL_WITH_X11
        std::string error;
        platform = vistrel::makeX11Platform(&error);
        if (!platform) return fail(error.empty() ? std::string("the X server cannot be used") : error);
#endif
    }

    vistrel::TerminationSignals terminationSignals;
    vistrel::AppDelegate delegate(*platform);

    // Qt has taken its own options (-platform, -display, ...) out by now.
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments())
        arguments.push_back(argument.toLocal8Bit().toStdString());
    const vistrel::CommandLine line = vistrel::parseCommandLine(arguments);
    QMetaObject::invokeMethod(
        &delegate, [&delegate, line] { delegate.applicationDidFinishLaunching(line); }, Qt::QueuedConnection);

    return application.exec();
}
