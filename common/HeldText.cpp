/*
 * Collects text in a string and, once that outgrows the limit, moves it to a temporary file that
 * takes later appends directly. A non-null m_file tells that the file holds the text. Releasing or
 * clearing returns to the empty in-memory state, so one object can serve many runs.
 */
#include "common/HeldText.h"

#include <memory>
#include <stdexcept>

namespace {
constexpr size_t kReplayBlock = 64 * 1024;
}

HeldText::HeldText(size_t memoryLimit) : m_limit(memoryLimit == 0 ? 1 : memoryLimit) {}

HeldText::~HeldText() {
    if (m_file) std::fclose(m_file);
}

void HeldText::Append(std::string_view text) {
    if (text.empty()) return;
    m_size += text.size();
    if (m_file) {
        if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size())
            throw std::runtime_error("held text cannot be written to its temporary file");
        return;
    }
    m_memory.append(text);
    // With a limit of 4, four bytes stay in memory and a fifth sends all five to the file.
    if (m_memory.size() > m_limit) Spill();
}

void HeldText::Spill() {
    m_file = std::tmpfile();
    if (!m_file) throw std::runtime_error("no temporary file for held text");
    if (std::fwrite(m_memory.data(), 1, m_memory.size(), m_file) != m_memory.size())
        throw std::runtime_error("held text cannot be written to its temporary file");
    // Swapping gives the memory back, which clear() need not do.
    std::string().swap(m_memory);
}

void HeldText::Release(const std::function<void(std::string_view)>& sink) {
    if (!m_file) {
        // Cleared before the sink runs: the sink may hold new text here.
        std::string text;
        text.swap(m_memory);
        m_size = 0;
        if (!text.empty()) sink(text);
        return;
    }
    // Detached first, so text the sink appends starts a new run; owner closes the file even when
    // the sink throws.
    std::FILE* file = m_file;
    m_file = nullptr;
    m_size = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> owner(file, &std::fclose);
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0)
        throw std::runtime_error("held text cannot be read back from its temporary file");
    std::string block(kReplayBlock, '\0');
    for (;;) {
        const size_t n = std::fread(block.data(), 1, block.size(), file);
        if (n > 0) sink(std::string_view(block.data(), n));
        // 100,000 bytes arrive as pieces of 65,536 and 34,464, and the short second read ends the
        // loop.
        if (n < block.size()) {
            if (std::ferror(file)) throw std::runtime_error("held text cannot be read back from its temporary file");
            break;
        }
    }
}

void HeldText::Clear() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    m_size = 0;
    std::string().swap(m_memory);
}
