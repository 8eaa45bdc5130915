#include "gnome_session_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "files.h"

extern char** environ;

namespace vistrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Variables of the desktop this test runs in, which a private session must not see.
bool inherited(const std::string& entry) {
    // Entries ending in "=" match one variable; "PIPEWIRE_" and "XDG_SESSION_" match every
    // variable whose name begins that way, such as XDG_SESSION_TYPE.
    static const char* const dropped[] = {
        "DISPLAY=",           "WAYLAND_DISPLAY=", "WAYLAND_SOCKET=", "DBUS_SESSION_BUS_ADDRESS=",
        "XDG_RUNTIME_DIR=",   "PIPEWIRE_",        "XDG_SESSION_",    "HOME=",
        "XDG_CONFIG_HOME=",   "XDG_DATA_HOME=",   "XDG_STATE_HOME=", "XDG_CACHE_HOME=",
        "GSETTINGS_BACKEND=", "QT_QPA_PLATFORM="};
    for (const char* prefix : dropped) {
        // Searching backwards from position 0 can only match at the start, so "HOME=" does not
        // match inside "XDG_CONFIG_HOME=/x".
        if (entry.rfind(prefix, 0) == 0) {
            return false;
        }
    }
    return true;
}

// Directories of sessions whose test process died without its destructor (a signal, a
// time limit): their processes went with it, so the files can go too.
void removeOrphanedDirectories() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
        const std::string name = entry.path().filename().string();
        // Must stay the same as the beginning of the mkdtemp template in the constructor.
        if (name.rfind("vistrel-gnome-", 0) != 0) {
            continue;
        }
        std::ifstream in(entry.path() / "owner");
        pid_t owner = 0;
        // Signal 0 only asks whether the process exists. ESRCH means it is gone, while EPERM means
        // it runs under another user, so the directory stays. A directory with no readable owner
        // yet, such as one another process is just making, fails the first test and stays too.
        if (in >> owner && owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            std::filesystem::remove_all(entry.path(), ec);
        }
    }
}

constexpr const char* kWindowListExtension = "vistrel-test-windows@vistrel";

// Writes a short text to a file in a child between fork and exec, where nothing may
// allocate.
bool writeIn(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    ::close(fd);
    return written;
}

// Gives the calling (forked) process a mount namespace of its own in which an empty
// tmpfs covers /run/systemd: GNOME Shell then sees no systemd and uses its dummy login
// manager. As root that is one unshare; a user who may not make mount namespaces gets
// one in a user namespace of its own that maps the user to itself.
bool hideSystemd(uid_t uid, gid_t gid) {
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        char map[64];
        std::snprintf(map, sizeof map, "%u %u 1", static_cast<unsigned>(uid), static_cast<unsigned>(uid));
        if (!writeIn("/proc/self/uid_map", map) || !writeIn("/proc/self/setgroups", "deny")) {
            return false;
        }
        std::snprintf(map, sizeof map, "%u %u 1", static_cast<unsigned>(gid), static_cast<unsigned>(gid));
        if (!writeIn("/proc/self/gid_map", map)) {
            return false;
        }
    }
    // Mounts made here stay here, and the machine's never change.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    struct stat st {};
    if (::stat("/run/systemd", &st) != 0) {
        return true;
    }
    return ::mount("tmpfs", "/run/systemd", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") == 0;
}

// A system bus for GNOME Shell's clients of logind, AccountsService and the like, of
// which none answers: each then takes its fallback, as on a machine without them.
void writeSystemBusConfig(const std::string& path, const std::string& socket) {
    std::ofstream(path)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>unix:path="
        << socket
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow receive_sender=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

}  // namespace

