/*
 * Keeps a display configuration to return to, as JSON in a file and in a root window property, and
 * later turns it into a change for the server as it then is. `of` captures a RandrState, toJson
 * and fromJson carry it through either store, and planRestore checks the saved values against the
 * present state. What no longer fits is replaced or dropped and noted in `skipped`, so a partly
 * outdated copy still yields a plan. The owner text pairs a process id with its start time,
 * because ids are reused.
 */
#include "platform/x11/saved_configuration.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/x11/layout_apply.h"

namespace vistrel::x11 {

namespace {

using nlohmann::json;

// The order of the twelve numbers is the stored format, and panningOf reads them back by position,
// so the two must change together.
json panningJson(const Panning& p) {
    return json::array({p.left, p.top, p.width, p.height, p.trackLeft, p.trackTop, p.trackWidth,
                        p.trackHeight, p.borderLeft, p.borderTop, p.borderRight, p.borderBottom});
}

// Anything but an array of twelve gives a default Panning, which is inactive, so the CRTC comes
// back without panning. An element that is not a number throws instead, and fromJson then rejects
// the whole text.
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
    // dump() is strict by default and throws a type_error on bytes that are not UTF-8, so the
    // library itself serves as the check.
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

// Writes exactly one of two keys, and nameOf looks for "nameBytes" first. The exact bytes matter
// because a monitor is found and set again by its name.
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
    // An empty name counts as ":0", so both give "x11-restore-_0.json"; "host:10.0" gives
    // "x11-restore-host_10.0.json". Slashes become underscores too, which keeps the result a
    // single path component.
    for (char ch : displayName.empty() ? std::string(":0") : displayName) {
        out += (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.') ? ch : '_';
    }
    return out + ".json";
}

}  // namespace

// Fills in only what the server state holds. The token, pid, start time and published names keep
// their defaults until the caller sets them.
SavedConfiguration SavedConfiguration::of(const RandrState& state, const std::string& displayName) {
    SavedConfiguration saved;
    saved.displayName = displayName;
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
        // The server derives automatic monitors from the lit CRTCs by itself; saving them would
        // turn them into fixed, client-defined ones on restore.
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

// Takes all or nothing: malformed text, a missing key or a value of the wrong type ends in the one
// catch below and gives no configuration. It checks form only; whether the ids and sizes suit the
// server is left to planRestore. `why` is written only on failure.
std::optional<SavedConfiguration> SavedConfiguration::fromJson(const std::string& text, std::string* why) {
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
    } catch (const json::exception& e) {
        if (why) *why = e.what();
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
    // The first field after the parenthesis is number 3, the process state, so twenty reads end on
    // field 22. A line that runs out earlier gives an empty text.
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field)) return {};
    }
    return field;
}

namespace {
std::string hostName() {
    // The buffer starts zeroed and the call is given one byte less than its size, so the name
    // stays terminated even when it is cut short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}
}  // namespace

std::string ownerOfThisProcess() {
    return hostName() + " " + std::to_string(::getpid()) + " " + processStartTime(::getpid());
}

// Text that does not parse, another host's owner and this very process all give false. A process
// that has ended has an empty start time, which cannot equal `started`, as a successful read is
// never empty. A reused pid fails too, because its start time differs.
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
    // Each variable counts only when it holds an absolute path; an unset, empty or relative one
    // falls through to the next. The last resort carries the user id, so that users sharing the
    // temporary folder get separate folders.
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

// Returns an empty text on success and the reason otherwise. The JSON goes to a neighbouring
// temporary file that is then renamed over the target, so a run that dies while writing leaves the
// earlier recovery file whole.
std::string writeRecoveryFile(const std::string& path, const SavedConfiguration& saved) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (ec) return "cannot make the folder " + fs::path(path).parent_path().string() + ": " + ec.message();
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!out) return "cannot write " + temporary + ": " + std::strerror(errno);
        out << saved.toJson();
        // Pushes the buffered text out now, so that a full disk shows in the stream's state before
        // the rename. The closing brace then closes the file.
        out.flush();
        if (!out) return "cannot write " + temporary + ": " + std::strerror(errno);
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return "cannot replace " + path + ": " + ec.message();
    }
    return {};
}

namespace {

// Judges both stores by the same rule: text that parses is Usable, anything else is Damaged with
// the parser's reason.
SavedCopy copyOf(const std::string& text) {
    SavedCopy copy;
    std::string why;
    copy.saved = SavedConfiguration::fromJson(text, &why);
    if (copy.saved) {
        copy.state = SavedCopy::State::Usable;
    } else {
        copy.state = SavedCopy::State::Damaged;
        copy.why = why;
    }
    return copy;
}

}  // namespace

