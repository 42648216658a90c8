// Compiled alone, not in a unity batch: its file-local helpers share names with others of this library.
#include "app/studio/workflow/StudioAgentRestoreView.hpp"
#include "app/studio/workflow/StudioAgentPublicationRepairPanel.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/studio/workflow/StudioAgentContractController.hpp"
#include "app/studio/workflow/StudioAgentContractPanel.hpp"
#include "app/studio/workflow/StudioAgentSkillVaultPicker.hpp"
#include "app/studio/workflow/StudioFileScopeDraftView.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/studio/store/TavrixStudioStore.hpp"

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;
using StudioViewKit::text;
using Design = TavrixTypography::Design;

namespace {

QString latin(const char* value) { return QString::fromLatin1(value); }
QString latin(const std::string& value) { return QString::fromStdString(value); }

QFont small() { return TavrixTypography::font(12); }

// A text button whose menu opens on any press. The style draws the menu arrow inside the button
// without counting it in the size, over the end of the text: the arrow's width is added.
class MenuToolButton final : public QToolButton {
public:
    using QToolButton::QToolButton;
    [[nodiscard]] QSize sizeHint() const override {
        QSize size = QToolButton::sizeHint();
        if (menu() != nullptr && popupMode() != QToolButton::MenuButtonPopup)
            size.rwidth() += style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this);
        return size;
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
};

QLabel* wrappedLabel(const QString& content, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* secondaryNote(const char* content, QWidget* parent) {
    auto* label = wrappedLabel(text(content), small(), parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Palette::textSecondary());
    label->setPalette(palette);
    return label;
}

QLabel* selectable(const QString& content, const QFont& font, QWidget* parent) {
    auto* label = wrappedLabel(content, font, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QPushButton* button(const QString& title, const QString& identifier, QWidget* parent) {
    auto* made = new QPushButton(title, parent);
    applyStudioAccessibility(made, {identifier, title});
    return made;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

QVBoxLayout* column(QWidget* host, int spacing) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// --- the sheet -------------------------------------------------------------------------------------

StudioAgentRestoreView::StudioAgentRestoreView(TavrixStudioStore& store,
                                               StudioAgentSkillDraftController* draftController,
                                               bool draftExpanded, std::optional<std::string> initialIntakeRequest,
                                               QWidget* parent)
    : QWidget(parent), store_(&store), controller_(draftController), draftExpanded_(draftExpanded),
      intakeRequest_(initialIntakeRequest.value_or(std::string())),
      intakeExpanded_(initialIntakeRequest.has_value()) {
    if (!controller_) {
        controller_ = new StudioAgentSkillDraftController(store, StudioAgentSkillDraftController::emptyPlan,
                                                          std::nullopt, {}, {}, this);
        ownsController_ = true;
    }
    side_ = new StudioSideConversationController(store, this);
    connect(side_, &StudioSideConversationController::changed, this, &StudioAgentRestoreView::sideChanged);
    StudioViewKit::identify(this, latin(identifier));
    setMinimumSize(560, 440);

    auto* layout = StudioViewKit::beginSheet(this);
    buildHeader(layout);

    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll);
    auto* rows = column(content, 12);

    // a: the plan draft and its registration.
    rows->addWidget(makeDraftSection(content));
    // b: the publication repair panel.
    rows->addWidget(makeRepairPanel(content));
    // c-e: the side-conversation result issue, the run catalog and the saved runs.
    rows->addWidget(makeSavedRuns(content));
    // f: the sheet's one issue line.
    issueLabel_ = selectable({}, font(), content);
    issueLabel_->setObjectName(QStringLiteral("agent-workflow.restore-error"));
    rows->addWidget(issueLabel_);
    // While the run's records are read or written on the workflow worker.
    busyLabel_ = selectable(text(busyText), font(), content);
    busyLabel_->setObjectName(QStringLiteral("agent-workflow.busy"));
    busyLabel_->setVisible(false);
    rows->addWidget(busyLabel_);
    // g: the store's persistence problem of the installed run.
    persistenceLabel_ = selectable({}, font(), content);
    persistenceLabel_->setObjectName(QStringLiteral("agent-workflow.persistence-error"));
    rows->addWidget(persistenceLabel_);
    // h: the installed run.
    auto* runHost = new QWidget(content);
    runHost_ = column(runHost, 12);
    rows->addWidget(runHost);
    rows->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &StudioAgentRestoreView::dismissRequested);

    auto* held = controller_.data();
    connect(held, &StudioAgentSkillDraftController::textChanged, this, &StudioAgentRestoreView::draftTextChanged);
    connect(held, &StudioAgentSkillDraftController::revisionChanged, this, [this] { setSkillPickerRequest(std::nullopt); });
    connect(held, &StudioAgentSkillDraftController::selectedRoleIDChanged, this,
            [this] { setSkillPickerRequest(std::nullopt); });
    connect(held, &StudioAgentSkillDraftController::noticeChanged, this, &StudioAgentRestoreView::refresh);
    connect(&store, &TavrixStudioStore::activeChatSessionIdChanged, this, &StudioAgentRestoreView::sessionChanged);
    for (auto changed : {&TavrixStudioStore::isExecutingChanged, &TavrixStudioStore::isRestoringSessionChanged,
                         &TavrixStudioStore::pendingExecutionApprovalChanged,
                         &TavrixStudioStore::agentWorkflowStatesChanged,
                         &TavrixStudioStore::agentWorkflowOperationBusyChanged,
                         &TavrixStudioStore::agentWorkflowPersistenceIssueChanged,
                         &TavrixStudioStore::agentWorkflowArtifactReceiptsChanged})
        connect(&store, changed, this, &StudioAgentRestoreView::refresh);
    interactionBlocked_ = skillDraftInteractionBlocked();
    refresh();
}

QWidget* StudioAgentRestoreView::makeReviewPage(TavrixStudioStore& store, const std::string& request,
                                                std::function<void()> dismissed, QWidget* parent) {
    auto* page = new StudioAgentRestoreView(store, nullptr, true, request, parent);
    connect(page, &StudioAgentRestoreView::dismissRequested, page, std::move(dismissed));
    return page;
}

void StudioAgentRestoreView::withdrawReviewPage(QWidget* page) {
    if (auto* sheet = qobject_cast<StudioAgentRestoreView*>(page)) sheet->disappear();
}

StudioAgentRestoreView::~StudioAgentRestoreView() {
    disappear();
    // The role panels go after this body, and a file check withdraws its receipt on the way out:
    // the store's announcement of that must not reach this view while it is being taken apart.
    if (store_) disconnect(store_.data(), nullptr, this, nullptr);
}

void StudioAgentRestoreView::buildHeader(QVBoxLayout* layout) {
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* title = new QLabel(text(intakeExpanded_ ? reviewTitleText : titleText), this);
    title->setObjectName(QStringLiteral("agent-workflow.title"));
    title->setFont(TavrixTypography::font(16, QFont::DemiBold));
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    auto* reload = button(QStringLiteral("다시 읽기"), QStringLiteral("agent-workflow.reload"), this);
    connect(reload, &QPushButton::clicked, this, [this] {
        if (store_) store_->reloadSavedAgentWorkflows();
    });
    header->addWidget(reload, 0, Qt::AlignVCenter);
    auto* close = button(QStringLiteral("닫기"), QStringLiteral("agent-workflow.close"), this);
    connect(close, &QPushButton::clicked, this, &StudioAgentRestoreView::dismissRequested);
    header->addWidget(close, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    layout->addWidget(secondaryNote(hintText, this));
    layout->addWidget(divider(this));
}

QWidget* StudioAgentRestoreView::makeNotReady(const QString& line, QWidget* parent) {
    auto* label = wrappedLabel(line, small(), parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Palette::textSecondary());
    label->setPalette(palette);
    return label;
}

QWidget* StudioAgentRestoreView::makeDraftSection(QWidget* parent) {
    draftSection_ = new StudioDisclosure(QStringLiteral("새 역할 계획 등록"), draftExpanded_, parent);
    connect(draftSection_, &StudioDisclosure::expandedChanged, this, [this](bool on) { draftExpanded_ = on; });
    auto* body = draftSection_->body();
    auto* rows = draftSection_->bodyLayout();

    rows->addWidget(wrappedLabel(
        QStringLiteral("roles의 각 항목에 id, prompt, provider(codex/claude/gemini), skills를 적습니다. skills에는 id와 "
                       "instructions가 필요합니다. dependencies와 stopOnFailure는 선택 사항입니다. sha256을 생략하면 "
                       "내용에서 계산합니다."),
        small(), body));

    planEditor_ = new QPlainTextEdit(body);
    applyStudioAccessibility(planEditor_, {QStringLiteral("agent-workflow.plan-json"), QStringLiteral("새 역할 계획 JSON")});
    planEditor_->setFont(TavrixTypography::font(12, QFont::Normal, Design::monospaced));
    planEditor_->setMinimumHeight(180);
    planEditor_->setPlainText(latin(controller_->text()));
    connect(planEditor_, &QPlainTextEdit::textChanged, this, [this] {
        if (controller_) controller_->setText(planEditor_->toPlainText().toStdString());
    });
    rows->addWidget(planEditor_);

    // The skill draft controls.
    auto* skills = new QWidget(body);
    skills->setObjectName(QStringLiteral("agent-workflow.skill-draft"));
    skills->setFont(small());
    auto* skillRows = column(skills, 12);
    skillRows->addWidget(makeSkillDraftControls(skills));
    rows->addWidget(skills);

    // The request review preparation.
    auto* intake = new StudioDisclosure(QStringLiteral("요청 검토 준비"), intakeExpanded_, body);
    intake->setObjectName(QStringLiteral("agent-workflow.intake"));
    if (intakeExpanded_) {
        // Opened for a review: the review's section comes into view once the sheet is laid out.
        QPointer<StudioDisclosure> section(intake);
        QMetaObject::invokeMethod(
            this,
            [this, section] {
                if (!section || !scroll_) return;
                if (auto* content = scroll_->widget()) content->adjustSize();
                scroll_->verticalScrollBar()->setValue(section->mapTo(scroll_->widget(), QPoint(0, 0)).y());
            },
            Qt::QueuedConnection);
    }
    connect(intake, &StudioDisclosure::expandedChanged, this, [this](bool on) { intakeExpanded_ = on; });
    intake->bodyLayout()->addWidget(makeIntakePreparationControls(intake->body()));
    rows->addWidget(intake);

    // The file scope editor.
    rows->addWidget(makeFileScopeEditor(body));

    // The side-conversation controls.
    sideSection_ = new StudioDisclosure(QStringLiteral("로컬 사이드 대화 연결"), false, body);
    sideSection_->bodyLayout()->addWidget(makeSideConversationControls(sideSection_->body()));
    rows->addWidget(sideSection_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* save = button(QStringLiteral("초안 저장"), QStringLiteral("agent-workflow.save-draft"), body);
    connect(save, &QPushButton::clicked, this, [this] {
        setSkillPickerRequest(std::nullopt);
        if (controller_) controller_->saveDraft();
    });
    auto* load = button(QStringLiteral("초안 다시 읽기"), QStringLiteral("agent-workflow.load-draft"), body);
    connect(load, &QPushButton::clicked, this, [this] {
        setSkillPickerRequest(std::nullopt);
        if (controller_) controller_->loadDraft();
    });
    buttons->addWidget(save, 0, Qt::AlignVCenter);
    buttons->addWidget(load, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    rows->addLayout(buttons);

    rows->addWidget(secondaryNote("초안에는 입력 내용이 그대로 저장됩니다. 비밀정보는 넣지 마세요. 다시 읽으면 편집기 "
                                  "내용이 저장한 초안으로 바뀝니다.",
                                  body));
    draftNotice_ = selectable({}, small(), body);
    draftNotice_->setObjectName(QStringLiteral("agent-workflow.draft-notice"));
    rows->addWidget(draftNotice_);

    register_ = button(QStringLiteral("검사하고 계획 등록"), QStringLiteral("agent-workflow.register-plan"), body);
    connect(register_, &QPushButton::clicked, this, &StudioAgentRestoreView::registerPlan);
    rows->addWidget(register_, 0, Qt::AlignLeft);
    rows->addWidget(
        secondaryNote("계획 등록은 실행 승인이 아닙니다. 각 역할의 입력을 따로 검토하고 승인해야 합니다.", body));
    return draftSection_;
}

// --- sections ------------------------------------------------------------------------------------

QWidget* StudioAgentRestoreView::makeRepairPanel(QWidget* parent) {
    return new StudioAgentPublicationRepairPanel(*store_, parent);
}


// --- skill draft controls --------------------------------------------------------------------------

QWidget* StudioAgentRestoreView::makeSkillDraftControls(QWidget* parent) {
    auto* host = new QWidget(parent);
    auto* rows = column(host, 12);
    rows->addWidget(divider(host));
    auto* title = new QLabel(QStringLiteral("역할 초안에 원문 추가"), host);
    title->setFont(TavrixTypography::font(14, QFont::DemiBold));
    rows->addWidget(title);

    auto* picker = new QHBoxLayout;
    picker->setSpacing(8);
    auto* pickerLabel = new QLabel(QStringLiteral("대상 역할"), host);
    picker->addWidget(pickerLabel, 0, Qt::AlignVCenter);
    skillRole_ = new MenuToolButton(host);
    applyStudioAccessibility(skillRole_, {QStringLiteral("agent-workflow.skill-role"), QStringLiteral("대상 역할")});
    skillRole_->setPopupMode(QToolButton::InstantPopup);
    skillRole_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    skillRole_->setMenu(new QMenu(skillRole_));
    pickerLabel->setBuddy(skillRole_);
    picker->addWidget(skillRole_, 0, Qt::AlignVCenter);
    picker->addStretch(1);
    rows->addLayout(picker);

    skillRoleHint_ = secondaryNote("위 JSON에 역할을 작성하거나 저장한 초안을 읽으세요. 역할의 skills가 비어 있어도 원문을 "
                                   "추가할 수 있습니다.",
                                   host);
    rows->addWidget(skillRoleHint_);

    skillVault_ = button(QStringLiteral("Vault에서 원문 선택"), QStringLiteral("agent-workflow.skill-vault"), host);
    connect(skillVault_, &QPushButton::clicked, this, &StudioAgentRestoreView::openSkillVault);
    rows->addWidget(skillVault_, 0, Qt::AlignLeft);

    skillSource_ = new QWidget(host);
    skillSource_->setObjectName(QStringLiteral("agent-workflow.skill-source"));
    auto* source = column(skillSource_, 4);
    const QFont mono = TavrixTypography::font(11, QFont::Normal, Design::monospaced);
    skillSourceName_ = selectable({}, small(), skillSource_);
    skillSourcePath_ = selectable({}, mono, skillSource_);
    skillSourceDigest_ = selectable({}, mono, skillSource_);
    source->addWidget(skillSourceName_);
    source->addWidget(skillSourcePath_);
    source->addWidget(skillSourceDigest_);
    rows->addWidget(skillSource_);

    skillLoading_ = new QWidget(host);
    skillLoading_->setObjectName(QStringLiteral("agent-workflow.skill-loading"));
    auto* loading = new QHBoxLayout(skillLoading_);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->setSpacing(8);
    auto* bar = new QProgressBar(skillLoading_);
    bar->setRange(0, 0);
    bar->setMaximumWidth(120);
    bar->setTextVisible(false);
    bar->setAccessibleName(QStringLiteral("원문과 읽기 목록을 확인하고 있습니다."));
    loading->addWidget(bar, 0, Qt::AlignVCenter);
    loading->addWidget(wrappedLabel(QStringLiteral("원문과 읽기 목록을 확인하고 있습니다."), small(), skillLoading_), 1);
    rows->addWidget(skillLoading_);

    auto* reading = new QWidget(host);
    readingHost_ = column(reading, 0);
    rows->addWidget(reading);

    skillCancel_ = button(QStringLiteral("원문 선택 취소"), QStringLiteral("agent-workflow.skill-cancel"), host);
    connect(skillCancel_, &QPushButton::clicked, this, [this] {
        if (controller_) controller_->cancel();
    });
    rows->addWidget(skillCancel_, 0, Qt::AlignLeft);

    rows->addWidget(secondaryNote("추가는 이 편집기의 초안만 바꿉니다. 출처 표시는 실행 권한이 아니며 저장·등록·승인은 아래의 "
                                  "별도 동작입니다.",
                                  host));
    rows->addWidget(divider(host));

    auto* held = controller_.data();
    for (auto changed : {&StudioAgentSkillDraftController::isLoadingChanged,
                         &StudioAgentSkillDraftController::selectionChanged,
                         &StudioAgentSkillDraftController::conditionalDocumentIDsChanged,
                         &StudioAgentSkillDraftController::selectedRoleIDChanged})
        connect(held, changed, this, &StudioAgentRestoreView::refresh);
    connect(held, &StudioAgentSkillDraftController::readingOptionsChanged, this, [this] {
        rebuildReadingList();
        refresh();
    });
    return host;
}

// The reading list block, made again for every new reading list.
void StudioAgentRestoreView::rebuildReadingList() {
    StudioViewKit::retire(readingList_);
    skillDocuments_.clear();
    skillAttach_ = nullptr;
    if (!readingHost_ || !controller_ || !controller_->readingOptions()) return;
    const auto& options = *controller_->readingOptions();
    readingList_ = new QWidget(readingHost_->parentWidget());
    auto* rows = column(readingList_, 12);
    auto* heading = new QLabel(QStringLiteral("추가로 읽을 조건부 문서 확인"), readingList_);
    heading->setFont(TavrixTypography::font(13, QFont::DemiBold));
    rows->addWidget(heading);
    rows->addWidget(secondaryNote("필수 문서는 모두 읽습니다. 아래 조건과 용도를 확인해 필요한 문서만 선택하세요. 조건의 해당 "
                                  "여부는 자동 판정하지 않습니다.",
                                  readingList_));
    rows->addWidget(selectable(text("읽기 목록 SHA-256: ") + latin(options.manifestSHA256),
                               TavrixTypography::font(11, QFont::Normal, Design::monospaced), readingList_));
    if (options.conditionalDocuments.empty())
        rows->addWidget(wrappedLabel(QStringLiteral("조건부 문서가 없습니다. 필수 문서만 읽어 추가합니다."), small(),
                                     readingList_));
    for (const auto& document : options.conditionalDocuments) {
        auto* row = new QWidget(readingList_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* box = new QCheckBox(row);
        const QString name = latin(document.id) + text(" · ") + latin(document.path);
        applyStudioAccessibility(box, {latin("agent-workflow.skill-document." + document.id), name});
        line->addWidget(box, 0, Qt::AlignTop);
        auto* label = new QWidget(row);
        auto* labelRows = column(label, 4);
        labelRows->addWidget(wrappedLabel(name, TavrixTypography::font(12, QFont::Normal, Design::monospaced), label));
        labelRows->addWidget(wrappedLabel(text("조건: ") + latin(document.when), small(), label));
        labelRows->addWidget(wrappedLabel(text("용도: ") + latin(document.purpose), small(), label));
        line->addWidget(label, 1);
        const std::string id = document.id;
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
            if (controller_) controller_->setConditional(id, on);
        });
        skillDocuments_[id] = box;
        rows->addWidget(row);
    }
    skillAttach_ = button(QStringLiteral("선택한 역할 초안에만 추가"), QStringLiteral("agent-workflow.skill-attach"),
                          readingList_);
    connect(skillAttach_, &QPushButton::clicked, this, &StudioAgentRestoreView::attachSkill);
    rows->addWidget(skillAttach_, 0, Qt::AlignLeft);
    readingHost_->addWidget(readingList_);
}

void StudioAgentRestoreView::refreshSkillDraft() {
    if (!controller_ || !skillRole_) return;
    const auto& controller = *controller_;
    const bool blocked = skillDraftInteractionBlocked();
    const bool loading = controller.isLoading();
    const bool selected = hasSelectedDraftRole();
    const auto& ids = controller.roleIDs();

    // The role menu follows the draft's roles; an action that is running is never deleted under it.
    if (shownRoleIDs_ != ids || skillRole_->menu()->actions().isEmpty()) {
        shownRoleIDs_ = ids;
        auto* menu = skillRole_->menu();
        for (auto* action : menu->actions()) {
            menu->removeAction(action);
            action->deleteLater();
        }
        const auto add = [&](const QString& title, const QString& name, std::optional<std::string> role) {
            auto* action = new QAction(title, menu);
            action->setObjectName(name);
            connect(action, &QAction::triggered, this, [this, role] { chooseSkillRole(role); });
            menu->addAction(action);
        };
        add(QStringLiteral("역할을 선택하세요"), QStringLiteral("agent-workflow.skill-role.none"), std::nullopt);
        for (const auto& id : ids) add(latin(id), latin("agent-workflow.skill-role." + id), id);
    }
    const auto& role = controller.selectedRoleID();
    skillRole_->setText(role ? latin(*role) : QStringLiteral("역할을 선택하세요"));
    skillRole_->setEnabled(!ids.empty() && !blocked);
    skillRoleHint_->setVisible(ids.empty());
    skillVault_->setEnabled(selected && !loading && !blocked);

    const auto& chosen = controller.selection();
    skillSource_->setVisible(chosen.has_value());
    if (chosen) {
        skillSourceName_->setText(text("선택한 원문: ") + latin(chosen->name) + text(" · ") +
                                  latin(std::string(NativeSkillCatalog::text(chosen->sourceKind))));
        const auto folder = FileURL::decode(chosen->directoryURL);
        skillSourcePath_->setText(folder ? latin(folder->string()) : latin(chosen->directoryURL));
        skillSourceDigest_->setText(text("SKILL.md SHA-256: ") + latin(chosen->sha256));
    }
    skillLoading_->setVisible(loading);
    skillCancel_->setVisible(chosen.has_value() || loading);
    const auto& ticked = controller.conditionalDocumentIDs();
    for (const auto& [id, box] : skillDocuments_) {
        if (!box) continue;
        const QSignalBlocker quiet(box);
        box->setChecked(ticked.contains(id));
        box->setEnabled(!loading && !blocked);
    }
    if (skillAttach_) skillAttach_->setEnabled(selected && !loading && !blocked);
}

void StudioAgentRestoreView::chooseSkillRole(std::optional<std::string> roleID) {
    if (!controller_ || skillDraftInteractionBlocked()) return;
    if (roleID) {
        const auto& ids = controller_->roleIDs();
        if (std::find(ids.begin(), ids.end(), *roleID) == ids.end()) return;
    }
    controller_->setSelectedRoleID(std::move(roleID));
}

void StudioAgentRestoreView::openSkillVault() {
    if (!controller_ || !store_ || skillDraftInteractionBlocked() || controller_->isLoading()) return;
    const auto role = controller_->selectedRoleID();
    if (!role || !hasSelectedDraftRole()) return;
    controller_->cancel();
    setSkillPickerRequest(SkillPickerRequest{QUuid::createUuid(), controller_->text(), controller_->revision(), *role,
                                             store_->activeChatSessionId()});
}

void StudioAgentRestoreView::attachSkill() {
    if (!controller_ || !hasSelectedDraftRole()) return;
    if (controller_->isLoading() || skillDraftInteractionBlocked()) return;
    controller_->attach();
}

// --- request review preparation --------------------------------------------------------------------

QWidget* StudioAgentRestoreView::makeIntakePreparationControls(QWidget* parent) {
    auto* host = new QWidget(parent);
    host->setFont(small());
    auto* rows = column(host, 12);
    // Every change of a field drops what was prepared from the earlier values.
    const auto edited = [this](std::string& bound, const QString& value) {
        bound = value.toStdString();
        if (controller_) controller_->cancel();
        intakeIssue_.reset();
        refresh();
    };
    const auto line = [&](const QString& placeholder, const QString& accessibleID, std::string& bound,
                          const QString& label) {
        auto* edit = new QLineEdit(latin(bound), host);
        edit->setPlaceholderText(placeholder);
        applyStudioAccessibility(edit, {accessibleID, label.isEmpty() ? placeholder : label});
        connect(edit, &QLineEdit::textChanged, this, [edited, &bound](const QString& value) { edited(bound, value); });
        rows->addWidget(edit);
    };
    const auto editor = [&](const QString& caption, const QString& label, const QString& accessibleID,
                            std::string& bound, int height) {
        if (!caption.isEmpty()) rows->addWidget(wrappedLabel(caption, small(), host));
        auto* edit = new QPlainTextEdit(latin(bound), host);
        applyStudioAccessibility(edit, {accessibleID, label});
        edit->setMinimumHeight(height);
        edit->setTabChangesFocus(true);
        connect(edit, &QPlainTextEdit::textChanged, this,
                [edited, edit, &bound] { edited(bound, edit->toPlainText()); });
        rows->addWidget(edit);
    };
    // Named apart from the side-conversation section's own project field.
    line(QStringLiteral("프로젝트 ID"), QStringLiteral("agent-workflow.intake-project"), intakeProjectID_,
         QStringLiteral("요청 검토의 프로젝트 ID"));
    editor(QStringLiteral("요청 원문 — 이 단계에서는 저장하지 않습니다."), QStringLiteral("검토할 요청 원문"),
           QStringLiteral("agent-workflow.intake-request"), intakeRequest_, 80);
    line(QStringLiteral("요청에 적힌 목표"), QStringLiteral("agent-workflow.intake-goal"), intakeGoal_, {});
    editor(QStringLiteral("요청에 적힌 산출물 — 한 줄에 하나"), QStringLiteral("요청 산출물"),
           QStringLiteral("agent-workflow.intake-deliverables"), intakeDeliverables_, 60);
    line(QStringLiteral("요청에 적힌 대상 (선택)"), QStringLiteral("agent-workflow.intake-target"), intakeTarget_, {});
    editor(QStringLiteral("요청에 적힌 금지사항 — 한 줄에 하나 (선택)"), QStringLiteral("요청 금지사항"),
           QStringLiteral("agent-workflow.intake-prohibited-actions"), intakeProhibitedActions_, 60);
    line(QStringLiteral("요청에 적힌 성공 신호 (선택)"), QStringLiteral("agent-workflow.intake-success-signal"),
         intakeSuccessSignal_, {});
    auto* prepare = button(QStringLiteral("요청 검토 준비"), QStringLiteral("agent-workflow.intake-prepare"), host);
    connect(prepare, &QPushButton::clicked, this, &StudioAgentRestoreView::prepareIntake);
    rows->addWidget(prepare, 0, Qt::AlignLeft);

    auto* candidate = new QWidget(host);
    intakeCandidateHost_ = column(candidate, 0);
    rows->addWidget(candidate);
    intakeIssueLabel_ = selectable({}, small(), host);
    intakeIssueLabel_->setObjectName(QStringLiteral("agent-workflow.intake-issue"));
    rows->addWidget(intakeIssueLabel_);
    connect(controller_.data(), &StudioAgentSkillDraftController::intakeDraftChanged, this,
            &StudioAgentRestoreView::rebuildIntakeCandidate);
    return host;
}

// The prepared candidate, made again whenever the controller's intake changes.
void StudioAgentRestoreView::rebuildIntakeCandidate() {
    StudioViewKit::retire(intakeCandidate_);
    if (!intakeCandidateHost_ || !controller_ || !controller_->intakeDraft()) return;
    const auto& draft = *controller_->intakeDraft();
    const bool resolved = draft.status == NativeIntentIntakeDraft::draftCandidate;
    intakeCandidate_ = new QWidget(intakeCandidateHost_->parentWidget());
    intakeCandidate_->setObjectName(QStringLiteral("agent-workflow.intake-candidate"));
    auto* rows = column(intakeCandidate_, 8);
    rows->addWidget(wrappedLabel(resolved ? QStringLiteral("검토 후보입니다. 계획 적용·저장·실행은 하지 않았습니다.")
                                          : QStringLiteral("미해결 항목을 확인하세요."),
                                 small(), intakeCandidate_));
    rows->addWidget(selectable(text("원문 SHA-256: ") + latin(draft.sourceRequestSHA256), small(), intakeCandidate_));
    if (resolved) {
        auto* apply = button(QStringLiteral("검토 결과를 역할 초안에 반영"), QStringLiteral("agent-workflow.intake-apply"),
                             intakeCandidate_);
        connect(apply, &QPushButton::clicked, this, &StudioAgentRestoreView::applyIntake);
        rows->addWidget(apply, 0, Qt::AlignLeft);
    }
    for (const auto& question : draft.clarifyingQuestions)
        rows->addWidget(wrappedLabel(latin(question.field) + text(": ") + latin(question.question), small(),
                                     intakeCandidate_));
    intakeCandidateHost_->addWidget(intakeCandidate_);
}

void StudioAgentRestoreView::prepareIntake() {
    if (!controller_) return;
    NativeIntentIntakeCandidate candidate;
    candidate.goal = intakeGoal_;
    candidate.deliverables = StudioFileScopeDraftView::lines(intakeDeliverables_);
    candidate.target = intakeTarget_;
    candidate.prohibitedActions = StudioFileScopeDraftView::lines(intakeProhibitedActions_);
    candidate.successSignal = intakeSuccessSignal_;
    try {
        controller_->prepareIntake(Uuid::random().uppercaseString(), intakeProjectID_, intakeRequest_, candidate);
        intakeIssue_.reset();
    } catch (...) {
        intakeIssue_ = intakePrepareFailedIssue;
    }
    refresh();
    // The candidate (or the issue) appears under the button, often below the visible part: once
    // it is shown and laid out, it is scrolled into view.
    QTimer::singleShot(0, this, [this] {
        QWidget* outcome = intakeCandidate_ ? intakeCandidate_.data() : intakeIssueLabel_.data();
        if (!scroll_ || !outcome || !outcome->isVisible()) return;
        if (auto* content = scroll_->widget(); content && content->layout()) content->layout()->activate();
        scroll_->ensureWidgetVisible(outcome, 0, 24);
    });
}

void StudioAgentRestoreView::applyIntake() {
    if (!controller_) return;
    try {
        controller_->applyReviewedIntake(intakeRequest_, intakeProjectID_);
        intakeIssue_.reset();
    } catch (...) {
        intakeIssue_ = intakeApplyFailedIssue;
    }
    refresh();
}

// --- file scope ------------------------------------------------------------------------------------

QWidget* StudioAgentRestoreView::makeFileScopeEditor(QWidget* parent) {
    fileScopeEditor_ = new StudioFileScopeDraftView(*controller_, parent);
    return fileScopeEditor_;
}

// Role blocks are built again only for another run object, so each controller serves one run.
QWidget* StudioAgentRestoreView::makeContractPanel(const std::string& roleID, QWidget* parent) {
    if (!store_) return new QWidget(parent);
    return new StudioAgentContractPanel(new StudioAgentContractController(*store_, roleID), false, nullptr, parent);
}

// --- saved runs ------------------------------------------------------------------------------------

QWidget* StudioAgentRestoreView::makeSavedRuns(QWidget* parent) {
    auto* host = new QWidget(parent);
    savedRunsHost_ = column(host, 12);
    if (store_) {
        for (auto changed : {&TavrixStudioStore::savedAgentWorkflowRunIDsChanged,
                             &TavrixStudioStore::agentWorkflowCatalogIssueChanged,
                             &TavrixStudioStore::sideConversationIssueChanged, &TavrixStudioStore::isExecutingChanged,
                             &TavrixStudioStore::isRestoringSessionChanged,
                             &TavrixStudioStore::agentWorkflowOperationBusyChanged,
                             &TavrixStudioStore::agentWorkflowStatesChanged})
            connect(store_.data(), changed, this, &StudioAgentRestoreView::refreshSavedRuns);
    }
    refreshSavedRuns();
    return host;
}

// Rows c to e: built again from the store when what they show changed; otherwise (a role's
// state, a task starting) their buttons are only enabled or disabled.
void StudioAgentRestoreView::refreshSavedRuns() {
    if (!store_ || !savedRunsHost_) return StudioViewKit::retire(savedRuns_);
    const auto& store = *store_;
    const bool running = installedRunIsRunning();
    const bool restorable =
        !store.isRestoringSession() && !store.isExecuting() && !running && !store.agentWorkflowOperationBusy();
    SavedRunsShape shape;
    shape.sideIssue = store.sideConversationIssue();
    if (shape.sideIssue && store.sideConversations())
        for (const auto& entry : store.sideConversations()->roleSides()) shape.sideRoles.push_back(entry.first);
    shape.catalogIssue = store.agentWorkflowCatalogIssue();
    shape.runIDs = store.savedAgentWorkflowRunIDs();
    if (savedRuns_ && shape == savedRunsShape_) {
        for (const auto& button : recoverButtons_)
            if (button) button->setEnabled(!running);
        for (const auto& button : restoreButtons_)
            if (button) button->setEnabled(restorable);
        return;
    }
    StudioViewKit::retire(savedRuns_);
    savedRunsShape_ = shape;
    recoverButtons_.clear();
    restoreButtons_.clear();
    savedRuns_ = new QWidget(savedRunsHost_->parentWidget());
    auto* rows = column(savedRuns_, 8);

    // c: the side-conversation issue and a recovery button per bound role, by role id.
    if (const auto& issue = store.sideConversationIssue()) {
        auto* line = selectable(latin(*issue), font(), savedRuns_);
        line->setObjectName(QStringLiteral("agent-workflow.side-error"));
        rows->addWidget(line);
        if (const auto& side = store.sideConversations()) {
            auto* buttons = new QHBoxLayout;
            buttons->setSpacing(8);
            for (const auto& entry : side->roleSides()) {
                const std::string roleID = entry.first;
                auto* recover = new QPushButton(latin(roleID) + text(" 결과 기록만 다시 반영"), savedRuns_);
                recover->setEnabled(!running);
                recoverButtons_.emplace_back(recover);
                connect(recover, &QPushButton::clicked, this, [this, roleID] { recoverSideConversation(roleID); });
                buttons->addWidget(recover);
            }
            buttons->addStretch(1);
            rows->addLayout(buttons);
        }
    }

    // d: the catalog's problem, else the empty list's notice.
    if (const auto& issue = store.agentWorkflowCatalogIssue()) {
        auto* line = selectable(latin(*issue), font(), savedRuns_);
        line->setObjectName(QStringLiteral("agent-workflow.catalog-error"));
        rows->addWidget(line);
    } else if (store.savedAgentWorkflowRunIDs().empty()) {
        auto* line = wrappedLabel(text(emptyRunsText), font(), savedRuns_);
        line->setObjectName(QStringLiteral("agent-workflow.empty"));
        rows->addWidget(line);
    }

    // e: one row per saved run.
    for (const auto& runID : store.savedAgentWorkflowRunIDs()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* name = StudioViewKit::selectableLabel(latin(runID), TavrixTypography::font(12, QFont::Normal, Design::monospaced),
                                                    false);
        name->setParent(savedRuns_);
        row->addWidget(name, 0, Qt::AlignVCenter);
        row->addStretch(1);
        auto* restore = new QPushButton(text("복원"), savedRuns_);
        applyStudioAccessibility(restore, {latin("agent-workflow.restore." + runID), latin(runID) + text(" 역할 실행 복원")});
        restore->setEnabled(restorable);
        restoreButtons_.emplace_back(restore);
        connect(restore, &QPushButton::clicked, this, [this, runID] { restoreRun(runID); });
        row->addWidget(restore, 0, Qt::AlignVCenter);
        rows->addLayout(row);
    }
    savedRunsHost_->addWidget(savedRuns_);
}

void StudioAgentRestoreView::restoreRun(const std::string& runID) {
    if (!store_ || store_->isRestoringSession() || store_->isExecuting() || installedRunIsRunning()) return;
    QPointer<StudioAgentRestoreView> guard(this);
    store_->restoreAgentWorkflow(runID, [guard](std::exception_ptr error) {
        if (guard) guard->setRestoreIssue(error ? std::optional<std::string>(restoreFailedIssue) : std::nullopt);
    });
}

void StudioAgentRestoreView::recoverSideConversation(const std::string& roleID) {
    if (!store_ || installedRunIsRunning()) return;
    QPointer<StudioAgentRestoreView> guard(this);
    QMetaObject::invokeMethod(
        this,
        [this, guard, roleID] {
            if (!store_) return;
            store_->reconcileSideConversation(roleID, [guard](std::exception_ptr error) {
                if (error && guard) guard->setRestoreIssue(sideRecoveryFailedIssue);
            });
        },
        Qt::QueuedConnection);
}

// --- side conversations ----------------------------------------------------------------------------

QWidget* StudioAgentRestoreView::makeSideConversationControls(QWidget* parent) {
    using Inputs = StudioSideConversationController::Inputs;
    auto* host = new QWidget(parent);
    auto* rows = column(host, 8);
    const auto field = [&](const QString& title, std::string Inputs::*bound) {
        auto* label = new QLabel(title, host);
        auto* edit = new QLineEdit(latin(side_->inputs().*bound), host);
        edit->setAccessibleName(title);
        label->setBuddy(edit);
        connect(edit, &QLineEdit::textChanged, this, [this, bound](const QString& value) {
            auto inputs = side_->inputs();
            inputs.*bound = value.toStdString();
            side_->setInputs(std::move(inputs));
        });
        rows->addWidget(label);
        rows->addWidget(edit);
    };
    field(QStringLiteral("전용 원장 절대 경로"), &Inputs::ledger);
    field(QStringLiteral("프로젝트 ID"), &Inputs::projectID);
    field(QStringLiteral("메인 대화 ID"), &Inputs::mainID);
    field(QStringLiteral("역할 ID → 사이드 ID JSON"), &Inputs::roleSides);
    rows->addWidget(wrappedLabel(text("원장은 전용 파일만 지정하세요. 연결은 역할 계획 등록이며 모델 실행이나 호스트 세션 "
                                      "생성이 아닙니다."),
                                 small(), host));
    auto* connectButton =
        button(QStringLiteral("사이드 문맥으로 계획 등록"), QStringLiteral("agent-workflow.side-connect"), host);
    connect(connectButton, &QPushButton::clicked, this, [this] { performSideAction(true, false); });
    rows->addWidget(connectButton, 0, Qt::AlignLeft);

    auto* request = new QPlainTextEdit(latin(side_->inputs().request), host);
    request->setAccessibleName(QStringLiteral("로컬 대화 요청 JSON"));
    request->setMinimumHeight(80);
    connect(request, &QPlainTextEdit::textChanged, this, [this, request] {
        auto inputs = side_->inputs();
        inputs.request = request->toPlainText().toStdString();
        side_->setInputs(std::move(inputs));
    });
    rows->addWidget(request);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto* send = new QPushButton(QStringLiteral("로컬 요청 반영"), host);
    connect(send, &QPushButton::clicked, this, [this] { performSideAction(false, false); });
    auto* query = new QPushButton(QStringLiteral("상태 조회"), host);
    connect(query, &QPushButton::clicked, this, [this] { performSideAction(false, true); });
    actions->addWidget(send);
    actions->addWidget(query);
    actions->addStretch(1);
    rows->addLayout(actions);
    auto* accepted = wrappedLabel(text("주 대화 만들기·곁 대화 열기·보내기·엮기·검토·닫기 요청만 반영합니다. 실행 승인은 "
                                       "기존 역할 검토에서 따로 받습니다."),
                                  small(), host);
    accepted->setToolTip(QStringLiteral("create_main · open_side · send · weave · review · close"));
    rows->addWidget(accepted);
    sideNoticeLabel_ = selectable({}, font(), host);
    sideNoticeLabel_->setVisible(false);
    rows->addWidget(sideNoticeLabel_);
    return host;
}

bool StudioAgentRestoreView::sideActionAllowed() const { return !review_ && side_ && side_->canAct(); }

void StudioAgentRestoreView::performSideAction(bool registering, bool query) {
    using Action = StudioSideConversationController::Action;
    if (!sideActionAllowed()) return;
    side_->perform(registering ? Action::registerPlan : query ? Action::query : Action::send, controller_->text());
}

// Every start and end of a side action: the notice and what the section allows.
void StudioAgentRestoreView::sideChanged() {
    if (sideNoticeLabel_) {
        const auto& notice = side_->notice();
        sideNoticeLabel_->setText(latin(notice));
        sideNoticeLabel_->setVisible(!notice.empty());
    }
    refresh();
}

// --- state -----------------------------------------------------------------------------------------

QString StudioAgentRestoreView::stateLabel(const std::optional<std::string>& state) {
    static const std::map<std::string, const char*> labels{
        {"queued", "대기"},           {"awaiting_approval", "승인 검토 대기"}, {"running", "실행 중"},
        {"succeeded", "프로세스 완료"}, {"failed", "실행 실패"},               {"cancelled", "취소 확인"},
        {"blocked", "보류"},          {"unconfirmed", "결과 미확정"},
    };
    if (state) {
        if (const auto found = labels.find(*state); found != labels.end()) return text(found->second);
    }
    return QStringLiteral("상태 미확인");
}

bool StudioAgentRestoreView::installedRunIsRunning() const {
    // The store's copy of the states: a step on the workflow worker may hold the run itself.
    if (!store_ || !store_->agentWorkflow()) return false;
    const auto& states = store_->agentWorkflowStates();
    return std::any_of(states.begin(), states.end(), [](const auto& entry) { return entry.second == "running"; });
}

bool StudioAgentRestoreView::hasSelectedDraftRole() const {
    const auto& selected = controller_->selectedRoleID();
    if (!selected) return false;
    const auto& ids = controller_->roleIDs();
    return std::find(ids.begin(), ids.end(), *selected) != ids.end();
}

bool StudioAgentRestoreView::skillDraftInteractionBlocked() const {
    if (review_) return true;
    if (!store_) return false;
    if (store_->isExecuting() || store_->isRestoringSession() || store_->pendingExecutionApproval()) return true;
    if (installedRunIsRunning()) return true;
    const auto& states = store_->agentWorkflowStates();
    return std::any_of(states.begin(), states.end(),
                       [](const auto& entry) { return entry.second == "awaiting_approval"; });
}

void StudioAgentRestoreView::setRestoreIssue(std::optional<std::string> issue) {
    restoreIssue_ = std::move(issue);
    refresh();
}

void StudioAgentRestoreView::setReview(std::optional<Review> review) {
    review_ = std::move(review);
    StudioViewKit::retire(reviewView_);
    if (review_ && reviewHost_) {
        reviewView_ = makeReview(*review_, reviewHost_->parentWidget());
        reviewHost_->addWidget(reviewView_);
    }
    refresh();
}

// One picker per request: a new request gets a new dialog and with it a new vault model.
void StudioAgentRestoreView::setSkillPickerRequest(std::optional<SkillPickerRequest> request) {
    const bool same = skillPickerRequest_ && request && skillPickerRequest_->id == request->id;
    skillPickerRequest_ = std::move(request);
    if (same) return;
    if (skillPicker_) {
        auto* closing = skillPicker_.data();
        skillPicker_ = nullptr;
        closing->hide();
        closing->deleteLater();
    }
    if (!skillPickerRequest_ || !store_ || disappeared_) return;
    const QUuid id = skillPickerRequest_->id;
    QPointer<StudioAgentRestoreView> guard(this);
    skillPicker_ = new StudioAgentSkillVaultPicker(
        *store_, skillPickerRequest_->roleID,
        [guard, id](const NativeSkillCatalog::Selection& selection) {
            if (guard) guard->skillPicked(id, selection);
        },
        [guard, id] {
            if (guard) guard->skillPickerCancelled(id);
        },
        this);
    skillPicker_->open();
}

// --- reactions -------------------------------------------------------------------------------------

void StudioAgentRestoreView::draftTextChanged() {
    if (!controller_) return;
    const auto shown = latin(controller_->text());
    if (planEditor_ && planEditor_->toPlainText() != shown) {
        const QSignalBlocker quiet(planEditor_);
        planEditor_->setPlainText(shown);
    }
    setSkillPickerRequest(std::nullopt);
    const auto& selected = controller_->selectedRoleID();
    if (selected) {
        const auto& ids = controller_->roleIDs();
        if (std::find(ids.begin(), ids.end(), *selected) == ids.end()) controller_->setSelectedRoleID(std::nullopt);
    }
    refresh();
}

void StudioAgentRestoreView::sessionChanged() {
    setSkillPickerRequest(std::nullopt);
    if (controller_) controller_->cancel();
    refresh();
}

void StudioAgentRestoreView::refresh() {
    if (!store_ || !controller_) return;
    auto& store = *store_;
    const bool blocked = skillDraftInteractionBlocked();
    if (blocked && !interactionBlocked_) {
        interactionBlocked_ = true;
        setSkillPickerRequest(std::nullopt);
        controller_->cancel();
        return; // the controller's notice change refreshes again
    }
    interactionBlocked_ = blocked;

    const bool running = installedRunIsRunning();
    if (draftNotice_) {
        const auto& notice = controller_->notice();
        draftNotice_->setText(notice ? latin(*notice) : QString());
        draftNotice_->setVisible(notice.has_value());
    }
    if (register_)
        register_->setEnabled(!review_ && !store.isExecuting() && !store.isRestoringSession() && !running &&
                              !store.agentWorkflowOperationBusy());
    if (sideSection_) sideSection_->setEnabled(sideActionAllowed());
    if (issueLabel_) {
        issueLabel_->setText(restoreIssue_ ? latin(*restoreIssue_) : QString());
        issueLabel_->setVisible(restoreIssue_.has_value());
    }
    const bool busy = store.agentWorkflowOperationBusy();
    if (busyLabel_) busyLabel_->setVisible(busy);
    if (persistenceLabel_) {
        const auto& issue = store.agentWorkflowPersistenceIssue();
        persistenceLabel_->setText(issue ? text("역할 실행 기록 저장을 확인하지 못했습니다: ") + latin(*issue) +
                                               text(". 새 실행은 중단되었습니다.")
                                         : QString());
        persistenceLabel_->setVisible(issue.has_value());
    }

    refreshSkillDraft();
    if (intakeIssueLabel_) {
        intakeIssueLabel_->setText(intakeIssue_ ? latin(*intakeIssue_) : QString());
        intakeIssueLabel_->setVisible(intakeIssue_.has_value());
    }

    const auto runtime = store.agentWorkflow();
    if (runtime != shownRuntime_ || (runtime && !runBlock_)) buildRun();
    if (!runtime) return;
    if (reviewView_) reviewView_->setEnabled(!busy);
    // While a step holds the run every role action is off; the rows show what they showed.
    if (busy) {
        for (auto& [roleID, block] : roleBlocks_)
            for (QPushButton* action : {block.review.data(), block.reconcile.data(), block.cancelExecution.data()})
                if (action) action->setEnabled(false);
        return;
    }
    const auto ready = runtime->readyRoleIDs();
    const auto& states = store.agentWorkflowStates();
    const auto& completions = runtime->completions();
    for (const auto& role : runtime->roles()) {
        const auto found = roleBlocks_.find(role.id);
        if (found == roleBlocks_.end()) continue;
        auto& block = found->second;
        std::optional<std::string> state;
        if (const auto entry = states.find(role.id); entry != states.end()) state = entry->second;
        if (block.header)
            block.header->setText(latin(role.id) + text(" · ") + latin(std::string(rawValue(role.provider))) +
                                  text(" · ") + stateLabel(state));
        if (block.reconcile) {
            block.reconcile->setVisible(state == "unconfirmed");
            block.reconcile->setEnabled(!running);
        }
        if (block.cancelExecution) {
            block.cancelExecution->setVisible(state == "running");
            block.cancelExecution->setEnabled(true);
        }
        const auto completion = completions.find(role.id);
        if (block.output) {
            block.output->setVisible(completion != completions.end());
            if (completion != completions.end()) {
                const auto& done = completion->second;
                block.outputMeta->setText(text("작업: ") + latin(done.taskID) + text(" · AI: ") + latin(done.provider) +
                                          text(" · 기록 상태: ") + latin(done.state));
                block.outputText->setText(latin(done.text));
            }
        }
        if (block.review)
            block.review->setEnabled(!review_ && std::find(ready.begin(), ready.end(), role.id) != ready.end() &&
                                     !store.isExecuting() && !store.isRestoringSession() && !running);
    }
}

// --- installed run ---------------------------------------------------------------------------------

void StudioAgentRestoreView::buildRun() {
    StudioViewKit::retire(runBlock_);
    reviewView_ = nullptr;
    reviewHost_ = nullptr;
    roleBlocks_.clear();
    shownRuntime_ = store_ ? store_->agentWorkflow() : nullptr;
    if (!shownRuntime_ || !runHost_) return;
    const auto& runtime = *shownRuntime_;
    auto* host = runHost_->parentWidget();
    runBlock_ = new QWidget(host);
    runBlock_->setObjectName(QStringLiteral("agent-workflow.installed-run"));
    auto* rows = column(runBlock_, 12);
    rows->addWidget(divider(runBlock_));
    auto* title = new QLabel(text("복원된 실행: ") + latin(runtime.runID()), runBlock_);
    title->setFont(TavrixTypography::font(14, QFont::DemiBold));
    title->setTextFormat(Qt::PlainText);
    rows->addWidget(title);
    rows->addWidget(selectable(latin(runtime.goal()), font(), runBlock_));
    for (const auto& role : runtime.roles()) rows->addWidget(makeRoleBlock(role.id, runBlock_));
    auto* reviewHost = new QWidget(runBlock_);
    reviewHost_ = column(reviewHost, 12);
    rows->addWidget(reviewHost);
    rows->addWidget(secondaryNote("실행 중이던 역할은 미확정으로 남습니다. 범위 승인 버튼을 누를 때만 해당 AI 프로세스를 "
                                  "시작합니다. 화면을 닫아도 이미 시작한 실행은 자동 취소되지 않습니다.",
                                  runBlock_));
    runHost_->addWidget(runBlock_);
    if (review_) {
        reviewView_ = makeReview(*review_, reviewHost);
        reviewHost_->addWidget(reviewView_);
    }
}

QWidget* StudioAgentRestoreView::makeRoleBlock(const std::string& roleID, QWidget* parent) {
    const auto& runtime = *shownRuntime_;
    const auto role = std::find_if(runtime.roles().begin(), runtime.roles().end(),
                                   [&roleID](const auto& candidate) { return candidate.id == roleID; });
    RoleBlock block;
    block.block = new QWidget(parent);
    auto* rows = column(block.block, 8);

    auto* header = new QWidget(block.block);
    header->setObjectName(latin("agent-workflow.role." + roleID));
    auto* headerRows = column(header, 4);
    block.header = wrappedLabel({}, TavrixTypography::font(12, QFont::DemiBold), header);
    headerRows->addWidget(block.header);
    QString dependencies = text("없음");
    if (!role->dependencies.empty()) {
        QStringList names;
        for (const auto& dependency : role->dependencies) names << latin(dependency);
        dependencies = names.join(QStringLiteral(", "));
    }
    block.dependencies = wrappedLabel(text("선행 역할: ") + dependencies, small(), header);
    QPalette palette = block.dependencies->palette();
    palette.setColor(QPalette::WindowText, Palette::textSecondary());
    block.dependencies->setPalette(palette);
    headerRows->addWidget(block.dependencies);
    rows->addWidget(header);

    rows->addWidget(makeContractPanel(roleID, block.block));

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    block.reconcile = button(QStringLiteral("종료 다시 확인"), latin("agent-workflow.reconcile." + roleID), block.block);
    connect(block.reconcile, &QPushButton::clicked, this, [this, roleID] { reconcileRole(roleID); });
    block.cancelExecution =
        button(QStringLiteral("이 역할 취소 요청"), latin("agent-workflow.cancel-execution." + roleID), block.block);
    connect(block.cancelExecution, &QPushButton::clicked, this, [this, roleID] { cancelRoleExecution(roleID); });
    actions->addWidget(block.reconcile);
    actions->addWidget(block.cancelExecution);
    actions->addStretch(1);
    rows->addLayout(actions);

    block.output = new StudioDisclosure(QStringLiteral("보고된 결과 · 사실성 미검증"), false, block.block);
    block.output->setObjectName(latin("agent-workflow.reported-output." + roleID));
    block.output->body()->layout()->setSpacing(4);
    block.outputMeta = selectable({}, TavrixTypography::font(11, QFont::Normal, Design::monospaced), block.output->body());
    block.outputText = selectable({}, TavrixTypography::font(12, QFont::Normal, Design::monospaced), block.output->body());
    block.output->bodyLayout()->addWidget(block.outputMeta);
    block.output->bodyLayout()->addWidget(block.outputText);
    block.output->setVisible(false);
    rows->addWidget(block.output);

    block.review = button(QStringLiteral("입력 검토"), latin("agent-workflow.review." + roleID), block.block);
    connect(block.review, &QPushButton::clicked, this, [this, roleID] { reviewRole(roleID); });
    rows->addWidget(block.review, 0, Qt::AlignLeft);
    auto* made = block.block.data();
    roleBlocks_[roleID] = std::move(block);
    return made;
}

QWidget* StudioAgentRestoreView::makeReview(const Review& review, QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("agent-workflow.review"));
    view->setFont(small());
    auto* rows = column(view, 12);
    rows->addWidget(divider(view));
    auto* title = new QLabel(text("전송할 범위 검토"), view);
    title->setFont(TavrixTypography::font(14, QFont::DemiBold));
    rows->addWidget(title);
    const auto& scope = review.scope;
    const auto line = [&](const QString& content) { rows->addWidget(wrappedLabel(content, small(), view)); };
    line(text("역할: ") + latin(review.roleID) + text(" · AI: ") + latin(std::string(rawValue(scope.provider))));
    line(text("모델: ") + (scope.declaredModel ? latin(*scope.declaredModel) : text("미선언")));
    line(text("작업 경로: ") + (scope.workingDirectory ? latin(*scope.workingDirectory) : text("미지정")));
    line(text("권한 모드: ") + (scope.authorityMode ? QStringLiteral("read_only") : text("미선언")) +
         text(" · 제한 시간: ") + QString::number(scope.timeoutSeconds) + text("초"));
    line(text("출력 한계: stdout ") + QString::number(scope.stdoutLimitBytes) + text(" / stderr ") +
         QString::number(scope.stderrLimitBytes) + text(" bytes"));
    // Digests and the input break long words anywhere, so that nothing is cut off.
    auto* digests = new StudioViewKit::WrappingText(text("입력 SHA-256: ") + latin(scope.inputSHA256) +
                                                        QLatin1Char('\n') + text("범위 SHA-256: ") +
                                                        latin(scope.scopeDigest),
                                                    TavrixTypography::font(11, QFont::Normal, Design::monospaced), view);
    digests->setObjectName(QStringLiteral("agent-workflow.review-digests"));
    rows->addWidget(digests);
    auto* input = new StudioViewKit::WrappingText(latin(review.input),
                                                  TavrixTypography::font(12, QFont::Normal, Design::monospaced), view);
    applyStudioAccessibility(input, {QStringLiteral("agent-workflow.review-input")});
    rows->addWidget(input);
    line(text("입력에는 스킬과 선행 역할의 보고 내용이 포함됩니다. 외부 사실이나 새 실행 권한을 뜻하지 않습니다."));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* cancel = button(QStringLiteral("검토 취소"), QStringLiteral("agent-workflow.cancel-review"), view);
    connect(cancel, &QPushButton::clicked, this, &StudioAgentRestoreView::cancelReview);
    auto* approve =
        button(QStringLiteral("이 범위에 승인하고 실행"), QStringLiteral("agent-workflow.approve-execute"), view);
    connect(approve, &QPushButton::clicked, this, &StudioAgentRestoreView::approveReview);
    buttons->addWidget(cancel, 0, Qt::AlignVCenter);
    buttons->addWidget(approve, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    rows->addLayout(buttons);
    return view;
}

// --- actions ---------------------------------------------------------------------------------------

void StudioAgentRestoreView::registerPlan() {
    setSkillPickerRequest(std::nullopt);
    controller_->cancel();
    if (!store_) return;
    std::optional<NativeAgentWorkflowPlan> plan;
    try {
        plan = NativeAgentWorkflowPlan::decode(asBytes(controller_->text()));
    } catch (...) {
        return setRestoreIssue(registerFailedIssue);
    }
    QPointer<StudioAgentRestoreView> guard(this);
    store_->registerAgentWorkflow(std::move(*plan), [guard](std::exception_ptr error) {
        if (guard) guard->setRestoreIssue(error ? std::optional<std::string>(registerFailedIssue) : std::nullopt);
    });
}

void StudioAgentRestoreView::reviewRole(const std::string& roleID) {
    if (!store_) return;
    const auto runtime = shownRuntime_;
    QPointer<StudioAgentRestoreView> guard(this);
    QPointer<TavrixStudioStore> store(store_);
    preparing_ = true;
    store_->prepareAgentRole(roleID, [guard, store, runtime, roleID](
                                         StudioOutcome<TavrixStudioStore::PreparedAgentRole> outcome) {
        if (guard) guard->preparing_ = false;
        // A preparation whose sheet closed meanwhile is withdrawn at once.
        if (!guard || guard->withdrawPreparation_) {
            if (guard) guard->withdrawPreparation_ = false;
            if (!outcome.error && store && store->agentWorkflow() == runtime)
                store->cancelAgentRolePreparation(roleID, [guard](std::exception_ptr error) {
                    if (error && guard) guard->setRestoreIssue(cancelReviewFailedIssue);
                });
            return;
        }
        auto& self = *guard;
        if (outcome.error || !outcome.value || !self.store_ || self.store_->agentWorkflow() != runtime)
            return self.setRestoreIssue(prepareFailedIssue);
        self.restoreIssue_.reset();
        self.setReview(Review{roleID, std::move(outcome.value->scope), std::move(outcome.value->input)});
    });
}

void StudioAgentRestoreView::approveReview() {
    if (!review_ || !store_) return;
    const auto review = *review_;
    setReview(std::nullopt);
    QPointer<StudioAgentRestoreView> guard(this);
    store_->approveAndExecuteAgentRole(review.roleID, review.scope.scopeDigest,
                                       [guard](StudioOutcome<NativeStudioTaskCompletion> outcome) {
                                           if (outcome.error && guard) guard->setRestoreIssue(approveFailedIssue);
                                       });
}

void StudioAgentRestoreView::cancelReview() {
    if (!review_) return;
    const auto roleID = review_->roleID;
    setReview(std::nullopt);
    if (!store_) return setRestoreIssue(cancelReviewFailedIssue);
    QPointer<StudioAgentRestoreView> guard(this);
    store_->cancelAgentRolePreparation(roleID, [guard](std::exception_ptr error) {
        if (error && guard) guard->setRestoreIssue(cancelReviewFailedIssue);
    });
}

void StudioAgentRestoreView::reconcileRole(const std::string& roleID) {
    if (!store_) return setRestoreIssue(reconcileFailedIssue);
    QPointer<StudioAgentRestoreView> guard(this);
    store_->reconcileAgentRole(roleID, [guard](StudioOutcome<bool> outcome) {
        if (!guard) return;
        if (outcome.error || !outcome.value) return guard->setRestoreIssue(reconcileFailedIssue);
        guard->setRestoreIssue(*outcome.value ? reconcileConfirmedIssue : reconcileUnconfirmedIssue);
    });
}

void StudioAgentRestoreView::cancelRoleExecution(const std::string& roleID) {
    if (!store_) return setRestoreIssue(cancelExecutionFailedIssue);
    try {
        store_->cancelAgentRoleExecution(roleID);
        setRestoreIssue(cancelExecutionRequestedIssue);
    } catch (...) {
        setRestoreIssue(cancelExecutionFailedIssue);
    }
}

// --- skill picker answers --------------------------------------------------------------------------

void StudioAgentRestoreView::skillPicked(const QUuid& requestID, const NativeSkillCatalog::Selection& selection) {
    if (!skillPickerRequest_ || skillPickerRequest_->id != requestID) return;
    const auto request = *skillPickerRequest_;
    auto& controller = *controller_;
    const auto& ids = controller.roleIDs();
    const bool accepted = controller.text() == request.text && controller.revision() == request.revision &&
                          controller.selectedRoleID() == request.roleID &&
                          std::find(ids.begin(), ids.end(), request.roleID) != ids.end() && store_ &&
                          store_->activeChatSessionId() == request.sessionID && !skillDraftInteractionBlocked();
    if (accepted) {
        controller.select(selection);
        setSkillPickerRequest(std::nullopt);
    } else {
        setSkillPickerRequest(std::nullopt);
        controller.cancel();
    }
}

void StudioAgentRestoreView::skillPickerCancelled(const QUuid& requestID) {
    if (!skillPickerRequest_ || skillPickerRequest_->id != requestID) return;
    setSkillPickerRequest(std::nullopt);
    controller_->cancel();
}

void StudioAgentRestoreView::disappear() {
    if (disappeared_) return;
    disappeared_ = true;
    setSkillPickerRequest(std::nullopt);
    if (controller_) controller_->cancel();
    withdrawPreparation_ = preparing_;
    cancelReview();
}

} // namespace tavrix
