/*
 * Holds one current log and one damage count per thread; a scope swaps its logger in and its
 * destructor puts the previous one back, so scopes nest.
 */
#include "engine/ILogger.h"

#include <utility>

namespace DrovaneMIMEEngineCommon {

namespace {
thread_local ILoggerPtr t_currentLog;
thread_local uint64_t t_damageCount = 0;
}

ILoggerPtr CurrentConversionLog() { return t_currentLog; }

void ReportItemDamage(const std::wstring& line, const ILoggerPtr& log) {
    // Counted even with a null log, so callers can compare counts.
    ++t_damageCount;
    if (log) log->Log(line, false, true);
}

uint64_t ItemDamageCount() { return t_damageCount; }

ConversionLogScope::ConversionLogScope(ILoggerPtr logger) : m_previous(std::exchange(t_currentLog, std::move(logger))) {}

ConversionLogScope::~ConversionLogScope() { t_currentLog = std::move(m_previous); }

}  // namespace DrovaneMIMEEngineCommon
