#include "platform/x11/x11_display_services.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <set>

#include "platform/x11/layout_apply.h"
#include "platform/x11/window_manager.h"

namespace vistrel::x11 {

namespace {

constexpr DisplayId kPaneIdBase = 0x50500000;
// How far a mode's rate may be from the panes' for the output to switch to it.
constexpr double kRateTolerance = 0.5;

bool sideways(std::uint16_t rotation) {
    return rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270);
}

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
    if (saved.pid <= 0 || saved.pid == ::getpid() || saved.started.empty()) return false;
    return processStartTime(saved.pid) == saved.started;
}

// True when another live run's change stands on the display: its session marker is on
// the root and its owner property (or, without one, its recovery file) names a run
// that still lives.
bool anotherRunHoldsTheDisplay(Connection& c, const std::string& recoveryPath) {
    const std::string marker = propertyBytes(c, c.root(), c.atom(kSessionProperty), XCB_ATOM_STRING);
    if (marker.empty()) return false;
    const std::string owner = propertyBytes(c, c.root(), c.atom(kOwnerProperty), XCB_ATOM_STRING);
    if (!owner.empty()) return ownerIsAnotherLiveRun(owner);
    const SavedCopy file = readRecoveryFile(recoveryPath);
    return file.saved && runStillLives(*file.saved) && marker == file.saved->token;
}

}  // namespace

struct X11DisplayServices::Pane {
    DisplayId id = 0;
    VirtualDisplayDescriptor descriptor;
    VirtualDisplaySettings settings;
    std::uint64_t generation = 0;         // of the modes listed for `settings`
    std::optional<std::uint64_t> chosen;  // id of the mode a configuration chose
    std::optional<Point> origin;          // where a configuration placed it
    bool published = false;               // its monitor exists on the server
};

// A pane's virtual display: the pane lives as long as this object.
class X11DisplayServices::PaneDisplay final : public VirtualDisplay {
public:
    PaneDisplay(std::weak_ptr<X11DisplayServices*> services, DisplayId id)
        : services_(std::move(services)), id_(id) {}
    ~PaneDisplay() override {
        if (auto s = services_.lock(); s && *s) (*s)->releasePane(id_);
    }
    DisplayId displayId() const override { return id_; }
    bool applySettings(const VirtualDisplaySettings& settings) override {
        auto s = services_.lock();
        return s && *s && (*s)->applyPaneSettings(id_, settings);
    }

private:
    std::weak_ptr<X11DisplayServices*> services_;
    DisplayId id_;
};

// Collects changes; nothing reaches the server before complete().
class X11DisplayServices::Configuration final : public DisplayConfiguration {
public:
    explicit Configuration(std::weak_ptr<X11DisplayServices*> services) : services_(std::move(services)) {}
    void configureMode(DisplayId display, const DisplayMode& mode) override {
        transaction_.modes[display] = mode;
    }
    void configureOrigin(DisplayId display, std::int32_t x, std::int32_t y) override {
        transaction_.origins[display] = {x, y};
    }
    std::int32_t complete(bool) override {
        // X keeps a configuration until the server resets: every change is for the
        // session only.
        auto s = services_.lock();
        if (!s || !*s) return kErrorNoAnswer;
        return (*s)->apply(transaction_);
    }
    std::string describeFailure(std::int32_t code) const override {
        switch (code) {
            case kErrorNoAnswer:
                return "the X server did not answer";
            case kErrorTooLarge:
                return "the panes need a larger screen than the X server allows";
            case kErrorUnknownMode:
                return "the X server does not offer a mode the panes need";
            case kErrorUnknownDisplay:
                return "a display of the split is gone";
            case kErrorHeldByAnotherRun:
                return "another Vistrel is splitting this display";
            default:
                break;
        }
        if (code > 0 && code < 256)
            return "the X server refused a change (X error " + std::to_string(code) + ")";
        if (code >= 256 && code < 512)
            return "RandR refused a change (status " + std::to_string(code - 256) + ")";
        return "error " + std::to_string(code);
    }
    SplitKind splitKind() const override {
        auto s = services_.lock();
        return s && *s ? (*s)->arranged_ : SplitKind::Composited;
    }

private:
    std::weak_ptr<X11DisplayServices*> services_;
    Transaction transaction_;
};

