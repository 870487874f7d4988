/*
 * Presents a lockable data source to GMime as a stream: ClassInit fills GMime's function table
 * with the Stream functions, and NewStream ties an instance to its source. Each stream keeps its
 * own position and, for a seekable source, moves the source there under its lock before every read
 * or write, so several streams can share one source without losing their places. The instance owns
 * its DVStreamSource from NewStream until StreamFinalize.
 */
#include "engine/GMimeStreamDVData.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "common/DVSubDataReadable.h"
#include "common/DiagnosticStream.h"

namespace {

// The source and the views of it that the stream operations use, looked up once.
struct DVStreamSource {
    // A view stays null when the source does not offer that interface, and the operations test it
    // before use. The plain pointers stay valid because `lockable` keeps the object alive.
    explicit DVStreamSource(std::shared_ptr<DVLockable> source) : lockable(std::move(source)) {
        DVLockable* raw = lockable.get();
        in = dynamic_cast<DVDataStreamIn*>(raw);
        out = dynamic_cast<DVDataStreamOut*>(raw);
        seekable = dynamic_cast<DVDataSeekable*>(raw);
        readable = std::dynamic_pointer_cast<DVDataReadable>(lockable);
    }

    std::shared_ptr<DVLockable> lockable;
    std::shared_ptr<DVDataReadable> readable;
    DVDataStreamIn* in = nullptr;
    DVDataStreamOut* out = nullptr;
    DVDataSeekable* seekable = nullptr;
};

class SourceLock {
public:
    explicit SourceLock(DVStreamSource& source) : m_lockable(*source.lockable) { m_lockable.Lock(); }
    ~SourceLock() { m_lockable.Unlock(); }
    SourceLock(const SourceLock&) = delete;
    SourceLock& operator=(const SourceLock&) = delete;

private:
    DVLockable& m_lockable;
};

GMimeStreamClass* g_parentClass = nullptr;

}  // namespace

// parent_object must stay first: GObject treats a pointer to the instance as a pointer to its
// GMimeStream, and Self and SourceOf cast back.
struct _GMimeStreamDVData {
    GMimeStream parent_object;
    DVStreamSource* source;
    gboolean atEnd;
};

struct _GMimeStreamDVDataClass {
    GMimeStreamClass parent_class;
};

