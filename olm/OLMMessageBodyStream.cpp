#include "olm/OLMMessageBodyStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/HeldText.h"
#include "olm/OLMFileProxy.h"
#include "olm/XMLValueLimit.h"

namespace {

constexpr size_t kReadBlock = size_t{1} << 20;
constexpr size_t kOutputBlock = 64 * 1024;
constexpr uint64_t kDefaultLargeDocument = uint64_t{16} << 20;
// Markup before the body that is still incomplete after this many bytes is not
// followed: the document is read whole instead. The values in markup (attributes,
// comments, CDATA sections) are cut before the markup is read, so a tag of a few
// long attributes is still followed.
constexpr size_t kMinPendingMarkup = size_t{1} << 20;
constexpr uint64_t kPendingValues = 4;
constexpr std::string_view kElementNames[kOLMBodyElementCount] = {"OPFMessageCopyBody", "OPFMessageCopyHTMLBody",
                                                                   "OPFMessageCopySource"};

bool IsXmlSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Walks the document's markup up to the start of a body element's content, and on
// from the end of that element to the next.
class BodyFinder {
public:
    enum class Step { More, Found, NoBody, Unsupported };

    // Markup longer than maxPending bytes is not followed.
    explicit BodyFinder(size_t maxPending) : m_maxPending(maxPending) {}

    // Lexes `bytes` on from where the last call stopped.
    Step Run(const ByteVector& bytes) {
        const char* data = reinterpret_cast<const char*>(bytes.data());
        const size_t n = bytes.size();
        while (m_pos < n) {
            if (data[m_pos] != '<') {
                const void* lt = std::memchr(data + m_pos, '<', n - m_pos);
                if (!lt) {
                    m_pos = n;
                    return Step::More;
                }
                m_pos = static_cast<size_t>(static_cast<const char*>(lt) - data);
                continue;
            }
            const std::string_view rest(data + m_pos, n - m_pos);
            size_t end = 0;
            Step step = Step::More;
            if (rest.size() < 9 && (std::string_view("<![CDATA[").starts_with(rest) ||
                                    std::string_view("<!--").starts_with(rest))) {
                step = Step::More;
            } else if (rest.starts_with("<!--")) {
                end = Find(rest, "-->", 4);
            } else if (rest.starts_with("<![CDATA[")) {
                end = Find(rest, "]]>", 9);
            } else if (rest.starts_with("<?")) {
                end = Find(rest, "?>", 2);
            } else if (rest.starts_with("<!")) {
                return Step::Unsupported;  // a document type declaration
            } else {
                end = TagEnd(rest);
                if (end != 0) step = Tag(rest.substr(0, end));
            }
            if (end == 0) {
                if (rest.size() > m_maxPending) return Step::Unsupported;
                return Step::More;
            }
            m_pos += end;
            if (step != Step::More) return step;
        }
        return Step::More;
    }

    // Offset of the element's content once Run answered Found.
    size_t ContentBegin() const { return m_pos; }
    // The element Run found.
    OLMBodyElement Found() const { return m_found; }
    // Goes on lexing at `pos`, past the end tag of the element found.
    void ResumeAt(size_t pos) { m_pos = pos; }

private:
    // Offset just past `close`, searched from `from`; 0 when not there yet.
    static size_t Find(std::string_view text, std::string_view close, size_t from) {
        const size_t at = text.find(close, from);
        return at == std::string_view::npos ? 0 : at + close.size();
    }

    // Offset just past the ">" of the tag at the start of text; 0 when incomplete.
    static size_t TagEnd(std::string_view text) {
        char quote = 0;
        for (size_t i = 1; i < text.size(); ++i) {
            const char c = text[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return i + 1;
            }
        }
        return 0;
    }

