// Fuzz target of the archive store: the bytes as an .olm archive opened by the
// store, its folder tree built, every folder iterated and every item written
// through its asset (EML, mbox entry, vCard, iCalendar). Meant for small inputs.
#include "engine/AssetTypes.h"
#include "olm/OLMArchiveStore.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>

using namespace menvara::fuzz;
using namespace DrovaneMIMEEngineCommon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool pinned = (PinHost(), true);
    (void)pinned;
    const auto path = WriteScratch("in.olm", data, size);
    {
        auto store = std::make_shared<OLMArchiveStore>(path.string(), L"", ":memory:");
        if (store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr) == OpenStatus::Ok) {
            WriteEveryAsset(store->GetRootFolder(FolderType::StoreRoot), 2000);
        }
    }
    ClearScratch();
    return 0;
}
