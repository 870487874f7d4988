/*
 * Exercises the handler registry, mostly on local instances, so that registrations in one test do
 * not reach another. Names look up handlers and fall back to a default, while notification walks
 * the registered handlers and leaves the default out. Recording handlers write their names into a
 * log the test owns, which makes the order of calls comparable. Two tests add threads, to show
 * that registrations survive concurrent use and that handlers run outside the registry's lock.
 */
#include "engine/AuthenticationHandlerRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace DrovaneMIMEEngineCommon;

namespace {

class RecordingHandler : public IAuthenticationHandler {
public:
    RecordingHandler(std::string n, std::vector<std::string>* log) : name(std::move(n)), calls(log) {}
    void Notify() override { calls->push_back(name); }
    std::string name;
    // Not owned and not locked: the test's vector must outlive every Notify call, and those calls
    // must not overlap.
    std::vector<std::string>* calls;
};

// The answer 3 means the name was new; 2 means it was taken and the handler passed in was not
// stored.
TEST(AuthenticationUIProvider, RegisteringANameTwiceKeepsTheFirstHandler) {
    AuthenticationUIProvider registry;
    std::vector<std::string> log;
    auto first = std::make_shared<RecordingHandler>("first", &log);
    auto second = std::make_shared<RecordingHandler>("second", &log);
    EXPECT_EQ(registry.RegisterHandler("ftp", first), 3);
    EXPECT_EQ(registry.RegisterHandler("ftp", second), 2);
    EXPECT_EQ(registry.GetHandler("ftp"), first);
}

TEST(AuthenticationUIProvider, NamesWithoutAHandlerGetTheDefault) {
    AuthenticationUIProvider registry;
    std::vector<std::string> log;
    auto fallback = std::make_shared<RecordingHandler>("default", &log);
    EXPECT_EQ(registry.GetHandler("sftp"), nullptr) << "no default set yet";
    EXPECT_EQ(registry.RegisterHandler("empty", nullptr), 3);
    EXPECT_EQ(registry.SetDefaultHandler(fallback), 0);
    EXPECT_EQ(registry.GetHandler("sftp"), fallback);
    EXPECT_EQ(registry.GetHandler("empty"), fallback) << "an empty registered pointer falls back too";
    EXPECT_EQ(registry.SetDefaultHandler(nullptr), 0);
    EXPECT_EQ(registry.GetHandler("sftp"), nullptr);
}

// Registered as webdav, ftp, sftp but notified as ftp, sftp, webdav, so the names decide the
// order.
TEST(AuthenticationUIProvider, NotifiesRegisteredHandlersInNameOrder) {
    AuthenticationUIProvider registry;
    std::vector<std::string> log;
    for (const char* name : {"webdav", "ftp", "sftp"})
        registry.RegisterHandler(name, std::make_shared<RecordingHandler>(name, &log));
    registry.RegisterHandler("blank", nullptr);  // skipped, not called
    registry.SetDefaultHandler(std::make_shared<RecordingHandler>("default", &log));
    registry.NotifyHandlers();
    EXPECT_EQ(log, (std::vector<std::string>{"ftp", "sftp", "webdav"}));
}

// A handler that has another thread register a handler while it is being notified.
class RegisteringHandler : public IAuthenticationHandler {
public:
    explicit RegisteringHandler(AuthenticationUIProvider* r) : registry(r) {}
    // A second thread is needed because a recursive lock would let the notifying thread in again
    // and hide that it was held. The join makes Notify wait for the registration to finish.
    void Notify() override {
        std::thread other([this] { answer = registry->RegisterHandler("added-during-notify", nullptr); });
        other.join();
    }
    AuthenticationUIProvider* registry;
    // Stays -1 if Notify never ran, so the test's check for 3 catches that too.
    int answer = -1;
};

TEST(AuthenticationUIProvider, HandlersMayUseTheRegistryFromOtherThreadsWhileNotified) {
    AuthenticationUIProvider registry;
    auto handler = std::make_shared<RegisteringHandler>(&registry);
    registry.RegisterHandler("a", handler);
    registry.NotifyHandlers();  // would deadlock if the lock were held while notifying
    EXPECT_EQ(handler->answer, 3);
}

// Each thread uses its own prefix, from "0/0" to "3/199", so the 800 names never clash. No handler
// is notified, so the shared log stays untouched.
TEST(AuthenticationUIProvider, ConcurrentUseKeepsEveryRegistration) {
    AuthenticationUIProvider registry;
    std::vector<std::string> log;
    auto fallback = std::make_shared<RecordingHandler>("default", &log);
    constexpr int kThreads = 4, kNames = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i) {
                registry.RegisterHandler(std::to_string(t) + "/" + std::to_string(i),
                                         std::make_shared<RecordingHandler>("x", &log));
                registry.SetDefaultHandler(fallback);
                registry.GetHandler("missing");
            }
        });
    for (auto& th : threads) th.join();
    // A lost name would fall back to the default handler, which is the pointer compared here.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kNames; ++i)
            EXPECT_NE(registry.GetHandler(std::to_string(t) + "/" + std::to_string(i)), fallback);
}

TEST(AuthenticationUIProvider, HasOneProcessWideInstance) {
    EXPECT_EQ(&AuthenticationUIProvider::Instance(), &AuthenticationUIProvider::Instance());
}

}  // namespace
