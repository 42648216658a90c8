// Compiled alone, not in a unity batch: the sheet helpers it takes in share names with others of this library.
// The agent workflow sheet's draft section: the plan editor, the skill draft controls and the
// skill picker's answers, the request review preparation, the file scope editor and the local
// side-conversation controls.
#include "app/base/GuiWorker.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/workflow/StudioAgentContractController.hpp"
#include "app/studio/workflow/StudioAgentContractPanel.hpp"
#include "app/studio/workflow/StudioAgentRestoreView+Internal.hpp"
#include "app/studio/workflow/StudioAgentRestoreView.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

namespace tavrix {

namespace {

// A text button whose menu opens on any press. The style draws the menu arrow inside the button
// without counting it in the size, over the end of the text: the arrow's width is added.
class MenuToolButton final : public QToolButton {
  public:
    using QToolButton::QToolButton;
    // Computes the width the text and arrow need together. If the base hint is 90 wide and the
    // style's indicator 12, the result is 102. Without a menu the base hint is returned unchanged,
    // and MenuButtonPopup is left out because Qt already counts the arrow's own segment in that
    // mode.
    [[nodiscard]] QSize sizeHint() const override {
        QSize size = QToolButton::sizeHint();
        if (menu() != nullptr && popupMode() != QToolButton::MenuButtonPopup)
            size.rwidth() += style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this);
        return size;
    }
    // Without this a narrow layout could shrink the button to the base minimum, and the arrow
    // would cover the text again.
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
};

} // namespace