X11DisplayServices::X11DisplayServices(Connection& main, std::string displayName)
    : main_(main),
      displayName_(std::move(displayName)),
      recoveryPath_(recoveryFilePath(displayName_)),
      self_(std::make_shared<X11DisplayServices*>(this)) {
    // Benchmarks compare a composited split with a direct one of the same panes.
    if (const char* always = std::getenv("VISTREL_X11_ALWAYS_COMPOSITE"); always && *always == '1')
        directSplits_ = false;
    usable_ = main_.ok() && randrUsable(main_);
    if (!usable_) return;
    xcb_randr_select_input(main_, main_.root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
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
    const std::optional<std::string> name = windowManagerName(main_, main_.root());
    if (!name) return std::nullopt;
    if (std::optional<std::string> refusal = windowManagerRefusal(*name)) return SplitRefusal{*refusal, true};
    return std::nullopt;
}

X11DisplayServices::~X11DisplayServices() {
    *self_ = nullptr;
    if (main_.ok()) restore();
}

// ---- reading -------------------------------------------------------------------

void X11DisplayServices::refresh() {
    if (!usable_ || !main_.ok()) return;
    if (auto state = readRandr(main_)) state_ = std::move(*state);
    rebuildCache();
}

bool X11DisplayServices::handleEvent(const xcb_generic_event_t* event) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(main_, &xcb_randr_id);
    if (!ext || !ext->present) return false;
    const int type = event->response_type & 0x7f;
    if (type == ext->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
        type == ext->first_event + XCB_RANDR_NOTIFY) {
        changed_ = true;
        return true;
    }
    return false;
}

bool X11DisplayServices::takeChange() {
    if (!changed_) return false;
    changed_ = false;
    refresh();
    return true;
}

const RandrOutput* X11DisplayServices::onlineOutput(DisplayId id) const {
    if (!state_) return nullptr;
    const RandrOutput* output = state_->output(id);
    if (!output || output->crtc == 0) return nullptr;
    const RandrCrtc* crtc = state_->crtc(output->crtc);
    return crtc && crtc->mode != 0 ? output : nullptr;
}

X11DisplayServices::Pane* X11DisplayServices::pane(DisplayId id) {
    for (auto& p : panes_) {
        if (p->id == id) return p.get();
    }
    return nullptr;
}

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

std::uint32_t X11DisplayServices::vendorNumber(DisplayId display) {
    if (Pane* p = pane(display)) return p->descriptor.vendorId;
    const RandrOutput* output = onlineOutput(display);
    return output ? output->vendor : 0;
}

DisplayId X11DisplayServices::mirrorsDisplay(DisplayId display) {
    const RandrOutput* output = onlineOutput(display);
    if (!output) return 0;
    const RandrCrtc* crtc = state_->crtc(output->crtc);
    // Mirrors share a CRTC or show the same rectangle; the first of them is the one
    // the others mirror.
    for (DisplayId other : onlineDisplays()) {
        if (other == display) return 0;
        const RandrOutput* o = onlineOutput(other);
        if (!o) continue;
        const RandrCrtc* oc = state_->crtc(o->crtc);
        if (o->crtc == output->crtc || (oc && oc->viewport == crtc->viewport)) return other;
    }
    return 0;
}

Rect X11DisplayServices::bounds(DisplayId display) {
    std::lock_guard lock(cacheMutex_);
    auto it = boundsCache_.find(display);
    return it == boundsCache_.end() ? Rect{} : it->second;
}

Size X11DisplayServices::screenSizeMM(DisplayId display) {
    if (Pane* p = pane(display)) return p->descriptor.sizeInMillimeters;
    const RandrOutput* output = onlineOutput(display);
    if (!output) return {};
    return {static_cast<double>(output->mmWidth), static_cast<double>(output->mmHeight)};
}

