// The main window's controls and messages without a display: the options row (the
// merge options as each format honours them, and no control that does nothing),
// the progress sheet's keys, a destination that cannot be written and a file that
// cannot be opened, and the report of archives with no folder to tick. Each screen is saved in the build folder's screenshots.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/ExportCommand.h"
#include "app/controllers/AppStartup.h"
#include "app/controllers/StoreContentViewController.h"
#include "app/platform/FileAccess.h"
#include "app/platform/MainQueue.h"
#include "app/platform/UserDefaults.h"
#include "app/platform/Workspace.h"
#include "app/qt/ExportSheets.h"
#include "app/qt/MainWindow.h"
#include "app/qt/MenvaraSession.h"
#include "app/qt/QtImages.h"
#include "app/qt/QtMainQueue.h"
#include "app/qt/QtUIHost.h"
#include "tests/app/MergeOptionsByFormat.h"
#include "tests/app/qt/Screenshots.h"
#include "tests/support/FolderlessArchives.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipLocalHeaders.h"
#include "tests/support/ZipWriter.h"

using namespace menvara;
using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

// Handles events until done() holds or the time is up. Events are processed
// directly: an event loop would end at once after an earlier test asked the
// application to exit.
template <class Predicate>
bool RunLoopFor(int milliseconds, Predicate done) {
    // done() is asked before any event is handled, so a condition that already holds returns at
    // once and leaves queued events untouched. Callers that need those events handled call
    // processEvents() themselves.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asked once more after the loop, so a condition met during the last round of events still
    // counts. Predicates that store a pointer as they search are therefore run at least twice.
    return done();
}

// The message box now shown on the window, if any.
QMessageBox* ShownAlert(QWidget& window) {
    // Boxes already dismissed may still be children of the window, so hidden ones are passed over.
    for (QMessageBox* box : window.findChildren<QMessageBox*>())
        if (box->isVisible()) return box;
    return nullptr;
}

// One session of the real window with the terms agreed, its main queue in the event loop.
class WindowTest : public ::testing::Test {
protected:
    // The bridge is made before the session, so that the session's queued work has a way into the
    // event loop from the start. The last call lets the shown window settle before a test reads
    // it.
    void SetUp() override {
        platform::MainQueue::ResetForTesting();
        m_bridge = std::make_unique<qt::MainQueueBridge>();
        m_dir = MakeTempDir("menvara-window-controls");
        m_defaults = std::make_unique<platform::UserDefaults>(m_dir / "config" / "Menvara.plist");
        m_defaults->RegisterDefaults({{controllers::kLicenseAgreedKey, true}});
        m_session = std::make_unique<qt::MenvaraSession>(*m_defaults);
        m_session->Window().resize(900, 600);
        m_session->Show();
        QApplication::processEvents();
    }
    // Takes things down in the reverse of the order of SetUp: the session while its bridge and
    // defaults still exist, then the bridge, then the queue, and last the folder that the session
    // worked in.
    void TearDown() override {
        m_session.reset();
        m_bridge.reset();
        platform::MainQueue::ResetForTesting();
        fs::remove_all(m_dir);
    }

    QWidget& Window() { return m_session->Window(); }
    template <class W>
    W* Child(const char* name) {
        // A method that returns a value cannot use ASSERT, so a missing widget is recorded as a
        // failure and returned as null. A test that goes on to use the pointer has to check it.
        W* widget = Window().findChild<W*>(name);
        EXPECT_TRUE(widget) << name;
        return widget;
    }

    std::unique_ptr<qt::MainQueueBridge> m_bridge;
    fs::path m_dir;
    // Handed to the session by reference and declared before it, so it outlives the session even
    // without TearDown.
    std::unique_ptr<platform::UserDefaults> m_defaults;
    std::unique_ptr<qt::MenvaraSession> m_session;
};

