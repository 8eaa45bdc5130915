#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/gnome/mutter_error.h"

namespace vistrel::gnome {

// Vistrel's GNOME Shell extension (data/gnome-shell-extension), through the interface it
// exports on GNOME Shell's name: the windows of every program, listed and moved, this
// application's own brought to the front, and the pointer sent from the monitor a split
// hides onto the pane shown there, inside the compositor. Optional: where it is not
// enabled, every call fails and `available()` says no. Main thread, except `routing()`.
class ShellExtension final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kUuid = "vistrel@vistrel.org";
    // The version of the extension's interface this side speaks.
    static constexpr unsigned kVersion = 1;

    explicit ShellExtension(QDBusConnection bus);
    ~ShellExtension() override;

    // Whether GNOME Shell runs on the bus (mutter alone has no extensions).
    bool shellRuns() const;
    // Whether the extension answers, at this side's version. Asked anew each time: the
    // user may enable or disable it while Vistrel runs.
    bool available() const;

    struct Window {
        std::uint64_t id = 0;
        QString title;
        QRect frame;  // in the layout
        bool ordinary = false;
        bool shown = false;
        bool fullScreen = false;
        std::uint32_t pid = 0;  // 0 when GNOME Shell does not know it
    };
    // Every window GNOME Shell manages, from the bottom of the stack to the top; nothing
    // when the extension does not answer.
    std::optional<std::vector<Window>> windows() const;
    // Moves a window's frame to `topLeft` (on a monitor), keeping it maximised or full
    // screen, and its size where it fits.
    Status moveWindow(std::uint64_t id, QPoint topLeft) const;
    // Shows a window and brings it to the front, put in the middle of `within` (a part of
    // one monitor) unless it lies inside already.
    Status presentWindow(std::uint64_t id, QRect within) const;

    // A pane of a split: the part of the hidden monitor that shows it, and its own place
    // in the layout.
    struct RoutedPane {
        QRect shown;
        QRect pane;
    };
    // From now until releasePointer(), or until this process leaves the bus, GNOME Shell
    // sends the pointer that reaches `monitor` onto the pane shown there, and holds the
    // mouse at the panes' edges with the monitor.
    Status routePointer(QRect monitor, const std::vector<RoutedPane>& panes);
    void releasePointer();
    // Any thread: whether GNOME Shell routes the pointer now.
    bool routing() const { return routing_.load(); }

signals:
    // The extension stopped routing this process's pointer on its own: it was disabled,
    // or another client routes the pointer now.
    void pointerReleased();

private slots:
    void onPointerReleased(const QString& owner);

private:
    Status call(const QString& method, const QVariantList& args, QDBusMessage* reply = nullptr) const;

    QDBusConnection bus_;
    std::atomic<bool> routing_{false};
};

}  // namespace vistrel::gnome
