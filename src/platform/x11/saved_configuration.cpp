/*
 * Keeps the display configuration from before a run's changes and works out the way back to it.
 * SavedConfiguration::of copies a RandrState, and toJson and fromJson carry it through text that
 * is stored twice: in a recovery file and in a property of the root window. Reading either gives a
 * SavedCopy that is usable, damaged with a reason, or absent. planRestore holds the saved values
 * against the present state and mends or drops what no longer fits, while planFallback needs no
 * saved copy. Both only compute; restoreConfiguration and restoreFallback hold a server grab while
 * they read, plan and carry out.
 */
#include "platform/x11/saved_configuration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/private_folder.h"
#include "platform/x11/layout_apply.h"

namespace vistrel::x11 {

namespace {

using nlohmann::json;

// The order is the format: panningOf reads the same twelve positions back, eight unsigned and then
// four signed. Changing one side alone would mix up the values of stored copies.
json panningJson(const Panning& p) {
    return json::array({p.left, p.top, p.width, p.height, p.trackLeft, p.trackTop, p.trackWidth,
                        p.trackHeight, p.borderLeft, p.borderTop, p.borderRight, p.borderBottom});
}

// Why a saved configuration's text cannot be used, in words for the user.
struct Unusable {
    // Continues a sentence whose subject is the saved copy, which is why the texts start with "it"
    // or "its". fromJson catches it and hands the text on as its Error.
    std::string why;
};

// `where` is the path of the enclosing object, empty at the top level. A missing "x" in the third
// CRTC reads: crtcs[2] has no "x" entry. The result refers into `j` and must not outlive it.
const json& field(const json& j, const char* key, const std::string& where) {
    if (!j.is_object() || !j.contains(key))
        throw Unusable{where.empty() ? std::string("it has no \"") + key + "\" entry"
                                     : where + " has no \"" + key + "\" entry"};
    return j.at(key);
}

// Builds the path that messages use: "crtcs[0]" and "x" give crtcs[0].x, while a top-level key is
// just quoted.
std::string inside(const std::string& where, const char* key) {
    return where.empty() ? std::string("\"") + key + "\"" : where + "." + key;
}

// Goes before every size() and index on a value that should be an array. It returns its argument,
// so the check can wrap an expression.
const json& list(const json& j, const std::string& what) {
    if (!j.is_array()) throw Unusable{"its " + what + " is not a list"};
    return j;
}

// A whole number within T's range: JSON numbers may be fractions or as large as 1e308,
// which no field here holds.
template <class T>
T whole(const json& j, const std::string& what) {
    // Declared to return T only so that it can stand in a return statement; it throws in each
    // case.
    const auto refuse = [&]() -> T {
        throw Unusable{"its " + what + " is not a whole number from " +
                       std::to_string(std::numeric_limits<T>::min()) + " to " +
                       std::to_string(std::numeric_limits<T>::max())};
    };
    // Comes first because the library counts unsigned numbers as integers too, and one above the
    // signed 64-bit maximum would be misread through the branch below. For a 16-bit unsigned field
    // 65535 passes and 65536 is refused.
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return refuse();
        return static_cast<T>(v);
    }
    // Parsed text gets here with negative numbers, since the parser stores the others as unsigned.
    // The test for v > 0 comes before the cast, which would turn -1 into a huge number and refuse
    // it even for signed fields.
    if (j.is_number_integer()) {
        const auto v = j.get<std::int64_t>();
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (v > 0 &&
             static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return refuse();
        return static_cast<T>(v);
    }
    // Text, null and fractions end here, and so does 3.0, which the parser stores as a
    // floating-point number.
    return refuse();
}

// Combines the lookup, the range check and the path, so that a refusal names the exact value, such
// as crtcs[1].mode.
template <class T>
T wholeField(const json& j, const char* key, const std::string& where) {
    return whole<T>(field(j, key, where), inside(where, key));
}

std::string text(const json& j, const char* key, const std::string& where) {
    const json& v = field(j, key, where);
    if (!v.is_string()) throw Unusable{"its " + inside(where, key) + " is not text"};
    return v.get<std::string>();
}

// Strict about the type: 0, 1 and "true" are refused and not converted.
bool flag(const json& j, const char* key, const std::string& where) {
    const json& v = field(j, key, where);
    if (!v.is_boolean()) throw Unusable{"its " + inside(where, key) + " is not true or false"};
    return v.get<bool>();
}

// The loop condition calls list() before the first element is touched, so a value that is not an
// array is refused even though the loop has no check of its own. An empty array gives an empty
// vector.
template <class T>
std::vector<T> wholes(const json& j, const std::string& what) {
    std::vector<T> out;
    for (std::size_t i = 0; i < list(j, what).size(); ++i)
        out.push_back(whole<T>(j[i], what + "[" + std::to_string(i) + "]"));
    return out;
}

// The length is checked before any index is used. The braces below are evaluated from left to
// right, so the first bad number is the one named: a -1 at the front is refused as panning[0].
Panning panningOf(const json& j, const std::string& what) {
    if (!j.is_array() || j.size() != 12) throw Unusable{"its " + what + " is not a list of 12 numbers"};
    const auto u = [&](std::size_t i) {
        return whole<std::uint16_t>(j[i], what + "[" + std::to_string(i) + "]");
    };
    const auto s = [&](std::size_t i) {
        return whole<std::int16_t>(j[i], what + "[" + std::to_string(i) + "]");
    };
    return Panning{u(0), u(1), u(2), u(3), u(4), u(5), u(6), u(7), s(8), s(9), s(10), s(11)};
}

// Monitor names are another client's bytes in any encoding: ones that are not UTF-8
// are kept as their bytes, which JSON text cannot hold as a string.
bool validUtf8(const std::string& text) {
    // dump() in its default strict mode throws type_error for bytes that are not UTF-8; the text
    // it makes is thrown away.
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

// Writes exactly one of the two keys. A name made of the single byte 0xE9 is not UTF-8 and is
// stored as nameBytes [233].
void putName(json& j, const std::string& name) {
    if (validUtf8(name)) {
        j["name"] = name;
    } else {
        j["nameBytes"] = std::vector<std::uint8_t>(name.begin(), name.end());
    }
}

// The counterpart of putName: the bytes win when present, and each must lie from 0 to 255. Without
// them "name" is required.
std::string nameOf(const json& j, const std::string& where) {
    if (j.is_object() && j.contains("nameBytes")) {
        const auto bytes = wholes<std::uint8_t>(j.at("nameBytes"), inside(where, "nameBytes"));
        return std::string(bytes.begin(), bytes.end());
    }
    return text(j, "name", where);
}

// A file-name-safe form of a display name such as ":0" or "host:10.0".
std::string fileNameOf(const std::string& displayName) {
    // ":0" becomes x11-restore-_0.json and "host:10.0" becomes x11-restore-host_10.0.json. A slash
    // is replaced too, so the result stays a single path component. An empty display name counts
    // as ":0".
    std::string out = "x11-restore-";
    for (char ch : displayName.empty() ? std::string(":0") : displayName) {
        out += (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.') ? ch : '_';
    }
    return out + ".json";
}

}  // namespace

// Copies only what the server reports. `token`, `pid`, `started` and `published` are not set here
// and belong to the run that saves the configuration.
SavedConfiguration SavedConfiguration::of(const RandrState& state, const std::string& displayName) {
    SavedConfiguration saved;
    saved.displayName = displayName;
    saved.screenWidth = state.screenWidth;
    saved.screenHeight = state.screenHeight;
    saved.screenMmWidth = state.screenMmWidth;
    saved.screenMmHeight = state.screenMmHeight;
    // CRTCs that are off are saved as well, with mode 0; a restore can then turn off one that was
    // lit in the meantime.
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
        // The server derives automatic monitors from the outputs by itself. Saved and set again,
        // they would become ordinary monitors that stay when the outputs change.
        if (m.automatic) continue;
        saved.monitors.push_back(
            {m.nameText, m.primary, m.x, m.y, m.width, m.height, m.mmWidth, m.mmHeight, m.outputs});
    }
    return saved;
}

// fromJson requires each key written here, so a key that is renamed or added as required makes the
// copies already stored unreadable. The two functions have to change together.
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

// Checks form and number ranges only; whether the ids still exist is left to planRestore, which
// has the present state at hand. Keys it does not know are ignored. The helpers report by
// throwing, and the handlers at the end turn that into an Error, so none of these exceptions
// reaches the caller.
Result<SavedConfiguration> SavedConfiguration::fromJson(const std::string& input) {
    try {
        const json j = json::parse(input);
        // A bare number or an array is valid JSON as well and would otherwise be reported as
        // lacking an entry.
        if (!j.is_object()) throw Unusable{"it is JSON, but not a saved display configuration"};
        SavedConfiguration s;
        s.displayName = text(j, "display", "");
        s.token = text(j, "token", "");
        s.pid = wholeField<std::int64_t>(j, "pid", "");
        s.started = text(j, "started", "");
        const json& screen = list(field(j, "screen", ""), "\"screen\"");
        // The count comes before the indexing, because operator[] on a constant array does not
        // check its index.
        if (screen.size() != 4) throw Unusable{"its \"screen\" is not a list of 4 numbers"};
        s.screenWidth = whole<std::uint16_t>(screen[0], "screen width");
        s.screenHeight = whole<std::uint16_t>(screen[1], "screen height");
        s.screenMmWidth = whole<std::uint32_t>(screen[2], "screen width in millimetres");
        s.screenMmHeight = whole<std::uint32_t>(screen[3], "screen height in millimetres");
        const json& crtcs = list(field(j, "crtcs", ""), "\"crtcs\"");
        for (std::size_t i = 0; i < crtcs.size(); ++i) {
            const std::string where = "crtcs[" + std::to_string(i) + "]";
            const json& c = crtcs[i];
            SavedCrtc crtc;
            crtc.crtc = wholeField<xcb_randr_crtc_t>(c, "crtc", where);
            crtc.x = wholeField<std::int16_t>(c, "x", where);
            crtc.y = wholeField<std::int16_t>(c, "y", where);
            crtc.mode = wholeField<xcb_randr_mode_t>(c, "mode", where);
            crtc.rotation = wholeField<std::uint16_t>(c, "rotation", where);
            crtc.outputs = wholes<xcb_randr_output_t>(field(c, "outputs", where), inside(where, "outputs"));
            crtc.panning = panningOf(field(c, "panning", where), inside(where, "panning"));
            s.crtcs.push_back(std::move(crtc));
        }
        s.primary = wholeField<xcb_randr_output_t>(j, "primary", "");
        const json& monitors = list(field(j, "monitors", ""), "\"monitors\"");
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const std::string where = "monitors[" + std::to_string(i) + "]";
            const json& m = monitors[i];
            SavedMonitor monitor;
            monitor.name = nameOf(m, where);
            monitor.primary = flag(m, "primary", where);
            const json& g = list(field(m, "geometry", where), inside(where, "geometry"));
            // The six numbers are those toJson writes: position, size and millimetres, with only
            // the position allowed to be negative.
            if (g.size() != 6)
                throw Unusable{"its " + inside(where, "geometry") + " is not a list of 6 numbers"};
            monitor.x = whole<std::int16_t>(g[0], inside(where, "geometry") + "[0]");
            monitor.y = whole<std::int16_t>(g[1], inside(where, "geometry") + "[1]");
            monitor.width = whole<std::uint16_t>(g[2], inside(where, "geometry") + "[2]");
            monitor.height = whole<std::uint16_t>(g[3], inside(where, "geometry") + "[3]");
            monitor.mmWidth = whole<std::uint32_t>(g[4], inside(where, "geometry") + "[4]");
            monitor.mmHeight = whole<std::uint32_t>(g[5], inside(where, "geometry") + "[5]");
            monitor.outputs =
                wholes<xcb_randr_output_t>(field(m, "outputs", where), inside(where, "outputs"));
            s.monitors.push_back(std::move(monitor));
        }
        const json& published = list(field(j, "published", ""), "\"published\"");
        for (std::size_t i = 0; i < published.size(); ++i) {
            if (!published[i].is_string())
                throw Unusable{"its published[" + std::to_string(i) + "] is not a monitor's name"};
            s.published.push_back(published[i].get<std::string>());
        }
        return s;
    } catch (const json::parse_error& e) {
        // parse_error derives from json::exception, so its handler has to stand before the general
        // one. An empty text fails to parse too and gets wording of its own.
        return Error(input.empty() ? "it is empty"
                                   : "it is not whole JSON text: it breaks off or goes wrong at byte " +
                                         std::to_string(e.byte) + " of " + std::to_string(input.size()));
    } catch (const json::exception&) {
        // Covers what else the library throws while a value is read and the checks above did not
        // put into words.
        return Error("it holds a value of the wrong kind");
    } catch (const Unusable& e) {
        return Error(e.why);
    }
}

// Gives the start time as the kernel prints it, in clock ticks since boot. A process id can be
// used again after its process ends; id and start time together tell the two processes apart.
// Empty when there is no such process or its line cannot be read.
std::string processStartTime(std::int64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) return {};
    // Field 22, counted after the command name, which may hold spaces and parentheses.
    const std::size_t close = stat.rfind(')');
    // The search runs from the end because the name may contain ")" itself: in "42 (a) b) S 1" the
    // last one closes the name, and the fields after it hold none.
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // The first word after the name is field 3, so twenty words are read and the last one kept is
    // field 22.
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field)) return {};
    }
    return field;
}

