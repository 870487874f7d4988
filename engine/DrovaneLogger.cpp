/*
 * Writes conversion log lines to a UTF-8 file and, when asked, to a report in memory. The
 * constructor puts the byte-order mark in front of an existing file before it opens the append
 * handle; after that each Log call first cuts back a file that has outgrown its limit, then
 * stamps, writes and flushes one line. A rewrite renames a new file over the log, which leaves the
 * open handle on the old one, so the handle must then be reopened. The mutex is not recursive:
 * public methods take it, and the private helpers must not.
 */
#include "engine/DrovaneLogger.h"

#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include <sys/stat.h>

#include "common/CopyStream.h"
#include "common/DVContainerData.h"
#include "common/DVDataFilter.h"
#include "common/DVFileData.h"
#include "common/StringUtilities.h"
#include "common/DiagnosticStream.h"
#include "engine/MailEncodings.h"

namespace fs = std::filesystem;

namespace DrovaneMIMEEngineCommon {

namespace {

constexpr char kMark[3] = {'\xEF', '\xBB', '\xBF'};

// A name for a temporary file in the same folder as `path`, so that renaming it
// over `path` never crosses file systems.
fs::path TemporaryPathBeside(const std::string& path) {
    const fs::path log(path);
    std::string name(".");
    name.append(log.filename().string()).append(".").append(NewUuidString()).append(".tmp");
    return log.parent_path() / name;
}

bool HasMark(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return true;  // nothing can be done to a file that cannot be read
    char head[3] = {};
    const size_t n = std::fread(head, 1, sizeof head, in);
    std::fclose(in);
    return n == sizeof head && std::memcmp(head, kMark, sizeof head) == 0;
}

}  // namespace

DrovaneLogger::DrovaneLogger(std::string path, int timestamps, uint64_t sizeLimit)
    : m_path(std::move(path)), m_timestamps(timestamps), m_sizeLimit(sizeLimit) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::error_code ec;
    const fs::file_status status = fs::status(m_path, ec);
    if (!ec && fs::is_regular_file(status) && !HasMark(m_path)) RewriteWithMark(0, false);
    // A missing (or empty) file gets its mark when the handle is opened.
    OpenAppendHandle();
}

DrovaneLogger::~DrovaneLogger() {
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseAppendHandle();
}

bool DrovaneLogger::OpenAppendHandle() {
    if (m_file) return true;
    std::error_code ec;
    const fs::file_status status = fs::status(m_path, ec);
    // A missing path is let through because "ab" creates it. Something that exists but is no
    // regular file is refused: opening a FIFO, for example, could block until a reader appears.
    const bool notAFile = !ec && fs::exists(status) && !fs::is_regular_file(status);
    if (!notAFile) m_file = std::fopen(m_path.c_str(), "ab");
    if (!m_file) {
        if (!m_failureReported)
            DV_ERROR("Cannot open the conversion log %s: %s\n", m_path.c_str(),
                     notAFile ? "not a regular file" : std::strerror(errno));
        m_failureReported = true;
        return false;
    }
    // The initial position of an append stream is not dependable, so it seeks to the end before
    // asking; position 0 means the file is new or empty and still needs its mark.
    if (std::fseek(m_file, 0, SEEK_END) == 0 && std::ftell(m_file) == 0) {
        if (std::fwrite(kMark, 1, sizeof kMark, m_file) != sizeof kMark || std::fflush(m_file) != 0) {
            CloseAppendHandle();
            return false;
        }
    }
    return true;
}

void DrovaneLogger::CloseAppendHandle() {
    if (!m_file) return;
    std::fclose(m_file);
    m_file = nullptr;
}

bool DrovaneLogger::RewriteWithMark(uint64_t from, bool skipToLineStart) {
    // The copy reads through a second handle, which sees only bytes already flushed from the
    // append handle.
    if (m_file) std::fflush(m_file);
    std::FILE* in = std::fopen(m_path.c_str(), "rb");
    if (!in) return false;
    if (from > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(in, static_cast<off_t>(from), SEEK_SET) != 0) {
        std::fclose(in);
        return false;
    }
    // The offset may fall inside a line or even inside a UTF-8 sequence. Dropping everything
    // through the next line feed makes the copy start on a whole line; without a line feed, only
    // the mark remains.
    if (skipToLineStart) {
        int c;
        while ((c = std::fgetc(in)) != EOF && c != '\n') {
        }
    }
    const fs::path temporary = TemporaryPathBeside(m_path);
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    bool ok = std::fwrite(kMark, 1, sizeof kMark, out) == sizeof kMark;
    std::array<char, 65536> block;
    while (ok) {
        const size_t n = std::fread(block.data(), 1, block.size(), in);
        if (n > 0 && std::fwrite(block.data(), 1, n, out) != n) ok = false;
        // A short read means end of file or a read error; ferror below tells the two apart.
        if (n < block.size()) break;
    }
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    if (std::fflush(out) != 0) ok = false;
    // Closing can still report a failed write, so the rename has to wait for its result.
    if (std::fclose(out) != 0) ok = false;
    std::error_code ec;
    if (ok) {
        // Keep the log's permissions on its replacement.
        const fs::perms perms = fs::status(m_path, ec).permissions();
        if (!ec) fs::permissions(temporary, perms, ec);
        // The rename sets ec anew, so failing to copy the permissions does not stop the
        // replacement.
        fs::rename(temporary, m_path, ec);
        ok = !ec;
    }
    if (!ok) {
        fs::remove(temporary, ec);
        DV_ERROR("Cannot rewrite the conversion log %s; it is left as it was\n", m_path.c_str());
    }
    return ok;
}

