#pragma once
// One run of the desktop program's window: the main window with its controls,
// the interface host, the workflow state and every controller of the road
// (agreement, choosing archives, loading, the folder tree, export, report),
// connected to one another. The program makes one; tests make one to drive the
// real window without a display.
#include <QObject>
#include <memory>
#include <vector>

#include "app/controllers/AppStateData.h"
#include "app/controllers/FolderViewController.h"
#include "app/controllers/LoadingProgressController.h"
#include "app/controllers/MainWindowController.h"
#include "app/controllers/ProgressViewController.h"
#include "app/controllers/ReportWindowController.h"
#include "app/controllers/StoreContentViewController.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace menvara::platform {
class UserDefaults;
}

namespace menvara::qt {

class MainWindow;
class QtUIHost;

class MenvaraSession : public QObject {
    Q_OBJECT
public:
    explicit MenvaraSession(platform::UserDefaults& defaults);
    // Runs the quit sequence when it has not run, so no worker outlives the window.
    ~MenvaraSession() override;

    MainWindow& Window() { return *m_window; }
    QtUIHost& Host() { return *m_host; }
    controllers::AppStateData& State() { return m_state; }
    controllers::MainWindowController& Controller() { return *m_mainController; }
    controllers::StoreContentViewController& StoreContent() { return *m_storeContent; }
    controllers::FolderViewController& Folders() { return m_folders; }
    controllers::ProgressViewController& Progress() { return m_progress; }
    controllers::ReportWindowController& Report() { return m_report; }
    controllers::LicenseAgreementController& License() { return *m_license; }
    controllers::OpenDatabaseWindowController& OpenDatabase() { return m_openDatabase; }
    controllers::LoadingProgressController& Loading() { return m_loading; }

    // Shows the main window (which brings the agreement at first start).
    void Show();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void SetOutputFormat(int index);

    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QtUIHost> m_host;
    controllers::AppStateData m_state;
    controllers::LoadingProgressController m_loading;
    controllers::FolderViewController m_folders;
    controllers::ProgressViewController m_progress;
    controllers::ReportWindowController m_report;
    controllers::OpenDatabaseWindowController m_openDatabase;
    std::unique_ptr<controllers::FolderViewTree> m_treeView;
    std::unique_ptr<controllers::StoreContentViewController> m_storeContent;
    std::unique_ptr<controllers::LicenseAgreementController> m_license;
    std::unique_ptr<controllers::ProgressStep> m_progressStep;
    std::unique_ptr<controllers::ReportStep> m_reportStep;
    std::unique_ptr<controllers::MainWindowController> m_mainController;

    QPushButton* m_openButton = nullptr;
    QPushButton* m_convertButton = nullptr;
    QComboBox* m_format = nullptr;
    QCheckBox* m_mergeContacts = nullptr;
    QCheckBox* m_mergeCalendar = nullptr;
    QVBoxLayout* m_treeHost = nullptr;
    std::vector<QObject*> m_sheets;
};

}  // namespace menvara::qt
