// Holds a three-pane split on the X server named by DISPLAY until it is told to stop:
// prints "ready <id of a window made on its main connection>" once the panes are
// arranged (a resource by which another client can kill that connection), then runs
// the event loop. The restore tests stop it in every way a
// process can end.
#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/termination_signals.h"
#include "display/display_arranger.h"
#include "display/virtual_pane.h"
#include "model/physical_display.h"
#include "platform/x11/guardian.h"
#include "x11_test_support.h"

int main(int argc, char** argv) {
    // "--no-guardian": a holder whose death only the next start undoes; "--direct": a
    // direct split (panes 1:1 over the output) instead of a composited one.
    bool guarded = true, direct = false;
    for (int k = 1; k < argc; ++k) {
        guarded = guarded && std::string(argv[k]) != "--no-guardian";
        direct = direct || std::string(argv[k]) == "--direct";
    }
    if (guarded) {
        if (const auto status = vistrel::runGuardianIfAsked(argc, argv, {vistrel::x11::guardianMode()}))
            return *status;
    }
    QCoreApplication app(argc, argv);
    vistrel::TerminationSignals terminationSignals;
    auto opened = vistrel::X11Platform::open({});
    if (!opened) {
        std::fprintf(stderr, "pane holder: %s\n", opened.error().text.c_str());
        return 2;
    }
    const auto platform = std::move(*opened);
    vistrel::x11::X11Desktop& desktop = platform->desktop();
    const auto physical = vistrel::PhysicalDisplay::detect(desktop.display());
    if (!physical) return 3;
    std::vector<std::shared_ptr<vistrel::VirtualPane>> panes;
    const std::int64_t widths[] = {1280, 2560, 1280};
    for (std::int64_t i = 0; i < 3; ++i) {
        vistrel::PaneSpec spec{i, widths[i], widths[i], 1440, !direct};
        auto pane = vistrel::VirtualPane::create(*platform, spec, *physical, 60);
        if (!pane) return 4;
        panes.push_back(std::move(pane));
    }
    vistrel::DisplayArranger::arrange(panes, physical->id, *platform);
    vistrel::x11::Connection& c = desktop.connection();
    const xcb_window_t marker = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, marker, c.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    c.sync();
    std::printf("ready %u\n", marker);
    std::fflush(stdout);
    const int status = app.exec();
    panes.clear();
    return status;
}
