#include "app/qt/MenvaraSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "app/ExportCommand.h"
#include "app/controllers/ExportFormat.h"
#include "app/platform/MainQueue.h"
#include "app/platform/UserDefaults.h"
#include "app/qt/Bindings.h"
#include "app/qt/ExportSheets.h"
#include "app/qt/FolderPane.h"
#include "app/qt/MainWindow.h"
#include "app/qt/QtUIHost.h"
#include "app/qt/Sheets.h"
#include "app/qt/SmallWidgets.h"

namespace menvara::qt {

using namespace menvara::controllers;

namespace {

// Keeps a check box and a boolean property in step both ways.
void BindCheckBox(QCheckBox* box, platform::Observable<bool>& value, platform::Observable<bool>& enabled) {
    Bind<bool>(value, box, [box](const bool& now) { box->setChecked(now); });
    Bind<bool>(enabled, box, [box](const bool& now) { box->setEnabled(now); });
    QObject::connect(box, &QCheckBox::toggled, box, [&value](bool checked) { value.Set(checked); });
}

}  // namespace

MenvaraSession::MenvaraSession(platform::UserDefaults& defaults) {
    m_window = std::make_unique<MainWindow>();
    m_host = std::make_unique<QtUIHost>(m_window.get());
    m_state.SetMainWindow(m_host.get());
    m_state.AwakeFromNib();

    m_treeView = std::make_unique<FolderViewTree>(m_folders);
    m_storeContent = std::make_unique<StoreContentViewController>(m_loading);
    m_storeContent->SetFolderViewController(m_treeView.get());
    m_folders.SetStoreViewDelegate(m_storeContent.get());
    m_folders.AwakeFromNib();
    m_license = std::make_unique<LicenseAgreementController>(defaults);
    m_progressStep = std::make_unique<ProgressStep>(m_progress);
    m_reportStep = std::make_unique<ReportStep>(m_report);
    m_mainController =
        std::make_unique<MainWindowController>(defaults, *m_storeContent, m_openDatabase, *m_license);
    m_mainController->SetMainWindow(m_host.get());
    m_mainController->SetProgressViewController(m_progressStep.get());
    m_mainController->SetReportWindowController(m_reportStep.get());
    m_progress.SetWorkflowStepHandler(m_mainController.get());
    m_report.SetWorkflowStepHandler(m_mainController.get());
    // The quit sequence ends with the event loop's end. A sheet whose work was
    // abandoned is still up; it goes first, and the loop ends without asking
    // the (blocked) windows whether they may close.
    m_mainController->SetTerminateHandler([this] {
        for (QObject* sheet : m_sheets) static_cast<QDialog*>(sheet)->hide();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    m_mainController->AwakeFromNib();

    const std::pair<platform::SheetKind, QDialog*> sheets[] = {
        {platform::SheetKind::LicenseAgreement, new LicenseAgreementSheet(*m_license, m_window.get())},
        {platform::SheetKind::Loading, new LoadingSheet(m_loading, m_window.get())},
        {platform::SheetKind::Progress, new ProgressSheet(m_progress, m_window.get())},
        {platform::SheetKind::Report, new ReportSheet(m_report, m_window.get())},
    };
    for (auto [kind, sheet] : sheets) {
        m_host->RegisterSheet(kind, sheet);
        m_sheets.push_back(sheet);
    }
    BuildControls();

    // Closing the window or Quit runs the quit sequence.
    connect(m_window.get(), &MainWindow::quitRequested, this, [this] { m_mainController->Quit(); });
    // The window's activation, and the quit key in every window of the program:
    // sheets, alerts, panels and boxes on the window block its menus and their
    // keys, and Quit stays at hand (during a load or an export too).
    QCoreApplication::instance()->installEventFilter(this);
}

MenvaraSession::~MenvaraSession() {
    QCoreApplication::instance()->removeEventFilter(this);
    if (!m_mainController->IsQuitting()) {
        m_mainController->SetTerminateHandler([] {});
        m_mainController->Quit();
    }
    // What the quit left queued runs while everything it may reach still lives.
    platform::MainQueue::Drain();
    // The window and its sheets go first: they observe the controllers.
    m_window.reset();
}

void MenvaraSession::BuildControls() {
    auto* central = new QWidget(m_window.get());
    auto* layout = new QVBoxLayout(central);

    auto* top = new QHBoxLayout;
    m_openButton = new QPushButton("&Open OLM Files...", central);
    m_openButton->setObjectName("openButton");
    top->addWidget(m_openButton);
    top->addStretch(1);
    layout->addLayout(top);

    auto* treeArea = new QWidget(central);
    treeArea->setObjectName("folderTreeHost");
    m_treeHost = new QVBoxLayout(treeArea);
    m_treeHost->setContentsMargins(0, 0, 0, 0);
    m_treeHost->addWidget(new FolderPane(m_folders, treeArea));
    layout->addWidget(treeArea, 1);

    auto* options = new QHBoxLayout;
    auto* formatLabel = new QLabel("Output &format:", central);
    options->addWidget(formatLabel);
    m_format = new QComboBox(central);
    formatLabel->setBuddy(m_format);
    m_format->setObjectName("outputFormat");
    // In the order of the export's format index.
    m_format->addItems({"Apple Mail", "Entourage", "EML files", "MBOX files"});
    options->addWidget(m_format);
    m_mergeContacts = new QCheckBox("Merge contacts", central);
    m_mergeContacts->setObjectName("mergeContacts");
    m_mergeCalendar = new QCheckBox("Merge calendars", central);
    m_mergeCalendar->setObjectName("mergeCalendar");
    options->addWidget(m_mergeContacts);
    options->addWidget(m_mergeCalendar);
    options->addStretch(1);
    m_convertButton = new QPushButton("&Convert", central);
    m_convertButton->setObjectName("convertButton");
    options->addWidget(m_convertButton);
    layout->addLayout(options);
    m_window->setCentralWidget(central);

    BindCheckBox(m_mergeContacts, m_storeContent->mergeContacts, m_storeContent->mergeContactsEnabled);
    BindCheckBox(m_mergeCalendar, m_storeContent->mergeCalendar, m_storeContent->mergeCalendarEnabled);
    for (QCheckBox* box : {m_mergeContacts, m_mergeCalendar})
        Bind<bool>(m_storeContent->mergeOptionsShown, box, [box](const bool& shown) { box->setVisible(shown); });
    connect(m_openButton, &QPushButton::clicked, this, [this] { m_openDatabase.ClickLoadMailDatabase(); });
    connect(m_convertButton, &QPushButton::clicked, this, [this] { m_mainController->ClickConvert(); });
    connect(m_format, &QComboBox::currentIndexChanged, this, [this](int index) { SetOutputFormat(index); });
    m_format->setCurrentIndex(m_progress.outputFormatIndex.Get());
    SetOutputFormat(m_format->currentIndex());
}

void MenvaraSession::SetOutputFormat(int index) {
    // One choice: the export's format, the report's guide and the merge options.
    m_progress.outputFormatIndex.Set(index);
    m_mainController->outputFormatIndex.Set(MainWindowIndexForOutputFormat(index));
    m_storeContent->OutputFormatChanged(index);
}

void MenvaraSession::Show() {
    m_window->show();
    m_window->activateWindow();
    // The first showing makes the window the main window, also where no window
    // manager activates it.
    QTimer::singleShot(0, this, [this] { m_mainController->WindowDidBecomeMain(); });
}

bool MenvaraSession::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window.get() && event->type() == QEvent::WindowActivate) m_mainController->WindowDidBecomeMain();
    // A key pressed in a sheet, an alert, a panel or a box of the main window
    // (the filter sees every event of the program: the cheap test goes first).
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    bool onWindowDialog = false;
    if (QWidget* top = widget ? widget->window() : nullptr; top && top != m_window.get())
        for (QWidget* parent = top->parentWidget(); parent && !onWindowDialog; parent = parent->parentWidget())
            onWindowDialog = parent == m_window.get();
    if (onWindowDialog) {
        const QKeyCombination pressed = static_cast<QKeyEvent*>(event)->keyCombination();
        for (const QKeySequence& quit : m_window->QuitAction()->shortcuts()) {
            if (quit.count() == 1 && quit[0] == pressed) {
                m_mainController->Quit();
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace menvara::qt
