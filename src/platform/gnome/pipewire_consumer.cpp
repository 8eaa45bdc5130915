/*
 * Receives video from a PipeWire node and passes each dequeued buffer, once a format is agreed, to
 * a frame handler on the stream's loop thread. Connecting starts that loop, offers formats and
 * answers the chosen one with buffer and metadata requirements; after that, buffers are mapped
 * when added, described to the handler when processed, and queued back. A handler may keep a
 * buffer beyond its call: a shared hold then delays the return, and dropping the last copy on
 * another thread wakes the loop to queue it. PipeWire objects are touched on the loop's thread or
 * under its lock, while two small mutexes guard the format and the list of returned buffers.
 */
#include "platform/gnome/pipewire_consumer.h"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <vector>

namespace vistrel::gnome {
namespace {

// Room for the two headers and 384 by 384 pixels of 4 bytes, 589,824 bytes of bitmap. It is the
// preferred and the largest size asked for; the minimum below has room for one pixel.
constexpr std::size_t kCursorMetaMax = sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 384 * 384 * 4;
constexpr std::size_t kCursorMetaMin = sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 4;

// The flag is shared by every caller, so whichever of pipeWireAnswers() and connectTo() runs first
// initialises the library, and a concurrent caller waits until that is done.
void initPipeWireOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The formats accepted here must match those offered by buildEnumFormat(). All four take 4 bytes a
// pixel, which the width * 4 strides below rely on; a new format of another depth would break
// them.
std::optional<PixelFormat> pixelFormatOf(std::uint32_t spa) {
    switch (spa) {
        case SPA_VIDEO_FORMAT_BGRx:
            return PixelFormat::BGRx;
        case SPA_VIDEO_FORMAT_BGRA:
            return PixelFormat::BGRA;
        case SPA_VIDEO_FORMAT_RGBx:
            return PixelFormat::RGBx;
        case SPA_VIDEO_FORMAT_RGBA:
            return PixelFormat::RGBA;
        default:
            return std::nullopt;
    }
}

// Builds one format offer inside the caller's builder. The returned pod lies in the builder's
// buffer, so that buffer must live until the pod has been handed to the stream.
const spa_pod* buildEnumFormat(spa_pod_builder* b, const StreamRequest& request) {
    spa_pod_frame frame;
    spa_pod_builder_push_object(b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(
        b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        0);
    // A requested size is offered as the only one, so the producer must take it or fail to agree.
    // Without one, any size from 1x1 to 16384x16384 will do, with 1920x1080 preferred.
    if (request.size) {
        const spa_rectangle size = SPA_RECTANGLE(static_cast<std::uint32_t>(request.size->width()),
                                                 static_cast<std::uint32_t>(request.size->height()));
        spa_pod_builder_add(b, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
    } else {
        const spa_rectangle def = SPA_RECTANGLE(1920, 1080), min = SPA_RECTANGLE(1, 1),
                            max = SPA_RECTANGLE(16384, 16384);
        spa_pod_builder_add(b, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&def, &min, &max), 0);
    }
    // A variable rate (0/1) up to the rate asked for: the producer sends what changes.
    const spa_fraction variable = SPA_FRACTION(0, 1);
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable), 0);
    // A request for 30 becomes a fixed maximum of 30/1; with no request the producer may settle on
    // a maximum between 1 and 1000, 60 being preferred.
    if (request.framesPerSecond) {
        const spa_fraction rate = SPA_FRACTION(static_cast<std::uint32_t>(*request.framesPerSecond), 1);
        spa_pod_builder_add(b, SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_Fraction(&rate), 0);
    } else {
        const spa_fraction def = SPA_FRACTION(60, 1), min = SPA_FRACTION(1, 1), max = SPA_FRACTION(1000, 1);
        spa_pod_builder_add(b, SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&def, &min, &max),
                            0);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &frame));
}

