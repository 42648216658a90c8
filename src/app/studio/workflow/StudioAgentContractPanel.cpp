/*
 * Draws a role's contract controller as a foldable panel and sends the person's edits back to it.
 * Control runs in a loop: a widget's signal calls the controller, its changed() calls refresh(),
 * and refresh() reads the state afresh and writes it into the widgets. Four signals of the store's
 * workflow session enter the same loop. refresh() rebuilds the acceptance or risk section when the
 * contract's hash differs from the one last drawn, and otherwise updates the widgets in place, so
 * typing is not disturbed. A stop request takes a detour through a confirmation box, and its
 * conditions are checked again when the button is clicked.
 */
#include "app/studio/workflow/StudioAgentContractPanel.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioDisclosure.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/workflow/StudioAgentContractController.hpp"
#include "app/studio/workflow/StudioArtifactVerificationController.hpp"
#include "app/studio/workflow/StudioArtifactVerificationPanel.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;
using StudioViewKit::text;
using Design = TavrixTypography::Design;
using Controller = StudioAgentContractController;

namespace {

// Pairs a signal with its display text. rebuildRisk() makes one checkbox per entry and refresh()
// walks the same table, so a signal missing here could be neither marked nor shown.
struct SignalLabel {
    NativeAgentRiskSignal signal;
    const char* label;
};

// In the order of the signals' own listing.
constexpr std::array<SignalLabel, 7> signalLabels{{
    {NativeAgentRiskSignal::conflict, "충돌"},
    {NativeAgentRiskSignal::permissionDenied, "권한 부족"},
    {NativeAgentRiskSignal::approvalExpired, "승인 만료"},
    {NativeAgentRiskSignal::inputChanged, "입력 변경"},
    {NativeAgentRiskSignal::targetUnknown, "대상 불명"},
    {NativeAgentRiskSignal::partialWrite, "일부 쓰기·결과 불명"},
    {NativeAgentRiskSignal::timeout, "시간 초과"},
}};

QFont body() { return TavrixTypography::font(12); }

QLabel* line(const QString& content, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setFont(font);
    label->setWordWrap(true);
    // Role, criterion and policy text comes from the plan. Qt's default would guess whether it is
    // rich text and might render tags in it; plain text shows it literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* selectableLine(const QString& content, const QFont& font, QWidget* parent) {
    auto* label = line(content, font, parent);
    // Lets the person copy expected values and binding names by mouse or by keyboard.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// Returns the label it was given, so a call can wrap the label's creation inside addWidget().
QLabel* secondaryLabel(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Palette::textSecondary());
    label->setPalette(palette);
    return label;
}

QLabel* heading(const char* content, QWidget* parent) {
    return line(text(content), TavrixTypography::font(13, QFont::DemiBold), parent);
}

QFrame* agentContractPanelDivider(QWidget* parent) {
    auto* rule = new QFrame(parent);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Plain);
    return rule;
}

// Installs the layout on the host, which must not have one yet. Zero margins keep nested hosts
// from indenting their content step by step.
QVBoxLayout* column(QWidget* host, int spacing) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A destructive action's red title; a disabled button keeps the style's disabled colour.
void destructive(QAbstractButton* target) {
    QPalette palette = target->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::ButtonText, Palette::fail());
    target->setPalette(palette);
}

// The visible title doubles as the accessible name, so the two can't drift apart.
QPushButton* button(const QString& title, const QString& identifier, QWidget* parent) {
    auto* made = new QPushButton(title, parent);
    applyStudioAccessibility(made, {identifier, title});
    return made;
}

template <class Edit>
void setShown(Edit* edit, const QString& shown) {
    // Writing equal text again would move the cursor to the end. Someone typing in the middle of a
    // field triggers refresh() with each keystroke, and this comparison keeps the cursor where it
    // was.
    if (edit != nullptr && edit->text() != shown) edit->setText(shown);
}

} // namespace

// Shows a criterion's expected value as compact JSON with sorted keys. A failure becomes visible
// text in that one label instead of an exception that would break off the section's rebuild.
QString StudioAgentContractPanel::json(const NativeCanonicalJSON& value) {
    try {
        return StudioViewKit::text(PlatformJSON::compactSorted(value.toJSON(), PlatformJSON::Slash::unescaped));
    } catch (...) {
        GuiWorker::logFailure("agent contract summary", std::current_exception());
        return text("표시 오류 · 기준 재확인 필요");
    }
}

