#pragma once
// The vCard parser base (vCard 2.1, 3.0 and 4.0 text to one virtual call per property
// and per begin and end of VCARD), and VCFToContactViewConverter, which collects the
// main fields of a contact into a contact view.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/ContentLineComponentParser.h"

namespace DrovaneMIMEEngineCommon {

// Component code of VCFParser.
namespace VCFComponent {
inline constexpr int32_t VCard = 0;
}  // namespace VCFComponent

// TYPE codes of VCFParser::GetTypeParameter.
namespace VCFType {
inline constexpr int32_t Home = 0;
inline constexpr int32_t Work = 1;
inline constexpr int32_t Other = 2;
}  // namespace VCFType

class VCFParser : public ContentLineComponentParser {
public:
    VCFParser();

    // The kind of a TEL, ADR or EMAIL line: the first piece of the first TYPE parameter
    // (split at commas) decides, HOME 0, WORK 1, anything else 2. Without a TYPE
    // parameter a vCard 2.1 bare HOME or WORK parameter decides; otherwise 0.
    static int32_t GetTypeParameter(const ContentLineParameters& parameters);
};

// The fields of one contact.
struct VCFContactView {
    std::wstring displayName;
    std::string uid;  // as written
    // Keyed by the TYPE code; each list in the order met.
    std::map<int32_t, std::vector<std::wstring>> addresses;
    std::map<int32_t, std::vector<std::wstring>> phones;
    std::map<int32_t, std::vector<std::wstring>> emails;
    std::wstring note;
    std::wstring organization;
    std::wstring title;
    // Every name, telephone number, address, note and e-mail address, each followed by LF.
    std::wstring allText;
    // "Name: ", "Phone: " and "E-Mail: " lines, each ended by LF.
    std::wstring summary;
};

class VCFToContactViewConverter : public VCFParser {
public:
    VCFToContactViewConverter();

    void OnProperty(const ContentLineProperty& line, const std::string& value) override;
    void OnBeginComponent(int32_t) override {}
    void OnEndComponent(int32_t) override {}
    void Reset() override;

    const VCFContactView& GetView() const { return m_view; }

private:
    // FN and N replace the display name only with a longer one (counted in characters).
    void OfferDisplayName(const std::wstring& name);

    VCFContactView m_view;
};

}  // namespace DrovaneMIMEEngineCommon