    Step Tag(std::string_view tag) {
        if (tag[1] == '/') {
            if (m_depth > 0) --m_depth;
            if (m_depth == 1 && m_inEmail) return Step::NoBody;   // the first message ended
            if (m_depth == 0 && m_inEmails) return Step::NoBody;  // the first list ended
            return Step::More;
        }
        size_t nameEnd = 1;
        while (nameEnd < tag.size() && !IsXmlSpace(static_cast<unsigned char>(tag[nameEnd])) && tag[nameEnd] != '/' &&
               tag[nameEnd] != '>')
            ++nameEnd;
        const std::string_view name = tag.substr(1, nameEnd - 1);
        const bool empty = tag.size() >= 2 && tag[tag.size() - 2] == '/';
        if (m_depth == 0 && name == "emails" && !m_emailsSeen) {
            m_emailsSeen = true;
            m_inEmails = true;
        } else if (m_depth == 1 && m_inEmails && name == "email" && !m_emailSeen) {
            m_emailSeen = true;
            m_inEmail = true;
        } else if (m_depth == 2 && m_inEmail && !empty) {
            for (size_t k = 0; k < kOLMBodyElementCount; ++k) {
                if (name != kElementNames[k] || m_seen[k]) continue;
                // Only the first element of a name is the message's (the parse reads the first).
                m_seen[k] = true;
                m_found = static_cast<OLMBodyElement>(k);
                return Step::Found;
            }
        } else if (m_depth == 2 && m_inEmail) {
            for (size_t k = 0; k < kOLMBodyElementCount; ++k)
                if (name == kElementNames[k]) m_seen[k] = true;
        }
        if (!empty) ++m_depth;
        return Step::More;
    }

    size_t m_maxPending;
    std::array<bool, kOLMBodyElementCount> m_seen{};
    OLMBodyElement m_found = OLMBodyElement::Text;
    size_t m_pos = 0;
    int m_depth = 0;
    bool m_emailsSeen = false, m_inEmails = false, m_emailSeen = false, m_inEmail = false;
};

// Follows a body element's content up to its end tag, checking that it holds only
// text, CDATA sections and comments.
class ContentScanner {
public:
    enum class Step { More, End, Unsupported };

    explicit ContentScanner(std::string_view name) : m_name(name) {}

    // Scans n bytes that lie at `offset` in the entry; at End, `used` counts the
    // bytes up to and including the end tag's ">".
    Step Feed(const char* data, size_t n, uint64_t offset, size_t& used) {
        for (size_t i = 0; i < n; ++i) {
            const char c = data[i];
            if (c == '\0') return Step::Unsupported;
            switch (m_state) {
                case State::Text: {
                    const void* lt = std::memchr(data + i, '<', n - i);
                    const size_t stop = lt ? static_cast<size_t>(static_cast<const char*>(lt) - data) : n;
                    if (std::memchr(data + i, '\0', stop - i)) return Step::Unsupported;
                    if (!lt) return Step::More;
                    i = stop;
                    m_endTag = offset + i;
                    m_markup.clear();
                    m_state = State::Markup;
                    break;
                }
                case State::Markup:
                    m_markup += c;
                    if (m_markup == "!--") {
                        m_state = State::Comment;
                        m_marks = 0;
                    } else if (m_markup == "![CDATA[") {
                        m_state = State::CData;
                        m_marks = 0;
                    } else if (m_markup == "/") {
                        m_state = State::EndName;
                        m_matched = 0;
                    } else if (!std::string_view("!--").starts_with(m_markup) &&
                               !std::string_view("![CDATA[").starts_with(m_markup)) {
                        return Step::Unsupported;
                    }
                    break;
                case State::Comment:
                case State::CData: {
                    const char mark = m_state == State::Comment ? '-' : ']';
                    if (c == mark) {
                        ++m_marks;
                    } else if (c == '>' && m_marks >= 2) {
                        m_state = State::Text;
                    } else {
                        m_marks = 0;
                    }
                    break;
                }
                case State::EndName:
                    if (m_matched < m_name.size()) {
                        if (c != m_name[m_matched++]) return Step::Unsupported;
                        break;
                    }
                    m_state = State::EndSpace;
                    [[fallthrough]];
                case State::EndSpace:
                    if (c == '>') {
                        used = i + 1;
                        return Step::End;
                    }
                    if (!IsXmlSpace(static_cast<unsigned char>(c))) return Step::Unsupported;
                    break;
            }
        }
        return Step::More;
    }

