#include "platform/x11/saved_configuration.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/x11/layout_apply.h"

namespace vistrel::x11 {

namespace {

using nlohmann::json;

json panningJson(const Panning& p) {
    return json::array({p.left, p.top, p.width, p.height, p.trackLeft, p.trackTop, p.trackWidth,
                        p.trackHeight, p.borderLeft, p.borderTop, p.borderRight, p.borderBottom});
}

Panning panningOf(const json& j) {
    Panning p;
    if (!j.is_array() || j.size() != 12) return p;
    p.left = j[0];
    p.top = j[1];
    p.width = j[2];
    p.height = j[3];
    p.trackLeft = j[4];
    p.trackTop = j[5];
    p.trackWidth = j[6];
    p.trackHeight = j[7];
    p.borderLeft = j[8];
    p.borderTop = j[9];
    p.borderRight = j[10];
    p.borderBottom = j[11];
    return p;
}

// Monitor names are another client's bytes in any encoding: ones that are not UTF-8
// are kept as their bytes, which JSON text cannot hold as a string.
bool validUtf8(const std::string& text) {
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

void putName(json& j, const std::string& name) {
    if (validUtf8(name)) {
        j["name"] = name;
    } else {
        j["nameBytes"] = std::vector<std::uint8_t>(name.begin(), name.end());
    }
}

std::string nameOf(const json& j) {
    if (j.contains("nameBytes")) {
        const auto bytes = j.at("nameBytes").get<std::vector<std::uint8_t>>();
        return std::string(bytes.begin(), bytes.end());
    }
    return j.at("name").get<std::string>();
}

// A file-name-safe form of a display name such as ":0" or "host:10.0".
std::string fileNameOf(const std::string& displayName) {
    std::string out = "x11-restore-";
    for (char ch : displayName.empty() ? std::string(":0") : displayName) {
        out += (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.') ? ch : '_';
    }
    return out + ".json";
}

}  // namespace

SavedConfiguration SavedConfiguration::of(const RandrState& state, const std::string& displayName) {
    SavedConfiguration saved;
    saved.displayName = displayName;
    saved.pid = ::getpid();
    saved.started = processStartTime(saved.pid);
    saved.screenWidth = state.screenWidth;
    saved.screenHeight = state.screenHeight;
    saved.screenMmWidth = state.screenMmWidth;
    saved.screenMmHeight = state.screenMmHeight;
    for (const RandrCrtc& crtc : state.crtcs) {
        SavedCrtc s;
        s.crtc = crtc.id;
        // With panning the server reports the panning area; the scan-out origin is the
        // viewport's.
        s.x = static_cast<std::int16_t>(crtc.viewport.minX());
        s.y = static_cast<std::int16_t>(crtc.viewport.minY());
        s.mode = crtc.mode;
        s.rotation = crtc.rotation;
        s.outputs = crtc.outputs;
        s.panning = crtc.panning;
        saved.crtcs.push_back(std::move(s));
    }
    saved.primary = state.primary;
    for (const RandrMonitor& m : state.monitors) {
        if (m.automatic) continue;
        saved.monitors.push_back(
            {m.nameText, m.primary, m.x, m.y, m.width, m.height, m.mmWidth, m.mmHeight, m.outputs});
    }
    return saved;
}

std::string SavedConfiguration::toJson() const {
    json j;
    j["display"] = displayName;
    j["token"] = token;
    j["pid"] = pid;
    j["started"] = started;
    j["screen"] = json::array({screenWidth, screenHeight, screenMmWidth, screenMmHeight});
    j["crtcs"] = json::array();
    for (const SavedCrtc& c : crtcs) {
        j["crtcs"].push_back({{"crtc", c.crtc},
                              {"x", c.x},
                              {"y", c.y},
                              {"mode", c.mode},
                              {"rotation", c.rotation},
                              {"outputs", c.outputs},
                              {"panning", panningJson(c.panning)}});
    }
    j["primary"] = primary;
    j["monitors"] = json::array();
    for (const SavedMonitor& m : monitors) {
        json monitor = {{"primary", m.primary},
                        {"geometry", json::array({m.x, m.y, m.width, m.height, m.mmWidth, m.mmHeight})},
                        {"outputs", m.outputs}};
        putName(monitor, m.name);
        j["monitors"].push_back(std::move(monitor));
    }
    j["published"] = published;
    // Nothing else comes from other clients; a display name that is not UTF-8 must
    // still not stop the configuration from being saved.
    return j.dump(1, ' ', false, json::error_handler_t::replace);
}

std::optional<SavedConfiguration> SavedConfiguration::fromJson(const std::string& text) {
    try {
        const json j = json::parse(text);
        SavedConfiguration s;
        s.displayName = j.at("display").get<std::string>();
        s.token = j.at("token").get<std::string>();
        s.pid = j.at("pid").get<std::int64_t>();
        s.started = j.at("started").get<std::string>();
        const json& screen = j.at("screen");
        s.screenWidth = screen.at(0);
        s.screenHeight = screen.at(1);
        s.screenMmWidth = screen.at(2);
        s.screenMmHeight = screen.at(3);
        for (const json& c : j.at("crtcs")) {
            SavedCrtc crtc;
            crtc.crtc = c.at("crtc");
            crtc.x = c.at("x");
            crtc.y = c.at("y");
            crtc.mode = c.at("mode");
            crtc.rotation = c.at("rotation");
            crtc.outputs = c.at("outputs").get<std::vector<xcb_randr_output_t>>();
            crtc.panning = panningOf(c.at("panning"));
            s.crtcs.push_back(std::move(crtc));
        }
        s.primary = j.at("primary");
        for (const json& m : j.at("monitors")) {
            SavedMonitor monitor;
            monitor.name = nameOf(m);
            monitor.primary = m.at("primary");
            const json& g = m.at("geometry");
            monitor.x = g.at(0);
            monitor.y = g.at(1);
            monitor.width = g.at(2);
            monitor.height = g.at(3);
            monitor.mmWidth = g.at(4);
            monitor.mmHeight = g.at(5);
            monitor.outputs = m.at("outputs").get<std::vector<xcb_randr_output_t>>();
            s.monitors.push_back(std::move(monitor));
        }
        s.published = j.at("published").get<std::vector<std::string>>();
        return s;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::string processStartTime(std::int64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) return {};
    // Field 22, counted after the command name, which may hold spaces and parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field)) return {};
    }
    return field;
}

namespace {
std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}
}  // namespace

std::string ownerOfThisProcess() {
    return hostName() + " " + std::to_string(::getpid()) + " " + processStartTime(::getpid());
}

bool ownerIsAnotherLiveRun(const std::string& owner) {
    std::istringstream in(owner);
    std::string host, started;
    std::int64_t pid = 0;
    if (!(in >> host >> pid >> started) || host != hostName() || pid <= 0 || pid == ::getpid()) return false;
    return processStartTime(pid) == started;
}

std::string recoveryFilePath(const std::string& displayName) {
    namespace fs = std::filesystem;
    fs::path dir;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        dir = fs::path(state) / "vistrel";
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        dir = fs::path(home) / ".local" / "state" / "vistrel";
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        dir = fs::path(runtime) / "vistrel";
    } else {
        dir = fs::temp_directory_path() / ("vistrel-" + std::to_string(::getuid()));
    }
    return (dir / fileNameOf(displayName)).string();
}

bool writeRecoveryFile(const std::string& path, const SavedConfiguration& saved) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!out) return false;
        out << saved.toJson();
        out.flush();
        if (!out) return false;
    }
    fs::rename(temporary, path, ec);
    return !ec;
}

