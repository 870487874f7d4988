#pragma once
// The main window: titled with the application's name, with the application
// menu (About, Hide, Quit) and the Help menu (the user guide and the import
// guides). Closing it quits the application.
#include <QMainWindow>
#include <memory>

#include "app/controllers/AppDelegate.h"

class QAction;

namespace menvara::qt {

class WindowCloseRequests;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    QAction* QuitAction() const { return m_quit; }

signals:
    // The user asked to quit (menu, Ctrl+Q or closing the window).
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowAbout();

    controllers::AppDelegate m_delegate;
    QAction* m_quit = nullptr;
    // The window manager's close button works while a sheet is up, too.
    std::unique_ptr<WindowCloseRequests> m_closeRequests;
};

}  // namespace menvara::qt
