#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/gnome/mutter_error.h"

namespace vistrel::gnome {

// GNOME offers applications no global shortcut of their own (its desktop has no portal
// for it in version 43). What it offers the user is a custom keyboard shortcut, run by
// gnome-settings-daemon: this writes one that runs a command (`vistrel --toggle`, which
// hands the toggle to the running Vistrel), reads whether it is there, and removes it.
// Settings are read and written with the `gsettings` tool, as the user's own desktop
// stores them.
class GnomeKeybinding {
public:
    struct Settings {
        QString name;         // shown in GNOME's keyboard settings
        QString command;      // run by the desktop on the key
        QString accelerator;  // GTK's notation, "<Primary><Alt><Super>p"
    };
    // `program` is the gsettings tool.
    explicit GnomeKeybinding(Settings wanted, QString program = QStringLiteral("gsettings"));

    // Whether the desktop's custom shortcuts can be written; when not, why.
    Status isAvailable() const;
    // Where the shortcut running this command is stored, when there is one.
    std::optional<QString> installedPath() const;
    // Whether that shortcut has the wanted key.
    std::optional<QString> installedAccelerator() const;
    // Adds the shortcut (or brings one running the command to the wanted name and key).
    // Refused when another custom shortcut has the key already; the error names it.
    Status install() const;
    // Removes the shortcut running the command; the user's others stay.
    Status remove() const;

    // The string literals of a value in GVariant's text form ("['a', 'b']", "@as []"; a
    // quote inside a literal is escaped with a backslash or the literal is in the other
    // kind of quotes).
    static QStringList stringsOf(const QString& text);
    // `text` as a GVariant string literal.
    static QString literal(const QString& text);
    // Whether two accelerators name the same chord: GTK reads "<Ctrl>", "<Control>" and
    // "<Primary>" alike, the modifiers in any order, the key in either case.
    static bool sameAccelerator(const QString& a, const QString& b);

private:
    Result<QString> get(const QString& schema, const QString& key) const;
    Status set(const QString& schema, const QString& key, const QString& value) const;
    QStringList paths() const;
    QString entrySchema(const QString& path) const;

    Settings wanted_;
    QString program_;
};

// How the hot key Ctrl+Alt+Super+P is written for GNOME.
inline constexpr const char* kGnomeToggleAccelerator = "<Primary><Alt><Super>p";

}  // namespace vistrel::gnome
