#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// Qt's own options on the command line, looked at before Qt sees them: Qt aborts the
// process on a platform it cannot load or a display it cannot open, so what it would
// choke on is refused first, with a line that says why.
struct QtOptions {
    // The arguments without Qt's options and their values (program path first).
    std::vector<std::string> rest;
    // The values of "-platform" and "-display" ("--platform" and "--display" alike),
    // the first of each.
    std::optional<std::string> platform;
    std::optional<std::string> display;
    // Why the command line cannot be handed to Qt; empty when it can.
    std::string refusal;
};

// Qt's options that take the next argument as their value.
const std::vector<std::string>& qtValueOptions();

// Splits Qt's options off `arguments`. An option of Qt's that takes a value refuses the
// command line when it is last, or when the next argument is itself an option (Qt would
// swallow "-display --looks-like" and leave "1080" a stray).
QtOptions splitQtOptions(const std::vector<std::string>& arguments);

// Why the Qt platform `name` ("xcb", "xcb:option" with its options, or a list such as
// "wayland;xcb" that Qt tries in order) cannot show
// Vistrel's windows for `backend` ("x11", "gnome" or "sim"), or cannot be loaded from
// `pluginFolders` (the folders of platform plugins, searched in order): not one the backend works with, no
// plugin file, or one that does not load (a library it needs is missing). Empty when it can.
std::string qtPlatformRefusal(const std::string& name, const std::string& backend,
                              const std::vector<std::string>& pluginFolders);

}  // namespace vistrel