// The controller must not be null, as it is used at once. The artifact controller may be: one is
// then made from the store, if the store still exists.
StudioAgentContractPanel::StudioAgentContractPanel(StudioAgentContractController* controller, bool expanded,
                                                   StudioArtifactVerificationController* artifactController,
                                                   QWidget* parent)
    : QWidget(parent), controller_(controller) {
    // The panel takes ownership: the controller is destroyed along with the panel's other
    // children, whatever parent it had before.
    controller->setParent(this);
    const auto& roleID = controller->roleID();
    applyStudioAccessibility(this, {StudioViewKit::text("agent-contract.panel." + roleID)});
    auto* outer = column(this, 0);
    disclosure_ = new StudioDisclosure(text("완료 기준·위험 관측 검토"), expanded, this);
    applyStudioAccessibility(disclosure_->button(), {StudioViewKit::text("agent-contract.expand." + roleID),
                                                     text("완료 기준·위험 관측 검토")});
    outer->addWidget(disclosure_);
    auto* content = disclosure_->body();
    content->setFont(body());
    auto* rows = disclosure_->bodyLayout();
    rows->setSpacing(12);

    rows->addWidget(heading("선행 결과의 입력 연결", content));
    summary_ = selectableLine({}, body(), content);
    applyStudioAccessibility(summary_, {StudioViewKit::text("agent-contract.input-bindings." + roleID)});
    rows->addWidget(summary_);

    // A permanent host marks the section's place. rebuildAcceptance() swaps the widget inside it,
    // so a new section appears in the same spot and not at the end of the panel.
    auto* acceptanceHost = new QWidget(content);
    acceptanceHost_ = column(acceptanceHost, 12);
    rows->addWidget(acceptanceHost);
    rows->addWidget(agentContractPanelDivider(content));

    auto* store = controller->store();
    // With neither an artifact controller nor a store, the file check is left out while the
    // dividers on both sides remain.
    if (!artifactController && store) artifactController = new StudioArtifactVerificationController(*store, roleID);
    if (artifactController) {
        artifactPanel_ = new StudioArtifactVerificationPanel(artifactController, nullptr, content);
        rows->addWidget(artifactPanel_);
    }
    rows->addWidget(agentContractPanelDivider(content));

    auto* riskHost = new QWidget(content);
    // The same kind of fixed place for rebuildRisk().
    riskHost_ = column(riskHost, 12);
    rows->addWidget(riskHost);

    // Sits outside both rebuilt sections, so an operation's outcome stays readable when a contract
    // change replaces them.
    message_ = line({}, body(), content);
    applyStudioAccessibility(message_, {StudioViewKit::text("agent-contract.message." + roleID)});
    rows->addWidget(message_);

    connect(controller, &Controller::changed, this, &StudioAgentContractPanel::refresh);
    if (store) {
        // Receipts, role states and persistence problems change in the session without passing
        // through the controller, so its changed() alone would leave labels and buttons out of
        // date.
        for (auto changed : {&StudioWorkflowSession::agentWorkflowStatesChanged,
                             &StudioWorkflowSession::agentWorkflowPersistenceIssueChanged,
                             &StudioWorkflowSession::agentWorkflowAcceptanceReceiptsChanged,
                             &StudioWorkflowSession::agentWorkflowRiskReceiptsChanged})
            connect(&store->workflow(), changed, this, &StudioAgentContractPanel::refresh);
    }
    // Builds both sections for the first time, since neither widget exists yet.
    refresh();
}

StudioAgentContractPanel::~StudioAgentContractPanel() {
    // The embedded file check withdraws its receipt when it goes, after this body: neither the
    // store's announcement nor the controller's may reach this panel while it is taken apart.
    if (!controller_) return;
    // The controller is still alive at this point, being a child that the base class deletes after
    // this body, so the store can be reached through it.
    if (auto* store = controller_->store()) store->dropListener(*this);
    disconnect(controller_.data(), nullptr, this, nullptr);
}

bool StudioAgentContractPanel::isExpanded() const { return disclosure_ && disclosure_->isExpanded(); }

// --- sections --------------------------------------------------------------------------------------

