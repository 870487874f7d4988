// text/enriched to HTML.
#include "engine/BodyText.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/DiagnosticStream.h"

namespace {

void TrimAsciiSpace(std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    s = s.substr(b, e - b);
}

// Expects the command lowercased and trimmed, with the slash of a closing command kept. Null means
// there is no HTML counterpart.
const char* EnrichedTagFor(const std::string& command) {
    static const std::unordered_map<std::string_view, const char*> table = {
        {"nofill", "pre"},       {"/nofill", "/pre"},
        {"bold", "b"},           {"/bold", "/b"},
        {"italic", "i"},         {"/italic", "/i"},
        {"fixed", "tt"},         {"/fixed", "/tt"},
        {"excerpt", "blockquote"}, {"/excerpt", "/blockquote"},
    };
    auto it = table.find(command);
    return it == table.end() ? nullptr : it->second;
}

}  // namespace

// One pass over the input: each turn copies a run of ordinary bytes, then handles the one special
// byte that stopped it. The nofill and param depths decide how line feeds and commands come out;
// tags are written in input order and are not balanced.
bool EnrichedToHtml(std::string_view enriched, std::string& html) {
    const size_t n = enriched.size();
    // Depths of the open nofill and param commands. A stray closing command
    // does not take a depth below zero, so it cannot cancel a later opening.
    int32_t nofill = 0;
    // This is 0 or 1 in practice, since a param command inside an open one is written as escaped
    // text and not counted.
    int32_t param = 0;
    html.reserve(html.size() + n + n / 8);

    size_t i = 0;
    while (i < n) {
        // Copy the run of ordinary bytes in one piece.
        size_t run = i;
        while (run < n) {
            const char c = enriched[run];
            if (c == '&' || c == '>' || c == '<' || c == '\n' || c == '\r') break;
            ++run;
        }
        if (run > i) {
            html.append(enriched.substr(i, run - i));
            i = run;
            if (i >= n) break;
        }

        const char c = enriched[i];
        if (c == '&') {
            html.append("&amp;");
            ++i;
        } else if (c == '>') {
            html.append("&gt;");
            ++i;
        } else if (c == '\r') {
            // Line ends are produced by the line feed branch alone, so the CR of a CR LF vanishes
            // here.
            ++i;
        } else if (c == '<') {
            if (i + 1 >= n) break;  // a lone '<' at the end is dropped
            if (enriched[i + 1] == '<') {
                html.append("&lt;");
                i += 2;
                continue;
            }
            size_t close = enriched.find('>', i + 1);
            const bool terminated = close != std::string_view::npos;
            // An unclosed command takes the rest of the input as its name: "<bold" at the end
            // still gives "<b>".
            if (!terminated) close = n;
            std::string command(enriched.substr(i + 1, close - i - 1));
            for (char& ch : command) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            TrimAsciiSpace(command);

            size_t resume = terminated ? close + 1 : n;
            if (command == "/param") {
                html.push_back('>');
                if (param > 0) --param;
            } else if (param > 0) {
                // A raw ">" here would end the open "<?param " tag early and let the remaining
                // parameter text show.
                html.append("&lt;").append(command).append("&gt;");
            } else {
                html.push_back('<');
                if (command == "param") {
                    // The bogus "<?param " tag stays open until "/param"; the
                    // command's own '>' is read again as text.
                    html.append("?param ");
                    ++param;
                    // So "<param>red</param>" becomes "<?param &gt;red>": the reread ">" is
                    // escaped and "/param" writes the closing one.
                    resume = close;
                } else {
                    if (const char* tag = EnrichedTagFor(command)) {
                        html.append(tag);
                        if (command == "nofill") ++nofill;
                        else if (command == "/nofill" && nofill > 0) --nofill;
                    } else {
                        // The question mark makes HTML parsers treat an unknown command as a
                        // comment, so "<center>" becomes "<?center>" and shows nothing.
                        html.push_back('?');
                        html.append(command);
                    }
                    html.push_back('>');
                }
            }
            i = resume;
        } else {  // '\n'
            // In nofill each line feed stays a line end of its own, without "<br>", because the
            // text sits in a pre element.
            if (nofill > 0 || param > 0) {
                html.append("\r\n");
                ++i;
                continue;
            }
            // Count the further line feeds, each optionally followed by one CR.
            size_t pos = i + 1;
            bool endsWithLineFeed = true;
            if (pos < n && enriched[pos] == '\r') {
                ++pos;
                endsWithLineFeed = false;
            }
            size_t extra = 0;
            // For "a\n\n\nb" extra reaches 2, giving "a<br><br>", CR LF and "b". In "a\r\n\r\nb"
            // the CR between the line feeds is stepped over, extra is 1 and one "<br>" results.
            while (pos < n && enriched[pos] == '\n') {
                ++extra;
                ++pos;
                endsWithLineFeed = true;
                if (pos < n && enriched[pos] == '\r') {
                    ++pos;
                    endsWithLineFeed = false;
                }
            }
            for (size_t k = 0; k < extra; ++k) html.append("<br>");
            // Line feeds that end the input still give their "<br>" tags, but no closing CR LF.
            if (pos >= n) break;
            if (endsWithLineFeed) html.append("\r\n");
            i = pos;
        }
    }

    DV_DIAG(kDiagLog, "Enriched Text:\n%s\n\n\n", std::string(enriched).c_str());
    // Since the output is appended, this also shows whatever html held before the call.
    DV_DIAG(kDiagLog, "Converted HTML :\n%s\n\n\n", html.c_str());
    return true;
}
