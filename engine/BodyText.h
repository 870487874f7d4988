#pragma once
// Conversions between the body forms a mail message may carry: RTF, HTML,
// text/enriched and plain text. All text is UTF-8 in narrow strings.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// RTF to HTML. This build has no RTF reader, so the answer is always false and
// `html` is left as it was.
bool RtfToHtml(std::string_view rtf, std::string& html);

// HTML to plain text, appended to `text` (which is not cleared first).
//
// The document is parsed with gumbo and walked in document order: the content
// of head, style and script elements is dropped, text nodes are copied, block
// elements (p, div, li, td, br, headings, lists, tables, ...) start and end on
// a line of their own, and neighbouring inline texts are separated by one
// space. Answers false only when the document cannot be parsed at all.
//
// Nesting deeper than a few hundred elements is flattened before parsing, so
// a hostile body costs linear time and cannot exhaust the stack; the text of
// the flattened elements is kept, and a flattened block still ends its line. A
// document whose tree would cost gumbo far more than its size (formatting
// elements left open across many blocks, each re-created in every block that
// follows; tags with very many attributes), or more memory than gumbo may take
// (128 MiB at most), is converted by HtmlTextStream below instead, which keeps
// every text in document order; so is one whose parse, measured from inside,
// works past a budget proportional to its size (which bounds the depth of its
// tree too). CDATA sections in SVG and MathML are text.
//
// `reserved` has no effect; callers pass false.
bool HtmlToText(std::string_view html, std::string& text, bool reserved = false);

// HTML to plain text for documents too large to hold in memory: the same text
// HtmlToText gives, computed while the HTML is given in chunks of any size, in
// memory that does not grow with the document; the text goes to `sink` in
// chunks of at most 64 KiB.
//
// The open elements are followed as the HTML tree builder would, without
// building the tree (its insertion modes, SVG and MathML content with their
// integration points). Where the tree builder moves or rebuilds content, the
// text may differ from HtmlToText's: text or elements misplaced inside a table
// outside its cells (moved before the table there, kept in place here),
// formatting elements misnested across several blocks, content of a frameset
// or a template in the body, text right before a "</form>" that closes a form around it,
// and the obsolete isindex element (which the tree builder expands into a form).
class HtmlTextStream {
public:
    explicit HtmlTextStream(std::function<void(std::string_view)> sink);
    ~HtmlTextStream();
    HtmlTextStream(const HtmlTextStream&) = delete;
    HtmlTextStream& operator=(const HtmlTextStream&) = delete;

    // The next chunk of the document; chunks may split it anywhere, even
    // inside a tag, a character reference, a UTF-8 sequence or a CR LF.
    void Add(std::string_view html);
    // The document has ended: the rest of the text goes to the sink. Nothing
    // may be added after it.
    //
    // Add and Finish throw std::runtime_error when white space held back
    // cannot be kept in or read back from its temporary file, and pass on
    // whatever the sink throws.
    void Finish();

    // The work done so far: the characters read, copied and compared, and
    // the entries of its lists visited. It grows in proportion to the
    // document, whatever the document holds.
    uint64_t Work() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

// text/enriched (RFC 1896) to HTML, appended to `html`. "&" and ">" are
// escaped, "<<" becomes "&lt;", bold/italic/fixed/excerpt/nofill map to
// b/i/tt/blockquote/pre, param content is hidden in a "<?param ...>" bogus
// tag, other commands come out as "<?command>", and line ends outside nofill
// follow the enriched rules (n line feeds give n-1 "<br>" and one CR LF).
// Always answers true.
bool EnrichedToHtml(std::string_view enriched, std::string& html);
