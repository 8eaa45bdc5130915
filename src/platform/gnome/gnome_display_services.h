#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QSet>
#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/display_services.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/frame_delivery.h"
#include "platform/gnome/gnome_desktop.h"
#include "platform/gnome/layout_keeper.h"
#include "platform/gnome/layout_recovery.h"
#include "platform/gnome/mutter_sessions.h"
#include "platform/gnome/pipewire_consumer.h"
#include "platform/guardian/guardian.h"
#include "platform/pane_display_handle.h"

namespace vistrel::gnome {

// The display services over mutter's DisplayConfig and ScreenCast.
//
// Displays are mutter's monitors that are on, in its order, with bounds in the layout
// (whose units are points: the pixels of a monitor at scale 1) and their modes at the
// scale they are shown at. A pane display is one virtual monitor: a RecordVirtual
// stream of the split's remote desktop session, made when the first pane display is,
// whose PipeWire consumer asks for the pane's pixel size and rate; mutter shows the
// monitor at the size negotiated. Consumers connect one at a time, each once the last
// one's monitor is there, which is how a new connector is known to be that pane's. A
// double-resolution pane is shown at scale 2; in mutter's pixel layout it takes its
// pixels' place, so only a pane of its share's pixels fits there (paneTextSizes).
//
// A pane monitor is made once and reused: mutter 43's streams can only start, so a
// virtual monitor lives as long as the session, and every monitor made and every new
// layout costs mutter memory it does not give back. A pane display that goes leaves
// its monitor as a spare: its consumer disconnected, off in the layout. The next pane
// display takes a spare before a new monitor is made: the monitor is turned on at its
// last mode, its consumer connects again and asks for the pane's size. (Mutter 43 ends
// itself when a consumer connects to a monitor that is off, or when a monitor whose
// consumer is connected is turned off; hence this order.) A split that comes back as it
// went turns its spares on in one layout, its last arrangement.
//
// An arrangement is one temporary ApplyMonitorsConfig of every placement (the target
// pane, the middle one, primary; monitors it leaves out to the right of the physical
// one), kept in place through mutter's own new layouts until the last pane display
// goes. The layout from before the first pane display is saved, in memory and in the
// recovery file. When the last pane display goes the saved layout is put back with the
// spares off, and the session stays for the next split: while it waits, a spare that
// mutter turns on by itself is turned off again, and the recovery file follows the
// user's own changes. When these services go the session ends, mutter removes the
// monitors, and the saved layout is put back.
//
// Main thread, except bounds() and the pane streams' queries, which any thread may
// make: they read copies guarded by a mutex.
class GnomeDisplayServices final : public QObject, public DisplayServices {
    Q_OBJECT
public:
    GnomeDisplayServices(QDBusConnection bus, DisplayConfig& config, LayoutRecovery recovery);
    ~GnomeDisplayServices() override;

    std::optional<SplitRefusal> splitRefusal() override;
    std::vector<DisplayId> onlineDisplays() override;
    bool isPaneDisplay(DisplayId display) override;
    DisplayId mirrorsDisplay(DisplayId display) override;
    Rect bounds(DisplayId display) override;
    Size screenSizeMM(DisplayId display) override;
    std::optional<DisplayMode> currentMode(DisplayId display) override;
    // The scale is the logical monitor's: in the pixel layout a mode's points are its pixels.
    std::optional<Shown> shown(DisplayId display) override;
    std::optional<Size> looksLikeSize(DisplayId display) override;
    std::optional<std::vector<DisplayMode>> allModes(DisplayId display) override;
    std::optional<PaneTextSizes> paneTextSizes(DisplayId display) override;
    Result<SplitKind> arrange(const Arrangement& arrangement) override;
    std::unique_ptr<VirtualDisplay> createVirtualDisplay(const VirtualDisplayDescriptor& descriptor) override;
    std::vector<Screen> screens() override;

    // The connector showing `display`; empty when none does.
    QString connectorOf(DisplayId display);
    // Any thread.
    bool hasSession() const;
    std::vector<PaneStream> paneStreams() const;
    bool movePointer(DisplayId pane, QPointF panePixels);
    // The frames of a pane display whose stream runs, for the capture port; null for
    // any other display.
    std::shared_ptr<FrameDelivery> framesOf(DisplayId pane);

