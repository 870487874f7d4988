#pragma once
// Writes an archive contact as one vCard 3.0 object.
//
// Three flavours differ only in where the properties without a standard vCard
// place go: the general flavour collects them as text in the NOTE, the
// Apple-style flavour writes numbered item groups labelled with X-ABLabel, and
// the package flavour writes X- properties.
#include <cstdint>
#include <ostream>
#include <string>

class OLMContact;

namespace VCardFlavour {
constexpr int32_t General = 0;
constexpr int32_t Apple = 1;
constexpr int32_t Package = 2;
}  // namespace VCardFlavour

class OLMContactToVCFConverter {
public:
    explicit OLMContactToVCFConverter(int32_t flavour);
    virtual ~OLMContactToVCFConverter() = default;

    // Writes the whole vCard ("BEGIN:VCARD" to "END:VCARD\r\n"); answers 0.
    virtual int Convert(std::ostream& out, const OLMContact& contact);
    // The PHOTO line, when the contact has a picture.
    virtual void WritePhoto(std::ostream& out, const OLMContact& contact);
    // Further properties between the NOTE and the PHOTO; none here.
    virtual void WriteExtraProperties(std::ostream& out, const OLMContact& contact);
    // The NOTE line: the contact's plain notes, then the collected extra text
    // under "Additional Notes:", as one escaped and folded text value; nothing
    // when both are empty.
    virtual void WriteNote(std::ostream& out, const OLMContact& contact, const std::string& extraText,
                           const char* charset);

    int32_t GetFlavour() const { return m_flavour; }

private:
    int32_t m_flavour;
};
