#include "olm/OLMAssets.h"

#include <gmime/gmime.h>

#include <sstream>

#include "common/DVDataLock.h"
#include "common/DVDataStreamBuf.h"
#include "common/DiagnosticStream.h"
#include "common/DVDate.h"
#include "common/FileNames.h"
#include "common/StringUtilities.h"
#include "common/TextHelpers.h"
#include "engine/MimeHelpers.h"
#include "engine/PSTConversionHooks.h"
#include "olm/OLMAppointment.h"
#include "olm/OLMAppointmentToICSConverter.h"
#include "olm/OLMContact.h"
#include "olm/OLMContactToVCFConverter.h"
#include "olm/OLMMessageToRFCConverter.h"

namespace DrovaneMIMEEngineCommon {

namespace {

using DrovaneStringUtilities::AppendHeaderLinesCRLF;
using DrovaneStringUtilities::EscapeControlCharacters;
using DrovaneStringUtilities::SanitizeFileName;
using DrovaneStringUtilities::UTF8ToWString;

// The most of a source left in the archive read for its header lines.
constexpr size_t kSourceHeadBytes = size_t{1} << 20;

// Characters of a subject or name that an item's description shows.
constexpr size_t kLongestShownText = 4096;

// The text for a description: a text of megabytes names its item no better than its
// start does, so a longer one is cut, ending in "...".
std::wstring ShownText(std::string_view text) {
    size_t end = 0;
    for (size_t characters = 0; end < text.size() && characters < kLongestShownText; ++characters) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    std::wstring shown = UTF8ToWString(text.substr(0, end));
    if (end < text.size()) shown += L"...";
    return shown;
}

// The property's text for a description (ShownText); empty when absent.
std::wstring ShownProperty(const IXMLPropertyContainer& item, uint32_t tag) {
    std::string text;
    item.GetString(tag, text);
    return ShownText(text);
}

// "Name <address>", the name or the address alone, or "".
std::wstring SenderText(const std::shared_ptr<OLMRecipient>& record) {
    std::wstring text;
    if (!record) return text;
    text = ShownText(record->GetName());
    const std::wstring address = ShownText(record->GetAddress());
    if (!address.empty()) text = text.empty() ? address : text + L" <" + address + L">";
    return text;
}

}  // namespace

std::wstring DeferredFileName::Get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_made) {
        m_fileName = SanitizeFileName(m_name);
        std::wstring().swap(m_name);
        m_made = true;
    }
    return m_fileName;
}

OLMEmailAsset::OLMEmailAsset(const std::shared_ptr<OLMEmailMessage>& item,
                             const std::shared_ptr<OLMFileProxy>& archive)
    : m_item(item), m_archive(archive) {
    std::shared_ptr<OLMRecipient> from = m_item->GetFrom();
    std::wstring sender = SenderText(from ? from : m_item->GetSender());
    std::wstring subject;
    std::wstring dateText;

    // Only the source's header lines are read here: a source left in the archive is
    // read up to them, not whole.
    std::string source;
    OLMDeferredText deferredSource;
    bool hasSource = false;
    if (m_archive && m_item->GetDeferredSource(deferredSource)) {
        hasSource = ReadDeferredTextWhile(*m_archive, deferredSource, [&](std::string_view piece) {
            source.append(piece);
            return source.size() < kSourceHeadBytes && source.find("\n\n") == std::string::npos &&
                   source.find("\r\n\r\n") == std::string::npos;
        });
    } else {
        hasSource = m_item->GetSource(source);
    }
    if (hasSource && !source.empty()) {
        InitializeGMime();
        std::string headers;
        AppendHeaderLinesCRLF(source, headers);
        auto stream = AdoptGObject(g_mime_stream_mem_new_with_buffer(headers.data(), headers.size()));
        auto parser = AdoptGObject(g_mime_parser_new_with_stream(stream.get()));
        auto parsed = AdoptGObject(g_mime_parser_construct_message(parser.get(), nullptr));
        GMimeMessage* message = parsed.get();
        sender.clear();
        if (message != nullptr) {
            InternetAddressList* list = g_mime_message_get_from(message);
            if (list == nullptr || internet_address_list_length(list) == 0) list = g_mime_message_get_sender(message);
            if (list != nullptr && internet_address_list_length(list) > 0) {
                char* text = internet_address_list_to_string(list, nullptr, FALSE);
                if (text != nullptr) sender = ShownText(text);
                g_free(text);
            }
            m_messageTime = static_cast<time_t>(MessageDateFromHeaders(message));
            if (const char* s = g_mime_message_get_subject(message)) subject = ShownText(s);
            if (const char* id = g_mime_message_get_message_id(message)) m_messageId = id;
        }
        dateText = UTF8ToWString(FormatRFC822Date(m_messageTime));
    } else {
        time_t t = 0;
        if (m_item->GetTime(MapiTag::ClientSubmitTime, t) || m_item->GetTime(MapiTag::LastModificationTime, t) ||
            m_item->GetTime(MapiTag::MessageDeliveryTime, t)) {
            m_messageTime = t;
            dateText = FormatDisplayDateTime(m_messageTime, nullptr, true);
        }
        subject = ShownProperty(*m_item, MapiTag::Subject);
        if (m_messageTime == 0) m_messageTime = std::time(nullptr);
    }
    m_description = L"From : " + EscapeControlCharacters(sender) + L"\r\nDate : " + dateText +
                     L"\r\nSubject : " + EscapeControlCharacters(subject);
    m_safeName.SetName(std::move(subject));

    char buffer[256];
    FormatCTimeDate(m_messageTime, buffer, sizeof buffer);
    m_fromLine = std::string("From - ") + buffer + "\n";
}

