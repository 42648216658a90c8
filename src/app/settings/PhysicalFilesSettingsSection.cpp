#include "app/settings/PhysicalFilesSettingsSection.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPathLabel.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QVBoxLayout>
#include <vector>

namespace tavrix {

namespace {

using Hub = TavrixSettingsHubManager;
constexpr auto physicalFilesCategory = Hub::SettingsCategory::physicalFiles;

QString physicalFilesControlName(const char* member) {
    const auto page = caseName(physicalFilesCategory);
    return QStringLiteral("settings.") + QString::fromLatin1(page.data(), static_cast<qsizetype>(page.size())) +
           QLatin1Char('.') + QString::fromLatin1(member);
}

QPushButton* physicalFilesAction(QWidget* page, const char* operation, const QString& title, bool prominent) {
    auto* button = new QPushButton(title, page);
    applyStudioAccessibility(button, {physicalFilesControlName(operation), title});
    tavrixButtonStyle(button, true, prominent, false);
    return button;
}

// The hub's line for a chosen file that does not exist yet.
const QString missingFilePrefix = QStringLiteral("아직 이 파일이 없습니다: ");

const Hub::PhysicalConfigFile* selectedFile(const Hub& hub) {
    for (const auto& file : hub.availableConfigFiles()) {
        if (file.id == hub.selectedConfigFileId()) return &file;
    }
    return nullptr;
}

// One line of a text: its content and the separator after it (empty for the last line). The
// separators are the ones the editor's document splits its blocks at when it takes the text in:
// CR LF, LF, CR, U+2029 and the two frame marks U+FDD0 and U+FDD1 (which the document turns into
// block breaks, so a line holding one is two blocks there and keeps its mark here).
struct TextLine {
    QString content;
    QString ending;
};

std::vector<TextLine> textLines(const QString& text) {
    std::vector<TextLine> lines(1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            lines.back().ending = QStringLiteral("\r\n");
            ++i;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator ||
                   c == QChar(0xFDD0) || c == QChar(0xFDD1)) {
            lines.back().ending = QString(c);
        } else {
            lines.back().content += c;
            continue;
        }
        lines.emplace_back();
    }
    return lines;
}

} // namespace

QString PhysicalFilesSettingsSection::readOnlyReason(const Hub::PhysicalConfigFile& file) {
    return QStringLiteral("읽기 전용: %1 파일은 주석과 서식을 그대로 지키며 저장할 수 없어 여기서는 보기만 합니다. "
                          "모델은 AI 서비스 페이지에서 바꾸고, 다른 내용은 텍스트 편집기로 고치세요.")
        .arg(file.fileType);
}

