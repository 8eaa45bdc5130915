#include "platform/x11/x11_system_services.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vistrel::x11 {

namespace fs = std::filesystem;

namespace {

// A desktop entry's Exec value: the path quoted, with the characters the quoting
// reserves escaped.
std::string execValue(const std::string& path) {
    std::string quoted = "\"";
    for (char ch : path) {
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted += '\\';
        if (ch == '%') quoted += '%';
        quoted += ch;
    }
    return quoted + "\"";
}

}  // namespace

std::string X11LoginItem::entryPath() {
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = fs::path(home) / ".config";
    } else {
        config = fs::path(".config");
    }
    return (config / "autostart" / "vistrel.desktop").string();
}

bool X11LoginItem::isEnabled() {
    std::ifstream in(entryPath());
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true") return false;
    }
    return true;
}

std::optional<std::string> X11LoginItem::registerItem() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "Could not find the Vistrel executable: " + ec.message();
    const fs::path path = entryPath();
    fs::create_directories(path.parent_path(), ec);
    if (ec) return "Could not create " + path.parent_path().string() + ": " + ec.message();
    std::ofstream out(path, std::ios::trunc);
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vistrel\n"
           "Comment=Split a wide monitor into panes\n"
           "Exec="
        << execValue(exe.string())
        << "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
    out.close();
    if (!out) return "Could not write " + path.string();
    return std::nullopt;
}

std::optional<std::string> X11LoginItem::unregisterItem() {
    std::error_code ec;
    fs::remove(entryPath(), ec);
    if (ec) return "Could not remove " + entryPath() + ": " + ec.message();
    return std::nullopt;
}

X11ScreenChanges::X11ScreenChanges() {
    burst_.setSingleShot(true);
    burst_.setInterval(kBurstMilliseconds);
    QObject::connect(&burst_, &QTimer::timeout, [this] { notify(); });
}

ScreenChangeNotifications::Token X11ScreenChanges::addObserver(std::function<void()> observer) {
    const Token token = next_++;
    observers_[token] = std::move(observer);
    return token;
}

void X11ScreenChanges::removeObserver(Token token) { observers_.erase(token); }

void X11ScreenChanges::changed() { burst_.start(); }

void X11ScreenChanges::notify() {
    // An observer may remove observers: call the ones present now, if still present.
    std::vector<Token> tokens;
    for (const auto& [token, observer] : observers_) tokens.push_back(token);
    for (Token token : tokens) {
        auto it = observers_.find(token);
        if (it != observers_.end()) {
            auto observer = it->second;
            observer();
        }
    }
}

PlatformTexts x11Texts() {
    PlatformTexts t;
    t.virtualDisplaysRefused = "The X server refused to create the virtual displays.";
    t.screenRecordingDenied =
        "The X server does not let Vistrel read the screen. Allow this client in the X server's access "
        "control, then quit and reopen Vistrel.";
    t.screenNotFound = "Physical monitor not found as an X screen";
    t.notCapturableSuffix = " is not visible to the X server";
    t.fullScreenNote =
        "Each pane is a monitor of its own to the X server: maximise or go full screen inside one pane "
        "with your window manager. Toggle the split anytime with Ctrl+Alt+Super+P.";
    // X has no Spaces; the warning is never shown (spacesSpanDisplays is false).
    t.separateSpacesWarning = "";
    t.systemSettingsOwner = "Arandr";
    return t;
}

}  // namespace vistrel::x11
