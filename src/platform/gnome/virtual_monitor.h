#pragma once

#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

#include "platform/gnome/display_config.h"
#include "platform/gnome/mutter_sessions.h"
#include "platform/gnome/pipewire_consumer.h"

namespace vistrel::gnome {

// A virtual monitor as the desktop sees it: the stream that makes it, the consumer whose
// negotiated size it has (it exists while the consumer is connected), and the connector
// mutter named it.
struct VirtualMonitor {
    ScreenCastStream* stream = nullptr;
    std::unique_ptr<PipeWireConsumer> consumer;
    QString connector;
};

// Adds a virtual monitor of `size` pixels at `framesPerSecond` to `session`, starting
// the session if it is not yet, and waits until DisplayConfig shows a new monitor of
// that size. Callers add monitors one at a time, which is how the new connector is
// known to be this stream's. Every new virtual monitor makes mutter lay the monitors
// out anew, so a layout is applied after the last one is added.
QCoro::Task<Result<VirtualMonitor>> addVirtualMonitor(
    RemoteDesktopSession& session, DisplayConfig& displays, QSize size, int framesPerSecond,
    PipeWireConsumer::FrameHandler frames, CursorMode cursor = CursorMode::Embedded,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits until DisplayConfig's state satisfies `ready`, re-reading it at every change of
// monitors; answers the state, or nothing when `timeout` passes first.
QCoro::Task<std::optional<DisplayState>> waitForState(DisplayConfig& displays,
                                                      std::function<bool(const DisplayState&)> ready,
                                                      std::chrono::milliseconds timeout);

}  // namespace vistrel::gnome