PhysicalFilesSettingsSection::PhysicalFilesSettingsSection(TavrixSettingsHubManager& hub, QWidget* parent)
    : SettingsSection(hub, physicalFilesCategory, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(10);
    const auto titleText = rawValue(physicalFilesCategory);
    auto* title = new QLabel(QString::fromUtf8(titleText.data(), static_cast<qsizetype>(titleText.size())), this);
    title->setFont(TavrixTypography::font(15, QFont::Bold));
    column->addWidget(title);

    picker_ = new QComboBox(this);
    picker_->setObjectName(physicalFilesControlName("selectedConfigFileId"));
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (!hub_) return;
        const QString id = picker_->itemData(index).toString();
        if (id == hub_->selectedConfigFileId()) return;
        // The file shown stays chosen until an edit not saved yet is saved or put back.
        {
            const QSignalBlocker quiet(picker_);
            picker_->setCurrentIndex(picker_->findData(hub_->selectedConfigFileId()));
        }
        confirmLeaving_([section = QPointer<PhysicalFilesSettingsSection>(this), id] {
            if (section) section->choose(id);
        });
    });
    column->addWidget(picker_);

    path_ = new StudioPathLabel(QString(), this);
    path_->setObjectName(physicalFilesControlName("path"));
    path_->setFont(TavrixTypography::font(12));
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    StudioViewKit::tintText(path_, TavrixDesign::Palette::textSecondary);
    column->addWidget(path_);

    // Why a file cannot be edited here, shown above it instead of a silent read-only editor.
    readOnlyNote_ = new QLabel(this);
    readOnlyNote_->setObjectName(physicalFilesControlName("readOnlyNote"));
    readOnlyNote_->setWordWrap(true);
    readOnlyNote_->setFont(TavrixTypography::font(12));
    StudioViewKit::tintText(readOnlyNote_, TavrixDesign::Palette::cautionText);
    readOnlyNote_->hide();
    column->addWidget(readOnlyNote_);

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(physicalFilesControlName("rawConfigFileContents"));
    editor_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    column->addWidget(editor_, 1);

    auto* actions = new QHBoxLayout;
    auto* reload = physicalFilesAction(this, "loadAllRawFiles", QStringLiteral("다시 읽기"), false);
    connect(reload, &QPushButton::clicked, this, &PhysicalFilesSettingsSection::reload);
    save_ = physicalFilesAction(this, "saveRawFile", QStringLiteral("저장"), true);
    connect(save_, &QPushButton::clicked, this, [this] {
        if (hub_) hub_->saveRawFile(hub_->selectedConfigFileId(), editedText());
    });
    actions->addWidget(reload);
    actions->addWidget(save_);
    actions->addStretch(1);
    column->addLayout(actions);

    feedback_ = new StudioPathLabel(QString(), this);
    feedback_->setObjectName(physicalFilesControlName("rawFileSaveFeedback"));
    feedback_->setWordWrap(true);
    feedback_->setFont(TavrixTypography::font(12));
    column->addWidget(feedback_);

    readingLine_ = new QLabel(QStringLiteral("설정 파일을 읽는 중…"), this);
    readingLine_->setObjectName(physicalFilesControlName("reading"));
    readingLine_->setFont(TavrixTypography::font(12));
    readingLine_->hide();
    column->addWidget(readingLine_);

    // The person's edit takes a save's success line away; a failure line stays until it is dealt with.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (showing_ || !hub_) return;
        const auto line = hub_->rawFileSaveFeedback();
        if (line && line->startsWith(QStringLiteral("✓"))) hub_->setRawFileSaveFeedback(std::nullopt);
    });
    // 저장 follows whether the editor holds an edit.
    connect(editor_, &QPlainTextEdit::textChanged, this, &PhysicalFilesSettingsSection::showReading);
    connect(&hub, &Hub::operationFinished, this, [this](const QString& name) {
        // The hub's reads land in the order they were asked for.
        if (name != QStringLiteral("loadAllRawFiles") || readsOut_ == 0) return;
        --readsOut_;
        showReading();
    });

    connect(&hub, &Hub::availableConfigFilesChanged, this, &PhysicalFilesSettingsSection::showFiles);
    connect(&hub, &Hub::selectedConfigFileIdChanged, this, &PhysicalFilesSettingsSection::showFiles);
    connect(&hub, &Hub::rawConfigFileContentsChanged, this, &PhysicalFilesSettingsSection::showSelection);
    connect(&hub, &Hub::rawFileSaveFeedbackChanged, this, &PhysicalFilesSettingsSection::showFeedback);
    showFiles();
    showFeedback();
}

void PhysicalFilesSettingsSection::setLeaveConfirmation(std::function<void(std::function<void()>)> confirm) {
    confirmLeaving_ = std::move(confirm);
}

void PhysicalFilesSettingsSection::choose(const QString& id) {
    if (!hub_) return;
    hub_->setSelectedConfigFileId(id);
    // A line saying that a file is missing speaks of the file chosen now.
    const auto line = hub_->rawFileSaveFeedback();
    if (line && line->startsWith(missingFilePrefix)) {
        const auto* file = selectedFile(*hub_);
        if (!file || hub_->rawConfigFileContents().contains(file->id)) {
            hub_->setRawFileSaveFeedback(std::nullopt);
        } else {
            hub_->setRawFileSaveFeedback(missingFilePrefix + file->path);
        }
    }
    // The chosen file as it is now, not as it was when the page opened.
    reload();
}

void PhysicalFilesSettingsSection::showFiles() {
    if (!hub_) return;
    {
        const QSignalBlocker quiet(picker_);
        picker_->clear();
        for (const auto& file : hub_->availableConfigFiles())
            picker_->addItem(file.title, file.id);
        picker_->setCurrentIndex(picker_->findData(hub_->selectedConfigFileId()));
    }
    showSelection();
}

