// Start-up, the application delegate's documents, the workflow state and the link view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/controllers/AppDelegate.h"
#include "app/controllers/AppStartup.h"
#include "app/controllers/AppStateData.h"
#include "app/controllers/FolderNodeData.h"
#include "app/controllers/URLImageView.h"
#include "app/platform/MainQueue.h"
#include "app/platform/Resources.h"
#include "app/platform/Workspace.h"
#include "common/AppInfo.h"

using namespace menvara::controllers;
using namespace menvara::platform;
namespace fs = std::filesystem;

namespace {

// Stands in for the desktop: every request is noted as "kind:argument" and reported as successful,
// so a test can compare the exact calls in order while nothing is really opened.
struct RecordingWorkspace : IWorkspace {
    bool OpenFile(const std::string& path) override { return record("file", path); }
    bool OpenURL(const std::string& url) override { return record("url", url); }
    bool RevealFolder(const std::string& path) override { return record("folder", path); }
    bool record(const std::string& kind, const std::string& what) {
        calls.push_back(kind + ":" + what);
        return true;
    }
    std::vector<std::string> calls;
};

class StartupTest : public ::testing::Test {
protected:
    // The process id in the folder name keeps test processes running side by side apart, and the
    // first remove_all clears what an earlier run with the same id may have left. The resource
    // folder and the workspace are shared by the whole process, so the replaced workspace is kept
    // for TearDown to put back.
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("menvara-startup-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "resources");
        Resources::SetFolder(m_dir / "resources");
        m_workspace = std::make_shared<RecordingWorkspace>();
        m_previous = ReplaceWorkspace(m_workspace);
    }
    void TearDown() override {
        ReplaceWorkspace(m_previous);
        Resources::SetFolder(Resources::FolderBesideExecutable());
        fs::remove_all(m_dir);
    }

    fs::path m_dir;
    std::shared_ptr<RecordingWorkspace> m_workspace;
    std::shared_ptr<IWorkspace> m_previous;
};

TEST_F(StartupTest, StartUpRegistersTheResourceDefaultsAndStoresTheToolTipDelay) {
    // The integer 9 under an unrelated key exists only in this file, so reading it back shows that
    // the defaults came from the resource and not from the built-in fallback.
    std::ofstream(m_dir / "resources" / "UserDefaults.plist")
        << "<plist version=\"1.0\"><dict><key>licenseAgreed</key><false/>"
           "<key>extra</key><integer>9</integer></dict></plist>";
    // SetUp creates only "resources", so storing the delay also depends on the missing
    // "config/Menvara" folders being created on the way.
    UserDefaults defaults(m_dir / "config" / "Menvara" / "Menvara.plist");
    StartApplication(defaults);

    EXPECT_FALSE(defaults.BoolForKey(kLicenseAgreedKey));
    EXPECT_EQ(defaults.IntegerForKey("extra"), 9);
    EXPECT_EQ(UserDefaults(defaults.FilePath()).IntegerForKey(kToolTipDelayKey), 250);  // persisted
    auto info = GlobalAppInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetAppName(), "Menvara");
    EXPECT_EQ(info->GetWebSite().find("://"), std::string::npos);
    // An empty string would pass the check for a missing scheme as well, so the address must also
    // have content.
    EXPECT_FALSE(info->GetWebSite().empty());
}

TEST(StartupResourcesTest, TheProgramsOwnDefaultsResourceReads) {
    Resources::SetFolder(Resources::FolderBesideExecutable());
    // Works on the real resource folder instead of the fixture's, and is skipped where the tests
    // were built without one.
    if (!Resources::PathForResource("UserDefaults", "plist")) GTEST_SKIP() << "no resources beside the tests";
    UserDefaults defaults(fs::temp_directory_path() / ("menvara-own-" + std::to_string(::getpid())) / "d.plist");
    EXPECT_TRUE(RegisterApplicationDefaults(defaults));
    // Presence is checked apart from the value, so that a registered false is not mistaken for an
    // absent key.
    ASSERT_TRUE(defaults.ObjectForKey(kLicenseAgreedKey));
    EXPECT_FALSE(defaults.BoolForKey(kLicenseAgreedKey));
}

TEST_F(StartupTest, AMissingOrBrokenDefaultsResourceIsReportedAndFallsBack) {
    // The first pass finds no file, the second a plist whose tags are never closed. Both must
    // return false, name the file on stderr and still leave the licence key registered as false.
    for (bool broken : {false, true}) {
        // The temporary stream is destroyed at the end of the statement, so the text is on disk
        // before the defaults are read.
        if (broken) std::ofstream(m_dir / "resources" / "UserDefaults.plist") << "<plist><dict>";
        UserDefaults defaults(m_dir / "config" / "Menvara.plist");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(RegisterApplicationDefaults(defaults));
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("ERROR"), std::string::npos) << broken;
        EXPECT_NE(errors.find("UserDefaults.plist"), std::string::npos) << errors;
        ASSERT_TRUE(defaults.ObjectForKey(kLicenseAgreedKey));
        EXPECT_FALSE(defaults.BoolForKey(kLicenseAgreedKey));
    }
}

