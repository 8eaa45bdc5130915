#include "platform/x11/x11_platform.h"

#include <exception>

#include "platform/qt/qt_main_loop.h"
#include "platform/qt/qt_preferences_store.h"
#include "platform/qt/stderr_console.h"
#include "platform/x11/composite/composite_services.h"
#include "platform/x11/x11_desktop.h"

namespace vistrel {

namespace {

// The platform of one X server: this backend's desktop services, the compositing
// services of composite/, and the Qt services every backend shares.
class X11Platform final : public Platform {
public:
    explicit X11Platform(std::unique_ptr<x11::X11Desktop> desktop) : desktop_(std::move(desktop)) {}

    // The compositing services refer to the display services: they go first, capture
    // before the others, since its queues' work can still reach the window services
    // (a frame arriving while a start is cut short). The desktop, which restores the
    // configuration, goes while the console still exists.
    ~X11Platform() override {
        composite_.capture.reset();
        composite_ = {};
        desktop_.reset();
    }

    void setComposite(CompositeServices composite) { composite_ = std::move(composite); }

    DisplayServices& display() override { return desktop_->display(); }
    CaptureService& capture() override { return *composite_.capture; }
    WindowServices& windows() override { return *composite_.windows; }
    CursorServices& cursor() override { return *composite_.cursor; }
    AccessibilityServices& accessibility() override { return desktop_->accessibility(); }
    HotKeyServices& hotKeys() override { return desktop_->hotKeys(); }
    LoginItem& loginItem() override { return desktop_->loginItem(); }
    ScreenRecordingPermission& screenRecording() override { return desktop_->screenRecording(); }
    ScreenChangeNotifications& screenChanges() override { return desktop_->screenChanges(); }
    PreferencesStore& preferences() override { return preferences_; }
    Console& console() override { return console_; }
    Notices& notices() override { return notices_; }
    MainLoop& mainLoop() override { return mainLoop_; }
    const PlatformTexts& texts() override { return texts_; }
    // X has no Spaces: full-screen windows stay on their own monitor.
    bool spacesSpanDisplays() override { return false; }
    // The WM_CLASS class of this application's windows.
    std::optional<std::string> applicationIdentifier() override {
        return std::string(x11::kApplicationClass);
    }

    x11::X11Desktop& desktop() { return *desktop_; }

private:
    std::unique_ptr<x11::X11Desktop> desktop_;
    QtPreferencesStore preferences_;
    StderrConsole console_;
    Notices notices_{console_};
    QtMainLoop mainLoop_;
    PlatformTexts texts_ = x11::x11Texts();
    CompositeServices composite_;
};

}  // namespace

std::unique_ptr<Platform> makeX11Platform(std::string* error) {
    std::string why;
    auto desktop = x11::X11Desktop::open({}, &why);
    if (!desktop) {
        if (error) *error = why;
        return nullptr;
    }
    auto platform = std::make_unique<X11Platform>(std::move(desktop));
    try {
        CompositeServices composite =
            makeCompositeServices(platform->desktop().displayName(), platform->desktop().display(),
                                  [desktop = &platform->desktop()](const std::string& what) {
                                      desktop->connectionLostElsewhere(what);
                                  });
        if (!composite.windows || !composite.capture || !composite.cursor) {
            if (error) *error = "The X11 window, capture or cursor services could not be made.";
            return nullptr;
        }
        platform->setComposite(std::move(composite));
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return nullptr;
    }
    return platform;
}

}  // namespace vistrel