SavedCopy readRecoveryFile(const std::string& path) {
    std::error_code ec;
    // No file is the ordinary case of nothing to restore, so it gives a default SavedCopy, not a
    // Damaged one. An empty file does count as damaged, since empty text is not JSON.
    if (!std::filesystem::exists(path, ec)) return {};
    std::ifstream in(path);
    if (!in)
        return {SavedCopy::State::Damaged, std::nullopt,
                std::string("cannot be read: ") + std::strerror(errno)};
    std::stringstream text;
    text << in.rdbuf();
    return copyOf(text.str());
}

SavedCopy readSavedProperty(Connection& c) {
    const std::string text = c.propertyBytes(c.root(), c.atoms().vistrelSaved, c.atoms().utf8String);
    // A property that is absent and one of zero length look the same here, and both count as no
    // copy.
    if (text.empty()) return {};
    return copyOf(text);
}

void writeSavedProperty(Connection& c, const SavedConfiguration& saved) {
    const std::string text = saved.toJson();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, c.root(), c.atoms().vistrelSaved, c.atoms().utf8String, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
}

// Keeps the damaged file under a time-stamped name beside the old one. Returns the new path, or an
// empty text when the rename fails.
std::string moveAside(const std::string& path) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string aside = path + ".damaged-" + stamp;
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    return ec ? std::string() : aside;
}

namespace {

bool sideways(std::uint16_t rotation) {
    return rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270);
}

std::string sizeText(std::int64_t w, std::int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string hex(std::uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", id);
    return text;
}

// The size a CRTC scans out at `mode`, or nothing when the mode is not listed.
std::optional<std::pair<std::int64_t, std::int64_t>> crtcSize(const RandrState& now, xcb_randr_mode_t mode,
                                                              std::uint16_t rotation) {
    const RandrMode* m = now.mode(mode);
    if (!m) return std::nullopt;
    if (sideways(rotation)) return std::pair<std::int64_t, std::int64_t>{m->height, m->width};
    return std::pair<std::int64_t, std::int64_t>{m->width, m->height};
}

// The low four bits hold the turn and exactly one must be set; reflection bits above them are
// ignored. 0x2 passes, as 0x2 & 0x1 is 0, while 0x3 fails, as 0x3 & 0x2 is 0x2.
bool validRotation(std::uint16_t rotation) {
    const std::uint16_t turn = rotation & 0x0f;
    return turn != 0 && (turn & (turn - 1)) == 0;
}

// Every output must list the mode, as one CRTC drives them all with it. An empty output list
// passes once the mode exists, so callers check for that separately.
bool offers(const RandrState& now, const std::vector<xcb_randr_output_t>& outputs, xcb_randr_mode_t mode) {
    if (!now.mode(mode)) return false;
    return std::all_of(outputs.begin(), outputs.end(), [&](xcb_randr_output_t id) {
        const RandrOutput* output = now.output(id);
        return output && std::find(output->modes.begin(), output->modes.end(), mode) != output->modes.end();
    });
}

// A saved CRTC as `now` can take it: a value that fails is replaced by the CRTC's
// current one and named in `skipped`. Nothing when the CRTC is gone, or its saved
// outputs and mode cannot be mended.
std::optional<CrtcTarget> mendedCrtc(const RandrState& now, const SavedCrtc& s,
                                     std::vector<std::string>& skipped) {
    const RandrCrtc* current = now.crtc(s.crtc);
    const std::string name = "CRTC " + hex(s.crtc);
    if (!current) {
        skipped.push_back(name + " does not exist");
        return std::nullopt;
    }
    CrtcTarget t{s.crtc, s.x, s.y, s.mode, s.rotation, s.outputs, s.panning};
    // A CRTC saved as off is valid as it stands. RandR allows no outputs on a CRTC without a mode,
    // so they are cleared, and no further check applies.
    if (t.mode == 0) {
        t.outputs.clear();
        t.panning = Panning{};
        return t;
    }
    const bool outputsExist = !t.outputs.empty() && std::all_of(t.outputs.begin(), t.outputs.end(),
                                                                [&](auto id) { return now.output(id); });
    // Outputs are swapped when one is gone, or when only the current ones offer the saved mode. If
    // neither set offers it, the saved outputs stay and the next step changes the mode instead.
    if (!outputsExist || (!offers(now, t.outputs, t.mode) && offers(now, current->outputs, t.mode))) {
        skipped.push_back("the outputs saved for " + name +
                          " do not exist or do not offer its mode; it keeps its " + "current ones");
        t.outputs = current->outputs;
    }
    if (!offers(now, t.outputs, t.mode)) {
        skipped.push_back("mode " + hex(s.mode) + " of " + name +
                          " is not offered; it keeps its current mode");
        t.mode = current->mode;
    }
    // Both fallbacks may still not match, for instance when the CRTC is off now. Giving nothing
    // lets planRestore treat it as having no entry, so it keeps what it shows if it is lit.
    if (t.mode == 0 || t.outputs.empty() || !offers(now, t.outputs, t.mode)) {
        skipped.push_back(name + " cannot be put back");
        return std::nullopt;
    }
    if (!validRotation(t.rotation)) {
        skipped.push_back(name + " has no valid rotation; it keeps its current one");
        t.rotation = current->rotation;
    }
    if (t.x < 0 || t.y < 0) {
        skipped.push_back(name + " lies at a negative position; it goes to +0+0");
        t.x = t.y = 0;
    }
    return t;
}

}  // namespace

