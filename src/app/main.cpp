// The `vistrel` executable: picks the platform backend, then runs the tray application.
//   VISTREL_PLATFORM=sim  a simulated desktop with one 5120 x 1440 monitor
//   otherwise             GNOME's Wayland session when XDG_SESSION_TYPE is "wayland",
//                         else the X server named by DISPLAY
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/app_icon.h"
#include "app/backend_choice.h"
#include "app/command_line.h"
#include "app/control_service.h"
#include "app/qt_options.h"
#include "app/single_instance.h"
#include "app/termination_signals.h"
#include "core/log.h"
#include "core/trace.h"
#include "platform/qt/qt_app_services.h"
#include "platform/qt/stderr_console.h"
#include "platform/sim/sim_platform.h"

#ifdef VISTREL_WITH_GNOME
#include <QDBusConnection>

#include "platform/gnome/gnome_guardian.h"
#include "platform/gnome/gnome_platform.h"
#include "platform/gnome/mutter_services.h"
#include "platform/gnome/qt_wayland_outputs.h"
#endif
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

// The console every line of this process goes to, the guardian's too.
vistrel::Console& console() {
    static vistrel::StderrConsole console;
    return console;
}

int fail(const std::string& message) {
    vistrel::log(console(), vistrel::LogLevel::Error, message);
    return 1;
}

// Letters and digits of `text` as they are, anything else as "_", for a D-Bus name.
QString nameCharacters(const QString& text) {
    QString safe;
    for (const QChar c : text) safe += c.isLetterOrNumber() && c.unicode() < 128 ? c : QChar(u'_');
    return safe;
}

// The display's name in D-Bus name characters, one Vistrel per display: "Display1" for
// ":1", ":1.0" and "unix:1" alike, "Host_example_org_Display1" for "example.org:1",
// "Wayland_wayland_0" for the Wayland display "wayland-0".
QString displayKey(bool simulated, bool wayland) {
    if (simulated) return QStringLiteral("Simulated");
    if (wayland) {
        const QString name = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
        return QStringLiteral("Wayland_") + nameCharacters(name);
    }
    QString key = QStringLiteral("Display");
#ifdef VISTREL_WITH_X11
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(std::getenv("DISPLAY"), &host, &display, nullptr)) {
        const QString hostName = QString::fromLocal8Bit(host ? host : "");
        std::free(host);
        if (!hostName.isEmpty() && hostName != QLatin1String("unix"))
            key = QStringLiteral("Host_") + nameCharacters(hostName) + QStringLiteral("_Display");
        key += QString::number(display);
    }
#endif
    return key;
}

#ifdef VISTREL_WITH_X11
// Whether the X server named by DISPLAY answers, asked before Qt would abort on it.
bool xDisplayReachable() {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    // ":1.5" opens the server, but Qt needs the screen too.
    const bool reachable = connection && xcb_connection_has_error(connection) == 0 && screen >= 0 &&
                           screen < xcb_setup_roots_length(xcb_get_setup(connection));
    if (connection) xcb_disconnect(connection);
    return reachable;
}
#endif

// Whether the Wayland compositor named by WAYLAND_DISPLAY (a socket name under
// XDG_RUNTIME_DIR, or a path) takes connections, asked before Qt would abort on it.
bool waylandDisplayReachable(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool absolute = !name.empty() && name.front() == '/';
    if (!absolute && !runtime) return false;
    const std::string path = absolute ? name : std::string(runtime) + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool reachable = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return reachable;
}

// A split's guardian is this program run in a mode of its own; its exit status when the
// arguments ask for one.
std::optional<int> runGuardian(int argc, char** argv) {
    const std::vector<vistrel::GuardianMode> guardians = {
#ifdef VISTREL_WITH_X11
        vistrel::x11::guardianMode(),
#endif
#ifdef VISTREL_WITH_GNOME
        vistrel::gnome::guardianMode(),
#endif
    };
    return vistrel::runGuardianIfAsked(argc, argv, guardians);
}

