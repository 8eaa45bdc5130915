#pragma once

#include <memory>

#include "platform/app_services.h"
#include "platform/qt/qt_main_loop.h"
#include "platform/qt/qt_preferences_store.h"
#include "platform/qt/xdg_autostart.h"

namespace vistrel {

// The application's services on a Linux desktop, whichever backend runs: preferences
// through QSettings, Qt's event loop, an XDG autostart entry, and notices and lines on
// `console` (standard error when none is given).
class QtAppServices final : public AppServices {
public:
    explicit QtAppServices(std::unique_ptr<Console> console = nullptr);

    Console& console() override { return *console_; }
    Notices& notices() override { return notices_; }
    PreferencesStore& preferences() override { return preferences_; }
    MainLoop& mainLoop() override { return mainLoop_; }
    Autostart& autostart() override { return autostart_; }

private:
    std::unique_ptr<Console> console_;
    Notices notices_{*console_};
    QtPreferencesStore preferences_;
    QtMainLoop mainLoop_;
    XdgAutostart autostart_;
};

}  // namespace vistrel
