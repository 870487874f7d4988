/*
 * Each sheet builds its widgets in its constructor and passes the user's choices straight to its
 * controller. LoadingSheet also listens to the controller: handlers set through Bind copy its
 * path, message, status and percentage into the widgets. The widgets belong to the sheet through
 * Qt's parent links, but the controllers are held by reference and must outlive the sheets.
 */
#include "app/qt/Sheets.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/controllers/LoadingProgressController.h"
#include "app/controllers/MainWindowController.h"
#include "app/qt/Bindings.h"

namespace menvara::qt {

QString LicenseAgreementSheet::TermsText() {
    return QStringLiteral(
        "End-user terms\n\n"
        "Menvara reads the archives you choose and writes converted copies of their "
        "contents into the folder you choose. It never changes or deletes the archives "
        "themselves.\n\n"
        "The program is provided as it is, without any warranty. Keep your original "
        "archives until you have checked the converted data.\n\n"
        "By choosing Agree you accept these terms. Choosing Disagree quits the program.");
}

LicenseAgreementSheet::LicenseAgreementSheet(controllers::LicenseAgreementController& controller, QWidget* parent)
    : QDialog(parent), m_controller(controller) {
    setObjectName("LicenseAgreementSheet");
    setWindowTitle("License Agreement");
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel("Please read the end-user terms:", this);
    layout->addWidget(title);
    auto* text = new QPlainTextEdit(TermsText(), this);
    text->setObjectName("termsText");
    text->setReadOnly(true);
    text->setMinimumSize(460, 220);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* disagree = buttons->addButton("Disagree", QDialogButtonBox::RejectRole);
    disagree->setObjectName("disagreeButton");
    QPushButton* agree = buttons->addButton("Agree", QDialogButtonBox::AcceptRole);
    agree->setObjectName("agreeButton");
    agree->setDefault(true);
    layout->addWidget(buttons);
    // The buttons' own clicked signals are used, and the button box's accepted and rejected
    // signals stay unconnected, so a click neither closes the dialog nor passes through reject().
    // The lambdas refer to the controller itself, not to the constructor's parameter, and so stay
    // valid after the constructor returns.
    connect(agree, &QPushButton::clicked, this, [&controller] { controller.Agree(); });
    connect(disagree, &QPushButton::clicked, this, [&controller] { controller.Disagree(); });
}

void LicenseAgreementSheet::reject() {
    // Only while the sheet is up: closing it after Agree changes nothing.
    if (m_controller.IsShown()) m_controller.Disagree();
}

LoadingSheet::LoadingSheet(controllers::LoadingProgressController& controller, QWidget* parent)
    : QDialog(parent), m_controller(controller) {
    setObjectName("LoadingSheet");
    setWindowTitle("Loading");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Loading archive:", this));
    m_path = new QLabel(this);
    m_path->setObjectName("loadingFilePath");
    // File paths and entry names can contain markup characters; as plain text, a name such as
    // "<b>a</b>" is shown as written instead of in bold.
    m_path->setTextFormat(Qt::PlainText);
    m_message = new QLabel(this);
    m_message->setObjectName("loadingMessage");
    m_message->setTextFormat(Qt::PlainText);
    // Long entry names do not widen the sheet.
    m_message->setMinimumWidth(460);
    m_message->setMaximumWidth(460);
    layout->addWidget(m_path);
    layout->addWidget(m_message);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName("loadingProgress");
    layout->addWidget(m_bar);
    m_status = new QLabel(this);
    m_status->setObjectName("loadingStatus");
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);
    auto* buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    m_cancel->setObjectName("loadingCancel");
    // Return must not cancel a load by accident: Escape and the button do.
    m_cancel->setAutoDefault(false);
    m_cancel->setDefault(false);
    layout->addWidget(buttons);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_controller.ClickCancel(); });
    // Both handlers ignore the value they are given and let ShowStatus read the two together,
    // because a status that arrives during a cancel must not replace the cancelling text.
    // ShowStatus touches m_status and m_cancel, so the bindings come after both have been made.
    Bind<std::string>(controller.progressStatus, m_status, [this](const std::string&) { ShowStatus(); });
    Bind<bool>(controller.cancelling, m_status, [this](const bool&) { ShowStatus(); });
    Bind<double>(controller.progressPercent, m_bar, [this](const double& percent) {
        // Busy until the opening tells how far it has come.
        if (percent < 0) {
            // A range whose ends are both 0 is how QProgressBar shows a busy indicator.
            m_bar->setRange(0, 0);
        } else {
            // The range is restored before the value is set, since QProgressBar ignores values
            // outside its range. Fractions are cut off, so 42.9 shows as 42.
            m_bar->setRange(0, 100);
            m_bar->setValue(static_cast<int>(percent));
        }
    });

    auto elided = [](QLabel* label, const std::string& text) {
        // The text is measured in the label's own font against the same 460 pixels that fix the
        // width of m_message. Cutting the middle keeps both ends of a long path readable, the file
        // name included.
        label->setText(QFontMetrics(label->font()).elidedText(QString::fromStdString(text), Qt::ElideMiddle, 460));
    };
    // The helper is captured by copy because it is a local of the constructor, while the handlers
    // run later.
    Bind<std::string>(controller.filePath, m_path, [this, elided](const std::string& path) { elided(m_path, path); });
    Bind<std::string>(controller.progressMessage, m_message,
                      [this, elided](const std::string& message) { elided(m_message, message); });
}

void LoadingSheet::ShowStatus() {
    const bool cancelling = m_controller.cancelling.Get();
    // This stops the button only: Escape still reaches ClickCancel through reject(), so the
    // controller can be called again while a cancel is under way.
    m_cancel->setEnabled(!cancelling);
    m_status->setText(cancelling ? QStringLiteral("Cancelling the load\u2026")
                                 : QString::fromStdString(m_controller.progressStatus.Get()));
}

// The base reject() is not called, as it would hide the sheet at once; this way it stays up and
// can show the cancelling text until the load has ended.
void LoadingSheet::reject() { m_controller.ClickCancel(); }

}  // namespace menvara::qt
