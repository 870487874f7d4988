// The real main window, offscreen, on archives whose tree shows no folder to
// tick: one whose every item was lost behind a whole folder entry, one cut right
// after a folder entry. Convert exports them all the same, and the report sheet
// says the export failed and what was lost. Its screenshot goes into the build
// folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "app/controllers/AppStartup.h"
#include "app/platform/MainQueue.h"
#include "app/platform/UserDefaults.h"
#include "app/platform/Workspace.h"
#include "app/qt/ExportSheets.h"
#include "app/qt/MainWindow.h"
#include "app/qt/MenvaraSession.h"
#include "app/qt/QtImages.h"
#include "app/qt/QtMainQueue.h"
#include "tests/app/qt/Screenshots.h"
#include "tests/support/FolderlessArchives.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipWriter.h"

using namespace menvara;
using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

// Runs a nested event loop so that queued work and widget events go on while the test waits. A 5
// ms timer asks done() and quits the loop once it holds, and a second timer quits it when the time
// is up. The result is a fresh call of done(), so a condition met at the last moment still counts;
// done() must therefore bear being asked repeatedly.
template <class Predicate>
bool RunLoopFor(int milliseconds, Predicate done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(5);
    // The loop is the receiver, so when done() ends the wait early and the loop is destroyed, the
    // shot still pending is dropped with it.
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Answers the open panel now shown on the window with a path, as typed.
bool AnswerPanel(QWidget& window, const fs::path& path) {
    QFileDialog* shown = nullptr;
    RunLoopFor(5000, [&] {
        // Panels answered earlier may still be children of the window, so only a visible one
        // counts.
        for (QFileDialog* panel : window.findChildren<QFileDialog*>())
            if (panel->isVisible()) shown = panel;
        return shown != nullptr;
    });
    if (!shown) return false;
    // This is the object name inside Qt's own file dialog; where that field is absent the answer
    // fails instead of hanging.
    auto* name = shown->findChild<QLineEdit*>("fileNameEdit");
    if (!name) return false;
    // canonical() throws for a path that does not exist, so files and folders must be made before
    // they are given here. It also resolves links, which is why the report is later compared with
    // canonical paths.
    name->setText(QString::fromStdString(fs::canonical(path).string()));
    // QFileDialog declares accept() protected; through QDialog the call is public and, being
    // virtual, still runs the file dialog's own version.
    static_cast<QDialog*>(shown)->accept();
    return true;
}

// Says yes to every request and starts nothing, so the run opens no program on the desktop.
struct QuietWorkspace : platform::IWorkspace {
    bool OpenFile(const std::string&) override { return true; }
    bool OpenURL(const std::string&) override { return true; }
    bool RevealFolder(const std::string&) override { return true; }
};

TEST(ReportWithoutFoldersQtTest, TheReportSheetSaysWhatArchivesWithoutFoldersLost) {
    const fs::path dir = MakeTempDir("menvara-report-no-folders");
    const FolderlessArchives archives = BuildFolderlessArchives();
    const fs::path zeroed = dir / "zeroed.olm";
    const fs::path cut = dir / "cut.olm";
    WriteFileBytes(zeroed, archives.zeroed);
    WriteFileBytes(cut, archives.cutAfterFolder);
    fs::create_directories(dir / "out");
    platform::MainQueue::ResetForTesting();
    qt::MainQueueBridge bridge;
    // The status image and the tree's icons, as the program reads them.
    qt::InstallImageDecoder();
    auto previousWorkspace = platform::ReplaceWorkspace(std::make_shared<QuietWorkspace>());
    platform::UserDefaults defaults(dir / "config" / "Menvara.plist");
    defaults.RegisterDefaults({{controllers::kLicenseAgreedKey, true}});
    {
        // The session lives in this block so that it is gone before the queue is reset, the
        // workspace put back and the folder removed.
        qt::MenvaraSession session(defaults);
        QWidget& window = session.Window();
        window.resize(900, 640);
        session.Show();
        for (const fs::path& archive : {zeroed, cut}) {
            window.findChild<QPushButton*>("openButton")->click();
            ASSERT_TRUE(AnswerPanel(window, archive));
            // The next archive is opened only when no load is running. The wait does not tell
            // whether a store was added, so the count of 2 is asserted after the loop.
            ASSERT_TRUE(RunLoopFor(60000, [&] { return !session.StoreContent().IsLoadRunning(); }));
        }
        ASSERT_EQ(session.StoreContent().OpenedStores().size(), 2u);
        // Two store rows and nothing below them to tick.
        EXPECT_EQ(session.Folders().NumberOfChildrenOfItem(nullptr), 2u);
        EXPECT_TRUE(session.StoreContent().GetSelectedItems().empty());
        SaveScreenshot(window, "offscreen-archives-without-folders.png");

        window.findChild<QPushButton*>("convertButton")->click();
        ASSERT_TRUE(AnswerPanel(window, dir / "out"));
        auto* sheet = window.findChild<qt::ReportSheet*>();
        ASSERT_TRUE(sheet);
        // Both conditions are needed: an idle export alone would also describe the moment before
        // it starts.
        ASSERT_TRUE(RunLoopFor(60000, [&] { return !session.Progress().IsExporting() && sheet->isVisible(); }));
        EXPECT_EQ(sheet->TitleLabel()->text().toStdString(), "Operation failed.");
        const std::string body = sheet->Body()->toPlainText().toStdString();
        EXPECT_NE(body.find("Processing Content From: " + fs::canonical(zeroed).string() + "\n"), std::string::npos)
            << body;
        // The text begins after the number, so the check holds for whatever count the report
        // prints.
        EXPECT_NE(body.find(" damaged part(s) of this source were found; they are named in the detailed report.\n"),
                  std::string::npos)
            << body;
        EXPECT_NE(body.find("Processing Content From: " + fs::canonical(cut).string() + "\n"), std::string::npos)
            << body;
        // The offset at which the cut archive stops is the number that the report must give as its
        // end.
        EXPECT_NE(body.find("ERROR : The archive is incomplete: it ends at byte " +
                            std::to_string(archives.contactsHeader) + " without its central directory"),
                  std::string::npos)
            << body;
        EXPECT_NE(body.find("Total number of items failed:"), std::string::npos) << body;
        EXPECT_NE(body.find("Operation failed. Please look for ERROR in export log emitted above."), std::string::npos)
            << body;
        EXPECT_TRUE(sheet->LogButton()->isEnabled());
        SaveScreenshot(*sheet, "offscreen-report-without-folders.png");
        session.Report().ClickOk();
        window.close();
    }
    platform::MainQueue::ResetForTesting();
    platform::ReplaceWorkspace(previousWorkspace);
    fs::remove_all(dir);
}

}  // namespace