namespace {

DVStreamSource* SourceOf(GMimeStream* stream) { return reinterpret_cast<GMimeStreamDVData*>(stream)->source; }
GMimeStreamDVData* Self(GMimeStream* stream) { return reinterpret_cast<GMimeStreamDVData*>(stream); }

// The operations below never let an exception of a source reach GMime's C code:
// a failing source answers GMime's failure value.

ssize_t StreamRead(GMimeStream* stream, char* buffer, size_t length) {
    // Reads at the stream's own position. With 4096 bytes asked at position 1000 and 500
    // delivered, it answers 500, the position becomes 1500 and the stream counts as ended.
    DVStreamSource* source = SourceOf(stream);
    if (!source || !source->in) return 0;
    if (length == 0) return 0;
    // ssize_t bounds what one call can answer.
    length = std::min(length, static_cast<size_t>(std::numeric_limits<ssize_t>::max()));
    int64_t count = 0;
    try {
        SourceLock lock(*source);
        // A source that can't seek just goes on from where it stands.
        if (source->seekable) source->seekable->Seek(stream->position, 0);
        count = source->in->Read(buffer, length);
    } catch (const std::exception& e) {
        DV_ERROR("Read failed in GMimeStreamDVData: %s\n", e.what());
        Self(stream)->atEnd = TRUE;
        return -1;
    }
    if (count < 0) count = 0;
    // A full read that stops exactly at the end of the source does not set this; StreamEos finds
    // out from the size.
    if (static_cast<size_t>(count) < length) Self(stream)->atEnd = TRUE;
    stream->position += count;
    return static_cast<ssize_t>(count);
}

ssize_t StreamWrite(GMimeStream* stream, const char* buffer, size_t length) {
    DVStreamSource* source = SourceOf(stream);
    if (!source || !source->out) return -1;
    if (length == 0) return 0;
    length = std::min(length, static_cast<size_t>(std::numeric_limits<ssize_t>::max()));
    int64_t count = 0;
    try {
        SourceLock lock(*source);
        if (source->seekable) source->seekable->Seek(stream->position, 0);
        count = source->out->Write(buffer, length);
    } catch (const std::exception& e) {
        DV_ERROR("Write failed in GMimeStreamDVData: %s\n", e.what());
        return -1;
    }
    // Nothing taken stops GMime's copy.
    if (count <= 0) return -1;
    // The source may take less than offered; the position moves by what it took, and that count is
    // the answer.
    stream->position += count;
    return static_cast<ssize_t>(count);
}

int StreamFlush(GMimeStream* stream) {
    DVStreamSource* source = SourceOf(stream);
    // A source that takes no writes has nothing to flush.
    if (!source || !source->out) return 0;
    try {
        SourceLock lock(*source);
        return source->out->Flush() ? 0 : -1;
    } catch (const std::exception& e) {
        DV_ERROR("Flush failed in GMimeStreamDVData: %s\n", e.what());
        return -1;
    }
}

int StreamClose(GMimeStream*) {
    // The source stays open: it belongs to its creator.
    return 0;
}

// Without a seekable source the position is not compared with the size, so only a short or failed
// read shows the end. A failing GetSize counts as the end too, so that a loop waiting for it
// stops.
gboolean StreamEos(GMimeStream* stream) {
    GMimeStreamDVData* self = Self(stream);
    if (self->atEnd) return TRUE;
    DVStreamSource* source = self->source;
    if (!source || !source->in || !source->seekable) return self->atEnd;
    try {
        SourceLock lock(*source);
        self->atEnd = stream->position >= source->in->GetSize();
    } catch (const std::exception&) {
        self->atEnd = TRUE;
    }
    return self->atEnd;
}

// Moves only the stream's own position, to bound_start, which NewStream sets to 0; the next read
// or write seeks the source.
int StreamReset(GMimeStream* stream) {
    DVStreamSource* source = SourceOf(stream);
    if (!source || !source->seekable) return -1;
    Self(stream)->atEnd = FALSE;
    stream->position = stream->bound_start;
    return 0;
}

int64_t SeekLocked(DVStreamSource& source, int64_t offset, int whence) {
    SourceLock lock(source);
    return source.seekable->Seek(offset, whence);
}

gint64 StreamSeek(GMimeStream* stream, gint64 offset, GMimeSeekWhence whence) {
    DVStreamSource* source = SourceOf(stream);
    if (!source || !source->seekable) return -1;
    // The source takes 0 for its start, 1 for its current place and 2 for its end, so whatever is
    // neither SET nor CUR seeks from the end.
    int dvWhence = 2;
    if (whence == GMIME_STREAM_SEEK_SET) dvWhence = 0;
    else if (whence == GMIME_STREAM_SEEK_CUR) dvWhence = 1;
    try {
        SourceLock lock(*source);
        // The source's position is shared; ours is the one that counts.
        if (dvWhence == 1) source->seekable->Seek(stream->position, 0);
        // From position 100, an offset of 20 with CUR gives 120. A negative answer or an exception
        // leaves the stream's position and atEnd as they were.
        const int64_t position = source->seekable->Seek(offset, dvWhence);
        if (position < 0) return -1;
        stream->position = position;
        Self(stream)->atEnd = FALSE;
        return position;
    } catch (const std::exception& e) {
        DV_ERROR("Seek failed in GMimeStreamDVData: %s\n", e.what());
        return -1;
    }
}

gint64 StreamTell(GMimeStream* stream) {
    DVStreamSource* source = SourceOf(stream);
    if (!source || !source->seekable) return -1;
    return stream->position;
}

gint64 StreamLength(GMimeStream* stream) {
    DVStreamSource* source = SourceOf(stream);
    if (!source || !source->in) return -1;
    try {
        SourceLock lock(*source);
        return source->in->GetSize();
    } catch (const std::exception&) {
        return -1;
    }
}

// Declared ahead because the two need each other: StreamSubstream makes a stream, and NewStream
// registers the class whose table holds StreamSubstream.
GMimeStream* NewStream(std::shared_ptr<DVLockable> source, bool atSourcePosition);

// The range counts from the start of the source, not from the stream's position. An end of -1
// means the source's end: with 500 bytes and a start of 100 the window holds 400. A range that
// ends before it starts gives an empty window.
GMimeStream* StreamSubstream(GMimeStream* stream, gint64 start, gint64 end) {
    DVStreamSource* source = SourceOf(stream);
    if (source && source->readable) {
        try {
            if (end == -1) {
                SourceLock lock(*source);
                end = source->readable->GetSize();
            }
            const int64_t length = start < end ? end - start : 0;
            auto window = std::make_shared<DVSubDataReadable>(source->readable, start, length);
            return NewStream(std::move(window), false);
        } catch (const std::exception&) {
        }
    }
    DV_ERROR("Cannot create substream in DVGMimeStream\n");
    // GMime's substream call uses the answer without checking it: an empty stream
    // keeps it from failing.
    return g_mime_stream_null_new();
}

// Gives up this stream's share of the source, then runs the parent's finalize, without which
// GMimeStream's own part would not be released.
void StreamFinalize(GObject* object) {
    GMimeStreamDVData* self = reinterpret_cast<GMimeStreamDVData*>(object);
    delete self->source;
    self->source = nullptr;
    G_OBJECT_CLASS(g_parentClass)->finalize(object);
}

void ClassInit(gpointer klass, gpointer) {
    // This reference is not given back, so the parent class stays valid for StreamFinalize.
    g_parentClass = static_cast<GMimeStreamClass*>(g_type_class_ref(GMIME_TYPE_STREAM));
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->finalize = StreamFinalize;
    GMimeStreamClass* streamClass = GMIME_STREAM_CLASS(klass);
    streamClass->read = StreamRead;
    streamClass->write = StreamWrite;
    streamClass->flush = StreamFlush;
    streamClass->close = StreamClose;
    streamClass->eos = StreamEos;
    streamClass->reset = StreamReset;
    streamClass->seek = StreamSeek;
    streamClass->tell = StreamTell;
    streamClass->length = StreamLength;
    streamClass->substream = StreamSubstream;
}

// g_object_new runs this before NewStream sets the source, so the operations test for a null one.
void InstanceInit(GTypeInstance* instance, gpointer) {
    GMimeStreamDVData* self = reinterpret_cast<GMimeStreamDVData*>(instance);
    self->source = nullptr;
    self->atEnd = FALSE;
}

GMimeStream* NewStream(std::shared_ptr<DVLockable> source, bool atSourcePosition) {
    if (!source) return nullptr;
    auto* held = new DVStreamSource(std::move(source));
    int64_t position = 0;
    if (atSourcePosition && held->seekable) {
        try {
            // Seeking by 0 from the current place only asks for the position. When it can't be
            // had, the stream starts at 0.
            position = SeekLocked(*held, 0, 1);
        } catch (const std::exception&) {
            position = 0;
        }
        if (position < 0) position = 0;
    }
    auto* self = static_cast<GMimeStreamDVData*>(g_object_new(GMimeStreamDVDataGetType(), nullptr));
    GMimeStream* stream = GMIME_STREAM(self);
    g_mime_stream_construct(stream, 0, -1);
    self->source = held;
    // Set after the construct call, which puts the position at the lower bound, 0. A source
    // standing at 250 is thus read from 250, though StreamReset goes back to 0.
    stream->position = position;
    return stream;
}

}  // namespace

GType GMimeStreamDVDataGetType() {
    // GLib registers a type name once, so the call sits in a static, which C++ initializes a
    // single time even with several threads.
    static const GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(GMimeStreamDVDataClass);
        info.class_init = ClassInit;
        info.instance_size = sizeof(GMimeStreamDVData);
        info.instance_init = InstanceInit;
        return g_type_register_static(GMIME_TYPE_STREAM, "GMimeStreamDVData", &info, static_cast<GTypeFlags>(0));
    }();
    return type;
}

GMimeStream* NewGMimeStreamDVData(std::shared_ptr<DVLockable> source) { return NewStream(std::move(source), true); }

bool IsGMimeStreamDVData(GMimeStream* stream) {
    return stream && G_TYPE_CHECK_INSTANCE_TYPE(stream, GMimeStreamDVDataGetType());
}
