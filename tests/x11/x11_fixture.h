/*
 * Gives each test a newly opened X11 platform on the shared private server, plus the detected
 * monitor and, on request, a row of panes. The platform owns what the raw pointers refer to, so
 * they are valid only from SetUp to TearDown, and TearDown drops the panes before the platform.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "display/virtual_pane.h"
#include "model/physical_display.h"
#include "x11_test_support.h"
#include "xorg_fixture.h"

namespace vistrel::testing {

// A desktop on the private server, reset to the bare physical monitor before each test.
class X11Test : public ::testing::Test {
protected:
    void SetUp() override {
        server().reset();
        std::error_code ec;
        // The file goes before the platform opens, so that nothing an earlier test left in it
        // carries over.
        std::filesystem::remove(x11::recoveryFilePath(server().displayName()), ec);
        platform = openPlatform(server().displayName(), &console);
        desktop = &platform->desktop();
    }
    void TearDown() override {
        panes.clear();
        platform.reset();
    }

    static XorgServer& server() { return XorgServer::shared(); }
    x11::X11DisplayServices& display() { return desktop->display(); }

    PhysicalDisplay physical() {
        auto p = PhysicalDisplay::detect(display());
        if (!p) throw std::runtime_error("no physical monitor detected");
        return *p;
    }

    // Panes of these point widths, all `pointHeight` high, on the detected monitor.
    void createPanes(const std::vector<std::int64_t>& pointWidths, std::int64_t pointHeight, bool hiDPI,
                     double refreshRate = 60) {
        const PhysicalDisplay p = physical();
        std::int64_t totalPoints = 0;
        for (auto w : pointWidths) totalPoints += w;
        for (std::size_t i = 0; i < pointWidths.size(); ++i) {
            PaneSpec spec;
            spec.index = static_cast<std::int64_t>(i);
            // Multiplied before dividing, then rounded down: 5120 pixels over widths 1, 1, 1 give
            // 1706 each, 2 short of the monitor. The widths must not add up to zero.
            spec.physicalPixelWidth = p.pixelWidth * pointWidths[i] / totalPoints;
            spec.pointWidth = pointWidths[i];
            spec.pointHeight = pointHeight;
            spec.hiDPI = hiDPI;
            auto pane = VirtualPane::create(*platform, spec, p, refreshRate);
            // A failed assertion returns from this helper only; the calling test goes on with the
            // panes made so far.
            ASSERT_TRUE(pane) << "pane " << i << " refused";
            panes.push_back(std::move(pane));
        }
    }

    std::unique_ptr<X11Platform> platform;
    x11::X11Desktop* desktop = nullptr;  // the platform's
    ConsoleForTests* console = nullptr;  // the platform's
    std::vector<std::shared_ptr<VirtualPane>> panes;
};

}  // namespace vistrel::testing