// Builds the whole section and keeps pointers to the parts that later refreshes update. The
// expansion flags live in the view and are passed to the new disclosures, so a section that is
// built again opens the way it was left.
QWidget* StudioAgentRestoreView::makeDraftSection(QWidget* parent) {
    using namespace restore_sheet;
    draftSection_ = new StudioDisclosure(QStringLiteral("새 역할 계획 등록"), draftExpanded_, parent);
    connect(draftSection_, &StudioDisclosure::expandedChanged, this, [this](bool on) { draftExpanded_ = on; });
    auto* body = draftSection_->body();
    auto* rows = draftSection_->bodyLayout();

    rows->addWidget(wrappedLabel(
        QStringLiteral(
            "roles의 각 항목에 id, prompt, provider(codex/claude/gemini), skills를 적습니다. skills에는 id와 "
            "instructions가 필요합니다. dependencies와 stopOnFailure는 선택 사항입니다. sha256을 생략하면 "
            "내용에서 계산합니다."),
        small(), body));

    planEditor_ = new QPlainTextEdit(body);
    applyStudioAccessibility(planEditor_,
                             {QStringLiteral("agent-workflow.plan-json"), QStringLiteral("새 역할 계획 JSON")});
    planEditor_->setFont(TavrixTypography::font(12, QFont::Normal, Design::monospaced));
    planEditor_->setMinimumHeight(180);
    // The text is set before the signal is connected, so filling the editor from the controller
    // does not count as an edit and is not written back.
    planEditor_->setPlainText(text(controller_->text()));
    connect(planEditor_, &QPlainTextEdit::textChanged, this, [this] {
        // The whole document is converted and handed over on each change, which keeps the
        // controller's text equal to the editor's. Other steps here, such as the skill picker and
        // the side actions, read the text from the controller and not from this widget.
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
        // Queued, so it runs from the event loop after this method has returned and the rows added
        // further down are in place. With the view as context object, the call is dropped if the
        // view is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, section] {
                // The section may have been replaced between queuing and running; the QPointer is
                // null in that case.
                if (!section || !scroll_) return;
                // Brings the content to its new size first, because the scroll bar limits a value
                // to its current range. With a section at y 900 and an old maximum of 400, the
                // view would stop at 400.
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
    // Unlike the two disclosures above, this one is created collapsed each time; no flag remembers
    // its state.
    sideSection_->bodyLayout()->addWidget(makeSideConversationControls(sideSection_->body()));
    rows->addWidget(sideSection_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* save = button(QStringLiteral("초안 저장"), QStringLiteral("agent-workflow.save-draft"), body);
    connect(save, &QPushButton::clicked, this, [this] {
        // Withdraws an open picker request before the draft is saved. An answer that arrives later
        // finds no request with its id, and skillPicked() ignores it.
        setSkillPickerRequest(std::nullopt);
        if (controller_) controller_->saveDraft();
    });
    auto* load = button(QStringLiteral("초안 다시 읽기"), QStringLiteral("agent-workflow.load-draft"), body);
    connect(load, &QPushButton::clicked, this, [this] {
        // Reading the draft replaces the text the picker was opened for, so the request is
        // withdrawn first, as with saving.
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

// --- skill draft controls --------------------------------------------------------------------------

QWidget* StudioAgentRestoreView::makeSkillDraftControls(QWidget* parent) {
    using namespace restore_sheet;
    // Creates the controls without their state: role names, visibility and enabled flags are
    // filled in by refreshSkillDraft(). The rows follow the steps of the work, from choosing a
    // role through picking a source to reading and attaching it.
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
    // InstantPopup opens the menu on a press anywhere on the button. It is also one of the modes
    // for which MenuToolButton widens its size hint.
    skillRole_->setPopupMode(QToolButton::InstantPopup);
    skillRole_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The menu starts empty, and refreshSkillDraft() takes an empty menu as the sign that it has
    // to be filled.
    skillRole_->setMenu(new QMenu(skillRole_));
    pickerLabel->setBuddy(skillRole_);
    picker->addWidget(skillRole_, 0, Qt::AlignVCenter);
    picker->addStretch(1);
    rows->addLayout(picker);

    skillRoleHint_ =
        secondaryNote("위 JSON에 역할을 작성하거나 저장한 초안을 읽으세요. 역할의 skills가 비어 있어도 원문을 "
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
    // A range of 0 to 0 turns a Qt progress bar into a busy indicator, as no progress value is
    // available here.
    bar->setRange(0, 0);
    bar->setMaximumWidth(120);
    bar->setTextVisible(false);
    bar->setAccessibleName(QStringLiteral("원문과 읽기 목록을 확인하고 있습니다."));
    loading->addWidget(bar, 0, Qt::AlignVCenter);
    loading->addWidget(wrappedLabel(QStringLiteral("원문과 읽기 목록을 확인하고 있습니다."), small(), skillLoading_),
                       1);
    rows->addWidget(skillLoading_);

    auto* reading = new QWidget(host);
    // This host stays in the column for good while the list inside it is replaced. A new list
    // therefore lands in the same place, between the loading row and the cancel button.
    readingHost_ = column(reading, 0);
    rows->addWidget(reading);

    skillCancel_ = button(QStringLiteral("원문 선택 취소"), QStringLiteral("agent-workflow.skill-cancel"), host);
    connect(skillCancel_, &QPushButton::clicked, this, [this] {
        if (controller_) controller_->cancel();
    });
    rows->addWidget(skillCancel_, 0, Qt::AlignLeft);

    rows->addWidget(
        secondaryNote("추가는 이 편집기의 초안만 바꿉니다. 출처 표시는 실행 권한이 아니며 저장·등록·승인은 아래의 "
                      "별도 동작입니다.",
                      host));
    rows->addWidget(divider(host));

    auto* held = controller_.data();
    // These four signals change only the state of existing widgets, so a refresh is enough. The
    // reading list signal is connected apart from them because it also needs new widgets.
    for (auto changed :
         {&StudioAgentSkillDraftController::isLoadingChanged, &StudioAgentSkillDraftController::selectionChanged,
          &StudioAgentSkillDraftController::conditionalDocumentIDsChanged,
          &StudioAgentSkillDraftController::selectedRoleIDChanged})
        connect(held, changed, this, &StudioAgentRestoreView::refresh);
    connect(held, &StudioAgentSkillDraftController::readingOptionsChanged, this, [this] {
        // The rebuild comes first, so the refresh after it can set the ticks and the enabled state
        // of the new checkboxes.
        rebuildReadingList();
        refresh();
    });
    return host;
}

// The reading list block, made again for every new reading list.
void StudioAgentRestoreView::rebuildReadingList() {
    using namespace restore_sheet;
    // The old list is retired first, then the map and the button pointer into it are cleared.
    // refreshSkillDraft() walks both and would otherwise work on widgets of the old list.
    StudioViewKit::retire(readingList_);
    skillDocuments_.clear();
    skillAttach_ = nullptr;
    // With no reading options the host is left empty and skillAttach_ stays null, which is why
    // refreshSkillDraft() tests that pointer.
    if (!readingHost_ || !controller_ || !controller_->readingOptions()) return;
    const auto& options = *controller_->readingOptions();
    readingList_ = new QWidget(readingHost_->parentWidget());
    auto* rows = column(readingList_, 12);
    auto* heading = new QLabel(QStringLiteral("추가로 읽을 조건부 문서 확인"), readingList_);
    heading->setFont(TavrixTypography::font(13, QFont::DemiBold));
    rows->addWidget(heading);
    rows->addWidget(
        secondaryNote("필수 문서는 모두 읽습니다. 아래 조건과 용도를 확인해 필요한 문서만 선택하세요. 조건의 해당 "
                      "여부는 자동 판정하지 않습니다.",
                      readingList_));
    rows->addWidget(selectable(text("읽기 목록 SHA-256: ") + text(options.manifestSHA256),
                               TavrixTypography::font(11, QFont::Normal, Design::monospaced), readingList_));
    // An empty list still gets the attach button below, because the required documents can be
    // added without any conditional one.
    if (options.conditionalDocuments.empty())
        rows->addWidget(wrappedLabel(QStringLiteral("조건부 문서가 없습니다. 필수 문서만 읽어 추가합니다."), small(),
                                     readingList_));
    for (const auto& document : options.conditionalDocuments) {
        auto* row = new QWidget(readingList_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        // The checkbox has no text of its own, since a checkbox label does not wrap and the names
        // can be long. The visible text sits beside it, and the accessible name carries it for
        // screen readers.
        auto* box = new QCheckBox(row);
        const QString name = text(document.id) + text(" · ") + text(document.path);
        applyStudioAccessibility(box, {text("agent-workflow.skill-document." + document.id), name});
        line->addWidget(box, 0, Qt::AlignTop);
        auto* label = new QWidget(row);
        auto* labelRows = column(label, 4);
        labelRows->addWidget(wrappedLabel(name, TavrixTypography::font(12, QFont::Normal, Design::monospaced), label));
        labelRows->addWidget(wrappedLabel(text("조건: ") + text(document.when), small(), label));
        labelRows->addWidget(wrappedLabel(text("용도: ") + text(document.purpose), small(), label));
        line->addWidget(label, 1);
        // The id is copied for the lambda, because document refers into the controller's options
        // and those can be replaced while the checkbox still exists.
        const std::string id = document.id;
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
            if (controller_) controller_->setConditional(id, on);
        });
        // Kept by id so that refreshSkillDraft() can bring each box in line with the controller's
        // set of chosen documents.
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
    using namespace restore_sheet;
    // A refresh can come before the controls are built or after the controller is gone; both cases
    // leave nothing to update.
    if (!controller_ || !skillRole_) return;
    const auto& controller = *controller_;
    const bool blocked = skillDraftInteractionBlocked();
    const bool loading = controller.isLoading();
    const bool selected = hasSelectedDraftRole();
    const auto& ids = controller.roleIDs();

    // The role menu follows the draft's roles; an action that is running is never deleted under it.
    if (shownRoleIDs_ != ids || skillRole_->menu()->actions().isEmpty()) {
        // Remembers which roles the menu shows, so a refresh that changes no role leaves the menu
        // alone. The test for an empty menu covers the first pass, where a draft without roles
        // would compare equal to the initial empty list.
        shownRoleIDs_ = ids;
        auto* menu = skillRole_->menu();
        // actions() returns a list of its own, so taking actions out of the menu does not disturb
        // this loop.
        for (auto* action : menu->actions()) {
            menu->removeAction(action);
            // Choosing an entry can lead back here through chooseSkillRole() and the controller's
            // signal, while that action is still emitting triggered. deleteLater() waits until
            // control is back in the event loop.
            action->deleteLater();
        }
        // The role is captured by value and is empty for the first entry, which clears the choice.
        // Roles "a" and "b" give three entries: the prompt, then "a", then "b".
        const auto add = [&](const QString& title, const QString& name, std::optional<std::string> role) {
            auto* action = new QAction(title, menu);
            action->setObjectName(name);
            connect(action, &QAction::triggered, this, [this, role] { chooseSkillRole(role); });
            menu->addAction(action);
        };
        add(QStringLiteral("역할을 선택하세요"), QStringLiteral("agent-workflow.skill-role.none"), std::nullopt);
        for (const auto& id : ids)
            add(text(id), text("agent-workflow.skill-role." + id), id);
    }
    const auto& role = controller.selectedRoleID();
    // The button text comes from the controller's selection and not from the entry last clicked,
    // so a choice that was refused is not displayed.
    skillRole_->setText(role ? text(*role) : QStringLiteral("역할을 선택하세요"));
    skillRole_->setEnabled(!ids.empty() && !blocked);
    skillRoleHint_->setVisible(ids.empty());
    // A source can be picked once a role of the draft is selected, nothing is loading and the
    // draft is not blocked. openSkillVault() checks the same conditions again.
    skillVault_->setEnabled(selected && !loading && !blocked);

    const auto& chosen = controller.selection();
    skillSource_->setVisible(chosen.has_value());
    if (chosen) {
        skillSourceName_->setText(text("선택한 원문: ") + text(chosen->name) + text(" · ") +
                                  text(std::string(NativeSkillCatalog::text(chosen->sourceKind))));
        // The folder is shown as a plain path when its URL can be decoded; otherwise the URL
        // itself is shown, so the line is not left blank.
        const auto folder = FileURL::decode(chosen->directoryURL);
        skillSourcePath_->setText(folder ? text(folder->string()) : text(chosen->directoryURL));
        skillSourceDigest_->setText(text("SKILL.md SHA-256: ") + text(chosen->sha256));
    }
    skillLoading_->setVisible(loading);
    // Visible during loading too, so the user can stop a reading that has not produced a selection
    // yet.
    skillCancel_->setVisible(chosen.has_value() || loading);
    const auto& ticked = controller.conditionalDocumentIDs();
    for (const auto& [id, box] : skillDocuments_) {
        if (!box) continue;
        // setChecked() would emit toggled, and the handler would write the value just read from
        // the controller back into it. The blocker lasts for one turn of the loop, so clicks by
        // the user still get through.
        const QSignalBlocker quiet(box);
        box->setChecked(ticked.contains(id));
        box->setEnabled(!loading && !blocked);
    }
    // The number of ticked documents plays no part here, in line with attaching the required
    // documents alone.
    if (skillAttach_) skillAttach_->setEnabled(selected && !loading && !blocked);
}

void StudioAgentRestoreView::chooseSkillRole(std::optional<std::string> roleID) {
    // An open menu can outlast the state it was built from, so blocking is checked again at the
    // moment of the choice.
    if (!controller_ || skillDraftInteractionBlocked()) return;
    // A role that has left the draft since the menu was filled is ignored and the present
    // selection stays. An empty choice skips this check, as it names no role.
    if (roleID) {
        const auto& ids = controller_->roleIDs();
        if (std::find(ids.begin(), ids.end(), *roleID) == ids.end()) return;
    }
    controller_->setSelectedRoleID(std::move(roleID));
}

void StudioAgentRestoreView::openSkillVault() {
    if (!controller_ || !store_ || skillDraftInteractionBlocked() || controller_->isLoading()) return;
    // Taken as a copy, so the role is still at hand for the request after the cancel() below,
    // whatever that call does to the selection.
    const auto role = controller_->selectedRoleID();
    if (!role || !hasSelectedDraftRole()) return;
    // Drops an earlier source and its reading list before a new one is asked for.
    controller_->cancel();
    // Records what the draft looked like when the picker opened: text, revision, role and active
    // chat session. skillPicked() compares each of them with the present state, and the fresh UUID
    // ties the answer to this one request.
    setSkillPickerRequest(SkillPickerRequest{QUuid::createUuid(), controller_->text(), controller_->revision(), *role,
                                             store_->conversations().activeChatSessionId()});
}

void StudioAgentRestoreView::attachSkill() {
    // Repeats the conditions that enable the attach button, since the state can have changed since
    // the last refresh.
    if (!controller_ || !hasSelectedDraftRole()) return;
    if (controller_->isLoading() || skillDraftInteractionBlocked()) return;
    controller_->attach();
}

// --- request review preparation --------------------------------------------------------------------

QWidget* StudioAgentRestoreView::makeIntakePreparationControls(QWidget* parent) {
    using namespace restore_sheet;
    // Each field is bound to a string member of the view, so the values survive when the section
    // is built again. The prepared result appears in a host of its own below the button.
    auto* host = new QWidget(parent);
    host->setFont(small());
    auto* rows = column(host, 12);
    // Every change of a field drops what was prepared from the earlier values.
    const auto edited = [this](std::string& bound, const QString& value) {
        bound = value.toStdString();
        if (controller_) controller_->cancel();
        // The message belonged to the earlier values, so it goes as soon as one of them changes.
        intakeIssue_.reset();
        refresh();
    };
    const auto line = [&](const QString& placeholder, const QString& accessibleID, std::string& bound,
                          const QString& label) {
        // The stored text is passed to the constructor, before the signal is connected, so
        // building the field again does not drop a prepared candidate. The multi-line helper below
        // follows the same order.
        auto* edit = new QLineEdit(text(bound), host);
        edit->setPlaceholderText(placeholder);
        // An empty label falls back to the placeholder as the accessible name.
        applyStudioAccessibility(edit, {accessibleID, label.isEmpty() ? placeholder : label});
        connect(edit, &QLineEdit::textChanged, this, [edited, &bound](const QString& value) { edited(bound, value); });
        rows->addWidget(edit);
    };
    const auto editor = [&](const QString& caption, const QString& label, const QString& accessibleID,
                            std::string& bound, int height) {
        if (!caption.isEmpty()) rows->addWidget(wrappedLabel(caption, small(), host));
        auto* edit = new QPlainTextEdit(text(bound), host);
        applyStudioAccessibility(edit, {accessibleID, label});
        edit->setMinimumHeight(height);
        // Tab moves on to the next field instead of inserting a tab character, so the form can be
        // walked through by keyboard.
        edit->setTabChangesFocus(true);
        // This signal carries no text, unlike the one of QLineEdit, so the handler reads the
        // editor itself.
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
    // Keeps the place for the candidate between the button and the issue label while the candidate
    // widget comes and goes.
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
    using namespace restore_sheet;
    // The old candidate is removed before the check below, so a cancelled preparation leaves the
    // host empty.
    StudioViewKit::retire(intakeCandidate_);
    if (!intakeCandidateHost_ || !controller_ || !controller_->intakeDraft()) return;
    const auto& draft = *controller_->intakeDraft();
    // Just the draftCandidate status counts as resolved. With any other status the heading asks
    // for the open items to be checked and the apply button is not created.
    const bool resolved = draft.status == NativeIntentIntakeDraft::draftCandidate;
    intakeCandidate_ = new QWidget(intakeCandidateHost_->parentWidget());
    intakeCandidate_->setObjectName(QStringLiteral("agent-workflow.intake-candidate"));
    auto* rows = column(intakeCandidate_, 8);
    rows->addWidget(wrappedLabel(resolved ? QStringLiteral("검토 후보입니다. 계획 적용·저장·실행은 하지 않았습니다.")
                                          : QStringLiteral("미해결 항목을 확인하세요."),
                                 small(), intakeCandidate_));
    rows->addWidget(selectable(text("원문 SHA-256: ") + text(draft.sourceRequestSHA256), small(), intakeCandidate_));
    if (resolved) {
        auto* apply = button(QStringLiteral("검토 결과를 역할 초안에 반영"),
                             QStringLiteral("agent-workflow.intake-apply"), intakeCandidate_);
        connect(apply, &QPushButton::clicked, this, &StudioAgentRestoreView::applyIntake);
        rows->addWidget(apply, 0, Qt::AlignLeft);
    }
    // Questions are listed whatever the status, so a resolved candidate can still show some.
    for (const auto& question : draft.clarifyingQuestions)
        rows->addWidget(
            wrappedLabel(text(question.field) + text(": ") + text(question.question), small(), intakeCandidate_));
    intakeCandidateHost_->addWidget(intakeCandidate_);
}

void StudioAgentRestoreView::prepareIntake() {
    if (!controller_) return;
    // Collects the bound members into one candidate. Deliverables and prohibited actions are typed
    // one per line and split into lists by the same helper.
    NativeIntentIntakeCandidate candidate;
    candidate.goal = intakeGoal_;
    candidate.deliverables = StudioFileScopeDraftView::lines(intakeDeliverables_);
    candidate.target = intakeTarget_;
    candidate.prohibitedActions = StudioFileScopeDraftView::lines(intakeProhibitedActions_);
    candidate.successSignal = intakeSuccessSignal_;
    // Failures are caught here because Qt does not support exceptions that leave a slot. The
    // details go to the log, and the user sees a fixed message.
    try {
        // Each press passes a new random UUID, so two preparations of the same text do not share
        // an id.
        controller_->prepareIntake(Uuid::random().uppercaseString(), intakeProjectID_, intakeRequest_, candidate);
        // Reached only when nothing was thrown, so an earlier message disappears after a success.
        intakeIssue_.reset();
    } catch (...) {
        GuiWorker::logFailure("intake preparation", std::current_exception());
        intakeIssue_ = intakePrepareFailedIssue;
    }
    refresh();
    // The candidate (or the issue) appears under the button, often below the visible part: once
    // it is shown and laid out, it is scrolled into view.
    QTimer::singleShot(0, this, [this] {
        // The candidate is preferred, and the issue label serves when there is none. The choice is
        // made inside the timer, after the refresh has settled which of them exists.
        QWidget* outcome = intakeCandidate_ ? intakeCandidate_.data() : intakeIssueLabel_.data();
        if (!scroll_ || !outcome || !outcome->isVisible()) return;
        // Runs a pending layout now, so the position used by the next call is the final one. The
        // 24 there leaves some space above or below the widget.
        if (auto* content = scroll_->widget(); content && content->layout()) content->layout()->activate();
        scroll_->ensureWidgetVisible(outcome, 0, 24);
    });
}

void StudioAgentRestoreView::applyIntake() {
    if (!controller_) return;
    // Follows the pattern of prepareIntake(): an exception is logged and becomes a fixed message,
    // and a success clears the old one. The current request and project go along with the call.
    try {
        controller_->applyReviewedIntake(intakeRequest_, intakeProjectID_);
        intakeIssue_.reset();
    } catch (...) {
        GuiWorker::logFailure("intake apply", std::current_exception());
        intakeIssue_ = intakeApplyFailedIssue;
    }
    refresh();
}

// --- file scope ------------------------------------------------------------------------------------

QWidget* StudioAgentRestoreView::makeFileScopeEditor(QWidget* parent) {
    // Works on the same controller as the plan editor. The pointer is dereferenced here, so the
    // controller must exist when the section is built.
    fileScopeEditor_ = new StudioFileScopeDraftView(*controller_, parent);
    return fileScopeEditor_;
}

// Role blocks are built again only for another run object, so each controller serves one run.
QWidget* StudioAgentRestoreView::makeContractPanel(const std::string& roleID, QWidget* parent) {
    // Without a store there is nothing to build a controller on; the empty widget still gives the
    // caller something to place in its layout.
    if (!store_) return new QWidget(parent);
    return new StudioAgentContractPanel(new StudioAgentContractController(*store_, roleID), false, nullptr, parent);
}

// --- side conversations ----------------------------------------------------------------------------

QWidget* StudioAgentRestoreView::makeSideConversationControls(QWidget* parent) {
    using namespace restore_sheet;
    using Inputs = StudioSideConversationController::Inputs;
    auto* host = new QWidget(parent);
    auto* rows = column(host, 8);
    // The pointer to member lets one helper serve all four strings. Called with &Inputs::ledger,
    // it reads that field for the initial text and writes the same field on each change.
    const auto field = [&](const QString& title, std::string Inputs::*bound) {
        auto* label = new QLabel(title, host);
        auto* edit = new QLineEdit(text(side_->inputs().*bound), host);
        edit->setAccessibleName(title);
        label->setBuddy(edit);
        connect(edit, &QLineEdit::textChanged, this, [this, bound](const QString& value) {
            // setInputs() takes the complete set, so the current one is copied and a single field
            // changed. Starting from an empty Inputs would wipe the other fields.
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
    rows->addWidget(
        wrappedLabel(text("원장은 전용 파일만 지정하세요. 연결은 역할 계획 등록이며 모델 실행이나 호스트 세션 "
                          "생성이 아닙니다."),
                     small(), host));
    auto* connectButton =
        button(QStringLiteral("사이드 문맥으로 계획 등록"), QStringLiteral("agent-workflow.side-connect"), host);
    connect(connectButton, &QPushButton::clicked, this, [this] { performSideAction(true, false); });
    rows->addWidget(connectButton, 0, Qt::AlignLeft);

    auto* request = new QPlainTextEdit(text(side_->inputs().request), host);
    request->setAccessibleName(QStringLiteral("로컬 대화 요청 JSON"));
    request->setMinimumHeight(80);
    // The request text is stored as it is typed, so performSideAction() need not read this editor
    // and passes just the plan text.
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
    auto* accepted =
        wrappedLabel(text("주 대화 만들기·곁 대화 열기·보내기·엮기·검토·닫기 요청만 반영합니다. 실행 승인은 "
                          "기존 역할 검토에서 따로 받습니다."),
                     small(), host);
    accepted->setToolTip(QStringLiteral("create_main · open_side · send · weave · review · close"));
    rows->addWidget(accepted);
    sideNoticeLabel_ = selectable({}, font(), host);
    // Hidden until sideChanged() has a notice to show, so it takes no space in the column.
    sideNoticeLabel_->setVisible(false);
    rows->addWidget(sideNoticeLabel_);
    return host;
}

// Side actions are refused while review_ is set, and otherwise the side controller decides.
bool StudioAgentRestoreView::sideActionAllowed() const { return !review_ && side_ && side_->canAct(); }

// Turns the two flags of the buttons into one action: (true, false) registers the plan, (false,
// true) queries and (false, false) sends. registering is tested first, so it would win if both
// were true.
void StudioAgentRestoreView::performSideAction(bool registering, bool query) {
    using Action = StudioSideConversationController::Action;
    if (!sideActionAllowed()) return;
    // The plan text goes along with each of the three actions, taken from the controller so that
    // it includes the latest edits.
    side_->perform(registering ? Action::registerPlan : query ? Action::query : Action::send, controller_->text());
}

// Every start and end of a side action: the notice and what the section allows.
void StudioAgentRestoreView::sideChanged() {
    using namespace restore_sheet;
    // A change can arrive when the label has not been built; the refresh below still runs then. An
    // empty notice hides the label.
    if (sideNoticeLabel_) {
        const auto& notice = side_->notice();
        sideNoticeLabel_->setText(text(notice));
        sideNoticeLabel_->setVisible(!notice.empty());
    }
    refresh();
}

// --- skill picker answers --------------------------------------------------------------------------

void StudioAgentRestoreView::skillPicked(const QUuid& requestID, const NativeSkillCatalog::Selection& selection) {
    // An answer counts only for the request that is open now. One that belongs to a withdrawn or
    // replaced request has another id and is ignored without touching the controller.
    if (!skillPickerRequest_ || skillPickerRequest_->id != requestID) return;
    // Copied, because setSkillPickerRequest() below replaces the member that this would otherwise
    // refer to.
    const auto request = *skillPickerRequest_;
    auto& controller = *controller_;
    const auto& ids = controller.roleIDs();
    // The source is taken only if the draft is still the one the picker was opened for. If the
    // request noted revision 4 and the draft is now at 5, it is refused, even when the text reads
    // the same again. A changed role, a role no longer in the draft, another chat session or a
    // blocked draft also refuses it.
    const bool accepted = controller.text() == request.text && controller.revision() == request.revision &&
                          controller.selectedRoleID() == request.roleID &&
                          std::find(ids.begin(), ids.end(), request.roleID) != ids.end() && store_ &&
                          store_->conversations().activeChatSessionId() == request.sessionID &&
                          !skillDraftInteractionBlocked();
    if (accepted) {
        controller.select(selection);
        setSkillPickerRequest(std::nullopt);
    } else {
        // The request is withdrawn before cancel(), so whatever that call sets off finds no open
        // request.
        setSkillPickerRequest(std::nullopt);
        controller.cancel();
    }
}

void StudioAgentRestoreView::skillPickerCancelled(const QUuid& requestID) {
    // The same id check as in skillPicked(), so closing an outdated picker does not cancel the
    // work of a newer one.
    if (!skillPickerRequest_ || skillPickerRequest_->id != requestID) return;
    setSkillPickerRequest(std::nullopt);
    controller_->cancel();
}

} // namespace tavrix