    // Entry offset of the end tag's "<" once Feed answered End.
    uint64_t EndTag() const { return m_endTag; }

private:
    enum class State { Text, Markup, Comment, CData, EndName, EndSpace };
    std::string_view m_name;
    State m_state = State::Text;
    std::string m_markup;
    size_t m_marks = 0;
    size_t m_matched = 0;
    uint64_t m_endTag = 0;
};

// Decodes element content as the XML parser does with line-end normalisation and
// escapes on: "\r\n" and a lone "\r" become "\n"; the five named entities and
// decimal and hexadecimal character references are replaced, anything else after
// "&" is kept as it is; a run of text that is only white space between markup is
// dropped; a character reference to U+0000 ends the text of its run.
class TextDecoder {
public:
    explicit TextDecoder(const std::function<void(std::string_view)>& sink) : m_sink(sink) { m_out.reserve(kOutputBlock); }

    void Feed(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (m_state == State::Text && !m_skipLF) {
                // Plain characters go out in one piece.
                size_t end = i;
                while (end < n && data[end] != '<' && data[end] != '&' && data[end] != '\r') ++end;
                if (end > i) {
                    Emit(data + i, end - i);
                    i = end - 1;
                    continue;
                }
            }
            Char(data[i]);
        }
    }

    void Finish() {
        if (m_state == State::Reference || m_state == State::Named) Emit(m_raw.data(), m_raw.size());
        if (!m_out.empty()) m_sink(m_out);
        m_out.clear();
    }

private:
    enum class State { RunStart, Text, Muted, Reference, Named, Markup, Comment, CData };

    void Emit(const char* p, size_t n) {
        m_out.append(p, n);
        if (m_out.size() >= kOutputBlock) {
            m_sink(m_out);
            m_out.clear();
        }
    }
    void Emit(char c) { Emit(&c, 1); }

    void StartRun() {
        m_state = State::RunStart;
        m_space.Clear();
        m_skipLF = false;
    }

    void Char(char c) {
        switch (m_state) {
            case State::RunStart:
                if (IsXmlSpace(static_cast<unsigned char>(c))) {
                    m_space.Append(c);
                    return;
                }
                if (c == '<') {
                    m_space.Clear();
                    StartMarkup();  // only white space: no text
                    return;
                }
                m_state = State::Text;
                m_space.Release([this](std::string_view held) {
                    for (char s : held) TextChar(s);
                });
                TextChar(c);
                return;
            case State::Text: TextChar(c); return;
            case State::Muted:
                if (c == '<') StartMarkup();
                return;
            case State::Reference: ReferenceChar(c); return;
            case State::Named: NamedChar(c); return;
            case State::Markup:
                m_markup += c;
                if (m_markup == "!--" || m_markup == "![CDATA[") {
                    m_state = m_markup.size() == 3 ? State::Comment : State::CData;
                    m_marks = 0;
                    m_skipLF = false;
                }
                return;
            case State::Comment:
                if (c == '-') {
                    ++m_marks;
                } else if (c == '>' && m_marks >= 2) {
                    StartRun();
                } else {
                    m_marks = 0;
                }
                return;
            case State::CData: CDataChar(c); return;
        }
    }

    void StartMarkup() {
        m_state = State::Markup;
        m_markup.clear();
    }

    void TextChar(char c) {
        if (m_skipLF) {
            m_skipLF = false;
            if (c == '\n') return;
        }
        switch (c) {
            case '<': StartMarkup(); break;
            case '\r':
                Emit('\n');
                m_skipLF = true;
                break;
            case '&':
                m_state = State::Reference;
                m_raw = "&";
                break;
            default: Emit(c); break;
        }
    }

