#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/layout_apply.h"
#include "platform/x11/randr_state.h"

namespace vistrel::x11 {

// The numbers written beside each pane's name in the panes property, by which other
// tools know this system's displays: vendor, product, and a serial counting up from the
// first pane.
inline constexpr std::uint32_t kPaneVendor = 0x5050;
inline constexpr std::uint32_t kPaneProduct = 0xD50;
inline constexpr std::uint32_t kPaneSerialBase = 0x5000;

// The most monitors a restore sets: more than any real desktop has.
inline constexpr std::size_t kMaxRestoredMonitors = 64;
// The most lines a restore plan gives for the values it leaves out.
inline constexpr std::size_t kMaxSkippedLines = 20;

// What was in place is saved in the form a configuration puts back.
using SavedCrtc = CrtcTarget;
using SavedMonitor = MonitorTarget;

// The configuration before the first change of a run, and what the run added, so it
// can be put back by this run or, after a crash, by the next one.
struct SavedConfiguration {
    std::string displayName;
    std::string token;  // also in the session property while the change stands
    std::int64_t pid = 0;
    std::string started;  // the process's start time, which tells it from a later one of the same pid
    std::uint16_t screenWidth = 0, screenHeight = 0;
    std::uint32_t screenMmWidth = 0, screenMmHeight = 0;
    std::vector<SavedCrtc> crtcs;
    xcb_randr_output_t primary = 0;
    std::vector<SavedMonitor> monitors;  // the non-automatic monitors there were
    std::vector<std::string> published;  // names of the monitors this run published

    // The configuration of `state`, of no run yet: token, pid and start time are the
    // caller's to fill in.
    static SavedConfiguration of(const RandrState& state, const std::string& displayName);
    std::string toJson() const;
    // Why the text is not a saved configuration, when it is not.
    static Result<SavedConfiguration> fromJson(const std::string& text);
};

// The start time of process `pid` (from /proc), empty when it does not run.
std::string processStartTime(std::int64_t pid);

// This process in the form of the owner property.
std::string ownerOfThisProcess();
// True when `owner` names another process of this host that still runs.
bool ownerIsAnotherLiveRun(const std::string& owner);

// The most bytes a copy of a saved configuration may have: a real one is a few
// kilobytes, and a larger one (a link to /dev/zero, another client's property) is not read.
inline constexpr std::size_t kMaxSavedBytes = 1 << 20;

// The folder of the recovery files: $XDG_STATE_HOME/vistrel, else ~/.local/state/vistrel,
// else $XDG_RUNTIME_DIR/vistrel. Empty when none of them is set (as under `env -i`): no
// shared folder such as /tmp stands in, and only the server keeps the copy.
std::string recoveryFolder();
// The recovery file of a display in that folder, one per display; empty without one.
std::string recoveryFilePath(const std::string& displayName);
// Writes the file in its private folder (see private_folder.h): a temporary made with
// O_EXCL|O_NOFOLLOW, then renamed.
Status writeRecoveryFile(const std::string& path, const SavedConfiguration& saved);
// Removes the file (a link itself, never what it names).
Status removeRecoveryFile(const std::string& path);

// One copy of a saved configuration as a recovery finds it.
struct SavedCopy {
    enum class State { Absent, Damaged, Usable };
    State state = State::Absent;
    std::optional<SavedConfiguration> saved;  // when usable
    std::string why;                          // when damaged, in words
    std::string text;                         // what was read, to keep a copy of
    bool folderRefused = false;               // the file's folder is no private folder (`why`)
};
// Read only as a regular file of this user, no links followed, at most kMaxSavedBytes:
// a FIFO, a device or a link there is a damaged copy, never waited on.
SavedCopy readRecoveryFile(const std::string& path);
// The copy in the root property.
SavedCopy readSavedProperty(Connection& c);
void writeSavedProperty(Connection& c, const SavedConfiguration& saved);
// Moves a file a recovery could not use aside, to "<path>.damaged-<time>", whatever it
// is (a link or a FIFO is moved, not followed); the new path, or empty when it could not.
std::string moveAside(const std::string& path);
// Keeps `text` (a copy that could not be used, from elsewhere) beside the recovery file,
// as "<path>.<what>-<time>"; its path, or empty when it could not.
std::string keepBeside(const std::string& path, const std::string& what, const std::string& text);

// What of a saved configuration the server as it is now can take.
struct RestorePlan {
    LayoutPlan change;
    std::vector<std::string> skipped;  // each value that failed the checks, and why
    // Why the copy as a whole must not be applied (it would leave the physical monitor
    // dark); empty when it may.
    std::string refusal;
};
// Checks every saved value against `now`: CRTCs, outputs and modes exist and go
// together, sizes lie within the screen's range, at most kMaxRestoredMonitors
// monitors. A lit CRTC whose saved entry fails stays at its current mode, panning off,
// moved back onto the screen. The published monitors present are removed. Once that
// stands, this backend's root properties go, the session marker last: a run that dies
// in between leaves its marker, and its guardian or the next start try again.
RestorePlan planRestore(const RandrState& now, const SavedConfiguration& saved);

// Puts the saved configuration back in one server grab, all of its requests in one
// write (so that a run dying meanwhile leaves none or all of them, and the checks bound
// its length): the plan of planRestore(). What failed the checks is skipped and listed
// in `skipped`. After a failure the root properties stay, as evidence for another try;
// a failure of Kind::Refused sent nothing.
Status restoreConfiguration(Connection& c, const SavedConfiguration& saved,
                            std::vector<std::string>* skipped = nullptr);

// The last resort when no copy can be put back: the physical monitor (the CRTC that
// pans, else the one a pane's monitor carries, else any lit one, else the first
// connected output turned on) at its mode at +0+0 without panning, on a screen of its
// size (grown for the other lit CRTCs, which keep their places without panning), its
// output primary, `paneMonitors` removed and this backend's root properties deleted.
struct FallbackPlan {
    LayoutPlan change;
    std::string shown;    // for the user: "DUMMY0 shows 5120 x 1440 at +0+0"
    std::string refusal;  // why there is none: no monitor can be lit
};
FallbackPlan planFallback(const RandrState& now, const std::vector<std::string>& paneMonitors);
// Applies it in one grab, as restoreConfiguration() does; the plan's words for what the
// monitor shows.
Result<std::string> restoreFallback(Connection& c, const std::vector<std::string>& paneMonitors);

}  // namespace vistrel::x11
