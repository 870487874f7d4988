#pragma once
// HTML documents the conversion tests read: the public HTML5 tree-construction
// documents, the HTML bodies of the sample archives, and generated mail.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace htmltest {

// Generated mail: `piece` `count` times over; and the pieces `piece(i)` for
// i from 0 to `count` - 1, in order.
inline std::string Repeat(const std::string& piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

inline std::string Numbered(size_t count, const std::function<std::string(const std::string&)>& piece) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += piece(std::to_string(i));
    return out;
}

// Sloppy mail as mail clients write it, each word told apart ("w0", "w1",
// ...), from a seed: the same body on every run and with every compiler.
class MailRandom {
public:
    explicit MailRandom(uint32_t seed) : m_state(seed * 2654435761u + 1) {}
    uint32_t Next(uint32_t below) {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state % below;
    }

private:
    uint32_t m_state;
};

// `count` paragraphs that leave <b>, <i> or a font open, some ended by
// "</i></font></b>" whatever is open, among blockquotes opened and now and
// then ended: formatting re-created in every paragraph nests the tree deeper.
inline std::string ParagraphsLeavingFormattingOpen(uint32_t seed, size_t count) {
    MailRandom random(seed);
    const uint32_t quotes = 2 + random.Next(6), quoteEnds = 5 + random.Next(40), closers = 2 + random.Next(16);
    const uint32_t paragraphEnds = random.Next(3), opened = 1 + random.Next(2);
    static const char* const kFormatting[] = {"<b>", "<i>", "<font face=Arial>"};
    std::string html;
    size_t words = 0;
    for (size_t i = 0; i < count; ++i) {
        if (random.Next(quotes) == 0) html += "<blockquote>";
        else if (random.Next(quoteEnds) == 0) html += "</blockquote>";
        html += "<p>";
        for (uint32_t k = 0; k < opened; ++k)
            if (random.Next(4)) html += kFormatting[random.Next(3)];
        html += "w" + std::to_string(words++);
        if (random.Next(3) == 0) html += " w" + std::to_string(words++);
        if (random.Next(closers) == 0) html += "</i></font></b>";
        if (paragraphEnds == 1 || (paragraphEnds == 2 && random.Next(2))) html += "</p>";
        html += "\n";
    }
    return html;
}

// Tag soup of `parts` pieces: blocks, lists and quotes opened and ended
// anywhere, formatting (links and fonts among it) left open or ended where it
// was the last one opened, and tables whose cells hold words right against
// their tags, some with formatting left open in a cell.
inline std::string FormattingSoupWithTables(uint32_t seed, size_t parts) {
    MailRandom random(seed);
    std::string html;
    size_t words = 0;
    auto word = [&](size_t n) {
        std::string out;
        for (size_t k = 0; k < n; ++k) out += (k ? " w" : "w") + std::to_string(words++);
        return out;
    };
    static const char* const kOpen[] = {"<div>", "<p>", "<span>", "<blockquote>", "<ul><li>", "<li>", "<br>",
                                        "<o:p>", "<h3>", "<pre>"};
    static const char* const kClose[] = {"</div>", "</p>", "</span>", "</blockquote>", "</ul>", "</li>", "</o:p>",
                                         "</h3>", "</pre>", "</table>"};
    static const char* const kFormatting[] = {"i", "b", "font", "a", "u", "em"};
    std::vector<std::string> formatting;
    const uint32_t closeRate = 1 + random.Next(6);
    for (size_t k = 0; k < parts; ++k) {
        switch (random.Next(8)) {
            case 0: case 1: html += kOpen[random.Next(10)]; break;
            case 2: html += kClose[random.Next(10)]; break;
            case 3: {
                formatting.push_back(kFormatting[random.Next(6)]);
                html += "<" + formatting.back();
                if (formatting.back() == "a") html += " href=x" + std::to_string(random.Next(5));
                else if (formatting.back() == "font") html += " face=f" + std::to_string(random.Next(30));
                html += ">";
                break;
            }
            case 4:
                if (!formatting.empty() && random.Next(closeRate) == 0) {
                    html += "</" + formatting.back() + ">";
                    formatting.pop_back();
                }
                break;
            case 5:
                if (random.Next(4) == 0) {
                    html += "<table><tr><td>" + word(2) + "</td></tr><tr><td>";
                    html += word(2) + "<td>";
                    html += word(1);
                    if (random.Next(2)) html += "<i>" + word(1);
                    html += "</table>";
                }
                break;
            default: {
                const bool before = random.Next(2);
                html += before ? " " : "";
                html += word(1 + random.Next(3));
                html += random.Next(2) ? " " : "";
                break;
            }
        }
    }
    return html;
}

