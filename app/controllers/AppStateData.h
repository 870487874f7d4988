#pragma once
// The workflow state: one dictionary through which the main window's steps
// (choosing archives, loading, choosing folders, export, report) hand data to one
// another, held by the one AppStateData that the main window set-up makes, and
// the protocol through which a step tells the main window that it ended.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/platform/UIHost.h"

namespace menvara::controllers {

class FolderNodeData;

// The state's keys.
inline constexpr const char* kSourceStorePaths = "SourceStorePaths";  // paths of the chosen archives
inline constexpr const char* kSourceFormatKey = "SourceFormatKey";    // store type being opened
inline constexpr const char* kSelectedItems = "SelectedItems";        // folders chosen for export
inline constexpr const char* kStoresWithoutFolders = "StoresWithoutFolders";  // rows of stores with no folder to choose
inline constexpr const char* kMergeContacts = "MergeContacts";
inline constexpr const char* kMergeCalendar = "MergeCalendar";
inline constexpr const char* kTargetFormatKey = "TargetFormatKey";    // 2, 13, 6 or 7
inline constexpr const char* kExportPath = "ExportPath";              // destination, then output folder
inline constexpr const char* kLogReportPath = "LogReportPath";
inline constexpr const char* kBriefReportPath = "BriefReportPath";    // the brief report's text
inline constexpr const char* kExportResult = "ExportResult";          // 0 to 3

using SelectedItemList = std::vector<std::shared_ptr<FolderNodeData>>;
using StateValue = std::variant<bool, int64_t, std::string, std::vector<std::string>, SelectedItemList>;

// A dictionary of state values. Each operation takes a lock, so the export
// thread and the main thread may use it at the same time.
class StateDictionary {
public:
    void Set(const std::string& key, StateValue value);
    void Remove(const std::string& key);
    bool Contains(const std::string& key) const;
    std::optional<StateValue> Get(const std::string& key) const;

    // The value when present with that type; none otherwise.
    template <class T>
    std::optional<T> GetAs(const std::string& key) const {
        auto value = Get(key);
        if (!value) return std::nullopt;
        if (const T* typed = std::get_if<T>(&*value)) return *typed;
        return std::nullopt;
    }
    // A boolean flag: a missing key (or a value of another type) counts as false;
    // an integer counts as true when not 0.
    bool BoolValue(const std::string& key) const;
    // An integer: a boolean counts 0 or 1; missing gives fallback.
    int64_t IntegerValue(const std::string& key, int64_t fallback = 0) const;
    std::string StringValue(const std::string& key) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, StateValue> m_values;
};

class AppStateData {
public:
    AppStateData() = default;
    ~AppStateData();
    AppStateData(const AppStateData&) = delete;
    AppStateData& operator=(const AppStateData&) = delete;

    // The one instance, recorded when its AwakeFromNib ran; none before.
    static AppStateData* GetSingleton();

    // Called once the main window is set up: makes the (empty) state and records
    // this object as the singleton.
    void AwakeFromNib();
    // Connects the main window (the host of its sheets and alerts).
    void SetMainWindow(platform::IUIHost* mainWindow) { m_mainWindow = mainWindow; }

    // The state; present after AwakeFromNib.
    StateDictionary& StateData() { return *m_stateData; }
    bool HasStateData() const { return m_stateData != nullptr; }
    platform::IUIHost* MainWindow() const { return m_mainWindow; }

private:
    std::unique_ptr<StateDictionary> m_stateData;
    platform::IUIHost* m_mainWindow = nullptr;
};

// Shows an alert on the main window, from any thread: it is queued for the main
// thread and dropped when there is no main window or the program is quitting.
void PostAlertOnMainWindow(platform::Alert alert);

// A step of the main window's workflow (the controllers that report their end).
class IWorkflowStep {
public:
    virtual ~IWorkflowStep() = default;
};

class WorkflowStepCompletionHandlerDelegate {
public:
    virtual ~WorkflowStepCompletionHandlerDelegate() = default;
    // The step that ended.
    virtual void WorkflowStepCompleted(IWorkflowStep* step) = 0;
};

}  // namespace menvara::controllers
