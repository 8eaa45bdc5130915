#pragma once

#include <QList>
#include <QObject>
#include <QRect>

#include "platform/gnome/composite_geometry.h"
#include "platform/gnome/composite_window.h"
#include "platform/gnome/mutter_sessions.h"

namespace vistrel::gnome {

// Sends the pointer back onto the panes whenever it comes onto the physical monitor,
// where the composite window sees it: to the pane point shown under it, or, when it was
// pushed past a pane's bottom edge, to that edge (see sendBackPoint). The pointer is
// moved with the remote desktop session's absolute motion on the pane's stream.
class PointerSendBack : public QObject {
    Q_OBJECT
public:
    // `panes` are the panes' places in the layout, `physical` the physical monitor's, in
    // the order of `streams`.
    PointerSendBack(RemoteDesktopSession& session, QList<ScreenCastStream*> streams, QList<QRect> panes,
                    QRect physical, CompositeWindow& window);

    // How often the pointer was sent back.
    int sent() const { return sent_; }

signals:
    // Mutter refused to move the pointer; `why` names it.
    void failed(QString why);

private slots:
    void pointerOver(QPointF windowPoint);

private:
    RemoteDesktopSession& session_;
    QList<ScreenCastStream*> streams_;
    QList<QRect> panes_;
    QRect physical_;
    CompositeWindow& window_;
    int sent_ = 0;
};

}  // namespace vistrel::gnome
