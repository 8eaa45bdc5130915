#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/gnome/mutter_error.h"

namespace vistrel::gnome {

// What a buffer of a stream carries.
enum class FrameStatus {
    Complete,   // a new picture
    Idle,       // nothing new (only the pointer moved, say): keep showing the last picture
    Corrupted,  // the producer could not make the picture
};

// The 32-bit layouts a consumer accepts, byte order in memory.
enum class PixelFormat { BGRx, BGRA, RGBx, RGBA };

// A buffer's memory as a file another process may map: this process's own descriptor of
// it, and how many of the file's bytes reach the buffer's end.
struct SharedMemory {
    int fd = -1;
    std::size_t end = 0;
    SharedMemory(int fd, std::size_t end) : fd(fd), end(end) {}
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();
};

// One buffer. Its pixels are valid while the frame handler runs and, where `keep` is
// set, for as long as a copy of `keep` lives: the buffer then stays mapped and goes back
// to the producer only when the last copy is gone.
struct PipeWireFrame {
    FrameStatus status = FrameStatus::Idle;
    QSize size;
    PixelFormat format = PixelFormat::BGRx;
    int stride = 0;
    const std::uint8_t* pixels = nullptr;  // null unless the status is Complete
    QRect crop;                            // the part that holds the picture; empty: all of it
    std::optional<QPoint> cursor;          // where the pointer is, with cursor metadata
    std::uint64_t sequence = 0;
    std::int64_t ptsNs = -1;  // the producer's time stamp, CLOCK_MONOTONIC; -1 when absent
    std::shared_ptr<const void> keep;
    // With `keep`, the buffer's memory as a file, and where in it `pixels` lie.
    std::shared_ptr<const SharedMemory> memory;
    std::size_t memoryOffset = 0;
};

// What the consumer asks the producer for. A virtual monitor takes the size and rate
// asked for; a monitor's own stream has its size, so ask for none.
struct StreamRequest {
    std::optional<QSize> size;
    std::optional<int> framesPerSecond;
};

struct NegotiatedFormat {
    QSize size;
    PixelFormat format = PixelFormat::BGRx;
    double maxFramesPerSecond = 0;
    friend bool operator==(const NegotiatedFormat&, const NegotiatedFormat&) = default;
};

// Whether the PipeWire daemon of this session (XDG_RUNTIME_DIR) takes a connection now.
bool pipeWireAnswers();

// A PipeWire video consumer on a thread loop of its own: connects to one node, asks for
// a size and rate, takes buffers in shared memory and hands each to the frame handler on
// its thread. Signals are emitted from that thread too.
class PipeWireConsumer : public QObject {
    Q_OBJECT
public:
    using FrameHandler = std::function<void(const PipeWireFrame&)>;

    explicit PipeWireConsumer(FrameHandler handler, QObject* parent = nullptr);
    ~PipeWireConsumer() override;

    // Connects to the PipeWire daemon of this session (XDG_RUNTIME_DIR) and to `nodeId`.
    Status connectTo(quint32 nodeId, const StreamRequest& request);
    // Asks for another size or rate on the live stream.
    Status renegotiate(const StreamRequest& request);
    void disconnect();
    // Disconnects and waits, at most `limit`, until the producer has let the stream go:
    // its node no longer runs, or is gone. Answers whether it was seen to.
    bool disconnectAndWait(std::chrono::milliseconds limit);

    std::optional<NegotiatedFormat> format() const;
    bool isStreaming() const;

signals:
    void formatChanged(vistrel::gnome::NegotiatedFormat format);
    void streamingChanged(bool streaming);
    // The stream failed or its producer went away; `why` names it.
    void failed(QString why);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vistrel::gnome

Q_DECLARE_METATYPE(vistrel::gnome::NegotiatedFormat)
