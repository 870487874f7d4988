#pragma once
// Message documents whose bodies are too large to hold in memory.
//
// The document is read from its archive entry in blocks and kept without the text
// of its body elements (the plain body "OPFMessageCopyBody", the HTML body
// "OPFMessageCopyHTMLBody" and the MIME source "OPFMessageCopySource" of the first
// "emails"/"email"); where each text lies in the entry is noted. When the message
// is written, the text is read from the entry again and decoded as it passes,
// giving the same characters the XML parser would have given for the element.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ByteVector.h"
#include "olm/XMLValueLimit.h"

class OLMFileProxy;

// The content of an element, left in the archive.
struct OLMDeferredText {
    uint64_t entry = 0;  // archive position of the entry
    uint64_t begin = 0;  // offset of the element's content in the entry
    uint64_t end = 0;    // offset of its end tag
};

// The body elements that may be left in the archive.
enum class OLMBodyElement { Text, Html, Source };
inline constexpr size_t kOLMBodyElementCount = 3;
// The element's name in the message document.
std::string_view OLMBodyElementName(OLMBodyElement element);

// Where each body element left out of a document lies.
struct OLMDeferredBodies {
    std::array<std::optional<OLMDeferredText>, kOLMBodyElementCount> texts;

    bool Any() const;
    // The element's text, or nullptr when the document kept it.
    const OLMDeferredText* Find(OLMBodyElement element) const;
};

// Message documents larger than this are read with their body left in the archive.
// 16 MiB, or the byte count in the environment variable MENVARA_LARGE_DOCUMENT_BYTES.
uint64_t LargeMessageDocumentBytes();

// Reads the message document at `position` and appends it to `bytes`, without the
// content of each body element (the first of its name) whose content is longer than
// `keepLimit` bytes (`deferred` then says where it lies). Answers false, with `bytes`
// unchanged, when the entry cannot be read intact, is larger than the proxy's
// whole-entry limit even without its bodies, or holds a body in a form this reader
// does not follow (elements or processing instructions inside it, NUL bytes, a
// document type declaration): the caller then reads the entry whole. Every other
// value longer than `valueLimit` is cut as it is read, and the values of the
// message kept within `itemBudget` all together (XMLValueLimit.h); the cuts are
// put in `cuts` when given.
bool ReadMessageDocumentWithoutBody(OLMFileProxy& proxy, uint64_t position, uint64_t keepLimit, ByteVector& bytes,
                                    OLMDeferredBodies& deferred, std::vector<XMLValueCut>* cuts = nullptr,
                                    uint64_t valueLimit = kMaxItemValueBytes,
                                    uint64_t itemBudget = kMaxItemKeptBytes);
// The names of the body elements, which keep their text whatever its length.
std::vector<std::string> OLMBodyElementNames();

// Reads deferred content from the archive and hands its text, decoded as the XML
// parser decodes element text (character and entity references, line ends, CDATA
// sections, comments left out), to `sink` in pieces. False when the entry cannot
// be read; what was handed out by then stays handed out.
bool ReadDeferredText(OLMFileProxy& proxy, const OLMDeferredText& text,
                      const std::function<void(std::string_view)>& sink);
// The same, reading on only while `sink` answers true (it may still be handed the
// rest of the block being decoded when it answers false).
bool ReadDeferredTextWhile(OLMFileProxy& proxy, const OLMDeferredText& text,
                           const std::function<bool(std::string_view)>& sink);
