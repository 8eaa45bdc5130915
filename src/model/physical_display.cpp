#include "model/physical_display.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "model/arithmetic.h"
#include "platform/display_services.h"

namespace vistrel {

namespace {

__extension__ using Int128 = __int128;

// Pixel area in 128 bits: two 64-bit sizes cannot overflow it.
Int128 area(const DisplayMode& mode) { return static_cast<Int128>(mode.pixelWidth) * mode.pixelHeight; }

std::optional<PhysicalDisplay> describe(DisplayServices& services, DisplayId display) {
    const std::optional<DisplayMode> current = services.currentMode(display);
    if (!current) return std::nullopt;
    const std::vector<DisplayMode> modes = services.allModes(display).value_or(std::vector<DisplayMode>{});

    const DisplayMode* largest = nullptr;
    for (const DisplayMode& mode : modes) {
        if (!largest || area(mode) > area(*largest)) largest = &mode;
    }

    PhysicalDisplay record;
    record.id = display;
    record.pixelWidth = std::max(current->pixelWidth, largest ? largest->pixelWidth : std::int64_t{0});
    // Without a largest mode the widths differ only for a negative current width.
    if (record.pixelWidth == current->pixelWidth) {
        record.pixelHeight = current->pixelHeight;
    } else {
        record.pixelHeight = largest ? largest->pixelHeight : 0;
    }

    double rate = current->refreshRate;
    if (!modes.empty()) {
        // A rate that is not a number never wins a comparison, so it is passed over.
        rate = -std::numeric_limits<double>::infinity();
        for (const DisplayMode& mode : modes) {
            if (mode.refreshRate > rate) rate = mode.refreshRate;
        }
    }
    record.maxRefresh = rate > 60.0 ? rate : 60.0;

    // The current mode counts even when the list leaves it out. A rate that is not a
    // number, or none, is no rate to offer.
    const auto offer = [&](const DisplayMode& mode) {
        if (mode.pixelWidth == current->pixelWidth && mode.pixelHeight == current->pixelHeight &&
            mode.refreshRate > 0)
            record.refreshRates.push_back(mode.refreshRate);
    };
    offer(*current);
    for (const DisplayMode& mode : modes) offer(mode);
    // Fastest first while thinning, so that of two near rates the faster stays.
    std::sort(record.refreshRates.begin(), record.refreshRates.end(), std::greater<>());
    std::vector<double> distinct;
    for (const double r : record.refreshRates) {
        if (distinct.empty() || distinct.back() - r >= kRefreshTolerance) distinct.push_back(r);
    }
    record.refreshRates.assign(distinct.rbegin(), distinct.rend());

    record.pointBounds = services.bounds(display);
    record.sizeMM = services.screenSizeMM(display);
    return record;
}

}  // namespace

std::optional<PhysicalDisplay> PhysicalDisplay::detect(DisplayServices& services) {
    std::optional<PhysicalDisplay> best;
    for (const DisplayId display : services.onlineDisplays()) {
        // This system's own virtual displays, and mirrors of another display, are not
        // monitors to split.
        if (services.isPaneDisplay(display)) continue;
        if (services.mirrorsDisplay(display) != 0) continue;
        auto record = describe(services, display);
        if (record && (!best || record->pixelWidth > best->pixelWidth)) best = std::move(record);
    }
    return best;
}

std::vector<std::int64_t> PhysicalDisplay::looksLikeOptions() const {
    // In 128 bits, P × 5 cannot overflow, and each quotient is no larger than P.
    const Int128 p = pixelHeight;
    std::vector<std::int64_t> options{
        pixelHeight,
        static_cast<std::int64_t>(p * 5 / 6),
        static_cast<std::int64_t>(p * 3 / 4),
        static_cast<std::int64_t>(p * 2 / 3),
        pixelHeight / 2,
        arithmetic::saturatingInt64(pointBounds.height()),
    };
    for (auto& option : options) option = arithmetic::clearLowestBit(option);
    std::sort(options.begin(), options.end(), std::greater<>());
    options.erase(std::unique(options.begin(), options.end()), options.end());
    return options;
}

std::optional<std::size_t> PhysicalDisplay::refreshRateIndex(double rate) const {
    std::optional<std::size_t> found;
    for (std::size_t k = 0; k < refreshRates.size(); ++k) {
        const double off = std::abs(refreshRates[k] - rate);
        if (off < kRefreshTolerance && (!found || off < std::abs(refreshRates[*found] - rate))) found = k;
    }
    return found;
}

}  // namespace vistrel
