#pragma once
// One vCard text to one PST contact. Properties are written while the text is parsed;
// values without a PST property of their own are gathered as lines of the body. Only
// the first VCARD of the text is read: a file of several cards is cut into its cards
// first (SplitVCards), one contact each. The caller prepares and commits the message.
#include <cstdint>
#include <istream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formats/VCFParser.h"
#include "pst/PSTConversionContext.h"

namespace DrovaneMIMEEngineCommon {

// Seconds since 1970 UTC of the date at the start of a vCard date value: "1980-01-01",
// "19800101", either followed by a time that is ignored. False for anything else
// (also a date without a year).
bool ParseVCardDate(const std::string& value, int64_t& seconds);

// The cards of a vCard text, each from its BEGIN line to its END line (cards nested in a
// card stay inside it). A text that holds no card, that the tokenizer rejects, or whose
// cards the line scan does not find as the tokenizer does, is answered as one piece.
// `cards` receives the number of cards the tokenizer found.
std::vector<std::string_view> SplitVCards(std::string_view text, size_t& cards);

class VCFToPSTContactConverter : public VCFParser {
public:
    explicit VCFToPSTContactConverter(PSTConversionContext& context);

    // Parses the whole text of the stream's buffer into the message: 0 when parsed, 2
    // when the tokenizer rejected the text (properties of the lines before stay) or the
    // text holds no contact (no BEGIN:VCARD line, or a card that ends with the text
    // before any line of its own: white space, a lone BEGIN).
    int Convert(std::istream& in, const PSTMessage& message);
    int ConvertText(std::string_view text, const PSTMessage& message);
    // Why the last conversion answered 2; empty after an answer of 0.
    const std::string& Problem() const { return m_problem; }
    // The last text's card ended with the text, without an END:VCARD line.
    bool CardCutShort() const { return m_cardsBegun > 0 && !m_firstCardEnded; }

    void OnProperty(const ContentLineProperty& line, const std::string& value) override;
    void OnBeginComponent(int32_t component) override;
    void OnEndComponent(int32_t component) override;
    void Reset() override;

private:
    void WriteName(const std::string& value);
    void WriteTelephone(const std::set<std::string>& types, const std::wstring& number);
    void WriteAddress(const std::set<std::string>& types, const std::string& value);
    void WriteEmail(const std::wstring& address);
    void WriteInstantMessaging(const std::wstring& handle);
    void WritePhoto(const ContentLineProperty& line, const std::string& value);
    void Overflow(const std::wstring& label, const std::wstring& text);
    bool Has(uint32_t tag) const;
    std::wstring ContactName() const;  // the display name written so far

    PSTConversionContext& m_context;
    PSTMessage m_message;
    std::wstring m_overflow;
    std::wstring m_note;
    std::set<std::string> m_addressSlots;
    std::vector<std::wstring> m_categories;
    int m_cardsBegun = 0;
    bool m_firstCardEnded = false;
    size_t m_cardLines = 0;  // property lines of the card read, VERSION aside
    std::string m_problem;
};

}  // namespace DrovaneMIMEEngineCommon
