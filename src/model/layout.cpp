/*
 * Carries a pane split between its stored JSON form and the whole pixel and point sizes it gives
 * on a monitor. Stored bytes pass a size limit, then decoding, then a check that the fractions are
 * positive; a failure at any step gives the default layout with a reason. Saving encodes first and
 * touches the store only when that succeeds. The size calculations refuse nothing themselves: they
 * saturate, and may return zero or negative widths. Validation therefore bounds the inputs first,
 * runs those same calculations, and then judges their results.
 */
#include "model/layout.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "model/arithmetic.h"
#include "model/physical_display.h"
#include "platform/system_services.h"

namespace vistrel {

namespace {

using arithmetic::clearLowestBit;
using arithmetic::saturatingInt64;

// Held as a signed 64-bit value, so that comparing it with sizes that may be negative stays a
// signed comparison.
constexpr std::int64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();

// The width of a pane other than the last, as pixelWidths computes it but kept in
// floating point, so that it can be range-checked before any integer conversion.
double shareWidth(double fraction, std::int64_t totalPixels) {
    // 0.0625 is 1/16 and exact in binary. A fraction of 0.25 on 3440 pixels gives 860, then 53.75,
    // rounded to 54, so 864 pixels. Keep this formula in step with pixelWidths, or the range check
    // would test a different width.
    return 16.0 * std::round(fraction * static_cast<double>(totalPixels) * 0.0625);
}

std::string paneName(std::size_t index) { return "Pane " + std::to_string(index + 1); }

}  // namespace

// Drops the reason, so a caller that must tell a damaged value from an absent one needs read
// instead.
Layout Layout::load(PreferencesStore& store) { return read(store).layout; }

Layout::Stored Layout::read(PreferencesStore& store) {
    try {
        const auto bytes = store.data(kPreferencesKey);
        if (!bytes) {
            // No bytes can mean that nothing is stored or that the store failed to read; only the
            // second is reported as damage.
            if (std::optional<std::string> problem = store.readProblem())
                return {Layout{}, std::move(problem)};
            return {};
        }
        if (bytes->size() > kMaxStoredBytes) return {Layout{}, "it is larger than 64 KiB"};
        Result<Layout> layout = decode(*bytes);
        if (!layout) return {Layout{}, layout.error().text};
        // The command line refuses these; one stored by an older version would fail
        // every start.
        for (const double fraction : layout->fractions) {
            // Written as a negation so that not-a-number, for which every such comparison is
            // false, would be refused as well.
            if (!(fraction > 0)) return {Layout{}, "a pane width is not above 0"};
        }
        return {std::move(*layout), std::nullopt};
    } catch (...) {
        // Reading preferences must never take the application down; a store that
        // cannot be read holds no layout.
        return {Layout{}, "the preferences could not be read"};
    }
}

Status Layout::save(PreferencesStore& store) const {
    const auto json = toJson();
    if (!json) return Error("a number in it is not finite");
    return store.setData(kPreferencesKey, std::vector<std::uint8_t>(json->begin(), json->end()));
}

std::optional<std::string> Layout::toJson() const {
    // JSON has no words for infinity and not-a-number; the encoder would write null,
    // which reads back as a different layout.
    for (const double fraction : fractions) {
        if (!std::isfinite(fraction)) return std::nullopt;
    }
    if (!std::isfinite(refreshRate)) return std::nullopt;
    try {
        // The ordered variant writes members in the order they are inserted, so the assignments
        // below fix the order in the text.
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["fractions"] = fractions;
        object["looksLikeHeight"] = looksLikeHeight;
        object["refreshRate"] = refreshRate;
        object["startOnLaunch"] = startOnLaunch;
        return object.dump();
    } catch (...) {
        return std::nullopt;
    }
}

// Accepts fractions of 0 or below, such as -0.5, because only read checks their sign.
std::optional<Layout> Layout::fromJson(std::span<const std::uint8_t> bytes) {
    Result<Layout> layout = decode(bytes);
    if (!layout) return std::nullopt;
    return std::move(*layout);
}

// All four members are looked up before any type is checked, so a missing member is reported ahead
// of a wrong type in another one.
Result<Layout> Layout::decode(std::span<const std::uint8_t> bytes) {
    try {
        // Non-throwing parse: malformed input yields a discarded value.
        const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
        // A discarded value is not an object either, so malformed text and valid JSON of another
        // kind, such as a bare list, both end here.
        if (!json.is_object()) return Error("it is not a JSON object");
        const auto missing = [](const char* name) {
            return Error(std::string("\"") + name + "\" is missing");
        };
        const auto wrong = [](const char* name, const char* kind) {
            return Error(std::string("\"") + name + "\" is not " + kind);
        };
        const auto fractions = json.find("fractions");
        if (fractions == json.end()) return missing("fractions");
        const auto height = json.find("looksLikeHeight");
        if (height == json.end()) return missing("looksLikeHeight");
        const auto rate = json.find("refreshRate");
        if (rate == json.end()) return missing("refreshRate");
        const auto start = json.find("startOnLaunch");
        if (start == json.end()) return missing("startOnLaunch");
        if (!fractions->is_array()) return wrong("fractions", "a list");
        if (!rate->is_number()) return wrong("refreshRate", "a number");
        if (!start->is_boolean()) return wrong("startOnLaunch", "true or false");

        Layout layout;
        // Non-negative integers are held as unsigned; the ones beyond int64 do not fit.
        if (height->is_number_unsigned()) {
            const auto value = height->get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return wrong("looksLikeHeight", "a whole number in range");
            }
            layout.looksLikeHeight = static_cast<std::int64_t>(value);
        } else if (height->is_number_integer()) {
            layout.looksLikeHeight = height->get<std::int64_t>();
        } else {
            // Numbers written with a point or exponent land here, and so do integers below the
            // int64 range, which the parser holds as floating point.
            return wrong("looksLikeHeight", "a whole number");
        }

        // A new Layout starts with three default fractions; without this, two stored ones would be
        // appended to make five.
        layout.fractions.clear();
        for (const auto& entry : *fractions) {
            if (!entry.is_number()) return wrong("fractions", "a list of numbers");
            layout.fractions.push_back(entry.get<double>());
        }
        if (layout.fractions.size() < 2 || layout.fractions.size() > 3)
            return Error("it has " + std::to_string(layout.fractions.size()) +
                         " pane widths instead of 2 or 3");

        layout.refreshRate = rate->get<double>();
        layout.startOnLaunch = start->get<bool>();
        return layout;
    } catch (...) {
        return Error("it cannot be read as a layout");
    }
}

