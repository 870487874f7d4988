#include "olm/OLMMessageBodyStream.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "olm/OLMFileProxy.h"

namespace {

constexpr size_t kReadBlock = size_t{1} << 20;
constexpr size_t kOutputBlock = 64 * 1024;
constexpr uint64_t kDefaultLargeDocument = uint64_t{16} << 20;
// Markup before the body that is still incomplete after this many bytes (a comment
// of many megabytes, say) is not followed: the document is read whole instead.
constexpr size_t kMaxPendingMarkup = size_t{1} << 20;
constexpr std::string_view kBodyName = "OPFMessageCopyBody";

bool IsXmlSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Walks the document's markup up to the start of the body element's content.
class BodyFinder {
public:
    enum class Step { More, Found, NoBody, Unsupported };

    // Lexes `bytes` on from where the last call stopped.
    Step Run(const ByteVector& bytes) {
        const char* data = reinterpret_cast<const char*>(bytes.data());
        const size_t n = bytes.size();
        while (pos_ < n) {
            if (data[pos_] != '<') {
                const void* lt = std::memchr(data + pos_, '<', n - pos_);
                if (!lt) {
                    pos_ = n;
                    return Step::More;
                }
                pos_ = static_cast<size_t>(static_cast<const char*>(lt) - data);
                continue;
            }
            const std::string_view rest(data + pos_, n - pos_);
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
                if (rest.size() > kMaxPendingMarkup) return Step::Unsupported;
                return Step::More;
            }
            pos_ += end;
            if (step != Step::More) return step;
        }
        return Step::More;
    }

    // Entry offset of the body's content once Run answered Found.
    size_t ContentBegin() const { return pos_; }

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
            if (depth_ > 0) --depth_;
            if (depth_ == 1 && inEmail_) return Step::NoBody;   // the first message ended
            if (depth_ == 0 && inEmails_) return Step::NoBody;  // the first list ended
            return Step::More;
        }
        size_t nameEnd = 1;
        while (nameEnd < tag.size() && !IsXmlSpace(static_cast<unsigned char>(tag[nameEnd])) && tag[nameEnd] != '/' &&
               tag[nameEnd] != '>')
            ++nameEnd;
        const std::string_view name = tag.substr(1, nameEnd - 1);
        const bool empty = tag.size() >= 2 && tag[tag.size() - 2] == '/';
        if (depth_ == 0 && name == "emails" && !emailsSeen_) {
            emailsSeen_ = true;
            inEmails_ = true;
        } else if (depth_ == 1 && inEmails_ && name == "email" && !emailSeen_) {
            emailSeen_ = true;
            inEmail_ = true;
        } else if (depth_ == 2 && inEmail_ && name == kBodyName) {
            return empty ? Step::NoBody : Step::Found;
        }
        if (!empty) ++depth_;
        return Step::More;
    }

    size_t pos_ = 0;
    int depth_ = 0;
    bool emailsSeen_ = false, inEmails_ = false, emailSeen_ = false, inEmail_ = false;
};

// Follows the body's content up to its end tag, checking that it holds only text,
// CDATA sections and comments.
class ContentScanner {
public:
    enum class Step { More, End, Unsupported };

