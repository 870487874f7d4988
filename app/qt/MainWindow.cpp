/*
 * Builds the frame of the main window: a menu bar, an empty centre and an About box. Quit in the
 * menu, the close event and the close-request helper all end in the same quitRequested signal, so
 * whoever listens, here the session, needs one connection for every way out. Nothing in this code
 * ends the event loop itself.
 */
#include "app/qt/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "app/qt/WindowCloseRequests.h"
#include "common/Bundle.h"

namespace menvara::qt {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    const QString appName = QString::fromStdString(MainBundleInfo().at("CFBundleName"));
    setWindowTitle(appName);
    setObjectName("MainWindow");
    resize(900, 600);
    // Holds the centre until the session sets its controls there; setCentralWidget then deletes
    // this widget.
    setCentralWidget(new QWidget(this));

    QMenu* appMenu = menuBar()->addMenu(appName);
    appMenu->addAction(QString("About %1").arg(appName), this, &MainWindow::ShowAbout);
    QAction* hide = appMenu->addAction(QString("Hide %1").arg(appName), this, &QWidget::showMinimized);
    hide->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    appMenu->addSeparator();
    m_quit = appMenu->addAction(QString("Quit %1").arg(appName), this, &MainWindow::quitRequested);
    // The platform's quit key; Ctrl+Q where the platform names none.
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quitKeys.isEmpty()) quitKeys << QKeySequence(Qt::CTRL | Qt::Key_Q);
    // The session's event filter reads this same list to recognise the quit key in dialogs on the
    // window, where a modal sheet blocks the menu's own shortcuts.
    m_quit->setShortcuts(quitKeys);
    m_quit->setShortcutContext(Qt::ApplicationShortcut);

    QMenu* help = menuBar()->addMenu("Help");
    QAction* guide = help->addAction(QString("%1 Help").arg(appName), this, [this] { m_delegate.OpenUserGuide(); });
    guide->setShortcut(QKeySequence::HelpContents);
    help->addSeparator();
    help->addAction("Apple Import Guide",
                    [] { controllers::OpenResourceDocument(controllers::kAppleImportGuideFile); });
    help->addAction("Outlook Import Guide",
                    [] { controllers::OpenResourceDocument(controllers::kOutlookImportGuideFile); });
    help->addAction("Thunderbird Import Guide",
                    [] { controllers::OpenResourceDocument(controllers::kThunderbirdImportGuideFile); });

    m_closeRequests = std::make_unique<WindowCloseRequests>(this, [this] { emit quitRequested(); });
}

// Defined here because the unique_ptr needs the complete WindowCloseRequests, which the header
// only declares.
MainWindow::~MainWindow() = default;

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // Closing the main window quits the application.
    emit quitRequested();
}

void MainWindow::ShowAbout() {
    // A sheet of its own size (a message box shrinks to its short texts, cutting
    // its title under a window manager), without an event loop of its own.
    const BundleInfoDictionary& info = MainBundleInfo();
    const QString name = QString::fromStdString(info.at("CFBundleName"));
    auto* box = new QDialog(this);
    // Each call makes a new box. Without this attribute, closed ones would pile up as children
    // until the window goes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("AboutBox");
    box->setWindowTitle(QString("About %1").arg(name));
    auto* layout = new QVBoxLayout(box);
    auto addLine = [&](const QString& text, const char* objectName) {
        auto* label = new QLabel(text, box);
        label->setObjectName(objectName);
        // Texts from the bundle information are shown literally, even if they look like markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
        return label;
    };
    QLabel* title = addLine(name, "aboutName");
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    title->setFont(titleFont);
    addLine(QString("Version %1 (%2)")
                .arg(QString::fromStdString(info.at("CFBundleShortVersionString")))
                .arg(QString::fromStdString(info.at("CFBundleVersion"))),
            "aboutVersion");
    addLine("Converts Outlook for Mac archives (.olm) to MBOX, EML, vCard and iCalendar.", "aboutPurpose");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, box);
    connect(buttons, &QDialogButtonBox::accepted, box, &QDialog::accept);
    layout->addWidget(buttons);
    box->setMinimumWidth(520);
    box->setWindowModality(Qt::WindowModal);
    box->adjustSize();
    // Needs the final size, so it follows adjustSize. With the frame's centre at (450, 300) and a
    // box of 520 by 200, the top left corner lands at (190, 200).
    box->move(frameGeometry().center() - QPoint(box->width() / 2, box->height() / 2));
    // Returns at once, while the box stays up, so it must live on the heap and not in this
    // function's frame.
    box->open();
}

}  // namespace menvara::qt