TEST_F(WindowTest, TheMergeOptionsShowWhatEachFormatDoesAndTheExportTakesThem) {
    auto* format = Child<QComboBox>("outputFormat");
    auto* contacts = Child<QCheckBox>("mergeContacts");
    auto* calendar = Child<QCheckBox>("mergeCalendar");
    ASSERT_TRUE(format && contacts && calendar);
    // The rounds below select formats by index, and the table of screenshot names has exactly 4
    // entries.
    ASSERT_EQ(format->count(), 4);

    // The user's own choice for EML and MBOX files: contacts one file each, calendars merged.
    format->setCurrentIndex(app::OutputFormatIndex::Eml);
    ASSERT_TRUE(contacts->isEnabled());
    // A click acts as the user does: it sends clicked() as well as toggled(), while setChecked()
    // would send toggled() only.
    contacts->click();
    ASSERT_FALSE(contacts->isChecked());

    // One visible flag and one enabled flag stand for both boxes in the result, so the lambda
    // first checks that the two boxes agree on them.
    auto shownNow = [&] {
        EXPECT_EQ(contacts->isVisible(), calendar->isVisible());
        EXPECT_EQ(contacts->isEnabled(), calendar->isEnabled());
        return MergeOptionsShown{contacts->isVisible(), contacts->isEnabled(), contacts->isChecked(),
                                 calendar->isChecked()};
    };
    const std::map<int, MergeOptionsShown>& expected = MergeOptionsAfterContactsUnticked();
    // Tries each ordered pair of formats, the same one twice included. A format that forces its
    // own ticks must not overwrite the user's choice: going from EML to another format and back
    // must show contacts unticked again.
    for (const auto& [from, fromShown] : expected) {
        for (const auto& [to, toShown] : expected) {
            format->setCurrentIndex(from);
            format->setCurrentIndex(to);
            EXPECT_EQ(shownNow(), toShown) << format->itemText(from).toStdString() << " to "
                                           << format->itemText(to).toStdString();
        }
    }

    // What the window shows is what the export is handed.
    auto& state = m_session->State().StateData();
    for (const auto& [index, shown] : expected) {
        format->setCurrentIndex(index);
        // Writes the merge options into the state as it opens the destination panel. They can be
        // read before the panel is answered, and no export needs to run.
        m_session->Controller().StartExport();
        EXPECT_EQ(state.BoolValue(controllers::kMergeContacts), shown.contacts) << index;
        EXPECT_EQ(state.BoolValue(controllers::kMergeCalendar), shown.calendar) << index;
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(RunLoopFor(5000, [&] {
            for (QFileDialog* p : Window().findChildren<QFileDialog*>())
                if (p->isVisible()) panel = p;
            return panel != nullptr;
        }));
        // Turns the panel down so that no export starts and the next round finds only its own
        // panel visible.
        panel->reject();
        QApplication::processEvents();
        // In the order of the format list: index 2, for example, is "eml".
        static const char* const names[] = {"apple-mail", "entourage", "eml", "mbox"};
        SaveScreenshot(Window(), std::string("offscreen-options-") + names[index] + ".png");
    }
}

TEST_F(WindowTest, NoControlInTheWindowAsksForASizeThatNothingReads) {
    EXPECT_EQ(Window().findChild<QLineEdit*>("maxPSTSize"), nullptr);
    // The loop passes only if it has nothing to visit: any text field below the window is a
    // failure, reported by its name.
    for (QLineEdit* field : Window().findChildren<QLineEdit*>()) ADD_FAILURE() << "a text field " << field->objectName().toStdString();
    // Covers the labels of the window's own content, in any mix of upper and lower case; labels
    // outside the central widget are not looked at.
    for (QLabel* label : m_session->Window().centralWidget()->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains("size", Qt::CaseInsensitive)) << label->text().toStdString();
}

