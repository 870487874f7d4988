#include "engine/ILogger.h"

#include <utility>

namespace DrovaneMIMEEngineCommon {

namespace {
thread_local ILoggerPtr t_currentLog;
}

ILoggerPtr CurrentConversionLog() { return t_currentLog; }

ConversionLogScope::ConversionLogScope(ILoggerPtr logger) : m_previous(std::exchange(t_currentLog, std::move(logger))) {}

ConversionLogScope::~ConversionLogScope() { t_currentLog = std::move(m_previous); }

}  // namespace DrovaneMIMEEngineCommon
