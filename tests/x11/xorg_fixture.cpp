/*
 * Runs a private Xorg server on the dummy driver and puts its screen configuration into a known
 * state. The constructor writes a configuration file into a temporary directory, starts the server
 * and waits for its display number, then calls reset(), which tests can call again to undo what
 * they changed. reset() and lightOutput() each open a short-lived connection of their own and find
 * modes by the names cvtModeline() gave them in the configuration. The destructor stops the server
 * before it removes the directory.
 */
#include "xorg_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "files.h"

namespace vistrel::testing {

namespace {

// The mode named in physicalMode has to be one of the Modelines below, spelled as cvtModeline()
// spells it, such as 2560x1440_120, or reset() will not find it. The wide sync ranges keep the
// server from dropping these modes. Virtual is the upper limit for later screen sizes: 10240 holds
// two 5120 wide outputs side by side, and at 4 bytes a pixel 10240 x 4096 takes 163840 KiB of the
// 512000 of VideoRam.
std::string configText(const std::string& physicalMode) {
    std::ostringstream c;
    c << "Section \"ServerFlags\"\n"
         "    Option \"AutoAddDevices\" \"false\"\n"
         "    Option \"AutoAddGPU\" \"false\"\n"
         "    Option \"DontVTSwitch\" \"true\"\n"
         "EndSection\n"
         "Section \"Device\"\n"
         "    Identifier \"dummy\"\n"
         "    Driver \"dummy\"\n"
         "    VideoRam 512000\n"
         "    DacSpeed 1000\n"
         "EndSection\n"
         "Section \"Monitor\"\n"
         "    Identifier \"monitor\"\n"
         "    HorizSync 5.0-1000.0\n"
         "    VertRefresh 5.0-200.0\n";
    c << "    Modeline " << cvtModeline(5120, 1440, 60) << "\n";
    c << "    Modeline " << cvtModeline(3440, 1440, 60) << "\n";
    c << "    Modeline " << cvtModeline(2560, 1440, 60) << "\n";
    c << "    Modeline " << cvtModeline(2560, 1440, 120) << "\n";
    c << "EndSection\n"
         "Section \"Screen\"\n"
         "    Identifier \"screen\"\n"
         "    Device \"dummy\"\n"
         "    Monitor \"monitor\"\n"
         "    DefaultDepth 24\n"
         "    SubSection \"Display\"\n"
         "        Depth 24\n"
         "        Modes \""
      << physicalMode
      << "\"\n"
         "        Virtual 10240 4096\n"
         "    EndSubSection\n"
         "EndSection\n";
    return c.str();
}

// xcb hands out replies allocated with malloc, which the caller has to release with free, not
// delete.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A null reply is fine here, as unique_ptr does not call its deleter for null. A call whose result
// is dropped still waits for the reply and frees it.
template <class T>
Reply<T> own(T* p) {
    return Reply<T>(p, &std::free);
}

}  // namespace

// Gives a mode name in quotes followed by its timings, ready to go after the word Modeline. For
// 2560, 1440, 60 the result is "2560x1440_60" 312.25 2560 2752 3024 3488 1440 1443 1448 1493
// -hsync +vsync; the steps below follow this example.
std::string cvtModeline(int width, int height, int refresh) {
    // VESA CVT 1.1 with normal blanking, as the X server's own CVT code computes it.
    constexpr int kGranularity = 8;
    constexpr int kMinVPorch = 3;
    constexpr double kMinVSyncBackPorch = 550.0;  // microseconds
    // Works out to 30, and kMPrime below to 300; blankPercent uses both.
    constexpr double kCPrime = (40.0 - 20.0) * 128.0 / 256.0 + 20.0;
    constexpr double kMPrime = 600.0 * 128.0 / 256.0;
    const int hDisplay = width - width % kGranularity;
    // The sync height encodes the aspect ratio, and 10 stands for none of the listed ones. The
    // remainder tests make sure that the integer division is exact. 1440 * 16 / 9 = 2560 gives 5,
    // while 3440 and 5120 wide modes at this height stay at 10.
    int vSync = 10;
    if (height % 3 == 0 && height * 4 / 3 == hDisplay) {
        vSync = 4;
    } else if (height % 9 == 0 && height * 16 / 9 == hDisplay) {
        vSync = 5;
    } else if (height % 10 == 0 && height * 16 / 10 == hDisplay) {
        vSync = 6;
    } else if ((height % 4 == 0 && height * 5 / 4 == hDisplay) ||
               (height % 9 == 0 && height * 15 / 9 == hDisplay)) {
        vSync = 7;
    }
    // Estimated time of one line in microseconds: (16666.67 - 550) / 1443 = 11.169.
    const double hPeriod = (1000000.0 / refresh - kMinVSyncBackPorch) / (height + kMinVPorch);
    // Lines needed to cover at least 550 microseconds: 550 / 11.169 = 49.2, so 50. The total
    // height is then 1440 + 50 + 3 = 1493.
    int vSyncBackPorch = static_cast<int>(kMinVSyncBackPorch / hPeriod) + 1;
    if (vSyncBackPorch < vSync + kMinVPorch) {
        vSyncBackPorch = vSync + kMinVPorch;
    }
    const int vTotal = height + vSyncBackPorch + kMinVPorch;
    // Longer lines get a smaller share of blanking: 30 - 300 * 11.169 / 1000 = 26.65 percent. The
    // floor of 20 takes effect once a line lasts more than about 33.3 microseconds.
    double blankPercent = kCPrime - kMPrime * hPeriod / 1000.0;
    if (blankPercent < 20) {
        blankPercent = 20;
    }
    // The percentage is of the whole line, not of the visible part, hence the division by the
    // rest: 2560 * 26.65 / 73.35 = 930.
    int hBlank = static_cast<int>(hDisplay * blankPercent / (100.0 - blankPercent));
    // Rounded down to a multiple of 16, here 928, so that the half used for hSyncEnd is still a
    // multiple of 8.
    hBlank -= hBlank % (2 * kGranularity);
    const int hTotal = hDisplay + hBlank;
    const int hSyncEnd = hDisplay + hBlank / 2;
    // The sync pulse takes 8 percent of the line: 3024 - 279 = 2745. The next step moves the start
    // up to a multiple of 8, here 2752; a start that is already a multiple moves by a full 8.
    int hSyncStart = hSyncEnd - (hTotal * 8) / 100;
    hSyncStart += kGranularity - hSyncStart % kGranularity;
    const int vSyncStart = height + kMinVPorch;
    const int vSyncEnd = vSyncStart + vSync;
    // Pixels per line over microseconds per line, in kHz: about 312296, cut down to a step of 250
    // as 312250 and printed as 312.25 MHz.
    int clockKHz = static_cast<int>(hTotal * 1000.0 / hPeriod);
    clockKHz -= clockKHz % 250;
    char line[256];
    std::snprintf(line, sizeof line, "\"%dx%d_%d\" %.2f %d %d %d %d %d %d %d %d -hsync +vsync", width, height,
                  refresh, clockKHz / 1000.0, hDisplay, hSyncStart, hSyncEnd, hTotal, height, vSyncStart,
                  vSyncEnd, vTotal);
    return line;
}

XorgServer::XorgServer(std::string physicalMode) : physicalMode_(std::move(physicalMode)) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char dirTemplate[] = "/tmp/vistrel-xorg-XXXXXX";
    if (!::mkdtemp(dirTemplate)) {
        throw std::runtime_error("cannot make a directory for the X server");
    }
    directory_ = dirTemplate;
    {
        // The inner scope closes the file, and so flushes it, before the server is started to read
        // it.
        std::ofstream conf(directory_ + "/xorg.conf");
        conf << configText(physicalMode_);
    }
    std::string why;
    if (!start(&why)) {
        throw std::runtime_error("the private X server did not start: " + why + "\n" + logTail());
    }
    // Gives the first user the same state that later calls of reset() restore.
    reset();
}