int64_t OLMEmailAsset::GetSize() const { return static_cast<int64_t>(m_item->GetSize()); }

namespace {

// Runs the converter onto out; 2 when it could not write the item or raised.
int ConvertOnto(OLMMessageToRFCConverter& converter, std::ostream& out, OLMEmailMessage* item, OLMFileProxy* archive) {
    try {
        return converter.Convert(out, item, archive) == 0 ? 0 : 2;
    } catch (const std::exception& e) {
        DV_ERROR("Unable to write a message - %s\n", e.what());
        return 2;
    }
}

}  // namespace

int OLMEmailAsset::WriteTo(const DVDataStreamOutPtr& out) {
    if (!out) return 2;
    OLMMessageToRFCConverter converter(false, false, static_cast<int32_t>(m_messageTime));
    converter.SetLogger(CurrentConversionLog());
    // The message goes to the output as it is made, through a fixed buffer: whatever
    // the size of the message, it is never held whole. A message that fails part way
    // leaves bytes behind; the caller drops the output of a failed item.
    DVDataStreamBuf buffer(out);
    std::ostream stream(&buffer);
    const int status = ConvertOnto(converter, stream, m_item.get(), m_archive.get());
    const bool whole = buffer.Finish() && stream.good();
    return status == 0 && whole ? 0 : 2;
}

int OLMEmailAsset::WriteMboxEntry(std::ostream& out) {
    // Written straight onto the mbox stream; a failed entry is cut back out by the
    // mailbox, which knows where it began.
    out << m_fromLine;
    OLMMessageToRFCConverter converter(false, true, static_cast<int32_t>(m_messageTime));
    converter.SetLogger(CurrentConversionLog());
    if (ConvertOnto(converter, out, m_item.get(), m_archive.get()) != 0) return 2;
    out << "\n\n";
    return out ? 0 : 2;
}

int OLMEmailAsset::ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) {
    return ConvertAssetToPST(context, *this, target);
}

OLMContactAsset::OLMContactAsset(const std::shared_ptr<OLMContact>& item, const std::shared_ptr<OLMFileProxy>& archive)
    : m_item(item), m_archive(archive) {
    const std::wstring name = ShownProperty(*m_item, ContactTag::DisplayName);
    m_description = L"\r\nContact\r\nName : " + EscapeControlCharacters(name);
    m_safeName.SetName(name);
}

int OLMContactAsset::WriteVCard(std::ostream& out, int flavour) {
    OLMContactToVCFConverter converter(flavour);
    std::ostringstream text;
    const int status = converter.Convert(text, *m_item);
    if (status == 0) out << text.view();
    return status;
}

int OLMContactAsset::ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) {
    return ConvertAssetToPST(context, *this, target);
}

OLMCalendarAsset::OLMCalendarAsset(const std::shared_ptr<OLMAppointment>& item,
                                   const std::shared_ptr<OLMFileProxy>& archive)
    : m_item(item), m_archive(archive) {
    std::wstring dateText;
    time_t start = 0;
    if (m_item->GetTime(AppointmentTag::StartDate, start))
        dateText = UTF8ToWString(FormatRFC822Date(start, m_item->GetTimeZone()));
    const std::wstring subject = ShownProperty(*m_item, AppointmentTag::Subject);
    m_description = L"Calendar Event\r\nSubject : " + EscapeControlCharacters(subject) + L"\r\nStart Date : " + dateText;
    m_safeName.SetName(subject);
}

int OLMCalendarAsset::WriteICS(std::ostream& out, int options) {
    // The zones the events name by TZID come first, as in a calendar file.
    OLMAppointmentToICSConverter converter(true);
    std::ostringstream events;
    const int status = converter.Convert(events, *m_item, static_cast<uint32_t>(options));
    converter.WriteTimeZones(out, *m_item);
    out << events.view();
    return status;
}

int OLMCalendarAsset::ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) {
    return ConvertAssetToPST(context, *this, target);
}

}  // namespace DrovaneMIMEEngineCommon
