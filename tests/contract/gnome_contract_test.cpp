// The port contract on a private headless mutter with PipeWire and a session bus of its
// own, whose one virtual monitor, Meta-0, stands for the physical one.
#include <QTemporaryDir>

#include "desktop_under_test.h"
#include "gnome_session_fixture.h"
#include "gnome_test_support.h"
#include "platform/gnome/gnome_desktop.h"
#include "platform/gnome/gnome_pointer_services.h"

namespace vistrel::testing {
namespace {

class MutterDesktop final : public DesktopUnderTest {
public:
    MutterDesktop() {
        session_.exportRuntimeDirectory();
        desktop_ = std::make_unique<gnome::GnomeDesktop>(
            bus_, gnome::LayoutRecovery{directory_.filePath(QStringLiteral("vistrel/gnome-layout.json"))});
        // Without a compositor surface, mutter tells this process nothing of the pointer.
        pointer_ = std::make_unique<gnome::GnomePointerServices>(
            surfaces_, desktop_->shell(), [this] { return desktop_->hasSession(); },
            [this](Point to) { return desktop_->movePointerTo(to); });
    }
    ~MutterDesktop() override {
        pointer_.reset();
        desktop_.reset();
    }

    DisplayServices& display() override { return desktop_->display(); }
    CaptureService& capture() override { return desktop_->capture(); }
    PointerServices& pointer() override { return *pointer_; }
    DisplayId physical() override { return gnome::displayIdOf(QStringLiteral("Meta-0")); }
    bool waitUntil(const std::function<bool()>& done) override {
        return testing::waitUntil(done, std::chrono::seconds(30));
    }
    // Wayland shows a client the pointer only over its own windows.
    std::optional<Point> pointerAsTheDesktopHasIt() override { return std::nullopt; }

private:
    GnomeSession session_;
    QDBusConnection bus_ = connectTo(session_);
    QTemporaryDir directory_;
    gnome::SurfacePointer surfaces_;
    std::unique_ptr<gnome::GnomeDesktop> desktop_;
    std::unique_ptr<gnome::GnomePointerServices> pointer_;
};

std::unique_ptr<DesktopUnderTest> startMutter() { return std::make_unique<MutterDesktop>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Ports, Contract, ::testing::Values(Backend{"Mutter", &startMutter}), backendName);

}  // namespace vistrel::testing
