/*
 * Holds one process-wide function pointer in an atomic, so it can be replaced while another thread
 * converts; each conversion loads it once and uses that copy.
 */
#include "engine/PSTConversionHooks.h"

#include <atomic>

namespace DrovaneMIMEEngineCommon {

namespace {
std::atomic<PSTAssetConverter> g_converter{nullptr};
}

void SetPSTAssetConverter(PSTAssetConverter converter) { g_converter.store(converter); }

int ConvertAssetToPST(PSTConversionContext& context, IAsset& asset, const PSTMessagePtr& target) {
    const PSTAssetConverter converter = g_converter.load();
    return converter ? converter(context, asset, target) : 2;
}

}  // namespace DrovaneMIMEEngineCommon