void StudioAgentContractPanel::rebuildAcceptance() {
    // Replaces the whole section for the contract now in force. Labels and fields are created
    // empty; refresh() fills them right after this returns.
    StudioViewKit::retire(acceptance_);
    // The rows refer to widgets of the section being retired, so they go before new ones are
    // entered.
    criteria_.clear();
    auto& controller = *controller_;
    const auto& roleID = controller.roleID();
    const auto contract = controller.acceptance();
    // Recorded before the early return too. An absent contract is remembered as an empty hash, and
    // later refreshes don't rebuild the placeholder over and over.
    shownAcceptance_ = contract ? contract->sha256() : std::string();
    acceptance_ = new QWidget(acceptanceHost_->parentWidget());
    auto* rows = column(acceptance_, 12);
    if (!contract) {
        rows->addWidget(line(text(noCriteriaText), body(), acceptance_));
        acceptanceHost_->addWidget(acceptance_);
        return;
    }
    rows->addWidget(heading("완료 기준의 관측값 비교", acceptance_));
    rows->addWidget(line(text("빈 값은 미확인입니다. JSON의 true와 1은 다릅니다. 실수는 지원하지 않으며 반올림하지 "
                              "않습니다."),
                         body(), acceptance_));
    for (const auto& criterion : contract->criteria()) {
        // A copy, because the lambdas below keep it after the local contract is gone.
        const auto criterionID = criterion.criterionID;
        auto* block = new QWidget(acceptance_);
        auto* blockRows = column(block, 4);
        blockRows->addWidget(
            line(StudioViewKit::text(criterionID) + text(" · 산출물 ") + StudioViewKit::text(criterion.artifactID),
                 TavrixTypography::font(12, QFont::DemiBold), block));
        blockRows->addWidget(selectableLine(text("기대 JSON: ") + json(criterion.expected),
                                            TavrixTypography::font(12, QFont::Normal, Design::monospaced), block));
        // States the rule, the source, the author and the version the criterion carries, so the
        // person can see which source the field below should name.
        blockRows->addWidget(secondaryLabel(selectableLine(
            text("규칙: ") + StudioViewKit::text(criterion.rule) + text(" · 출처: ") +
                StudioViewKit::text(criterion.evidenceSource) + text(" · 작성자: ") +
                StudioViewKit::text(criterion.author) + text(" · 버전: ") + StudioViewKit::text(criterion.version),
            body(), block)));
        CriterionRow row;
        row.value = new QLineEdit(block);
        row.value->setPlaceholderText(text("관측 JSON 값"));
        applyStudioAccessibility(row.value,
                                 {StudioViewKit::text("agent-contract.value." + roleID + "." + criterionID)});
        // textEdited fires for the person's typing and not for setText(), so refresh() can fill
        // the field without calling back into the controller.
        connect(row.value, &QLineEdit::textEdited, this, [this, criterionID](const QString& typed) {
            if (controller_) controller_->setValue(criterionID, typed.toStdString());
        });
        blockRows->addWidget(row.value);
        row.source = new QLineEdit(block);
        row.source->setPlaceholderText(text("관측 근거 출처"));
        applyStudioAccessibility(row.source,
                                 {StudioViewKit::text("agent-contract.source." + roleID + "." + criterionID)});
        // The source is stored apart from the value; a source typed for a blank value has no
        // effect, as compare() skips that criterion.
        connect(row.source, &QLineEdit::textEdited, this, [this, criterionID](const QString& typed) {
            if (controller_) controller_->setSource(criterionID, typed.toStdString());
        });
        blockRows->addWidget(row.source);
        row.check = line({}, body(), block);
        applyStudioAccessibility(row.check,
                                 {StudioViewKit::text("agent-contract.check." + roleID + "." + criterionID)});
        blockRows->addWidget(row.check);
        rows->addWidget(block);
        // Filed under the criterion ID, the key that refresh() uses for typed values, sources and
        // the receipt's checks alike.
        criteria_[criterionID] = row;
    }
    auto* compare = button(text("관측값 비교"), StudioViewKit::text("agent-contract.compare." + roleID), acceptance_);
    // The button stays enabled without regard to the fields. If the contract is gone by the time
    // of the click, compare() answers with its refusal message.
    connect(compare, &QPushButton::clicked, this, [this] {
        if (controller_) controller_->compare();
    });
    rows->addWidget(compare, 0, Qt::AlignLeft);
    // The verdict for the role as a whole, below the per-criterion lines.
    acceptanceStatus_ = line({}, body(), acceptance_);
    applyStudioAccessibility(acceptanceStatus_, {StudioViewKit::text("agent-contract.acceptance-status." + roleID)});
    rows->addWidget(acceptanceStatus_);
    acceptanceHost_->addWidget(acceptance_);
}

