// The real main window driven through the whole road without a display: the
// agreement, the open panel answered twice (SampleOLM.olm, then Corrupted.olm),
// Convert to EML files, the destination panel, the export and its report. The
// output holds the same files as `menvara-cli export` of the same archives, and
// the independent readers find every item of the archives in it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/controllers/AppStartup.h"
#include "app/platform/MainQueue.h"
#include "app/platform/UserDefaults.h"
#include "app/platform/Workspace.h"
#include "app/qt/MainWindow.h"
#include "app/qt/MenvaraSession.h"
#include "app/qt/QtMainQueue.h"
#include "app/qt/Sheets.h"
#include "tests/support/CliRun.h"
#include "tests/support/Samples.h"

using namespace menvara;
using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

// Waits inside an event loop of its own, so that the window, its panels and queued work keep
// running. The condition is asked every 5 ms and once more at the end, and that last answer is the
// result, whether the loop ended through the condition or through the time limit.
template <class Predicate>
bool RunLoopFor(int milliseconds, Predicate done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// The open panel now shown on the window.
QFileDialog* ShownPanel(QWidget& window) {
    QFileDialog* shown = nullptr;
    // Answered panels may remain as hidden children, so visibility picks the current one. After 5
    // seconds without any, the result is null and the caller has to check it.
    RunLoopFor(5000, [&] {
        for (QFileDialog* panel : window.findChildren<QFileDialog*>())
            if (panel->isVisible()) shown = panel;
        return shown != nullptr;
    });
    return shown;
}

// Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this function, not the
// test that called it.
void Answer(QFileDialog* panel, const fs::path& given) {
    // canonical() throws if the path does not exist, so both samples and the destination folder
    // must be there before the panel is answered.
    const fs::path path = fs::canonical(given);
    // As a user types the path into the file name field.
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(name);
    name->setText(QString::fromStdString(path.string()));
    // accept() is protected in QFileDialog but public in QDialog; the virtual call still ends in
    // the file dialog's own version.
    static_cast<QDialog*>(panel)->accept();
}

// Stands in for the desktop: nothing is launched, and the base name of each file asked for is kept
// so that the test can check what would have opened.
struct RecordingWorkspace : platform::IWorkspace {
    bool OpenFile(const std::string& path) override {
        opened.push_back(fs::path(path).filename().string());
        return true;
    }
    bool OpenURL(const std::string&) override { return true; }
    bool RevealFolder(const std::string&) override { return true; }
    std::vector<std::string> opened;
};

// Relative paths of the files below a folder.
std::set<std::string> FilesBelow(const fs::path& folder) {
    // A set has one fixed order, so two trees compare equal whatever order the directory walks
    // took.
    std::set<std::string> files;
    // Only regular files are listed; a folder that is empty on one side alone would not show up as
    // a difference.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).string());
    return files;
}

TEST(WholeRoadTest, TheMainWindowConvertsBothSamplesAsTheCommandLineDoes) {
    MENVARA_SAMPLE_OR_SKIP(sample, "SampleOLM.olm");
    MENVARA_SAMPLE_OR_SKIP(corrupted, "Corrupted.olm");
    const fs::path dir = MakeTempDir("menvara-whole-road");
    // The window and the command line each write a folder named "Converted Data", so each gets a
    // parent of its own.
    fs::create_directories(dir / "gui");
    fs::create_directories(dir / "cli");
    platform::MainQueue::ResetForTesting();
    qt::MainQueueBridge bridge;
    auto workspace = std::make_shared<RecordingWorkspace>();
    auto previousWorkspace = platform::ReplaceWorkspace(workspace);
    platform::UserDefaults defaults(dir / "config" / "Menvara.plist");
    defaults.RegisterDefaults({{controllers::kLicenseAgreedKey, false}});

    // Declared outside the block because the comparison with the command line needs it after the
    // session is gone.
    std::string exportPath;
    {
        qt::MenvaraSession session(defaults);
        QWidget& window = session.Window();
        session.Show();
        // Offscreen windows are not always activated: tell the controller as activation would.
        session.Controller().WindowDidBecomeMain();
        auto* agreement = window.findChild<qt::LicenseAgreementSheet*>();
        ASSERT_TRUE(agreement);
        ASSERT_TRUE(RunLoopFor(5000, [&] { return agreement->isVisible(); }));
        agreement->findChild<QPushButton*>("agreeButton")->click();
        EXPECT_FALSE(agreement->isVisible());
        EXPECT_TRUE(defaults.BoolForKey(controllers::kLicenseAgreedKey));

        // Two open actions, one archive each.
        for (const fs::path& archive : {sample, corrupted}) {
            window.findChild<QPushButton*>("openButton")->click();
            QFileDialog* panel = ShownPanel(window);
            // The second panel is opened without waiting for the first archive to load, so the
            // second open may come while a load is still running.
            ASSERT_TRUE(panel);
            EXPECT_EQ(panel->windowTitle(), "Select OLM Files:");
            Answer(panel, archive);
        }
        // Neither condition is enough alone: the load may be idle before both archives are in, and
        // the second store might be listed while its load still runs.
        ASSERT_TRUE(RunLoopFor(120000, [&] {
            return session.StoreContent().OpenedStores().size() == 2 && !session.StoreContent().IsLoadRunning();
        }));
        EXPECT_FALSE(window.findChild<qt::LoadingSheet*>()->isVisible());
        EXPECT_EQ(session.Folders().NumberOfChildrenOfItem(nullptr), 2u);
        EXPECT_FALSE(session.StoreContent().GetSelectedItems().empty());

        // EML files, each contact and event in a file of its own (as the command line's default).
        window.findChild<QComboBox*>("outputFormat")->setCurrentIndex(2);
        auto* mergeContacts = window.findChild<QCheckBox*>("mergeContacts");
        // The merge boxes are not enabled for every format, so this confirms that the choice made
        // next counts.
        ASSERT_TRUE(mergeContacts->isEnabled());
        mergeContacts->setChecked(false);
        window.findChild<QCheckBox*>("mergeCalendar")->setChecked(false);
        window.findChild<QPushButton*>("convertButton")->click();
        QFileDialog* destination = ShownPanel(window);
        ASSERT_TRUE(destination);
        EXPECT_EQ(destination->windowTitle(), "Select a folder to save converted data:");
        Answer(destination, dir / "gui");

        // An export that has not begun is not exporting either. The title, still empty at that
        // point, keeps the wait from ending too early.
        ASSERT_TRUE(RunLoopFor(300000, [&] {
            return !session.Progress().IsExporting() && !session.Report().reportTitle.Get().empty();
        }));
        auto& state = session.State().StateData();
        // The default of -1 tells a result that was never stored from the 0 of a successful
        // export.
        EXPECT_EQ(state.IntegerValue(controllers::kExportResult, -1), 0) << state.StringValue(controllers::kBriefReportPath);
        EXPECT_EQ(session.Report().reportTitle.Get(), "Operation Completed Successfully.");
        exportPath = state.StringValue(controllers::kExportPath);
        EXPECT_EQ(exportPath, (dir / "gui" / "Converted Data").string());
        session.Report().ClickOk();
        window.close();
        EXPECT_TRUE(session.Controller().IsQuitting());
    }
    platform::MainQueue::ResetForTesting();
    platform::ReplaceWorkspace(previousWorkspace);
    // The first EML export offers the Thunderbird guide.
    EXPECT_EQ(workspace->opened, std::vector<std::string>{"Thunderbird Import Guide EML.pdf"});

    // The paths stand in single quotes because the command goes through a shell. No merge option
    // is passed, so the defaults of the command line must match the two boxes unticked above.
    const CliRun cli = RunMenvaraCli("export --format eml --to '" + (dir / "cli").string() + "' '" + sample.string() +
                                         "' '" + corrupted.string() + "'",
                                     dir);
    ASSERT_EQ(cli.exitCode, 0) << cli.err;
    const fs::path cliOutput = dir / "cli" / "Converted Data";
    EXPECT_TRUE(fs::is_regular_file(fs::path(exportPath) / "Detailed Conversion Report.txt"));
    for (const fs::path& archive : {sample, corrupted}) {
        SCOPED_TRACE(archive.filename().string());
        const fs::path store = fs::path(exportPath) / archive.filename();
        const auto files = FilesBelow(store);
        // Two empty trees would compare equal, so the window's export must first hold more than 10
        // files.
        EXPECT_GT(files.size(), 10u);
        // Compares relative names, not contents; the contents are the job of the checking script
        // below.
        EXPECT_EQ(files, FilesBelow(cliOutput / archive.filename()));
        // The script gets the format, the exported folder and the archive. Its output and errors
        // go to one file, overwritten on each pass, which becomes the failure message.
        const int check = RunShell(std::string(MENVARA_PYTHON) + " '" + MENVARA_SOURCE_DIR +
                                   "/tests/app/check_export.py' eml '" + store.string() + "' '" + archive.string() +
                                   "' >'" + (dir / "check").string() + "' 2>&1");
        std::ifstream in(dir / "check");
        const std::string summary((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(check, 0) << summary;
    }
    fs::remove_all(dir);
}

}  // namespace
