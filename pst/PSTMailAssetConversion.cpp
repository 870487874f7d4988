/*
 * Picks a converter by the dynamic type of one mail or contact asset and runs it on the caller's
 * message. Archive mail and archive contacts take their result straight from their converters,
 * which also own the commit. Parsed mail and vCards pass through Finish, which fills in missing
 * defaults and commits. A vCard asset may fill several messages: the first is the target, the
 * others come from the conversion context. Failures that are reported in the result use the value
 * 2.
 */
#include "pst/PSTMailAssetConversion.h"

#include "common/DiagnosticStream.h"
#include "formats/MailMessage.h"
#include "formats/VCFParser.h"
#include "formats/VCFStore.h"
#include "olm/OLMAssets.h"
#include "pst/GMimeToPSTMessageConverter.h"
#include "pst/OLMtoPSTContactConverter.h"
#include "pst/OLMtoPSTMailConverter.h"
#include "pst/VCFToPSTContactConverter.h"
#include "pst/PSTPropertyTags.h"

namespace DrovaneMIMEEngineCommon {

namespace {

// What the converters that leave the commit to their caller do not write.
void Finish(const PSTMessage& target, const wchar_t* messageClass) {
    // Defaults go in only where the converter left the property absent, so a more specific class
    // or flags already written survive.
    if (!target->bag().prop_exists(PropTag::MessageClass))
        target->write_prop(PropTag::MessageClass, std::wstring(messageClass));
    if (!target->bag().prop_exists(PropTag::MessageFlags)) target->write_prop(PropTag::MessageFlags, int32_t{0});
    // The commit comes last so that it includes both defaults.
    target->commit();
}

// Every card of a vCard file becomes a contact: the first in the target, each further
// one in a message of the context's source. A card with no message to go to is named.
int ConvertCards(PSTConversionContext& context, VCFContactAsset& asset, const PSTMessagePtr& target) {
    size_t cardsInText = 0;
    // The cards are views, so the text they point into has to stay alive through the loop.
    const std::vector<std::string_view> cards = SplitVCards(asset.GetText(), cardsInText);
    int result = 0;
    for (size_t i = 0; i < cards.size(); ++i) {
        // NewMessage returns null when the context has no message source, so only the first card
        // then has a place to go.
        const PSTMessagePtr message = i == 0 ? target : context.NewMessage();
        if (!message) {
            // This parse serves the report alone: it finds the display name of the card that is
            // left out.
            VCFToContactViewConverter view;
            view.ParseBytes(cards[i]);
            DV_ERROR("Card %zu (\"%ls\") of the vCard %ls has no message to go to; it is not converted.\n", i + 1,
                     view.GetView().displayName.c_str(), asset.GetFileName().c_str());
            // The 2 sticks while the loop goes on: with three cards and the second left out, cards
            // one and three can still be committed.
            result = 2;
            continue;
        }
        VCFToPSTContactConverter converter(context);
        if (converter.ConvertText(cards[i], message) != 0) {
            DV_ERROR("Card %zu of the vCard %ls cannot be read (%s); it is not converted\n", i + 1,
                     asset.GetFileName().c_str(), converter.Problem().c_str());
            result = 2;
            continue;
        }
        // A cut-short card is only reported; it is still committed and leaves the result as it
        // was.
        if (converter.CardCutShort())
            DV_ERROR("Card %zu of the vCard %ls ends with the file, without an END:VCARD line; the lines before the "
                     "end are kept\n",
                     i + 1, asset.GetFileName().c_str());
        Finish(message, L"IPM.Contact");
    }
    // One piece from a text that counts three cards means that two are lost, so the result becomes
    // 2 even if that piece was converted.
    if (cards.size() == 1 && cardsInText > 1) {
        DV_ERROR("The cards of the vCard %ls cannot be told apart; %zu of its %zu cards are not converted.\n",
                 asset.GetFileName().c_str(), cardsInText - 1, cardsInText);
        result = 2;
    }
    return result;
}

}  // namespace

bool ConvertMailOrContactAsset(PSTConversionContext& context, IAsset& asset, const PSTMessagePtr& target, int& result) {
    // Set before the type tests, so an early return for an asset without content already carries
    // the failure.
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
    // The test is on a base class, so one branch serves each parsed mail type derived from it.
    if (auto* parsed = dynamic_cast<ParsedEmailAssetBase*>(&asset)) {
        if (!parsed->Message()) {
            DV_ERROR("%ls holds no mail message; it is not converted\n", asset.GetFileName().c_str());
            return true;
        }
        GMimeToPSTMessageConverter converter(context);
        result = converter.Convert(parsed->Message(), target);
        // After a failed conversion the target is not committed here.
        if (result == 0) Finish(target, L"IPM.Note");
        return true;
    }
    if (auto* card = dynamic_cast<VCFContactAsset*>(&asset)) {
        result = ConvertCards(context, *card, target);
        return true;
    }
    // False means that no type matched, and the asset was left untouched for the caller to handle
    // otherwise.
    return false;
}

}  // namespace DrovaneMIMEEngineCommon
