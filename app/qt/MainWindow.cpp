#include "app/qt/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QWidget>

#include "app/qt/WindowCloseRequests.h"
#include "common/Bundle.h"

namespace menvara::qt {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    const QString appName = QString::fromStdString(MainBundleInfo().at("CFBundleName"));
    setWindowTitle(appName);
    setObjectName("MainWindow");
    resize(900, 600);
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

MainWindow::~MainWindow() = default;

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // Closing the main window quits the application.
    emit quitRequested();
}

void MainWindow::ShowAbout() {
    const BundleInfoDictionary& info = MainBundleInfo();
    QMessageBox box(this);
    box.setTextFormat(Qt::PlainText);
    box.setWindowTitle(QString("About %1").arg(QString::fromStdString(info.at("CFBundleName"))));
    box.setText(QString::fromStdString(info.at("CFBundleName")));
    box.setInformativeText(QString("Version %1 (%2)")
                               .arg(QString::fromStdString(info.at("CFBundleShortVersionString")))
                               .arg(QString::fromStdString(info.at("CFBundleVersion"))));
    box.exec();
}

}  // namespace menvara::qt
