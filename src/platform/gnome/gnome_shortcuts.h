#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/gnome/gnome_keybinding.h"

namespace vistrel::gnome {

// Global shortcuts on GNOME's Wayland session: no client may grab a key, and GNOME 43
// has no portal for global shortcuts. What the desktop does offer is a custom keyboard
// shortcut of its own, which gnome-settings-daemon runs: GnomeKeybinding writes it.
class GnomeGlobalShortcuts final : public GlobalShortcuts {
public:
    // `gsettings` is the tool the settings are read and written with.
    explicit GnomeGlobalShortcuts(QString gsettings = QStringLiteral("gsettings"));

    bool canGrab() override { return false; }
    std::optional<Grab> grab(const KeyChord&, std::function<void()>) override { return std::nullopt; }
    void release(Grab) override {}
    Status canAddDesktopShortcut(const DesktopShortcut& shortcut) override;
    bool hasDesktopShortcut(const DesktopShortcut& shortcut) override;
    Status addDesktopShortcut(const DesktopShortcut& shortcut) override;

    // `chord` in GTK's accelerator notation ("<Primary><Alt><Super>p"); nothing for a key
    // this notation is not written for here.
    static std::optional<QString> acceleratorOf(const KeyChord& chord);
    // The command line gnome-settings-daemon runs for `program` with `arguments`: each
    // word as it is, or in single quotes when it holds anything but letters, digits and
    // / . _ + - = , :; nothing for a word holding %, which the desktop would take for a
    // field code.
    static std::optional<QString> commandLine(const std::string& program,
                                              const std::vector<std::string>& arguments);

private:
    // The keybinding of `shortcut` for this executable, or why there is none.
    Result<GnomeKeybinding> bindingOf(const DesktopShortcut& shortcut) const;

    QString gsettings_;
};

}  // namespace vistrel::gnome
