#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "core/geometry.h"
#include "platform/capture_service.h"
#include "platform/display_services.h"
#include "platform/pointer_services.h"

namespace vistrel::testing {

// One desktop the port contract runs on: started by the backend's own factory, stopped
// when the object goes. It starts with one monitor of 5120 x 1440 pixels at the origin,
// shown one pixel to a point, which the panes split.
class DesktopUnderTest {
public:
    virtual ~DesktopUnderTest() = default;

    virtual DisplayServices& display() = 0;
    virtual CaptureService& capture() = 0;
    virtual PointerServices& pointer() = 0;

    // The monitor the desktop started with.
    virtual DisplayId physical() = 0;
    // Runs the desktop's events until `done` holds, or gives up after a limit generous
    // enough for a loaded machine; whether it holds.
    virtual bool waitUntil(const std::function<bool()>& done) = 0;
    // Where the desktop has the pointer, read past the port (as another client sees it);
    // nothing where the desktop shows it to no one.
    virtual std::optional<Point> pointerAsTheDesktopHasIt() = 0;
};

// A backend the contract runs on: its name in the tests' names and how its desktop starts.
struct Backend {
    const char* name;
    std::unique_ptr<DesktopUnderTest> (*start)();
};

// The contract's cases (port_contract_test.cpp), instantiated by each backend's test
// file with its Backend. The cases of a backend share one desktop, started by the first
// and stopped after the last: each must leave it as the desktop started, which is
// checked after every case.
class Contract : public ::testing::TestWithParam<Backend> {
protected:
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    DesktopUnderTest& desktop();
};

// Names a case after its backend.
inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }
inline void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

}  // namespace vistrel::testing
