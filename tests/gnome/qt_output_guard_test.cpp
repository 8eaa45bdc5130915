// Qt 6.4's Wayland plugin and a monitor that leaves before Qt has heard all about it.
// A small compositor does what mutter 43 does: it announces an output and removes it at
// once, answers Qt's requests for that output as for one made inert, and still sends
// the output a done in reply to Qt's xdg-output request. A Qt application then dies in
// its output's done handler unless it is guarded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-server.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "waits.h"
#include "xdg-output-unstable-v1-server-protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using vistrel::testing::ChildProcess;
using vistrel::testing::waitUntil;

// One output of the compositor; a flashed one is inert from the start.
struct Output {
    std::string connector;
    bool live = true;
};

void releaseResource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
const struct wl_output_interface outputImplementation = {&releaseResource};
const struct zxdg_output_v1_interface xdgOutputImplementation = {&releaseResource};

void bindOutput(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    auto* output = static_cast<Output*>(data);
    wl_resource* resource = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(resource, &outputImplementation, output, nullptr);
    if (!output->live) return;  // as mutter: an inert output's object hears nothing
    wl_output_send_geometry(resource, 0, 0, 600, 340, WL_OUTPUT_SUBPIXEL_UNKNOWN, "Vistrel", "Test",
                            WL_OUTPUT_TRANSFORM_NORMAL);
    wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT | WL_OUTPUT_MODE_PREFERRED, 2560, 1440, 60000);
    if (version >= WL_OUTPUT_SCALE_SINCE_VERSION) wl_output_send_scale(resource, 1);
    if (version >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(resource);
}

void getXdgOutput(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource* outputResource) {
    wl_resource* xdg =
        wl_resource_create(client, &zxdg_output_v1_interface, wl_resource_get_version(manager), id);
    auto* output = static_cast<Output*>(wl_resource_get_user_data(outputResource));
    wl_resource_set_implementation(xdg, &xdgOutputImplementation, output, nullptr);
    if (output && output->live) {
        zxdg_output_v1_send_logical_position(xdg, 0, 0);
        zxdg_output_v1_send_logical_size(xdg, 2560, 1440);
        if (wl_resource_get_version(xdg) >= ZXDG_OUTPUT_V1_NAME_SINCE_VERSION)
            zxdg_output_v1_send_name(xdg, output->connector.c_str());
    }
    // Mutter 43 sends this whether the output is inert or not.
    if (wl_resource_get_version(xdg) < 3) {
        zxdg_output_v1_send_done(xdg);
    } else if (wl_resource_get_version(outputResource) >= WL_OUTPUT_DONE_SINCE_VERSION) {
        wl_output_send_done(outputResource);
    }
}

const struct zxdg_output_manager_v1_interface xdgManagerImplementation = {&releaseResource, &getXdgOutput};