TEST_F(WindowTest, TheUserGuideNamesTheWindowsOwnControls) {
    std::ifstream in(fs::path(MENVARA_SOURCE_DIR) / "app" / "resources" / "guides" / "help.ms");
    ASSERT_TRUE(in);
    std::string guide((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // As a reader sees it: no groff escapes, one space between words.
    for (const char* escape : {"\\|", "\\[u2026]", "\\*>"}) {
        // Each search starts from the beginning again, and each hit shortens the text, so the loop
        // ends. The ellipsis is dropped altogether because shown() drops the dots from the
        // window's names too.
        for (size_t at; (at = guide.find(escape)) != std::string::npos;) guide.erase(at, std::string(escape).size());
    }
    std::string words;
    for (char c : guide) {
        // Line breaks and quotation marks become spaces, and a space after a space is left out. So
        // .B "File" followed by "menu" on the next line turns into .B File menu, and a name broken
        // across two lines can still be found.
        if (c == '\n' || c == '"') c = ' ';
        if (!(c == ' ' && !words.empty() && words.back() == ' ')) words += c;
    }
    // Reduces a caption to the words a reader would use: "&Convert..." becomes "Convert". The text
    // is taken by value because remove() changes it, and the widget must keep its own.
    auto shown = [](QString text) { return text.remove('&').remove("...").remove(':').trimmed().toStdString(); };

    std::vector<std::string> names;
    for (QPushButton* button : Window().findChildren<QPushButton*>()) names.push_back(shown(button->text()));
    for (QCheckBox* box : Window().findChildren<QCheckBox*>()) names.push_back(shown(box->text()));
    auto* format = Child<QComboBox>("outputFormat");
    // The null check is part of the loop condition, since Child() reports a missing list but lets
    // the test go on.
    for (int i = 0; format && i < format->count(); ++i) names.push_back(shown(format->itemText(i)));
    for (QAction* menu : m_session->Window().menuBar()->actions()) names.push_back(shown(menu->text()));
    for (QLabel* label : m_session->Window().centralWidget()->findChildren<QLabel*>())
        if (!label->text().isEmpty()) names.push_back(shown(label->text()));
    for (qt::ReportSheet* report : Window().findChildren<qt::ReportSheet*>())
        for (QPushButton* button : {report->LocateButton(), report->LogButton(), report->GuideButton(), report->OkButton()})
            names.push_back(shown(button->text()));
    // An empty or short list would let the loop below pass without proving much, so more than 15
    // names must have been collected.
    ASSERT_GT(names.size(), 15u);
    for (const std::string& name : names) {
        // Formats and menus are named as the window names them (tasks and notes are never listed).
        if (name == "Tasks" || name == "Notes" || name == "Include") continue;
        // A plain search, case included: the name must stand in the guide exactly as the window
        // shows it, though it may be part of a longer phrase.
        EXPECT_NE(words.find(name), std::string::npos) << "the guide does not name \"" << name << "\"";
    }
    // Names of another window.
    for (const char* other : {"Open Archives", " File menu", "E-mail ,", "Error occurred while loading"})
        EXPECT_EQ(words.find(other), std::string::npos) << other;
}

TEST(ProgressSheetKeysTest, ReturnNeverCancelsTheExportEscapeAndTheButtonDo) {
    QWidget window;
    window.resize(700, 400);
    window.show();
    // The controller is used without a session or an export: the sheet is bound to it directly,
    // and the test reads the cancel flag itself.
    controllers::ProgressViewController progress;
    qt::ProgressSheet sheet(progress, &window);
    progress.filePath.Set("/archives/SampleOLM.olm");
    progress.progressMessage.Set("Inbox: Quarterly figures");
    progress.currentProgressLabel.Set("Inbox [ 3 / 12 ]");
    progress.overallItemsLabel.Set("Overall: Items [ 3 / 40 ]");
    sheet.setWindowModality(Qt::WindowModal);
    // open() shows the sheet and returns, where exec() would hold the test until the sheet was
    // closed.
    sheet.open();
    QApplication::processEvents();
    SaveScreenshot(sheet, "offscreen-progress-sheet.png");

    // Return, on the sheet and with the Cancel button focused.
    for (QWidget* target : {static_cast<QWidget*>(&sheet), static_cast<QWidget*>(sheet.CancelButton())}) {
        // The focus decides who handles Return: a QDialog hands it to its default button, while a
        // focused push button may take it as a press.
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
        EXPECT_FALSE(progress.cancelProgress.load()) << target->objectName().toStdString();
        EXPECT_TRUE(sheet.isVisible());
    }
    EXPECT_FALSE(sheet.CancelButton()->isDefault());

    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(progress.cancelProgress.load());
    // Cleared between the two checks; otherwise the flag left by Escape would let the button's
    // check pass without the button doing anything.
    progress.cancelProgress.store(false);
    sheet.CancelButton()->click();
    EXPECT_TRUE(progress.cancelProgress.load());
}

TEST_F(WindowTest, ADestinationThatCannotBeMadeAndAFileThatCannotBeOpenedAreNamed) {
    // An export into a folder whose place holds a file.
    std::ofstream(m_dir / "blocker") << "a file, not a folder";
    auto& state = m_session->State().StateData();
    // No item is selected, as this test is about making the folder and opening the log, not about
    // content.
    state.Set(controllers::kSelectedItems, controllers::SelectedItemList{});
    // "blocker" is a regular file, so no folder can be made below it, whatever rights the test
    // runs with.
    const fs::path unwritable = m_dir / "blocker" / "Exports";
    state.Set(controllers::kExportPath, unwritable.string());
    // Starts the export from the state just filled in, without the window's destination panel,
    // which would only offer folders that exist.
    ASSERT_TRUE(m_session->Progress().StartExport());
    auto* report = Window().findChild<qt::ReportSheet*>();
    ASSERT_TRUE(report);
    ASSERT_TRUE(RunLoopFor(10000, [&] { return report->isVisible() && !m_session->Progress().IsExporting(); }));
    const std::string brief = report->Body()->toPlainText().toStdString();
    EXPECT_EQ(brief, "The folder \"" + unwritable.string() +
                         "\" could not be created: a file is in the way where a folder should be.");
    SaveScreenshot(*report, "offscreen-report-unwritable-destination.png");
    // The same sheet serves the next export. Unless it is hidden first, the wait for the second
    // report could be met by this one.
    report->OkButton()->click();
    QApplication::processEvents();

    // An export that writes its folder, then the desktop's opener is missing.
    fs::create_directories(m_dir / "out");
    state.Set(controllers::kExportPath, (m_dir / "out").string());
    ASSERT_TRUE(m_session->Progress().StartExport());
    ASSERT_TRUE(RunLoopFor(10000, [&] { return report->isVisible() && !m_session->Progress().IsExporting(); }));
    // The button must be enabled for the click below to do anything, since a disabled button
    // ignores click().
    ASSERT_TRUE(report->LogButton()->isEnabled());
    platform::ReplaceWorkspace(nullptr);
    const char* oldPath = std::getenv("PATH");
    // Copied because the pointer from getenv() may no longer be valid after setenv(). An unset
    // PATH is kept as an empty string.
    const std::string savedPath = oldPath ? oldPath : "";
    // A PATH made of one empty folder lets no command be found by name, on any machine.
    fs::create_directories(m_dir / "empty-bin");
    ::setenv("PATH", (m_dir / "empty-bin").c_str(), 1);

    report->LogButton()->click();
    QMessageBox* alert = nullptr;
    // The search stores the box in passing. EXPECT rather than ASSERT keeps the test going after a
    // failure, so PATH is put back before the check on the next lines can end it.
    EXPECT_TRUE(RunLoopFor(5000, [&] { return (alert = ShownAlert(Window())) != nullptr; }));
    ::setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(alert);
    const fs::path log = m_dir / "out" / "Converted Data" / "Detailed Conversion Report.txt";
    EXPECT_EQ(alert->text().toStdString(), "The file \"Detailed Conversion Report.txt\" could not be opened.");
    // Only the part with the full path is looked for, because the headline names just the file.
    EXPECT_NE(alert->informativeText().toStdString().find("The file: " + log.string()), std::string::npos);
    SaveScreenshot(*alert, "offscreen-alert-cannot-open.png");
    // The alert goes first and the report after it, so neither is left open when the session is
    // torn down.
    alert->buttons().first()->click();
    QApplication::processEvents();
    report->OkButton()->click();
    QApplication::processEvents();
}

// Refuses writing in one folder, whoever runs the test.
struct DenyingFileAccess : platform::IFileAccess {
    explicit DenyingFileAccess(std::string folder) : denied(std::move(folder)) {}
    // Compares the spelling of the path, not the place it leads to: the panel must pass on the
    // folder exactly as it was given here. Any other path counts as writable, folders inside the
    // denied one included.
    bool IsWritable(const std::string& path) const override { return path != denied; }
    std::string denied;
};

// The destination panel as a user meets it: a folder that may not be written is
// refused with a message over the panel naming the folder and why, and the panel
// stays for another choice; /proc, which root may write but which makes no folder,
// ends in a report that names the folder and the system's refusal.
TEST_F(WindowTest, TheDestinationPanelSaysWhyAFolderIsRefusedAndTheReportWhyNoneWasMade) {
    const fs::path locked = m_dir / "locked";
    fs::create_directories(locked);
    platform::ReplaceFileAccess(std::make_shared<DenyingFileAccess>(locked.string()));
    // The destructor runs on every way out, the early returns of ASSERT_TRUE and GTEST_SKIP
    // included, so the replaced file access does not leak into later tests.
    struct Restore {
        ~Restore() { platform::ReplaceFileAccess(nullptr); }
    } restore;

    m_session->Controller().StartExport();
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(RunLoopFor(5000, [&] {
        for (QFileDialog* p : Window().findChildren<QFileDialog*>())
            if (p->isVisible()) panel = p;
        return panel != nullptr;
    }));
    // Works on the panel found above, which has to stay the same one for both choices. The path is
    // typed as it stands, without resolving links, so the refusal can be compared with the same
    // spelling.
    auto choose = [&](const fs::path& folder) {
        auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(name);
        name->setText(QString::fromStdString(folder.string()));
        static_cast<QDialog*>(panel)->accept();
    };
    choose(locked);
    QMessageBox* box = nullptr;
    // Searched below the panel, not the window: the message has to belong to the panel that it
    // explains.
    ASSERT_TRUE(RunLoopFor(5000, [&] { return (box = ShownAlert(*panel)) != nullptr; }));
    EXPECT_EQ(box->text().toStdString(), "The folder \"" + locked.string() +
                                             "\" cannot be chosen: you are not allowed to write in it "
                                             "(permission denied).");
    EXPECT_EQ(box->informativeText().toStdString(), "Choose a folder that you may write in.");
    EXPECT_TRUE(panel->isVisible());
    // The refusal comes before any export has begun, so there is nothing to undo and no report to
    // wait for.
    EXPECT_FALSE(m_session->Progress().IsExporting());
    SaveScreenshot(*box, "offscreen-destination-refused.png");
    SaveScreenshot(*panel, "offscreen-destination-panel.png");
    box->buttons().first()->click();
    QApplication::processEvents();
    EXPECT_TRUE(panel->isVisible()) << "the user chooses again in the same panel";
    // Null here means the box was really dismissed, so the second choice is not made beneath it.
    EXPECT_EQ(ShownAlert(*panel), nullptr);

    // Cleared so that the value tested next can only come from mkdir().
    errno = 0;
    // Tries what the export will try. If mkdir() succeeds, the || ends the test there and the new
    // folder is removed again; if it fails with another error, such as a missing permission, the
    // text expected below would not fit either.
    if (::mkdir("/proc/Converted Data", 0700) == 0 || errno != ENOENT) {
        ::rmdir("/proc/Converted Data");
        panel->reject();
        GTEST_SKIP() << "/proc does not answer a new folder with ENOENT here";
    }
    // The replaced file access denies only the "locked" folder, so "/proc" passes the panel's
    // check and the failure comes later, when the export makes its folder.
    choose("/proc");
    auto* report = Window().findChild<qt::ReportSheet*>();
    ASSERT_TRUE(report);
    ASSERT_TRUE(RunLoopFor(10000, [&] { return report->isVisible() && !m_session->Progress().IsExporting(); }));
    // The whole text is compared: the folder that could not be made, its parent and the system's
    // words for ENOENT.
    EXPECT_EQ(report->Body()->toPlainText().toStdString(),
              "The folder \"/proc/Converted Data\" could not be created: the system refused to make it in "
              "\"/proc\" (no such file or directory).");
    SaveScreenshot(*report, "offscreen-report-proc-destination.png");
    report->OkButton()->click();
    QApplication::processEvents();
}

// An archive whose copy stopped after its second message, opened and exported
// through the window: the report sheet says the export failed and where the
// archive ends.
TEST_F(WindowTest, TheReportSheetSaysWhereAnArchiveThatEndsEarlyEnds) {
    // The archive is built in memory first, because the place to cut it is known only after its
    // entries have been walked.
    std::ostringstream out;
    OlmBuilder builder(out);
    AddSampleContent(builder);
    builder.Finish();
    const std::string whole = out.str();
    size_t cut = 0;
    int messages = 0;
    for (const LocalHeaderRecord& r : WalkLocalHeaders(whole)) {
        // Attachment entries are passed over along with whatever is not a message, so that the
        // count below is of messages alone.
        if (r.name.find("/com.microsoft.__Attachments/") != std::string::npos ||
            r.name.find("/message_") == std::string::npos)
            continue;
        // The first byte after this entry's data. With data at offset 1000 and 300 compressed
        // bytes, for example, the cut falls at 1300, and bytes 0 to 1299 are kept.
        cut = r.dataOffset + r.compressedSize;
        if (++messages == 2) break;
    }
    // With fewer than two messages the cut would lie after the first one or at 0, and the test
    // would check another case than it names.
    ASSERT_EQ(messages, 2);
    const fs::path archive = m_dir / "cut.olm";
    // The second message stays whole, and what followed it is gone, the central directory at the
    // end of the zip included.
    WriteFileBytes(archive, whole.substr(0, cut));
    // Loads the file directly, without the open panel, which other tests go through.
    m_session->StoreContent().LoadStore({archive.string()});
    ASSERT_TRUE(RunLoopFor(30000, [&] {
        return m_session->StoreContent().OpenedStores().size() == 1 && !m_session->StoreContent().IsLoadRunning();
    }));

    auto& state = m_session->State().StateData();
    // The window's Convert button is bypassed here, so the selection and the destination have to
    // be put into the state by hand before the export starts.
    state.Set(controllers::kSelectedItems, m_session->Folders().GetSelectedItems());
    fs::create_directories(m_dir / "out");
    state.Set(controllers::kExportPath, (m_dir / "out").string());
    ASSERT_TRUE(m_session->Progress().StartExport());
    auto* report = Window().findChild<qt::ReportSheet*>();
    ASSERT_TRUE(report);
    ASSERT_TRUE(RunLoopFor(30000, [&] { return report->isVisible() && !m_session->Progress().IsExporting(); }));
    EXPECT_EQ(report->TitleLabel()->text().toStdString(), "Operation failed.");
    const std::string brief = report->Body()->toPlainText().toStdString();
    // The cut file is exactly "cut" bytes long, so the end named in the report has to be that same
    // number.
    EXPECT_NE(brief.find("ERROR : The archive is incomplete: it ends at byte " + std::to_string(cut) +
                         " without its central directory, so items after that point may be missing."),
              std::string::npos)
        << brief;
    SaveScreenshot(*report, "offscreen-report-archive-ends-early.png");
    report->OkButton()->click();
    QApplication::processEvents();
}

// Archives whose tree shows no folder to tick, opened with Open OLM Files...: one
// whose every item was lost behind a whole folder entry, one cut right after a
// folder entry. Convert exports them all the same, and the report sheet says the
// export failed and what was lost.
TEST_F(WindowTest, TheReportSheetSaysWhatArchivesWithNoFolderToTickLost) {
    // The status image and the tree's icons, as the program reads them.
    qt::InstallImageDecoder();
    const FolderlessArchives archives = BuildFolderlessArchives();
    const fs::path zeroed = m_dir / "zeroed.olm";
    const fs::path cut = m_dir / "cut.olm";
    WriteFileBytes(zeroed, archives.zeroed);
    WriteFileBytes(cut, archives.cutAfterFolder);
    fs::create_directories(m_dir / "out");
    // Answers the panel now shown with a path, as typed into it.
    auto answer = [&](const fs::path& path) {
        QFileDialog* panel = nullptr;
        // An assertion that fails in here leaves only the lambda, which returns nothing; the
        // caller goes on to its own checks.
        ASSERT_TRUE(RunLoopFor(5000, [&] {
            for (QFileDialog* p : Window().findChildren<QFileDialog*>())
                if (p->isVisible()) panel = p;
            return panel != nullptr;
        }));
        auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(name);
        name->setText(QString::fromStdString(path.string()));
        static_cast<QDialog*>(panel)->accept();
    };
    for (const fs::path& archive : {zeroed, cut}) {
        Child<QPushButton>("openButton")->click();
        answer(archive);
        // Loads one archive at a time, so that zeroed.olm comes first and the report's sections
        // have a known order.
        ASSERT_TRUE(RunLoopFor(30000, [&] { return !m_session->StoreContent().IsLoadRunning(); }));
    }
    ASSERT_EQ(m_session->StoreContent().OpenedStores().size(), 2u);
    // Two store rows and nothing below them to tick.
    EXPECT_EQ(m_session->Folders().NumberOfChildrenOfItem(nullptr), 2u);
    EXPECT_TRUE(m_session->StoreContent().GetSelectedItems().empty());
    SaveScreenshot(Window(), "offscreen-archives-without-folders.png");

    Child<QPushButton>("convertButton")->click();
    // An empty selection brings up no message asking for a folder to be ticked: the destination
    // panel is the next thing shown.
    EXPECT_EQ(ShownAlert(Window()), nullptr);
    answer(m_dir / "out");
    auto* report = Window().findChild<qt::ReportSheet*>();
    ASSERT_TRUE(report);
    ASSERT_TRUE(RunLoopFor(30000, [&] { return report->isVisible() && !m_session->Progress().IsExporting(); }));
    EXPECT_EQ(report->TitleLabel()->text().toStdString(), "Operation failed.");
    const std::string brief = report->Body()->toPlainText().toStdString();
    // The two headings mark where each archive's part of the report begins; the searches below
    // start from them.
    const size_t zeroedAt = brief.find("Processing Content From: " + zeroed.string() + "\n");
    const size_t cutAt = brief.find("Processing Content From: " + cut.string() + "\n");
    ASSERT_NE(zeroedAt, std::string::npos) << brief;
    ASSERT_NE(cutAt, std::string::npos) << brief;
    // Ties the line to the first archive: the search starts at its heading, and the hit must lie
    // before the second heading. A line that is missing fails as well, since npos is the largest
    // size_t and never less than cutAt.
    EXPECT_LT(brief.find(" damaged part(s) of this source were found; they are named in the detailed report.\n",
                         zeroedAt),
              cutAt)
        << brief;
    // Searched from the second heading on, so the message belongs to cut.olm. The leading line
    // break requires it to begin a line of its own.
    EXPECT_NE(brief.find("\nERROR : The archive is incomplete: it ends at byte " +
                             std::to_string(archives.contactsHeader) + " without its central directory",
                         cutAt),
              std::string::npos)
        << brief;
    // The number is left open; what matters is that failed items are counted at all.
    EXPECT_NE(brief.find("\nTotal number of items failed:"), std::string::npos) << brief;
    EXPECT_NE(brief.find("\nOperation failed. Please look for ERROR in export log emitted above.\n"),
              std::string::npos)
        << brief;
    EXPECT_TRUE(report->LogButton()->isEnabled());
    SaveScreenshot(*report, "offscreen-report-without-folders.png");
    report->OkButton()->click();
    QApplication::processEvents();
}

TEST(FailedOpenAlertTest, TheAlertNamesTheArchiveAndWhatWentWrong) {
    QWidget window;
    window.resize(700, 400);
    window.show();
    qt::QtUIHost host(&window);
    // The file need not exist: the path only supplies the words of the message.
    const std::string path = "/home/user/Archives/Notes.olm";
    platform::Alert alert;
    alert.message = controllers::StoreContentViewController::LoadFailureMessage(path);
    alert.informativeText = controllers::StoreContentViewController::LoadFailureText(
        path, "It is not an .olm archive: no part of it reads as an archive entry.");
    alert.buttons = {"OK"};
    // Returns with the box still open, so the test can look at it and press its button.
    host.ShowAlert(alert);
    QApplication::processEvents();
    QMessageBox* box = ShownAlert(window);
    ASSERT_TRUE(box);
    // The headline carries the last part of the path only, "Notes.olm", not the folders before it.
    EXPECT_EQ(box->text(), "The archive \"Notes.olm\" could not be opened.");
    EXPECT_EQ(box->buttons().first()->text(), "OK");
    SaveScreenshot(*box, "offscreen-alert-failed-open.png");
    box->buttons().first()->click();
}

}  // namespace
