/*
 * Sheets, alerts and open panels are shown as Qt dialogs over one main window, and the outcome of
 * alerts and panels comes back through callbacks. Sheets are registered once and reused:
 * BeginSheet and EndSheet find them in m_sheets, the same map that SheetPlacer walks to keep
 * visible ones centred. Alerts and panels are made for each call and delete themselves on closing.
 * The window and the sheets are held in QPointers, so one destroyed elsewhere reads as null and is
 * skipped.
 */
#include "app/qt/QtUIHost.h"

#include <QAbstractButton>
#include <QDir>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <algorithm>

namespace menvara::qt {

namespace {

// Entries the panel's filter refuses can be seen (and folders entered) but not chosen.
class EnableFilter : public QSortFilterProxyModel {
public:
    explicit EnableFilter(std::function<bool(const std::string&)> shouldEnable, QObject* parent)
        : QSortFilterProxyModel(parent), m_shouldEnable(std::move(shouldEnable)) {}

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
        auto* model = qobject_cast<QFileSystemModel*>(sourceModel());
        // The index belongs to the proxy, while QFileSystemModel understands only its own, hence
        // mapToSource before asking for the path. Only the selectable flag is dropped; the enabled
        // flag stays, so a refused folder can still be opened.
        if (model && index.isValid() && !m_shouldEnable(model->filePath(mapToSource(index)).toStdString()))
            flags &= ~Qt::ItemIsSelectable;
        return flags;
    }

private:
    std::function<bool(const std::string&)> m_shouldEnable;
};

// A message box for an alert over a window, with plain text only; `done` (may
// be empty) gets the index of the button pressed. Deletes itself when closed.
QMessageBox* MakeAlertBox(const platform::Alert& alert, QWidget* parent, std::function<void(int button)> done) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QCoreApplication::applicationName());
    box->setText(QString::fromStdString(alert.message));
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<QAbstractButton*> buttons;
    for (const std::string& title : alert.buttons)
        buttons.push_back(box->addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    // An alert without titles gets an Ok button, kept in the same list as the others, so pressing
    // it reports 0.
    if (buttons.empty()) buttons.push_back(box->addButton(QMessageBox::Ok));
    // The informative text is plain text too.
    for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    // The signal's own number is ignored because it is not an index into the alert's titles. The
    // position in `buttons` is used instead: with three titles, pressing the last reports 2. A
    // result that matches no button reports 0.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done](int) {
        if (!done) return;
        auto it = std::find(buttons.begin(), buttons.end(), box->clickedButton());
        done(it == buttons.end() ? 0 : static_cast<int>(it - buttons.begin()));
    });
    return box;
}

// A file dialog that refuses to accept entries the filter does not enable; where
// the panel has a refusal, the reason shows over the panel, which stays open.
class OpenPanel : public QFileDialog {
public:
    OpenPanel(QWidget* parent, const platform::OpenPanelOptions& options)
        : QFileDialog(parent), m_shouldEnable(options.shouldEnable), m_refusal(options.refusal) {}

    // The dialog calls this when the user confirms, and returning without the base call leaves the
    // panel open with its selection. The refusal is asked first because it can give a reason;
    // m_shouldEnable alone refuses silently. The first refused entry ends the loop, so a selection
    // of several files shows at most one alert and is accepted as a whole or not at all.
    void accept() override {
        for (const QString& file : selectedFiles()) {
            const std::string path = file.toStdString();
            if (m_refusal) {
                if (std::optional<platform::Alert> alert = m_refusal(path)) {
                    QMessageBox* box = MakeAlertBox(*alert, this, {});
                    box->setWindowModality(Qt::WindowModal);
                    box->open();
                    return;
                }
            }
            if (m_shouldEnable && !m_shouldEnable(path)) return;
        }
        QFileDialog::accept();
    }

private:
    std::function<bool(const std::string&)> m_shouldEnable;
    std::function<std::optional<platform::Alert>(const std::string&)> m_refusal;
};

// Centres a dialog over a window's frame.
void PlaceOver(QDialog* dialog, const QWidget* window) {
    if (!dialog || !window) return;
    const QRect frame = window->frameGeometry();
    // A dialog that has not been shown yet may not have its final size, so the larger of its frame
    // and its size hint is taken in each direction. Over a frame that starts at x = 100 and is 800
    // wide, the centre is 499, and a dialog 400 wide goes to x = 299.
    const QSize size = dialog->frameGeometry().size().expandedTo(dialog->sizeHint());
    dialog->move(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2);
}

// Event filter on the main window that centres the visible sheets again whenever the window moves
// or is resized. It refers to the host's map instead of copying it, so sheets registered later are
// covered too. The map must therefore outlive it, which holds because QtUIHost declares m_placer
// after m_sheets and so destroys it first.
class SheetPlacer : public QObject {
public:
    SheetPlacer(QWidget* window, std::map<platform::SheetKind, QPointer<QDialog>>& sheets)
        : m_window(window), m_sheets(sheets) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
            for (auto& [kind, sheet] : m_sheets)
                if (sheet && sheet->isVisible()) PlaceOver(sheet, m_window);
        }
        // The event is only observed: the base class answers false, and the window then handles
        // the event as usual.
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_window;
    std::map<platform::SheetKind, QPointer<QDialog>>& m_sheets;
};

}  // namespace