// Starts Xorg and returns true once it has reported its display number. On failure it returns
// false with the reason in *why, so why must not be null, and displayName_ is left as it was.
bool XorgServer::start(std::string* why) {
    const std::string conf = directory_ + "/xorg.conf";
    const std::string log = directory_ + "/xorg.log";
    const std::string out = directory_ + "/xorg.out";
    // The server picks a free display number itself and writes it to this pipe once it
    // accepts connections.
    int ready[2];
    // O_CLOEXEC keeps the pipe's own descriptors from leaking into programs this process executes.
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        *why = "cannot make a pipe";
        return false;
    }
    try {
        // The server inherits the pipe as descriptor 3.
        server_ =
            ChildProcess({.argv = {"Xorg", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-novtswitch",
                                   "-sharevts", "-keeptty", "-config", conf, "-logfile", log},
                          .output = out,
                          .descriptors = {{ready[1], 3}},
                          .ownGroup = true});
    } catch (const std::runtime_error& e) {
        ::close(ready[0]);
        ::close(ready[1]);
        *why = e.what();
        return false;
    }
    ::close(ready[1]);
    std::string number;
    bool complete = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The number may come in pieces, say "1" and then "2\n", so reading goes on until the newline.
    // The time left is worked out anew on each pass, which keeps the limit at 20 s in total. The
    // parent has closed its write end, so a server that exits early shows up as end of file
    // instead of a full wait.
    while (!complete) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{ready[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[16];
        const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;  // the server exited before it was ready
        }
        number.append(buffer, static_cast<std::size_t>(n));
        complete = number.find('\n') != std::string::npos;
    }
    ::close(ready[0]);
    // Tells a server that has ended from one that is still running; the latter has to be stopped
    // so that it does not stay behind.
    if (!complete) {
        if (!server_.running()) {
            *why = "Xorg exited with status " + std::to_string(server_.stop().value_or(-1));
        } else {
            *why = "Xorg did not accept connections within 20 s";
            stop();
        }
        return false;
    }
    // The text before the newline becomes the display name: "12\n" gives ":12".
    displayName_ = ":" + number.substr(0, number.find('\n'));
    return true;
}

