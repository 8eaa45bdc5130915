#include "platform/x11/x11_display_services.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>

#include "platform/x11/layout_apply.h"
#include "platform/x11/layout_plan.h"
#include "platform/x11/window_manager.h"
#include "platform/x11/x11_windows.h"

namespace vistrel::x11 {

namespace {

constexpr DisplayId kPaneIdBase = 0x50500000;

// A half turn is not sideways: it leaves width and height as they are.
bool sideways(std::uint16_t rotation) {
    return rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270);
}

// Two draws of 64 bits, 16 hex digits each, make 32 characters, which fit the buffer with the
// terminating null.
std::string randomToken() {
    std::random_device device;
    std::uniform_int_distribution<std::uint64_t> dist;
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(dist(device)),
                  static_cast<unsigned long long>(dist(device)));
    return text;
}

// True when the run that saved `saved` is another process that still lives.
bool runStillLives(const SavedConfiguration& saved) {
    // A pid can be reused, so it counts only together with its start time; a saved run without one
    // is taken as ended.
    if (saved.pid <= 0 || saved.pid == ::getpid() || saved.started.empty()) return false;
    return processStartTime(saved.pid) == saved.started;
}

// True when another live run's change stands on the display: its owner property names
// a run that still lives (whether or not another client left its session marker), or,
// without one, its marker is on the root and its recovery file names such a run.
bool anotherRunHoldsTheDisplay(Connection& c, const std::string& recoveryPath) {
    const std::string owner = c.propertyBytes(c.root(), c.atoms().vistrelOwner, XCB_ATOM_ANY);
    if (!owner.empty()) return ownerIsAnotherLiveRun(owner);
    const std::string marker = c.propertyBytes(c.root(), c.atoms().vistrelSession, XCB_ATOM_ANY);
    if (marker.empty()) return false;
    const SavedCopy file = readRecoveryFile(recoveryPath);
    return file.saved && runStillLives(*file.saved) && marker == file.saved->token;
}

}  // namespace

struct X11DisplayServices::Pane {
    DisplayId id = 0;
    VirtualDisplayDescriptor descriptor;
    VirtualDisplaySettings settings;
    std::uint64_t generation = 0;  // of the modes listed for `settings`
    std::optional<Point> origin;   // where a configuration placed it
    bool published = false;        // its monitor exists on the server
};

