/*
 * Feeds a whole text to a content-line tokenizer and turns its two callbacks into virtual calls on
 * the subclass. The property callback queues the line with its name and parameters; the value
 * callback gathers bytes until a null pointer marks the end of the value, and only then is the
 * line acted on. BEGIN and END values move a stack of component codes, while other lines go to
 * OnProperty. The queue, the value buffer and the stack are shared with the subclass.
 */
#include "formats/ContentLineComponentParser.h"

#include "common/DiagnosticStream.h"

#include <climits>
#include <cstdio>
#include <iostream>

namespace DrovaneMIMEEngineCommon {

namespace {

struct TokenizerDeleter {
    void operator()(ContentLineParser* parser) const { ContentLineParser::Free(parser); }
};
using TokenizerPtr = std::unique_ptr<ContentLineParser, TokenizerDeleter>;

}  // namespace

int32_t ContentLineComponentParser::Parse(const std::shared_ptr<DVVectorData>& text) {
    if (!text) {
        Reset();
        return ParseStatus::Rejected;
    }
    const std::vector<unsigned char>& bytes = *text->Container();
    return ParseBytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

int32_t ContentLineComponentParser::ParseBytes(const char* bytes, size_t length) {
    // Clearing comes before anything can fail, so a rejection leaves no lines or open components
    // of the previous parse behind.
    Reset();
    // Owned by a guard so that an exception thrown by a subclass's handler still frees it.
    TokenizerPtr tokenizer(ContentLineParser::Create());
    if (!tokenizer) return ParseStatus::Rejected;
    ContentLineParser::SetUserData(tokenizer.get(), this);
    ContentLineParser::SetPropertyCallback(tokenizer.get(), &PropertyCallback);
    ContentLineParser::SetValueCallback(tokenizer.get(), &ValueCallback);
    // Declared after the tokenizer's guard and so destroyed before it: m_tokenizer is null again
    // by the time the tokenizer is freed, also when a handler throws.
    struct Forget {
        const ContentLineParser*& tokenizer;
        ~Forget() { tokenizer = nullptr; }
    } forget{m_tokenizer};
    m_tokenizer = tokenizer.get();

    // The tokenizer counts in 32 bits; longer texts go in pieces, the final flag on the last.
    static const char kEmpty[1] = {0};
    if (bytes == nullptr) length = 0;
    const char* next = length == 0 ? kEmpty : bytes;
    size_t left = length;
    // The loop runs at least once, so an empty text still gets its final Feed. A text of INT32_MAX
    // + 5 bytes goes as INT32_MAX bytes with isFinal 0, then 5 bytes with isFinal 1.
    do {
        const size_t piece = left < static_cast<size_t>(INT32_MAX) ? left : static_cast<size_t>(INT32_MAX);
        left -= piece;
        const int isFinal = left == 0 ? 1 : 0;
        if (ContentLineParser::Feed(tokenizer.get(), next, static_cast<int32_t>(piece), isFinal) != 1) {
            return ParseStatus::Rejected;
        }
        next += piece;
    } while (left > 0);
    return ParseStatus::Accepted;
}

void ContentLineComponentParser::Reset() {
    m_valueBytes.clear();
    m_componentStack.clear();
    m_pendingLines.clear();
}

void ContentLineComponentParser::PropertyCallback(void* userData, const char* name,
                                                  const ::ContentLineParameter* parameters) {
    static_cast<ContentLineComponentParser*>(userData)->HandleProperty(name, parameters);
}

void ContentLineComponentParser::ValueCallback(void* userData, const char* bytes, int32_t length) {
    static_cast<ContentLineComponentParser*>(userData)->HandleValue(bytes, length);
}

void ContentLineComponentParser::HandleProperty(const char* name, const ::ContentLineParameter* parameters) {
    const std::string_view propertyName = name != nullptr ? std::string_view(name) : std::string_view();
    // BEGIN is the one name accepted while the queue is empty. Which component it opens is known
    // only when its value has ended.
    if (EqualsNoCase(propertyName, "BEGIN")) {
        ContentLineProperty line;
        line.kind = ContentLineProperty::kBegin;
        m_pendingLines.push_back(std::move(line));
        return;
    }
    if (m_pendingLines.empty()) {
        // Nothing has begun yet: the property belongs to no component and is dropped.
        DV_ERROR("Property encountered with no BEGIN:\n");
        return;
    }
    ContentLineProperty line;
    if (EqualsNoCase(propertyName, "END")) {
        line.kind = ContentLineProperty::kEnd;
    } else {
        line.kind = ContentLineProperty::kProperty;
        line.name.assign(propertyName);
        if (parameters != nullptr) {
            // The array carries no count; an entry with a null name ends it. The strings are
            // copied because the tokenizer reuses its buffer after this callback.
            for (const ::ContentLineParameter* p = parameters; p->name != nullptr; ++p) {
                line.parameters.emplace_back(p->name, p->value != nullptr ? p->value : "");
            }
        }
    }
    m_pendingLines.push_back(std::move(line));
}

void ContentLineComponentParser::HandleValue(const char* bytes, int32_t length) {
    // An empty queue means that HandleProperty dropped this line, so its value is dropped too.
    if (m_pendingLines.empty()) return;
    if (bytes != nullptr) {
        if (length > 0) m_valueBytes.append(bytes, static_cast<size_t>(length));
        return;
    }
    EndValue();
}

void ContentLineComponentParser::EndValue() {
    // The bytes leave the member before a handler runs, so the next value starts empty whatever
    // the handler does.
    std::string value = std::move(m_valueBytes);
    m_valueBytes.clear();
    ContentLineProperty& line = m_pendingLines.back();
    switch (line.kind) {
        case ContentLineProperty::kProperty: {
            // The handler gets its own copy: it may look at or change the queue.
            ContentLineProperty current = std::move(line);
            // This has to be read during the callback: the tokenizer clears the flag right after
            // delivering the end of the value.
            current.valueLostCharacters = ContentLineParser::ValueLostCharacters(m_tokenizer) != 0;
            m_pendingLines.pop_back();
            OnProperty(current, value);
            break;
        }
        case ContentLineProperty::kBegin: {
            const int32_t code = ComponentCode(value);
            // An unknown component leaves the stack alone, so properties inside it are reported
            // with the enclosing known component on top.
            if (code >= 0) {
                m_componentStack.push_back(code);
                OnBeginComponent(code);
            }
            break;
        }
        case ContentLineProperty::kEnd: {
            const int32_t code = ComponentCode(value);
            // Only the innermost component can end: with codes 0 and 1 open and 1 on top, an END
            // for 0 changes nothing.
            if (code >= 0 && !m_componentStack.empty() && m_componentStack.back() == code) {
                OnEndComponent(code);
                // The handler may have changed the stack; pop only what is still ours.
                if (!m_componentStack.empty()) m_componentStack.pop_back();
            }
            break;
        }
        default:
            break;
    }
}

int32_t ContentLineComponentParser::ComponentCode(const std::string& value) const {
    for (size_t i = 0; i < m_componentNames.size(); ++i) {
        if (EqualsNoCase(value, m_componentNames[i])) return static_cast<int32_t>(i);
    }
    return -1;
}

}  // namespace DrovaneMIMEEngineCommon