void StudioAgentContractPanel::rebuildRisk() {
    // Follows the same pattern as rebuildAcceptance(): retire the old section, note the hash,
    // build the new widgets and leave their state to refresh().
    StudioViewKit::retire(risk_);
    signalBoxes_.clear();
    auto& controller = *controller_;
    const auto& roleID = controller.roleID();
    const auto contract = controller.risk();
    shownRisk_ = contract ? contract->sha256() : std::string();
    risk_ = new QWidget(riskHost_->parentWidget());
    auto* rows = column(risk_, 12);
    if (!contract) {
        rows->addWidget(line(text(noPolicyText), body(), risk_));
        riskHost_->addWidget(risk_);
        return;
    }
    // A reference into the local contract, so it may be used within this function but must not be
    // captured by the handlers below.
    const auto& policy = contract->policy();
    rows->addWidget(heading("위험 관측 제출", risk_));
    // Effects are shown by their text names joined with commas: two effects named "a" and "b" read
    // "a, b".
    QStringList effects;
    for (const auto effect : policy.effects)
        effects << StudioViewKit::text(NativeAgentRisk::text(effect));
    rows->addWidget(selectableLine(text("행위: ") + effects.join(QStringLiteral(", ")) + text(" · 자료: ") +
                                       StudioViewKit::text(NativeAgentRisk::text(policy.dataClassification)),
                                   body(), risk_));
    rows->addWidget(
        selectableLine(text("복구 담당: ") + StudioViewKit::text(policy.recoveryOwner) + text(" · 재시도: ") +
                           StudioViewKit::text(NativeAgentRisk::text(policy.retryPolicy)) + text(" · 자동 재시도 없음"),
                       body(), risk_));
    for (const auto& [signal, label] : signalLabels) {
        const std::string raw(NativeAgentRisk::text(signal));
        auto* box = new QCheckBox(text(label), risk_);
        applyStudioAccessibility(box,
                                 {StudioViewKit::text("agent-contract.signal." + roleID + "." + raw), text(label)});
        // clicked comes from the person and is not sent by setChecked(), so refresh() can set the
        // boxes without starting another round. The signal is copied into the capture because it
        // is a structured binding of the loop.
        connect(box, &QCheckBox::clicked, this, [this, signal = signal](bool on) {
            if (controller_) controller_->setSignal(signal, on);
        });
        rows->addWidget(box);
        // Keyed by the signal's text, which refresh() derives again from the same table to find
        // the box.
        signalBoxes_[raw] = box;
        // Policies list stop conditions by signal text and need not cover every signal; one
        // without a rule gets its checkbox and no line about the stop action.
        if (const auto rule = policy.stopConditions.find(raw); rule != policy.stopConditions.end()) {
            rows->addWidget(secondaryLabel(
                line(text("중단 동작: ") + StudioViewKit::text(NativeAgentRisk::text(rule->second.action)) +
                         text(" · 예상 상태: ") + StudioViewKit::text(rule->second.expectedState),
                     body(), risk_)));
        }
    }
    noSignals_ = new QCheckBox(text("중단 신호가 없다고 명시적으로 보고"), risk_);
    applyStudioAccessibility(noSignals_, {StudioViewKit::text("agent-contract.no-signals." + roleID),
                                          text("중단 신호가 없다고 명시적으로 보고")});
    connect(noSignals_, &QCheckBox::clicked, this, [this](bool on) {
        if (!controller_) return;
        if (on) {
            // Reporting "none" clears the marks, so the two statements don't stand together. Each
            // setter emits changed(): the first refresh still shows the old marks, and the second
            // one clears the boxes.
            controller_->setReportsNoSignals(true);
            controller_->setMarkedSignals({});
        } else {
            // Taking the report back restores no marks, so submission is disabled again until
            // something is marked or reported.
            controller_->setReportsNoSignals(false);
        }
    });
    rows->addWidget(noSignals_);

    // Created without a parent; addLayout() below hands it to the section's column.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    submitRisk_ = button(text("위험 관측 제출"), StudioViewKit::text("agent-contract.submit-risk." + roleID), risk_);
    connect(submitRisk_, &QPushButton::clicked, this, [this] {
        if (controller_) controller_->submitRisk();
    });
    // Not tied to a receipt being present. The controller decides at the click and refuses when
    // the plan has changed.
    auto* withdraw = button(text("관측 철회"), StudioViewKit::text("agent-contract.withdraw-risk." + roleID), risk_);
    connect(withdraw, &QPushButton::clicked, this, [this] {
        if (controller_) controller_->withdrawRisk();
    });
    buttons->addWidget(submitRisk_);
    buttons->addWidget(withdraw);
    buttons->addStretch(1);
    rows->addLayout(buttons);

    riskStatus_ = line({}, body(), risk_);
    applyStudioAccessibility(riskStatus_, {StudioViewKit::text("agent-contract.risk-status." + roleID)});
    rows->addWidget(riskStatus_);
    rows->addWidget(
        secondaryLabel(line(text("실행 중 새 위험을 보고해도 자동 취소하지 않습니다. 취소가 필요하면 역할의 취소 "
                                 "요청을 사용하세요."),
                            body(), risk_)));
    reviewStop_ = tavrixActionButton(new QPushButton(text("이 역할 중단 검토"), risk_));
    applyStudioAccessibility(reviewStop_,
                             {StudioViewKit::text("agent-contract.review-risk-stop." + roleID),
                              text("이 역할 중단 검토"), std::nullopt,
                              text("현재 역할의 중단 신호를 확인한 뒤 별도로 중단을 요청합니다. 요청만으로 실제 종료나 "
                                   "효과 복구가 확인되지는 않습니다.")});
    destructive(reviewStop_);
    // Opens the confirmation and requests nothing yet; the request itself is made from the box's
    // own button.
    connect(reviewStop_, &QPushButton::clicked, this, &StudioAgentContractPanel::reviewRiskStop);
    rows->addWidget(reviewStop_, 0, Qt::AlignLeft);
    riskHost_->addWidget(risk_);
}