void bindXdgManager(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    wl_resource* resource =
        wl_resource_create(client, &zxdg_output_manager_v1_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(resource, &xdgManagerImplementation, nullptr, nullptr);
}

void bindCompositor(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    // Qt binds it; an application that shows no window asks nothing of it.
    wl_resource_create(client, &wl_compositor_interface, static_cast<int>(version), id);
}

// The compositor on a thread of its own, on a socket in a private runtime directory.
class FlashingCompositor {
public:
    FlashingCompositor() {
        char dir[] = "/tmp/vistrel-qt-outputs-XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("no runtime directory");
        runtimeDir_ = dir;
        display_ = wl_display_create();
        if (wl_display_add_socket(display_, (runtimeDir_ + "/wayland-test").c_str()) != 0)
            throw std::runtime_error("no Wayland socket");
        wl_global_create(display_, &wl_compositor_interface, 4, nullptr, &bindCompositor);
        wl_global_create(display_, &zxdg_output_manager_v1_interface, 3, nullptr, &bindXdgManager);
        wl_global_create(display_, &wl_output_interface, 3, &monitor_, &bindOutput);
        thread_ = std::thread([this] { run(); });
    }
    ~FlashingCompositor() {
        stop_ = true;
        thread_.join();
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
        std::filesystem::remove_all(runtimeDir_);
    }

    std::string runtimeDirectory() const { return runtimeDir_; }
    std::string socketName() const { return runtimeDir_ + "/wayland-test"; }
    // Announces `count` outputs that go again at once, one every few milliseconds.
    void flash(int count) { wanted_ += count; }
    int flashed() const { return flashed_; }

private:
    void run() {
        wl_event_loop* loop = wl_display_get_event_loop(display_);
        auto next = Clock::now();
        while (!stop_) {
            wl_event_loop_dispatch(loop, 5);
            wl_display_flush_clients(display_);
            if (flashed_ < wanted_ && Clock::now() >= next) {
                flashOne();
                next = Clock::now() + std::chrono::milliseconds(20);
            }
        }
        for (wl_global* g : removed_) wl_global_destroy(g);
    }
    void flashOne() {
        // Removed before any client could bind it, but kept for a while, as mutter keeps
        // its removed outputs, so that a late bind still finds it.
        flashedOutputs_.push_back(
            std::make_unique<Output>(Output{"Meta-" + std::to_string(flashed_), false}));
        wl_global* global =
            wl_global_create(display_, &wl_output_interface, 3, flashedOutputs_.back().get(), &bindOutput);
        wl_display_flush_clients(display_);
        wl_global_remove(global);
        wl_display_flush_clients(display_);
        removed_.push_back(global);
        ++flashed_;
    }

    std::string runtimeDir_;
    wl_display* display_ = nullptr;
    Output monitor_{"DP-1", true};
    std::vector<std::unique_ptr<Output>> flashedOutputs_;
    std::vector<wl_global*> removed_;
    std::atomic<int> wanted_{0}, flashed_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The client process, its standard input and output as pipes.
struct ClientRun {
    ChildProcess process;  // killed at once when it has not ended by the end
    int input = -1;
    FILE* output = nullptr;

    std::string line() {
        char buffer[512];
        if (!output || !std::fgets(buffer, sizeof buffer, output)) return {};
        std::string s(buffer);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // Ends its input and waits for it: its exit status, or 128 + the signal that ended it.
    int finish() {
        if (input >= 0) ::close(input);
        input = -1;
        return process.wait();
    }
    ~ClientRun() {
        if (input >= 0) ::close(input);
        process.stop();
        if (output) std::fclose(output);
    }
};

std::unique_ptr<ClientRun> startClient(const FlashingCompositor& compositor, bool guarded) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return nullptr;
    auto run = std::make_unique<ClientRun>();
    run->process = ChildProcess({.argv = {VISTREL_QT_OUTPUT_CLIENT_PATH, guarded ? "guarded" : "plain"},
                                 .set = {"XDG_RUNTIME_DIR=" + compositor.runtimeDirectory(),
                                         "WAYLAND_DISPLAY=" + compositor.socketName(), "DISPLAY"},
                                 .input = in[0],
                                 .descriptors = {{out[1], STDOUT_FILENO}},
                                 .grace = std::chrono::milliseconds(0)});
    ::close(in[0]);
    ::close(out[1]);
    run->input = in[1];
    run->output = ::fdopen(out[0], "r");
    return run;
}

TEST(QtWaylandOutputs, AnOutputThatGoesAtOnceLeavesAGuardedApplicationAliveWithItsScreens) {
    struct Case {
        bool guarded;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.guarded ? "guarded" : "plain");
        FlashingCompositor compositor;
        auto client = startClient(compositor, c.guarded);
        ASSERT_TRUE(client);
        const std::string ready = client->line();
        ASSERT_EQ(ready.rfind("ready", 0), 0u) << ready;
        // A Qt that releases removed outputs itself needs no guard, and gets none.
        const bool qtKeepsRemovedOutputs = ready == "ready guarded";
        if (c.guarded && !qtKeepsRemovedOutputs) GTEST_SKIP() << "this Qt releases removed outputs itself";
        compositor.flash(20);
        waitUntil([&] { return compositor.flashed() >= 20; }, std::chrono::seconds(30));
        ASSERT_EQ(compositor.flashed(), 20);
        // The last flash's replies reach the client within a round trip or two.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (c.guarded) {
            ::close(client->input);
            client->input = -1;
            EXPECT_EQ(client->line(), "screens DP-1");
            EXPECT_EQ(client->process.wait(), 0);
        } else {
            // Shows that the compositor brings about the fault the guard is for. Under the
            // address sanitizer the freed screen stays mapped in its quarantine, so Qt's
            // uninstrumented read of it does not fault there.
            const int status = client->finish();
#if !defined(__SANITIZE_ADDRESS__)
            EXPECT_EQ(status, 128 + SIGSEGV);
#else
            (void)status;
#endif
        }
    }
}

}  // namespace
