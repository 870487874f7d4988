// The Qt front end without a display (Qt's offscreen platform): the main queue in the
// event loop, the style's tool-tip delay, the main window's menus and plain-text alerts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QStyle>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/platform/MainQueue.h"
#include "app/platform/Resources.h"
#include "app/platform/UserDefaults.h"
#include "app/qt/MainWindow.h"
#include "app/qt/MenvaraApplication.h"
#include "app/qt/QtImages.h"
#include "app/qt/QtMainQueue.h"
#include "app/qt/QtUIHost.h"
#include "app/qt/SmallWidgets.h"
#include "app/platform/Workspace.h"

using namespace menvara;
namespace fs = std::filesystem;

namespace {

// The application object for every test, made on Qt's offscreen platform.
class QtEnvironment : public ::testing::Environment {
public:
    // GoogleTest calls this once before the first test. The variable has to be set before the
    // QApplication is built, since its constructor picks the platform plugin; the last argument 1
    // replaces a value inherited from the shell.
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps a reference to argc and the argv pointers for its whole life, so
        // these are static and outlive SetUp. The name is a writable array because argv holds
        // char*, not const char*.
        static int argc = 1;
        static char name[] = "test_qt";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete m_app;
        m_app = nullptr;
    }

private:
    QApplication* m_app = nullptr;
};

// The initialiser registers the environment during static initialisation, before the tests run.
// GoogleTest takes ownership of the object, so nothing here deletes it, and the constant itself is
// never read.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// With MENVARA_BIN_DIR set to /b/bin this gives /b; a trailing slash would give /b/bin instead.
// Without the variable it is the current folder.
fs::path BuildFolder() {
    const char* bin = std::getenv("MENVARA_BIN_DIR");
    return bin ? fs::path(bin).parent_path() : fs::current_path();
}

// Runs the event loop until done() holds or ten seconds passed.
template <class Predicate>
bool RunLoopUntil(Predicate done) {
    QEventLoop loop;
    QTimer poll;
    // The predicate runs on this thread inside the loop, every 5 ms, so it may read main-thread
    // state without locks. Checking it before exec() would not do, because quit() has no effect on
    // a loop that is not running yet.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(5);
    // With the loop as context object, this timeout is dropped when the loop is destroyed early,
    // so it cannot fire into a later wait.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    // Asking again tells success from a timeout. The predicate therefore runs several times and
    // must not change anything.
    return done();
}

TEST(QtMainQueueTest, TasksPostedFromAWorkerRunInTheEventLoopWithoutAManualDrain) {
    qt::MainQueueBridge bridge;
    std::atomic<int> ran{0};
    std::thread::id ranOn;
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            platform::MainQueue::Post([&] {
                // A plain variable is enough as long as the tasks run on the main thread, which
                // also reads it. Each task overwrites it, so the check below sees the thread of
                // the last task.
                ranOn = std::this_thread::get_id();
                ++ran;
            });
    });
    // Joining first means all 1000 tasks are queued before the loop starts, so the wake-up must
    // still be pending when it does.
    worker.join();
    ASSERT_TRUE(RunLoopUntil([&] { return ran.load() == 1000; }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(platform::MainQueue::Pending(), 0u);

    // A worker waiting for the main thread is answered by the loop too.
    int answer = 0;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        platform::MainQueue::PostAndWait([&] { answer = 42; });
        done = true;
    });
    // The loop has to run before the join: the waiter is blocked until the main thread runs its
    // task, so joining first would deadlock. The join then makes the plain variable answer
    // readable here.
    EXPECT_TRUE(RunLoopUntil([&] { return done.load(); }));
    waiter.join();
    EXPECT_EQ(answer, 42);
}

TEST(QtMainQueueTest, ALongQueueDrainsInBatchesBetweenOtherEvents) {
    qt::MainQueueBridge bridge;
    int ran = 0;
    for (int i = 0; i < 10 * static_cast<int>(qt::MainQueueBridge::kBatchSize); ++i)
        platform::MainQueue::Post([&] { ++ran; });
    // One pass of the loop runs at most one batch.
    QCoreApplication::sendPostedEvents(&bridge);
    // The two bounds belong together: more than zero shows that posting had already queued an
    // event for the bridge, and the upper one that a single pass stops with work left over.
    EXPECT_LE(ran, static_cast<int>(qt::MainQueueBridge::kBatchSize));
    EXPECT_GT(ran, 0);
    ASSERT_TRUE(RunLoopUntil([&] { return platform::MainQueue::Pending() == 0; }));
    // An empty queue alone would not show that every task ran; the exact count rules out lost or
    // repeated tasks.
    EXPECT_EQ(ran, 10 * static_cast<int>(qt::MainQueueBridge::kBatchSize));
}

