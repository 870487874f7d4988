/*
 * Controllers call the host and the tree as they would a real window, and each call is appended to
 * plain public members that the test reads afterwards. Nothing here is locked, so calls and checks
 * belong on one thread, the one that drains the main queue. An alert is answered within the call,
 * while an open panel's completion is kept until the test calls AnswerPanel, so the state in
 * between can be checked. DrainUntil then runs the queued work that follows.
 */
#pragma once
// Stand-ins for the window side of the desktop controllers: a host that records
// sheets, alerts and panels (and lets the test answer panels), a tree that
// records the stores it shows, and helpers that run the main queue.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/controllers/StoreContentViewController.h"
#include "app/platform/MainQueue.h"
#include "app/platform/UIHost.h"

namespace menvara::test {

struct PanelAnsweringHost : platform::IUIHost {
    void BeginSheet(platform::SheetKind sheet) override { events.push_back("begin " + Name(sheet)); }
    void EndSheet(platform::SheetKind sheet) override { events.push_back("end " + Name(sheet)); }
    void ShowAlert(const platform::Alert& alert, std::function<void(int)> done) override {
        alerts.push_back(alert);
        events.push_back("alert");
        // The answer 0 is given before ShowAlert returns, so the caller's completion runs nested
        // in its own call. The test guards against an empty std::function, which throws when
        // called.
        if (done) done(0);
    }
    void RunOpenPanel(const platform::OpenPanelOptions& panel,
                      std::function<void(int, std::vector<std::string>)> done) override {
        panels.push_back(panel);
        // One slot only: a second panel opened before the first is answered replaces its
        // completion, which then never runs.
        pendingPanel = std::move(done);
    }
    void Terminate() override { ++terminated; }

    // Answers the last panel.
    void AnswerPanel(int response, std::vector<std::string> paths = {}) {
        // The slot is emptied before the call, so a completion that opens another panel can store
        // its own callback without losing it on return. With no panel pending the answer is
        // dropped.
        auto done = std::move(pendingPanel);
        pendingPanel = nullptr;
        if (done) done(response, std::move(paths));
    }
    int Count(const std::string& event) const {
        int n = 0;
        // Whole strings are compared and each match adds 1: "begin report", "alert", "begin
        // report" gives 2 for "begin report".
        for (const auto& e : events) n += e == event;
        return n;
    }
    static std::string Name(platform::SheetKind sheet) {
        switch (sheet) {
        case platform::SheetKind::LicenseAgreement: return "agreement";
        case platform::SheetKind::Loading: return "loading";
        case platform::SheetKind::Progress: return "progress";
        case platform::SheetKind::Report: return "report";
        }
        return "?";
    }

    std::vector<std::string> events;
    std::vector<platform::Alert> alerts;
    std::vector<platform::OpenPanelOptions> panels;
    std::function<void(int, std::vector<std::string>)> pendingPanel;
    int terminated = 0;
};

struct RecordingTree : controllers::IStoreTreeView {
    void AddStoreToFolderView(const DrovaneMIMEEngineCommon::IAssetStorePtr& store) override {
        stores.push_back(store);
    }
    void SetShowHeaderRows(bool show) override { headerRows = show; }
    controllers::SelectedItemList GetSelectedItems() override { return selected; }
    controllers::SelectedItemList GetStoreRowsWithoutFolders() override { return storeRowsWithoutFolders; }

    std::vector<DrovaneMIMEEngineCommon::IAssetStorePtr> stores;
    controllers::SelectedItemList selected;
    controllers::SelectedItemList storeRowsWithoutFolders;
    bool headerRows = false;
};

// Runs the main queue until done() holds (at most 60 s); answers done().
inline bool DrainUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end) {
        // Sleeps only when a pass ran nothing, which gives worker threads time to post; otherwise
        // done() is checked again at once.
        if (platform::MainQueue::Drain(64) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Work queued behind the awaited event runs too before the test looks, which is why done() is
    // asked once more for the result.
    platform::MainQueue::Drain();
    return done();
}

}  // namespace menvara::test
