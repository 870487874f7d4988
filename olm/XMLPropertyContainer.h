#pragma once
// Archive items read by MAPI property tag.
//
// Every item of an .olm archive is an XML element. An item class maps the MAPI
// property tags it knows (tag = property id << 16 | property type) to the names
// of child elements; the typed getters below read the text of the mapped child.
#include <pugixml.hpp>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// MAPI property tags that archive items answer or that their readers ask for.
namespace MapiTag {
constexpr uint32_t Importance = 0x00170003;            // integer
constexpr uint32_t Priority = 0x00260003;              // integer
constexpr uint32_t Subject = 0x0037001F;
constexpr uint32_t ClientSubmitTime = 0x00390040;      // sent time
constexpr uint32_t ConversationTopic = 0x0070001F;
constexpr uint32_t TransportMessageHeaders = 0x007D001E;
constexpr uint32_t MessageDeliveryTime = 0x0E060040;   // received time
constexpr uint32_t Body = 0x1000001F;                  // plain-text body
constexpr uint32_t HtmlText = 0x1013001F;              // HTML body, text form
constexpr uint32_t HtmlBinary = 0x10130102;            // HTML body, byte-array form
constexpr uint32_t InternetMessageId = 0x1035001F;
constexpr uint32_t InternetReferences = 0x1039001F;
constexpr uint32_t InReplyToId = 0x1042001F;
constexpr uint32_t InternetReturnPath = 0x1046001F;
constexpr uint32_t LastModificationTime = 0x30080040;
}  // namespace MapiTag

// Empty root of the item classes.
class IPropertyContainer {};

// One item element of an archive document, read by property tag.
//
// The class has no virtual destructor: items are owned through pointers (or
// vectors) of their own class, never deleted through this base, which is why
// its destructor is protected.
class IXMLPropertyContainer : public IPropertyContainer {
public:
    IXMLPropertyContainer() = default;
    explicit IXMLPropertyContainer(pugi::xml_node element) : m_element(element) {}
    IXMLPropertyContainer(const IXMLPropertyContainer&) = default;
    IXMLPropertyContainer& operator=(const IXMLPropertyContainer&) = default;

    // Name of the child element that holds `tag`, or nullptr when the item
    // has no element for it. This base version throws std::runtime_error
    // ("GetTagName must be implemented in Derived class.").
    virtual const char* GetTagName(uint32_t tag) const;

    // Each getter finds the first child element named for `tag` and reads its
    // text (all of its text and CDATA children, joined). A tag without an
    // element name, or an absent child, answers false.

    // Empties `value` first; true and the stored UTF-8 text when found.
    bool GetString(uint32_t tag, std::string& value) const;
    // Empties `value` first; true and the text as a wide string when found.
    bool GetWString(uint32_t tag, std::wstring& value) const;
    // True and the number when found (see ReadInteger); `value` is left
    // unchanged otherwise.
    bool GetInt(uint32_t tag, int& value) const;
    // True and the moment when the text is a date "YYYY-MM-DDTHH:MM:SS" (UTC).
    // An absent element, and an empty or unreadable text, answer false and
    // leave `value` unchanged: there is no date.
    bool GetTime(uint32_t tag, time_t& value) const;
    // True when found, with `value` set to whether the number is non-zero;
    // the answer says the value exists, the output says what it is.
    bool GetBool(uint32_t tag, bool& value) const;
    // The property's text, or empty; with escape, in iCalendar/vCard TEXT form
    // (escaped and folded).
    void GetTextValue(uint32_t tag, std::string& value, bool escape) const;

    // The item's element; empty when the item's document had none.
    pugi::xml_node Element() const { return m_element; }

    // Shared readers for the item classes.

    // The text of an element: its text and CDATA children joined in order
    // (comments and processing instructions between them are skipped); empty
    // for an empty handle or an element without text.
    static std::string ElementText(pugi::xml_node element);

    // A number as the archive writes it: leading white space, an optional
    // sign and digits, as C's atoi reads them; a following fraction and
    // exponent ("2.476E3", "1E0") are part of the number, so the value is read
    // whole and then truncated toward zero. Text that does not start with a
    // number reads as 0; values beyond the type's range are clamped.
    static int ReadInteger(std::string_view text);
    static int64_t ReadInteger64(std::string_view text);

    // A "YYYY-MM-DDTHH:MM:SS" text read as UTC. False for empty or unreadable
    // text (no date).
    static bool ReadTime(std::string_view text, time_t& value);

    // The "OPFCategoryCopyName" attributes of the "category" children of a
    // category list element, in document order; empty names are skipped.
    static std::vector<std::string> CategoryNames(pugi::xml_node list);

protected:
    ~IXMLPropertyContainer() = default;

    // The child element named for `tag`; empty when there is none.
    pugi::xml_node FindTagElement(uint32_t tag) const;

    pugi::xml_node m_element;
};

// Calls `visit(child)` for each child *element* of `parent`, in document
// order. Comments, processing instructions and stray text between the
// elements of a list are not entries of the list.
template <typename Visit>
void ForEachChildElement(pugi::xml_node parent, Visit&& visit) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) visit(child);
    }
}