TEST(QtStartupTest, TheToolTipDelayOfTheDefaultsReachesTheStyle) {
    // The process id keeps test runs going on at the same time out of each other's folders, and
    // the removal below clears leftovers of an earlier run.
    const fs::path dir = fs::temp_directory_path() / ("menvara-qt-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    platform::Resources::SetFolder(dir / "resources");  // no resources: built-in defaults
    platform::UserDefaults defaults(dir / "config" / "Menvara.plist");
    // Keeps what ConfigureApplication writes to stderr out of the test log; the captured text is
    // dropped unchecked.
    testing::internal::CaptureStderr();
    qt::ConfigureApplication(*qApp, defaults);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(qApp->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 250);
    // A second object on the same path must answer 250 too, so the value cannot live only in the
    // first object.
    EXPECT_EQ(platform::UserDefaults(defaults.FilePath()).IntegerForKey("NSInitialToolTipDelay"), 250);
    EXPECT_EQ(QCoreApplication::applicationName(), "Menvara");
    // The resource folder is shared by the whole process, so it is put back before the temporary
    // one is deleted; later tests load resources as well.
    platform::Resources::SetFolder(platform::Resources::FolderBesideExecutable());
    fs::remove_all(dir);
}

TEST(QtMainWindowTest, TitleMenusAndQuitKey) {
    qt::MainWindow window;
    EXPECT_EQ(window.windowTitle(), "Menvara");
    QStringList menus, items;
    // Flattens all menus into one list in display order, so the expected items do not show where
    // one menu ends and the next begins. An action without a submenu adds only its title.
    for (QAction* menu : window.menuBar()->actions()) {
        menus << menu->text();
        if (menu->menu())
            for (QAction* item : menu->menu()->actions())
                if (!item->isSeparator()) items << item->text();
    }
    EXPECT_EQ(menus, (QStringList{"Menvara", "Help"}));
    EXPECT_EQ(items, (QStringList{"About Menvara", "Hide Menvara", "Quit Menvara", "Menvara Help",
                                  "Apple Import Guide", "Outlook Import Guide", "Thunderbird Import Guide"}));
    ASSERT_NE(window.QuitAction(), nullptr);
    EXPECT_TRUE(window.QuitAction()->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Q)));

    // The spy counts only signals emitted after its creation, so it has to exist before the
    // trigger.
    QSignalSpy quit(&window, &qt::MainWindow::quitRequested);
    window.QuitAction()->trigger();
    EXPECT_EQ(quit.count(), 1);

    window.show();
    const fs::path shots = BuildFolder() / "screenshots";
    fs::create_directories(shots);
    // Only the saving is checked, not the pixels; the picture is left in the build folder for
    // people to look at.
    EXPECT_TRUE(window.grab().save(QString::fromStdString((shots / "offscreen-main-window.png").string())));
}

TEST(QtUIHostTest, AlertsShowArchiveTextAsPlainText) {
    QWidget window;
    qt::QtUIHost host(&window);
    // Starts at -1 because 0 is a real answer, the index of the first button.
    int pressed = -1;
    host.ShowAlert({"Error occurred while loading a OLM file", "Failed: <b>Mail</b>.olm", {"Ok"}, true},
                   [&](int button) { pressed = button; });
    // ShowAlert must return with the box still open and parented to the window, or there would be
    // nothing to find and click here.
    QMessageBox* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    // Under Qt's automatic text format the b tags would count as markup and vanish from the
    // message.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->informativeText(), "Failed: <b>Mail</b>.olm");
    box->buttons().first()->click();
    EXPECT_EQ(pressed, 0);
}