// The command line as read before Qt starts: Qt's own options apart, the rest parsed.
struct Arguments {
    vistrel::QtOptions qt;
    vistrel::CommandLine line;
};

Arguments readArguments(int argc, char** argv) {
    std::vector<std::string> raw;
    for (int k = 0; k < argc; ++k) raw.emplace_back(argv[k]);
    // The base-directory rules: a relative path in these is ignored, as if unset.
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        if (const char* value = std::getenv(name); value && *value != '/') ::unsetenv(name);
    }
    Arguments arguments;
    // Qt's own options, refused later where Qt would abort on them.
    arguments.qt = vistrel::splitQtOptions(raw);
    arguments.line = vistrel::parseCommandLine(arguments.qt.rest);
    return arguments;
}

int printHelpOrVersion(const vistrel::CommandLine& line) {
    const std::string text = line.help ? vistrel::helpText() : vistrel::versionText();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The desktop this process runs on, as the environment tells before any backend opens.
struct Desktop {
    bool simulated = false;
    bool wayland = false;
    vistrel::DesktopFacts facts;
    QString key;  // the display's, for the single instance
};

vistrel::Result<Desktop> readDesktop(const vistrel::QtOptions& qt) {
    if (!qt.refusal.empty()) return vistrel::Error(qt.refusal);
    // The split and the windows are on one X server: the one -display names.
    if (qt.display) ::setenv("DISPLAY", qt.display->c_str(), 1);

    Desktop desktop;
    const char* requested = std::getenv("VISTREL_PLATFORM");
    desktop.simulated = requested && std::string(requested) == "sim";
    if (requested && *requested && !desktop.simulated)
        return vistrel::Error("VISTREL_PLATFORM must be \"sim\" or unset, not \"" + std::string(requested) +
                              "\"");
    vistrel::DesktopFacts& facts = desktop.facts;
    if (const char* type = std::getenv("XDG_SESSION_TYPE")) facts.sessionType = type;
    if (const char* display = std::getenv("DISPLAY")) facts.display = display;
#ifdef VISTREL_WITH_X11
    facts.x11Built = true;
#endif
#ifdef VISTREL_WITH_GNOME
    facts.gnomeBuilt = true;
#endif
    desktop.wayland = facts.sessionType == "wayland";
    desktop.key = displayKey(desktop.simulated, desktop.wayland);
    return desktop;
}

// A command line that only asks about or stops a running Vistrel needs no display of its
// own: with none reachable, none can be running there.
int answerWithoutLaunching(int argc, char** argv, const Desktop& desktop, const vistrel::CommandLine& line) {
    QCoreApplication application(argc, argv);
    const auto running = vistrel::RemoteInstance::find(desktop.key);
    if (!running) return fail(running.error().text);
    if (*running) return vistrel::handOver(**running, line, console());
    return vistrel::answerWithoutInstance(line, console());
}

// Sets the Qt platform the backend needs, and checks it before Qt could abort on it.
vistrel::Status chooseQtPlatform(Desktop& desktop, const vistrel::QtOptions& qt) {
    vistrel::DesktopFacts& facts = desktop.facts;
    std::string backendName = "sim";
    if (desktop.simulated) {
        // The simulated desktop needs no display; without one the windows are drawn
        // off screen, which the snapshot mode can still save.
        if (!environmentSet("QT_QPA_PLATFORM") && !qt.platform && !environmentSet("DISPLAY") &&
            !environmentSet("WAYLAND_DISPLAY")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    } else if (!desktop.wayland) {
        backendName = "x11";
#ifdef VISTREL_WITH_X11
        facts.xDisplayReachable = !facts.display.empty() && xDisplayReachable();
#endif
        if (auto chosen = vistrel::chooseBackend(facts); !chosen) return std::move(chosen).error();
        // The tray icon and the settings window live on the X server the backend splits.
        if (!environmentSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        backendName = "gnome";
        facts.waylandDisplay =
            environmentSet("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "wayland-0";
        facts.waylandDisplayReachable = waylandDisplayReachable(facts.waylandDisplay);
        if (!facts.waylandDisplayReachable) return vistrel::chooseBackend(facts).error();
        // On Wayland the composite window must be the compositor's own client.
        if (!environmentSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "wayland");
    }

    const std::string platformName =
        qt.platform ? *qt.platform
                    : (environmentSet("QT_QPA_PLATFORM") ? std::string(std::getenv("QT_QPA_PLATFORM"))
                                                         : std::string("xcb"));
    std::vector<std::string> folders;
    if (environmentSet("QT_QPA_PLATFORM_PLUGIN_PATH"))
        for (const QString& folder : QString::fromLocal8Bit(std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH"))
                                         .split(u':', Qt::SkipEmptyParts))
            folders.push_back(folder.toStdString());
    if (environmentSet("QT_PLUGIN_PATH"))
        for (const QString& folder :
             QString::fromLocal8Bit(std::getenv("QT_PLUGIN_PATH")).split(u':', Qt::SkipEmptyParts))
            folders.push_back(folder.toStdString() + "/platforms");
    folders.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms");
    if (std::string refusal = vistrel::qtPlatformRefusal(platformName, backendName, folders);
        !refusal.empty())
        return vistrel::Error(refusal);
#ifdef VISTREL_WITH_X11
    // Qt's xcb platform aborts on a display it cannot open, or a screen it has not.
    if (platformName.substr(0, platformName.find(':')) == "xcb" && !xDisplayReachable())
        return vistrel::Error(
            "the X display \"" + std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") +
            "\" cannot be opened, or has no such screen, so Qt cannot show Vistrel's windows there");
#endif
    return {};
}

// A Vistrel already running on this display takes the command line, and this one ends
// with the exit status; nothing when this one holds the display now.
std::optional<int> handOverToRunning(vistrel::SingleInstance& instance, const Desktop& desktop,
                                     const vistrel::CommandLine& line) {
    if (instance.claim()) return std::nullopt;
    // The one holding the display may be starting or ending right now.
    for (int attempt = 0; attempt < 30; ++attempt) {
        const auto running = vistrel::RemoteInstance::find(desktop.key);
        if (!running) return fail(running.error().text);
        if (*running) return vistrel::handOver(**running, line, console());
        if (instance.claim()) return std::nullopt;
        QThread::msleep(100);
    }
    return fail("another Vistrel holds this display (" + instance.where().toStdString() +
                ") but does not answer");
}

// The backend of the desktop, once the application's event loop exists. The simulated
// desktop brings its own session's services; a real backend is handed Qt's.
vistrel::Result<std::unique_ptr<vistrel::Platform>> openPlatform(Desktop& desktop) {
    if (desktop.simulated) {
        auto sim = vistrel::makeSimPlatform();
        sim->console().echoTo(&console());
        return std::unique_ptr<vistrel::Platform>(std::move(sim));
    }
    std::unique_ptr<vistrel::Platform> platform;
    if (desktop.wayland) {
#ifdef VISTREL_WITH_GNOME
        const QDBusConnection bus = QDBusConnection::sessionBus();
        desktop.facts.sessionBusReachable = bus.isConnected();
        if (desktop.facts.sessionBusReachable) {
            const vistrel::gnome::MutterServices services = vistrel::gnome::probeMutterServices(bus);
            desktop.facts.mutterCanSplit = services.canSplit();
            const bool anyOfMutter =
                services.displayConfig || services.screenCastVersion > 0 || services.remoteDesktopVersion > 0;
            if (anyOfMutter) desktop.facts.mutterMissing = services.missing().toStdString();
        }
#endif
        if (auto chosen = vistrel::chooseBackend(desktop.facts); !chosen) return std::move(chosen).error();
#ifdef VISTREL_WITH_GNOME
        // A layout a split that crashed left behind is put back here, before anything
        // reads the monitors.
        platform = vistrel::gnome::GnomePlatform::open(bus, std::make_unique<vistrel::QtAppServices>());
#endif
    } else {
#ifdef VISTREL_WITH_X11
        auto opened = vistrel::X11Platform::open({}, std::make_unique<vistrel::QtAppServices>());
        if (!opened) return std::move(opened).error();
        platform = std::move(*opened);
#endif
    }
    return platform;
}

// The tray application, until it quits.
int run(int argc, char** argv, Desktop& desktop, const vistrel::CommandLine& line) {
    // The trace file is opened before any thread starts, rather than by the first line,
    // which a painting thread may write while another closes its descriptors.
    if (vistrel::Trace::enabled()) vistrel::Trace::log("launch pid=" + std::to_string(::getpid()));
#ifdef VISTREL_WITH_GNOME
    // Monitors come and go under a split: Qt 6.4 must survive one that goes at once.
    vistrel::gnome::guardQtWaylandOutputs();
#endif
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vistrel"));
    QApplication::setOrganizationName(QStringLiteral("Vistrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vistrel"));
    QApplication::setWindowIcon(vistrel::vistrelIcon());
    // Names the desktop entry, which Wayland compositors match the windows to.
    QApplication::setDesktopFileName(QStringLiteral("org.vistrel.Vistrel"));
    // A tray application: closing the settings window leaves it running.
    QApplication::setQuitOnLastWindowClosed(false);
    // From here on a termination signal quits normally, which stops a split.
    vistrel::TerminationSignals terminationSignals;

    vistrel::SingleInstance instance(desktop.key);
    if (const auto status = handOverToRunning(instance, desktop, line)) return *status;
    if (!instance.unreachable().empty()) {
        vistrel::log(
            console(), vistrel::LogLevel::Warning,
            instance.unreachable() +
                (instance.onBus()
                     ? ": vistrel --status, --toggle and the like reach this Vistrel over D-Bus only"
                     : ", and there is no session bus: vistrel --status, --toggle and the like cannot "
                       "reach this Vistrel; the tray menu, the settings window and the hot key still "
                       "work"));
    }

    auto platform = openPlatform(desktop);
    if (!platform) return fail(platform.error().text);

    vistrel::AppDelegate delegate(**platform);
    terminationSignals.setQuit([&delegate] { delegate.quit(); });

    vistrel::ControlService control(delegate);
    instance.serve(control);
    QMetaObject::invokeMethod(
        &delegate, [&delegate, line] { delegate.launch(line); }, Qt::QueuedConnection);

    // Qt's xcb plugin calls exit() when its own connection breaks, while this program's
    // threads still run: the static destructors would race them and crash. The split's
    // guardian puts the desktop back; such an exit ends the process at once.
    static bool returned = false;
    std::atexit([] {
        if (!returned) std::_Exit(1);
    });
    const int status = application.exec();
    terminationSignals.setQuit({});  // the delegate goes first
    returned = true;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    vistrel::installProcessConsole(&console());
    if (const auto status = runGuardian(argc, argv)) return *status;
    const Arguments arguments = readArguments(argc, argv);
    // Answered before anything needs a display.
    if (arguments.line.help || arguments.line.version) return printHelpOrVersion(arguments.line);
    auto desktop = readDesktop(arguments.qt);
    if (!desktop) return fail(desktop.error().text);
    if (vistrel::answersWithoutLaunching(arguments.line))
        return answerWithoutLaunching(argc, argv, *desktop, arguments.line);
    if (const vistrel::Status ready = chooseQtPlatform(*desktop, arguments.qt); !ready)
        return fail(ready.error().text);
    return run(argc, argv, *desktop, arguments.line);
}
