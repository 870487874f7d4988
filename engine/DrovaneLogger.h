#pragma once
// The file-backed conversion log.
//
// The log is a UTF-8 text file that starts with the byte-order mark EF BB BF;
// every line ends with CR LF and, when timestamps are on, starts with the local
// time ("%F %r" and a tab). Lines logged "to brief" are also kept in memory for
// the short report shown when an export ends.
//
// The logger keeps one append handle on the file for its whole life and flushes
// it after every line. Rewriting the file (to give it its byte-order mark, or to
// cut it back to its size limit) goes through a temporary file in the log's own
// folder that is renamed over the log, so the log is replaced in one step and is
// never left missing.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "engine/ILogger.h"

namespace DrovaneMIMEEngineCommon {

class DrovaneLogger : public ILogger {
public:
    // path: the log file (UTF-8). timestamps: non-zero puts the local time in front
    // of every line. sizeLimit: when at least 1, the file is cut back to its last
    // whole lines within sizeLimit bytes before a line is written whenever it has
    // grown beyond 1.2 times the limit; 0 means no limit.
    // A missing file is created with the byte-order mark; an existing file without
    // the mark gets it in front of its content.
    DrovaneLogger(std::string path, int timestamps, uint64_t sizeLimit);
    ~DrovaneLogger() override;

    DrovaneLogger(const DrovaneLogger&) = delete;
    DrovaneLogger& operator=(const DrovaneLogger&) = delete;

    // Appends text + "\r\n" to the brief report (toBrief) and to the file (toFile).
    // Line ends inside the text become "\r\n" as well.
    // A line the file cannot take is lost from the file only.
    void Log(const std::wstring& text, bool toBrief, bool toFile) override;
    // The whole log file as one zstd frame in memory.
    DVDataReadablePtr GetCompressedLog() override;
    std::string GetPath() const override { return m_path; }
    // Everything after the first line feed within the last count bytes of the file
    // (after the first line when the file is shorter); "" when the file cannot be read.
    std::wstring GetTail(size_t count) override;

    // A copy of the lines logged to the brief report, each ended by "\r\n".
    std::wstring GetBriefReport() const;
    // True when every line logged to the file reached it and the file is still
    // there under its path (not removed or replaced while the log was written).
    bool IsComplete() const;

private:
    // All of these are called with the mutex held.
    bool OpenAppendHandle();
    void CloseAppendHandle();
    void CutBackIfNeeded();
    // Writes a temporary file beside the log holding the byte-order mark and the
    // log's bytes from `from` on (skipping to the next line start first when
    // skipToLineStart), then renames it over the log. False, with the log left as it
    // was, when any step fails.
    bool RewriteWithMark(uint64_t from, bool skipToLineStart);

    mutable std::mutex m_mutex;
    std::wstring m_brief;
    const std::string m_path;
    const int m_timestamps;
    const uint64_t m_sizeLimit;
    std::FILE* m_file = nullptr;
    // Set once a failure to open or write the file was reported, so that a log that
    // cannot be written gives one error line rather than one per line logged.
    bool m_failureReported = false;
    // Set for good once a line could not be written to the file.
    bool m_linesLost = false;
};

}  // namespace DrovaneMIMEEngineCommon
