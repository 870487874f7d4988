#include "app/qt/Sheets.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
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
    : QDialog(parent) {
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
    connect(agree, &QPushButton::clicked, this, [&controller] { controller.Agree(); });
    connect(disagree, &QPushButton::clicked, this, [&controller] { controller.Disagree(); });
}

LoadingSheet::LoadingSheet(controllers::LoadingProgressController& controller, QWidget* parent)
    : QDialog(parent), m_controller(controller) {
    setObjectName("LoadingSheet");
    setWindowTitle("Loading");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Loading archive:", this));
    m_path = new QLabel(this);
    m_path->setObjectName("loadingFilePath");
    m_path->setTextFormat(Qt::PlainText);
    m_message = new QLabel(this);
    m_message->setObjectName("loadingMessage");
    m_message->setTextFormat(Qt::PlainText);
    // Long entry names do not widen the sheet.
    m_message->setMinimumWidth(460);
    m_message->setMaximumWidth(460);
    layout->addWidget(m_path);
    layout->addWidget(m_message);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    cancel->setObjectName("loadingCancel");
    layout->addWidget(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { m_controller.ClickCancel(); });

    auto elided = [](QLabel* label, const std::string& text) {
        label->setText(QFontMetrics(label->font()).elidedText(QString::fromStdString(text), Qt::ElideMiddle, 460));
    };
    Bind<std::string>(controller.filePath, m_path, [this, elided](const std::string& path) { elided(m_path, path); });
    Bind<std::string>(controller.progressMessage, m_message,
                      [this, elided](const std::string& message) { elided(m_message, message); });
}

void LoadingSheet::reject() { m_controller.ClickCancel(); }

}  // namespace menvara::qt
