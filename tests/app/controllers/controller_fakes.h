/*
 * Each recording call on the host and the workspace appends under that object's own mutex, so
 * controllers may call from a worker thread; Sheets() and Calls() return copies taken under the
 * same lock. Completions passed to this host are dropped, so a flow that waits for an alert or a
 * panel to be answered goes no further. WorkspaceScope routes workspace calls to a recorder that
 * the test reads through its member.
 */
#pragma once
// Stand-ins for the windowing side, the workspace and the main window controller,
// recording what the controllers ask of them. Safe to use from any thread.
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/controllers/AppStateData.h"
#include "app/platform/UIHost.h"
#include "app/platform/Workspace.h"

namespace menvara::test {

class RecordingHost : public platform::IUIHost {
public:
    void BeginSheet(platform::SheetKind sheet) override {
        Record("begin", sheet);
        // The sheet is recorded before the throw, so a begin that fails still shows in the list.
        if (failBegin) throw std::runtime_error("the sheet cannot be shown");
    }
    void EndSheet(platform::SheetKind sheet) override { Record("end", sheet); }
    void ShowAlert(const platform::Alert& alert, std::function<void(int)>) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        alerts.push_back(alert.message);
        // Both texts are added under one lock, so index i in alerts and in alertTexts is the same
        // alert.
        alertTexts.push_back(alert.informativeText);
    }
    void RunOpenPanel(const platform::OpenPanelOptions&, std::function<void(int, std::vector<std::string>)>) override {}
    void Terminate() override {}

    std::vector<std::string> Sheets() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return sheets;
    }

    bool failBegin = false;
    std::vector<std::string> sheets;  // "begin progress", "end report", ...
    std::vector<std::string> alerts;
    std::vector<std::string> alertTexts;  // the informative texts, in the same order

private:
    void Record(const char* what, platform::SheetKind sheet) {
        // Indexed by the number of the sheet kind, so the order here must follow the enum's; a new
        // kind needs its name at the same position.
        static const char* const names[] = {"license", "loading", "progress", "report"};
        std::lock_guard<std::mutex> lock(m_mutex);
        sheets.push_back(std::string(what) + " " + names[static_cast<int>(sheet)]);
    }
    std::mutex m_mutex;
};

class RecordingWorkspace : public platform::IWorkspace {
public:
    bool OpenFile(const std::string& path) override { return Record("file:" + path); }
    bool OpenURL(const std::string& url) override { return Record("url:" + url); }
    bool RevealFolder(const std::string& path) override { return Record("folder:" + path); }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    bool Record(std::string call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
        // Callers see every opening succeed. The prefix keeps the three kinds apart in one ordered
        // list, so OpenFile("/a") is recorded as "file:/a".
        return true;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Puts a recording workspace in place for the life of the object.
class WorkspaceScope {
public:
    WorkspaceScope() : workspace(std::make_shared<RecordingWorkspace>()) { platform::ReplaceWorkspace(workspace); }
    ~WorkspaceScope() { platform::ReplaceWorkspace(nullptr); }
    std::shared_ptr<RecordingWorkspace> workspace;
};

struct RecordingStepHandler : controllers::WorkflowStepCompletionHandlerDelegate {
    // The pointers are not owned and serve to compare which step finished, in order of completion.
    void WorkflowStepCompleted(controllers::IWorkflowStep* step) override { completed.push_back(step); }
    std::vector<controllers::IWorkflowStep*> completed;
};

}  // namespace menvara::test
