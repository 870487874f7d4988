#pragma once
// Shared pieces of the mail-store tests: files, the independent Python readers, a
// recording logger, a small corpus of messages, and a file-size limit that makes
// writes fail as on a full disk.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "common/DVDate.h"
#include "engine/ILogger.h"
#include "tests/support/Samples.h"

namespace mailtest {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a Python script under Debian's interpreter with the given arguments and
// answers what it printed (stderr included).
inline std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
    const fs::path dir = menvara::test::MakeTempDir("menvara-py");
    const fs::path scriptPath = dir / "check.py";
    WriteFile(scriptPath, script);
    std::string command = std::string(MENVARA_PYTHON) + " " + scriptPath.string();
    for (const auto& a : args) command += " '" + a + "'";
    command += " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    fs::remove_all(dir);
    return output;
}

class RecordingLogger : public DrovaneMIMEEngineCommon::ILogger {
public:
    void Log(const std::wstring& text, bool, bool) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(text);
    }
    DVDataReadablePtr GetCompressedLog() override { return nullptr; }
    std::string GetPath() const override { return std::string(); }
    std::wstring GetTail(size_t) override { return std::wstring(); }

    std::mutex mutex;
    std::vector<std::wstring> lines;
};

// Messages with the lines that mbox files must protect: "From " at a line start,
// already quoted lines, and a final "From " line without line end.
struct CorpusMessage {
    std::string subject;
    std::string bytes;  // as given to the store (LF or CR LF line ends)
};

inline std::vector<CorpusMessage> MessageCorpus() {
    return {
        {"Plain quoting",
         "From: Ann <ann@example.com>\nTo: bob@example.com\nSubject: Plain quoting\n"
         "Date: Tue, 05 Mar 2019 14:03:22 +0000\nMessage-ID: <one@example.com>\n\n"
         "Hello\nFrom x\n>From x\n>>From x\nFrom\n\nFrom x"},
        {"Windows lines",
         "From: Cy <cy@example.com>\r\nSubject: Windows lines\r\nDate: Wed, 06 Mar 2019 08:00:00 +0100\r\n"
         "Message-ID: <two@example.com>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
         "From the first part\r\n--b1\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--b1--\r\n"},
        {"Spf first",
         "Received-SPF: pass (example.com)\nReceived: from a by b; Thu, 07 Mar 2019 09:00:00 +0000\n"
         "From: Dee <dee@example.com>\nSubject: Spf first\nDate: Thu, 07 Mar 2019 09:00:05 +0000\n"
         "Message-ID: <three@example.com>\n\nbody\n"},
        {"No date", "From: Eve <eve@example.com>\nSubject: No date\nMessage-ID: <four@example.com>\n\nlast line\n"},
    };
}

// True when the line is "From - " and a date in the separator-line form ("Tue Mar 05
// 14:03:22 2019") of a year from 2025 on: the line of an undated message, made from
// the current time. Nothing is compared with a second reading of the clock, which may
// have moved on to another second, day or year.
inline bool IsSeparatorLineOfNow(const std::string& line) {
    static const std::regex form(
        "From - (Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ([0-9]{4})");
    std::smatch match;
    return std::regex_match(line, match, form) && std::stoi(match[3].str()) >= 2025;
}

// While it lives, the program's clock (CurrentTime) reads `moment`; the clock read
// before comes back afterwards.
class PinnedClock {
public:
    explicit PinnedClock(time_t moment) {
        s_moment = moment;
        m_previous = SetClock([] { return s_moment.load(); });
    }
    ~PinnedClock() { SetClock(m_previous); }
    PinnedClock(const PinnedClock&) = delete;
    PinnedClock& operator=(const PinnedClock&) = delete;

private:
    static inline std::atomic<time_t> s_moment{0};
    ClockReading m_previous = nullptr;
};

// The message's lines joined by LF, trailing line ends dropped: what an mbox reader
// gives back once the quoting is undone.
inline std::string NormalisedLF(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            out += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            out += bytes[i];
        }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// While it lives, no file of this process can grow beyond `limit` bytes: writes past
// it fail (EFBIG) as they would on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_saved;
        small.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_previousHandler)(int) = nullptr;
};

// While it lives, this process cannot open another file (open and opendir fail with
// EMFILE), as when a run has used up its file handles.
class NoMoreOpenFiles {
public:
    NoMoreOpenFiles() {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        const int next = dup(0);  // the lowest free handle number
        if (next >= 0) close(next);
        rlimit none = m_saved;
        none.rlim_cur = next < 0 ? 0 : static_cast<rlim_t>(next);
        setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoMoreOpenFiles() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    NoMoreOpenFiles(const NoMoreOpenFiles&) = delete;
    NoMoreOpenFiles& operator=(const NoMoreOpenFiles&) = delete;

private:
    rlimit m_saved{};
};

}  // namespace mailtest
