#pragma once
// The interface host over Qt widgets: sheets are window-modal dialogs on the
// main window, alerts are message boxes with plain text, open panels are Qt's
// own file dialogs (the same on every desktop, so tests can drive them).
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "app/platform/UIHost.h"

class QDialog;

namespace menvara::qt {

class QtUIHost : public platform::IUIHost {
public:
    explicit QtUIHost(QWidget* mainWindow);
    ~QtUIHost() override;

    // The dialog shown for a sheet (owned by the caller or the widget tree).
    void RegisterSheet(platform::SheetKind sheet, QDialog* dialog);

    void BeginSheet(platform::SheetKind sheet) override;
    void EndSheet(platform::SheetKind sheet) override;
    void ShowAlert(const platform::Alert& alert, std::function<void(int button)> done = {}) override;
    void RunOpenPanel(const platform::OpenPanelOptions& panel,
                      std::function<void(int response, std::vector<std::string> paths)> done) override;
    void Terminate() override;

    QWidget* MainWindow() const { return m_mainWindow; }

private:
    QPointer<QWidget> m_mainWindow;
    std::map<platform::SheetKind, QPointer<QDialog>> m_sheets;
    // Keeps the sheets shown centred over the main window when it moves (a window
    // manager places it after the first sheet may have been shown).
    std::unique_ptr<QObject> m_placer;
};

}  // namespace menvara::qt
