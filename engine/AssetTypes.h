#pragma once
// Kind codes, folder and store type codes, the answer of output folders and the
// process-wide registry of notification and sender-interface ids.
//
// The numeric values are fixed: they are stored in logs and compared by every
// store, folder and asset of the engine.
#include <cstdint>
#include <string>

#include "engine/Status.h"

namespace DrovaneMIMEEngineCommon {

// Kinds of items (`GetAssetType`).
namespace AssetType {
inline constexpr int Any = 1;            // every kind (counting), or a folder type without a kind
inline constexpr int Email = 2;          // IEmailAsset
inline constexpr int Contact = 3;        // IContactAsset
inline constexpr int CalendarEvent = 4;  // ICalendarEventAsset
inline constexpr int Task = 5;           // ITaskAsset
inline constexpr int Note = 6;           // INoteAsset
inline constexpr int Unassigned = 7;     // the kind of folder type 3; no asset has it
}  // namespace AssetType

// Folder types (`GetFolderType`).
namespace FolderType {
inline constexpr int Calendar = 1;
inline constexpr int Contacts = 2;
inline constexpr int Unassigned = 3;    // set by no folder class; maps to AssetType::Unassigned
inline constexpr int Mail = 4;
inline constexpr int Notes = 5;
inline constexpr int Tasks = 6;
inline constexpr int Ordinary = 7;      // built with a live parent; also an archive's account folder
inline constexpr int OnMyComputer = 8;  // the local-folders node of an archive
inline constexpr int StoreRoot = 9;     // built without a live parent
}  // namespace FolderType

// Store types (`GetStoreType`); the first four are also the export-format codes.
namespace StoreType {
inline constexpr int AppleMailMbox = 1;     // MBOX store in Apple Mail mailbox layout
inline constexpr int EntourageArchive = 2;  // Entourage archive package
inline constexpr int Mbox = 6;              // plain MBOX store
inline constexpr int Eml = 7;               // EML store
inline constexpr int OlmArchive = 8;        // .olm archive (input only)
inline constexpr int VCard = 11;            // vCard store
inline constexpr int TextNote = 11;         // text-note store (shares the vCard store's code)
inline constexpr int ICalendar = 12;        // iCalendar store
}  // namespace StoreType

// The asset kind that belongs to a folder type: 1..6 give 4, 3, 7, 2, 6, 5;
// every other folder type (0, 7, 8, 9, larger or negative) gives AssetType::Any.
constexpr int FolderKindTable(int folderType) {
    constexpr int kinds[] = {AssetType::CalendarEvent, AssetType::Contact, AssetType::Unassigned,
                             AssetType::Email,         AssetType::Note,    AssetType::Task};
    return (folderType >= 1 && folderType <= 6) ? kinds[folderType - 1] : AssetType::Any;
}

// The answer of an output folder's `AddAsset`.
struct AddAssetResult {
    AddStatus status = AddStatus::Written;
    std::string text;  // UTF-8 message for the log, or empty
};

// Type-id registry. Each function takes the address of a 64-bit slot; while the
// slot is 0 it draws the next value of its own counter (the first is 1) and stores
// it there. Answers the slot's value, so a slot once set never changes. Safe to
// call from any thread.
uint64_t NextNotificationTypeId(uint64_t* slot);
uint64_t NextInterfaceId(uint64_t* slot);

}  // namespace DrovaneMIMEEngineCommon
