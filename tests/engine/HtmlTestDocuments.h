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
