#include "platform/gnome/pointer_send_back.h"

namespace vistrel::gnome {

PointerSendBack::PointerSendBack(RemoteDesktopSession& session, QList<ScreenCastStream*> streams,
                                 QList<QRect> panes, QRect physical, CompositeWindow& window)
    : session_(session),
      streams_(std::move(streams)),
      panes_(std::move(panes)),
      physical_(physical),
      window_(window) {
    connect(&window_, &CompositeWindow::pointerOver, this, &PointerSendBack::pointerOver);
}

void PointerSendBack::pointerOver(QPointF windowPoint) {
    // The window's points are the layout's units only where mutter lays monitors out in
    // logical units; in its physical layout mode a scaled monitor's window is smaller.
    const double k = window_.width() > 0 ? static_cast<double>(physical_.width()) / window_.width() : 1;
    QList<QSize> sizes;
    for (const QRect& p : panes_) sizes.append(p.size());
    const auto target = sendBackPoint(panes_, physical_, compositeRects(sizes, physical_.size()),
                                      windowPoint * k, kCrossingBand);
    if (!target || target->pane >= streams_.size()) return;
    if (auto error = session_.movePointer(*streams_[target->pane], target->point)) {
        emit failed(error->description);
        return;
    }
    ++sent_;
}

}  // namespace vistrel::gnome
