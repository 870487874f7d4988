#pragma once
// The status codes that pass between stores, folders, iterators, the export run
// and its callers.
//
// The numbers are fixed: logs, tests and the command line's exit status carry
// them. A switch over one of these types names every code and has no default, so
// the compiler points at each switch that a new code would reach unhandled.
#include <cstdint>
#include <type_traits>

namespace DrovaneMIMEEngineCommon {

// Answer of a store's OpenStore and of the steps of its opening (the store's own
// preparation, BuildFolderTree and the scans of its folder tree).
enum class OpenStatus : int32_t {
    Ok = 0,         // the store is open (or the step succeeded)
    Cancelled = 1,  // the user cancelled; the store is left closed, without a folder tree
    Failed = 2,     // the store could not be opened; it is left closed
};

// Status of an iteration step (`IAssetQueryResult::GetStatus`).
enum class QueryStatus : int32_t {
    Ok = 0,              // item read; the asset is present
    Unreadable = 2,      // no asset; counted as failed (also the result at the end of the items)
    UnreadableStop = 4,  // no asset, and the walk of the folder must stop
};

// What the export does with an iteration step (`IAssetQueryResult::GetDisposition`).
enum class QueryDisposition : int32_t {
    Handle = 0,  // export the item
    Skip = 2,    // pass over the item without counting it
};

// Answer of an output folder's `AddAsset` (the status of `AddAssetResult`).
enum class AddStatus : int32_t {
    Written = 0,       // the item was written
    Declined = 1,      // the folder refused the item; failed, and the export ends "with items not written"
    Skipped = 2,       // the folder chose not to write the item; counted as skipped
    NotWritten = 3,    // not written because of an error; also the answer for a kind the folder does not take
    Retry = 5,         // nothing happened yet: offer the same item again
    WriterFailed = 7,  // the asset's own writer failed
};

// Outcome of an export run and of an export as a whole; the command line's exit status.
enum class ExportStatus : int32_t {
    Success = 0,    // every item was handled
    Cancelled = 1,  // cancelled by the user; what was written so far stays
    Errors = 2,     // completed with errors, or stopped by an error
    Declined = 3,   // completed, but an output folder declined at least one item
};

// The add answer that belongs to the answer of an asset's own writer (WriteTo,
// WriteMboxEntry, WriteVCard, WriteICS): 0 is written, 4 is the writer's own
// failure, anything else an item not written.
constexpr AddStatus AddStatusOfWriter(int writerAnswer) {
    if (writerAnswer == 0) return AddStatus::Written;
    return writerAnswer == 4 ? AddStatus::WriterFailed : AddStatus::NotWritten;
}

// The number a status carries, where it must pass on as an integer (an exit
// status, a number in a log line).
template <class Status>
    requires std::is_enum_v<Status>
constexpr int32_t StatusCode(Status status) {
    return static_cast<int32_t>(status);
}

}  // namespace DrovaneMIMEEngineCommon
