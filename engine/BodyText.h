#pragma once
// Conversions between the body forms a mail message may carry: RTF, HTML,
// text/enriched and plain text. All text is UTF-8 in narrow strings.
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
// the flattened elements is kept.
//
// `reserved` has no effect; callers pass false.
bool HtmlToText(std::string_view html, std::string& text, bool reserved = false);

// text/enriched (RFC 1896) to HTML, appended to `html`. "&" and ">" are
// escaped, "<<" becomes "&lt;", bold/italic/fixed/excerpt/nofill map to
// b/i/tt/blockquote/pre, param content is hidden in a "<?param ...>" bogus
// tag, other commands come out as "<?command>", and line ends outside nofill
// follow the enriched rules (n line feeds give n-1 "<br>" and one CR LF).
// Always answers true.
bool EnrichedToHtml(std::string_view enriched, std::string& html);