    // After "&": "#" starts a character reference, a letter maybe an entity name.
    void ReferenceChar(char c) {
        if (m_raw.size() == 1) {
            if (c == '#') {
                m_raw += c;
                return;
            }
            m_state = State::Named;
            NamedChar(c);
            return;
        }
        if (m_raw.size() == 2 && c == 'x') {
            m_raw += c;
            m_hex = true;
            m_code = 0;
            return;
        }
        if (m_raw.size() == 2) {
            m_hex = false;
            m_code = 0;
        }
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (m_hex && ((c | ' ') >= 'a' && (c | ' ') <= 'f')) digit = (c | ' ') - 'a' + 10;
        const size_t digitsSeen = m_raw.size() - (m_hex ? 3 : 2);
        if (digit >= 0) {
            m_code = m_code * (m_hex ? 16u : 10u) + static_cast<uint32_t>(digit);
            m_raw += c;
            return;
        }
        if (c == ';' && digitsSeen > 0) {
            m_state = State::Text;
            EmitCode(m_code);
            return;
        }
        CancelReference(c);
    }

    void NamedChar(char c) {
        static constexpr std::string_view kNames[] = {"amp;", "apos;", "gt;", "lt;", "quot;"};
        static constexpr char kValues[] = {'&', '\'', '>', '<', '"'};
        m_raw += c;
        const std::string_view name = std::string_view(m_raw).substr(1);
        bool prefix = false;
        for (size_t k = 0; k < std::size(kNames); ++k) {
            if (name == kNames[k]) {
                m_state = State::Text;
                Emit(kValues[k]);
                return;
            }
            if (kNames[k].starts_with(name)) prefix = true;
        }
        if (prefix) return;
        m_raw.pop_back();
        CancelReference(c);
    }

    // Not a reference after all: its characters stay as they were.
    void CancelReference(char c) {
        m_state = State::Text;
        Emit(m_raw.data(), m_raw.size());
        TextChar(c);
    }

    void EmitCode(uint32_t ch) {
        if (ch == 0) {
            m_state = State::Muted;  // the parser's text ends at the NUL it writes
            return;
        }
        char bytes[4];
        size_t n = 0;
        if (ch < 0x80) {
            bytes[n++] = static_cast<char>(ch);
        } else if (ch < 0x800) {
            bytes[n++] = static_cast<char>(static_cast<uint8_t>(0xC0 | (ch >> 6)));
            bytes[n++] = static_cast<char>(static_cast<uint8_t>(0x80 | (ch & 0x3F)));
        } else if (ch < 0x10000) {
            bytes[n++] = static_cast<char>(static_cast<uint8_t>(0xE0 | (ch >> 12)));
            bytes[n++] = static_cast<char>(static_cast<uint8_t>(0x80 | ((ch >> 6) & 0x3F)));
            bytes[n++] = static_cast<char>(static_cast<uint8_t>(0x80 | (ch & 0x3F)));
        } else {
            bytes[n++] = static_cast<char>(static_cast<uint8_t>(0xF0 | (ch >> 18)));
            bytes[n++] = static_cast<char>(static_cast<uint8_t>(0x80 | ((ch >> 12) & 0x3F)));
            bytes[n++] = static_cast<char>(static_cast<uint8_t>(0x80 | ((ch >> 6) & 0x3F)));
            bytes[n++] = static_cast<char>(static_cast<uint8_t>(0x80 | (ch & 0x3F)));
        }
        Emit(bytes, n);
    }

    void CDataChar(char c) {
        if (m_skipLF) {
            m_skipLF = false;
            if (c == '\n') return;
        }
        if (c == ']') {
            ++m_marks;
            return;
        }
        if (c == '>' && m_marks >= 2) {
            for (size_t k = 2; k < m_marks; ++k) Emit(']');
            StartRun();
            return;
        }
        for (; m_marks > 0; --m_marks) Emit(']');
        if (c == '\r') {
            Emit('\n');
            m_skipLF = true;
        } else {
            Emit(c);
        }
    }