TEST_F(StartupTest, TheUserGuideOpensThroughTheWorkspaceAndAMissingOneIsReported) {
    AppDelegate delegate;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(delegate.OpenUserGuide());
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Help - Menvara.pdf"), std::string::npos);
    EXPECT_TRUE(m_workspace->calls.empty());
    // The alert that says so was queued; without a main window it shows nowhere.
    menvara::platform::MainQueue::BindToCurrentThread();
    // Drain returns how many queued tasks it ran. Running the alert here also keeps it from
    // waiting in the queue for a later test.
    EXPECT_GE(menvara::platform::MainQueue::Drain(), 1u);

    std::ofstream(m_dir / "resources" / "Help - Menvara.pdf") << "%PDF-1.4";
    std::ofstream(m_dir / "resources" / kThunderbirdImportGuideFile) << "%PDF-1.4";
    EXPECT_TRUE(delegate.OpenUserGuide());
    EXPECT_TRUE(OpenResourceDocument(kThunderbirdImportGuideFile));
    // Comparing the whole list also shows that the failed first attempt added no call.
    EXPECT_EQ(m_workspace->calls,
              (std::vector<std::string>{"file:" + (m_dir / "resources" / "Help - Menvara.pdf").string(),
                                        "file:" + (m_dir / "resources" / kThunderbirdImportGuideFile).string()}));
}

TEST_F(StartupTest, TheLinkImageOpensItsAddress) {
    URLImageView view;
    // Without an address the click is refused, and the single recorded call below shows that it
    // never reached the workspace.
    EXPECT_FALSE(view.MouseUp());
    view.SetURLString("https://menvara.example/buy");
    EXPECT_TRUE(view.MouseUp());
    EXPECT_EQ(m_workspace->calls, (std::vector<std::string>{"url:https://menvara.example/buy"}));
}

TEST(AppStateDataTest, TheSingletonExistsOnceTheWindowIsSetUp) {
    // Holds only while no other AppStateData is alive in the process, so tests that create one
    // must let it go again.
    EXPECT_EQ(AppStateData::GetSingleton(), nullptr);
    {
        AppStateData state;
        // Construction alone does not publish the object; AwakeFromNib does, and the destructor
        // withdraws the pointer at the end of the block.
        EXPECT_EQ(AppStateData::GetSingleton(), nullptr);
        EXPECT_FALSE(state.HasStateData());
        state.AwakeFromNib();
        EXPECT_EQ(AppStateData::GetSingleton(), &state);
        EXPECT_EQ(AppStateData::GetSingleton(), &state);
        EXPECT_TRUE(state.HasStateData());
        EXPECT_EQ(state.MainWindow(), nullptr);
    }
    EXPECT_EQ(AppStateData::GetSingleton(), nullptr);
}

TEST(AppStateDataTest, KeysNeverWrittenReadAsMissingAndValuesStayUntilOverwritten) {
    AppStateData state;
    state.AwakeFromNib();
    StateDictionary& data = state.StateData();
    EXPECT_FALSE(data.Contains(kMergeContacts));
    // A missing flag reads as false, just like a stored false; Contains is what tells the two
    // apart.
    EXPECT_FALSE(data.BoolValue(kMergeContacts));
    EXPECT_FALSE(data.BoolValue(kMergeCalendar));
    EXPECT_FALSE(data.GetAs<SelectedItemList>(kSelectedItems));

    data.Set(kSourceStorePaths, std::vector<std::string>{"/a/One.olm", "/b/Two.olm"});
    data.Set(kMergeContacts, true);
    data.Set(kTargetFormatKey, int64_t{13});
    data.Set(kExportPath, std::string("/out"));
    data.Set(kSelectedItems, SelectedItemList{std::make_shared<FolderNodeData>(nullptr)});
    EXPECT_EQ(data.GetAs<std::vector<std::string>>(kSourceStorePaths)->size(), 2u);
    EXPECT_TRUE(data.BoolValue(kMergeContacts));
    EXPECT_EQ(data.IntegerValue(kTargetFormatKey), 13);
    EXPECT_EQ(data.GetAs<SelectedItemList>(kSelectedItems)->size(), 1u);
    data.Set(kExportPath, std::string("/out/Converted Data"));
    EXPECT_EQ(data.StringValue(kExportPath), "/out/Converted Data");
    // This key was never written, so the caller's default of -1 comes back.
    EXPECT_EQ(data.IntegerValue(kExportResult, -1), -1);
}

}  // namespace
