/*
 * Waits for the platform to list a suitable mode for each pane, then submits the whole layout in
 * one request. The panes stand side by side from x 0 and the physical monitor goes below them. The
 * wait polls through the main loop until a fixed deadline, after which the layout is submitted
 * even if modes are missing.
 */
#include "display/display_arranger.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "model/layout.h"

namespace vistrel {

namespace {

// The first listed mode of `pane`'s point size whose pixel width is doubled exactly
// when the pane is double-resolution.
std::optional<DisplayMode> wantedMode(DisplayServices& display, const VirtualPane& pane) {
    const auto modes = display.allModes(pane.displayId());
    if (!modes) return std::nullopt;
    const PaneSpec& spec = pane.spec();
    // A pane 1280 points wide at double resolution needs a mode 2560 pixels wide; the 1280-pixel
    // mode of the same point size is passed over.
    const std::int64_t pixelWidth = spec.hiDPI ? 2 * spec.pointWidth : spec.pointWidth;
    for (const DisplayMode& mode : *modes) {
        if (mode.width == spec.pointWidth && mode.height == spec.pointHeight && mode.pixelWidth == pixelWidth)
            return mode;
    }
    return std::nullopt;
}

}  // namespace

Result<SplitKind> DisplayArranger::arrange(std::vector<std::shared_ptr<VirtualPane>> panes,
                                           DisplayId physical, Platform& platform) {
    DisplayServices& display = platform.display();
    MainLoop& loop = platform.app().mainLoop();

    const double deadline = loop.now() + kModeDeadline;
    std::vector<std::optional<DisplayMode>> wanted(panes.size());
    const auto lookUp = [&] {
        // Looks every pane up again, so modes found earlier are refreshed too.
        for (std::size_t i = 0; i < panes.size(); ++i) wanted[i] = wantedMode(display, *panes[i]);
    };
    const auto missing = [&] {
        return std::any_of(wanted.begin(), wanted.end(), [](const auto& mode) { return !mode; });
    };
    lookUp();
    while (missing()) {
        // Running out of time is not an error: a pane without a match is placed with no mode.
        if (!(loop.now() < deadline)) break;
        loop.runFor(kPollInterval);
        lookUp();
    }

    Arrangement arrangement;
    std::int64_t x = 0;
    for (std::size_t i = 0; i < panes.size(); ++i) {
        // Panes 1280 and 1600 points wide land at x 0 and 1280, both at y 0.
        arrangement.placements.push_back({panes[i]->displayId(), wanted[i], static_cast<std::int32_t>(x), 0,
                                          i == targetPane(panes.size())});
        x += panes[i]->spec().pointWidth;
    }
    // The first pane's height stands for the whole row.
    const std::int32_t rowHeight =
        panes.empty() ? kDefaultRowHeight : static_cast<std::int32_t>(panes.front()->spec().pointHeight);
    // The monitor takes the final flag only when there is no pane to carry it.
    arrangement.placements.push_back({physical, std::nullopt, 0, rowHeight, panes.empty()});
    const Result<SplitKind> arranged = display.arrange(arrangement);
    if (arranged) return arranged;
    // Unavailable becomes a successful composited result, so callers get an error only for other
    // failures.
    if (arranged.error().kind == Error::Kind::Unavailable) return SplitKind::Composited;
    return Error("The display layout could not be changed: " + arranged.error().text + ".");
}

}  // namespace vistrel