    // Puts back a layout saved by a split that did not end here (see GnomeDesktop).
    QString recoverCrashedRun();
    // What the other GNOME ports have to tell the split goes the same way as this
    // port's notices: a picture surface that cannot be kept on its monitor, say.
    using DisplayServices::notify;

signals:
    void sessionChanged();

private:
    struct Pane;
    friend class PaneDisplayHandle<GnomeDisplayServices>;

    const DisplayState* state();
    Pane* pane(DisplayId id);
    Pane* paneOn(const QString& connector);
    bool applyPaneSettings(DisplayId id, const VirtualDisplaySettings& settings);
    void releasePane(DisplayId id);
    // Puts the saved layout back with every spare off, keeping the session.
    void suspendSplit();
    // While no pane display runs: spares that mutter turned on go off again, and the
    // recovery file takes the user's layout.
    void keepSuspended();
    // Turns a spare's monitor on at the right of the layout, before its consumer
    // connects; answers the size it shows, nothing when mutter cannot. `resizes`: its
    // consumer will ask for another size once streaming.
    std::optional<QSize> turnOn(const QString& connector, bool resizes);
    // Connects the next pane's consumer once no other is waiting for its monitor.
    void connectNext();
    // A split that comes back as it went (a toggle: the same spares at the same sizes,
    // the user's layout unchanged) has its spares turned on in one layout, the last
    // arrangement, which the coming arrangement then finds in place. Whether it did.
    bool resumeArrangement();
    // The start's consumers, once every pane display of the start is there; whether
    // they waited.
    bool connectQueued();
    void monitorsChanged();
    void publish();
    void endSplit();
    static int framesPerSecond(const VirtualDisplaySettings& settings);
    static StreamRequest requestOf(const VirtualDisplaySettings& settings);
    // Asks the pane's consumer for its settings' size and rate, once its stream runs.
    void renegotiate(Pane& p, int retries = 0);
    // 2 for a double-resolution pane whose mode mutter offers that scale for, else 1.
    double paneScale(const Pane& p, const DisplayState& s) const;
    std::vector<DisplayMode> modesOf(const QString& connector, const DisplayState& s, const Pane* p) const;
    void report(const QString& message, bool endsSplit);

    QDBusConnection bus_;
    DisplayConfig& config_;
    LayoutRecovery recovery_;
    // Puts the saved layout back should this process die while it is saved.
    std::unique_ptr<Guardian> guardian_;
    LayoutKeeper keeper_;
    std::optional<DisplayState> state_;
    bool stale_ = true;
    std::unique_ptr<RemoteDesktopSession> session_;
    std::vector<std::unique_ptr<Pane>> panes_;
    // Pane monitors no pane display uses, off.
    struct Spare {
        ScreenCastStream* stream = nullptr;
        std::optional<quint32> node;
        QString connector;  // empty when mutter has not shown it yet
        QSet<QString> known;
    };
    std::vector<Spare> spares_;
    bool suspended() const { return session_ && panes_.empty(); }
    // The arrangement kept when the last pane display went, and the layout put back then.
    std::optional<MonitorsLayout> lastArrangement_;
    std::optional<MonitorsLayout> putBack_;
    // A start's first consumer waits for the main loop, so that every pane display of
    // the start is there to turn on together.
    bool connectQueued_ = false;
    // Vistrel's last layout is a resumed arrangement: mutter's layout but one is then the
    // one put back at the stop, every pane monitor off.
    bool resumed_ = false;
    bool saved_ = false;
    bool ending_ = false;
    bool arranging_ = false;
    std::optional<Error> refusal_;
    std::uint32_t nextSerial_ = 1;
    // Lets pane displays that outlive these services do nothing.
    std::shared_ptr<GnomeDisplayServices*> self_;

    mutable std::mutex copyLock_;
    std::map<DisplayId, Rect> boundsCopy_;
    std::vector<PaneStream> streamsCopy_;
    QString sessionPath_;
};

}  // namespace vistrel::gnome
