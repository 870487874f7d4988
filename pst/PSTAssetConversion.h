#pragma once
// The PST conversion of the engine's assets: picks the converter for an asset's
// concrete class, runs it into the target message and commits what it converted.
// Building a conversion context installs it as the engine's dispatch function.
#include "engine/IAsset.h"

#include <string>
#include <vector>

namespace DrovaneMIMEEngineCommon {

// 0 when converted and committed; 2 when the asset is of a kind without a converter,
// there is no target, the source gave nothing to convert, or the storage failed (an
// error line names the item).
int ConvertPSTAsset(PSTConversionContext& context, IAsset& asset, const PSTMessagePtr& target);

// The VEVENTs of an iCalendar text as appointments: each master event followed by the
// events that change single occurrences of it (same UID, with RECURRENCE-ID), in the
// order the masters come; events without a master (or without UID) stand alone.
std::vector<std::string> GroupICSEvents(const std::string& text);

}  // namespace DrovaneMIMEEngineCommon