void PhysicalFilesSettingsSection::showSelection() {
    if (!hub_) return;
    const auto* file = selectedFile(*hub_);
    const bool editable = file && file->fileType == QStringLiteral("JSON");
    path_->setWholeText(file ? file->path : QString());
    const QString text = hub_->rawConfigFileContents().value(hub_->selectedConfigFileId());
    const bool differs = editedText() != text;
    baseline_ = text;
    if (differs) {
        showing_ = true;
        editor_->setPlainText(text);
        showing_ = false;
    }
    editor_->setReadOnly(!editable);
    readOnlyNote_->setText(file && !editable ? readOnlyReason(*file) : QString());
    readOnlyNote_->setVisible(file && !editable);
    showReading();
}

void PhysicalFilesSettingsSection::showReading() {
    if (!hub_) return;
    const bool reading = isReading();
    editor_->setEnabled(!reading);
    readingLine_->setVisible(reading);
    const bool savable = !reading && hasUnsavedEdits();
    save_->setEnabled(savable);
    tavrixButtonStyle(save_, savable, true, false);
}

bool PhysicalFilesSettingsSection::hasUnsavedEdits() const {
    if (!hub_) return false;
    const auto* file = selectedFile(*hub_);
    return file && file->fileType == QStringLiteral("JSON") && editedText() != baseline_;
}

void PhysicalFilesSettingsSection::discardEdits() {
    showing_ = true;
    editor_->setPlainText(baseline_);
    showing_ = false;
}

void PhysicalFilesSettingsSection::saveChanges() { save_->click(); }

void PhysicalFilesSettingsSection::reload() {
    if (!hub_) return;
    ++readsOut_;
    showReading();
    hub_->loadAllRawFiles();
}

void PhysicalFilesSettingsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring the window is no new look at the files; an edit the person has not saved stays.
    if (event->spontaneous() || hasUnsavedEdits()) return;
    reload();
}

QString PhysicalFilesSettingsSection::editedText() const {
    const std::vector<TextLine> before = textLines(baseline_);
    // The editor's blocks, as typed: no-break spaces and line separators stay what they are.
    const QStringList after = editor_->document()->toRawText().split(QChar::ParagraphSeparator);
    const auto lines = static_cast<std::size_t>(after.size());
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < lines && before[prefix].content == after[static_cast<qsizetype>(prefix)])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < lines - prefix &&
           before[before.size() - 1 - suffix].content == after[static_cast<qsizetype>(lines - 1 - suffix)])
        ++suffix;
    const QString ending = baseline_.contains(QStringLiteral("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    // The changed blocks lie between the unchanged ones at the start and at the end; so do their
    // lines in the text as loaded, up to `changedEnd`.
    const std::size_t changedEnd = before.size() - suffix;
    QString text;
    for (std::size_t i = 0; i < lines; ++i) {
        text += after[static_cast<qsizetype>(i)];
        if (i + 1 == lines) break; // the last block ends the text
        if (i < prefix) {
            text += before[i].ending;
        } else if (i >= lines - suffix) {
            text += before[i + before.size() - lines].ending;
        } else if (i < changedEnd && !before[i].ending.isEmpty()) {
            // A changed block ends as the line at its place did: a mark the document split the
            // line at (U+2029, U+FDD0, U+FDD1) stays that mark, not a line break.
            text += before[i].ending;
        } else {
            // A block added past the lines that were there ends as the file's lines do.
            text += ending;
        }
    }
    return text;
}

void PhysicalFilesSettingsSection::showFeedback() {
    if (!hub_) return;
    const QString text = hub_->rawFileSaveFeedback().value_or(QString());
    feedback_->setWholeText(text);
    feedback_->setVisible(!text.isEmpty());
    const bool failed = text.startsWith(QStringLiteral("❌"));
    StudioViewKit::tintText(feedback_,
                            failed ? TavrixDesign::Palette::criticalText : TavrixDesign::Palette::textSecondary);
}

} // namespace tavrix