void DrovaneLogger::CutBackIfNeeded() {
    if (m_sizeLimit < 1) return;
    if (m_file) std::fflush(m_file);
    std::error_code ec;
    const uintmax_t size = fs::file_size(m_path, ec);
    if (ec) return;
    // The 20 percent of slack keeps a full log from being rewritten for every line. With a limit
    // of 1000, a file of 1200 bytes stays as it is; one of 1201 is copied from offset 201, less
    // the first partial line. Past this test size exceeds the limit, so the subtraction below
    // cannot wrap.
    if (static_cast<double>(size) <= 1.2 * static_cast<double>(m_sizeLimit)) return;
    if (RewriteWithMark(size - m_sizeLimit, true)) {
        // The handle still points at the replaced file.
        CloseAppendHandle();
        OpenAppendHandle();
    }
}

namespace {

// The text with every line end in it (CR LF, a lone LF, a lone CR) made CR LF, the
// log's one line end.
std::wstring WithLogLineEnds(const std::wstring& text) {
    if (text.find_first_of(L"\r\n") == std::wstring::npos) return text;
    std::wstring out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c != L'\r' && c != L'\n') {
            out += c;
            continue;
        }
        // A CR LF pair counts as one line end: "a\r\n\nb" becomes "a\r\n\r\nb", two line ends and
        // not three.
        if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
        out += L"\r\n";
    }
    return out;
}

}  // namespace

void DrovaneLogger::Log(const std::wstring& rawText, bool toBrief, bool toFile) {
    const std::wstring text = WithLogLineEnds(rawText);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Runs before the new line is written, so that line is never cut and the file may exceed the
    // limit until the next call.
    CutBackIfNeeded();

    std::string stamp;
    if (m_timestamps != 0) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        char buffer[64];
        // If the local time cannot be had, the stamp stays empty and the line is logged without
        // one.
        if (localtime_r(&now, &local)) stamp.assign(buffer, std::strftime(buffer, sizeof buffer, "%F %r\t", &local));
    }
    if (toBrief) {
        m_brief += DrovaneStringUtilities::UTF8ToWString(stamp);
        m_brief += text;
        m_brief += L"\r\n";
    }
    // A handle closed after an earlier failure is opened again here, so logging resumes once the
    // file can be written.
    if (toFile && !OpenAppendHandle()) m_linesLost = true;
    if (toFile && m_file) {
        // The stamp is moved from here, so the brief report must have used it already.
        std::string line = std::move(stamp);
        if (!text.empty()) line += DrovaneStringUtilities::WStringToUTF8(text);
        line += "\r\n";
        if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() || std::fflush(m_file) != 0) {
            if (!m_failureReported)
                DV_ERROR("Cannot write to the conversion log %s: %s\n", m_path.c_str(), std::strerror(errno));
            m_failureReported = true;
            m_linesLost = true;
            // Reopened for the next line.
            CloseAppendHandle();
        } else {
            // A later failure is reported again, while m_linesLost stays set because the earlier
            // line is still absent from the file.
            m_failureReported = false;
        }
    }
}

DVDataReadablePtr DrovaneLogger::GetCompressedLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The file is read back through its path, so buffered lines must reach it first. The mutex
    // stays held during the copy, which keeps this logger from adding or cutting lines meanwhile.
    if (m_file) std::fflush(m_file);
    auto bytes = std::make_shared<std::vector<unsigned char>>();
    auto container = std::make_shared<DVVectorData>(bytes);
    std::error_code ec;
    // Without a regular file the caller gets an empty container, not null.
    if (!fs::is_regular_file(m_path, ec)) return container;
    auto file = std::make_shared<DVFileData>(m_path);
    auto filter = std::make_shared<ZStdCompressionFilter>(file);
    if (!CopyStream(filter, container)) DV_ERROR("Cannot compress the conversion log %s\n", m_path.c_str());
    container->Seek(0, 0);
    return container;
}

std::wstring DrovaneLogger::GetTail(size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) std::fflush(m_file);
    std::error_code ec;
    if (!fs::is_regular_file(m_path, ec)) return std::wstring();
    std::ifstream in(m_path, std::ios::binary);
    if (!in) return std::wstring();
    bool positioned = false;
    // A larger count would not fit the signed offset; it is treated like one beyond the file's
    // start.
    if (count <= static_cast<size_t>(std::numeric_limits<std::streamoff>::max())) {
        in.seekg(-static_cast<std::streamoff>(count), std::ios::end);
        positioned = static_cast<bool>(in);
    }
    if (!positioned) {
        // Seeking to before the start fails, as with a count of 100 on a 50-byte file. The error
        // state must be cleared first, or the next seek would do nothing.
        in.clear();
        in.seekg(0, std::ios::beg);
    }
    // Decoding then starts at a line start, never inside a UTF-8 sequence. When reading from the
    // beginning, this also drops the byte-order mark along with the first line.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    const std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DrovaneStringUtilities::UTF8ToWString(rest);
}

bool DrovaneLogger::IsComplete() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_linesLost) return false;
    if (!m_file) return true;  // nothing was logged to the file
    struct stat open {};
    struct stat named {};
    // Device and inode together identify a file, so a log deleted or replaced by others is
    // noticed. The logger's own cut-back reopens the handle after its rename, so the two match
    // again.
    return ::fstat(::fileno(m_file), &open) == 0 && ::stat(m_path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::wstring DrovaneLogger::GetBriefReport() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_brief;
}

}  // namespace DrovaneMIMEEngineCommon