// On 3440 pixels, 0.25, 0.5, 0.25 gives 864, 1728 and 848: the last pane absorbs the rounding, so
// the widths add up to the total unless something saturated.
std::vector<std::int64_t> Layout::pixelWidths(std::int64_t totalPixels) const {
    std::vector<std::int64_t> widths;
    // Without this an empty list would yield one pane as wide as the monitor.
    if (fractions.empty()) return widths;
    widths.reserve(fractions.size());
    std::int64_t used = 0;
    for (std::size_t i = 0; i + 1 < fractions.size(); ++i) {
        const double k = std::round(fractions[i] * static_cast<double>(totalPixels) * 0.0625);
        const std::int64_t width = arithmetic::saturatingMul(16, saturatingInt64(k));
        widths.push_back(width);
        used = arithmetic::saturatingAdd(used, width);
    }
    // The last fraction is never read, so it has no effect on the widths. The result is negative
    // when the earlier panes take more than the total.
    widths.push_back(arithmetic::saturatingSub(totalPixels, used));
    return widths;
}

// Point widths keep the monitor's proportions. At a height of 1000 on 1440 pixels, an 848-pixel
// pane scales to 588.9, rounds to 589 and is made even as 588.
std::vector<PaneSpec> Layout::panes(const PhysicalDisplay& physical) const {
    const std::int64_t height =
        looksLikeHeight > 0 ? looksLikeHeight : saturatingInt64(physical.pointBounds.height());
    const std::vector<std::int64_t> widths = pixelWidths(physical.pixelWidth);
    std::vector<PaneSpec> specs;
    specs.reserve(widths.size());
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const double scaled = static_cast<double>(widths[i]) * static_cast<double>(height) /
                              static_cast<double>(physical.pixelHeight);
        // hiDPI compares the height before it is made even: 1081 on a monitor 1081 pixels high is
        // stored as 1080 points but still counts as native.
        specs.push_back(PaneSpec{
            .index = static_cast<std::int64_t>(i),
            .physicalPixelWidth = widths[i],
            .pointWidth = clearLowestBit(saturatingInt64(std::round(scaled))),
            .pointHeight = clearLowestBit(height),
            .hiDPI = height < physical.pixelHeight,
        });
    }
    return specs;
}