// The server goes first, as its log and output lie in the directory. The error_code overload keeps
// a failed removal from throwing out of the destructor.
XorgServer::~XorgServer() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
}

// The server is started by the first call and lives until the program ends. DISPLAY is set again
// on each call, so clients that name no display reach this server.
XorgServer& XorgServer::shared() {
    static XorgServer server;
    ::setenv("DISPLAY", server.displayName().c_str(), 1);
    return server;
}

void XorgServer::stop() { server_.stop(); }

std::string XorgServer::logTail(std::size_t bytes) const { return fileTail(directory_ + "/xorg.log", bytes); }

// Leaves the physical output alone lit at 0,0 with the wanted mode, or with the constructor's mode
// when the name is empty, and the screen just as large as that mode. Windows of other clients are
// not touched. Throws when the server cannot be reached or the output or mode is missing, in the
// latter case before anything is changed.
void XorgServer::reset(const std::string& wantedMode) {
    const std::string& modeName = wantedMode.empty() ? physicalMode_ : wantedMode;
    xcb_connection_t* c = xcb_connect(displayName_.c_str(), nullptr);
    // xcb_connect returns a connection object even on failure, and that has to be released too.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        throw std::runtime_error("cannot reach the private X server " + displayName_);
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    own(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 6), nullptr));
    // Other clients' requests wait until the ungrab, so none of them can act on a half-changed
    // configuration.
    xcb_grab_server(c);

    auto res = own(xcb_randr_get_screen_resources_reply(c, xcb_randr_get_screen_resources(c, root), nullptr));
    // Requests that carry a configuration timestamp are refused by the server if it is out of
    // date, so the one from this reply goes with them.
    const xcb_timestamp_t stamp = res->config_timestamp;
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_crtcs(res.get());
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_outputs(res.get());
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_modes(res.get());
    const uint8_t* names = xcb_randr_get_screen_resources_names(res.get());

    // The physical output and its mode.
    xcb_randr_output_t physical = 0;
    xcb_randr_crtc_t physicalCrtc = 0;
    for (int i = 0; i < res->num_outputs; ++i) {
        auto info =
            own(xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, outputs[i], stamp), nullptr));
        const std::string name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                               xcb_randr_get_output_info_name_length(info.get()));
        // The output needs at least one CRTC it can use, and the first in its list is taken. The
        // length check comes before the access to element 0.
        if (name == physicalOutput_ && xcb_randr_get_output_info_crtcs_length(info.get()) > 0) {
            physical = outputs[i];
            physicalCrtc = xcb_randr_get_output_info_crtcs(info.get())[0];
        }
    }
    xcb_randr_mode_t mode = 0;
    int modeW = 0, modeH = 0;
    int offset = 0;
    for (int i = 0; i < res->num_modes; ++i) {
        const std::string name(reinterpret_cast<const char*>(names) + offset, modes[i].name_len);
        // The mode names lie back to back without terminators, as in "5120x1440_602560x1440_60",
        // so the offset has to advance past each one, matching or not. The first match is kept.
        offset += modes[i].name_len;
        if (name == modeName && mode == 0) {
            mode = modes[i].id;
            modeW = modes[i].width;
            modeH = modes[i].height;
        }
    }
    if (physical == 0 || mode == 0) {
        xcb_ungrab_server(c);
        xcb_disconnect(c);
        throw std::runtime_error("the private X server has no " + physicalOutput_ + " or no mode " +
                                 modeName);
    }

    // Panning off and every CRTC off but the physical output's.
    for (int i = 0; i < res->num_crtcs; ++i) {
        own(xcb_randr_set_panning_reply(
            c, xcb_randr_set_panning(c, crtcs[i], XCB_CURRENT_TIME, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
            nullptr));
        if (crtcs[i] != physicalCrtc) {
            // Mode 0 with no outputs switches a CRTC off.
            own(xcb_randr_set_crtc_config_reply(
                c,
                xcb_randr_set_crtc_config(c, crtcs[i], XCB_CURRENT_TIME, stamp, 0, 0, 0,
                                          XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr),
                nullptr));
        }
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The screen has to contain the lit CRTC at each step, so it first grows to hold both the old
    // and the new mode, then the mode is set, and then it shrinks to fit. Going from 5120x1440 to
    // 2560x1440, the screen stays at 5120x1440 until the CRTC has changed.
    const int bigW = std::max<int>(screen->width_in_pixels, modeW);
    const int bigH = std::max<int>(screen->height_in_pixels, modeH);
    // Physical size at 96 dpi: 2560 pixels give 677 mm.
    auto mm = [](int px) { return static_cast<uint32_t>(std::lround(px * 25.4 / 96.0)); };
    xcb_randr_set_screen_size(c, root, bigW, bigH, mm(bigW), mm(bigH));
    own(xcb_randr_set_crtc_config_reply(
        c,
        xcb_randr_set_crtc_config(c, physicalCrtc, XCB_CURRENT_TIME, stamp, 0, 0, mode,
                                  XCB_RANDR_ROTATION_ROTATE_0, 1, &physical),
        nullptr));
    xcb_randr_set_screen_size(c, root, modeW, modeH, mm(modeW), mm(modeH));
    xcb_randr_set_output_primary(c, root, physical);

    // No monitors but the automatic ones.
    auto monitors = own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 0), nullptr));
    if (monitors) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            if (!it.data->automatic) {
                xcb_randr_delete_monitor(c, root, it.data->name);
            }
        }
    }

    // No property of Vistrel's on the root window.
    auto props = own(xcb_list_properties_reply(c, xcb_list_properties(c, root), nullptr));
    if (props) {
        const xcb_atom_t* atoms = xcb_list_properties_atoms(props.get());
        for (int i = 0; i < xcb_list_properties_atoms_length(props.get()); ++i) {
            auto name = own(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr));
            // An atom name has no terminator, so its length is passed. rfind from position 0
            // matches at the start alone, which makes it a prefix test.
            if (name &&
                std::string(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()))
                        .rfind("_VISTREL", 0) == 0) {
                xcb_delete_property(c, root, atoms[i]);
            }
        }
    }
    xcb_ungrab_server(c);
    // This round trip returns once the server has handled the requests before it, so the new state
    // is in place when the caller goes on.
    own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

