#pragma once
// Shared pieces of the fuzz programs: a scratch file per process for the
// readers that take a path, streams that keep nothing, and a fixed host
// (UTC zone, en_US locale, GMime set up) so runs repeat.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace menvara::fuzz {

[[noreturn]] void Fail(const char* program, const char* what);

// A folder of this process under /dev/shm (or the temporary folder), created on
// first use.
const std::filesystem::path& ScratchDir();

// Writes the bytes to ScratchDir()/name and answers the path.
std::filesystem::path WriteScratch(std::string_view name, const uint8_t* data, size_t size);

// Empties ScratchDir() (the folder itself stays).
void ClearScratch();

// Pins the ICU default zone and locale and initialises GMime; call once.
void PinHost();

// Counts what is written and keeps none of it.
class CountingBuf : public std::streambuf {
public:
    uint64_t Count() const { return m_count; }

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) ++m_count;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        m_count += static_cast<uint64_t>(n);
        return n;
    }

private:
    uint64_t m_count = 0;
};

class NullStream : public std::ostream {
public:
    NullStream() : std::ostream(&m_buf) {}
    uint64_t Count() const { return m_buf.Count(); }

private:
    CountingBuf m_buf;
};

}  // namespace menvara::fuzz

namespace DrovaneMIMEEngineCommon {
class IAssetFolder;
}

namespace menvara::fuzz {

// Walks the folder and its children: every item of every iterator is written
// through its asset in each form the asset offers (mail as EML and as an mbox
// entry, contacts as vCard, events and tasks as iCalendar, notes as text).
// At most `limit` items in all; answers the number written.
size_t WriteEveryAsset(const std::shared_ptr<DrovaneMIMEEngineCommon::IAssetFolder>& folder, size_t limit,
                       int depth = 0);

}  // namespace menvara::fuzz
