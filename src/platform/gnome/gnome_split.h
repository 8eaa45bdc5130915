#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <memory>
#include <vector>

#include "platform/gnome/composite_window.h"
#include "platform/gnome/display_config.h"
#include "platform/gnome/layout_keeper.h"
#include "platform/gnome/layout_recovery.h"
#include "platform/gnome/mutter_sessions.h"
#include "platform/gnome/pane_pictures.h"
#include "platform/gnome/pointer_send_back.h"
#include "platform/gnome/virtual_monitor.h"

namespace vistrel::gnome {

// What a split is to make: panes of these pixel sizes, left to right, above the physical
// monitor named by its connector, the target pane primary.
struct SplitRequest {
    QString physicalConnector;
    QList<QSize> panes;
    int framesPerSecond = 60;
    int targetPane = 0;
};

// A split of GNOME's Wayland desktop: one virtual monitor per pane, each a stream of
// one remote desktop session; the panes in a row above the physical monitor, kept there
// through mutter's own new layouts; a composite window full screen on the physical
// monitor showing the panes' pictures; and the pointer sent back onto the panes from the
// physical monitor. The layout from before the split is saved first and put back at
// the end.
class GnomeSplit : public QObject {
    Q_OBJECT
public:
    // Needs a QGuiApplication on mutter's Wayland display (the composite is its window).
    static QCoro::Task<MutterResult<std::unique_ptr<GnomeSplit>>> start(QDBusConnection bus,
                                                                        SplitRequest request,
                                                                        LayoutRecovery recovery = {});
    // Ends the split if stop() did not (waiting for it).
    ~GnomeSplit() override;

    // Removes the panes and puts the saved layout back; an error says what could not be.
    QCoro::Task<MutterStatus> stop();
    bool isStopped() const { return stopped_; }

    QStringList paneConnectors() const;
    const QList<QRect>& paneLayout() const { return paneRects_; }
    QRect physicalLayout() const { return physicalRect_; }
    CompositeWindow& composite() { return *composite_; }
    PanePictures& pictures() { return *pictures_; }
    PointerSendBack& sendBack() { return *sendBack_; }
    RemoteDesktopSession& session() { return *session_; }
    DisplayConfig& displays() { return *displays_; }

signals:
    // The split ended by itself: mutter closed the session, a stream failed or the
    // layout was refused; `why` names it. stop() still puts the layout back.
    void ended(QString why);

private:
    GnomeSplit(QDBusConnection bus, SplitRequest request, LayoutRecovery recovery);
    QCoro::Task<MutterStatus> bringUp();
    MutterResult<MonitorsLayout> splitLayout(const DisplayState& state);

    QDBusConnection bus_;
    SplitRequest request_;
    LayoutRecovery recovery_;
    std::unique_ptr<DisplayConfig> displays_;
    std::unique_ptr<PanePictures> pictures_;
    std::unique_ptr<RemoteDesktopSession> session_;
    std::vector<VirtualMonitor> monitors_;
    std::unique_ptr<LayoutKeeper> keeper_;
    std::unique_ptr<CompositeWindow> composite_;
    std::unique_ptr<PointerSendBack> sendBack_;
    QList<QRect> paneRects_;
    QRect physicalRect_;
    MutterStatus refused_;
    bool saved_ = false;
    bool stopped_ = false;
};

}  // namespace vistrel::gnome