// A buffer's shared memory, mapped by the consumer itself so that a frame kept past the
// stream's end still reads valid pixels.
// It keeps a descriptor of the memory too, for the compositor to map the same pages.
struct Mapping {
    void* base = MAP_FAILED;
    std::size_t length = 0;
    const std::uint8_t* data = nullptr;  // the buffer's first byte
    std::int64_t offset = 0;             // of that byte in the file
    std::shared_ptr<const SharedMemory> shared;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    // mmap takes only page-aligned file offsets, so the mapping starts at the page boundary below
    // and the difference is added back. With 4096-byte pages, offset 5000 and size 1000, start is
    // 4096, length is 1904 and data is base + 904.
    Mapping(int fd, std::int64_t offset, std::size_t size) : offset(offset) {
        const auto page = static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
        const std::int64_t start = offset - offset % page;
        length = size + static_cast<std::size_t>(offset - start);
        base = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, start);
        if (base != MAP_FAILED) data = static_cast<const std::uint8_t*>(base) + (offset - start);
        // The duplicate stays open whatever the stream does with its own descriptor. If
        // duplication fails, shared stays null while the pixels can still be read through the
        // mapping. The end counts from the file's start: 6000 for offset 5000 and size 1000.
        if (const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0); own >= 0)
            shared = std::make_shared<const SharedMemory>(own, static_cast<std::size_t>(offset) + size);
    }
    ~Mapping() {
        if (base != MAP_FAILED) munmap(base, length);
    }
};

// The stream's buffers that frames may keep, and those they let go, which the loop's
// thread queues to the producer again. Kept frames share it, so one let go after the
// stream's end finds it closed and gives nothing back.
struct BufferReturns {
    std::mutex lock;
    // Cleared by disconnect() before the wake source is destroyed. give() checks it under the same
    // lock, so it cannot signal a source that is gone.
    bool open = true;
    // The stream's buffers by the number each got when added: a buffer removed at a new
    // format may leave its address to a new one, which a stale frame must not give back.
    std::map<pw_buffer*, std::uint64_t> live;
    // Counts up and is not reset while the stream lives, so two buffers of one stream never share
    // a number.
    std::uint64_t added = 0;
    // Filled by give() on any thread and emptied by onGiven() on the loop's thread.
    std::vector<pw_buffer*> given;
    pw_loop* loop = nullptr;
    spa_source* wake = nullptr;

    // Any thread.
    void give(pw_buffer* buffer, std::uint64_t number) {
        std::lock_guard hold(lock);
        if (!open) return;
        // If the buffer numbered 3 is removed and a new one numbered 9 gets its address, a late
        // frame still gives back number 3; the mismatch with 9 makes it a no-op.
        if (auto found = live.find(buffer); found == live.end() || found->second != number) return;
        given.push_back(buffer);
        // Signalled with the lock still held, so that disconnect() cannot close the returns and
        // destroy the source between the check and this call.
        pw_loop_signal_event(loop, wake);
    }
};

// A buffer away from the producer while a frame holds it.
struct BufferHold {
    std::shared_ptr<BufferReturns> returns;
    pw_buffer* buffer = nullptr;
    std::uint64_t number = 0;
    std::shared_ptr<const Mapping> mapping;
    bool queued = false;  // given back by the handler's own loop
    // Runs on whichever thread drops the last reference, so it must not touch the stream itself;
    // give() leaves that to the loop's thread.
    ~BufferHold() {
        if (!queued) returns->give(buffer, number);
    }
};

}  // namespace

// Only tries to open a connection: the loop is never run, so no reply from the daemon is awaited.
// What was created is released in reverse order, whether or not the connection came about.
bool pipeWireAnswers() {
    initPipeWireOnce();
    pw_loop* loop = pw_loop_new(nullptr);
    if (!loop) return false;
    pw_context* context = pw_context_new(loop, nullptr, 0);
    pw_core* core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    const bool answers = core != nullptr;
    if (core) pw_core_disconnect(core);
    if (context) pw_context_destroy(context);
    pw_loop_destroy(loop);
    return answers;
}

// The object owns the descriptor given to its constructor. Copying is deleted, so it is closed
// once.
SharedMemory::~SharedMemory() {
    if (fd >= 0) close(fd);
}