// Returns the first problem found. The order matters, since each check makes the arithmetic after
// it valid.
Status validateLayout(const Layout& layout, const PhysicalDisplay& physical) {
    const auto& fractions = layout.fractions;
    if (fractions.size() < 2 || fractions.size() > 3)
        return Error("The layout must have two or three panes.");
    for (const double fraction : fractions) {
        if (!std::isfinite(fraction)) return Error("The layout's fractions must be finite numbers.");
    }
    if (!std::isfinite(layout.refreshRate) || layout.refreshRate <= 0) {
        return Error("The refresh rate must be a finite number of hertz above 0.");
    }
    // Virtual displays may grow to twice the monitor's size, passed as 32-bit values.
    const std::int64_t total = physical.pixelWidth;
    // Each side may be at most 2147483647 pixels. Requiring a height of at least 1 also keeps
    // panes from dividing by zero.
    if (total < 1 || physical.pixelHeight < 1 || total > kUInt32Max / 2 ||
        physical.pixelHeight > kUInt32Max / 2) {
        return Error("The monitor's size of " + std::to_string(total) + " × " +
                     std::to_string(physical.pixelHeight) +
                     " pixels is outside the range the platform accepts.");
    }

    // Every pane but the last is checked before integer arithmetic, so that the
    // widths below are exact. Any width beyond the monitor's makes another pane
    // narrower than nothing, so a generous bound suffices here.
    constexpr double kWidthBound = 1099511627776.0;  // 2^40
    for (std::size_t i = 0; i + 1 < fractions.size(); ++i) {
        const double width = shareWidth(fractions[i], total);
        if (width > kWidthBound) return Error(paneName(i) + " would be far wider than the monitor.");
        if (width < -kWidthBound) return Error(paneName(i) + " would be less than 0 pixels wide.");
    }
    const std::vector<std::int64_t> widths = layout.pixelWidths(total);
    // Catches shares that round to nothing (0.002 of 3440 gives 0) and a last pane left with too
    // little: 0.75 and 0.5 take 4304 of 3440, leaving -864.
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (widths[i] < 1)
            return Error(paneName(i) + " would be " + std::to_string(widths[i]) + " pixels wide.");
    }

    const std::vector<PaneSpec> specs = layout.panes(physical);
    // Double-resolution modes are twice the point size in each direction.
    const std::int64_t pointLimit = specs.front().hiDPI ? kUInt32Max / 2 : kUInt32Max;
    // Height and hiDPI do not depend on the pane, so the first spec speaks for all of them; the
    // fraction count checked at the top ensures that it exists.
    const std::int64_t pointHeight = specs.front().pointHeight;
    if (pointHeight < 1) return Error("The panes would be " + std::to_string(pointHeight) + " points high.");
    if (pointHeight > pointLimit) {
        return Error("The panes would be " + std::to_string(pointHeight) +
                     " points high, more than the platform accepts.");
    }
    for (const PaneSpec& spec : specs) {
        const auto name = paneName(static_cast<std::size_t>(spec.index));
        // A pane with pixels can still have no points: 16 pixels at a height of 90 on 1440 scale
        // to 1, which is made even as 0.
        if (spec.pointWidth < 1)
            return Error(name + " would be " + std::to_string(spec.pointWidth) + " points wide.");
        if (spec.pointWidth > pointLimit) {
            return Error(name + " would be " + std::to_string(spec.pointWidth) +
                         " points wide, more than the platform accepts.");
        }
    }
    return {};
}

}  // namespace vistrel