// Sloppy mail of `size` bytes or a little more, each word told apart:
// - a forwarded thread nested `levels` deep (each reply quotes the one before
//   in a blockquote it never ends, under a font left open, with italics left
//   open in its blocks and now and then a table with a caption);
// - paragraphs that leave italics and fonts of their own open (the tree
//   builder re-creates them in each, so the tree nests deeper and deeper),
//   among tables whose cells hold formatting left open;
// - paragraphs that leave links and fonts open across the paragraphs after.
inline std::string DeepThread(uint32_t seed, size_t levels, size_t size) {
    MailRandom random(seed);
    std::string html = "<html><body>";
    size_t words = 0;
    auto word = [&] { return "w" + std::to_string(words++); };
    const size_t perLevel = std::max<size_t>(1, size / std::max<size_t>(levels, 1) / 60);
    for (size_t level = 0; level < levels || html.size() < size; ++level) {
        if (level < levels) {
            html += "<div>On Monday, " + word() + " wrote:</div><blockquote type=cite style='margin:0 0 0 .8ex'>";
            html += "<font face=Arial size=2>";
        }
        for (size_t k = 0; k < perLevel; ++k) {
            html += "<div>" + word() + " " + word() + " <i>" + word() + "</div>";
            if (random.Next(12) == 0) {
                html += "<table><caption>" + word() + "</caption><tr><td>" + word() + "<td><b>";
                html += word() + "</table>";
            }
        }
        html += "<p>" + word() + " " + word() + "</p>\r\n";
    }
    return html + "</body></html>";
}

inline std::string CellsWithFormattingLeftOpen(uint32_t seed, size_t size) {
    MailRandom random(seed);
    std::string html;
    size_t words = 0;
    auto word = [&] { return "w" + std::to_string(words++); };
    while (html.size() < size) {
        switch (random.Next(6)) {
            case 0: html += "<p><i>" + word() + "</p>" + word() + " "; break;
            case 1: html += "<p><font face=f" + std::to_string(random.Next(40)) + ">" + word() + "</p>\n"; break;
            case 2: {
                html += "<table><tr><td><i>" + word();
                html += "</td></tr><tr><td><font size=2>" + word() + " " + word();
                html += "<td><b>" + word();
                html += random.Next(2) ? "</table>" : "</td></tr></table>";
                break;
            }
            case 3: html += "<ul><li>" + word() + " <u>" + word() + "</ul>"; break;
            case 4: html += "<div>" + word() + " <b>" + word() + "</b></div>"; break;
            default: html += word() + " "; break;
        }
    }
    return html;
}

inline std::string LinksAndFontsLeftOpen(uint32_t seed, size_t size) {
    MailRandom random(seed);
    std::string html;
    size_t words = 0;
    auto word = [&] { return "w" + std::to_string(words++); };
    while (html.size() < size) {
        html += random.Next(4) ? "<p>" : "<blockquote><p>";
        html += word() + " ";
        if (random.Next(2)) html += "<a href=\"https://example.com/" + std::to_string(random.Next(100)) + "\">";
        html += word() + " ";
        if (random.Next(2)) html += "<font color=\"#" + std::to_string(random.Next(10)) + "F497D\">";
        html += word();
        if (random.Next(3) == 0) html += "</a>";
        if (random.Next(2)) html += "</p>";
        html += "\n";
    }
    return html;
}

struct Document {
    std::string name;
    std::string html;
};

// The folder of the tree-construction documents, beside the samples.
inline std::filesystem::path CorpusFolder() {
    return std::filesystem::path(MENVARA_SAMPLES_DIR) / ".." / "corpora" / "html5-tree-construction";
}

// Each document of the .dat files in `folder` (the text between a "#data"
// line and the next line that begins with '#'), named "file.dat#n" (n from 1).
inline std::vector<Document> CorpusDocuments(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".dat") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<Document> documents;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::string line, html;
        bool inData = false;
        size_t count = 0;
        while (std::getline(in, line)) {
            if (line == "#data") {
                inData = true;
                html.clear();
                continue;
            }
            if (!inData) continue;
            if (line.empty() || line[0] != '#') {
                html += line + "\n";
                continue;
            }
            inData = false;
            if (!html.empty()) html.pop_back();
            documents.push_back({path.filename().string() + "#" + std::to_string(++count), html});
        }
    }
    return documents;
}

// The mail bodies of an archive whose entries are stored uncompressed (as
// the sample archives' are), read straight from its bytes.
inline std::vector<std::string> ArchiveBodies(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> bodies;
    const std::string open = "<OPFMessageCopyBody", close = "</OPFMessageCopyBody>";
    for (size_t at = data.find(open); at != std::string::npos; at = data.find(open, at + 1)) {
        const size_t begin = data.find('>', at);
        const size_t end = data.find(close, at);
        if (begin == std::string::npos || end == std::string::npos || begin > end) break;
        // Undo the XML escaping of the stored body.
        std::string body;
        const std::string_view escaped(data.data() + begin + 1, end - begin - 1);
        for (size_t k = 0; k < escaped.size(); ++k) {
            bool replaced = false;
            for (auto [entity, c] : {std::pair{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
                                     {"&amp;", '&'}}) {
                if (escaped.substr(k, std::strlen(entity)) == entity) {
                    body.push_back(c);
                    k += std::strlen(entity) - 1;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) body.push_back(escaped[k]);
        }
        bodies.push_back(std::move(body));
    }
    return bodies;
}

}  // namespace htmltest
