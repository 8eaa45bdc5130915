#include "display/virtual_pane.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "core/log.h"

namespace vistrel {

namespace {

constexpr double kFallbackMillimetresPerPixel = 0.18;

// `value` as the unsigned 32-bit size the platform takes, or nothing when it does not
// fit (a degenerate layout can yield negative or huge widths).
std::optional<std::uint32_t> platformSize(std::int64_t value) {
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The settings for `spec`: at double resolution twice its point size in pixels, which
// the platform lists at one pixel per point as well; the arranger picks the wanted
// reading afterwards. Its millimetres are those of the part of the monitor it stands for.
std::optional<VirtualDisplaySettings> settingsFor(const PaneSpec& spec, double refreshRate,
                                                  const PhysicalDisplay& physical) {
    if (spec.hiDPI && (spec.pointWidth > std::numeric_limits<std::int64_t>::max() / 2 ||
                       spec.pointHeight > std::numeric_limits<std::int64_t>::max() / 2))
        return std::nullopt;
    const std::int64_t scale = spec.hiDPI ? 2 : 1;
    const auto width = platformSize(scale * spec.pointWidth);
    const auto height = platformSize(scale * spec.pointHeight);
    // A size of points the platform cannot take at one pixel per point either.
    if (!width || !height || !platformSize(spec.pointWidth) || !platformSize(spec.pointHeight))
        return std::nullopt;
    const double millimetresPerPixel = physical.sizeMM.width > 0 && physical.pixelWidth > 0
                                           ? physical.sizeMM.width / static_cast<double>(physical.pixelWidth)
                                           : kFallbackMillimetresPerPixel;
    const Size millimetres{static_cast<double>(spec.physicalPixelWidth) * millimetresPerPixel,
                           static_cast<double>(physical.pixelHeight) * millimetresPerPixel};
    return VirtualDisplaySettings{*width, *height, refreshRate, spec.hiDPI, millimetres};
}

}  // namespace

VirtualPane::VirtualPane(std::unique_ptr<VirtualDisplay> display, const PaneSpec& spec,
                         const PhysicalDisplay& physical)
    : display_(std::move(display)), spec_(spec), physical_(physical) {}

std::shared_ptr<VirtualPane> VirtualPane::create(Platform& platform, const PaneSpec& spec,
                                                 const PhysicalDisplay& physical, double refreshRate) {
    // Sizes that the platform cannot represent are refused here, before it sees them.
    const auto first = settingsFor(spec, refreshRate, physical);
    if (!first) return nullptr;
    if (physical.pixelWidth > std::numeric_limits<std::int64_t>::max() / 2 ||
        physical.pixelHeight > std::numeric_limits<std::int64_t>::max() / 2)
        return nullptr;
    const auto maxWide = platformSize(2 * physical.pixelWidth);
    const auto maxHigh = platformSize(2 * physical.pixelHeight);
    if (!maxWide || !maxHigh) return nullptr;

    VirtualDisplayDescriptor descriptor;
    descriptor.name = "Pane " + std::to_string(spec.index + 1);
    descriptor.maxPixelsWide = *maxWide;
    descriptor.maxPixelsHigh = *maxHigh;
    descriptor.sizeInMillimeters = first->sizeInMillimeters;
    descriptor.paneIndex = static_cast<std::uint32_t>(spec.index);
    Console& console = platform.app().console();
    descriptor.terminationHandler = [&console] {
        log(console, LogLevel::Warning, "virtual display terminated");
    };

    auto display = platform.display().createVirtualDisplay(descriptor);
    if (!display) return nullptr;
    auto pane = std::make_shared<VirtualPane>(std::move(display), spec, physical);
    // A display whose settings are refused is released with the pane right here.
    if (!pane->apply(spec, refreshRate)) return nullptr;
    return pane;
}

bool VirtualPane::apply(const PaneSpec& spec, double refreshRate) {
    spec_ = spec;
    const auto settings = settingsFor(spec, refreshRate, physical_);
    if (!settings) return false;
    return display_->applySettings(*settings);
}

}  // namespace vistrel
