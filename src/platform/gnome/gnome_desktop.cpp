/*
 * Owns the GNOME ports and passes calls on to the display services. The display services borrow
 * the display configuration and the capture borrows them, so teardown runs backwards. Only the
 * pointer move by layout point calculates anything: it finds the pane and converts to its pixels.
 */
#include "platform/gnome/gnome_desktop.h"

#include "platform/gnome/gnome_capture_service.h"
#include "platform/gnome/gnome_display_services.h"
#include "platform/gnome/shell_extension.h"

namespace vistrel::gnome {

GnomeDesktop::GnomeDesktop(QDBusConnection bus, LayoutRecovery recovery)
    : bus_(std::move(bus)),
      recovery_(std::move(recovery)),
      config_(std::make_unique<DisplayConfig>(bus_)),
      display_(std::make_unique<GnomeDisplayServices>(bus_, *config_, recovery_)),
      capture_(std::make_unique<GnomeCaptureService>(bus_, *display_)),
      shell_(std::make_unique<ShellExtension>(bus_)) {
    // The display services' destructor can emit this too, so listeners may hear it while this
    // object is being destroyed.
    connect(display_.get(), &GnomeDisplayServices::sessionChanged, this, &GnomeDesktop::sessionChanged);
}

// The capture goes first: its monitor streams are the desktop's; then the split ends
// with the display services, which put the layout back.
GnomeDesktop::~GnomeDesktop() {
    shell_.reset();
    capture_.reset();
    // config_ must outlive this call, since the saved layout is applied through it.
    display_.reset();
}

DisplayServices& GnomeDesktop::display() { return *display_; }
CaptureService& GnomeDesktop::capture() { return *capture_; }
QString GnomeDesktop::connectorOf(DisplayId display) { return display_->connectorOf(display); }
bool GnomeDesktop::hasSession() const { return display_->hasSession(); }
std::vector<PaneStream> GnomeDesktop::paneStreams() const { return display_->paneStreams(); }
bool GnomeDesktop::movePointer(DisplayId pane, QPointF panePixels) {
    return display_->movePointer(pane, panePixels);
}

bool GnomeDesktop::movePointerTo(Point global) {
    // The list is a copy, so no lock is held when movePointer looks the pane up again.
    for (const PaneStream& pane : display_->paneStreams()) {
        if (!pane.bounds.contains(global) || pane.bounds.width() <= 0 || pane.bounds.height() <= 0) continue;
        // With 2560 pixels over 1280 points this is 2: a point 100 right of the pane's left edge
        // becomes pixel 200.
        const double sx = pane.pixelSize.width() / pane.bounds.width();
        const double sy = pane.pixelSize.height() / pane.bounds.height();
        return display_->movePointer(pane.display, QPointF((global.x - pane.bounds.minX()) * sx,
                                                           (global.y - pane.bounds.minY()) * sy));
    }
    return false;
}

QString GnomeDesktop::recoverCrashedRun() { return display_->recoverCrashedRun(); }

}  // namespace vistrel::gnome