struct PipeWireConsumer::Impl {
    PipeWireConsumer* owner = nullptr;
    FrameHandler handler;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    // Remembered from connectTo() so that disconnectAndWait() can watch the same node after the
    // stream is destroyed.
    quint32 node = 0;
    spa_hook coreListener{};
    spa_hook streamListener{};
    // Guards format, which the loop's thread writes and format() may read from another thread.
    mutable std::mutex formatLock;
    std::optional<NegotiatedFormat> format;
    std::atomic<bool> streaming{false};
    std::shared_ptr<BufferReturns> returns;
    struct Mapped {
        std::uint64_t number = 0;
        std::shared_ptr<const Mapping> mapping;
    };
    std::map<pw_buffer*, Mapped> mappings;  // the loop's thread

    // Called on the loop's thread.
    static void onCoreError(void* data, uint32_t id, int, int res, const char* message) {
        auto* self = static_cast<Impl*>(data);
        // Errors about other objects on the connection are ignored here; only one on the core
        // itself is reported as a failure.
        if (id == PW_ID_CORE) {
            emit self->owner->failed(
                QStringLiteral("PipeWire failed: %1 (%2)")
                    .arg(QString::fromUtf8(message), QString::fromUtf8(spa_strerror(res))));
        }
    }

    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
        auto* self = static_cast<Impl*>(data);
        const bool streaming = state == PW_STREAM_STATE_STREAMING;
        // The exchange compares with the previous value, so moves between two states that are both
        // not streaming emit no signal.
        if (self->streaming.exchange(streaming) != streaming) {
            emit self->owner->streamingChanged(streaming);
        }
        if (state == PW_STREAM_STATE_ERROR) {
            emit self->owner->failed(
                QStringLiteral("the PipeWire stream failed: %1").arg(QString::fromUtf8(error ? error : "")));
        } else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_CONNECTING) {
            // Our own teardown does not arrive here, because the listener is removed before the
            // stream is destroyed. Falling back from the connecting state is left out too.
            emit self->owner->failed(QStringLiteral("the PipeWire stream's producer went away"));
        }
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Impl*>(data);
        if (id != SPA_PARAM_Format) {
            return;
        }
        // A null format means the old one was withdrawn. Until another is agreed, onProcess()
        // queues buffers back without showing them to the handler.
        if (!param) {
            std::lock_guard lock(self->formatLock);
            self->format.reset();
            return;
        }
        spa_video_info_raw raw{};
        uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
            mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &raw) < 0 ||
            !pixelFormatOf(raw.format)) {
            // This puts the stream into its error state, and onStateChanged() then emits failed()
            // with the message.
            pw_stream_set_error(self->stream, -EINVAL, "unknown video format");
            return;
        }
        // A zero denominator would divide by zero, so it yields a rate of 0. A maximum of
        // 60000/1001 becomes about 59.94.
        NegotiatedFormat negotiated{
            QSize(static_cast<int>(raw.size.width), static_cast<int>(raw.size.height)),
            *pixelFormatOf(raw.format),
            raw.max_framerate.denom ? double(raw.max_framerate.num) / raw.max_framerate.denom : 0.0};
        {
            // The lock is confined to this block, so a slot run directly by formatChanged below
            // can call format() without deadlock.
            std::lock_guard lock(self->formatLock);
            self->format = negotiated;
        }

        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[4];
        // Rows are asked for without padding: a width of 1920 gives 7680 bytes, and with 1080 rows
        // a buffer of 8,294,400 bytes. deliver() still honours another stride if a buffer states
        // one.
        const int stride = static_cast<int>(raw.size.width) * 4;
        // Six buffers are preferred, between 3 and 16 accepted, each in a single block. Only
        // memory the CPU can read directly is allowed, as a file descriptor or a plain pointer;
        // just the former can be kept by frames, since onAddBuffer() maps nothing else.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(6, 3, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * static_cast<int>(raw.size.height)),
            SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        // Metadata must be requested to be attached. deliver() takes the sequence number, the time
        // stamp and the corruption flag from this one, and copes with its absence.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
        params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(static_cast<int>(kCursorMetaMax), static_cast<int>(kCursorMetaMin),
                                     static_cast<int>(kCursorMetaMax))));
        pw_stream_update_params(self->stream, params, 4);
        emit self->owner->formatChanged(negotiated);
    }

    static void onProcess(void* data) {
        auto* self = static_cast<Impl*>(data);
        std::optional<NegotiatedFormat> format;
        {
            // Copies the format so the lock is not held while the handler runs; the handler may
            // then call format() itself.
            std::lock_guard lock(self->formatLock);
            format = self->format;
        }
        // Drains all the buffers waiting, handing over each one in order instead of only the
        // newest.
        while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) {
            std::shared_ptr<BufferHold> hold;
            if (format) {
                // A buffer without a mapping of ours gets no hold. Its frame has an empty keep,
                // and its pixels are good only until the handler returns.
                if (auto found = self->mappings.find(b); found != self->mappings.end()) {
                    hold = std::make_shared<BufferHold>();
                    hold->returns = self->returns;
                    hold->buffer = b;
                    hold->number = found->second.number;
                    hold->mapping = found->second.mapping;
                }
                // The frame made inside deliver() is destroyed on return, so a use count above 1
                // afterwards means the handler kept a copy.
                self->deliver(*b->buffer, *format, hold);
            }
            // A frame that kept the buffer gives it back when it lets go.
            if (hold && hold.use_count() > 1) continue;
            // Marks the buffer as returned before the hold dies at the end of this turn; otherwise
            // its destructor would queue the same buffer a second time.
            if (hold) hold->queued = true;
            pw_stream_queue_buffer(self->stream, b);
        }
    }

    static void onAddBuffer(void* data, pw_buffer* buffer) {
        auto* self = static_cast<Impl*>(data);
        // Without a wake source a kept buffer could never be returned, so none is offered for
        // keeping.
        if (!self->returns || !self->returns->wake || buffer->buffer->n_datas < 1) return;
        const spa_data& d = buffer->buffer->datas[0];
        if (d.type != SPA_DATA_MemFd || d.fd < 0 || d.maxsize == 0) return;
        auto mapping = std::make_shared<const Mapping>(static_cast<int>(d.fd),
                                                       static_cast<std::int64_t>(d.mapoffset), d.maxsize);
        // Unmapped, its frames are copied out while the handler runs.
        if (!mapping->data) return;
        std::lock_guard hold(self->returns->lock);
        // Numbers start at 1. The same number goes into mappings and live, which is how a hold
        // made from the first is recognised by the second.
        const std::uint64_t number = ++self->returns->added;
        self->mappings[buffer] = Mapped{number, std::move(mapping)};
        self->returns->live[buffer] = number;
    }

    // Frames still holding the buffer keep their own reference to the mapping, so their pixels
    // stay readable. Dropping it from live makes their later return a no-op, and dropping it from
    // given keeps onGiven() from queueing a removed buffer.
    static void onRemoveBuffer(void* data, pw_buffer* buffer) {
        auto* self = static_cast<Impl*>(data);
        self->mappings.erase(buffer);
        if (!self->returns) return;
        std::lock_guard hold(self->returns->lock);
        self->returns->live.erase(buffer);
        std::erase(self->returns->given, buffer);
    }

    // Frames let go of these buffers.
    static void onGiven(void* data, std::uint64_t) {
        auto* self = static_cast<Impl*>(data);
        std::vector<pw_buffer*> given;
        {
            std::lock_guard hold(self->returns->lock);
            // Several returns may be merged into one wake-up, so the whole list is taken at once.
            // Swapping also frees the lock before the stream is called.
            given.swap(self->returns->given);
        }
        // disconnectAndWait() destroys the stream while the wake source still exists, and a frame
        // may be let go during that wait.
        if (!self->stream) return;
        for (pw_buffer* b : given) pw_stream_queue_buffer(self->stream, b);
    }

    void deliver(const spa_buffer& buffer, const NegotiatedFormat& negotiated,
                 const std::shared_ptr<BufferHold>& hold) {
        PipeWireFrame frame;
        frame.size = negotiated.size;
        frame.format = negotiated.format;
        auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if (header) {
            frame.sequence = header->seq;
            frame.ptsNs = header->pts;
        }
        const spa_data& d = buffer.datas[0];
        // The order of these tests matters: a corruption mark in the header wins over an empty
        // chunk, which on its own only means that there is no new picture.
        if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) {
            frame.status = FrameStatus::Corrupted;
        } else if (!d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
            frame.status = FrameStatus::Idle;
        } else if (!d.data && !hold) {
            frame.status = FrameStatus::Corrupted;
        } else {
            // A missing or non-positive stride is taken as tightly packed rows, for example 1920 *
            // 4 = 7680.
            frame.stride = d.chunk->stride > 0 ? d.chunk->stride : negotiated.size.width() * 4;
            const std::size_t needed = static_cast<std::size_t>(frame.stride) * negotiated.size.height();
            // The chunk's offset is wrapped into the buffer, with 1 standing in for a zero size to
            // avoid dividing by zero. A zero-sized buffer then fails the bounds check for any
            // non-empty picture.
            const std::size_t offset = d.chunk->offset % (d.maxsize ? d.maxsize : 1);
            if (offset + needed > d.maxsize) {
                frame.status = FrameStatus::Corrupted;  // a buffer too small for the format
            } else {
                frame.status = FrameStatus::Complete;
                if (hold) {
                    // Our own mapping is preferred to the stream's, because it outlives the stream
                    // for as long as the hold does.
                    frame.pixels = hold->mapping->data + offset;
                    frame.keep = hold;
                    frame.memory = hold->mapping->shared;
                    // Both offsets count: if the buffer starts 8192 bytes into the file and the
                    // chunk 256 bytes into the buffer, the pixels are at 8448.
                    frame.memoryOffset = static_cast<std::size_t>(hold->mapping->offset) + offset;
                } else {
                    frame.pixels = static_cast<const std::uint8_t*>(d.data) + offset;
                }
            }
        }
        // Crop and cursor are filled in whatever the status, so an idle frame can still report a
        // pointer move. Without a valid region the crop stays empty.
        if (auto* crop = static_cast<spa_meta_region*>(
                spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
            crop && spa_meta_region_is_valid(crop)) {
            frame.crop =
                QRect(crop->region.position.x, crop->region.position.y,
                      static_cast<int>(crop->region.size.width), static_cast<int>(crop->region.size.height));
        }
        // Only the position is read; the cursor's bitmap is not passed on.
        if (auto* cursor = static_cast<spa_meta_cursor*>(
                spa_buffer_find_meta_data(&buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
            cursor && spa_meta_cursor_is_valid(cursor)) {
            frame.cursor = QPoint(cursor->position.x, cursor->position.y);
        }
        if (handler) {
            handler(frame);
        }
    }

    pw_core_events coreEvents() {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = &Impl::onCoreError;
        return events;
    }
    // The producer's node after this stream went, watched by disconnectAndWait().
    struct Release {
        pw_thread_loop* loop = nullptr;
        quint32 node = 0;
        bool let = false;  // the node no longer runs, or is gone
        spa_hook registryListener{};
        spa_hook nodeListener{};
        static void onInfo(void* data, const pw_node_info* info) {
            auto* r = static_cast<Release*>(data);
            // An info event may concern other properties, so the state counts only when its change
            // bit is set.
            if ((info->change_mask & PW_NODE_CHANGE_MASK_STATE) && info->state != PW_NODE_STATE_RUNNING) {
                r->let = true;
                pw_thread_loop_signal(r->loop, false);
            }
        }
        // Covers a node that disappears altogether, which might never report another state.
        static void onGlobalRemove(void* data, uint32_t id) {
            auto* r = static_cast<Release*>(data);
            if (id == r->node) {
                r->let = true;
                pw_thread_loop_signal(r->loop, false);
            }
        }
    };

    pw_stream_events streamEvents() {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &Impl::onStateChanged;
        events.param_changed = &Impl::onParamChanged;
        events.process = &Impl::onProcess;
        events.add_buffer = &Impl::onAddBuffer;
        events.remove_buffer = &Impl::onRemoveBuffer;
        return events;
    }
    // Listeners keep a pointer to their table instead of a copy, so both tables are members and
    // live as long as the hooks that use them.
    pw_core_events coreEventTable = coreEvents();
    pw_stream_events streamEventTable = streamEvents();
};

PipeWireConsumer::PipeWireConsumer(FrameHandler handler, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>()) {
    // Signals leave from the loop's thread, and a connection queued to another thread needs the
    // type registered to carry its argument.
    qRegisterMetaType<NegotiatedFormat>();
    impl_->owner = this;
    impl_->handler = std::move(handler);
}

PipeWireConsumer::~PipeWireConsumer() { disconnect(); }

// Success means only that the connection was requested. The agreed format, streaming and later
// failures arrive through the signals. Each failure path ends in disconnect(), so a failed call
// leaves nothing half built.
Status PipeWireConsumer::connectTo(quint32 nodeId, const StreamRequest& request) {
    // Drops any earlier connection first, so the object can be pointed at another node.
    disconnect();
    initPipeWireOnce();
    Impl& s = *impl_;
    s.loop = pw_thread_loop_new("vistrel-pipewire", nullptr);
    if (!s.loop) {
        return errorOf(QStringLiteral("PipeWire: no thread loop"));
    }
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (!s.context || pw_thread_loop_start(s.loop) < 0) {
        disconnect();
        return errorOf(QStringLiteral("PipeWire: no context"));
    }
    // The loop is already running, so from here on its objects may be touched only under its lock.
    pw_thread_loop_lock(s.loop);
    s.returns = std::make_shared<BufferReturns>();
    s.returns->loop = pw_thread_loop_get_loop(s.loop);
    s.returns->wake = pw_loop_add_event(s.returns->loop, &Impl::onGiven, &s);
    s.core = pw_context_connect(s.context, nullptr, 0);
    if (!s.core) {
        // Saved at once, since the unlock and the teardown may overwrite errno.
        const int error = errno;
        pw_thread_loop_unlock(s.loop);
        disconnect();
        return errorOf(
            QStringLiteral("cannot reach the PipeWire daemon: %1").arg(QString::fromUtf8(strerror(error))));
    }
    pw_core_add_listener(s.core, &s.coreListener, &s.coreEventTable, &s);
    s.stream = pw_stream_new(s.core, "vistrel",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    // Added before connecting, so that no state or format event is missed.
    pw_stream_add_listener(s.stream, &s.streamListener, &s.streamEventTable, &s);
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[] = {buildEnumFormat(&b, request)};
    // Not reconnected elsewhere when the node goes (its session ended): the stream is
    // then unconnected, and the owner is told, instead of waiting paused for ever.
    s.node = nodeId;
    const int result = pw_stream_connect(
        s.stream, PW_DIRECTION_INPUT, nodeId,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_DONT_RECONNECT),
        params, 1);
    // Released before the error path below, because disconnect() stops the loop and that must not
    // happen with the lock held.
    pw_thread_loop_unlock(s.loop);
    if (result < 0) {
        disconnect();
        return errorOf(QStringLiteral("cannot connect to PipeWire node %1: %2")
                           .arg(nodeId)
                           .arg(QString::fromUtf8(spa_strerror(result))));
    }
    return {};
}

// A good result says the new offer was submitted, not that it was agreed; the outcome comes back
// through onParamChanged(), which may also bring new buffers.
Status PipeWireConsumer::renegotiate(const StreamRequest& request) {
    Impl& s = *impl_;
    if (!s.stream) {
        return errorOf(QStringLiteral("the PipeWire stream is not connected"));
    }
    pw_thread_loop_lock(s.loop);
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[] = {buildEnumFormat(&b, request)};
    const int result = pw_stream_update_params(s.stream, params, 1);
    pw_thread_loop_unlock(s.loop);
    if (result < 0) {
        return errorOf(QStringLiteral("PipeWire refused the new format: %1")
                           .arg(QString::fromUtf8(spa_strerror(result))));
    }
    return {};
}

// With no live stream there is nothing to wait for and the answer is true. If the node cannot be
// bound, it does not wait and answers false.
bool PipeWireConsumer::disconnectAndWait(std::chrono::milliseconds limit) {
    Impl& s = *impl_;
    if (!s.loop || !s.core || !s.stream) {
        disconnect();
        return true;
    }
    pw_thread_loop_lock(s.loop);
    // Removed first, so that destroying the stream is not reported as a producer that went away.
    spa_hook_remove(&s.streamListener);
    pw_stream_destroy(s.stream);
    s.stream = nullptr;
    // The producer hears of the stream's end through the daemon, later than the daemon
    // does: its node runs until the producer has paused it.
    Impl::Release release{s.loop, s.node};
    pw_registry_events registryEvents{};
    registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    registryEvents.global_remove = &Impl::Release::onGlobalRemove;
    pw_node_events nodeEvents{};
    nodeEvents.version = PW_VERSION_NODE_EVENTS;
    nodeEvents.info = &Impl::Release::onInfo;
    auto* registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
    auto* node = registry ? static_cast<pw_node*>(pw_registry_bind(registry, s.node, PW_TYPE_INTERFACE_Node,
                                                                   PW_VERSION_NODE, 0))
                          : nullptr;
    // Two watches, as the release can show in two ways: the node reports a state other than
    // running, or it vanishes from the registry.
    if (registry) pw_registry_add_listener(registry, &release.registryListener, &registryEvents, &release);
    if (node) pw_node_add_listener(node, &release.nodeListener, &nodeEvents, &release);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The deadline is fixed before the loop, so early wake-ups do not extend the wait: with a
    // limit of 500 ms, a wake-up after 200 ms leaves 300. Waiting lets go of the loop's lock,
    // which is what allows the callbacks to run.
    while (node && !release.let) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        timespec until{};
        pw_thread_loop_get_time(s.loop, &until, left.count());
        if (pw_thread_loop_timed_wait_full(s.loop, &until) != 0 && !release.let) break;
    }
    // The hooks refer to the release record and event tables on this stack frame, so they must be
    // removed before the function returns.
    if (node) {
        spa_hook_remove(&release.nodeListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node));
    }
    if (registry) {
        spa_hook_remove(&release.registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
    pw_thread_loop_unlock(s.loop);
    disconnect();
    return release.let;
}

// Takes down whatever exists, so it works after any stage of connectTo() and when called twice. It
// waits for the loop's thread to end, so it must not be called on that thread, as from the frame
// handler or a directly connected slot.
void PipeWireConsumer::disconnect() {
    Impl& s = *impl_;
    if (s.loop) {
        pw_thread_loop_lock(s.loop);
        if (s.returns) {
            {
                // Closing comes before the source is destroyed. A frame let go before this point
                // signals a live source; one let go later finds the returns closed and does
                // nothing.
                std::lock_guard hold(s.returns->lock);
                s.returns->open = false;
                s.returns->live.clear();
                s.returns->given.clear();
            }
            if (s.returns->wake) pw_loop_destroy_source(s.returns->loop, s.returns->wake);
            s.returns.reset();
        }
        // Drops only this object's references; memory that kept frames still use stays mapped
        // until they go.
        s.mappings.clear();
        if (s.stream) {
            spa_hook_remove(&s.streamListener);
            pw_stream_destroy(s.stream);
            s.stream = nullptr;
        }
        if (s.core) {
            spa_hook_remove(&s.coreListener);
            pw_core_disconnect(s.core);
            s.core = nullptr;
        }
        pw_thread_loop_unlock(s.loop);
        // Called without the lock, since the thread must be able to take it to finish.
        pw_thread_loop_stop(s.loop);
    }
    if (s.context) {
        // The context runs on the loop, so it goes after the thread has stopped and before the
        // loop is destroyed.
        pw_context_destroy(s.context);
        s.context = nullptr;
    }
    if (s.loop) {
        pw_thread_loop_destroy(s.loop);
        s.loop = nullptr;
    }
    // The listener is gone by now, so the flag and the format are reset by hand and no signal is
    // emitted for them.
    s.streaming = false;
    std::lock_guard lock(s.formatLock);
    s.format.reset();
}

// Returns a copy made under the lock; it is empty before the first agreement and after a
// disconnect.
std::optional<NegotiatedFormat> PipeWireConsumer::format() const {
    std::lock_guard lock(impl_->formatLock);
    return impl_->format;
}

bool PipeWireConsumer::isStreaming() const { return impl_->streaming; }

}  // namespace vistrel::gnome