    const std::function<void(std::string_view)>& m_sink;
    std::string m_out;
    State m_state = State::RunStart;
    HeldText m_space;       // leading white space of the run, held until the run shows text
    std::string m_raw;      // the reference read so far
    std::string m_markup;
    size_t m_marks = 0;
    uint32_t m_code = 0;
    bool m_hex = false;
    bool m_skipLF = false;
};

}  // namespace

uint64_t LargeMessageDocumentBytes() {
    static const uint64_t bytes = [] {
        const char* value = std::getenv("MENVARA_LARGE_DOCUMENT_BYTES");
        if (!value || !*value) return kDefaultLargeDocument;
        char* end = nullptr;
        const unsigned long long parsed = std::strtoull(value, &end, 10);
        return (*end == '\0' && parsed > 0) ? static_cast<uint64_t>(parsed) : kDefaultLargeDocument;
    }();
    return bytes;
}

std::string_view OLMBodyElementName(OLMBodyElement element) { return kElementNames[static_cast<size_t>(element)]; }

std::vector<std::string> OLMBodyElementNames() { return {kElementNames, kElementNames + kOLMBodyElementCount}; }

bool OLMDeferredBodies::Any() const {
    for (const auto& text : texts)
        if (text) return true;
    return false;
}

const OLMDeferredText* OLMDeferredBodies::Find(OLMBodyElement element) const {
    const auto& text = texts[static_cast<size_t>(element)];
    return text ? &*text : nullptr;
}

