// The sheets and boxes as a window manager shows them, on Qt's offscreen
// platform: the loading sheet's progress and cancelling state, the terms sheet's
// Escape and close button, the About box, the report's rule lines, sheets placed
// over the main window and the keyboard back on it after a sheet. Screenshots go
// into the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>
#include <filesystem>

#include "app/controllers/AppStartup.h"
#include "app/controllers/LoadingProgressController.h"
#include "app/controllers/MainWindowController.h"
#include "app/controllers/ReportWindowController.h"
#include "app/platform/MainQueue.h"
#include "app/platform/UserDefaults.h"
#include "app/qt/ExportSheets.h"
#include "app/qt/MainWindow.h"
#include "app/qt/QtUIHost.h"
#include "app/qt/Sheets.h"
#include "tests/app/qt/Screenshots.h"
#include "tests/support/Samples.h"

using namespace menvara;
using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

TEST(SheetMendsTest, TheLoadingSheetShowsHowFarTheLoadCameAndThatItIsCancelling) {
    // Binds the queue to the test's thread, so that the Drain() below can run here what was queued
    // for the main thread. There is no event loop in this test.
    platform::MainQueue::BindToCurrentThread();
    QWidget window;
    controllers::LoadingProgressController loading;
    qt::LoadingSheet sheet(loading, &window);
    auto* bar = sheet.findChild<QProgressBar*>("loadingProgress");
    auto* status = sheet.findChild<QLabel*>("loadingStatus");
    auto* cancel = sheet.findChild<QPushButton*>("loadingCancel");
    // The three widgets are found by object name, and a missing one comes back null; the test
    // stops here before any of them is used.
    ASSERT_TRUE(bar && status && cancel);
    // Busy until the opening tells its share.
    EXPECT_EQ(bar->maximum(), 0);

    controllers::LoadingProgressPresenterWrapper presenter(loading);
    presenter.PostFilePath(L"/archives/Large.olm");
    presenter.SetOverallTotal(200);
    presenter.SetOverallLabel(L"Listing entries: 50 of 200");
    presenter.Advance(50);
    // Runs the queued updates before the widgets are read. With 50 done of 200 in all, the bar
    // should stand at 50 * 100 / 200 = 25 on its scale of 100.
    platform::MainQueue::Drain();
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 25);
    EXPECT_EQ(status->text(), "Listing entries: 50 of 200");
    EXPECT_TRUE(cancel->isEnabled());
    sheet.show();
    SaveScreenshot(sheet, "offscreen-loading-progress.png");

    // Return, on the sheet or on its focused button, does not cancel the load.
    for (QWidget* target : {static_cast<QWidget*>(&sheet), static_cast<QWidget*>(cancel)}) {
        // A QDialog passes Return and Enter on to its default button, and a focused button gets
        // the keys itself, so both ways to an accidental cancel are tried.
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
        // Cancel() is a question here, not an order: it is asked on each pass and must stay false
        // until the button is clicked below.
        EXPECT_FALSE(loading.Cancel()) << target->objectName().toStdString();
    }
    EXPECT_FALSE(cancel->isDefault());

    cancel->click();
    EXPECT_TRUE(loading.Cancel());
    EXPECT_EQ(status->text(), QString("Cancelling the load\u2026"));
    // With the button disabled, a second click cannot ask for the same cancel again.
    EXPECT_FALSE(cancel->isEnabled());
    SaveScreenshot(sheet, "offscreen-loading-cancelling.png");
}