QtUIHost::QtUIHost(QWidget* mainWindow) : m_mainWindow(mainWindow) {
    if (mainWindow) m_placer = std::make_unique<SheetPlacer>(mainWindow, m_sheets);
}

QtUIHost::~QtUIHost() = default;

// Registering a kind again replaces the earlier dialog in the map without deleting it.
void QtUIHost::RegisterSheet(platform::SheetKind sheet, QDialog* dialog) { m_sheets[sheet] = dialog; }

void QtUIHost::BeginSheet(platform::SheetKind sheet) {
    auto it = m_sheets.find(sheet);
    if (it == m_sheets.end() || !it->second) return;
    it->second->setWindowModality(Qt::WindowModal);
    // The size has to be settled before PlaceOver, which centres by it. open() returns at once, so
    // the caller goes on while the sheet is up.
    it->second->adjustSize();
    PlaceOver(it->second, m_mainWindow);
    it->second->open();
}

void QtUIHost::EndSheet(platform::SheetKind sheet) {
    auto it = m_sheets.find(sheet);
    if (it == m_sheets.end() || !it->second) return;
    // done() ends the dialog without going through the virtual reject(), which a sheet may
    // override to treat closing as the user's own cancel; close() would go through it.
    it->second->done(0);
    it->second->hide();
    // The keyboard goes back to the main window (its keys, Ctrl+Q among them)
    // unless another sheet is up.
    const bool sheetUp = std::any_of(m_sheets.begin(), m_sheets.end(),
                                     [](const auto& entry) { return entry.second && entry.second->isVisible(); });
    if (m_mainWindow && m_mainWindow->isVisible() && !sheetUp) m_mainWindow->activateWindow();
}

void QtUIHost::ShowAlert(const platform::Alert& alert, std::function<void(int button)> done) {
    QMessageBox* box = MakeAlertBox(alert, m_mainWindow, std::move(done));
    // As a sheet, the alert is only opened here and `done` runs later from the event loop.
    // Otherwise exec() blocks in a nested event loop, and `done` has run by the time ShowAlert
    // returns. The box deletes itself in both cases, so it must not be used after this point.
    if (alert.asSheet) {
        box->setWindowModality(Qt::WindowModal);
        box->open();
    } else {
        box->setWindowModality(Qt::ApplicationModal);
        box->exec();
    }
}

void QtUIHost::RunOpenPanel(const platform::OpenPanelOptions& options,
                            std::function<void(int response, std::vector<std::string> paths)> done) {
    auto* panel = new OpenPanel(m_mainWindow, options);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // The proxy model set further down works only in Qt's own dialog, as a native one does not
    // support it.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    // ReadOnly takes away the creation of folders, and with it renaming and deleting inside the
    // panel.
    panel->setOption(QFileDialog::ReadOnly, !options.canCreateDirectories);
    panel->setWindowTitle(QString::fromStdString(options.message));
    panel->setLabelText(QFileDialog::LookIn, QString::fromStdString(options.message));
    if (!options.prompt.empty()) panel->setLabelText(QFileDialog::Accept, QString::fromStdString(options.prompt));
    // Folder mode is used only when files are ruled out, and allowsMultipleSelection is then not
    // consulted.
    if (options.canChooseDirectories && !options.canChooseFiles) {
        panel->setFileMode(QFileDialog::Directory);
        panel->setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        panel->setFileMode(options.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!options.allowedFileTypes.empty()) {
        QStringList patterns;
        // The types become one combined filter: "olm" and "zip" give "*.olm *.zip", so both kinds
        // are listed together.
        for (const std::string& type : options.allowedFileTypes) patterns << "*." + QString::fromStdString(type);
        panel->setNameFilter(patterns.join(' '));
    }
    // Starting from the panel's present filter changes the Hidden bit alone and keeps the others,
    // such as those that list folders.
    QDir::Filters filters = panel->filter();
    if (options.showsHiddenFiles) filters |= QDir::Hidden;
    else filters &= ~QDir::Hidden;
    panel->setFilter(filters);
    // The panel is the proxy's parent, so the proxy is deleted along with it.
    if (options.shouldEnable) panel->setProxyModel(new EnableFilter(options.shouldEnable, panel));
    // The paths are read inside this handler, while the panel still exists. A cancelled panel
    // reports kResponseCancel with no paths, even if something was selected in it.
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, done](int result) {
        std::vector<std::string> paths;
        if (result == QDialog::Accepted)
            for (const QString& file : panel->selectedFiles()) paths.push_back(file.toStdString());
        if (done) done(result == QDialog::Accepted ? platform::kResponseOK : platform::kResponseCancel, paths);
    });
    panel->setWindowModality(Qt::WindowModal);
    panel->open();
}

void QtUIHost::Terminate() {
    if (m_mainWindow) m_mainWindow->close();
    // Queued, so that the caller and the window's close handling can finish before the event loop
    // runs the quit.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

}  // namespace menvara::qt