bool ReadMessageDocumentWithoutBody(OLMFileProxy& proxy, uint64_t position, uint64_t keepLimit, ByteVector& bytes,
                                    OLMDeferredBodies& deferred, std::vector<XMLValueCut>* cuts, uint64_t valueLimit,
                                    uint64_t itemBudget) {
    deferred = {};
    if (!proxy.OpenEntryAt(position)) return false;
    ByteVector kept;
    BodyFinder finder(static_cast<size_t>(std::max<uint64_t>(kMinPendingMarkup, kPendingValues * valueLimit)));
    std::optional<ContentScanner> content;
    enum class Phase { Before, Content, After } phase = Phase::Before;
    OLMBodyElement element = OLMBodyElement::Text;
    size_t contentKept = 0;     // where the element's content starts in `kept`
    uint64_t contentEntry = 0;  // and in the entry
    bool dropping = false;
    // Entry offset minus offset in `kept` of the bytes kept last: left-out content
    // makes the two differ.
    uint64_t shift = 0;
    uint64_t offset = 0;  // entry offset of the block
    const auto block = std::make_unique_for_overwrite<unsigned char[]>(kReadBlock);
    bool ok = true;

    // One block may hold the end of one element and the start of the next: the
    // phases take turns over it. `at` is the entry offset of data[0].
    auto take = [&](const unsigned char* data, size_t count, uint64_t at) -> bool {
        offset = at;
        // Values cut before these bytes make entry and kept offsets differ by more.
        if (phase != Phase::Content) shift = offset - kept.size();
        size_t i = 0;
        while (i < count) {
            if (phase == Phase::After) {
                kept.insert(kept.end(), data + i, data + count);
                return true;
            }
            if (phase == Phase::Before) {
                const size_t appended = count - i;
                kept.insert(kept.end(), data + i, data + count);
                i = count;
                const auto step = finder.Run(kept);
                if (step == BodyFinder::Step::Unsupported) return false;
                if (step == BodyFinder::Step::NoBody) phase = Phase::After;
                if (step != BodyFinder::Step::Found) return true;
                // The bytes kept past the start tag are content: they lie at the end
                // of this block, and are scanned as such.
                element = finder.Found();
                contentKept = finder.ContentBegin();
                if (kept.size() - contentKept > appended) return false;  // cannot happen: the tag ended in this block
                contentEntry = contentKept + shift;
                i = count - (kept.size() - contentKept);
                kept.resize(contentKept);
                content.emplace(OLMBodyElementName(element));
                dropping = false;
                phase = Phase::Content;
                continue;
            }
            size_t used = 0;
            const auto step = content->Feed(reinterpret_cast<const char*>(data + i), count - i, offset + i, used);
            if (step == ContentScanner::Step::Unsupported) return false;
            const size_t keep = step == ContentScanner::Step::End ? used : count - i;
            if (!dropping) {
                // Checked before the bytes are kept: the buffer never grows past the limit.
                if (kept.size() - contentKept + keep > keepLimit) {
                    kept.resize(contentKept);
                    dropping = true;
                } else {
                    kept.insert(kept.end(), data + i, data + i + keep);
                }
            }
            i += keep;
            if (step == ContentScanner::Step::End) {
                if (dropping) {
                    const std::string end = "</" + std::string(OLMBodyElementName(element)) + ">";
                    kept.insert(kept.end(), end.begin(), end.end());
                    deferred.texts[static_cast<size_t>(element)] = OLMDeferredText{position, contentEntry, content->EndTag()};
                }
                shift = offset + i - kept.size();
                finder.ResumeAt(kept.size());
                phase = Phase::Before;
            }
        }
        return true;
    };

    // Values other than the bodies are cut on the way in, so that none lies in
    // memory whole; what is kept reaches `take` in runs of consecutive entry bytes.
    XMLValueLimiter limiter(valueLimit, OLMBodyElementNames(), itemBudget);
    const XMLValueLimiter::Emit emit = [&](const char* data, size_t length, uint64_t at) {
        if (ok && !take(reinterpret_cast<const unsigned char*>(data), length, at)) ok = false;
    };
    for (;;) {
        const int64_t n = proxy.Read(block.get(), kReadBlock);
        if (n < 0) {
            ok = false;  // damaged: the whole-entry read says how
            break;
        }
        if (n == 0) break;
        limiter.Feed(reinterpret_cast<const char*>(block.get()), static_cast<size_t>(n), emit);
        if (!ok) break;
        if (kept.size() > proxy.GetWholeEntryLimit() || limiter.MarkupTooLarge()) {
            ok = false;
            break;
        }
    }
    proxy.CloseEntry();
    if (ok) limiter.Finish(emit);
    if (!ok || phase == Phase::Content) {
        deferred = {};
        return false;
    }
    bytes.insert(bytes.end(), kept.begin(), kept.end());
    if (cuts) *cuts = limiter.Cuts();
    return true;
}

bool ReadDeferredText(OLMFileProxy& proxy, const OLMDeferredText& text,
                      const std::function<void(std::string_view)>& sink) {
    return ReadDeferredTextWhile(proxy, text, [&](std::string_view piece) {
        sink(piece);
        return true;
    });
}

bool ReadDeferredTextWhile(OLMFileProxy& proxy, const OLMDeferredText& text,
                           const std::function<bool(std::string_view)>& sink) {
    if (!proxy.OpenEntryAt(text.entry) || !proxy.Seek(text.begin, 0)) {
        proxy.CloseEntry();
        return false;
    }
    bool more = true;
    const std::function<void(std::string_view)> decoded = [&](std::string_view piece) {
        if (more) more = sink(piece);
    };
    TextDecoder decoder(decoded);
    const auto block = std::make_unique_for_overwrite<unsigned char[]>(kReadBlock);
    uint64_t left = text.end - text.begin;
    bool ok = true;
    while (left > 0 && more) {
        const int64_t n = proxy.Read(block.get(), std::min<uint64_t>(left, kReadBlock));
        if (n <= 0) {
            ok = false;
            break;
        }
        decoder.Feed(reinterpret_cast<const char*>(block.get()), static_cast<size_t>(n));
        left -= static_cast<uint64_t>(n);
    }
    proxy.CloseEntry();
    if (more) decoder.Finish();
    return ok;
}
