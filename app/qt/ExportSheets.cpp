/*
 * Builds the two export dialogs and ties their widgets to properties of the controllers. The
 * constructors lay out the widgets and bind them, which fills them at once; from then on property
 * changes flow into the labels, bars and buttons by themselves. User actions go the other way as
 * calls on the controller. Nothing here closes a dialog: both reject overrides pass the wish to
 * the controller and leave the window as it is.
 */
#include "app/qt/ExportSheets.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/qt/Bindings.h"
#include "app/qt/QtImages.h"

namespace menvara::qt {

namespace {

// A label that shows its text as it stands, in one line cut in the middle, or wrapped.
QLabel* PlainLabel(QWidget* parent, bool wrap = false) {
    auto* label = new QLabel(parent);
    // Plain text is set explicitly because QLabel's default guesses the format, and a path or
    // title that looks like markup would be rendered instead of shown.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // With no minimum and an ignored width hint, a long path cannot force the dialog wider; the
    // label takes whatever width the layout gives it.
    label->setMinimumWidth(0);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

void BindText(platform::Observable<std::string>& property, QLabel* label) {
    Bind<std::string>(property, label, [label](const std::string& text) { label->setText(ToQString(text)); });
}

// Rounds to the nearest whole percent: 42.4 shows 42 and 99.5 shows 100. QProgressBar ignores
// values outside its range, so the range of 0 to 100 set by the caller decides what can be shown.
void BindPercent(platform::Observable<double>& property, QProgressBar* bar) {
    Bind<double>(property, bar, [bar](const double& percent) { bar->setValue(static_cast<int>(std::lround(percent))); });
}

}  // namespace

// ---- Progress ---------------------------------------------------------------------------

ProgressSheet::ProgressSheet(controllers::ProgressViewController& controller, QWidget* parent)
    : QDialog(parent),
      m_controller(controller),
      m_currentBar(new QProgressBar(this)),
      m_overallBar(new QProgressBar(this)),
      m_cancel(new QPushButton("Cancel", this)) {
    setObjectName("ProgressSheet");
    setWindowTitle("Converting");
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    auto addLabel = [&](platform::Observable<std::string>& property, const char* name) {
        QLabel* label = PlainLabel(this);
        label->setObjectName(name);
        BindText(property, label);
        layout->addWidget(label);
    };
    addLabel(controller.filePath, "filePath");
    addLabel(controller.progressMessage, "progressMessage");
    addLabel(controller.currentProgressLabel, "currentProgressLabel");
    m_currentBar->setRange(0, 100);
    BindPercent(controller.currentProgressValue, m_currentBar);
    layout->addWidget(m_currentBar);
    addLabel(controller.overallFoldersLabel, "overallFoldersLabel");
    addLabel(controller.overallItemsLabel, "overallItemsLabel");
    m_overallBar->setRange(0, 100);
    BindPercent(controller.overallProgressValue, m_overallBar);
    layout->addWidget(m_overallBar);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Return must not stop an export by accident: Cancel is no default button.
    // Escape and a click on Cancel still cancel.
    m_cancel->setAutoDefault(false);
    m_cancel->setDefault(false);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_controller.ClickCancel(); });
}

// The base class is not called, so Escape or the window's close button only asks for a cancel, and
// the sheet stays open until something else hides it.
void ProgressSheet::reject() { m_controller.ClickCancel(); }

// ---- Report -----------------------------------------------------------------------------

