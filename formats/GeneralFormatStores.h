#pragma once
// The output stores of an export in the general formats, one per kind of item: mail as
// MBOX (plain or Apple Mail layout) or EML, contacts as vCard, calendar events and tasks
// as iCalendar, notes as text notes. Handed to the engine's general-format provider.
#include <memory>
#include <string>

#include "engine/IAssetStore.h"

namespace DrovaneMIMEEngineCommon {

// The (unopened) output store of a kind (2 to 6) rooted at root; empty for other kinds.
// exportFormat is the StoreType code of the mail output: 1 Apple Mail mailboxes, 6 plain
// MBOX, anything else EML. merge writes the kind as one file per folder.
std::shared_ptr<IAssetStoreMutable> MakeGeneralFormatStore(int kind, const std::string& root, int exportFormat,
                                                           bool merge);

}  // namespace DrovaneMIMEEngineCommon
