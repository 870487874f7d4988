#pragma once
// The words of a text, and those of the tree gumbo builds of a document on
// its own (no guard in between), for the tests that compare the conversions
// with it.
#include <gtest/gtest.h>
#include <gumbo.h>

#include <string>
#include <vector>

namespace htmltest {

using Words = std::vector<std::string>;

inline Words SplitWords(const std::string& text) {
    Words words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// The text of gumbo's tree: every text and CDATA node in document order,
// nodes parted by white space, the head and the content of style and
// script elements left out.
inline Words GumboWords(const std::string& html) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    std::string text;
    std::vector<const GumboNode*> stack{output->document};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        text.push_back(' ');
        const GumboVector* children = nullptr;
        switch (node->type) {
            case GUMBO_NODE_DOCUMENT: children = &node->v.document.children; break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const GumboTag tag = node->v.element.tag;
                if (tag != GUMBO_TAG_HEAD && tag != GUMBO_TAG_STYLE && tag != GUMBO_TAG_SCRIPT)
                    children = &node->v.element.children;
                break;
            }
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_WHITESPACE: text += node->v.text.text; break;
            default: break;
        }
        if (children)
            for (unsigned k = children->length; k-- > 0;) stack.push_back(static_cast<const GumboNode*>(children->data[k]));
    }
    gumbo_destroy_output(&options, output);
    return SplitWords(text);
}

// The marker words "w0" ... "w<count-1>" of generated mail, each a word of
// its own (between white space), in order, and no other word of that form.
inline void ExpectMarkersAlone(const std::string& text, size_t count) {
    std::vector<std::string> markers;
    for (const std::string& word : SplitWords(text)) {
        if (word.size() < 2 || word[0] != 'w' || word[1] < '0' || word[1] > '9') continue;
        ASSERT_EQ(word.find_first_not_of("0123456789", 1), std::string::npos)
            << "marker words run together: \"" << word.substr(0, 60) << "\"";
        markers.push_back(word);
    }
    ASSERT_EQ(markers.size(), count);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(markers[i], "w" + std::to_string(i));
}

}  // namespace htmltest
