/*
 * Keeps one process-wide table of named handlers and a separate default that answers for names
 * without a usable entry. The lock covers only the table and the default pointer; handler code
 * runs on copied pointers after it is released.
 */
#include "engine/AuthenticationHandlerRegistry.h"

#include <utility>
#include <vector>

namespace DrovaneMIMEEngineCommon {

int AuthenticationUIProvider::RegisterHandler(const std::string& name, IAuthenticationHandlerPtr handler) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // An empty handler still occupies its name: later registrations answer 2, and GetHandler falls
    // through to the default.
    return m_handlers.try_emplace(name, std::move(handler)).second ? 3 : 2;
}

int AuthenticationUIProvider::SetDefaultHandler(IAuthenticationHandlerPtr handler) {
    IAuthenticationHandlerPtr previous;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        previous = std::exchange(m_defaultHandler, std::move(handler));
    }
    return 0;  // the previous handler is released outside the lock
}

IAuthenticationHandlerPtr AuthenticationUIProvider::GetHandler(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_handlers.find(name);
    if (it != m_handlers.end() && it->second) return it->second;
    return m_defaultHandler;
}

void AuthenticationUIProvider::NotifyHandlers() {
    std::vector<IAuthenticationHandlerPtr> handlers;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        handlers.reserve(m_handlers.size());
        // The copies keep handlers alive during the calls. The default is not notified unless it
        // is also registered by name.
        for (const auto& [name, handler] : m_handlers) handlers.push_back(handler);
    }
    for (const IAuthenticationHandlerPtr& handler : handlers)
        if (handler) handler->Notify();
}

AuthenticationUIProvider& AuthenticationUIProvider::Instance() {
    // Never deleted, so destructors of other static objects can still use it.
    static AuthenticationUIProvider* instance = new AuthenticationUIProvider;  // lives until exit
    return *instance;
}

namespace {
// The instance exists from program start.
[[maybe_unused]] AuthenticationUIProvider& g_authenticationProvider = AuthenticationUIProvider::Instance();
}  // namespace

}  // namespace DrovaneMIMEEngineCommon
