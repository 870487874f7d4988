#pragma once
// The main window's own sheets: the end-user terms shown at first start and the
// loading sheet shown while archives open. Both are window-modal dialogs that
// the interface host opens and closes; neither closes itself.
#include <QDialog>

namespace menvara::controllers {
class LicenseAgreementController;
class LoadingProgressController;
}  // namespace menvara::controllers

class QLabel;
class QProgressBar;
class QPushButton;

namespace menvara::qt {

class LicenseAgreementSheet : public QDialog {
    Q_OBJECT
public:
    LicenseAgreementSheet(controllers::LicenseAgreementController& controller, QWidget* parent);

    // The terms' text.
    static QString TermsText();

protected:
    // Escape and the window's close button disagree.
    void reject() override;

private:
    controllers::LicenseAgreementController& m_controller;
};

class LoadingSheet : public QDialog {
    Q_OBJECT
public:
    LoadingSheet(controllers::LoadingProgressController& controller, QWidget* parent);

protected:
    // Escape and the window's close button cancel the load; the sheet closes
    // when the load has ended.
    void reject() override;

private:
    void ShowStatus();

    controllers::LoadingProgressController& m_controller;
    QLabel* m_path = nullptr;
    QLabel* m_message = nullptr;
    // How far the load has come, or that it is being cancelled.
    QLabel* m_status = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
};

}  // namespace menvara::qt