X11DisplayServices::X11DisplayServices(Connection& main, std::string displayName)
    : main_(main),
      displayName_(std::move(displayName)),
      recoveryPath_(recoveryFilePath(displayName_)),
      self_(std::make_shared<X11DisplayServices*>(this)) {
    // Benchmarks compare a composited split with a direct one of the same panes.
    if (const char* always = std::getenv("VISTREL_X11_ALWAYS_COMPOSITE"); always && *always == '1')
        directSplits_ = false;
    // Settled once. When false, state_ stays empty, so no outputs are listed and
    // createVirtualDisplay() returns null.
    usable_ = main_.ok() && randrUsable(main_);
    if (!usable_) return;
    // Events are selected before refresh() reads the state, so a change that falls between the two
    // still arrives as an event.
    xcb_randr_select_input(main_, main_.root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    // A change of the RandR monitors alone reaches clients as the root's ConfigureNotify.
    const std::uint32_t rootEvents[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_change_window_attributes(main_, main_.root(), XCB_CW_EVENT_MASK, rootEvents);
    xcb_flush(main_);
    refresh();
}

std::optional<DisplayServices::SplitRefusal> X11DisplayServices::splitRefusal() {
    if (!main_.ok()) return std::nullopt;
    if (isXwayland(main_)) {
        return SplitRefusal{
            "Xwayland cannot change the display layout, which belongs to the Wayland compositor: "
            "run Vistrel in an X11 session.",
            false};
    }
    if (state_ && isVirtualFramebuffer(*state_)) {
        return SplitRefusal{
            "This X server has no monitor to split: it is a virtual framebuffer such as Xvfb, whose one "
            "display cannot change its layout. Run Vistrel in an Xorg session on the wide monitor; here the "
            "settings window works, a split does not.",
            false};
    }
    const std::optional<std::string> name = Windows(main_).windowManagerName();
    if (!name) return std::nullopt;
    const auto ask = [this](const std::vector<std::string>& argv) { return askProgram(argv, displayName_); };
    if (auto refusal = windowManagerRefusal(*name, ask)) {
        return SplitRefusal{refusal->message, true, refusal->anyway};
    }
    return std::nullopt;
}

X11DisplayServices::~X11DisplayServices() {
    *self_ = nullptr;
    // The shared pointer is already null here, so pane displays that go later do not call into
    // this object. With a broken connection there is nothing to send over; the owner then calls
    // restore() with a fresh one beforehand.
    if (main_.ok()) restore();
}

// ---- reading -------------------------------------------------------------------

void X11DisplayServices::refresh() {
    if (!usable_ || !main_.ok()) return;
    // A failed read keeps the last known state. The cache is rebuilt in either case, since the
    // panes may have changed too.
    if (auto state = readRandr(main_)) state_ = std::move(*state);
    rebuildCache();
}

// Returns true when the event is used up here. It only sets changed_, so a burst of events costs
// one new read, done by takeChange().
bool X11DisplayServices::handleEvent(const xcb_generic_event_t* event) {
    // The reply is cached and owned by xcb and must not be freed.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(main_, &xcb_randr_id);
    if (!ext || !ext->present) return false;
    // The top bit marks events sent by another client with SendEvent; without the mask they would
    // match no type.
    const int type = event->response_type & 0x7f;
    // The server assigns the extension's first event number at run time, so the types are offsets
    // from it.
    if (type == ext->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
        type == ext->first_event + XCB_RANDR_NOTIFY) {
        changed_ = true;
        return true;
    }
    if (type == XCB_CONFIGURE_NOTIFY &&
        reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window == main_.root()) {
        changed_ = true;
        return true;
    }
    return false;
}

bool X11DisplayServices::takeChange() {
    if (!changed_) return false;
    changed_ = false;
    refresh();
    if (arrangement_ && state_) {
        if (const std::optional<std::string> change = foreignChange(*arrangement_, *state_)) {
            // Forgotten before reporting, so that further changes by the same tool do not bring
            // the message again.
            arrangement_.reset();
            report({*change + " while the split ran, so Vistrel stopped the split and put the display "
                              "configuration back; start it again once the display settings are done.",
                    true});
        }
    }
    return true;
}

// Records how the outputs and published panes stand now, as the measure by which takeChange()
// tells foreign changes. It reads state_, so refresh() has to come first; otherwise this program's
// own change would look foreign.
void X11DisplayServices::noteArrangement() {
    std::vector<std::string> names;
    for (const auto& p : panes_) {
        if (p->published) names.push_back(p->descriptor.name);
    }
    if (names.empty() || !state_) {
        arrangement_.reset();
        return;
    }
    arrangement_ = arrangementOf(*state_, names);
}

// Online means driven by a CRTC that has a mode. Callers rely on this: after a non-null result
// they use the output's CRTC without testing it again.
const RandrOutput* X11DisplayServices::onlineOutput(DisplayId id) const {
    if (!state_) return nullptr;
    const RandrOutput* output = state_->output(id);
    if (!output || output->crtc == 0) return nullptr;
    const RandrCrtc* crtc = state_->crtc(output->crtc);
    return crtc && crtc->mode != 0 ? output : nullptr;
}

// Null for outputs and unknown ids. The pointer survives the adding of panes, because the list
// holds them by unique_ptr, and ends with releasePane().
X11DisplayServices::Pane* X11DisplayServices::pane(DisplayId id) {
    for (auto& p : panes_) {
        if (p->id == id) return p.get();
    }
    return nullptr;
}

// Outputs come first in the server's order, then the panes in order of creation; mirrorsDisplay()
// depends on this order being stable.
std::vector<DisplayId> X11DisplayServices::onlineDisplays() {
    std::vector<DisplayId> ids;
    if (state_) {
        for (const RandrOutput& output : state_->outputs) {
            if (onlineOutput(output.id)) ids.push_back(output.id);
        }
    }
    for (const auto& p : panes_) ids.push_back(p->id);
    return ids;
}

bool X11DisplayServices::isPaneDisplay(DisplayId display) { return pane(display) != nullptr; }

DisplayId X11DisplayServices::mirrorsDisplay(DisplayId display) {
    const RandrOutput* output = onlineOutput(display);
    if (!output) return 0;
    const RandrCrtc* crtc = state_->crtc(output->crtc);
    // Mirrors share a CRTC or show the same rectangle; the first of them is the one
    // the others mirror.
    for (DisplayId other : onlineDisplays()) {
        // Reaching the display itself means no earlier one shows the same. If outputs 65 and 66
        // show one rectangle, 66 mirrors 65, while 65 gives 0.
        if (other == display) return 0;
        const RandrOutput* o = onlineOutput(other);
        if (!o) continue;
        const RandrCrtc* oc = state_->crtc(o->crtc);
        if (o->crtc == output->crtc || (oc && oc->viewport == crtc->viewport)) return other;
    }
    return 0;
}

Rect X11DisplayServices::bounds(DisplayId display) {
    // Answers from the cache under its lock and touches neither state_ nor the server. An unknown
    // display gives an empty rectangle.
    std::lock_guard lock(cacheMutex_);
    auto it = boundsCache_.find(display);
    return it == boundsCache_.end() ? Rect{} : it->second;
}

Size X11DisplayServices::screenSizeMM(DisplayId display) {
    if (Pane* p = pane(display)) return paneMillimetres(*p);
    const RandrOutput* output = onlineOutput(display);
    if (!output) return {};
    return {static_cast<double>(output->mmWidth), static_cast<double>(output->mmHeight)};
}

DisplayMode X11DisplayServices::outputMode(const RandrCrtc* crtc, const RandrMode& mode) const {
    // RandR lists mode sizes unrotated. A mode of 3840x1080 on a CRTC turned by 90 degrees is
    // reported as 1080x3840.
    const bool turned = crtc && sideways(crtc->rotation);
    const std::int64_t w = turned ? mode.height : mode.width;
    const std::int64_t h = turned ? mode.width : mode.height;
    return DisplayMode{mode.id, w, h, w, h, mode.refresh};
}

std::optional<DisplayMode> X11DisplayServices::currentMode(DisplayId display) {
    if (Pane* p = pane(display)) return paneCurrentMode(*p);
    const RandrOutput* output = onlineOutput(display);
    if (!output) return std::nullopt;
    const RandrCrtc* crtc = state_->crtc(output->crtc);
    const RandrMode* mode = state_->mode(crtc->mode);
    if (!mode) return std::nullopt;
    return outputMode(crtc, *mode);
}

std::optional<std::vector<DisplayMode>> X11DisplayServices::allModes(DisplayId display) {
    if (Pane* p = pane(display)) return paneModes(*p);
    const RandrOutput* output = onlineOutput(display);
    if (!output) return std::nullopt;
    const RandrCrtc* crtc = state_->crtc(output->crtc);
    const RandrMode* current = state_->mode(crtc->mode);
    if (!current) return std::nullopt;
    // An output shows only what its CRTC scans out: a split can use another rate of the
    // current size, never another size, so only the current size's modes are listed and
    // the largest mode is the current one.
    std::vector<DisplayMode> modes;
    for (xcb_randr_mode_t id : output->modes) {
        const RandrMode* mode = state_->mode(id);
        if (mode && mode->width == current->width && mode->height == current->height)
            modes.push_back(outputMode(crtc, *mode));
    }
    return modes;
}

std::vector<DisplayMode> X11DisplayServices::paneModes(const Pane& p) const {
    // A mode id carries the settings' generation and whether it is the double-resolution
    // reading of them.
    const auto idOf = [&](bool doubled) { return (p.generation << 32) | (doubled ? 1u : 0u); };
    const VirtualDisplaySettings& s = p.settings;
    const std::int64_t w = s.pixelWidth, h = s.pixelHeight;
    if (w == 0 || h == 0) return {};
    if (!s.hiDPI) return {DisplayMode{idOf(false), w, h, w, h, s.refreshRate}};
    return {DisplayMode{idOf(true), w, h, w / 2, h / 2, s.refreshRate}};
}

std::optional<DisplayMode> X11DisplayServices::paneCurrentMode(const Pane& p) const {
    // The one mode of the settings, once they are applied.
    const auto modes = paneModes(p);
    if (modes.empty()) return std::nullopt;
    return modes.front();
}

Rect X11DisplayServices::paneRect(const Pane& p) const {
    const auto mode = paneCurrentMode(p);
    const double w = mode ? static_cast<double>(mode->width) : 0;
    const double h = mode ? static_cast<double>(mode->height) : 0;
    if (p.origin) return Rect(p.origin->x, p.origin->y, w, h);
    // Not placed yet: beside the screen, after the other unplaced panes.
    double x = state_ ? state_->screenWidth : 0;
    // Only unplaced panes before this one push it to the right: on a screen 3840 wide, two panes
    // of 1920 land at 3840 and 5760. The stop works by address, so p has to be the element of
    // panes_ itself; a copy would be placed after all of them.
    for (const auto& other : panes_) {
        if (other.get() == &p) break;
        if (!other->origin) {
            const auto m = paneCurrentMode(*other);
            x += m ? static_cast<double>(m->width) : 0;
        }
    }
    return Rect(x, 0, w, h);
}

void X11DisplayServices::rebuildCache() {
    std::map<DisplayId, Rect> cache;
    if (state_) {
        for (const RandrOutput& output : state_->outputs) {
            if (!onlineOutput(output.id)) continue;
            cache[output.id] = state_->crtc(output.crtc)->viewport;
        }
    }
    for (const auto& p : panes_) cache[p->id] = paneRect(*p);
    // The new map is built before the lock is taken, so readers of bounds() wait only for the
    // move.
    std::lock_guard lock(cacheMutex_);
    boundsCache_ = std::move(cache);
}

std::vector<Screen> X11DisplayServices::screens() {
    // A pane the desktop does not show yet has no screen.
    std::vector<Screen> result;
    for (DisplayId id : onlineDisplays()) {
        if (Pane* p = pane(id); p && !p->published) continue;
        result.push_back(Screen{id, bounds(id)});
    }
    return result;
}

// ---- virtual displays ----------------------------------------------------------

std::unique_ptr<VirtualDisplay> X11DisplayServices::createVirtualDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    if (!usable_ || !main_.ok() || descriptor.name.empty() || descriptor.maxPixelsWide == 0 ||
        descriptor.maxPixelsHigh == 0)
        return nullptr;
    DisplayId id = kPaneIdBase | ((kPaneSerialBase + descriptor.paneIndex) & 0xffff);
    while (pane(id) || (state_ && state_->output(id))) ++id;
    auto p = std::make_unique<Pane>();
    p->id = id;
    p->descriptor = descriptor;
    p->descriptor.terminationHandler = nullptr;  // X never ends a pane on its own
    p->generation = modeGeneration_++;
    panes_.push_back(std::move(p));
    rebuildCache();
    return std::make_unique<PaneDisplayHandle<X11DisplayServices>>(self_, id);
}

bool X11DisplayServices::applyPaneSettings(DisplayId id, const VirtualDisplaySettings& settings) {
    Pane* p = pane(id);
    if (!p) return false;
    const std::uint32_t maxW =
        std::min<std::uint32_t>(p->descriptor.maxPixelsWide, state_ ? state_->maxWidth : 0);
    const std::uint32_t maxH =
        std::min<std::uint32_t>(p->descriptor.maxPixelsHigh, state_ ? state_->maxHeight : 0);
    const std::uint32_t w = settings.pixelWidth, h = settings.pixelHeight;
    if (w == 0 || h == 0 || w > maxW || h > maxH) return false;
    if (settings.hiDPI && (w % 2 || h % 2)) return false;
    p->settings = settings;
    p->generation = modeGeneration_++;
    rebuildCache();
    return true;
}

void X11DisplayServices::releasePane(DisplayId id) {
    auto it = std::find_if(panes_.begin(), panes_.end(), [&](const auto& p) { return p->id == id; });
    if (it == panes_.end()) return;
    // The name is kept because the pane's record goes now, while its monitor is removed later by
    // flushReleasedPanes(), for several panes at once.
    if ((*it)->published) releasedMonitors_.push_back((*it)->descriptor.name);
    panes_.erase(it);
    if (panes_.empty()) {
        // With no pane left the whole saved configuration goes back, which also takes the monitors
        // just listed, so restore() empties that list.
        restore();
    } else {
        rebuildCache();
    }
}

void X11DisplayServices::flushReleasedPanes() {
    if (releasedMonitors_.empty() || !main_.ok()) return;
    {
        // Reading and deleting share one grab, so no other client can remove a monitor in between.
        ServerGrab grab(main_);
        if (const auto now = readRandr(main_)) {
            for (const std::string& name : releasedMonitors_) {
                // Monitors already gone are passed over, since deleting an unknown name is an
                // error in RandR.
                if (now->monitor(name)) xcb_randr_delete_monitor(main_, main_.root(), main_.atom(name));
            }
        }
        // The property is written anew in the same grab, so other tools do not see a released pane
        // listed without its monitor.
        writeRootProperties(main_, {publishedPanesProperty()});
    }
    releasedMonitors_.clear();
    // The state is read again and noted as the new arrangement, so takeChange() does not take this
    // removal for a foreign change.
    refresh();
    noteArrangement();
}

pid_t X11DisplayServices::guardianPid() const { return guardian_ ? guardian_->pid() : 0; }

RootProperty X11DisplayServices::publishedPanesProperty() const {
    std::vector<PaneRequest> published;
    for (const auto& p : panes_) {
        if (p->published) published.push_back(paneRequest(*p, paneCurrentMode(*p), paneRect(*p).origin));
    }
    return panesProperty(published);
}

void X11DisplayServices::persistSaved() {
    if (!saved_) return;
    const Status written = writeRecoveryFile(recoveryPath_, *saved_);
    if (written || fileProblemReported_) return;
    fileProblemReported_ = true;
    report({"Vistrel cannot keep its recovery file: " + written.error().text +
                ". Only the X server keeps the saved configuration, so the desktop can still be put back "
                "while this X server runs.",
            false});
}

// ---- configuration -------------------------------------------------------------

Result<SplitKind> X11DisplayServices::arrange(const vistrel::Arrangement& arrangement) {
    if (!usable_ || !main_.ok()) return Error("the X server cannot be used now", Error::Kind::Unavailable);
    // X keeps a configuration until the server resets: every change is for the session
    // only.
    Transaction transaction;
    for (const DisplayPlacement& placement : arrangement.placements) {
        if (placement.mode) transaction.modes[placement.display] = *placement.mode;
        transaction.origins[placement.display] = {placement.x, placement.y};
        if (placement.primary) transaction.primary = placement.display;
    }
    if (Status applied = apply(transaction); !applied) return std::move(applied).error();
    return arranged_;
}

Status X11DisplayServices::apply(const Transaction& transaction) {
    const auto refuse = [](std::string why) { return Error(std::move(why), Error::Kind::Refused); };
    if (!main_.ok()) return refuse("the X server did not answer");
    for (const auto& [id, mode] : transaction.modes) {
        if (!pane(id) && !onlineOutput(id)) return refuse("a display of the split is gone");
    }
    for (const auto& [id, origin] : transaction.origins) {
        if (!pane(id) && !onlineOutput(id)) return refuse("a display of the split is gone");
    }

    // What the transaction asks, in the planner's terms.
    ArrangementRequest request;
    request.directAllowed = directSplits_;
    for (const auto& [id, mode] : transaction.modes) {
        if (!pane(id))
            request.outputModes[static_cast<xcb_randr_output_t>(id)] = static_cast<xcb_randr_mode_t>(mode.id);
    }
    for (const auto& [id, origin] : transaction.origins) {
        if (!pane(id))
            request.outputOrigins[static_cast<xcb_randr_output_t>(id)] =
                Point{static_cast<double>(origin.first), static_cast<double>(origin.second)};
    }
    for (auto& p : panes_) {
        Pane probe = *p;
        if (auto m = transaction.modes.find(p->id); m != transaction.modes.end()) {
            const auto modes = paneModes(*p);
            if (std::none_of(modes.begin(), modes.end(),
                             [&](const DisplayMode& d) { return d.id == m->second.id; }))
                return refuse("the X server does not offer a mode the panes need (" + p->descriptor.name +
                              ")");
        }
        if (auto o = transaction.origins.find(p->id); o != transaction.origins.end()) {
            probe.origin = Point{static_cast<double>(o->second.first), static_cast<double>(o->second.second)};
        }
        const auto mode = paneCurrentMode(probe);
        request.panes.push_back(paneRequest(*p, mode, probe.origin));
        request.panes.back().primary = transaction.primary == p->id;
    }

    // Before the first change, the guardian that puts it back should this process die
    // at any moment from here on.
    RunIdentity run{displayName_, saved_ ? saved_->token : randomToken(), ownerOfThisProcess(), ::getpid(),
                    processStartTime(::getpid())};
    if (!saved_ && !guardian_) {
        auto started = startGuardian(displayName_, run.token);
        if (started)
            guardian_ = std::move(*started);
        else
            report({"Vistrel's guardian could not start (" + started.error().text +
                        "); should Vistrel end unexpectedly, its next start puts the desktop back.",
                    false});
    }
    releasedMonitors_.clear();  // this configuration removes them with the rest

    Status applied;
    {
        ServerGrab grab(main_);
        // What this run would save is that run's split, not the desktop as it was.
        if (!saved_ && anotherRunHoldsTheDisplay(main_, recoveryPath_)) {
            guardian_.reset();
            return refuse("another Vistrel is splitting this display");
        }
        const auto before = readRandr(main_);
        if (!before) return refuse("the X server did not answer");
        state_ = *before;

        auto planned = planArrangement(*before, request, run, saved_ ? &*saved_ : nullptr);
        if (!planned) return planned.error();
        ArrangementPlan& plan = *planned;
        saved_ = plan.saved;
        persistSaved();

        applied = executePlan(main_, *before, plan.change);
        if (applied) {
            arranged_ = plan.kind;
            for (std::size_t i = 0; i < panes_.size(); ++i) {
                panes_[i]->origin = plan.origins[i];
                panes_[i]->published = plan.published[i];
            }
        } else if (const auto now = readRandr(main_)) {
            // Nothing of a refused configuration stays: back to how it was before.
            std::vector<std::string> added;
            for (const MonitorTarget& m : plan.change.layout.monitors) added.push_back(m.name);
            executePlan(main_, *now, planPutBack(*before, added));
        }
    }
    refresh();
    if (applied) noteArrangement();
    return applied;
}

Size X11DisplayServices::paneMillimetres(const Pane& p) {
    const Size& now = p.settings.sizeInMillimeters;
    return now.width > 0 && now.height > 0 ? now : p.descriptor.sizeInMillimeters;
}

PaneRequest X11DisplayServices::paneRequest(const Pane& p, const std::optional<DisplayMode>& mode,
                                            std::optional<Point> origin) const {
    PaneRequest request;
    request.name = p.descriptor.name;
    request.origin = origin;
    request.width = mode ? static_cast<double>(mode->width) : 0;
    request.height = mode ? static_cast<double>(mode->height) : 0;
    request.oneToOne = !mode || mode->pixelWidth == mode->width;
    request.rate = mode ? mode->refreshRate : 0;
    request.sizeMM = paneMillimetres(p);
    request.vendor = kPaneVendor;
    request.product = kPaneProduct;
    request.serial = kPaneSerialBase + p.descriptor.paneIndex;
    return request;
}

// ---- restore -------------------------------------------------------------------

void X11DisplayServices::restore(Connection* over) {
    releasedMonitors_.clear();
    arrangement_.reset();
    if (!saved_) return;
    Connection& c = over ? *over : main_;
    // Unreachable: the saved configuration and its copies stay for a later restore, the
    // guardian or the next start.
    if (!c.ok()) return;
    std::vector<std::string> skipped;
    const Status restored = restoreConfiguration(c, *saved_, &skipped);
    for (const std::string& why : skipped)
        report({"Vistrel could not put back part of the saved display configuration: " + why + ".", false});
    if (!restored) {
        // At least the physical monitor shows the screen; the saved configuration is
        // kept for the user.
        const Result<std::string> shown = restoreFallback(c, saved_->published);
        if (!shown) {
            report({"Vistrel could not put the display configuration back (" + restored.error().text +
                        ", and then " + shown.error().text + "); it tries again when it ends.",
                    false});
            return;
        }
        const std::string kept = moveAside(recoveryPath_);
        report({"Vistrel could not put the display configuration back (" + restored.error().text +
                    "): " + *shown + " without panning and the panes are gone" +
                    (kept.empty() ? std::string(".") : "; the saved configuration is kept at " + kept + "."),
                false});
    } else {
        removeRecoveryFile(recoveryPath_);
    }
    saved_.reset();
    guardian_.reset();
    for (auto& p : panes_) {
        p->origin.reset();
        p->published = false;
    }
    if (&c == &main_) refresh();
}

namespace {

// What of a run's change stands on the server: this backend's root properties.
struct ServerEvidence {
    std::string marker;                     // the session property: the run's token
    std::string owner;                      // "<host> <pid> <start time>"
    std::vector<std::string> paneMonitors;  // named in the panes property
    SavedCopy copy;                         // the saved property
    bool any() const {
        return !marker.empty() || !owner.empty() || !paneMonitors.empty() ||
               copy.state != SavedCopy::State::Absent;
    }
};

ServerEvidence readEvidence(Connection& c) {
    ServerEvidence e;
    e.marker = c.propertyBytes(c.root(), c.atoms().vistrelSession, XCB_ATOM_ANY);
    e.owner = c.propertyBytes(c.root(), c.atoms().vistrelOwner, XCB_ATOM_ANY);
    const auto panes = c.property32(c.root(), c.atoms().vistrelPanes, XCB_ATOM_ANY);
    std::vector<xcb_atom_t> names;
    for (std::size_t i = 0; i + 8 <= panes.size() && names.size() < kMaxRestoredMonitors; i += 8)
        names.push_back(panes[i]);
    for (std::string& name : c.atomNames(names)) {
        if (!name.empty()) e.paneMonitors.push_back(std::move(name));
    }
    // Non-empty but unreadable: still a sign that a split was there.
    if (e.paneMonitors.empty() && !panes.empty()) e.paneMonitors.push_back({});
    e.copy = readSavedProperty(c);
    return e;
}

// True when one of the server's properties names the run that wrote `saved`.
bool namesRun(const ServerEvidence& e, const SavedConfiguration& saved) {
    if (!saved.token.empty() &&
        (e.marker == saved.token || (e.copy.saved && e.copy.saved->token == saved.token)))
        return true;
    std::istringstream owner(e.owner);
    std::string host, started;
    std::int64_t pid = 0;
    if (owner >> host >> pid >> started && pid == saved.pid && started == saved.started) return true;
    // Without a marker, the panes property still says which monitors a split published.
    return e.marker.empty() &&
           std::any_of(e.paneMonitors.begin(), e.paneMonitors.end(), [&](const auto& name) {
               return std::find(saved.published.begin(), saved.published.end(), name) !=
                      saved.published.end();
           });
}

}  // namespace

X11DisplayServices::Recovery X11DisplayServices::recoverCrashedRun(Connection& c,
                                                                   const std::string& displayName,
                                                                   const std::string& deadRun) {
    Recovery result;
    if (!c.ok() || !randrUsable(c)) return result;
    const std::string path = recoveryFilePath(displayName);
    SavedCopy file = readRecoveryFile(path);
    const ServerEvidence server = readEvidence(c);
    const SavedCopy& copy = server.copy;
    auto say = [&](std::string line) { result.report.push_back(std::move(line)); };
    const auto whereKept = [&](const std::string& aside) {
        return aside.empty() ? "it could not be moved aside and stays at " + path
                             : "it was moved aside to " + aside;
    };
    // A folder that cannot be used holds no copy to read or move: it is named once, and
    // only the server's copy counts.
    const bool folderRefused = file.folderRefused;
    if (folderRefused) {
        say("the recovery file's folder cannot be used (" + file.why + "), so nothing in it was read");
        file = SavedCopy{};
    }

    if (deadRun.empty()) {
        // A run that still lives owns its change, wherever its recovery file is.
        if (file.saved && runStillLives(*file.saved)) return result;
        if (ownerIsAnotherLiveRun(server.owner)) return result;
        if (copy.saved && runStillLives(*copy.saved)) return result;
    } else {
        // A guardian undoes its own run only: named by any property, or by the file
        // its run wrote (the properties may all have been deleted by another client).
        const bool ours = server.marker == deadRun || (copy.saved && copy.saved->token == deadRun) ||
                          (file.saved && file.saved->token == deadRun);
        if (!ours || (!server.marker.empty() && server.marker != deadRun)) return result;
    }
    // A monitor the file's run published that is still there says its split still is.
    const auto publishedStands = [&](const SavedConfiguration& saved) {
        const auto now = readRandr(c);
        return now && std::any_of(saved.published.begin(), saved.published.end(),
                                  [&](const std::string& name) { return now->monitor(name); });
    };
    const bool fileOfThisChange =
        file.saved && ((!deadRun.empty() && file.saved->token == deadRun) || namesRun(server, *file.saved) ||
                       publishedStands(*file.saved));

    if (!server.any() && !fileOfThisChange) {
        // No change stands on the server: a file left over is stale (the server was
        // reset, say), unless it could not be read.
        if (file.state == SavedCopy::State::Damaged) {
            const std::string aside = moveAside(path);
            say("the recovery file could not be used (" + file.why + "); " + whereKept(aside));
        } else if (file.saved) {
            removeRecoveryFile(path);
        }
        c.sync();
        return result;
    }

    // The copies in order of trust: the user's own file, then the server's property,
    // which any client can write.
    struct Candidate {
        const char* name;
        const SavedCopy* copy;
        std::string refused;  // why it could not be put back
    };
    std::vector<Candidate> candidates;
    if (fileOfThisChange) candidates.push_back({"the recovery file", &file, {}});
    const bool copyOfThisChange =
        copy.saved &&
        (server.marker.empty() || copy.saved->token == server.marker || copy.saved->token == deadRun ||
         (fileOfThisChange && copy.saved->token == file.saved->token));
    if (copyOfThisChange) candidates.push_back({"the X server's copy", &copy, {}});

    const Candidate* used = nullptr;
    bool halfApplied = false;  // a refused copy's requests reached the server
    for (Candidate& candidate : candidates) {
        std::vector<std::string> skipped;
        const Status restored = restoreConfiguration(c, *candidate.copy->saved, &skipped);
        if (!restored) {
            candidate.refused = restored.error().text;
            halfApplied = halfApplied || restored.error().kind != Error::Kind::Refused;
            say(std::string(candidate.name) + " could not be put back (" + candidate.refused + ")");
            continue;
        }
        for (const std::string& why : skipped) say("skipped: " + why);
        used = &candidate;
        result.undone = true;
        result.report.insert(
            result.report.begin(),
            "put back the display configuration of a run that ended, from " + std::string(candidate.name));
        break;
    }
    if (copy.state == SavedCopy::State::Damaged) say("the X server's copy is damaged (" + copy.why + ")");

    // A split still shows in the configuration: a CRTC pans, or a pane's monitor stands.
    const auto splitShows = [&](const std::vector<std::string>& panes) {
        const auto now = readRandr(c);
        if (!now) return true;
        return std::any_of(now->crtcs.begin(), now->crtcs.end(),
                           [](const RandrCrtc& crtc) { return crtc.mode != 0 && crtc.panning.active(); }) ||
               std::any_of(panes.begin(), panes.end(),
                           [&](const std::string& name) { return now->monitor(name); });
    };
    if (!used) {
        // No copy served: at least the physical monitor shows the screen, and the pane
        // monitors go. Properties left without any split are only removed: the
        // configuration is then the user's, not a split's.
        std::vector<std::string> panes;
        for (const std::string& name : server.paneMonitors) {
            if (!name.empty()) panes.push_back(name);
        }
        for (const SavedCopy* each : {static_cast<const SavedCopy*>(&file), &copy}) {
            if (!each->saved) continue;
            for (const std::string& name : each->saved->published) {
                if (std::find(panes.begin(), panes.end(), name) == panes.end()) panes.push_back(name);
            }
        }
        if (!halfApplied && !splitShows(panes)) {
            writeRootProperties(c, {{kPanesProperty, RootProperty::Kind::Delete, {}, {}},
                                    {kOwnerProperty, RootProperty::Kind::Delete, {}, {}},
                                    {kSavedProperty, RootProperty::Kind::Delete, {}, {}},
                                    {kSessionProperty, RootProperty::Kind::Delete, {}, {}}});
            result.undone = true;
            say("a run that ended left its root properties but no split: they were removed, and the display "
                "configuration is left as it is");
        } else if (const Result<std::string> shown = restoreFallback(c, panes); !shown) {
            say("even the physical monitor alone could not be set (" + shown.error().text +
                "); the saved copies are kept for another try");
            c.sync();
            return result;
        } else {
            result.undone = true;
            say("a run that ended left no saved configuration that could be put back: " + *shown +
                " without panning, and its pane monitors were removed");
        }
    }

    // Every copy that could not be used is kept and named; one that served, or that is
    // of the same change as the one that served, goes.
    const bool fileRefused = fileOfThisChange && !candidates.front().refused.empty();
    if (file.state == SavedCopy::State::Damaged || fileRefused) {
        const std::string aside = moveAside(path);
        say("the recovery file could not be used" + (fileRefused ? std::string() : " (" + file.why + ")") +
            "; " + whereKept(aside));
    } else if (fileOfThisChange) {
        removeRecoveryFile(path);
    } else if (file.saved) {
        const std::string aside = moveAside(path);
        say("the recovery file belongs to another run; " + whereKept(aside));
    } else if (!copy.saved && !folderRefused) {
        say(path.empty() ? "there was no recovery file, since no private folder is set for it"
                         : "no recovery file was found at " + path);
    }
    // The server's copy goes with the properties: one that was damaged, refused or of
    // another run is kept first.
    const bool copyUnused = copy.state == SavedCopy::State::Damaged || (copy.saved && !copyOfThisChange) ||
                            std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& k) {
                                return k.copy == &copy && !k.refused.empty();
                            });
    if (copyUnused && !copy.text.empty()) {
        const std::string kept = keepBeside(path, "server-copy", copy.text);
        if (kept.empty()) {
            // Nowhere private to keep it: it stays where it was.
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, c.root(), c.atoms().vistrelSaved,
                                c.atoms().utf8String, 8, static_cast<std::uint32_t>(copy.text.size()),
                                copy.text.data());
            say("the X server's copy stays in its root property _VISTREL_SAVED");
        } else {
            say("the X server's copy is kept at " + kept);
        }
    }
    c.sync();
    return result;
}

}  // namespace vistrel::x11