std::optional<SavedConfiguration> readRecoveryFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return SavedConfiguration::fromJson(text.str());
}

int restoreConfiguration(Connection& c, const SavedConfiguration& saved) {
    ServerGrab grab(c);
    const auto state = readRandr(c);
    if (!state) return kErrorNoAnswer;
    LayoutTarget target;
    target.screenWidth = saved.screenWidth;
    target.screenHeight = saved.screenHeight;
    target.screenMmWidth = saved.screenMmWidth;
    target.screenMmHeight = saved.screenMmHeight;
    for (const SavedCrtc& s : saved.crtcs) {
        if (!state->crtc(s.crtc)) continue;  // gone with a changed server: nothing to put back
        if (s.mode != 0 && !state->mode(s.mode)) continue;
        target.crtcs.push_back({s.crtc, s.x, s.y, s.mode, s.rotation, s.outputs, s.panning});
    }
    // Every monitor this run published goes first, whatever else fails; the ones that
    // were there before come back.
    for (const std::string& name : saved.published) {
        if (state->monitor(name)) xcb_randr_delete_monitor(c, c.root(), c.atom(name));
    }
    for (const SavedMonitor& m : saved.monitors) {
        target.monitors.push_back(
            {m.name, m.primary, m.x, m.y, m.width, m.height, m.mmWidth, m.mmHeight, m.outputs});
    }
    if (saved.primary == 0 || state->output(saved.primary)) {
        target.primary = saved.primary;
    }
    int code = applyLayout(c, *state, target);
    // Even a refused step leaves no identity of the run behind.
    xcb_delete_property(c, c.root(), c.atom(kPanesProperty));
    xcb_delete_property(c, c.root(), c.atom(kSessionProperty));
    xcb_delete_property(c, c.root(), c.atom(kOwnerProperty));
    return code;
}

}  // namespace vistrel::x11
