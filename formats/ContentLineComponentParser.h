#pragma once
// The common machinery of the iCalendar and vCard parsers (ICSParser, VCFParser).
//
// Runs the content-line tokenizer over a whole text and turns it into virtual calls:
// one OnProperty per property line with its parameters and complete decoded value, and
// one OnBeginComponent / OnEndComponent per BEGIN / END of a component the concrete
// parser knows. Subclasses decide what happens to each property; they read the
// component stack to know where a property stands.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/AsciiCase.h"
#include "common/DVContainerData.h"
#include "common/TextHelpers.h"
#include "formats/ContentLineParser.h"

namespace DrovaneMIMEEngineCommon {

using DrovaneStringUtilities::ContentLineParameters;

// One content line as the parser keeps it.
struct ContentLineProperty {
    static constexpr int32_t kBegin = 0;
    static constexpr int32_t kEnd = 1;
    static constexpr int32_t kProperty = 2;

    int32_t kind = kProperty;
    std::string name;                  // as written; empty for BEGIN and END
    ContentLineParameters parameters;  // in the order written; empty for BEGIN and END
    // The value was base64 that did not decode to its end: the tokenizer kept the bytes
    // before the fault and dropped the rest.
    bool valueLostCharacters = false;
};

// The formats' names and keywords compare without regard to ASCII case.
using DrovaneStringUtilities::EqualsNoCase;

// Answers of Parse.
namespace ParseStatus {
inline constexpr int32_t Accepted = 0;
inline constexpr int32_t Rejected = 2;
}  // namespace ParseStatus

class ContentLineComponentParser {
public:
    virtual ~ContentLineComponentParser() = default;

    ContentLineComponentParser(const ContentLineComponentParser&) = delete;
    ContentLineComponentParser& operator=(const ContentLineComponentParser&) = delete;

    // Parses the whole byte vector of the container, whatever its read position.
    // 0 when the tokenizer accepted the whole text, 2 when it rejected it (or when no
    // text was given). Calls already made to the subclass before a rejection stand.
    int32_t Parse(const std::shared_ptr<DVVectorData>& text);
    // The same over bytes the caller holds.
    int32_t ParseBytes(const char* bytes, size_t length);
    int32_t ParseBytes(std::string_view text) { return ParseBytes(text.data(), text.size()); }

    // One property line (kind 2) with its decoded value, after the value has ended.
    virtual void OnProperty(const ContentLineProperty& line, const std::string& value) = 0;
    // A known component began; its code is already on top of the component stack.
    virtual void OnBeginComponent(int32_t component) = 0;
    // A known component ends; its code is still on top of the component stack.
    virtual void OnEndComponent(int32_t component) = 0;
    // Forgets everything of the previous parse. Subclasses that keep state of their own
    // replace it, call this one and clear their state. Parse calls it first.
    virtual void Reset();

    // The innermost open known component, or -1 when none is open.
    int32_t TopComponent() const { return m_componentStack.empty() ? -1 : m_componentStack.back(); }

protected:
    // names[i] is the component name of code i (compared without regard to case).
    explicit ContentLineComponentParser(const std::vector<std::string_view>& names) : m_componentNames(names) {}

    // Lines whose value has not ended yet; the back is the line being read. BEGIN and
    // END lines stay until the next Reset, so the queue also tells whether a BEGIN has
    // been seen.
    std::deque<ContentLineProperty> m_pendingLines;
    // The value of the current line as the tokenizer delivers it.
    std::string m_valueBytes;
    // The known components open at this point, innermost at the back.
    std::deque<int32_t> m_componentStack;

private:
    static void PropertyCallback(void* userData, const char* name, const ::ContentLineParameter* parameters);
    static void ValueCallback(void* userData, const char* bytes, int32_t length);

    void HandleProperty(const char* name, const ::ContentLineParameter* parameters);
    void HandleValue(const char* bytes, int32_t length);
    void EndValue();
    int32_t ComponentCode(const std::string& value) const;

    std::vector<std::string_view> m_componentNames;
    const ContentLineParser* m_tokenizer = nullptr;  // the one at work during ParseBytes
};

}  // namespace DrovaneMIMEEngineCommon
