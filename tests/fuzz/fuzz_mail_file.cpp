// Fuzz target of the mail file readers: the bytes as an mbox file read by the
// MBOX store (cut into messages by its line reader, each written again as EML
// and as an mbox entry), and as one .eml message parsed with GMime: display
// fields, parts and their decoded text, and both written forms.
#include "common/DVContainerData.h"
#include "engine/AssetTypes.h"
#include "engine/BodyText.h"
#include "engine/IAssetFolder.h"
#include "engine/MimeHelpers.h"
#include "formats/EMLStore.h"
#include "formats/MBOXEntry.h"
#include "formats/MBOXStore.h"
#include "formats/MailMessage.h"
#include "tests/fuzz/FuzzSupport.h"

#include <gmime/gmime.h>

#include <cstdint>

using namespace menvara::fuzz;
using namespace DrovaneMIMEEngineCommon;

namespace {

void MboxFile(const uint8_t* data, size_t size) {
    const auto path = WriteScratch("In.mbox", data, size);
    {
        auto store = MBOXAssetStore::Create(path.string(), L"", ":memory:", StoreType::Mbox);
        if (store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr) == OpenStatus::Ok)
            WriteEveryAsset(store->GetRootFolder(0), 2000);
    }
    // The line reader alone with a small block, so lines cross block ends.
    DVLineReader reader(std::make_shared<DVVectorData>(std::make_shared<std::vector<unsigned char>>(data, data + size)),
                        7);
    ByteVector line;
    uint64_t total = 0;
    while (reader.ReadLine(line)) {
        total += line.size();
        line.clear();
    }
    if (total > size) Fail("fuzz_mail_file", "the line reader answered more bytes than it was given");
    ClearScratch();
}

void EmlMessage(const uint8_t* data, size_t size) {
    EMLEmailAsset asset(ByteVector(data, data + size));
    asset.GetFileName();
    NullStream out;
    asset.WriteMboxEntry(out);
    auto bytes = std::make_shared<std::vector<unsigned char>>();
    asset.WriteTo(std::make_shared<DVVectorData>(bytes));
    GMimeMessage* message = asset.Message();
    if (message == nullptr) return;
    ReadMailDisplayFields(message);
    MessageDateFromHeaders(message);
    MessageParts parts;
    g_mime_message_foreach(message, CollectMessageParts, &parts);
    std::string text;
    for (const GMimeObjectPtr& part : {parts.textBody, parts.htmlBody}) {
        if (part && GMIME_IS_PART(part.get())) GetPartText(GMIME_PART(part.get()), true);
    }
    if (parts.htmlBody && GMIME_IS_PART(parts.htmlBody.get())) {
        HtmlToText(GetPartText(GMIME_PART(parts.htmlBody.get()), false), text);
    }
    for (const auto* list : {&parts.attachments, &parts.inlineParts}) {
        for (const GMimeObjectPtr& part : *list) {
            if (!GMIME_IS_PART(part.get())) continue;
            if (GMimeStream* stream = GetDecodedPartStream(GMIME_PART(part.get()))) {
                char buffer[4096];
                while (g_mime_stream_read(stream, buffer, sizeof buffer) > 0) {
                }
                g_object_unref(stream);
            }
        }
    }
    auto source = std::make_shared<DVVectorData>(std::make_shared<std::vector<unsigned char>>(data, data + size));
    ParseMessageFromStream(source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool pinned = (PinHost(), true);
    (void)pinned;
    MboxFile(data, size);
    EmlMessage(data, size);
    return 0;
}
