#pragma once
// A value that tells its observers when it changes: the interface binds its
// controls to controllers' properties through it. Observers are called with the
// old and the new value after every Set that changes the value (SetAlways calls
// them in any case), in the order they were added. Main thread only.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace menvara::platform {

template <class T>
class Observable {
public:
    using Observer = std::function<void(const T& oldValue, const T& newValue)>;

    Observable() = default;
    explicit Observable(T value) : m_value(std::move(value)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& Get() const { return m_value; }
    operator const T&() const { return m_value; }

    void Set(T value) {
        if (value == m_value) return;
        SetAlways(std::move(value));
    }
    void SetAlways(T value) {
        T old = std::exchange(m_value, std::move(value));
        // A copy: an observer may add or remove observers.
        auto observers = m_observers;
        for (auto& [id, observer] : observers)
            if (m_observers.count(id)) (*observer)(old, m_value);
    }

    // Adds an observer; answers its id for RemoveObserver.
    size_t AddObserver(Observer observer) {
        m_observers.emplace(++m_lastId, std::make_shared<Observer>(std::move(observer)));
        return m_lastId;
    }
    void RemoveObserver(size_t id) { m_observers.erase(id); }
    size_t ObserverCount() const { return m_observers.size(); }

private:
    T m_value{};
    std::map<size_t, std::shared_ptr<Observer>> m_observers;
    size_t m_lastId = 0;
};

}  // namespace menvara::platform
