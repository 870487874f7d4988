#pragma once
// Process-wide registry of authentication handlers: objects a store of a remote
// location asks for credentials through a user interface. Handlers are
// registered by name; one may be the default for names without a handler.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace DrovaneMIMEEngineCommon {

class IAuthenticationHandler {
public:
    virtual ~IAuthenticationHandler() = default;
    // Called on every registered handler by AuthenticationUIProvider::NotifyHandlers.
    virtual void Notify() = 0;
};

using IAuthenticationHandlerPtr = std::shared_ptr<IAuthenticationHandler>;

// Every operation takes the registry's lock, so all of them may be called from
// any thread.
class AuthenticationUIProvider {
public:
    AuthenticationUIProvider() = default;
    virtual ~AuthenticationUIProvider() = default;

    // Stores the handler under a new name and answers 3; a name that already
    // has an entry is left as it is and the answer is 2.
    virtual int RegisterHandler(const std::string& name, IAuthenticationHandlerPtr handler);
    // Replaces the default handler; answers 0.
    virtual int SetDefaultHandler(IAuthenticationHandlerPtr handler);
    // The handler registered under the name; when there is none (or it is
    // empty), the default handler, which may be empty.
    virtual IAuthenticationHandlerPtr GetHandler(const std::string& name);
    // Calls Notify on every registered handler, in name order. The handlers run
    // outside the lock, so one may register or look up handlers itself.
    virtual void NotifyHandlers();

    AuthenticationUIProvider(const AuthenticationUIProvider&) = delete;
    AuthenticationUIProvider& operator=(const AuthenticationUIProvider&) = delete;

    // The process-wide instance.
    static AuthenticationUIProvider& Instance();

private:
    std::recursive_mutex m_mutex;
    std::map<std::string, IAuthenticationHandlerPtr> m_handlers;
    IAuthenticationHandlerPtr m_defaultHandler;
};

}  // namespace DrovaneMIMEEngineCommon
