#pragma once

#include "core/notices.h"
#include "platform/system_services.h"

namespace vistrel {

// What the application needs of its session beside the desktop's ports: the console, the
// notices shown to the user, the preferences, the main loop and opening at login. One
// bundle for the process, built by main and handed to the backend it chooses; the
// portable code reaches it as Platform::app().
class AppServices {
public:
    virtual ~AppServices() = default;
    virtual Console& console() = 0;
    // Conditions to show the user beside the split's own errors.
    virtual Notices& notices() = 0;
    virtual PreferencesStore& preferences() = 0;
    virtual MainLoop& mainLoop() = 0;
    virtual Autostart& autostart() = 0;
};

}  // namespace vistrel
