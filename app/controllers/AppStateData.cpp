/*
 * Keeps the workflow's values in a mutex-guarded map and publishes one AppStateData through an
 * atomic pointer. The typed readers all go through Get, which hands out a copy, so they convert
 * after the lock is released. Alerts are queued for the main thread and look up the window when
 * they run, not when they are posted.
 */
#include "app/controllers/AppStateData.h"

#include <atomic>
#include <cstdlib>

#include "app/controllers/FolderNodeData.h"
#include "app/platform/MainQueue.h"

namespace menvara::controllers {

void StateDictionary::Set(const std::string& key, StateValue value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values[key] = std::move(value);
}

void StateDictionary::Remove(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.erase(key);
}

bool StateDictionary::Contains(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_values.count(key) != 0;
}

std::optional<StateValue> StateDictionary::Get(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

bool StateDictionary::BoolValue(const std::string& key) const {
    // Get takes the lock itself. The mutex is not recursive, so a reader that already held it
    // would deadlock here.
    auto value = Get(key);
    if (!value) return false;
    if (const bool* b = std::get_if<bool>(&*value)) return *b;
    if (const int64_t* i = std::get_if<int64_t>(&*value)) return *i != 0;
    return false;
}

int64_t StateDictionary::IntegerValue(const std::string& key, int64_t fallback) const {
    auto value = Get(key);
    if (!value) return fallback;
    if (const int64_t* i = std::get_if<int64_t>(&*value)) return *i;
    if (const bool* b = std::get_if<bool>(&*value)) return *b ? 1 : 0;
    // Text without leading digits gives 0, not the fallback; "12abc" gives 12.
    if (const std::string* s = std::get_if<std::string>(&*value)) return std::strtoll(s->c_str(), nullptr, 10);
    return fallback;
}

std::string StateDictionary::StringValue(const std::string& key) const {
    return GetAs<std::string>(key).value_or(std::string());
}

namespace {

std::atomic<AppStateData*>& Singleton() {
    static std::atomic<AppStateData*> singleton{nullptr};
    return singleton;
}

}  // namespace

AppStateData::~AppStateData() {
    AppStateData* self = this;
    // Clears the pointer only if it still names this object. A later instance that registered
    // itself stays in place.
    Singleton().compare_exchange_strong(self, nullptr);
}

AppStateData* AppStateData::GetSingleton() { return Singleton().load(); }

void AppStateData::AwakeFromNib() {
    // A second call keeps the existing dictionary with its values.
    if (!m_stateData) m_stateData = std::make_unique<StateDictionary>();
    Singleton().store(this);
}

void PostAlertOnMainWindow(platform::Alert alert) {
    platform::MainQueue::Post([alert = std::move(alert)] {
        AppStateData* state = AppStateData::GetSingleton();
        platform::IUIHost* window = state ? state->MainWindow() : nullptr;
        if (!window || platform::MainQueue::IsShuttingDown()) return;
        window->ShowAlert(alert);
    });
}

}  // namespace menvara::controllers
