#pragma once
// Text that must be held back until the reader knows what to do with it (the white
// space at the start of a run, kept or dropped by what follows). Up to a limit it
// is held in memory; past it, in an unnamed temporary file, so holding a run of any
// length costs no more memory than the limit.
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

class HeldText {
public:
    // 1 MiB in memory by default.
    explicit HeldText(size_t memoryLimit = size_t{1} << 20);
    ~HeldText();
    HeldText(const HeldText&) = delete;
    HeldText& operator=(const HeldText&) = delete;

    void Append(std::string_view text);
    void Append(char c) { Append(std::string_view(&c, 1)); }
    bool Empty() const { return m_size == 0; }
    size_t Size() const { return m_size; }
    // Hands the held text to `sink` in order, in pieces, and clears it. Throws
    // std::runtime_error when the temporary file cannot be read back.
    void Release(const std::function<void(std::string_view)>& sink);
    // Drops the held text.
    void Clear();

private:
    void Spill();

    size_t m_limit;
    size_t m_size = 0;
    std::string m_memory;
    std::FILE* m_file = nullptr;  // the text held so far once it outgrew the limit
};
