// The `vistrel` executable: picks the platform backend, then runs the tray application.
//   VISTREL_PLATFORM=sim  a simulated desktop with one 5120 x 1440 monitor
//   otherwise             the X server named by DISPLAY
#include <QApplication>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/app_icon.h"
#include "app/command_line.h"
#include "app/control_service.h"
#include "app/single_instance.h"
#include "app/termination_signals.h"
#include "platform/qt/stderr_console.h"
#include "platform/sim/sim_platform.h"

#ifdef VISTREL_WITH_X11
#include <xcb/xcb.h>

#include "platform/x11/guardian.h"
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

// The display's name in D-Bus name characters, one Vistrel per display: "Display1" for
// ":1", ":1.0" and "unix:1" alike, "Host_example_org_Display1" for "example.org:1".
QString displayKey(bool simulated) {
    if (simulated) return QStringLiteral("Simulated");
    QString key = QStringLiteral("Display");
#ifdef VISTREL_WITH_X11
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(std::getenv("DISPLAY"), &host, &display, nullptr)) {
        const QString hostName = QString::fromLocal8Bit(host ? host : "");
        std::free(host);
        if (!hostName.isEmpty() && hostName != QLatin1String("unix")) {
            QString safe;
            for (const QChar c : hostName)
                safe += c.isLetterOrNumber() && c.unicode() < 128 ? c : QChar(u'_');
            key = QStringLiteral("Host_") + safe + QStringLiteral("_Display");
        }
        key += QString::number(display);
    }
#endif
    return key;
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
#ifdef VISTREL_WITH_X11
    // The guardian of an X11 split is this program run in a mode of its own.
    if (const auto status = vistrel::x11::runGuardianIfAsked(argc, argv)) return *status;
#endif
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
    // From here on a termination signal quits normally, which stops a split.
    vistrel::TerminationSignals terminationSignals;

    // Qt has taken its own options (-platform, -display, ...) out by now.
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments())
        arguments.push_back(argument.toLocal8Bit().toStdString());
    const vistrel::CommandLine line = vistrel::parseCommandLine(arguments);

    // A Vistrel already running on this display takes the options; this one ends. A
    // command line that only asks about or stops one never claims the display.
    vistrel::StderrConsole console;
    const QString key = displayKey(simulated);
    vistrel::SingleInstance instance(key);
    if (vistrel::answersWithoutLaunching(line)) {
        if (auto running = vistrel::RemoteInstance::find(key))
            return vistrel::handOver(*running, line, console);
        return vistrel::answerWithoutInstance(line, console);
    }
    if (!instance.claim()) {
        // The one holding the display may be starting or ending right now.
        for (int attempt = 0; attempt < 30; ++attempt) {
            if (auto running = vistrel::RemoteInstance::find(key))
                return vistrel::handOver(*running, line, console);
            if (instance.claim()) break;
            QThread::msleep(100);
        }
        if (!instance.isClaimed()) {
            return fail("another Vistrel holds this display (" + instance.where().toStdString() +
                        ") but does not answer");
        }
    }

    std::unique_ptr<vistrel::Platform> platform;
    if (simulated) {
        platform = vistrel::makeSimPlatform();
    } else {
#ifdef VISTREL_WITH_X11
        std::string error;
        platform = vistrel::X11Platform::open({}, &error);
        if (!platform) return fail(error.empty() ? std::string("the X server cannot be used") : error);
#endif
    }

    vistrel::AppDelegate delegate(*platform);

    vistrel::ControlService control(delegate);
    instance.serve(control);
    QMetaObject::invokeMethod(
        &delegate, [&delegate, line] { delegate.applicationDidFinishLaunching(line); }, Qt::QueuedConnection);

    // Qt's xcb plugin calls exit() when its own connection breaks, while this program's
    // threads still run: the static destructors would race them and crash. The split's
    // guardian puts the desktop back; such an exit ends the process at once.
    static bool returned = false;
    std::atexit([] {
        if (!returned) std::_Exit(1);
    });
    const int status = application.exec();
    returned = true;
    return status;
}
