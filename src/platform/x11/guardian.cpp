#include "platform/x11/guardian.h"

#include <cstdlib>

#include "core/log.h"
#include "platform/x11/connection.h"
#include "platform/x11/x11_display_services.h"

namespace vistrel::x11 {

namespace {

constexpr std::string_view kOption = "--x11-guardian";

void say(LogLevel level, const std::string& line) { log(level, "guardian: " + line); }

int run(const std::vector<std::string>& arguments, pid_t application) {
    if (arguments.size() != 2) {
        say(LogLevel::Error, "expects a display, a token and a process id");
        return 2;
    }
    const std::string& displayName = arguments[0];
    const std::string& token = arguments[1];
    // Its atoms are interned now, not when the application has died.
    const auto connection = Connection::open(displayName);
    if (!connection) {
        say(LogLevel::Error, connection.error().text + " The desktop is not guarded.");
        return 1;
    }
    Connection& c = **connection;
    const GuardianWake wake = waitForApplication(application, xcb_get_file_descriptor(c), [&] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
        return !c.ok();
    });
    if (wake == GuardianWake::Released) return 0;
    if (wake == GuardianWake::DesktopGone) return 1;  // the server is gone, and with it the change
    // What the application changed and did not put back goes back now.
    const X11DisplayServices::Recovery recovery =
        X11DisplayServices::recoverCrashedRun(c, displayName, token);
    for (const std::string& line : recovery.report) say(LogLevel::Info, line);
    return 0;
}

}  // namespace

GuardianMode guardianMode() { return {kOption, &run}; }

Result<std::unique_ptr<Guardian>> startGuardian(const std::string& displayName, const std::string& token) {
    return Guardian::start(kOption, {displayName, token});
}

}  // namespace vistrel::x11
