#pragma once
// The conversion log: the user's record of an export (a UTF-8 text file plus an
// in-memory brief report). The file-backed implementation is DrovaneLogger.
#include <cstddef>
#include <memory>
#include <string>

#include "common/DVData.h"

namespace DrovaneMIMEEngineCommon {

class ILogger {
public:
    virtual ~ILogger() = default;

    // Appends one line to the brief report (toBrief) and/or to the log file (toFile).
    virtual void Log(const std::wstring& text, bool toBrief, bool toFile) = 0;
    // The log file compressed with zstd, as an in-memory readable stream.
    virtual DVDataReadablePtr GetCompressedLog() = 0;
    // The log file's path (UTF-8).
    virtual std::string GetPath() const = 0;
    // The whole lines within about the last count bytes of the log file.
    virtual std::wstring GetTail(size_t count) = 0;
};

using ILoggerPtr = std::shared_ptr<ILogger>;

// The conversion log of the export that runs on this thread, or empty. Item
// writers are reached through interfaces that carry no log (an asset writing
// itself into a stream); they report what they leave out of an item here.
ILoggerPtr CurrentConversionLog();

// Reports that the item being read or written on this thread is damaged or
// incomplete (a part left out, bytes that failed their checksum): the line goes to
// `log` (the detailed report) and the export run counts the item as damaged, which
// makes its outcome "completed with errors".
void ReportItemDamage(const std::wstring& line, const ILoggerPtr& log);
// The number of ReportItemDamage calls made on this thread so far.
uint64_t ItemDamageCount();

// Makes `logger` the current conversion log of this thread for the scope's life
// and restores the previous one after it.
class ConversionLogScope {
public:
    explicit ConversionLogScope(ILoggerPtr logger);
    ~ConversionLogScope();
    ConversionLogScope(const ConversionLogScope&) = delete;
    ConversionLogScope& operator=(const ConversionLogScope&) = delete;

private:
    ILoggerPtr m_previous;
};

}  // namespace DrovaneMIMEEngineCommon
