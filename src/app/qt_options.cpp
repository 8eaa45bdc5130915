#include "app/qt_options.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace vistrel {

const std::vector<std::string>& qtValueOptions() {
    static const std::vector<std::string> options = {"platform",      "platformpluginpath",
                                                     "platformtheme", "plugin",
                                                     "display",       "qwindowgeometry",
                                                     "geometry",      "qwindowtitle",
                                                     "title",         "qwindowicon",
                                                     "icon",          "name",
                                                     "session",       "style",
                                                     "stylesheet"};
    return options;
}

QtOptions splitQtOptions(const std::vector<std::string>& arguments) {
    QtOptions out;
    if (!arguments.empty()) out.rest.push_back(arguments.front());
    for (std::size_t k = 1; k < arguments.size(); ++k) {
        const std::string& argument = arguments[k];
        // Qt reads its options with one dash or two, wherever they are: "--" does not
        // end them for Qt.
        std::string name;
        if (argument.rfind("--", 0) == 0) {
            name = argument.substr(2);
        } else if (argument.rfind("-", 0) == 0) {
            name = argument.substr(1);
        }
        const auto& options = qtValueOptions();
        if (name.empty() || std::find(options.begin(), options.end(), name) == options.end()) {
            out.rest.push_back(argument);
            continue;
        }
        if (k + 1 == arguments.size()) {
            out.refusal = "\"" + argument + "\" is an option of Qt's that needs a value after it";
            return out;
        }
        const std::string& value = arguments[k + 1];
        if (!value.empty() && value.front() == '-') {
            out.refusal = "\"" + argument +
                          "\" is an option of Qt's that takes the next argument as its value, "
                          "and the next one is the option \"" +
                          value.substr(0, 80) + "\"; give " + argument + " a value, or leave it out";
            return out;
        }
        if (name == "platform" && !out.platform) out.platform = value;
        if (name == "display" && !out.display) out.display = value;
        ++k;
    }
    return out;
}

namespace {

// Whether Qt has a plugin of that name in one of the folders.
bool installed(const std::string& name, const std::vector<std::string>& pluginFolders) {
    for (const std::string& folder : pluginFolders) {
        struct stat st {};
        if (::stat((folder + "/libq" + name + ".so").c_str(), &st) == 0) return true;
    }
    return false;
}

std::string onePlatformRefusal(const std::string& spelled, const std::string& backend,
                               const std::vector<std::string>& pluginFolders) {
    const std::string name = spelled.substr(0, spelled.find(':'));
    // The platforms each backend shows its windows with, and their plugin files.
    static const std::map<std::string, std::string> files = {{"xcb", "libqxcb.so"},
                                                             {"wayland", "libqwayland-generic.so"},
                                                             {"wayland-egl", "libqwayland-egl.so"},
                                                             {"offscreen", "libqoffscreen.so"},
                                                             {"minimal", "libqminimal.so"}};
    std::vector<std::string> usable;
    if (backend == "x11") usable = {"xcb"};
    if (backend == "gnome") usable = {"wayland", "wayland-egl"};
    if (backend == "sim") usable = {"xcb", "wayland", "wayland-egl", "offscreen", "minimal"};
    if (std::find(usable.begin(), usable.end(), name) == usable.end()) {
        std::string list;
        for (std::size_t k = 0; k < usable.size(); ++k) list += (k ? ", " : "") + usable[k];
        const std::string where = backend == "x11"     ? "on X11"
                                  : backend == "gnome" ? "on GNOME's Wayland session"
                                                       : "on the simulated desktop";
        return "the Qt platform \"" + spelled.substr(0, 80) + "\" cannot show Vistrel's windows " + where +
               "; it uses " + list;
    }
    const std::string& file = files.at(name);
    for (const std::string& folder : pluginFolders) {
        const std::string path = folder + "/" + file;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        // Loading it here is what Qt will do: a library it needs that is missing shows now.
        // It stays loaded for Qt, which loads it next; unloading it in between would only
        // run its libraries' finalisers twice.
        void* plugin = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
        if (!plugin) {
            const char* error = ::dlerror();
            return "the Qt platform \"" + name + "\" cannot be loaded: " + (error ? error : path);
        }
        ::dlclose(plugin);
        return {};
    }
    return "the Qt platform \"" + name + "\" is not installed (no " + file + " among Qt's plugins)";
}

}  // namespace

std::string qtPlatformRefusal(const std::string& name, const std::string& backend,
                              const std::vector<std::string>& pluginFolders) {
    // "wayland;xcb": Qt takes the first that loads.
    std::string why;
    std::size_t from = 0;
    while (from <= name.size()) {
        const std::size_t end = std::min(name.find(';', from), name.size());
        why = onePlatformRefusal(name.substr(from, end - from), backend, pluginFolders);
        if (why.empty()) return {};
        // One that would load but shows the windows on the wrong desktop is refused; one
        // of no plugin at all Qt passes over, as it does those that do not load.
        const std::string entry = name.substr(from, end - from);
        if (why.find("cannot show Vistrel's windows") != std::string::npos &&
            ((end == name.size() && from == 0) || installed(entry.substr(0, entry.find(':')), pluginFolders)))
            return why;
        from = end + 1;
    }
    return why;
}

}  // namespace vistrel