namespace {
std::string hostName() {
    // The buffer starts zeroed and its last byte is withheld from gethostname, so the name is
    // terminated even if it had to be cut.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}
}  // namespace

// Three words separated by spaces, as ownerIsAnotherLiveRun reads them. If the start time cannot
// be read the third is empty, and such an owner does not count as a live run later.
std::string ownerOfThisProcess() {
    return hostName() + " " + std::to_string(::getpid()) + " " + processStartTime(::getpid());
}

// For "box 812 4711" this is true when this host is called box, 812 is not this process, and
// process 812 started at tick 4711. A process that has ended gives an empty start time, and a
// reused id gives a different one, so both compare unequal.
bool ownerIsAnotherLiveRun(const std::string& owner) {
    std::istringstream in(owner);
    std::string host, started;
    std::int64_t pid = 0;
    // Text without all three parts is no live owner. Nor is a run on another host, whose process
    // ids mean nothing in this machine's /proc.
    if (!(in >> host >> pid >> started) || host != hostName() || pid <= 0 || pid == ::getpid()) return false;
    return processStartTime(pid) == started;
}

std::string recoveryFolder() {
    // Accepts absolute paths only. A relative value would depend on the working directory, so that
    // a later run could look elsewhere; it counts as unset, as does an empty one, whose first
    // character is the terminator.
    const auto absolute = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value && *value == '/' ? value : "";
    };
    // The first variable that qualifies decides. The runtime folder comes last: it is usually
    // removed when the user logs out, so a copy kept there lives for a shorter time.
    if (const std::string state = absolute("XDG_STATE_HOME"); !state.empty()) return state + "/vistrel";
    if (const std::string home = absolute("HOME"); !home.empty()) return home + "/.local/state/vistrel";
    if (const std::string runtime = absolute("XDG_RUNTIME_DIR"); !runtime.empty())
        return runtime + "/vistrel";
    return {};
}