// --- stop confirmation -----------------------------------------------------------------------------

void StudioAgentContractPanel::reviewRiskStop() {
    // Only one box may be open at a time. The conditions are asked again because the button's
    // enabled state dates from the last refresh.
    if (!controller_ || confirmRiskStop_ || !controller_->canRequestRiskStop()) return;
    confirmRiskStop_ = true;
    const auto& roleID = controller_->roleID();
    confirmation_ =
        new QMessageBox(QMessageBox::Warning, StudioViewKit::text(roleID) + text(" 역할의 중단을 요청할까요?"),
                        StudioViewKit::text(roleID) + text(" 역할의 중단을 요청할까요?"), QMessageBox::NoButton, this);
    confirmation_->setInformativeText(
        text("현재 역할에 취소를 요청하고 대기 중인 후속 역할을 막습니다. 프로세스 종료는 "
             "별도로 확인하며, 이미 발생한 외부 효과를 되돌리지 않습니다."));
    // Remembered so that refresh() can disable it while the box is open, for example when the role
    // stops running before the person decides.
    confirmStop_ =
        tavrixActionButton(confirmation_->addButton(text("이 역할 중단 요청"), QMessageBox::DestructiveRole));
    auto* back = confirmation_->addButton(text("돌아가기"), QMessageBox::RejectRole);
    // Enter and Escape both lead back, so a stray key press does not stop a role.
    confirmation_->setDefaultButton(back);
    confirmation_->setEscapeButton(back);
    destructive(confirmStop_);
    connect(confirmation_, &QMessageBox::buttonClicked, this, [this](QAbstractButton* clicked) {
        // Worked out before closeConfirmation(), which clears confirmStop_ and would make the
        // comparison fail. The state may have moved on while the box was open, so the click alone
        // is not enough.
        const bool stop =
            clicked != nullptr && clicked == confirmStop_.data() && controller_ && controller_->canRequestRiskStop();
        closeConfirmation();
        // Called after the box is closed, because the request emits changed() and refresh() should
        // then find no confirmation. The controller is known to be present, as stop includes that
        // test.
        if (stop) controller_->requestRiskStop();
    });
    // Covers endings that bring no button click. After a click the pointer is already null, and
    // this second call merely lowers the flag again.
    connect(confirmation_, &QMessageBox::finished, this, [this] { closeConfirmation(); });
    // open() returns at once instead of waiting, so the answer arrives through the two connections
    // above, which have to be in place first.
    confirmation_->open();
    refresh();
}

