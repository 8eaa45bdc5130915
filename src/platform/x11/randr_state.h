#pragma once

#include <xcb/randr.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "platform/x11/connection.h"

namespace vistrel::x11 {

struct RandrMode {
    xcb_randr_mode_t id = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    double refresh = 0;  // hertz from the timings; 0 when they give none
    std::string name;
};

struct Panning {
    std::uint16_t left = 0, top = 0, width = 0, height = 0;
    std::uint16_t trackLeft = 0, trackTop = 0, trackWidth = 0, trackHeight = 0;
    std::int16_t borderLeft = 0, borderTop = 0, borderRight = 0, borderBottom = 0;
    bool active() const { return width > 0 && height > 0; }
    friend bool operator==(const Panning&, const Panning&) = default;
};

struct RandrCrtc {
    xcb_randr_crtc_t id = 0;
    // As the server reports it: with panning set, the panning area.
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0;
    xcb_randr_mode_t mode = 0;
    std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
    std::vector<xcb_randr_output_t> outputs;
    Panning panning;
    // The rectangle the CRTC scans out: with panning, the tracking area when it has the
    // mode's size (as this backend sets it), else the panning origin at the mode's size.
    Rect viewport;
    // The rotations and reflections it supports; 0 when not known (not checked then).
    std::uint16_t rotations = 0;
};

struct RandrOutput {
    xcb_randr_output_t id = 0;
    std::string name;
    bool connected = false;
    xcb_randr_crtc_t crtc = 0;
    std::uint32_t mmWidth = 0, mmHeight = 0;
    std::vector<xcb_randr_mode_t> modes;  // preferred ones first, as the server lists them
    // The CRTCs that can drive it and the outputs it can share a CRTC with; the CRTCs
    // empty when not known (not checked then).
    std::vector<xcb_randr_crtc_t> crtcs;
    std::vector<xcb_randr_output_t> clones;
};

struct RandrMonitor {
    xcb_atom_t name = 0;
    std::string nameText;
    bool primary = false;
    bool automatic = false;
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0;
    std::uint32_t mmWidth = 0, mmHeight = 0;
    std::vector<xcb_randr_output_t> outputs;
};

// The server's RandR configuration at one moment.
struct RandrState {
    xcb_timestamp_t timestamp = 0;
    xcb_timestamp_t configTimestamp = 0;
    std::uint16_t screenWidth = 0, screenHeight = 0;
    std::uint32_t screenMmWidth = 0, screenMmHeight = 0;
    std::uint16_t minWidth = 0, minHeight = 0;
    std::uint16_t maxWidth = 0, maxHeight = 0;
    std::vector<RandrMode> modes;
    std::vector<RandrCrtc> crtcs;
    std::vector<RandrOutput> outputs;
    std::vector<RandrMonitor> monitors;
    xcb_randr_output_t primary = 0;

    const RandrMode* mode(xcb_randr_mode_t id) const;
    const RandrCrtc* crtc(xcb_randr_crtc_t id) const;
    const RandrOutput* output(xcb_randr_output_t id) const;
    const RandrMonitor* monitor(const std::string& name) const;
};

// Whether the server speaks RandR 1.5 (monitors); `major`/`minor` get the version.
bool randrUsable(Connection& c, int* major = nullptr, int* minor = nullptr);

// Reads the whole configuration; nothing when the server does not answer.
std::optional<RandrState> readRandr(Connection& c);

// Refresh rate in hertz of a mode's timings.
double refreshOf(const xcb_randr_mode_info_t& mode);

}  // namespace vistrel::x11
