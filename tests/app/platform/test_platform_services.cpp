// Resources, workspace, images, observable values, file access and attributed text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/platform/AttributedText.h"
#include "app/platform/FileAccess.h"
#include "app/platform/Image.h"
#include "app/platform/Observable.h"
#include "app/platform/Resources.h"
#include "app/platform/Workspace.h"

using namespace menvara::platform;
namespace fs = std::filesystem;

namespace {

// Checks the platform services against real files and child processes, in temporary folders named
// after the process. The workspace tests put a small shell script in front of the real opener
// through PATH, then poll the file it writes, because the open calls return before the opener has
// finished. Several tests change state that the whole process shares, such as the resource folder,
// PATH, the failure handler and the file access object. They put it back at the end, since later
// tests in the same process would otherwise run with it.
fs::path MakeTempDir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("menvara-" + name + "-" + std::to_string(::getpid()));
    // A folder left by an earlier process with the same id is removed, so the caller starts with
    // an empty one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(ResourcesTest, ResourcesAreNamedFilesInTheFolderBesideTheExecutable) {
    const fs::path beside = Resources::FolderBesideExecutable();
    EXPECT_EQ(beside.filename(), "resources");
    EXPECT_TRUE(fs::exists(beside.parent_path() / "test_platform"));

    const fs::path dir = MakeTempDir("resources");
    std::ofstream(dir / "UserDefaults.plist") << "<plist/>";
    std::ofstream(dir / "PkgInfo") << "x";
    Resources::SetFolder(dir);
    EXPECT_EQ(Resources::PathForResource("UserDefaults", "plist"), dir / "UserDefaults.plist");
    // An empty extension adds no dot: the name looked up is "PkgInfo", not "PkgInfo.".
    EXPECT_EQ(Resources::PathForResource("PkgInfo", ""), dir / "PkgInfo");
    EXPECT_FALSE(Resources::PathForResource("Missing", "plist"));
    EXPECT_FALSE(Resources::PathForResource("../etc/passwd", ""));
    // This file was not created above, so PathInFolder joins the name without asking whether the
    // file exists, unlike PathForResource.
    EXPECT_EQ(Resources::PathInFolder("Help - Menvara.pdf"), dir / "Help - Menvara.pdf");
    Resources::SetFolder(beside);
    fs::remove_all(dir);
}

