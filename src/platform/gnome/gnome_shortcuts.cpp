/*
 * Turns a key chord and a list of arguments into a custom GNOME keyboard shortcut that starts this
 * program. Checking, looking up and adding all begin in bindingOf, which joins the accelerator
 * text and the quoted command line into a GnomeKeybinding, made anew on each call. A key, program
 * path or word that cannot be written ends the call there, before the keybinding is asked
 * anything.
 */
#include "platform/gnome/gnome_shortcuts.h"

#include <algorithm>

#include "platform/qt/xdg_autostart.h"

namespace vistrel::gnome {

GnomeGlobalShortcuts::GnomeGlobalShortcuts(QString gsettings) : gsettings_(std::move(gsettings)) {}

std::optional<QString> GnomeGlobalShortcuts::acceleratorOf(const KeyChord& chord) {
    const char32_t key = chord.key;
    // Letters are expected as capitals: a lowercase p lies outside both ranges and gives nothing,
    // as does punctuation.
    const bool letter = key >= U'A' && key <= U'Z';
    const bool digit = key >= U'0' && key <= U'9';
    if (!letter && !digit) return std::nullopt;
    QString text;
    if (chord.modifiers & KeyModifier::control) text += QStringLiteral("<Primary>");
    if (chord.modifiers & KeyModifier::alt) text += QStringLiteral("<Alt>");
    if (chord.modifiers & KeyModifier::super) text += QStringLiteral("<Super>");
    if (chord.modifiers & KeyModifier::shift) text += QStringLiteral("<Shift>");
    // Letters are written in lowercase, digits as they are: P is 0x50, and less 0x41 plus 0x61
    // that is 0x70, p.
    text += QChar(static_cast<char16_t>(letter ? key - U'A' + U'a' : key));
    return text;
}

std::optional<QString> GnomeGlobalShortcuts::commandLine(const std::string& program,
                                                         const std::vector<std::string>& arguments) {
    QStringList words;
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    for (const std::string& word : all) {
        const QString text = QString::fromStdString(word);
        if (text.contains(u'%')) return std::nullopt;
        // The test for emptiness is needed because all_of holds for no characters at all:
        // unquoted, an empty argument would vanish from the line, while as '' it stays a word.
        // Letters beyond ASCII, such as é, are quoted too.
        const bool plain = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
            return (c.unicode() < 128 && c.isLetterOrNumber()) || QStringLiteral("/._+-=,:").contains(c);
        });
        if (plain) {
            words << text;
        } else {
            // Inside single quotes nothing is special; a quote ends them, is escaped, and
            // they open again.
            QString quoted = text;
            // For example, it's becomes 'it'\''s', which a shell reads back as one word.
            quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
            words << QStringLiteral("'") + quoted + QStringLiteral("'");
        }
    }
    return words.join(u' ');
}

Result<GnomeKeybinding> GnomeGlobalShortcuts::bindingOf(const DesktopShortcut& shortcut) const {
    const std::optional<QString> accelerator = acceleratorOf(shortcut.chord);
    if (!accelerator) return Error("GNOME's keyboard shortcuts are not written for this key here");
    const auto program = thisProgram();
    if (!program) return program.error();
    const std::optional<QString> command = commandLine(*program, shortcut.arguments);
    if (!command) {
        return Error("GNOME would take the % in Vistrel's path (" + *program +
                     ") for a field code; add the shortcut in Settings, Keyboard, Keyboard Shortcuts");
    }
    return GnomeKeybinding({QString::fromStdString(shortcut.name), *command, *accelerator}, gsettings_);
}

Status GnomeGlobalShortcuts::canAddDesktopShortcut(const DesktopShortcut& shortcut) {
    const auto binding = bindingOf(shortcut);
    if (!binding) return binding.error();
    return binding->isAvailable();
}

bool GnomeGlobalShortcuts::hasDesktopShortcut(const DesktopShortcut& shortcut) {
    const auto binding = bindingOf(shortcut);
    if (!binding) return false;
    const std::optional<QString> accelerator = binding->installedAccelerator();
    // The chord's accelerator has a value here, since bindingOf succeeded with the same chord. An
    // installed shortcut with other keys counts as not there.
    return accelerator && GnomeKeybinding::sameAccelerator(*accelerator, *acceleratorOf(shortcut.chord));
}

Status GnomeGlobalShortcuts::addDesktopShortcut(const DesktopShortcut& shortcut) {
    const auto binding = bindingOf(shortcut);
    if (!binding) return binding.error();
    return binding->install();
}

}  // namespace vistrel::gnome