    // Scans n bytes that lie at `offset` in the entry; at End, `used` counts the
    // bytes up to and including the end tag's ">".
    Step Feed(const char* data, size_t n, uint64_t offset, size_t& used) {
        for (size_t i = 0; i < n; ++i) {
            const char c = data[i];
            if (c == '\0') return Step::Unsupported;
            switch (state_) {
                case State::Text: {
                    const void* lt = std::memchr(data + i, '<', n - i);
                    const size_t stop = lt ? static_cast<size_t>(static_cast<const char*>(lt) - data) : n;
                    if (std::memchr(data + i, '\0', stop - i)) return Step::Unsupported;
                    if (!lt) return Step::More;
                    i = stop;
                    endTag_ = offset + i;
                    markup_.clear();
                    state_ = State::Markup;
                    break;
                }
                case State::Markup:
                    markup_ += c;
                    if (markup_ == "!--") {
                        state_ = State::Comment;
                        marks_ = 0;
                    } else if (markup_ == "![CDATA[") {
                        state_ = State::CData;
                        marks_ = 0;
                    } else if (markup_ == "/") {
                        state_ = State::EndName;
                        matched_ = 0;
                    } else if (!std::string_view("!--").starts_with(markup_) &&
                               !std::string_view("![CDATA[").starts_with(markup_)) {
                        return Step::Unsupported;
                    }
                    break;
                case State::Comment:
                case State::CData: {
                    const char mark = state_ == State::Comment ? '-' : ']';
                    if (c == mark) {
                        ++marks_;
                    } else if (c == '>' && marks_ >= 2) {
                        state_ = State::Text;
                    } else {
                        marks_ = 0;
                    }
                    break;
                }
                case State::EndName:
                    if (matched_ < kBodyName.size()) {
                        if (c != kBodyName[matched_++]) return Step::Unsupported;
                        break;
                    }
                    state_ = State::EndSpace;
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
    uint64_t EndTag() const { return endTag_; }

private:
    enum class State { Text, Markup, Comment, CData, EndName, EndSpace };
    State state_ = State::Text;
    std::string markup_;
    size_t marks_ = 0;
    size_t matched_ = 0;
    uint64_t endTag_ = 0;
};

// Decodes element content as the XML parser does with line-end normalisation and
// escapes on: "\r\n" and a lone "\r" become "\n"; the five named entities and
// decimal and hexadecimal character references are replaced, anything else after
// "&" is kept as it is; a run of text that is only white space between markup is
// dropped; a character reference to U+0000 ends the text of its run.
class TextDecoder {
public:
    explicit TextDecoder(const std::function<void(std::string_view)>& sink) : sink_(sink) { out_.reserve(kOutputBlock); }

    void Feed(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (state_ == State::Text && !skipLF_) {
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
        if (state_ == State::Reference || state_ == State::Named) Emit(raw_.data(), raw_.size());
        if (!out_.empty()) sink_(out_);
        out_.clear();
    }

private:
    enum class State { RunStart, Text, Muted, Reference, Named, Markup, Comment, CData };

    void Emit(const char* p, size_t n) {
        out_.append(p, n);
        if (out_.size() >= kOutputBlock) {
            sink_(out_);
            out_.clear();
        }
    }
    void Emit(char c) { Emit(&c, 1); }

    void StartRun() {
        state_ = State::RunStart;
        space_.clear();
        skipLF_ = false;
    }

    void Char(char c) {
        switch (state_) {
            case State::RunStart:
                if (IsXmlSpace(static_cast<unsigned char>(c))) {
                    space_ += c;
                    return;
                }
                if (c == '<') {
                    StartMarkup();  // only white space: no text
                    return;
                }
                state_ = State::Text;
                for (char s : space_) TextChar(s);
                space_.clear();
                TextChar(c);
                return;
            case State::Text: TextChar(c); return;
            case State::Muted:
                if (c == '<') StartMarkup();
                return;
            case State::Reference: ReferenceChar(c); return;
            case State::Named: NamedChar(c); return;
            case State::Markup:
                markup_ += c;
                if (markup_ == "!--" || markup_ == "![CDATA[") {
                    state_ = markup_.size() == 3 ? State::Comment : State::CData;
                    marks_ = 0;
                    skipLF_ = false;
                }
                return;
            case State::Comment:
                if (c == '-') {
                    ++marks_;
                } else if (c == '>' && marks_ >= 2) {
                    StartRun();
                } else {
                    marks_ = 0;
                }
                return;
            case State::CData: CDataChar(c); return;
        }
    }

    void StartMarkup() {
        state_ = State::Markup;
        markup_.clear();
    }

    void TextChar(char c) {
        if (skipLF_) {
            skipLF_ = false;
            if (c == '\n') return;
        }
        switch (c) {
            case '<': StartMarkup(); break;
            case '\r':
                Emit('\n');
                skipLF_ = true;
                break;
            case '&':
                state_ = State::Reference;
                raw_ = "&";
                break;
            default: Emit(c); break;
        }
    }

    // After "&": "#" starts a character reference, a letter maybe an entity name.
    void ReferenceChar(char c) {
        if (raw_.size() == 1) {
            if (c == '#') {
                raw_ += c;
                return;
            }
            state_ = State::Named;
            NamedChar(c);
            return;
        }
        if (raw_.size() == 2 && c == 'x') {
            raw_ += c;
            hex_ = true;
            code_ = 0;
            return;
        }
        if (raw_.size() == 2) {
            hex_ = false;
            code_ = 0;
        }
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex_ && ((c | ' ') >= 'a' && (c | ' ') <= 'f')) digit = (c | ' ') - 'a' + 10;
        const size_t digitsSeen = raw_.size() - (hex_ ? 3 : 2);
        if (digit >= 0) {
            code_ = code_ * (hex_ ? 16u : 10u) + static_cast<uint32_t>(digit);
            raw_ += c;
            return;
        }
        if (c == ';' && digitsSeen > 0) {
            state_ = State::Text;
            EmitCode(code_);
            return;
        }
        CancelReference(c);
    }

    void NamedChar(char c) {
        static constexpr std::string_view kNames[] = {"amp;", "apos;", "gt;", "lt;", "quot;"};
        static constexpr char kValues[] = {'&', '\'', '>', '<', '"'};
        raw_ += c;
        const std::string_view name = std::string_view(raw_).substr(1);
        bool prefix = false;
        for (size_t k = 0; k < std::size(kNames); ++k) {
            if (name == kNames[k]) {
                state_ = State::Text;
                Emit(kValues[k]);
                return;
            }
            if (kNames[k].starts_with(name)) prefix = true;
        }
        if (prefix) return;
        raw_.pop_back();
        CancelReference(c);
    }

    // Not a reference after all: its characters stay as they were.
    void CancelReference(char c) {
        state_ = State::Text;
        Emit(raw_.data(), raw_.size());
        TextChar(c);
    }

    void EmitCode(uint32_t ch) {
        if (ch == 0) {
            state_ = State::Muted;  // the parser's text ends at the NUL it writes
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
        if (skipLF_) {
            skipLF_ = false;
            if (c == '\n') return;
        }
        if (c == ']') {
            ++marks_;
            return;
        }
        if (c == '>' && marks_ >= 2) {
            for (size_t k = 2; k < marks_; ++k) Emit(']');
            StartRun();
            return;
        }
        for (; marks_ > 0; --marks_) Emit(']');
        if (c == '\r') {
            Emit('\n');
            skipLF_ = true;
        } else {
            Emit(c);
        }
    }

    const std::function<void(std::string_view)>& sink_;
    std::string out_;
    State state_ = State::RunStart;
    std::string space_;    // leading white space of the run, held until the run shows text
    std::string raw_;      // the reference read so far
    std::string markup_;
    size_t marks_ = 0;
    uint32_t code_ = 0;
    bool hex_ = false;
    bool skipLF_ = false;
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

bool ReadMessageDocumentWithoutBody(OLMFileProxy& proxy, uint64_t position, uint64_t keepLimit, ByteVector& bytes,
                                    OLMDeferredText& deferred, bool& hasDeferred) {
    hasDeferred = false;
    if (!proxy.OpenEntryAt(position)) return false;
    ByteVector kept;
    BodyFinder finder;
    ContentScanner content;
    enum class Phase { Before, Content, After } phase = Phase::Before;
    size_t contentBegin = 0;
    bool dropping = false;
    uint64_t offset = 0;  // entry offset of the block
    const auto block = std::make_unique_for_overwrite<unsigned char[]>(kReadBlock);
    bool ok = true;

    // Feeds content bytes; answers false when the reader cannot follow them.
    auto feedContent = [&](const unsigned char* data, size_t n, uint64_t at) -> bool {
        size_t used = 0;
        const auto step = content.Feed(reinterpret_cast<const char*>(data), n, at, used);
        if (step == ContentScanner::Step::Unsupported) return false;
        const size_t keep = step == ContentScanner::Step::End ? used : n;
        if (!dropping) {
            if (at + keep - contentBegin > keepLimit) {
                kept.resize(contentBegin);
                dropping = true;
            } else if (at >= kept.size()) {
                kept.insert(kept.end(), data, data + keep);
            }
        }
        if (step == ContentScanner::Step::End) {
            if (dropping) {
                static constexpr std::string_view kEnd = "</OPFMessageCopyBody>";
                kept.insert(kept.end(), kEnd.begin(), kEnd.end());
            }
            kept.insert(kept.end(), data + used, data + n);
            phase = Phase::After;
        }
        return true;
    };

    for (;;) {
        const int64_t n = proxy.Read(block.get(), kReadBlock);
        if (n < 0) {
            ok = false;  // damaged: the whole-entry read says how
            break;
        }
        if (n == 0) break;
        const size_t count = static_cast<size_t>(n);
        if (phase == Phase::Before) {
            kept.insert(kept.end(), block.get(), block.get() + count);
            const auto step = finder.Run(kept);
            if (step == BodyFinder::Step::Unsupported) {
                ok = false;
                break;
            }
            if (step == BodyFinder::Step::Found) {
                contentBegin = finder.ContentBegin();
                phase = Phase::Content;
                // The bytes already kept past the start tag are content: scanned here.
                const size_t tail = kept.size() - contentBegin;
                ByteVector rest(kept.end() - static_cast<std::ptrdiff_t>(tail), kept.end());
                kept.resize(contentBegin);
                if (!feedContent(rest.data(), rest.size(), contentBegin)) {
                    ok = false;
                    break;
                }
            } else if (step == BodyFinder::Step::NoBody) {
                phase = Phase::After;
            }
        } else if (phase == Phase::Content) {
            if (!feedContent(block.get(), count, offset)) {
                ok = false;
                break;
            }
        } else {
            kept.insert(kept.end(), block.get(), block.get() + count);
        }
        offset += count;
        if (kept.size() > proxy.GetWholeEntryLimit()) {
            ok = false;
            break;
        }
    }
    proxy.CloseEntry();
    if (!ok || phase == Phase::Content) return false;
    if (dropping) {
        deferred.entry = position;
        deferred.begin = contentBegin;
        deferred.end = content.EndTag();
        hasDeferred = true;
    }
    bytes.insert(bytes.end(), kept.begin(), kept.end());
    return true;
}

bool ReadDeferredText(OLMFileProxy& proxy, const OLMDeferredText& text,
                      const std::function<void(std::string_view)>& sink) {
    if (!proxy.OpenEntryAt(text.entry) || !proxy.Seek(text.begin, 0)) {
        proxy.CloseEntry();
        return false;
    }
    TextDecoder decoder(sink);
    const auto block = std::make_unique_for_overwrite<unsigned char[]>(kReadBlock);
    uint64_t left = text.end - text.begin;
    bool ok = true;
    while (left > 0) {
        const int64_t n = proxy.Read(block.get(), std::min<uint64_t>(left, kReadBlock));
        if (n <= 0) {
            ok = false;
            break;
        }
        decoder.Feed(reinterpret_cast<const char*>(block.get()), static_cast<size_t>(n));
        left -= static_cast<uint64_t>(n);
    }
    proxy.CloseEntry();
    decoder.Finish();
    return ok;
}