TEST(QtUIHostTest, OpenPanelsAnswerThePathsAndRefuseEntriesTheFilterDisables) {
    const fs::path dir = fs::temp_directory_path() / ("menvara-panel-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "blocked");
    fs::create_directories(dir / "open");
    // The temporary stream closes at the end of the statement, so the file is on disk before a
    // panel looks for it.
    std::ofstream(dir / "Mail.olm") << "x";
    QWidget window;
    qt::QtUIHost host(&window);

    int response = -1;
    std::vector<std::string> paths;
    platform::OpenPanelOptions files;
    files.allowsMultipleSelection = true;
    files.message = "Select OLM Files:";
    files.allowedFileTypes = {"olm"};
    host.RunOpenPanel(files, [&](int r, std::vector<std::string> p) {
        response = r;
        paths = std::move(p);
    });
    QFileDialog* panel = window.findChild<QFileDialog*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(panel->windowTitle(), "Select OLM Files:");
    panel->setDirectory(QString::fromStdString(dir.string()));
    panel->selectFile(QString::fromStdString((dir / "Mail.olm").string()));
    // accept() is protected in QFileDialog but public in QDialog; the call through the base is
    // virtual and still reaches the file dialog's version.
    static_cast<QDialog*>(panel)->accept();
    EXPECT_EQ(response, platform::kResponseOK);
    EXPECT_EQ(paths, (std::vector<std::string>{(dir / "Mail.olm").string()}));
    // Carries out pending deleteLater() calls now, as no event loop is running. A finished panel
    // still attached to the window could otherwise be what the next findChild returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    platform::OpenPanelOptions folders;
    folders.canChooseFiles = false;
    folders.canChooseDirectories = true;
    folders.prompt = "Save";
    folders.shouldEnable = [&](const std::string& path) { return path != (dir / "blocked").string(); };
    // Reset so that the refused folder below can be told from the OK left by the first panel.
    response = -1;
    host.RunOpenPanel(folders, [&](int r, std::vector<std::string> p) {
        response = r;
        paths = std::move(p);
    });
    panel = window.findChild<QFileDialog*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), "Save");
    panel->setDirectory(QString::fromStdString(dir.string()));
    panel->selectFile(QString::fromStdString((dir / "blocked").string()));
    static_cast<QDialog*>(panel)->accept();
    EXPECT_EQ(response, -1) << "a disabled folder is not accepted";
    // The same panel is used again, so a refusal must leave it open and must not use up the
    // handler.
    panel->selectFile(QString::fromStdString((dir / "open").string()));
    static_cast<QDialog*>(panel)->accept();
    EXPECT_EQ(response, platform::kResponseOK);
    EXPECT_EQ(paths, (std::vector<std::string>{(dir / "open").string()}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    host.RunOpenPanel(files, [&](int r, std::vector<std::string> p) {
        response = r;
        paths = std::move(p);
    });
    window.findChild<QFileDialog*>()->reject();
    EXPECT_EQ(response, platform::kResponseCancel);
    // paths still held the folder from the previous panel, so an empty list shows that cancelling
    // passes one to the handler.
    EXPECT_TRUE(paths.empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fs::remove_all(dir);
}

TEST(QtImagesTest, ImagesCrossBetweenQtAndThePlatformLayer) {
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, QColor(200, 100, 50, 255));
    image.setPixelColor(1, 0, QColor(0, 0, 0, 0));
    const platform::Image converted = qt::ToPlatformImage(image);
    EXPECT_EQ(converted.At(0, 0), (platform::Pixel{200, 100, 50, 255}));
    EXPECT_EQ(converted.At(1, 0).a, 0);
    const QImage back = qt::ToQImage(platform::DarkenedImage(converted, 0.2));
    // Darkening by 0.2 keeps 0.8 of each colour channel: 200, 100 and 50 become 160, 80 and 40,
    // while alpha stays 255.
    EXPECT_EQ(back.pixelColor(0, 0), QColor(160, 80, 40, 255));
    EXPECT_EQ(back.pixelColor(1, 0).alpha(), 0);

    // Named resource images decode through Qt.
    qt::InstallImageDecoder();
    platform::Resources::SetFolder(platform::Resources::FolderBesideExecutable());
    EXPECT_FALSE(platform::Image::Named("No Such Icon.png"));
    // The decoding checks run only where Close.png is among the resources beside the executable;
    // elsewhere this part passes without them.
    if (platform::Resources::PathForResource("Close", "png")) {
        auto close = platform::Image::Named("Close.png");
        ASSERT_TRUE(close);
        EXPECT_GT(close->Width(), 0);
        EXPECT_EQ(close->DisplaySize().width, close->Width());
    }
}

TEST(QtSmallWidgetsTest, TheLinkImageOpensItsAddressAndTheNumberFieldTakesWholeNumbers) {
    // Takes the place of the desktop workspace, so the click records the address and no browser
    // opens.
    struct Recorder : platform::IWorkspace {
        bool OpenFile(const std::string&) override { return false; }
        bool OpenURL(const std::string& url) override {
            urls.push_back(url);
            return true;
        }
        bool RevealFolder(const std::string&) override { return false; }
        std::vector<std::string> urls;
    };
    auto recorder = std::make_shared<Recorder>();
    // The replaced workspace is handed back and must be reinstalled after the click, since it is
    // shared by the process. The local pointer keeps the recorded addresses readable after that.
    auto previous = platform::ReplaceWorkspace(recorder);
    qt::URLImageLabel link;
    // mouseClick without a position hits the centre of the widget, so the label gets a real size
    // although it has no image.
    link.resize(40, 20);
    link.SetURLString("https://menvara.example");
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&link, Qt::LeftButton);
    platform::ReplaceWorkspace(previous);
    EXPECT_EQ(recorder->urls, (std::vector<std::string>{"https://menvara.example"}));

    qt::OnlyIntegerValidator validator;
    const std::pair<QString, QValidator::State> cases[] = {
        {"12", QValidator::Acceptable}, {" 7", QValidator::Acceptable}, {"-3", QValidator::Invalid},
        {"1.5", QValidator::Invalid},   {"12a", QValidator::Invalid}};
    for (const auto& [text, state] : cases) {
        // validate() takes its text by reference and may rewrite it, so each case works on a copy
        // and then checks that it came back unchanged, including the leading space of " 7".
        QString input = text;
        int position = 0;
        EXPECT_EQ(validator.validate(input, position), state) << text.toStdString();
        EXPECT_EQ(input, text);
    }
    // Empty text is the one case here that gets rewritten: it becomes "0" and is acceptable at
    // once, so a cleared field still holds a number.
    QString emptied;
    int position = 0;
    EXPECT_EQ(validator.validate(emptied, position), QValidator::Acceptable);
    EXPECT_EQ(emptied, "0");
}

}  // namespace
