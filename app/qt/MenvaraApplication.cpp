/*
 * Sets up the application object, runs one session inside the event loop and winds down the main
 * queue. The order of construction matters, since teardown runs in reverse.
 */
#include "app/qt/MenvaraApplication.h"

#include <QApplication>

#include "app/controllers/AppStartup.h"
#include "app/controllers/AppStateData.h"
#include "app/platform/MainQueue.h"
#include "app/platform/UserDefaults.h"
#include "app/qt/MainWindow.h"
#include "app/qt/MenvaraSession.h"
#include "app/qt/QtImages.h"
#include "app/qt/QtMainQueue.h"
#include "app/qt/QtUIHost.h"
#include "app/qt/ToolTipStyle.h"

namespace menvara::qt {

void ConfigureApplication(QApplication& app, platform::UserDefaults& defaults) {
    QApplication::setApplicationName("Menvara");
    QApplication::setApplicationDisplayName("Menvara");
    controllers::StartApplication(defaults);
    app.setStyle(new ToolTipStyle(defaults));
    InstallImageDecoder();
}

int RunMenvara(int argc, char** argv) {
    QApplication app(argc, argv);
    MainQueueBridge bridge;
    ConfigureApplication(app, platform::UserDefaults::Standard());

    int status = 0;
    {
        // The inner block destroys the session before the queue's shutdown begins: its destructor
        // may still run the quit sequence, and it drains the queue while its controllers live.
        MenvaraSession session(platform::UserDefaults::Standard());
        session.Show();
        status = QApplication::exec();
    }
    platform::MainQueue::BeginShutdown();
    platform::MainQueue::Drain();
    return status;
}

}  // namespace menvara::qt
