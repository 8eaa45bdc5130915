/*
 * Carries out the calls made on a running Vistrel by passing them to the delegate and its
 * controller, and puts the split's state into text. Layout changes take a longer path:
 * changeLayout checks a value, keeps the result in pending_ and queues commitLayout on the event
 * loop, while Start and Toggle commit at once. Nothing locks pending_, so calls must come on this
 * object's thread.
 */
#include "app/control_service.h"

#include <unistd.h>

#include "app/app_delegate.h"

namespace vistrel {

ControlService::ControlService(AppDelegate& delegate, QObject* parent)
    : QObject(parent), delegate_(delegate) {}

void ControlService::used() { delegate_.noteControlInUse(); }

QString ControlService::state() const {
    const PaneController& controller = delegate_.controller();
    // Asked first, so a running split that is busy still counts as running; "starting" covers any
    // other busy moment.
    if (controller.isRunning()) return QStringLiteral("running");
    return controller.isBusy() ? QStringLiteral("starting") : QStringLiteral("stopped");
}

QStringList ControlService::panes() const {
    QStringList list;
    for (const std::string& line : delegate_.controller().paneStatus()) list << QString::fromStdString(line);
    return list;
}

QString ControlService::lastError() const {
    const std::optional<std::string>& error = delegate_.controller().lastError();
    return error ? QString::fromStdString(*error) : QString();
}

uint ControlService::pid() const { return static_cast<uint>(::getpid()); }

QString ControlService::statusText(const QString& state, const QStringList& panes, const QString& lastError,
                                   uint pid, const QStringList& notices) {
    QString text = QStringLiteral("state: %1\n").arg(state);
    if (pid != 0) text += QStringLiteral("pid: %1\n").arg(pid);
    for (const QString& pane : panes) text += pane + u'\n';
    text += QStringLiteral("last error: %1\n").arg(lastError.isEmpty() ? QStringLiteral("none") : lastError);
    for (const QString& notice : notices) text += QStringLiteral("notice: ") + notice + u'\n';
    return text;
}

void ControlService::Start() {
    used();
    // A layout sent before the start is the one it starts with.
    commitLayout();
    delegate_.startSplit();
}

void ControlService::Stop() {
    used();
    delegate_.controller().stop();
}

void ControlService::Toggle() {
    used();
    commitLayout();
    delegate_.toggleSplit();
}

// After the reply has gone out.
void ControlService::Quit() {
    QMetaObject::invokeMethod(&delegate_, &AppDelegate::quit, Qt::QueuedConnection);
}

void ControlService::OpenSettings() { delegate_.openSettings(); }

QString ControlService::changeLayout(const std::optional<std::string>& fractions,
                                     const std::optional<std::string>& points) {
    // Builds on the layout still waiting, if there is one. After SetLayout, a SetLooksLike in the
    // same burst would otherwise replace pending_ with a layout that lacks the new fractions.
    const Layout base = pending_.value_or(delegate_.controller().layout());
    AppDelegate::LayoutOptions options = delegate_.checkLayoutOptions(fractions, points, base);
    if (!(options.layout == base)) {
        pending_ = std::move(options.layout);
        if (!commitQueued_) {
            commitQueued_ = true;
            QMetaObject::invokeMethod(this, &ControlService::commitLayout, Qt::QueuedConnection);
        }
    }
    return options.refused.empty() ? QString() : QString::fromStdString(options.refused.front());
}

void ControlService::commitLayout() {
    // Cleared before the early return, or no later change would be queued. After a direct call
    // from Start or Toggle, the call still queued finds pending_ empty and does nothing.
    commitQueued_ = false;
    if (!pending_) return;
    PaneController& controller = delegate_.controller();
    const Layout layout = std::move(*pending_);
    pending_.reset();
    // A burst can end where it began: from A to B and back to A leaves A pending, which needs no
    // saving or re-applying.
    if (layout == controller.layout()) return;
    controller.setLayout(layout);
    if (controller.isRunning() || controller.isBusy()) controller.requestApply();
}

QString ControlService::SetLayout(const QString& fractions) {
    // The empty second argument means the text size was not given, so only the fractions are
    // checked.
    return changeLayout(fractions.toStdString(), {});
}

QString ControlService::SetLooksLike(const QString& points) { return changeLayout({}, points.toStdString()); }

// Only switches the permission on; no call of this class takes it back.
void ControlService::AllowAnyWindowManager() { delegate_.controller().setAnyWindowManager(true); }

QString ControlService::Status() {
    QStringList notices;
    for (const std::string& notice : delegate_.controller().notices())
        notices << QString::fromStdString(notice);
    return statusText(state(), panes(), lastError(), pid(), notices);
}

}  // namespace vistrel
