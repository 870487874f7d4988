#pragma once
// A GMime stream whose bytes live in one of our shared byte streams, so GMime can
// parse from and write to any DV stream (files, memory buffers, windows, string
// sinks).
//
// Every read and write takes the source's lock and first moves the source to the
// GMime stream's own position, so several GMime streams (a parser's stream and the
// windows it hands out for part contents) can share one source. A GMime stream
// starts at the source's position at the time it is made.
//
// Operations the source cannot serve answer GMime's failure values: reading from a
// sink answers 0 bytes, writing into a read-only source -1, seek and tell on a
// source that cannot seek -1 (so GMime's parser does not take the stream for a
// seekable one).
#include <gmime/gmime.h>

#include <memory>

#include "common/DVData.h"

G_BEGIN_DECLS

typedef struct _GMimeStreamDVData GMimeStreamDVData;
typedef struct _GMimeStreamDVDataClass GMimeStreamDVDataClass;

G_END_DECLS

// The GType "GMimeStreamDVData", registered on first use (thread-safe).
GType GMimeStreamDVDataGetType();

// A new stream over the source, holding its own copy of the shared pointer; the
// caller owns the one GObject reference (g_object_unref). Null when the source is
// empty.
GMimeStream* NewGMimeStreamDVData(std::shared_ptr<DVLockable> source);

// True when the GMime stream is one of ours.
bool IsGMimeStreamDVData(GMimeStream* stream);