// Puts a recording xdg-open first on PATH for the test's lifetime.
class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("workspace");
        m_record = m_dir / "opened.txt";
        fs::create_directories(m_dir / "bin");
        std::ofstream script(m_dir / "bin" / "xdg-open");
        // Each call appends the argument count and the first argument, for example "1|/tmp/a.pdf".
        // A path split at its spaces would show a count above 1.
        script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << m_record.string() << "'\n";
        // The text has to be written out and the file closed before another process can execute
        // it.
        script.close();
        fs::permissions(m_dir / "bin" / "xdg-open", fs::perms::owner_all);
        m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((m_dir / "bin").string() + ":" + m_oldPath).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", m_oldPath.c_str(), 1);
        fs::remove_all(m_dir);
    }
    // The recorded calls once `count` lines are there (the opener runs detached).
    std::vector<std::string> Recorded(size_t count) {
        std::vector<std::string> lines;
        // Waits up to about 5 seconds (500 rounds of 10 ms) and reads the file from the start each
        // time. On a timeout it returns the lines it has, so callers check the size.
        for (int i = 0; i < 500; ++i) {
            lines.clear();
            std::ifstream in(m_record);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    fs::path m_dir, m_record;
    std::string m_oldPath;
};

TEST_F(WorkspaceTest, OpensThroughXdgOpenWithOneArgumentAndNoShell) {
    // The spaces and the $( ) would be split or expanded by a shell, which would change the
    // recorded argument or create a file named "pwned".
    const fs::path file = m_dir / "Help - Menvara $(touch pwned).pdf";
    std::ofstream(file) << "%PDF";
    XdgWorkspace workspace;
    EXPECT_TRUE(workspace.OpenFile(file.string()));
    EXPECT_TRUE(workspace.OpenURL("https://menvara.example/a b"));
    EXPECT_TRUE(workspace.RevealFolder(m_dir.string()));
    auto lines = Recorded(3);
    ASSERT_EQ(lines.size(), 3u);
    // The openers run independently of each other, so the order of their lines is not fixed.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {"1|" + file.string(), "1|" + m_dir.string(), "1|https://menvara.example/a b"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(WorkspaceTest, MissingFilesAndAMissingOpenerAnswerFalse) {
    XdgWorkspace workspace;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(workspace.OpenFile((m_dir / "absent.pdf").string()));
    EXPECT_FALSE(workspace.RevealFolder((m_dir / "absent").string()));
    // An opener could take a leading dash as an option. The record file checked below shows that
    // the script was not started for it.
    EXPECT_FALSE(workspace.OpenURL("-x"));
    ::setenv("PATH", (m_dir / "nothing here").c_str(), 1);
    // PATH now names just a folder that does not exist, so the failure to find the opener has to
    // reach the caller as false.
    EXPECT_FALSE(workspace.OpenURL("https://menvara.example"));
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("absent.pdf"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_record));
    // Nothing is left to reap: every intermediate process was waited for.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(WorkspaceTest, AnOpenerThatStartsAndThenFailsIsReportedWithWhatItWasToOpen) {
    std::mutex mutex;
    std::vector<std::string> failed;
    // The handler holds references to the locals above and may run on another thread, hence the
    // lock here and its removal before the test ends.
    SetOpenerFailureHandler([&](const std::string& target) {
        std::lock_guard<std::mutex> lock(mutex);
        failed.push_back(target);
    });
    // The recording opener succeeds; one that fails says so with its status.
    const fs::path good = m_dir / "good.pdf", bad = m_dir / "bad.pdf";
    std::ofstream(good) << "%PDF";
    std::ofstream(bad) << "%PDF";
    XdgWorkspace workspace;
    EXPECT_TRUE(workspace.OpenFile(good.string()));
    // Waits for the first opener to record its call, because the script is about to be replaced
    // and must not fail for the good file.
    ASSERT_EQ(Recorded(1).size(), 1u);
    // Rewriting the existing file keeps its execute permission, so no new permissions call is
    // needed.
    std::ofstream(m_dir / "bin" / "xdg-open") << "#!/bin/sh\nexit 4\n";
    testing::internal::CaptureStderr();
    // True means that the opener was started; its exit status 4 arrives later through the handler.
    EXPECT_TRUE(workspace.OpenFile(bad.string()));
    EXPECT_TRUE(workspace.RevealFolder(m_dir.string()));
    auto reported = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return failed;
    };
    for (int i = 0; i < 500 && reported().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing more arrives
    const std::string errors = testing::internal::GetCapturedStderr();
    SetOpenerFailureHandler({});
    std::vector<std::string> got = reported();
    std::sort(got.begin(), got.end());
    std::vector<std::string> expected = {bad.string(), m_dir.string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    EXPECT_NE(errors.find("status 4"), std::string::npos) << errors;
    // Nothing is left to reap: the watcher is not the caller's child.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ImageTest, DarkeningScalesPaintedPixelsAndKeepsTransparencyAndSize) {
    Image image(3, 1);
    image.Set(0, 0, Pixel{200, 100, 50, 255});  // opaque
    image.Set(1, 0, Pixel{0, 0, 0, 0});         // transparent
    image.Set(2, 0, Pixel{100, 60, 20, 128});   // half covered (premultiplied)
    image.SetDisplaySize(Size{18, 18});
    // Darkening by 0.2 multiplies the colours by 0.8: 200, 100, 50 become 160, 80, 40, and 100,
    // 60, 20 become 80, 48, 16. Alpha stays as it was.
    Image dark = DarkenedImage(image, 0.2);
    EXPECT_EQ(dark.Width(), 3);
    EXPECT_EQ(dark.Height(), 1);
    EXPECT_EQ(dark.DisplaySize(), (Size{18, 18}));
    EXPECT_EQ(dark.At(0, 0), (Pixel{160, 80, 40, 255}));
    EXPECT_EQ(dark.At(1, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(dark.At(2, 0), (Pixel{80, 48, 16, 128}));
    // Without an amount the factor is 0.7, a darkening of 0.3: 200 becomes 140.
    EXPECT_EQ(DarkenedImage(std::optional<Image>(image))->At(0, 0), (Pixel{140, 70, 35, 255}));
    EXPECT_FALSE(DarkenedImage(std::optional<Image>()));
    // A uniformly opaque image comes out uniformly darker.
    Image plain(4, 4, Pixel{255, 255, 255, 255});
    const Image darker = DarkenedImage(plain, 0.3);
    // 255 times 0.7 is 178.5, and the expected 179 shows rounding, not truncation.
    for (const Pixel& p : darker.Pixels()) EXPECT_EQ(p, (Pixel{179, 179, 179, 255}));
}

TEST(ObservableTest, ObserversSeeOldAndNewValuesOfRealChanges) {
    Observable<int> value(1);
    std::vector<std::pair<int, int>> seen;
    size_t id = value.AddObserver([&](int o, int n) { seen.emplace_back(o, n); });
    // The value is already 1, so nobody is told. The next call reports 1 to -1, and SetAlways
    // reports -1 to -1 although nothing changed.
    value.Set(1);
    value.Set(-1);
    value.SetAlways(-1);
    value.RemoveObserver(id);
    value.Set(5);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, -1}, {-1, -1}}));
    EXPECT_EQ(value.Get(), 5);
}

TEST(FileAccessTest, TestsCanReplaceTheWritabilityAnswer) {
    struct NothingWritable : IFileAccess {
        bool IsWritable(const std::string&) const override { return false; }
    };
    const fs::path dir = MakeTempDir("access");
    EXPECT_TRUE(FileAccess()->IsWritable(dir.string()));
    EXPECT_FALSE(FileAccess()->IsWritable((dir / "missing" / "x").string()));
    // The replaced object comes back as the return value and is needed to restore the real answer
    // below.
    auto previous = ReplaceFileAccess(std::make_shared<NothingWritable>());
    EXPECT_FALSE(FileAccess()->IsWritable(dir.string()));
    ReplaceFileAccess(previous);
    EXPECT_TRUE(FileAccess()->IsWritable(dir.string()));
    fs::remove_all(dir);
}

TEST(AttributedTextTest, RunsKeepTheirStylesAndJoinToPlainText) {
    TextStyle bold{TextStyle::Font::BoldSystem, 12, Color{0.22, 0.48, 0.74, 1}};
    AttributedText text("Inbox", TextStyle{});
    // Empty text adds no run. The two pieces after it share one style and merge into a single run,
    // which leaves two runs in total.
    text.Append("", bold);
    text.Append("  [", bold);
    text.Append("12]", bold);
    ASSERT_EQ(text.Runs().size(), 2u);
    EXPECT_EQ(text.Runs()[1].text, "  [12]");
    EXPECT_EQ(text.PlainText(), "Inbox  [12]");
}

}  // namespace