TEST(SheetMendsTest, EscapeAndTheCloseButtonOfTheTermsSheetDisagree) {
    const fs::path dir = test::MakeTempDir("menvara-terms");
    platform::UserDefaults defaults(dir / "Menvara.plist");
    // Registered as false, so the key reads true only once Agree() has been called.
    defaults.RegisterDefaults({{controllers::kLicenseAgreedKey, false}});
    QWidget window;
    qt::QtUIHost host(&window);
    controllers::LicenseAgreementController license(defaults);
    int quits = 0;
    license.SetQuitHandler([&] { ++quits; });
    auto* sheet = new qt::LicenseAgreementSheet(license, &window);
    // The controller is handed only the host, which finds the sheet by its kind, so the sheet must
    // be registered before the agreement begins.
    host.RegisterSheet(platform::SheetKind::LicenseAgreement, sheet);
    window.resize(900, 600);
    window.show();

    license.BeginLicenseAgreement(&host);
    ASSERT_TRUE(sheet->isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent() delivers the key before it returns, so the handler's count can be checked on the
    // next line.
    QApplication::sendEvent(sheet, &escape);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(defaults.BoolForKey(controllers::kLicenseAgreedKey));

    license.BeginLicenseAgreement(&host);
    ASSERT_TRUE(sheet->isVisible());
    sheet->close();  // what the window manager's close button asks
    // The count goes from 1 to 2: one refusal asks to quit once, though closing a dialog passes
    // through both its close event and its reject().
    EXPECT_EQ(quits, 2);
    EXPECT_FALSE(defaults.BoolForKey(controllers::kLicenseAgreedKey));

    // Once agreed, closing the hidden sheet changes nothing.
    license.BeginLicenseAgreement(&host);
    license.Agree();
    sheet->close();
    // The count stays at the 2 refusals from before, and the agreement stored by Agree() survives
    // the close.
    EXPECT_EQ(quits, 2);
    EXPECT_TRUE(defaults.BoolForKey(controllers::kLicenseAgreedKey));
    fs::remove_all(dir);
}

TEST(SheetMendsTest, SheetsOpenCentredOverTheMainWindowAndFollowIt) {
    QWidget window;
    qt::QtUIHost host(&window);
    // The window is its parent and deletes it, so the test does not.
    auto* sheet = new QDialog(&window);
    sheet->resize(300, 200);
    host.RegisterSheet(platform::SheetKind::Report, sheet);
    window.setGeometry(100, 80, 900, 600);
    window.show();
    host.BeginSheet(platform::SheetKind::Report);
    ASSERT_TRUE(sheet->isVisible());
    // Centres are compared with 2 pixels to spare, as halving widths and heights rounds. The
    // window spans x from 100 to 999, so both centres lie near 549 and the sheet, 300 wide, starts
    // near 400.
    EXPECT_LE(std::abs(sheet->geometry().center().x() - window.geometry().center().x()), 2);
    EXPECT_GT(sheet->geometry().top(), window.geometry().top());
    // The window placed elsewhere (as a window manager does after mapping it).
    window.move(300, 150);
    // Lets the move reach whatever follows the window before the sheet's place is read again; the
    // common centre is now near x 749, y 449.
    QApplication::processEvents();
    EXPECT_LE(std::abs(sheet->geometry().center().x() - window.geometry().center().x()), 2);
    EXPECT_LE(std::abs(sheet->geometry().center().y() - window.geometry().center().y()), 2);
    host.EndSheet(platform::SheetKind::Report);
    EXPECT_FALSE(sheet->isVisible());
}

TEST(SheetMendsTest, TheAboutBoxNamesTheProgramItsVersionAndWhatItDoes) {
    qt::MainWindow window;
    window.resize(900, 600);
    window.show();
    QAction* about = nullptr;
    // Looks through the items directly below each menu of the bar, not through submenus. A menu
    // bar action without a menu is passed over.
    for (QAction* menu : window.menuBar()->actions())
        if (menu->menu())
            for (QAction* item : menu->menu()->actions())
                if (item->text() == "About Menvara") about = item;
    ASSERT_TRUE(about);
    about->trigger();
    // The box is looked up after the trigger, by object name among the window's children.
    auto* box = window.findChild<QDialog*>("AboutBox");
    ASSERT_TRUE(box);
    // A sheet, not a box with an event loop of its own: the trigger returned.
    EXPECT_TRUE(box->isVisible());
    // Window modal blocks the main window beneath the box without stopping the code that opened
    // it.
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->windowTitle(), "About Menvara");
    EXPECT_EQ(box->findChild<QLabel*>("aboutName")->text(), "Menvara");
    // Only the prefix is compared, so a new version number does not break the test.
    EXPECT_TRUE(box->findChild<QLabel*>("aboutVersion")->text().startsWith("Version "));
    EXPECT_FALSE(box->findChild<QLabel*>("aboutPurpose")->text().isEmpty());
    // Wide enough for its title in a window manager's title bar.
    EXPECT_GE(box->width(), 400);
    SaveScreenshot(*box, "offscreen-about.png");
    box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QApplication::processEvents();
}

TEST(SheetMendsTest, TheReportsRuleLinesStayOnOneLine) {
    controllers::ReportWindowController report;
    QWidget window;
    qt::ReportSheet sheet(report, &window);
    // The rule is as long as the line checked below: 70 characters that must fit in the sheet's
    // width at the report font.
    const std::string rule(70, '=');
    report.report.Set(platform::AttributedText("Processing Content From: /archives/Sample.olm\n" + rule +
                                                   "\nBegin processing Folder: /On My Computer/\n" + rule + "\n",
                                               platform::TextStyle{}));
    sheet.show();
    // Lets the shown sheet lay out its text; the line count below is read from that layout.
    QApplication::processEvents();
    QPlainTextEdit* body = sheet.Body();
    // Either the font asks for fixed pitch or the font the system picked for it has it. With equal
    // widths, 70 signs take the same room as 70 letters.
    EXPECT_TRUE(body->font().fixedPitch() || QFontInfo(body->font()).fixedPitch());
    // Each newline starts a new block, counted from 0: block 0 is the "Processing" line, block 1
    // the first rule, block 2 the "Begin" line and block 3 the second rule.
    const QTextBlock ruleBlock = body->document()->findBlockByNumber(1);
    ASSERT_EQ(ruleBlock.text().toStdString(), rule);
    ASSERT_TRUE(ruleBlock.layout());
    // A rule too wide for the sheet would wrap, and its single block would then count 2 lines or
    // more.
    EXPECT_EQ(ruleBlock.layout()->lineCount(), 1);
    SaveScreenshot(sheet, "offscreen-report-rules.png");
}

}  // namespace
