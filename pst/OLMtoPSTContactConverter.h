#pragma once
// One archive contact to one PST contact: names, addresses, telephone numbers, dates,
// categories, children, the e-mail and instant-messaging slots, a body gathering what
// has no property of its own, and the picture as a JPEG attachment. The message is
// committed.
#include <string>

#include "olm/OLMContact.h"
#include "olm/OLMFileProxy.h"
#include "pst/PSTConversionContext.h"

namespace DrovaneMIMEEngineCommon {

class OLMtoPSTContactConverter {
public:
    OLMtoPSTContactConverter(PSTConversionContext& context, OLMFileProxy* archive)
        : m_context(context), m_archive(archive) {}
    virtual ~OLMtoPSTContactConverter() = default;

    // 0, the message committed.
    virtual int Convert(const OLMContact& contact, const PSTMessage& message);
    // The picture, re-encoded as JPEG; a picture that does not decode is left out.
    virtual void AddContactPicture(const OLMContact& contact, const PSTMessage& message);
    virtual void ExtraStep(const OLMContact&, const PSTMessage&) {}
    virtual void WriteNotes(const OLMContact& contact, const std::wstring& notes, const PSTMessage& message);

private:
    void WriteEmailAddresses(const OLMContact& contact, const PSTMessage& message, std::wstring& notes,
                             const std::wstring& displayName);

    PSTConversionContext& m_context;
    [[maybe_unused]] OLMFileProxy* m_archive;
};

}  // namespace DrovaneMIMEEngineCommon
