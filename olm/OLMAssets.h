#pragma once
// The assets of an archive's items: a mail message, a contact, an appointment.
// Each names and describes its item for the progress display and the output
// file name, and writes the item in the form the output folders ask for.
#include <ctime>
#include <memory>
#include <string>

#include "engine/IAsset.h"
#include "olm/OLMEmailMessage.h"
#include "olm/OLMFileProxy.h"

class OLMContact;
class OLMAppointment;

namespace DrovaneMIMEEngineCommon {

class OLMEmailAsset : public EmailAssetBase {
public:
    OLMEmailAsset(const std::shared_ptr<OLMEmailMessage>& item, const std::shared_ptr<OLMFileProxy>& archive);

    // RFC 822 text with CR LF line ends; 0, or 2 when it cannot be made.
    int WriteTo(const DVDataStreamOutPtr& out) override;
    // The "From - <date>" separator line, the message with LF line ends and
    // mboxrd quoting, then an empty line; 0 or 2.
    int WriteMboxEntry(std::ostream& out) override;
    // Through the installed PST converter (see PSTConversionHooks.h): fills the target
    // as a mail message and commits it; 0, or 2 when nothing was converted.
    int ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) override;
    // Byte length of the message document.
    int64_t GetSize() const override;

    const std::shared_ptr<OLMEmailMessage>& GetItem() const { return m_item; }
    const std::shared_ptr<OLMFileProxy>& GetArchive() const { return m_archive; }
    time_t GetMessageTime() const { return m_messageTime; }
    const std::string& GetFromLine() const { return m_fromLine; }

private:
    std::shared_ptr<OLMEmailMessage> m_item;
    std::shared_ptr<OLMFileProxy> m_archive;
    std::string m_fromLine;
    time_t m_messageTime = 0;
};

class OLMContactAsset : public ContactAssetBase {
public:
    OLMContactAsset(const std::shared_ptr<OLMContact>& item, const std::shared_ptr<OLMFileProxy>& archive);

    // vCard text of the flavour; the converter's status.
    int WriteVCard(std::ostream& out, int flavour) override;
    // Through the installed PST converter (see PSTConversionHooks.h): fills the target
    // as a contact and commits it; 0, or 2 when nothing was converted.
    int ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) override;
    int ConvertToXML(std::ostream&) override { return 2; }
    int64_t GetSize() const override { return 0; }

    const std::shared_ptr<OLMContact>& GetItem() const { return m_item; }
    const std::shared_ptr<OLMFileProxy>& GetArchive() const { return m_archive; }

private:
    std::shared_ptr<OLMContact> m_item;
    std::shared_ptr<OLMFileProxy> m_archive;
};

class OLMCalendarAsset : public CalendarAssetBase {
public:
    OLMCalendarAsset(const std::shared_ptr<OLMAppointment>& item, const std::shared_ptr<OLMFileProxy>& archive);

    // VEVENT text, times in the process's default zone, after the VTIMEZONE of
    // each zone its times name by TZID; the converter's status. The option word
    // is passed on and not used.
    int WriteICS(std::ostream& out, int options) override;
    // Through the installed PST converter (see PSTConversionHooks.h): fills the target
    // as an appointment and commits it; 0, or 2 when nothing was converted.
    int ConvertToPST(PSTConversionContext& context, const PSTMessagePtr& target) override;
    int ConvertToXML(std::ostream&) override { return 2; }
    int64_t GetSize() const override { return 0; }

    const std::shared_ptr<OLMAppointment>& GetItem() const { return m_item; }

private:
    std::shared_ptr<OLMAppointment> m_item;
    std::shared_ptr<OLMFileProxy> m_archive;
};

}  // namespace DrovaneMIMEEngineCommon