ReportSheet::ReportSheet(controllers::ReportWindowController& controller, QWidget* parent)
    : QDialog(parent),
      m_controller(controller),
      m_image(new QLabel(this)),
      m_title(PlainLabel(this, true)),
      m_body(new QPlainTextEdit(this)),
      m_locate(new QPushButton("Open Output Folder", this)),
      m_log(new QPushButton("Open Detailed Report", this)),
      m_guide(new QPushButton("Import Guide", this)),
      m_ok(new QPushButton("OK", this)) {
    setObjectName("ReportSheet");
    setWindowTitle("Conversion Report");
    resize(560, 420);
    auto* layout = new QVBoxLayout(this);

    auto* head = new QHBoxLayout;
    m_image->setFixedSize(48, 48);
    m_image->setAlignment(Qt::AlignCenter);
    head->addWidget(m_image);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    m_title->setFont(titleFont);
    head->addWidget(m_title, 1);
    layout->addLayout(head);
    Bind<std::string>(controller.reportTitle, m_title, [this](const std::string& t) { m_title->setText(ToQString(t)); });
    // The name only signals a change; the picture itself is fetched from the controller. It is
    // fitted into the 48 by 48 label with its proportions kept, so a 96 by 64 image is drawn at 48
    // by 32, and no image clears the label.
    Bind<std::string>(controller.statusImageName, m_image, [this](const std::string&) {
        const std::optional<platform::Image> image = m_controller.StatusImage();
        m_image->setPixmap(image ? ToPixmap(*image).scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                 : QPixmap());
    });

    m_body->setReadOnly(true);
    m_body->setObjectName("report");
    // The report's columns and rule lines line up in a fixed-pitch font; the text
    // is at least as wide as its longest rule line, which never wraps.
    m_body->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Bind calls this at once, so the fixed-pitch font must already be set: the width below is
    // measured with it.
    Bind<platform::AttributedText>(controller.report, m_body, [this](const platform::AttributedText& text) {
        const QString plain = QString::fromStdString(text.PlainText());
        m_body->setPlainText(plain);
        qsizetype rule = 0;
        for (const QString& line : plain.split('\n')) {
            const QString trimmed = line.trimmed();
            // Only a line made wholly of '=' or wholly of '-' counts as a rule: "----" has 4
            // dashes in 4 characters, while "-- Sum --" has 4 in 9 and is passed over.
            if (!trimmed.isEmpty() && (trimmed.count('=') == trimmed.size() || trimmed.count('-') == trimmed.size()))
                rule = std::max(rule, trimmed.size());
        }
        const QFontMetrics metrics(m_body->font());
        // The rule's width plus both frame edges, both document margins, the scroll bar and 4
        // spare pixels. At 8 pixels a character, a rule of 80 needs 640 plus these extras; without
        // a rule line only the extras remain.
        const int width = metrics.horizontalAdvance(QString(rule, '=')) + 2 * m_body->frameWidth() +
                          2 * static_cast<int>(m_body->document()->documentMargin()) +
                          m_body->verticalScrollBar()->sizeHint().width() + 4;
        m_body->setMinimumWidth(std::min(width, 1200));
    });
    layout->addWidget(m_body, 1);

    // The loop runs over pointers to the controller's own properties because a binding keeps a
    // reference to its property; a copy would get no updates and be gone after the loop.
    for (platform::Observable<std::string>* footer : {&controller.footer1, &controller.footer2}) {
        QLabel* label = PlainLabel(this, true);
        BindText(*footer, label);
        layout->addWidget(label);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_locate);
    buttons->addWidget(m_log);
    buttons->addWidget(m_guide);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);
    m_ok->setDefault(true);
    Bind<bool>(controller.canLocateOutput, m_locate, [this](const bool& can) { m_locate->setEnabled(can); });
    Bind<bool>(controller.canOpenLogReport, m_log, [this](const bool& can) { m_log->setEnabled(can); });
    // Unlike the two buttons above, which are greyed out, this one vanishes when the guide cannot
    // be launched.
    Bind<bool>(controller.canLaunchHelpGuide, m_guide, [this](const bool& can) { m_guide->setVisible(can); });
    connect(m_locate, &QPushButton::clicked, this, [this] { m_controller.LocateOutput(); });
    connect(m_log, &QPushButton::clicked, this, [this] { m_controller.OpenLogReport(); });
    connect(m_guide, &QPushButton::clicked, this, [this] { m_controller.LaunchHelpGuide(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { m_controller.ClickOk(); });
}

void ReportSheet::reject() { m_controller.ClickOk(); }

}  // namespace menvara::qt
