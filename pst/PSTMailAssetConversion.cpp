#include "pst/PSTMailAssetConversion.h"

#include "common/DiagnosticStream.h"
#include "formats/MailMessage.h"
#include "formats/VCFStore.h"
#include "olm/OLMAssets.h"
#include "pst/GMimeToPSTMessageConverter.h"
#include "pst/OLMtoPSTContactConverter.h"
#include "pst/OLMtoPSTMailConverter.h"
#include "pst/VCFToPSTContactConverter.h"

namespace DrovaneMIMEEngineCommon {

namespace {

constexpr uint32_t kTagMessageClass = 0x001A001F;
constexpr uint32_t kTagMessageFlags = 0x0E070003;

// What the converters that leave the commit to their caller do not write.
void Finish(const PSTMessage& target, const wchar_t* messageClass) {
    if (!target->bag().prop_exists(kTagMessageClass)) target->write_prop(kTagMessageClass, std::wstring(messageClass));
    if (!target->bag().prop_exists(kTagMessageFlags)) target->write_prop(kTagMessageFlags, int32_t{0});
    target->commit();
}

}  // namespace

bool ConvertMailOrContactAsset(PSTConversionContext& context, IAsset& asset, const PSTMessagePtr& target, int& result) {
    result = 2;
    if (auto* mail = dynamic_cast<OLMEmailAsset*>(&asset)) {
        if (!mail->GetItem()) return true;
        OLMtoPSTMailConverter converter(context, mail->GetArchive().get());
        result = converter.Convert(mail->GetItem().get(), target);
        return true;
    }
    if (auto* contact = dynamic_cast<OLMContactAsset*>(&asset)) {
        if (!contact->GetItem()) return true;
        OLMtoPSTContactConverter converter(context, contact->GetArchive().get());
        result = converter.Convert(*contact->GetItem(), target);
        return true;
    }
    if (auto* parsed = dynamic_cast<ParsedEmailAssetBase*>(&asset)) {
        if (!parsed->Message()) {
            DV_ERROR("%ls holds no mail message; it is not converted\n", asset.GetFileName().c_str());
            return true;
        }
        GMimeToPSTMessageConverter converter(context);
        result = converter.Convert(parsed->Message(), target);
        if (result == 0) Finish(target, L"IPM.Note");
        return true;
    }
    if (auto* card = dynamic_cast<VCFContactAsset*>(&asset)) {
        VCFToPSTContactConverter converter(context);
        result = converter.ConvertText(card->GetText(), target);
        if (result == 0) Finish(target, L"IPM.Contact");
        else DV_ERROR("The vCard %ls cannot be read; it is not converted\n", asset.GetFileName().c_str());
        return true;
    }
    return false;
}

}  // namespace DrovaneMIMEEngineCommon
