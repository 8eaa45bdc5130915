// The port contract on a private Xorg with the dummy driver.
#include <filesystem>

#include "desktop_under_test.h"
#include "platform/x11/saved_configuration.h"
#include "x11_test_support.h"
#include "xorg_fixture.h"

namespace vistrel::testing {
namespace {

// Runs the shared contract cases against one Xorg server that outlives this object: the
// constructor resets that server, then opens the platform under test and a second connection, the
// witness, to the same display. The cases drive the platform, while pointer checks ask the server
// through the witness.
class XorgDesktop final : public DesktopUnderTest {
public:
    XorgDesktop() {
        server().reset();
        std::error_code ec;
        // Done before the platform opens, so that it finds no file of an earlier run; with `ec`, a
        // failed removal does not throw.
        std::filesystem::remove(x11::recoveryFilePath(server().displayName()), ec);
        platform_ = openPlatform(server().displayName());
        witness_ = connectTo(server().displayName());
        physical_ = outputNamed(server().physicalOutput());
    }
    ~XorgDesktop() override {
        // The platform goes first, while the server it talks to has not yet been reset.
        platform_.reset();
        server().reset();
    }

    DisplayServices& display() override { return platform_->display(); }
    CaptureService& capture() override { return platform_->capture(); }
    PointerServices& pointer() override { return platform_->pointer(); }
    DisplayId physical() override { return physical_; }
    bool waitUntil(const std::function<bool()>& done) override {
        return testing::waitUntil(done, std::chrono::seconds(20));
    }
    std::optional<Point> pointerAsTheDesktopHasIt() override {
        // Root coordinates from the server itself, so a wrong position cached by the port would
        // show up as a mismatch.
        x11::Connection& c = *witness_;
        auto reply = c.reply(xcb_query_pointer_reply, xcb_query_pointer(c, c.root()));
        if (!reply) return std::nullopt;
        return Point{double((*reply)->root_x), double((*reply)->root_y)};
    }

private:
    static XorgServer& server() { return XorgServer::shared(); }
    DisplayId outputNamed(const std::string& name) {
        for (const auto& o : observe(server().displayName()).outputs) {
            if (o.name == name) return o.id;
        }
        // Leaves the constructor, so the destructor never runs; Contract::SetUp reports the text
        // as a failure.
        throw std::runtime_error("the server has no output " + name);
    }

    std::unique_ptr<X11Platform> platform_;
    std::unique_ptr<x11::Connection> witness_;
    DisplayId physical_ = 0;
};

std::unique_ptr<DesktopUnderTest> startXorg() { return std::make_unique<XorgDesktop>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Ports, Contract, ::testing::Values(Backend{"Xorg", &startXorg}), backendName);

}  // namespace vistrel::testing