void StudioAgentContractPanel::closeConfirmation() {
    // Lowered even when the box is already gone, or reviewRiskStop() would refuse to open another.
    confirmRiskStop_ = false;
    if (auto* box = confirmation_.data()) {
        // Cleared before hide(), so anything that runs as a result finds no box and can't close it
        // twice.
        confirmation_ = nullptr;
        confirmStop_ = nullptr;
        box->hide();
        // This runs inside the box's own signals. Deleting it directly would destroy the sender in
        // the middle of its emission.
        box->deleteLater();
    }
}

// --- drawing ---------------------------------------------------------------------------------------

void StudioAgentContractPanel::refresh() {
    // The one place where controller state reaches the widgets. It may run at any time after
    // construction, so it starts by checking that the controller still exists.
    if (!controller_) return;
    auto& controller = *controller_;
    summary_->setText(StudioViewKit::text(controller.inputBindingSummary()));

    const auto acceptance = controller.acceptance();
    // The null test covers the first call: without a contract both hashes are empty and equal, and
    // the placeholder would not be built. Later, a shown hash "a1" against a vanished contract
    // differs once, triggers one rebuild, and then matches.
    if (!acceptance_ || shownAcceptance_ != (acceptance ? acceptance->sha256() : std::string())) rebuildAcceptance();
    if (acceptance) {
        const auto receipt = controller.acceptanceReceipt();
        for (const auto& [criterionID, row] : criteria_) {
            const auto value = controller.values().find(criterionID);
            setShown(row.value.data(),
                     value == controller.values().end() ? QString() : StudioViewKit::text(value->second));
            const auto source = controller.sources().find(criterionID);
            setShown(row.source.data(),
                     source == controller.sources().end() ? QString() : StudioViewKit::text(source->second));
            // Stays empty when there is no receipt or the receipt has no entry for this criterion;
            // acceptanceLabel() shows both as unconfirmed.
            std::optional<std::string> check;
            if (receipt) {
                if (const auto found = receipt->checks.find(criterionID); found != receipt->checks.end())
                    check = found->second;
            }
            if (row.check) row.check->setText(StudioViewKit::text(Controller::acceptanceLabel(check)));
        }
        if (acceptanceStatus_)
            acceptanceStatus_->setText(StudioViewKit::text(
                Controller::acceptanceLabel(receipt ? std::optional<std::string>(receipt->status) : std::nullopt)));
    }

    const auto risk = controller.risk();
    if (!risk_ || shownRisk_ != (risk ? risk->sha256() : std::string())) rebuildRisk();
    if (risk) {
        for (const auto& [signal, label] : signalLabels) {
            // find() rather than operator[], so that a signal without a box adds no empty entry.
            const auto found = signalBoxes_.find(std::string(NativeAgentRisk::text(signal)));
            if (found != signalBoxes_.end() && found->second)
                found->second->setChecked(controller.markedSignals().contains(signal));
        }
        if (noSignals_) noSignals_->setChecked(controller.reportsNoSignals());
        if (submitRisk_) submitRisk_->setEnabled(controller.canSubmitRisk());
        if (riskStatus_) riskStatus_->setText(StudioViewKit::text(controller.riskStatusLabel()));
        if (reviewStop_) reviewStop_->setEnabled(controller.canRequestRiskStop());
    }
    // Outside the block above on purpose: when the risk contract disappears while the box is open,
    // canRequestRiskStop() turns false and the stop button must still be disabled.
    if (confirmStop_) confirmStop_->setEnabled(controller.canRequestRiskStop());

    message_->setText(controller.message() ? StudioViewKit::text(*controller.message()) : QString());
    // Hidden until the controller has a message, so an unused panel shows no blank row at the
    // bottom.
    message_->setVisible(controller.message().has_value());
}

} // namespace tavrix
