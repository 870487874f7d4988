#pragma once
// The assets of an archive's items: a mail message, a contact, an appointment.
// Each names and describes its item for the progress display and the output
// file name, and writes the item in the form the output folders ask for.
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "engine/IAsset.h"
#include "olm/OLMEmailMessage.h"
#include "olm/OLMFileProxy.h"

class OLMContact;
class OLMAppointment;

namespace DrovaneMIMEEngineCommon {

// An item's subject or name, made safe for a file name (SanitizeFileName) the first
// time a store asks for it: most outputs (a mailbox, a merged calendar) never do, and
// a name outside plain ASCII costs a transliteration. Safe to ask from any thread.
class DeferredFileName {
public:
    void SetName(std::wstring name) { m_name = std::move(name); }
    std::wstring Get() const;

private:
    // A plain mutex, not a once flag: a once flag's first use ends in a system call,
    // and there is one per item.
    mutable std::mutex m_mutex;
    mutable bool m_made = false;
    mutable std::wstring m_name;  // given up once the file name is made
    mutable std::wstring m_fileName;
};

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
    // The subject made safe for a file name, made on first use.
    std::wstring GetFileName() const override { return m_safeName.Get(); }

    const std::shared_ptr<OLMEmailMessage>& GetItem() const { return m_item; }
    const std::shared_ptr<OLMFileProxy>& GetArchive() const { return m_archive; }
    time_t GetMessageTime() const { return m_messageTime; }
    const std::string& GetFromLine() const { return m_fromLine; }

private:
    std::shared_ptr<OLMEmailMessage> m_item;
    std::shared_ptr<OLMFileProxy> m_archive;
    std::string m_fromLine;
    time_t m_messageTime = 0;
    DeferredFileName m_safeName;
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
    // The display name made safe for a file name, made on first use.
    std::wstring GetFileName() const override { return m_safeName.Get(); }

    const std::shared_ptr<OLMContact>& GetItem() const { return m_item; }
    const std::shared_ptr<OLMFileProxy>& GetArchive() const { return m_archive; }

private:
    std::shared_ptr<OLMContact> m_item;
    std::shared_ptr<OLMFileProxy> m_archive;
    DeferredFileName m_safeName;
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
    // The subject made safe for a file name, made on first use.
    std::wstring GetFileName() const override { return m_safeName.Get(); }

    const std::shared_ptr<OLMAppointment>& GetItem() const { return m_item; }

private:
    std::shared_ptr<OLMAppointment> m_item;
    std::shared_ptr<OLMFileProxy> m_archive;
    DeferredFileName m_safeName;
};

}  // namespace DrovaneMIMEEngineCommon
