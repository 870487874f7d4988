#pragma once
// The PST conversion of mail and contact assets: archive mail, EML and MBOX messages,
// archive contacts and vCards.
#include "engine/IAsset.h"

namespace DrovaneMIMEEngineCommon {

// True when the asset is a mail or contact asset; `result` is then 0 when it was
// converted and committed, 2 when it gave nothing to convert. Storage errors pass as
// exceptions.
bool ConvertMailOrContactAsset(PSTConversionContext& context, IAsset& asset, const PSTMessagePtr& target, int& result);

}  // namespace DrovaneMIMEEngineCommon
