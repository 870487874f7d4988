#pragma once
// An output stream that appends every byte written to a caller's string.
//
// The string belongs to the caller and must outlive the stream. Lock and Unlock
// do nothing.
#include "common/DVData.h"

#include <stdexcept>
#include <string>

class DVStringData : public DVDataStreamOut {
public:
    explicit DVStringData(std::string& text) : m_text(&text) {}
    // Raises std::invalid_argument when text is null.
    explicit DVStringData(std::string* text) : m_text(text) {
        if (!m_text) throw std::invalid_argument("DVStringData: no string");
    }

    void Lock() override {}
    void Unlock() override {}

    int64_t Write(const void* buffer, size_t length) override {
        m_text->append(static_cast<const char*>(buffer), length);
        return static_cast<int64_t>(length);
    }
    bool Flush() override { return true; }

private:
    std::string* m_text;
};