// Lights one more output at x, y and leaves the others as they are; reset() switches it off again.
// Throws when the output or the mode is unknown or the server refuses the configuration.
void XorgServer::lightOutput(const std::string& outputName, const std::string& modeName, int x, int y) {
    xcb_connection_t* c = xcb_connect(displayName_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        throw std::runtime_error("cannot reach the private X server " + displayName_);
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    own(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 6), nullptr));
    xcb_grab_server(c);
    auto res = own(
        xcb_randr_get_screen_resources_reply(c, xcb_randr_get_screen_resources(c, screen->root), nullptr));
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_modes(res.get());
    const uint8_t* names = xcb_randr_get_screen_resources_names(res.get());
    const xcb_randr_mode_info_t* mode = nullptr;
    // The offset has to grow by the length of the current name before i moves on, so the order
    // within the loop's step matters.
    for (int i = 0, offset = 0; i < res->num_modes; offset += modes[i].name_len, ++i) {
        if (!mode &&
            std::string(reinterpret_cast<const char*>(names) + offset, modes[i].name_len) == modeName)
            mode = &modes[i];
    }
    xcb_randr_output_t output = 0;
    xcb_randr_crtc_t crtc = 0;
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_outputs(res.get());
    for (int i = 0; i < res->num_outputs; ++i) {
        auto info = own(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp), nullptr));
        const std::string name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                               xcb_randr_get_output_info_name_length(info.get()));
        if (name == outputName && xcb_randr_get_output_info_crtcs_length(info.get()) > 0) {
            output = outputs[i];
            crtc = xcb_randr_get_output_info_crtcs(info.get())[0];
        }
    }
    if (!mode || !output) {
        xcb_ungrab_server(c);
        xcb_disconnect(c);
        throw std::runtime_error("no output " + outputName + " or mode " + modeName);
    }
    // A CRTC takes only a mode that its output lists, and the mode found above may belong to
    // another output.
    xcb_randr_add_output_mode(c, output, mode->id);
    // The screen grows where needed but does not shrink: a 2560 wide mode at x = 2560 on a 2560
    // wide screen makes it 5120 wide. This has to come before the CRTC is set, as a CRTC may not
    // reach beyond the screen.
    const int w = std::max<int>(screen->width_in_pixels, x + mode->width);
    const int h = std::max<int>(screen->height_in_pixels, y + mode->height);
    xcb_randr_set_screen_size(c, screen->root, w, h, static_cast<uint32_t>(std::lround(w * 25.4 / 96)),
                              static_cast<uint32_t>(std::lround(h * 25.4 / 96)));
    auto reply = own(xcb_randr_set_crtc_config_reply(
        c,
        xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, res->config_timestamp, static_cast<int16_t>(x),
                                  static_cast<int16_t>(y), mode->id, XCB_RANDR_ROTATION_ROTATE_0, 1, &output),
        nullptr));
    xcb_ungrab_server(c);
    own(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    // Checked after the ungrab and disconnect, so the connection is released on failure too; the
    // reply is memory of its own and outlives it. A protocol error shows as a null reply, a
    // refusal as a status other than success.
    if (!reply || reply->status != XCB_RANDR_SET_CONFIG_SUCCESS) {
        throw std::runtime_error("the server refused to light " + outputName);
    }
}

}  // namespace vistrel::testing
