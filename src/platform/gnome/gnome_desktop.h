#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QString>
#include <memory>
#include <vector>

#include "core/geometry.h"
#include "platform/capture_service.h"
#include "platform/display_services.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/layout_recovery.h"

namespace vistrel::gnome {

class GnomeDisplayServices;
class GnomeCaptureService;
class ShellExtension;

// A pane display and the stream of the split's remote desktop session that makes it.
struct PaneStream {
    DisplayId display = 0;
    QString streamPath;  // the ScreenCast stream's object path
    Rect bounds;         // in the desktop's layout, points
    QSize pixelSize;     // of its pictures
};

// The DisplayId of the monitor on `connector`, the same in every run; never 0, and never
// with the top bit set, which pane displays' ids have.
DisplayId displayIdOf(const QString& connector);

// What the GNOME ports share on one connection to the session bus: mutter's
// DisplayConfig, the display services (which hold the split's remote desktop session
// and its pane displays), the capture of their streams and Vistrel's GNOME Shell
// extension. A monitor's DisplayId is a
// hash of its connector, the same in every run; a pane display's has the top bit set.
class GnomeDesktop final : public QObject {
    Q_OBJECT
public:
    // `recovery` keeps the layout from before a split for the next start after a crash.
    explicit GnomeDesktop(QDBusConnection bus, LayoutRecovery recovery = {});
    ~GnomeDesktop() override;

    QDBusConnection bus() const { return bus_; }
    DisplayConfig& displayConfig() { return *config_; }
    DisplayServices& display();
    CaptureService& capture();
    GnomeDisplayServices& displayServices() { return *display_; }
    ShellExtension& shell() { return *shell_; }

    // The connector of a display (a pane display's once mutter shows it), which is also
    // the name of its QScreen; empty when there is none. Main thread.
    QString connectorOf(DisplayId display);

    // Any thread: whether the split's remote desktop session runs, through which the
    // pointer can be put on the panes.
    bool hasSession() const;
    // Any thread: the pane displays that mutter shows, in the panes' order.
    std::vector<PaneStream> paneStreams() const;
    // Any thread, without waiting for mutter: puts the pointer at `panePixels` of the
    // pane display `pane` (its top-left is 0, 0). False when there is no such pane
    // display or no session.
    bool movePointer(DisplayId pane, QPointF panePixels);
    // The same at a point of the layout (global points), on the pane display whose
    // bounds hold it; false when none does.
    bool movePointerTo(Point global);

    // Puts back the layout a split left when this process did not live to end it: a
    // message for the user when that could not be done, empty otherwise. Main thread,
    // at startup, before any split; waits for mutter.
    QString recoverCrashedRun();

signals:
    // The session began or ended.
    void sessionChanged();

private:
    QDBusConnection bus_;
    LayoutRecovery recovery_;
    std::unique_ptr<DisplayConfig> config_;
    std::unique_ptr<GnomeDisplayServices> display_;
    std::unique_ptr<GnomeCaptureService> capture_;
    std::unique_ptr<ShellExtension> shell_;
};

}  // namespace vistrel::gnome