// One file for each display name. An empty result means there is no folder, which the functions
// below take as their own case: writing fails with a reason, removing succeeds and reading finds
// nothing.
std::string recoveryFilePath(const std::string& displayName) {
    const std::string folder = recoveryFolder();
    return folder.empty() ? std::string() : folder + "/" + fileNameOf(displayName);
}

namespace {

constexpr const char* kNoFolder =
    "there is no private folder for it, since none of XDG_STATE_HOME, HOME and XDG_RUNTIME_DIR is set";

// The folder and the name of a recovery file's path.
std::pair<std::string, std::string> partsOf(const std::string& path) {
    // "/a/b.json" gives "/a" and "b.json". A file directly under the root keeps "/" as its folder,
    // because cutting at position 0 would leave it empty.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {{}, path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Shared by the file and the property. The text is kept whether or not it parses, so the exact
// bytes of a damaged copy remain available to the caller.
SavedCopy copyOf(const std::string& text) {
    SavedCopy copy;
    auto parsed = SavedConfiguration::fromJson(text);
    if (parsed) {
        copy.saved = std::move(*parsed);
        copy.state = SavedCopy::State::Usable;
    } else {
        copy.state = SavedCopy::State::Damaged;
        copy.why = parsed.error().text;
    }
    copy.text = text;
    return copy;
}

}  // namespace

// An empty path is an error here, since the caller would otherwise believe that the way back had
// been stored.
Status writeRecoveryFile(const std::string& path, const SavedConfiguration& saved) {
    if (path.empty()) return Error(kNoFolder);
    const auto [folder, name] = partsOf(path);
    return writePrivateFile(folder, name, saved.toJson());
}

// Succeeds on an empty path: without a folder nothing was written, so nothing needs to go.
Status removeRecoveryFile(const std::string& path) {
    if (path.empty()) return {};
    const auto [folder, name] = partsOf(path);
    return removePrivateFile(folder, name);
}

// A default SavedCopy stands for "no file"; anything that exists but cannot be used comes back as
// Damaged with a reason, so that the caller can tell the two apart.
SavedCopy readRecoveryFile(const std::string& path) {
    if (path.empty()) return {};
    const auto [folder, name] = partsOf(path);
    // Only ENOENT counts as absent. Other errors go on to checkPrivateFolder, which has to judge
    // them. lstat does not follow a link, so a link that leads nowhere is not mistaken for a
    // folder that does not exist.
    struct stat entry {};
    // A folder that does not exist yet holds no file.
    if (::lstat(folder.c_str(), &entry) != 0 && errno == ENOENT) return {};
    // `folderRefused` marks that the folder and not the file is at fault; the file has not been
    // opened at this point, so `text` stays empty.
    if (Status usable = checkPrivateFolder(folder); !usable) {
        SavedCopy refused;
        refused.state = SavedCopy::State::Damaged;
        refused.why = std::move(usable).error().text;
        refused.folderRefused = true;
        return refused;
    }
    // Three outcomes: an error, which becomes Damaged; success without a value, meaning there is
    // no such file; and the contents, which are parsed.
    const auto read = readPrivateFile(folder, name, kMaxSavedBytes);
    if (!read) return {SavedCopy::State::Damaged, std::nullopt, read.error().text, {}};
    if (!*read) return {};
    return copyOf(**read);
}

// Accepts any property type, although writeSavedProperty sets UTF-8 text. An empty property counts
// the same as none.
SavedCopy readSavedProperty(Connection& c) {
    const std::string text = c.propertyBytes(c.root(), c.atoms().vistrelSaved, XCB_ATOM_ANY);
    if (text.empty()) return {};
    // The size is tested before parsing, and the oversized text is not carried along in the
    // result.
    if (text.size() > kMaxSavedBytes)
        return {SavedCopy::State::Damaged,
                std::nullopt,
                "it is " + std::to_string(text.size()) + " bytes, more than the " +
                    std::to_string(kMaxSavedBytes) + " a saved configuration may be, and is not kept",
                {}};
    return copyOf(text);
}

// Replaces the whole property. With format 8 the length counts bytes. The request is only queued
// here: the function neither flushes the connection nor waits for an error.
void writeSavedProperty(Connection& c, const SavedConfiguration& saved) {
    const std::string text = saved.toJson();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, c.root(), c.atoms().vistrelSaved, c.atoms().utf8String, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
}

namespace {
// Local time from year down to second, so names that differ only in the stamp sort in order of
// time. It takes 15 characters and a terminator.
std::string stamp() {
    char text[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}
}  // namespace

// Renames within the same folder and returns the new path, or an empty string when the path is
// empty or the rename fails. The recovery file's own name is then free for a new copy.
std::string moveAside(const std::string& path) {
    if (path.empty()) return {};
    const auto [folder, name] = partsOf(path);
    const std::string aside = name + ".damaged-" + stamp();
    return renamePrivateFile(folder, name, aside) ? folder + "/" + aside : std::string();
}

// Writes `text` as a new file and leaves the one at `path` alone, which suits a copy that came
// from the root property. `what` becomes part of the name. The result is empty on failure, as in
// moveAside.
std::string keepBeside(const std::string& path, const std::string& what, const std::string& text) {
    if (path.empty()) return {};
    const auto [folder, name] = partsOf(path);
    const std::string kept = name + "." + what + "-" + stamp();
    return writePrivateFile(folder, kept, text) ? folder + "/" + kept : std::string();
}

namespace {

// The state a restore starts from could not be read.
constexpr const char* kUnread = "reading the display configuration failed: no answer from the X server";

// True for a quarter turn, where width and height change places. Reflection bits have no
// influence.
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
    // A 1920x1080 mode turned by 90 degrees gives 1080x1920. The 64-bit result lets callers add
    // positions without a thought to overflow. Mode 0 is not listed, so a CRTC that is off gives
    // nothing.
    const RandrMode* m = now.mode(mode);
    if (!m) return std::nullopt;
    if (sideways(rotation)) return std::pair<std::int64_t, std::int64_t>{m->height, m->width};
    return std::pair<std::int64_t, std::int64_t>{m->width, m->height};
}

// What SetCrtcConfig takes: one of the four turns, reflections at most, and for a lit
// CRTC only what it supports. The turn is checked on a CRTC turned off as well.
bool validRotation(std::uint16_t rotation, const RandrCrtc& crtc, bool lit) {
    // The low four bits are the turns, the next two the reflections. `turn & (turn - 1)` is zero
    // only for a single bit: 0x12 has turn 2 and passes, while 0x03 leaves 2 and is refused, as is
    // 0x41 for a bit beyond the reflections.
    const std::uint16_t turn = rotation & 0x0f;
    if (turn == 0 || (turn & (turn - 1)) != 0 || (rotation & ~0x3f) != 0) return false;
    // Supported rotations of 0 mean that they are not known, so nothing is held against them.
    return !lit || crtc.rotations == 0 || (rotation & ~crtc.rotations) == 0;
}

// With no outputs the answer is true as soon as the mode is listed, because there is nothing to
// contradict it. Callers therefore test for an empty list separately.
bool offers(const RandrState& now, const std::vector<xcb_randr_output_t>& outputs, xcb_randr_mode_t mode) {
    if (!now.mode(mode)) return false;
    return std::all_of(outputs.begin(), outputs.end(), [&](xcb_randr_output_t id) {
        const RandrOutput* output = now.output(id);
        return output && std::find(output->modes.begin(), output->modes.end(), mode) != output->modes.end();
    });
}

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// The outputs of `wanted` that `crtc` can drive: each existing, listed once, not taken
// by a CRTC planned before (`taken`), able to use this CRTC and a clone of the first.
// What is left out is named in `skipped` when `report` is set.
std::vector<xcb_randr_output_t> drivable(const RandrState& now, xcb_randr_crtc_t crtc,
                                         const std::vector<xcb_randr_output_t>& wanted,
                                         const std::vector<xcb_randr_output_t>& taken,
                                         std::vector<std::string>* skipped) {
    // The first output that passes becomes the one the later ones must be clones of, so the order
    // of `wanted` matters. If the first saved output no longer exists, the second takes that part.
    std::vector<xcb_randr_output_t> out;
    const std::string of = " for CRTC " + hex(crtc);
    const auto drop = [&](xcb_randr_output_t id, const std::string& why) {
        if (skipped) skipped->push_back("output " + hex(id) + of + " " + why);
    };
    for (xcb_randr_output_t id : wanted) {
        const RandrOutput* output = now.output(id);
        if (!output) {
            drop(id, "does not exist");
        } else if (contains(out, id)) {
            drop(id, "is listed twice");
        } else if (contains(taken, id)) {
            drop(id, "is saved for another CRTC as well");
        } else if (!output->crtcs.empty() && !contains(output->crtcs, crtc)) {
            drop(id, "cannot use that CRTC");
        } else if (!out.empty() && !contains(now.output(out.front())->clones, id)) {
            // The lookup of the first kept output cannot give null: only ids that were found in
            // `now` are added to `out`.
            drop(id, "cannot show the same picture as output " + hex(out.front()));
        } else {
            out.push_back(id);
        }
    }
    return out;
}

// A saved CRTC as `now` can take it: a value that fails is replaced by the CRTC's
// current one and named in `skipped`. Nothing when the CRTC is gone, or its saved
// outputs and mode cannot be mended. `taken`: the outputs of the CRTCs planned before.
std::optional<CrtcTarget> mendedCrtc(const RandrState& now, const SavedCrtc& s,
                                     const std::vector<xcb_randr_output_t>& taken,
                                     std::vector<std::string>& skipped) {
    // The order of the repairs matters: outputs first, then the mode those outputs must offer, and
    // then the rotation, whose check depends on whether the CRTC ends up lit.
    const RandrCrtc* current = now.crtc(s.crtc);
    const std::string name = "CRTC " + hex(s.crtc);
    if (!current) {
        skipped.push_back(name + " does not exist");
        return std::nullopt;
    }
    CrtcTarget t{s.crtc, s.x, s.y, s.mode, s.rotation, {}, s.panning};
    // Reads `t.mode` when called, not when defined, so it must run after the mode is settled. The
    // message is built first because it names the rotation that is about to be replaced.
    const auto mendRotation = [&] {
        if (validRotation(t.rotation, *current, t.mode != 0)) return;
        skipped.push_back(
            name + " has a rotation (" + hex(t.rotation) + ") it cannot take; it keeps " +
            (validRotation(current->rotation, *current, t.mode != 0) ? "its current one" : "no rotation"));
        t.rotation = validRotation(current->rotation, *current, t.mode != 0)
                         ? current->rotation
                         : static_cast<std::uint16_t>(XCB_RANDR_ROTATION_ROTATE_0);
    };
    // A CRTC that is off takes no outputs in RandR, so the saved ones are ignored, and position
    // and panning are cleared. Its rotation still has to be a valid one.
    if (t.mode == 0) {
        t.x = t.y = 0;
        t.panning = Panning{};
        mendRotation();
        return t;
    }
    t.outputs = drivable(now, s.crtc, s.outputs, taken, &skipped);
    // The alternative is worked out without reporting, since what it leaves out was not part of
    // the saved copy.
    const auto currentOutputs = drivable(now, s.crtc, current->outputs, taken, nullptr);
    // The present outputs step in only where they help: when no saved one is left, or when the
    // saved ones lack the mode and the present ones offer it. If neither set offers it, the saved
    // outputs stay and the mode is changed next.
    if (!currentOutputs.empty() &&
        (t.outputs.empty() || (!offers(now, t.outputs, t.mode) && offers(now, currentOutputs, t.mode)))) {
        skipped.push_back("the outputs saved for " + name +
                          " do not exist or do not offer its mode; it keeps its current ones");
        t.outputs = currentOutputs;
    }
    // The present mode may be 0 when the CRTC is off now; the check that follows then gives up on
    // it.
    if (!offers(now, t.outputs, t.mode)) {
        skipped.push_back("mode " + hex(s.mode) + " of " + name +
                          " is not offered; it keeps its current mode");
        t.mode = current->mode;
    }
    // Giving up does not by itself turn the CRTC off: planRestore handles it afterwards with the
    // lit CRTCs that have no usable entry.
    if (t.mode == 0 || t.outputs.empty() || !offers(now, t.outputs, t.mode)) {
        skipped.push_back(name + " cannot be put back");
        return std::nullopt;
    }
    mendRotation();
    // Both coordinates are reset even if only one is negative: -10, 200 becomes 0, 0.
    if (t.x < 0 || t.y < 0) {
        skipped.push_back(name + " lies at a negative position; it goes to +0+0");
        t.x = t.y = 0;
    }
    return t;
}

}  // namespace

// Settles things in the order they depend on each other: CRTCs, then the screen that must hold
// them, then panning and monitors, which must lie on that screen. A refusal does not stop the
// work, so the rest of the plan is filled in all the same and the caller has to look at `refusal`
// before using it.
RestorePlan planRestore(const RandrState& now, const SavedConfiguration& saved) {
    RestorePlan plan;
    LayoutTarget& target = plan.change.layout;
    // The marks a run leaves on the root window are listed for deletion as part of the plan;
    // nothing is sent from here.
    for (const char* name : {kPanesProperty, kOwnerProperty, kSavedProperty, kSessionProperty})
        plan.change.afterwards.push_back({name, RootProperty::Kind::Delete, {}, {}});
    auto skip = [&](std::string why) { plan.skipped.push_back(std::move(why)); };
    // The lower bound is at least 1 even if the server reports 0, because further down a width of
    // 0 stands for "no usable saved size".
    const auto withinRange = [&](std::int64_t w, std::int64_t h) {
        return w >= std::max<std::int64_t>(1, now.minWidth) &&
               h >= std::max<std::int64_t>(1, now.minHeight) && w <= now.maxWidth && h <= now.maxHeight;
    };

    // CRTCs first: the screen must hold them. An output goes to one CRTC at most.
    std::vector<xcb_randr_crtc_t> planned;
    // Grows as CRTCs are planned, so the earlier entry wins when two saved CRTCs claim the same
    // output.
    std::vector<xcb_randr_output_t> taken;
    for (const SavedCrtc& s : saved.crtcs) {
        // Only entries that could be planned are in the list. A second entry for a CRTC is
        // therefore still tried if the first one failed.
        if (std::find(planned.begin(), planned.end(), s.crtc) != planned.end()) {
            skip("CRTC " + hex(s.crtc) + " is saved twice");
            continue;
        }
        auto t = mendedCrtc(now, s, taken, plan.skipped);
        if (!t) continue;
        planned.push_back(s.crtc);
        taken.insert(taken.end(), t->outputs.begin(), t->outputs.end());
        target.crtcs.push_back(std::move(*t));
    }
    // A lit CRTC without a usable entry keeps its mode and the outputs no planned CRTC
    // takes, without panning; with none left it goes off.
    for (const RandrCrtc& crtc : now.crtcs) {
        // Runs after all saved entries, so `taken` already holds each output they claim and this
        // loop gets only the remaining ones.
        if (crtc.mode == 0 || std::find(planned.begin(), planned.end(), crtc.id) != planned.end()) continue;
        std::vector<xcb_randr_output_t> outputs = drivable(now, crtc.id, crtc.outputs, taken, nullptr);
        // The emptiness test is needed beside offers(), which says yes to an empty list.
        const bool keeps = !outputs.empty() && offers(now, outputs, crtc.mode);
        const std::uint16_t rotation = validRotation(crtc.rotation, crtc, keeps)
                                           ? crtc.rotation
                                           : static_cast<std::uint16_t>(XCB_RANDR_ROTATION_ROTATE_0);
        if (!keeps) {
            target.crtcs.push_back({crtc.id, 0, 0, 0, rotation, {}, Panning{}});
            continue;
        }
        taken.insert(taken.end(), outputs.begin(), outputs.end());
        target.crtcs.push_back({crtc.id, static_cast<std::int16_t>(crtc.viewport.minX()),
                                static_cast<std::int16_t>(crtc.viewport.minY()), crtc.mode, rotation,
                                std::move(outputs), Panning{}});
    }
    // CRTCs going off first, so that the outputs they free are free when the others
    // take them.
    std::stable_partition(target.crtcs.begin(), target.crtcs.end(),
                          [](const CrtcTarget& t) { return t.mode == 0; });
    // The physical monitor must show the screen afterwards: a copy that turns every
    // CRTC off, or the one that shows the split, is not applied.
    if (std::none_of(target.crtcs.begin(), target.crtcs.end(),
                     [](const CrtcTarget& t) { return t.mode != 0; }))
        plan.refusal = "it would turn every monitor off";
    // The panning CRTC is taken as the one that shows the split. It is enough that one of its
    // outputs is lit by some target, so the picture may move to another CRTC. An earlier refusal
    // is kept and not overwritten.
    for (const RandrCrtc& crtc : now.crtcs) {
        if (!plan.refusal.empty() || crtc.mode == 0 || !crtc.panning.active()) continue;
        const bool stillLit = std::any_of(target.crtcs.begin(), target.crtcs.end(), [&](const CrtcTarget& t) {
            return t.mode != 0 && std::any_of(crtc.outputs.begin(), crtc.outputs.end(),
                                              [&](auto id) { return contains(t.outputs, id); });
        });
        if (!stillLit) plan.refusal = "it would turn off the monitor that shows the split";
    }

    // Held in 64 bits until the end; they are narrowed to the 16 bits of RandR only once the
    // checks are done.
    std::int64_t width = saved.screenWidth, height = saved.screenHeight;
    if (!withinRange(width, height)) {
        skip("screen size " + sizeText(width, height) + " lies outside the server's " +
             sizeText(now.minWidth, now.minHeight) + " to " + sizeText(now.maxWidth, now.maxHeight));
        width = height = 0;
    }
    // Every lit CRTC must fit: too far out, it goes back to the origin's side.
    std::int64_t needW = 1, needH = 1;
    // Changes the targets in place, so it has to run before the screen size is settled. CRTCs that
    // are off have no size and are passed over.
    for (CrtcTarget& t : target.crtcs) {
        const auto size = crtcSize(now, t.mode, t.rotation);
        if (!size) continue;
        // With a largest width of 8192, a 1920-wide picture at x 7000 would end at 8920, so it
        // moves to the origin.
        if (t.x + size->first > now.maxWidth || t.y + size->second > now.maxHeight) {
            skip("CRTC " + hex(t.crtc) + " at +" + std::to_string(t.x) + "+" + std::to_string(t.y) +
                 " would leave the largest screen; it goes to +0+0");
            t.x = t.y = 0;
        }
        // The far edges give the smallest screen that holds all pictures: 1920 at x 0 and 1280 at
        // x 1920 need 3200.
        needW = std::max(needW, t.x + size->first);
        needH = std::max(needH, t.y + size->second);
    }
    // Without a usable saved size the screen becomes as small as the pictures and the server's
    // minimum allow.
    if (width == 0) {
        width = std::max<std::int64_t>(needW, now.minWidth);
        height = std::max<std::int64_t>(needH, now.minHeight);
    } else if (width < needW || height < needH) {
        // The saved size only grows here: 1920x1080 with CRTCs that need 3200x1080 becomes
        // 3200x1080. The message comes first because it names the old size.
        skip("screen size " + sizeText(width, height) + " cannot hold the CRTCs; it becomes " +
             sizeText(std::max(width, needW), std::max(height, needH)));
        width = std::max(width, needW);
        height = std::max(height, needH);
    }
    // A hundred metres is no screen: such a size is another client's, not a monitor's.
    constexpr std::uint32_t kMaxMillimetres = 100000;
    if (saved.screenMmWidth > kMaxMillimetres || saved.screenMmHeight > kMaxMillimetres)
        skip("a screen of " + sizeText(saved.screenMmWidth, saved.screenMmHeight) + " millimetres");
    // Width and height are judged as a pair, so one absurd value discards both.
    const bool savedMm = saved.screenMmWidth <= kMaxMillimetres && saved.screenMmHeight <= kMaxMillimetres;
    target.screenWidth = static_cast<std::uint16_t>(width);
    target.screenHeight = static_cast<std::uint16_t>(height);
    // The saved millimetres belong to the saved pixels and hold only if that dimension came
    // through unchanged. A screen saved as 1920 wide and widened to 3200 gets a value from
    // millimetres() instead.
    target.screenMmWidth = savedMm && saved.screenMmWidth > 0 && width == saved.screenWidth
                               ? saved.screenMmWidth
                               : millimetres(target.screenWidth, now.screenWidth, now.screenMmWidth);
    target.screenMmHeight = savedMm && saved.screenMmHeight > 0 && height == saved.screenHeight
                                ? saved.screenMmHeight
                                : millimetres(target.screenHeight, now.screenHeight, now.screenMmHeight);

    // Panning only where it holds the CRTC's picture and it and its tracking area stay
    // on the screen.
    for (CrtcTarget& t : target.crtcs) {
        // Needs the final screen size, hence its place after it. A 3840-wide panning area on a
        // screen that ended up 1920 wide is dropped; the CRTC itself stays in the plan.
        if (!t.panning.active()) continue;
        const Panning& p = t.panning;
        const auto size = crtcSize(now, t.mode, t.rotation);
        // In RandR a tracking width of 0 stands for the whole screen, so there is no rectangle to
        // check.
        const bool tracking = p.trackWidth == 0 ||
                              (p.trackLeft + p.trackWidth <= width && p.trackTop + p.trackHeight <= height);
        if (t.mode == 0 || !size || p.width < size->first || p.height < size->second ||
            p.left + p.width > width || p.top + p.height > height || !tracking) {
            skip("the panning of CRTC " + hex(t.crtc) + " does not fit its picture and the screen");
            t.panning = Panning{};
        }
    }

    // The monitors this run published go, and so do those another client added while
    // it ran: what was there before comes back below.
    for (const std::string& name : saved.published) {
        // A published name that is already gone is left out, since there is nothing to delete.
        if (now.monitor(name)) target.removeMonitors.push_back(name);
    }
    for (const RandrMonitor& m : now.monitors) {
        const bool wasThere = std::any_of(saved.monitors.begin(), saved.monitors.end(),
                                          [&](const SavedMonitor& s) { return s.name == m.nameText; });
        // Automatic monitors are the server's own and are left to it. The search keeps a published
        // monitor, which is usually not among the saved ones either, from being listed twice.
        if (!m.automatic && !wasThere &&
            std::find(target.removeMonitors.begin(), target.removeMonitors.end(), m.nameText) ==
                target.removeMonitors.end())
            target.removeMonitors.push_back(m.nameText);
    }
    std::vector<std::string> names;
    for (const SavedMonitor& m : saved.monitors) {
        // The limit counts monitors that were accepted, so entries dropped by the checks below do
        // not use up places.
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
        // RandR does not allow a monitor to bear the name of an output, so the request would fail.
        if (std::any_of(now.outputs.begin(), now.outputs.end(),
                        [&](const RandrOutput& o) { return o.name == m.name; })) {
            skip(label + " takes an output's name");
            continue;
        }
        // Measured against the final screen, which may differ from the saved one. Touching the
        // edge is allowed: x 1920 plus width 1280 fits a width of 3200 exactly.
        if (m.width == 0 || m.height == 0 || m.x < 0 || m.y < 0 || m.x + m.width > width ||
            m.y + m.height > height) {
            skip(label + " does not lie on the screen");
            continue;
        }
        if (std::any_of(m.outputs.begin(), m.outputs.end(), [&](auto id) { return !now.output(id); })) {
            skip(label + " names an output that does not exist");
            continue;
        }
        // Noted only once all checks have passed, so a later entry with the same name can still be
        // used if the first was dropped.
        names.push_back(m.name);
        target.monitors.push_back(
            {m.name, m.primary, m.x, m.y, m.width, m.height, m.mmWidth, m.mmHeight, m.outputs});
    }
    // A saved 0 is a value of its own, no primary output, and is put back as such.
    if (saved.primary == 0 || now.output(saved.primary)) {
        target.primary = saved.primary;
    } else {
        skip("primary output " + hex(saved.primary) + " does not exist");
    }
    // A copy of thousands of bad values is told in a few lines, not thousands.
    if (plan.skipped.size() > kMaxSkippedLines) {
        // One line is given up for the summary. With a limit of 10 and 14 lines, 9 stay and the
        // tenth tells of 5 more.
        const std::size_t more = plan.skipped.size() - (kMaxSkippedLines - 1);
        plan.skipped.resize(kMaxSkippedLines - 1);
        plan.skipped.push_back("and " + std::to_string(more) + " more values that failed the checks");
    }
    return plan;
}

// `skipped` is filled before the refusal is looked at, so a caller learns the dropped values in
// that case too. It stays untouched when the state could not be read.
Status restoreConfiguration(Connection& c, const SavedConfiguration& saved,
                            std::vector<std::string>* skipped) {
    // Taken before reading and held until the function returns, so no other client can change the
    // configuration between the state the plan rests on and the change itself.
    ServerGrab grab(c);
    const auto state = readRandr(c);
    if (!state) return Error(kUnread);
    RestorePlan plan = planRestore(*state, saved);
    if (skipped) *skipped = plan.skipped;
    if (!plan.refusal.empty()) return Error(plan.refusal, Error::Kind::Refused);
    return executePlan(c, *state, plan.change, LayoutSteps::AtOnce);
}

// Builds a plain layout from the present state alone: the physical monitor at the origin without
// panning, the other lit CRTCs where they fit, and the monitors named in `paneMonitors` removed.
// Like planRestore it sends nothing.
FallbackPlan planFallback(const RandrState& now, const std::vector<std::string>& paneMonitors) {
    FallbackPlan plan;
    LayoutTarget& target = plan.change.layout;
    for (const char* name : {kPanesProperty, kOwnerProperty, kSavedProperty, kSessionProperty})
        plan.change.afterwards.push_back({name, RootProperty::Kind::Delete, {}, {}});

    // The physical monitor: the CRTC that pans over a composited split, else the one
    // whose output a pane's monitor carries (a direct split), else any lit one.
    const RandrCrtc* physical = nullptr;
    // The three searches share `physical`, and each sets it only while it is null; their order is
    // the order of preference.
    for (const RandrCrtc& crtc : now.crtcs) {
        if (crtc.mode != 0 && crtc.panning.active() && !physical) physical = &crtc;
    }
    for (const std::string& name : paneMonitors) {
        const RandrMonitor* m = now.monitor(name);
        // A name that no longer exists yields an empty list, so the loop simply does not run for
        // it.
        for (xcb_randr_output_t id : m ? m->outputs : std::vector<xcb_randr_output_t>{}) {
            const RandrOutput* output = now.output(id);
            const RandrCrtc* crtc = output ? now.crtc(output->crtc) : nullptr;
            if (!physical && crtc && crtc->mode != 0) physical = crtc;
        }
    }
    for (const RandrCrtc& crtc : now.crtcs) {
        if (!physical && crtc.mode != 0 && !crtc.outputs.empty()) physical = &crtc;
    }
    CrtcTarget shown;
    if (physical) {
        // Mode and outputs are those already in use, so the picture stays on; only position and
        // panning are reset.
        shown = {physical->id, 0, 0, physical->mode, physical->rotation, physical->outputs, Panning{}};
        if (!validRotation(shown.rotation, *physical, true)) shown.rotation = XCB_RANDR_ROTATION_ROTATE_0;
    } else {
        // Every monitor is off: the first connected output at its preferred mode.
        for (const RandrOutput& output : now.outputs) {
            // The last condition ends the choice once an output has been taken. An output whose
            // possible CRTCs are not known is passed over, as there would be no CRTC to name.
            if (!output.connected || output.modes.empty() || output.crtcs.empty() || shown.mode) continue;
            shown = {output.crtcs.front(),        0,           0,        output.modes.front(),
                     XCB_RANDR_ROTATION_ROTATE_0, {output.id}, Panning{}};
        }
        if (!shown.mode) {
            plan.refusal = "no connected monitor can be turned on";
            return plan;
        }
    }
    // The screen is sized from this picture, so without a listed mode there is nothing to plan
    // with.
    const auto size = crtcSize(now, shown.mode, shown.rotation);
    if (!size) {
        plan.refusal = "the mode of the physical monitor is not listed";
        return plan;
    }
    target.crtcs.push_back(shown);
    std::int64_t width = size->first, height = size->second;
    // The other lit CRTCs stay where they are, without panning, if the screen can hold them.
    for (const RandrCrtc& crtc : now.crtcs) {
        if (crtc.id == shown.crtc || crtc.mode == 0) continue;
        const auto other = crtcSize(now, crtc.mode, crtc.rotation);
        const auto x = static_cast<std::int64_t>(crtc.viewport.minX()),
                   y = static_cast<std::int64_t>(crtc.viewport.minY());
        // The far edge is tested against the largest screen before the CRTC is accepted, so the
        // growth below stays within the maximum.
        if (!other || x < 0 || y < 0 || x + other->first > now.maxWidth ||
            y + other->second > now.maxHeight) {
            // Put at the front, so that CRTCs going off precede the lit ones, the order
            // planRestore keeps as well.
            target.crtcs.insert(target.crtcs.begin(),
                                {crtc.id, 0, 0, 0, XCB_RANDR_ROTATION_ROTATE_0, {}, {}});
            continue;
        }
        target.crtcs.push_back({crtc.id, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                crtc.mode, crtc.rotation, crtc.outputs, Panning{}});
        // A 1920x1080 picture at the origin and a 1280x1024 one at x 1920 make the screen
        // 3200x1080.
        width = std::max(width, x + other->first);
        height = std::max(height, y + other->second);
    }
    // A picture smaller than the server's minimum still gets a screen of that minimum.
    width = std::clamp<std::int64_t>(width, std::max<std::int64_t>(1, now.minWidth), now.maxWidth);
    height = std::clamp<std::int64_t>(height, std::max<std::int64_t>(1, now.minHeight), now.maxHeight);
    target.screenWidth = static_cast<std::uint16_t>(width);
    target.screenHeight = static_cast<std::uint16_t>(height);
    const RandrOutput* output = shown.outputs.empty() ? nullptr : now.output(shown.outputs.front());
    // An output's millimetres describe its own picture. They fit the screen only if that picture
    // fills it exactly, without other CRTCs or the minimum size making it larger.
    const bool physicalMm = output && output->mmWidth > 0 && output->mmHeight > 0 && size->first == width &&
                            size->second == height;
    // The zeros stand where planRestore passes the present size and millimetres; those of the
    // split's screen are not carried over.
    target.screenMmWidth = physicalMm ? output->mmWidth : millimetres(target.screenWidth, 0, 0);
    target.screenMmHeight = physicalMm ? output->mmHeight : millimetres(target.screenHeight, 0, 0);
    for (const std::string& name : paneMonitors) {
        if (now.monitor(name)) target.removeMonitors.push_back(name);
    }
    // The physical output becomes primary whatever the present one is, since the pane monitor that
    // was primary may be among those removed.
    if (output) target.primary = output->id;
    char text[96];
    const RandrMode* mode = now.mode(shown.mode);
    // Shows the mode's own size, not swapped for a turned picture, in a text such as "DP-1 shows
    // 1920 x 1080 at +0+0".
    std::snprintf(text, sizeof text, "%u x %u at +0+0", mode ? mode->width : 0, mode ? mode->height : 0);
    plan.shown = (output ? output->name : "CRTC " + hex(shown.crtc)) + " shows " + text;
    return plan;
}

// Works like restoreConfiguration, with the grab held from reading to the end of the change. The
// description of what is shown is returned only after the change has succeeded.
Result<std::string> restoreFallback(Connection& c, const std::vector<std::string>& paneMonitors) {
    ServerGrab grab(c);
    const auto state = readRandr(c);
    if (!state) return Error(kUnread);
    const FallbackPlan plan = planFallback(*state, paneMonitors);
    if (!plan.refusal.empty()) return Error(plan.refusal, Error::Kind::Refused);
    if (Status done = executePlan(c, *state, plan.change, LayoutSteps::AtOnce); !done)
        return std::move(done).error();
    return plan.shown;
}

}  // namespace vistrel::x11