DisplayMode X11DisplayServices::outputMode(const RandrCrtc* crtc, const RandrMode& mode) const {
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

std::optional<std::vector<DisplayMode>> X11DisplayServices::allModes(DisplayId display,
                                                                     bool includeDuplicateLowResolution) {
    if (Pane* p = pane(display)) return paneModes(*p, includeDuplicateLowResolution);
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

std::vector<DisplayMode> X11DisplayServices::paneModes(const Pane& p,
                                                       bool includeDuplicateLowResolution) const {
    // A mode id carries the settings' generation, the mode's place and whether it is
    // the double-resolution reading of it.
    const auto idOf = [&](std::size_t index, bool doubled) {
        return (p.generation << 32) | (static_cast<std::uint64_t>(index) << 1) | (doubled ? 1u : 0u);
    };
    std::set<std::pair<std::int64_t, std::int64_t>> doubledSizes;
    if (p.settings.hiDPI) {
        for (const VirtualDisplayMode& m : p.settings.modes) {
            if (m.width % 2 == 0 && m.height % 2 == 0) doubledSizes.insert({m.width / 2, m.height / 2});
        }
    }
    std::vector<DisplayMode> modes;
    for (std::size_t i = 0; i < p.settings.modes.size(); ++i) {
        const VirtualDisplayMode& m = p.settings.modes[i];
        const std::int64_t w = m.width, h = m.height;
        if (p.settings.hiDPI && w % 2 == 0 && h % 2 == 0) {
            modes.push_back(DisplayMode{idOf(i, true), w, h, w / 2, h / 2, m.refreshRate});
        }
        if (includeDuplicateLowResolution || !doubledSizes.contains({w, h})) {
            modes.push_back(DisplayMode{idOf(i, false), w, h, w, h, m.refreshRate});
        }
    }
    return modes;
}

std::optional<DisplayMode> X11DisplayServices::paneCurrentMode(const Pane& p) const {
    const auto modes = paneModes(p, true);
    if (p.chosen) {
        for (const DisplayMode& m : modes) {
            if (m.id == *p.chosen) return m;
        }
    }
    const auto listed = paneModes(p, false);
    if (listed.empty()) return std::nullopt;
    return listed.front();
}

Rect X11DisplayServices::paneRect(const Pane& p) const {
    const auto mode = paneCurrentMode(p);
    const double w = mode ? static_cast<double>(mode->width) : 0;
    const double h = mode ? static_cast<double>(mode->height) : 0;
    if (p.origin) return Rect(p.origin->x, p.origin->y, w, h);
    // Not placed yet: beside the screen, after the other unplaced panes.
    double x = state_ ? state_->screenWidth : 0;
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
    std::lock_guard lock(cacheMutex_);
    boundsCache_ = std::move(cache);
}

std::vector<Screen> X11DisplayServices::screens() {
    // Frames flip y around the height of the display at the origin (the main display),
    // or the screen's when none sits there.
    std::vector<std::pair<DisplayId, Rect>> shown;
    for (DisplayId id : onlineDisplays()) {
        if (Pane* p = pane(id); p && !p->published) continue;
        shown.emplace_back(id, bounds(id));
    }
    double mainHeight = state_ ? state_->screenHeight : 0;
    for (const auto& [id, r] : shown) {
        if (r.minX() == 0 && r.minY() == 0) {
            mainHeight = r.height();
            break;
        }
    }
    std::vector<Screen> result;
    for (const auto& [id, r] : shown) {
        result.push_back(Screen{id, Rect(r.minX(), mainHeight - r.maxY(), r.width(), r.height())});
    }
    return result;
}

// ---- virtual displays ----------------------------------------------------------

std::unique_ptr<VirtualDisplay> X11DisplayServices::createVirtualDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    if (!usable_ || !main_.ok() || descriptor.name.empty() || descriptor.maxPixelsWide == 0 ||
        descriptor.maxPixelsHigh == 0)
        return nullptr;
    DisplayId id = kPaneIdBase | (descriptor.serialNum & 0xffff);
    while (pane(id) || (state_ && state_->output(id))) ++id;
    auto p = std::make_unique<Pane>();
    p->id = id;
    p->descriptor = descriptor;
    p->descriptor.terminationHandler = nullptr;  // X never ends a pane on its own
    p->generation = modeGeneration_++;
    panes_.push_back(std::move(p));
    rebuildCache();
    return std::make_unique<PaneDisplay>(self_, id);
}

bool X11DisplayServices::applyPaneSettings(DisplayId id, const VirtualDisplaySettings& settings) {
    Pane* p = pane(id);
    if (!p || settings.modes.empty()) return false;
    const std::uint32_t maxW =
        std::min<std::uint32_t>(p->descriptor.maxPixelsWide, state_ ? state_->maxWidth : 0);
    const std::uint32_t maxH =
        std::min<std::uint32_t>(p->descriptor.maxPixelsHigh, state_ ? state_->maxHeight : 0);
    for (const VirtualDisplayMode& m : settings.modes) {
        if (m.width == 0 || m.height == 0 || m.width > maxW || m.height > maxH) return false;
    }
    p->settings = settings;
    p->generation = modeGeneration_++;
    p->chosen.reset();
    rebuildCache();
    return true;
}

void X11DisplayServices::releasePane(DisplayId id) {
    auto it = std::find_if(panes_.begin(), panes_.end(), [&](const auto& p) { return p->id == id; });
    if (it == panes_.end()) return;
    if ((*it)->published) releasedMonitors_.push_back((*it)->descriptor.name);
    panes_.erase(it);
    if (panes_.empty()) {
        restore();
    } else {
        rebuildCache();
    }
}

void X11DisplayServices::flushReleasedPanes() {
    if (releasedMonitors_.empty() || !main_.ok()) return;
    {
        ServerGrab grab(main_);
        if (const auto now = readRandr(main_)) {
            for (const std::string& name : releasedMonitors_) {
                if (now->monitor(name)) xcb_randr_delete_monitor(main_, main_.root(), main_.atom(name));
            }
        }
        writePaneProperty(main_);
    }
    releasedMonitors_.clear();
    refresh();
}

pid_t X11DisplayServices::guardianPid() const { return guardian_ ? guardian_->pid() : 0; }

void X11DisplayServices::writePaneProperty(Connection& c) {
    std::vector<std::uint32_t> values;
    for (const auto& p : panes_) {
        if (!p->published) continue;
        const Rect r = paneRect(*p);
        values.insert(values.end(),
                      {c.atom(p->descriptor.name), p->descriptor.vendorId, p->descriptor.productId,
                       p->descriptor.serialNum, static_cast<std::uint32_t>(r.minX()),
                       static_cast<std::uint32_t>(r.minY()), static_cast<std::uint32_t>(r.width()),
                       static_cast<std::uint32_t>(r.height())});
    }
    const xcb_atom_t property = c.atom(kPanesProperty);
    if (values.empty()) {
        xcb_delete_property(c, c.root(), property);
    } else {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, c.root(), property, XCB_ATOM_CARDINAL, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
    }
}

void X11DisplayServices::persistSaved() {
    if (!saved_) return;
    const std::string why = writeRecoveryFile(recoveryPath_, *saved_);
    if (why.empty() || fileProblemReported_) return;
    fileProblemReported_ = true;
    report({"Vistrel cannot keep its recovery file: " + why +
                ". The X server holds the saved configuration, so the desktop can still be put back.",
            false});
}

// ---- configuration -------------------------------------------------------------

std::unique_ptr<DisplayConfiguration> X11DisplayServices::beginConfiguration() {
    if (!usable_ || !main_.ok()) return nullptr;
    return std::make_unique<Configuration>(self_);
}

int X11DisplayServices::apply(const Transaction& transaction) {
    if (!main_.ok()) return kErrorNoAnswer;
    for (const auto& [id, mode] : transaction.modes) {
        if (!pane(id) && !onlineOutput(id)) return kErrorUnknownDisplay;
    }
    for (const auto& [id, origin] : transaction.origins) {
        if (!pane(id) && !onlineOutput(id)) return kErrorUnknownDisplay;
    }

    // Before the first change, the guardian that puts it back should this process die
    // at any moment from here on.
    std::string token = saved_ ? saved_->token : randomToken();
    if (!saved_ && !guardian_) {
        std::string why;
        guardian_ = Guardian::start(displayName_, token, &why);
        if (!why.empty())
            report({"Vistrel's guardian could not start (" + why +
                        "); should Vistrel end unexpectedly, its next start puts the desktop back.",
                    false});
    }
    releasedMonitors_.clear();  // this configuration removes them with the rest

    int code = 0;
    {
        ServerGrab grab(main_);
        // What this run would save is that run's split, not the desktop as it was.
        if (!saved_ && anotherRunHoldsTheDisplay(main_, recoveryPath_)) {
            guardian_.reset();
            return kErrorHeldByAnotherRun;
        }
        const auto before = readRandr(main_);
        if (!before) return kErrorNoAnswer;
        state_ = *before;

        // Where every lit CRTC and every placed pane goes.
        struct CrtcPlan {
            const RandrCrtc* crtc;
            xcb_randr_mode_t mode;
            double x, y, w, h;
            bool moved;
        };
        std::vector<CrtcPlan> crtcs;
        for (const RandrCrtc& crtc : before->crtcs) {
            if (crtc.mode == 0) continue;
            CrtcPlan plan{&crtc, crtc.mode, crtc.viewport.minX(), crtc.viewport.minY(), 0, 0, false};
            for (xcb_randr_output_t id : crtc.outputs) {
                const RandrOutput* output = before->output(id);
                if (auto m = transaction.modes.find(id); m != transaction.modes.end()) {
                    if (!output || std::find(output->modes.begin(), output->modes.end(), m->second.id) ==
                                       output->modes.end())
                        return kErrorUnknownMode;
                    plan.mode = static_cast<xcb_randr_mode_t>(m->second.id);
                }
                if (auto o = transaction.origins.find(id); o != transaction.origins.end()) {
                    plan.x = o->second.first;
                    plan.y = o->second.second;
                    plan.moved = true;
                }
            }
            const RandrMode* mode = before->mode(plan.mode);
            if (!mode) return kErrorUnknownMode;
            plan.w = sideways(crtc.rotation) ? mode->height : mode->width;
            plan.h = sideways(crtc.rotation) ? mode->width : mode->height;
            crtcs.push_back(plan);
        }
        struct PanePlan {
            Pane* pane;
            std::optional<std::uint64_t> chosen;
            std::optional<Point> origin;
            double w, h;
            bool oneToOne;  // one pixel per point
            double rate;
        };
        std::vector<PanePlan> planned;
        for (auto& p : panes_) {
            PanePlan plan{p.get(), p->chosen, p->origin, 0, 0, true, 0};
            if (auto m = transaction.modes.find(p->id); m != transaction.modes.end()) {
                const auto modes = paneModes(*p, true);
                if (std::none_of(modes.begin(), modes.end(),
                                 [&](const DisplayMode& d) { return d.id == m->second.id; }))
                    return kErrorUnknownMode;
                plan.chosen = m->second.id;
            }
            if (auto o = transaction.origins.find(p->id); o != transaction.origins.end()) {
                plan.origin =
                    Point{static_cast<double>(o->second.first), static_cast<double>(o->second.second)};
            }
            Pane probe = *p;
            probe.chosen = plan.chosen;
            const auto mode = paneCurrentMode(probe);
            plan.w = mode ? static_cast<double>(mode->width) : 0;
            plan.h = mode ? static_cast<double>(mode->height) : 0;
            plan.oneToOne = !mode || mode->pixelWidth == mode->width;
            plan.rate = mode ? mode->refreshRate : 0;
            planned.push_back(plan);
        }
        std::vector<const PanePlan*> placed;
        for (const PanePlan& p : planned) {
            if (p.origin && p.w > 0 && p.h > 0) placed.push_back(&p);
        }
        std::stable_sort(placed.begin(), placed.end(),
                         [](const PanePlan* a, const PanePlan* b) { return a->origin->x < b->origin->x; });
        const double rate = placed.empty() ? 0 : placed.front()->rate;

        // The physical output: the one the transaction places with the panes. Its home is
        // where it was before the first change of this run.
        const RandrCrtc* physicalCrtc = nullptr;
        for (const auto& [id, origin] : transaction.origins) {
            if (const RandrOutput* output = pane(id) ? nullptr : before->output(id))
                physicalCrtc = before->crtc(output->crtc);
        }
        std::optional<SavedCrtc> home;
        if (physicalCrtc) {
            home = SavedCrtc{physicalCrtc->id,
                             static_cast<std::int16_t>(physicalCrtc->viewport.minX()),
                             static_cast<std::int16_t>(physicalCrtc->viewport.minY()),
                             physicalCrtc->mode,
                             physicalCrtc->rotation,
                             physicalCrtc->outputs,
                             physicalCrtc->panning};
            if (saved_) {
                for (const SavedCrtc& c : saved_->crtcs) {
                    if (c.crtc == physicalCrtc->id && c.mode != 0 && before->mode(c.mode)) home = c;
                }
            }
        }
        const RandrMode* homeMode = home ? before->mode(home->mode) : nullptr;
        // The mode of the output's size whose rate the panes have, when it has one.
        xcb_randr_mode_t physicalMode = homeMode ? homeMode->id : 0;
        if (homeMode && rate > 0) {
            double best = kRateTolerance;
            for (xcb_randr_output_t id : home->outputs) {
                const RandrOutput* output = before->output(id);
                if (!output) continue;
                for (xcb_randr_mode_t m : output->modes) {
                    const RandrMode* mode = before->mode(m);
                    if (!mode || mode->width != homeMode->width || mode->height != homeMode->height) continue;
                    if (std::abs(mode->refresh - rate) < best) {
                        best = std::abs(mode->refresh - rate);
                        physicalMode = mode->id;
                    }
                }
                break;
            }
        }

        // Direct: every pane 1:1 and the row exactly the output's area, so the output
        // scans the panes out as they are.
        bool direct = directSplits_ && homeMode && !placed.empty() && !home->panning.active();
        if (direct) {
            const double homeW = sideways(home->rotation) ? homeMode->height : homeMode->width;
            const double homeH = sideways(home->rotation) ? homeMode->width : homeMode->height;
            double x = 0;
            for (const PanePlan* p : placed) {
                direct = direct && p->oneToOne && p->h == homeH && p->origin->x == x && p->origin->y == 0;
                x += p->w;
            }
            direct = direct && x == homeW;
        }

        LayoutTarget target;
        std::vector<std::string> names;
        // The target pane, the middle one (the right one of two), is primary, so that
        // window managers open new windows there; its monitor carries the physical
        // output, so the output has no monitor of its own that clients could use.
        const auto publishPanes = [&](const std::vector<xcb_randr_output_t>& outputs) {
            for (std::size_t i = 0; i < placed.size(); ++i) {
                const PanePlan& p = *placed[i];
                const Size mm = p.pane->descriptor.sizeInMillimeters;
                const bool targetPane = i == placed.size() / 2;
                target.monitors.push_back({p.pane->descriptor.name, targetPane,
                                           static_cast<std::int16_t>(p.origin->x),
                                           static_cast<std::int16_t>(p.origin->y),
                                           static_cast<std::uint16_t>(p.w), static_cast<std::uint16_t>(p.h),
                                           static_cast<std::uint32_t>(std::lround(std::max(0.0, mm.width))),
                                           static_cast<std::uint32_t>(std::lround(std::max(0.0, mm.height))),
                                           targetPane ? outputs : std::vector<xcb_randr_output_t>{}});
                names.push_back(p.pane->descriptor.name);
            }
            target.primary = outputs.empty() ? std::optional<xcb_randr_output_t>(XCB_NONE) : outputs.front();
        };

        if (direct) {
            // Everything as it was before the first change, but for the output's rate;
            // the panes lie over the output's own area.
            target.screenWidth = saved_ ? saved_->screenWidth : before->screenWidth;
            target.screenHeight = saved_ ? saved_->screenHeight : before->screenHeight;
            target.screenMmWidth = saved_ ? saved_->screenMmWidth : before->screenMmWidth;
            target.screenMmHeight = saved_ ? saved_->screenMmHeight : before->screenMmHeight;
            if (saved_) {
                for (const SavedCrtc& c : saved_->crtcs) {
                    if (before->crtc(c.crtc) && (c.mode == 0 || before->mode(c.mode)) && c.crtc != home->crtc)
                        target.crtcs.push_back(c);
                }
            }
            SavedCrtc physical = *home;
            physical.mode = physicalMode;
            target.crtcs.push_back(physical);
            for (PanePlan& p : planned) {
                if (p.origin) p.origin = Point{home->x + p.origin->x, home->y + p.origin->y};
            }
            publishPanes(home->outputs);
        } else {
            // Root coordinates start at 0: a layout reaching left of or above the origin is
            // shifted as a whole.
            double minX = 0, minY = 0, maxX = 1, maxY = 1;
            for (const CrtcPlan& c : crtcs) {
                minX = std::min(minX, c.x);
                minY = std::min(minY, c.y);
            }
            for (const PanePlan& p : planned) {
                if (!p.origin) continue;
                minX = std::min(minX, p.origin->x);
                minY = std::min(minY, p.origin->y);
            }
            for (CrtcPlan& c : crtcs) {
                c.x -= minX;
                c.y -= minY;
                maxX = std::max(maxX, c.x + c.w);
                maxY = std::max(maxY, c.y + c.h);
            }
            for (PanePlan& p : planned) {
                if (!p.origin) continue;
                p.origin = Point{p.origin->x - minX, p.origin->y - minY};
                maxX = std::max(maxX, p.origin->x + p.w);
                maxY = std::max(maxY, p.origin->y + p.h);
            }
            if (maxX > before->maxWidth || maxY > before->maxHeight) return kErrorTooLarge;

            target.screenWidth = static_cast<std::uint16_t>(maxX);
            target.screenHeight = static_cast<std::uint16_t>(maxY);
            target.screenMmWidth =
                millimetres(target.screenWidth, before->screenWidth, before->screenMmWidth);
            target.screenMmHeight =
                millimetres(target.screenHeight, before->screenHeight, before->screenMmHeight);

            // With panes beside the CRTCs the server would hold the pointer on the CRTCs;
            // panning over the whole screen on the monitor's CRTC, tracking only its own
            // viewport, lifts that hold and keeps the viewport where it is.
            const CrtcPlan* panned = nullptr;
            if (!placed.empty()) {
                for (const CrtcPlan& c : crtcs) {
                    if (c.moved) {
                        panned = &c;
                        break;
                    }
                }
                if (!panned && !crtcs.empty()) panned = &crtcs.front();
            }
            for (const CrtcPlan& c : crtcs) {
                const bool rateChosen = c.crtc == physicalCrtc && c.mode == c.crtc->mode;
                CrtcTarget t{c.crtc->id,
                             static_cast<std::int16_t>(c.x),
                             static_cast<std::int16_t>(c.y),
                             rateChosen ? physicalMode : c.mode,
                             c.crtc->rotation,
                             c.crtc->outputs,
                             c.crtc->panning};
                if (&c == panned) {
                    t.panning = Panning{0,
                                        0,
                                        target.screenWidth,
                                        target.screenHeight,
                                        static_cast<std::uint16_t>(c.x),
                                        static_cast<std::uint16_t>(c.y),
                                        static_cast<std::uint16_t>(c.w),
                                        static_cast<std::uint16_t>(c.h),
                                        0,
                                        0,
                                        0,
                                        0};
                } else if (c.crtc->panning.active()) {
                    t.panning = Panning{};
                }
                target.crtcs.push_back(std::move(t));
            }

            publishPanes(panned ? panned->crtc->outputs : std::vector<xcb_randr_output_t>{});
        }

        // The first change saves what was there; every monitor published is noted
        // before it exists, so that a crash cannot leave one unrecorded.
        if (!saved_) {
            saved_ = SavedConfiguration::of(*before, displayName_);
            saved_->token = token;
        }
        for (const std::string& name : names) {
            if (std::find(saved_->published.begin(), saved_->published.end(), name) ==
                saved_->published.end())
                saved_->published.push_back(name);
        }
        writeSavedProperty(main_, *saved_);
        persistSaved();
        xcb_change_property(main_, XCB_PROP_MODE_REPLACE, main_.root(), main_.atom(kSessionProperty),
                            XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(token.size()), token.data());
        const std::string owner = ownerOfThisProcess();
        xcb_change_property(main_, XCB_PROP_MODE_REPLACE, main_.root(), main_.atom(kOwnerProperty),
                            XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(owner.size()), owner.data());

        // Monitors of ours that this layout no longer has go.
        for (const std::string& name : saved_->published) {
            if (std::find(names.begin(), names.end(), name) == names.end())
                target.removeMonitors.push_back(name);
        }
        if (placed.empty()) target.primary = saved_->primary;

        code = applyLayout(main_, *before, target);
        if (code == 0) {
            arranged_ = direct ? SplitKind::Direct : SplitKind::Composited;
            for (const PanePlan& p : planned) {
                p.pane->chosen = p.chosen;
                p.pane->origin = p.origin;
                p.pane->published = std::find(placed.begin(), placed.end(), &p) != placed.end();
            }
            writePaneProperty(main_);
        } else if (const auto now = readRandr(main_)) {
            // Nothing of a refused configuration stays: back to how it was before.
            LayoutTarget back;
            back.screenWidth = before->screenWidth;
            back.screenHeight = before->screenHeight;
            back.screenMmWidth = before->screenMmWidth;
            back.screenMmHeight = before->screenMmHeight;
            for (const RandrCrtc& crtc : before->crtcs) {
                back.crtcs.push_back({crtc.id, static_cast<std::int16_t>(crtc.viewport.minX()),
                                      static_cast<std::int16_t>(crtc.viewport.minY()), crtc.mode,
                                      crtc.rotation, crtc.outputs, crtc.panning});
            }
            for (const std::string& name : names) {
                if (!before->monitor(name)) back.removeMonitors.push_back(name);
            }
            for (const RandrMonitor& m : before->monitors) {
                if (!m.automatic)
                    back.monitors.push_back({m.nameText, m.primary, m.x, m.y, m.width, m.height, m.mmWidth,
                                             m.mmHeight, m.outputs});
            }
            back.primary = before->primary;
            applyLayout(main_, *now, back);
        }
    }
    refresh();
    return code;
}

// ---- restore -------------------------------------------------------------------

void X11DisplayServices::restore(Connection* over) {
    releasedMonitors_.clear();
    if (!saved_) return;
    Connection& c = over ? *over : main_;
    // Unreachable: the saved configuration and its copies stay for a later restore, the
    // guardian or the next start.
    if (!c.ok()) return;
    std::vector<std::string> skipped;
    const int code = restoreConfiguration(c, *saved_, &skipped);
    for (const std::string& why : skipped)
        report({"Vistrel could not put back part of the saved display configuration: " + why + ".", false});
    if (code != 0) {
        report({"Vistrel could not put the display configuration back (error " + std::to_string(code) +
                    "); it tries again when it ends.",
                false});
        return;
    }
    saved_.reset();
    guardian_.reset();
    std::error_code ec;
    std::filesystem::remove(recoveryPath_, ec);
    for (auto& p : panes_) {
        p->origin.reset();
        p->published = false;
    }
    if (&c == &main_) refresh();
}

X11DisplayServices::Recovery X11DisplayServices::recoverCrashedRun(Connection& c,
                                                                   const std::string& displayName,
                                                                   const std::string& deadRun) {
    Recovery result;
    if (!c.ok() || !randrUsable(c)) return result;
    const std::string path = recoveryFilePath(displayName);
    SavedCopy file = readRecoveryFile(path);
    const std::string marker = propertyBytes(c, c.root(), c.atom(kSessionProperty), XCB_ATOM_STRING);
    if (deadRun.empty()) {
        if (file.saved && runStillLives(*file.saved)) return result;  // that run still owns the change
        // A live run whose recovery file is elsewhere (another home) still owns the change.
        if (!marker.empty() &&
            ownerIsAnotherLiveRun(propertyBytes(c, c.root(), c.atom(kOwnerProperty), XCB_ATOM_STRING)))
            return result;
    } else if (marker != deadRun) {
        return result;  // put back already, or another run's change
    }
    const SavedCopy server = readSavedProperty(c);
    const auto fileMatches = [&] { return file.saved && file.saved->token == marker; };

    if (marker.empty()) {
        // No change stands on the server: a file left over is stale (the server was
        // reset, say), unless it could not be read.
        if (file.state == SavedCopy::State::Damaged) {
            const std::string aside = moveAside(path);
            result.report.push_back("a damaged recovery file (" + file.why + ") was moved aside to " +
                                    (aside.empty() ? path + " (it could not be moved)" : aside));
        } else if (file.saved) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
        c.sync();
        return result;
    }

    const SavedConfiguration* use = nullptr;
    if (server.saved && server.saved->token == marker) {
        use = &*server.saved;
    } else if (fileMatches()) {
        use = &*file.saved;
    }
    if (server.state == SavedCopy::State::Damaged)
        result.report.push_back("the saved configuration on the X server is damaged (" + server.why + ")");

    if (use) {
        std::vector<std::string> skipped;
        const int code = restoreConfiguration(c, *use, &skipped);
        for (const std::string& why : skipped) result.report.push_back("skipped: " + why);
        if (code != 0) {
            // Everything stays for another try.
            result.report.push_back("the display configuration could not be put back (error " +
                                    std::to_string(code) + "); the saved copies are kept");
            c.sync();
            return result;
        }
        result.undone = true;
        result.report.insert(result.report.begin(), "put back the display configuration of a run that ended");
    } else {
        // Neither copy can be used: at least the run's pane monitors go.
        ServerGrab grab(c);
        const auto panes = property32(c, c.root(), c.atom(kPanesProperty), XCB_ATOM_CARDINAL);
        for (std::size_t i = 0; i + 8 <= panes.size(); i += 8) {
            xcb_randr_delete_monitor(c, c.root(), panes[i]);
        }
        xcb_delete_property(c, c.root(), c.atom(kPanesProperty));
        xcb_delete_property(c, c.root(), c.atom(kSessionProperty));
        xcb_delete_property(c, c.root(), c.atom(kOwnerProperty));
        result.undone = true;
        result.report.push_back(
            "a run that ended left no usable saved configuration: its pane monitors were removed, the rest "
            "of the "
            "display configuration is left as it is");
    }

    // The file goes once it has served or matches what served; one that could not be
    // used is moved aside, one of another run stays.
    if (file.state == SavedCopy::State::Damaged || (file.saved && !fileMatches() && !use)) {
        const std::string aside = moveAside(path);
        result.report.push_back(
            "the recovery file " +
            (file.saved ? std::string("belongs to another run") : "is damaged (" + file.why + ")") +
            "; moved aside to " + (aside.empty() ? path + " (it could not be moved)" : aside));
    } else if (file.saved && (fileMatches() || use == &*file.saved)) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    } else if (file.state == SavedCopy::State::Absent && !server.saved) {
        result.report.push_back("no recovery file was found at " + path);
    }
    c.sync();
    return result;
}

}  // namespace vistrel::x11