GnomeSession::GnomeSession(std::vector<std::string> monitors, Compositor compositor, bool vistrelExtension)
    : compositor_(compositor) {
    // A client of a session that has stopped may still write to its sockets.
    ::signal(SIGPIPE, SIG_IGN);
    const auto started = Clock::now();
    removeOrphanedDirectories();
    char dirTemplate[] = "/tmp/vistrel-gnome-XXXXXX";
    if (!::mkdtemp(dirTemplate)) {
        throw std::runtime_error("cannot make a directory for the GNOME session");
    }
    directory_ = dirTemplate;
    std::ofstream(directory_ + "/owner") << ::getpid() << "\n";
    runtimeDir_ = directory_ + "/run";
    for (const char* sub : {"/run", "/home", "/config", "/data", "/state", "/cache"}) {
        ::mkdir((directory_ + sub).c_str(), 0700);
    }

    for (char** e = environ; *e; ++e) {
        if (inherited(*e)) {
            environment_.emplace_back(*e);
        }
    }
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"XDG_RUNTIME_DIR", runtimeDir_},
             {"HOME", directory_ + "/home"},
             {"XDG_CONFIG_HOME", directory_ + "/config"},
             {"XDG_DATA_HOME", directory_ + "/data"},
             {"XDG_STATE_HOME", directory_ + "/state"},
             {"XDG_CACHE_HOME", directory_ + "/cache"},
             {"GSETTINGS_BACKEND", compositor == Compositor::Shell ? "keyfile" : "memory"},
             {"NO_AT_BRIDGE", "1"}}) {
        environment_.push_back(key + "=" + value);
    }
    if (compositor_ == Compositor::Shell) {
        // The shell's settings in a file of the session's own, with the tests' window list
        // extension enabled (it says where the windows are, which no D-Bus service of
        // mutter does).
        const std::filesystem::path extensions = directory_ + "/data/gnome-shell/extensions";
        std::vector<std::pair<const char*, const char*>> loaded = {
            {kWindowListExtension, VISTREL_WINDOW_LIST_EXTENSION_DIR}};
        if (vistrelExtension) loaded.emplace_back(kVistrelExtension, VISTREL_SHELL_EXTENSION_DIR);
        std::string enabled;
        for (const auto& [uuid, source] : loaded) {
            std::filesystem::create_directories(extensions / uuid);
            for (const char* file : {"metadata.json", "extension.js"}) {
                std::filesystem::copy_file(std::filesystem::path(source) / file, extensions / uuid / file);
            }
            enabled += std::string(enabled.empty() ? "'" : ", '") + uuid + "'";
        }
        std::filesystem::create_directories(directory_ + "/config/glib-2.0/settings");
        std::ofstream(directory_ + "/config/glib-2.0/settings/keyfile")
            << "[org/gnome/shell]\n"
            << "enabled-extensions=[" << enabled << "]\n"
            << "disable-user-extensions=false\n"
            << "disable-extension-version-validation=true\n";
    }
    // Mutter renders in software (llvmpipe), by default on a thread per core: a few
    // threads keep the tests that run beside a session's paint from being starved.
    if (!std::getenv("LP_NUM_THREADS")) {
        environment_.emplace_back("LP_NUM_THREADS=2");
    }

    busAddress_ = startBus({"dbus-daemon", "--session", "--address=unix:path=" + runtimeDir_ + "/bus"},
                           directory_ + "/dbus.log", bus_);
    environment_.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    if (compositor_ == Compositor::Shell) {
        writeSystemBusConfig(directory_ + "/system-bus.conf", runtimeDir_ + "/system_bus");
        environment_.push_back("DBUS_SYSTEM_BUS_ADDRESS=" +
                               startBus({"dbus-daemon", "--config-file=" + directory_ + "/system-bus.conf"},
                                        directory_ + "/system-dbus.log", systemBus_));
    }

    pipewire_ = spawn({"pipewire"}, directory_ + "/pipewire.log");
    const std::string socket = runtimeDir_ + "/pipewire-0";
    const auto pipewireDeadline = Clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(socket)) {
        if (Clock::now() > pipewireDeadline || !pipewire_.running()) {
            stop();
            throw std::runtime_error("PipeWire did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    wireplumber_ = spawn({"wireplumber"}, directory_ + "/wireplumber.log");

    const bool shell = compositor_ == Compositor::Shell;
    std::vector<std::string> mutter = {shell ? "gnome-shell" : "mutter",
                                       "--headless",
                                       "--wayland",
                                       "--no-x11",
                                       "--wayland-display",
                                       waylandDisplay_};
    for (const auto& size : monitors) {
        mutter.push_back("--virtual-monitor");
        mutter.push_back(size);
    }
    mutter_ =
        spawn(mutter, directory_ + "/mutter.log", -1, shell ? Namespace::WithoutSystemd : Namespace::Shared);

    // Mutter takes DisplayConfig last, once its monitors are configured; GNOME Shell
    // takes its own name once its JavaScript is up.
    const QString connectionName =
        QStringLiteral("vistrel-fixture-%1").arg(QString::fromStdString(directory_));
    bool ready = false;
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QString::fromStdString(busAddress_), connectionName);
        std::vector<const char*> names = {"org.gnome.Mutter.ScreenCast", "org.gnome.Mutter.RemoteDesktop",
                                          "org.gnome.Mutter.DisplayConfig"};
        if (shell) {
            names.push_back("org.gnome.Shell");
            names.push_back("org.vistrel.TestWindows");
        }
        const auto deadline = Clock::now() + std::chrono::seconds(shell ? 60 : 30);
        while (!ready && Clock::now() < deadline && mutter_.running()) {
            ready = bus.isConnected();
            for (const char* name : names) {
                ready = ready && bus.interface()->isServiceRegistered(QString::fromLatin1(name)).value();
            }
            if (!ready) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // The shell opens its overview, where windows are shown as thumbnails, at the end
        // of its start, which it logs; a user leaves it with their first window. Leave it
        // here, once it has been opened, and wait until it has gone.
        while (ready && shell &&
               logTail(std::string::npos).find("GNOME Shell started at") == std::string::npos) {
            if (Clock::now() >= deadline || !mutter_.running()) {
                ready = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The extensions are enabled one after another; Vistrel's answers once it is.
        while (ready && vistrelExtension) {
            QDBusMessage get = QDBusMessage::createMethodCall(
                QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/vistrel/Shell"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.vistrel.Shell1") << QStringLiteral("Version");
            if (bus.call(get).type() == QDBusMessage::ReplyMessage) break;
            if (Clock::now() >= deadline || !mutter_.running()) {
                ready = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto overviewActive = [&bus]() -> std::optional<bool> {
            QDBusMessage get = QDBusMessage::createMethodCall(
                QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive");
            const QDBusMessage reply = bus.call(get);
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                return std::nullopt;
            }
            return reply.arguments().at(0).value<QDBusVariant>().variant().toBool();
        };
        while (ready && shell && overviewActive() != std::optional<bool>(false)) {
            if (Clock::now() >= deadline || !mutter_.running()) {
                ready = false;
                break;
            }
            QDBusMessage set = QDBusMessage::createMethodCall(
                QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
            set << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive")
                << QVariant::fromValue(QDBusVariant(false));
            bus.call(set);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    if (!ready) {
        const std::string log = logTail();
        stop();
        throw std::runtime_error(std::string(shell ? "headless GNOME Shell" : "headless mutter") +
                                 " did not start:\n" + log);
    }
    startSeconds_ = std::chrono::duration<double>(Clock::now() - started).count();
}

// The processes go first, since they still write logs and sockets into the directory. The error
// code keeps remove_all from throwing out of a destructor.
GnomeSession::~GnomeSession() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
}

// A bus prints its address on a pipe once it listens.
std::string GnomeSession::startBus(const std::vector<std::string>& argv, const std::string& log,
                                   ChildProcess& bus) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        stop();
        throw std::runtime_error("no pipe for a private bus");
    }
    std::vector<std::string> args = argv;
    args.push_back("--nofork");
    args.push_back("--print-address=" + std::to_string(fds[1]));
    bus = spawn(args, log, fds[1]);
    ::close(fds[1]);
    std::string address;
    pollfd p{fds[0], POLLIN, 0};
    char buffer[512];
    while (address.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        address.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (address.find('\n') == std::string::npos) {
        stop();
        throw std::runtime_error("a private bus did not start (" + argv.back() + ")");
    }
    return address.substr(0, address.find('\n'));
}

ChildProcess GnomeSession::spawn(const std::vector<std::string>& argv, const std::string& log, int keepFd,
                                 Namespace ns) {
    Launch launch{.argv = argv,
                  .environment = environment_,
                  .output = log,
                  .closeOthers = true,
                  .ownGroup = true,
                  // SIGKILL: a mutter whose bus and parent are gone may not get through its
                  // own SIGTERM path.
                  .deathSignal = SIGKILL};
    if (keepFd >= 0) {
        launch.descriptors = {{keepFd, keepFd}};
    }
    if (ns == Namespace::WithoutSystemd) {
        launch.beforeStart = [uid = ::getuid(), gid = ::getgid()]() -> const char* {
            return hideSystemd(uid, gid)
                       ? nullptr
                       : "vistrel test fixture: no mount namespace to hide /run/systemd in\n";
        };
    }
    return ChildProcess(launch);
}

void GnomeSession::stop() {
    mutter_.stop();
    wireplumber_.stop();
    pipewire_.stop();
    systemBus_.stop();
    bus_.stop();
}

// WAYLAND_DISPLAY is added to a copy, so the session's own processes are not started with it.
std::vector<std::string> GnomeSession::clientEnvironment() const {
    std::vector<std::string> env = environment_;
    env.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
    return env;
}

std::vector<GnomeSession::ShownWindow> GnomeSession::windows() const {
    std::vector<ShownWindow> windows;
    if (compositor_ != Compositor::Shell) {
        return windows;
    }
    const QString name = QStringLiteral("vistrel-fixture-windows-%1").arg(QString::fromStdString(directory_));
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress_), name);
        const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.vistrel.TestWindows"), QStringLiteral("/org/vistrel/TestWindows"),
            QStringLiteral("org.vistrel.TestWindows"), QStringLiteral("List")));
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QString title, app;
                ShownWindow w;
                list.beginStructure();
                list >> title >> app >> w.x >> w.y >> w.width >> w.height >> w.shown;
                list.endStructure();
                w.title = title.toStdString();
                w.appId = app.toStdString();
                windows.push_back(w);
            }
            list.endArray();
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return windows;
}

// Changes the whole process: with two sessions the last one exported counts, and the value
// outlives the session.
void GnomeSession::exportRuntimeDirectory() const { ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1); }

std::string GnomeSession::logTail(std::size_t bytes) const {
    return fileTail(directory_ + "/mutter.log", bytes);
}

}  // namespace vistrel::testing
