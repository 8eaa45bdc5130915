// libFuzzer entry for the layout reader and the launch options. The first byte picks
// the target; the rest is the stored JSON, or an argument list separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/launch_options.h"
#include "model/layout.h"

namespace {

// Trapping kills the process, which libFuzzer records as a crash together with the input that
// caused it.
void require(bool condition) {
    if (!condition) __builtin_trap();
}

void readLayout(std::span<const std::uint8_t> bytes) {
    const auto layout = vistrel::Layout::fromJson(bytes);
    if (!layout) return;
    require(layout->fractions.size() == 2 || layout->fractions.size() == 3);
    const auto json = layout->toJson();
    require(json.has_value());
    const std::vector<std::uint8_t> again(json->begin(), json->end());
    // Both sides are optionals, so this trips when the second read fails as well as when it yields
    // other values.
    require(vistrel::Layout::fromJson(again) == layout);
}

void applyOptions(std::span<const std::uint8_t> bytes) {
    const std::string value(bytes.begin(), bytes.end());
    const vistrel::Layout stored;
    vistrel::PhysicalDisplay physical;
    physical.pixelWidth = 5120;
    physical.pixelHeight = 1440;
    // The same text goes to both option readers, so one input exercises the two grammars. An
    // accepted value must also pass validation on the 5120 × 1440 monitor.
    const auto layout = vistrel::applyLayoutValue(value, stored, physical);
    if (layout) {
        require(layout->fractions.size() == 2 || layout->fractions.size() == 3);
        require(vistrel::validateLayout(*layout, physical).has_value());
    }
    const auto looks = vistrel::applyLooksLikeValue(value, stored, physical);
    // A new height must leave the stored fractions as they were.
    if (looks) require(looks->fractions == stored.fractions);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The check for size 0 must come first: without it, size - 1 would wrap to a huge length.
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        readLayout(rest);
    } else {
        applyOptions(rest);
    }
    return 0;
}
