#pragma once
// The two sheets of an export: the progress sheet (the store in hand, the item
// being written, the current folder's and the whole export's labels and bars, and
// Cancel) and the report sheet (image, title, brief report, paths, and the buttons
// that open the output, the detailed report and the import guide). Both show
// their controller's properties as plain text.
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "app/controllers/ProgressViewController.h"
#include "app/controllers/ReportWindowController.h"

namespace menvara::qt {

class ProgressSheet : public QDialog {
    Q_OBJECT
public:
    // The controller must outlive the sheet.
    ProgressSheet(controllers::ProgressViewController& controller, QWidget* parent);

    QPushButton* CancelButton() const { return m_cancel; }
    QProgressBar* CurrentBar() const { return m_currentBar; }
    QProgressBar* OverallBar() const { return m_overallBar; }

public slots:
    // Escape cancels the export; the sheet closes when the export has ended.
    void reject() override;

private:
    controllers::ProgressViewController& m_controller;
    QProgressBar* m_currentBar;
    QProgressBar* m_overallBar;
    QPushButton* m_cancel;
};

class ReportSheet : public QDialog {
    Q_OBJECT
public:
    // The controller must outlive the sheet.
    ReportSheet(controllers::ReportWindowController& controller, QWidget* parent);

    QLabel* TitleLabel() const { return m_title; }
    QPlainTextEdit* Body() const { return m_body; }
    QPushButton* LocateButton() const { return m_locate; }
    QPushButton* LogButton() const { return m_log; }
    QPushButton* GuideButton() const { return m_guide; }
    QPushButton* OkButton() const { return m_ok; }

public slots:
    // Escape closes the sheet like OK.
    void reject() override;

private:
    controllers::ReportWindowController& m_controller;
    QLabel* m_image;
    QLabel* m_title;
    QPlainTextEdit* m_body;
    QPushButton* m_locate;
    QPushButton* m_log;
    QPushButton* m_guide;
    QPushButton* m_ok;
};

}  // namespace menvara::qt
