#pragma once
// The way from an asset's ConvertToPST to the PST converters. The converters live
// above the stores whose items they convert, so the assets cannot name them: the PST
// conversion installs one dispatch function here (building a conversion context does
// it), and each asset's ConvertToPST hands itself to that function, which picks the
// converter for the asset's concrete class.
#include "engine/IAsset.h"

namespace DrovaneMIMEEngineCommon {

// Converts the asset into the target message and commits it; 0 when converted, 2 when
// the asset has nothing to convert, no converter takes it, or the conversion failed.
using PSTAssetConverter = int (*)(PSTConversionContext& context, IAsset& asset, const PSTMessagePtr& target);

// Installs the dispatch function (the last one installed wins; null removes it).
void SetPSTAssetConverter(PSTAssetConverter converter);

// Runs the installed dispatch function; 2 when none is installed.
int ConvertAssetToPST(PSTConversionContext& context, IAsset& asset, const PSTMessagePtr& target);

}  // namespace DrovaneMIMEEngineCommon
