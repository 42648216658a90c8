#include "app/settings/AiServicesSettingsSection.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/settings/PrivacySettingsView.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace tavrix {

AiServicesSettingsSection::AiServicesSettingsSection(Hub& hub, QWidget* parent)
    : SettingsSection(hub, Category::aiServices, parent) {
    auto* form = titledForm();
    const auto addTool = [&](const QString& title, QWidget* control, QPushButton* save, QLabel* feedback,
                             QLabel* file) {
        auto* row = new QHBoxLayout;
        row->addWidget(control, 1);
        row->addWidget(save);
        form->addRow(title, row);
        form->addRow(QString(), feedback);
        form->addRow(QString(), file);
    };
    // The file a tool's value is read from and saved to: where the program itself reads it; none
    // while the program's home variable names no folder it can use (the feedback line says why).
    const auto fileLine = [this](const char* member, const std::filesystem::path& (Hub::*file)() const,
                                 void (Hub::*changed)()) {
        return boundLine(
            member,
            [file](const Hub& h) {
                const auto& path = (h.*file)();
                return QStringLiteral("읽는 파일: ") +
                       (path.empty() ? QStringLiteral("없음") : QString::fromStdString(path.string()));
            },
            changed);
    };
    // One tool's value: its 저장 (which writes what the control shows), the unsaved-change check
    // that compares it with what is stored, and the line that says how the save went.
    const auto addToolEdit = [&](const QString& title, QWidget* control, const char* operation, auto shown, auto show,
                                 auto stored, auto save, auto feedback, QLabel* file) {
        auto* button = actionButton(operation, QStringLiteral("저장"));
        connect(button, &QPushButton::clicked, this, [this, shown, save] {
            if (hub_) save(*hub_, shown());
        });
        toolEdits_.push_back({shown, [this, stored] { return hub_ ? stored(*hub_) : QString(); },
                              [button] { button->click(); },
                              [this, show, stored] {
                                  if (hub_) show(stored(*hub_));
                              },
                              button});
        addTool(title, control, button, feedback(), file);
    };

    auto* claude = boundModelList("claudeModel", &Hub::claudeModel, &Hub::claudeModelChanged,
                                  &Hub::claudeAvailableModels, &Hub::claudeAvailableModelsChanged);
    connect(claude, &QComboBox::currentTextChanged, this, &AiServicesSettingsSection::refreshSaveButtons);
    addToolEdit(
        QStringLiteral("Claude Code 모델"), claude, "saveClaudeModel", [claude] { return claude->currentText(); },
        [claude](const QString& value) { claude->setCurrentText(value); }, [](const Hub& h) { return h.claudeModel(); },
        [](Hub& h, const QString& value) { h.saveClaudeModel(value); },
        [&] {
            return boundLine(
                "claudeSettingsFeedback", [](const Hub& h) { return h.claudeSettingsFeedback(); },
                &Hub::claudeSettingsFeedbackChanged);
        },
        fileLine("claudeSettingsFile", &Hub::claudeSettingsURL, &Hub::claudeSettingsFeedbackChanged));
    // What the saved name becomes in the Studio's runs, which are in Claude Code's plan mode: there
    // Claude Code asks for sonnet in place of haiku and for opus in place of opusplan (as its
    // pinned version does; the tests meet it).
    form->addRow(QString(), boundLine(
                                "claudePlanModeNote", [](const Hub&) { return QString::fromUtf8(claudePlanModeNote); },
                                &Hub::claudeSettingsFeedbackChanged));

    auto* gemini = new QLineEdit(this);
    gemini->setObjectName(controlName("geminiAuthType"));
    // As the model lists: an edit not saved stays over a load or a failed save.
    const auto showGemini = [gemini, this, stored = std::make_shared<QString>()] {
        if (!hub_) return;
        const bool edited = gemini->text() != *stored;
        *stored = hub_->geminiAuthType();
        if (!edited) gemini->setText(*stored);
    };
    connect(&hub, &Hub::geminiAuthTypeChanged, gemini, showGemini);
    showGemini();
    connect(gemini, &QLineEdit::textChanged, this, &AiServicesSettingsSection::refreshSaveButtons);
    addToolEdit(
        QStringLiteral("Gemini CLI 인증 방식"), gemini, "saveGeminiAuthType", [gemini] { return gemini->text(); },
        [gemini](const QString& value) { gemini->setText(value); }, [](const Hub& h) { return h.geminiAuthType(); },
        [](Hub& h, const QString& value) { h.saveGeminiAuthType(value); },
        [&] {
            return boundLine(
                "geminiSettingsFeedback", [](const Hub& h) { return h.geminiSettingsFeedback(); },
                &Hub::geminiSettingsFeedbackChanged);
        },
        fileLine("geminiSettingsFile", &Hub::geminiSettingsURL, &Hub::geminiSettingsFeedbackChanged));

    auto* codex = boundModelList("chatGptModel", &Hub::chatGptModel, &Hub::chatGptModelChanged,
                                 &Hub::chatGptAvailableModels, &Hub::chatGptAvailableModelsChanged);
    connect(codex, &QComboBox::currentTextChanged, this, &AiServicesSettingsSection::refreshSaveButtons);
    addToolEdit(
        QStringLiteral("Codex 모델"), codex, "saveChatGptModel", [codex] { return codex->currentText(); },
        [codex](const QString& value) { codex->setCurrentText(value); }, [](const Hub& h) { return h.chatGptModel(); },
        [](Hub& h, const QString& value) { h.saveChatGptModel(value); },
        [&] {
            return boundLine(
                "codexSettingsFeedback", [](const Hub& h) { return h.codexSettingsFeedback(); },
                &Hub::codexSettingsFeedbackChanged);
        },
        fileLine("codexSettingsFile", &Hub::codexConfigURL, &Hub::codexSettingsFeedbackChanged));

    // The privacy page follows the tools' models; the page scrolls once its groups are open.
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->insertWidget(column->count() - 1, new PrivacySettingsView(nullptr, nullptr, this));
    // The raw file page is in no group: it opens from here, beside the tools whose files it shows.
    auto* rawFiles = new QPushButton(QStringLiteral("설정 파일 원문 편집…"), this);
    applyStudioAccessibility(
        rawFiles, {QString::fromLatin1(openPhysicalFilesIdentifier), utf8(rawValue(Category::physicalFiles))});
    tavrixButtonStyle(rawFiles, true, false, false);
    connect(rawFiles, &QPushButton::clicked, this, &AiServicesSettingsSection::physicalFilesRequested);
    column->insertWidget(column->count() - 1, rawFiles, 0, Qt::AlignLeft);
}

bool AiServicesSettingsSection::hasUnsavedChanges() const {
    return std::any_of(toolEdits_.begin(), toolEdits_.end(),
                       [](const ToolEdit& edit) { return edit.shown() != edit.stored(); });
}

void AiServicesSettingsSection::saveChanges() {
    for (const auto& edit : toolEdits_) {
        if (edit.shown() != edit.stored()) edit.save();
    }
}

void AiServicesSettingsSection::discardChanges() {
    for (const auto& edit : toolEdits_)
        edit.discard();
}

void AiServicesSettingsSection::refreshSaveButtons() {
    for (const auto& edit : toolEdits_) {
        const bool changed = edit.shown() != edit.stored();
        edit.button->setEnabled(changed);
        tavrixButtonStyle(edit.button, changed, true, false);
    }
}

} // namespace tavrix
