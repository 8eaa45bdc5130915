// The port contract on the simulated desktop.
#include "desktop_under_test.h"
#include "platform/sim/sim_platform.h"
#include "waits.h"

namespace vistrel::testing {
namespace {

class SimDesktop final : public DesktopUnderTest {
public:
    SimDesktop() : physical_(addCommonMonitor(sim_)) {}

    DisplayServices& display() override { return sim_.display(); }
    CaptureService& capture() override { return sim_.capture(); }
    PointerServices& pointer() override { return sim_.pointer(); }
    DisplayId physical() override { return physical_; }
    bool waitUntil(const std::function<bool()>& done) override {
        // Virtual time runs on while the queues' work (deliveries on their own threads)
        // is waited for in real time.
        return testing::waitUntil([&] {
            sim_.mainLoop().runFor(0.01);
            return done();
        });
    }
    // The simulated pointer is seen through the port alone.
    std::optional<Point> pointerAsTheDesktopHasIt() override { return std::nullopt; }

private:
    SimPlatform sim_;
    const DisplayId physical_;
};

std::unique_ptr<DesktopUnderTest> startSim() { return std::make_unique<SimDesktop>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Ports, Contract, ::testing::Values(Backend{"Sim", &startSim}), backendName);

}  // namespace vistrel::testing