RestorePlan planRestore(const RandrState& now, const SavedConfiguration& saved) {
    RestorePlan plan;
    LayoutTarget& target = plan.change.layout;
    // The run's root properties are deleted in the plan's `afterwards` part.
    for (const char* name : {kPanesProperty, kOwnerProperty, kSavedProperty, kSessionProperty})
        plan.change.afterwards.push_back({name, RootProperty::Kind::Delete, {}, {}});
    auto skip = [&](std::string why) { plan.skipped.push_back(std::move(why)); };
    const auto withinRange = [&](std::int64_t w, std::int64_t h) {
        return w >= std::max<std::int64_t>(1, now.minWidth) &&
               h >= std::max<std::int64_t>(1, now.minHeight) && w <= now.maxWidth && h <= now.maxHeight;
    };

    // CRTCs first: the screen must hold them.
    std::vector<xcb_randr_crtc_t> planned;
    // The first usable entry for a CRTC wins. One that could not be mended is not added to
    // `planned`, so a later entry for the same CRTC still gets its turn.
    for (const SavedCrtc& s : saved.crtcs) {
        if (std::find(planned.begin(), planned.end(), s.crtc) != planned.end()) {
            skip("CRTC " + hex(s.crtc) + " is saved twice");
            continue;
        }
        auto t = mendedCrtc(now, s, plan.skipped);
        if (!t) continue;
        planned.push_back(s.crtc);
        target.crtcs.push_back(std::move(*t));
    }
    // A lit CRTC without a usable entry keeps its mode and outputs, without panning.
    for (const RandrCrtc& crtc : now.crtcs) {
        // Leaving such a CRTC out of the plan would also leave it out of the screen size worked
        // out below. Dark ones need no place on the screen.
        if (crtc.mode == 0 || std::find(planned.begin(), planned.end(), crtc.id) != planned.end()) continue;
        target.crtcs.push_back({crtc.id, static_cast<std::int16_t>(crtc.viewport.minX()),
                                static_cast<std::int16_t>(crtc.viewport.minY()), crtc.mode, crtc.rotation,
                                crtc.outputs, Panning{}});
    }

    std::int64_t width = saved.screenWidth, height = saved.screenHeight;
    // Zero marks the size as unusable, to be rebuilt from the CRTCs. The range check demands at
    // least 1, so an accepted width is never 0.
    if (!withinRange(width, height)) {
        skip("screen size " + sizeText(width, height) + " lies outside the server's " +
             sizeText(now.minWidth, now.minHeight) + " to " + sizeText(now.maxWidth, now.maxHeight));
        width = height = 0;
    }
    // Every lit CRTC must fit: too far out, it goes back to the origin's side.
    std::int64_t needW = 1, needH = 1;
    for (CrtcTarget& t : target.crtcs) {
        const auto size = crtcSize(now, t.mode, t.rotation);
        if (!size) continue;
        // With a largest screen of 4096 wide, a 1920 wide CRTC at +3000 would end at 4920 and
        // moves to +0+0. The move comes before the needed size is taken, so an unreachable
        // position does not enlarge the screen.
        if (t.x + size->first > now.maxWidth || t.y + size->second > now.maxHeight) {
            skip("CRTC " + hex(t.crtc) + " at +" + std::to_string(t.x) + "+" + std::to_string(t.y) +
                 " would leave the largest screen; it goes to +0+0");
            t.x = t.y = 0;
        }
        needW = std::max(needW, t.x + size->first);
        needH = std::max(needH, t.y + size->second);
    }
    if (width == 0) {
        width = std::max<std::int64_t>(needW, now.minWidth);
        height = std::max<std::int64_t>(needH, now.minHeight);
    } else if (width < needW || height < needH) {
        skip("screen size " + sizeText(width, height) + " cannot hold the CRTCs; it becomes " +
             sizeText(std::max(width, needW), std::max(height, needH)));
        width = std::max(width, needW);
        height = std::max(height, needH);
    }
    target.screenWidth = static_cast<std::uint16_t>(width);
    target.screenHeight = static_cast<std::uint16_t>(height);
    // The saved millimetres hold only for the saved pixel width. Once that has changed, or none
    // were saved, they are worked out from the present screen; the height is decided on its own in
    // the same way.
    target.screenMmWidth = saved.screenMmWidth > 0 && width == saved.screenWidth
                               ? saved.screenMmWidth
                               : millimetres(target.screenWidth, now.screenWidth, now.screenMmWidth);
    target.screenMmHeight = saved.screenMmHeight > 0 && height == saved.screenHeight
                                ? saved.screenMmHeight
                                : millimetres(target.screenHeight, now.screenHeight, now.screenMmHeight);

    // Panning only where it stays on the screen.
    for (CrtcTarget& t : target.crtcs) {
        if (!t.panning.active()) continue;
        const Panning& p = t.panning;
        if (t.mode == 0 || p.left + p.width > width || p.top + p.height > height) {
            skip("the panning of CRTC " + hex(t.crtc) + " leaves the screen");
            t.panning = Panning{};
        }
    }

    for (const std::string& name : saved.published) {
        // Only monitors that still exist are listed for removal, as deleting an unknown one is an
        // error in RandR.
        if (now.monitor(name)) target.removeMonitors.push_back(name);
    }
    std::vector<std::string> names;
    for (const SavedMonitor& m : saved.monitors) {
        // The limit counts accepted monitors, so entries skipped for another reason do not use it
        // up.
        if (target.monitors.size() == kMaxRestoredMonitors) {
            skip(std::to_string(saved.monitors.size() - kMaxRestoredMonitors) +
                 " monitors beyond the first " + std::to_string(kMaxRestoredMonitors));
            break;
        }
        const std::string label = "monitor \"" + m.name + "\"";
        if (m.name.empty()) {
            skip("a monitor without a name");
            continue;
        }
        if (std::find(names.begin(), names.end(), m.name) != names.end()) {
            skip(label + " is saved twice");
            continue;
        }
        // RandR refuses a monitor that bears an output's name, so it is left out here before it
        // can fail the change.
        if (std::any_of(now.outputs.begin(), now.outputs.end(),
                        [&](const RandrOutput& o) { return o.name == m.name; })) {
            skip(label + " takes an output's name");
            continue;
        }
        // Measured against the final screen size, not the saved one. The sums are made in int, so
        // two 16-bit values cannot wrap around.
        if (m.width == 0 || m.height == 0 || m.x < 0 || m.y < 0 || m.x + m.width > width ||
            m.y + m.height > height) {
            skip(label + " does not lie on the screen");
            continue;
        }
        if (std::any_of(m.outputs.begin(), m.outputs.end(), [&](auto id) { return !now.output(id); })) {
            skip(label + " names an output that does not exist");
            continue;
        }
        names.push_back(m.name);
        target.monitors.push_back(
            {m.name, m.primary, m.x, m.y, m.width, m.height, m.mmWidth, m.mmHeight, m.outputs});
    }
    // A saved 0 means that no output was primary, and is restored as such. An output that is gone
    // leaves the target's default in place.
    if (saved.primary == 0 || now.output(saved.primary)) {
        target.primary = saved.primary;
    } else {
        skip("primary output " + hex(saved.primary) + " does not exist");
    }
    return plan;
}

std::optional<LayoutFailure> restoreConfiguration(Connection& c, const SavedConfiguration& saved,
                                                  std::vector<std::string>* skipped) {
    // The grab spans both the read and the change, so no other client can alter the outputs
    // between planning and applying. It is declared first and so outlives everything built from
    // the state.
    ServerGrab grab(c);
    const auto state = readRandr(c);
    if (!state) return LayoutFailure{"reading the display configuration", "no answer from the X server"};
    RestorePlan plan = planRestore(*state, saved);
    // Handed over before the plan is carried out, so the caller learns what was left out even when
    // the change fails. It stays untouched if the state could not be read.
    if (skipped) *skipped = plan.skipped;
    return executePlan(c, *state, plan.change, LayoutSteps::AtOnce);
}

}  // namespace vistrel::x11
