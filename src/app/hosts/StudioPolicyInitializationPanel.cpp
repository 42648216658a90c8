/*
 * Builds the contract section once and afterwards only redraws it from the controller's published
 * state. The buttons call the controller and alter no widget themselves; its changed signal leads
 * back to render(), which sets the texts and shows or hides the blocks. The declaration picker and
 * the plan block exclude each other, so the page leads from choosing a declaration to approving or
 * cancelling the plan made from it. The controller is held by reference and has to outlive the
 * panel.
 */
#include "app/hosts/StudioPolicyInitializationPanel.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/hosts/StudioPolicyInitializationController.hpp"
#include "app/kit/StudioPathLabel.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrix {

namespace {

namespace CP = NativeControlPlaneInitialization;

// The first text is shown, the second is the mode handed to preview(). The order counts: the first
// entry is the one selected when nothing else matches.
constexpr struct {
    const char* label;
    const char* value;
} policyDeclarations[] = {{"연결 선택", "connected"}, {"연결 해제 유지", "keep_detached"}};

// Wrapping keeps long lines from widening the page. Selectable is meant for the digests, which a
// person may want to copy and compare elsewhere.
QLabel* policyLine(QWidget* parent, const QFont& font, bool selectable = false) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setWordWrap(true);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

StudioPolicyInitializationPanel::StudioPolicyInitializationPanel(StudioPolicyInitializationController& controller,
                                                                 std::string mode, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QString::fromLatin1(identifier));
    const QFont callout = TavrixTypography::font(12);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* heading = policyLine(this, TavrixTypography::headline());
    heading->setText(QStringLiteral("Tavrix 운영 계약"));
    layout->addWidget(heading);
    status_ = policyLine(this, TavrixTypography::body());
    status_->setObjectName(QString::fromLatin1(statusIdentifier));
    layout->addWidget(status_);
    // The root is a path: cut in the middle where the page is narrow, whole in the tool tip.
    auto* root = new StudioPathLabel(StudioViewKit::text(controller_.root().string()), this);
    root->setWordWrap(true);
    root->setFont(TavrixTypography::caption());
    root->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(root);
    declared_ = policyLine(this, TavrixTypography::body());
    layout->addWidget(declared_);

    picker_ = new QComboBox(this);
    picker_->setObjectName(QString::fromLatin1(modeIdentifier));
    picker_->setAccessibleName(QStringLiteral("문맥 연결 선언"));
    for (const auto& declaration : policyDeclarations) {
        picker_->addItem(QString::fromUtf8(declaration.label), QString::fromLatin1(declaration.value));
        // Selects the entry just added, whose index is the count less one. A mode that matches
        // neither value leaves the combo box on its first entry, "connected".
        if (mode == declaration.value) picker_->setCurrentIndex(picker_->count() - 1);
    }
    layout->addWidget(picker_, 0, Qt::AlignLeft);
    preview_ = new QPushButton(QStringLiteral("계약 초기화 계획 확인"), this);
    preview_->setObjectName(QString::fromLatin1(previewIdentifier));
    // The mode is read at the click, so it follows the picker. The explicit this-> is needed
    // because the constructor's parameter of the same name hides the method.
    connect(preview_, &QPushButton::clicked, this, [this] { controller_.preview(this->mode()); });
    layout->addWidget(preview_, 0, Qt::AlignLeft);

    // Digests and both buttons share this parent, so one visibility switch covers them and
    // approval is offered only while a plan is displayed.
    planBlock_ = new QWidget(this);
    auto* plan = new QVBoxLayout(planBlock_);
    plan->setContentsMargins(0, 0, 0, 0);
    plan->setSpacing(8);
    planMode_ = policyLine(planBlock_, TavrixTypography::body());
    sourceDigest_ = policyLine(planBlock_, TavrixTypography::caption(), true);
    ownershipDigest_ = policyLine(planBlock_, TavrixTypography::caption(), true);
    planDigest_ = policyLine(planBlock_, TavrixTypography::caption(), true);
    auto* note = policyLine(planBlock_, callout);
    note->setText(QStringLiteral("계약이 없을 때만 새 파일을 만듭니다. 기존·부분 계약은 덮어쓰지 않습니다."));
    for (QWidget* line :
         {static_cast<QWidget*>(planMode_), static_cast<QWidget*>(sourceDigest_),
          static_cast<QWidget*>(ownershipDigest_), static_cast<QWidget*>(planDigest_), static_cast<QWidget*>(note)}) {
        plan->addWidget(line);
    }
    auto* buttons = new QHBoxLayout;
    auto* cancel = tavrixActionButton(new QPushButton(QStringLiteral("계획 취소"), planBlock_));
    cancel->setObjectName(QString::fromLatin1(cancelIdentifier));
    connect(cancel, &QPushButton::clicked, this, [this] { controller_.cancel(); });
    auto* approve = tavrixActionButton(new QPushButton(QStringLiteral("이 계획을 승인하고 처음 배치"), planBlock_));
    approve->setObjectName(QString::fromLatin1(approveIdentifier));
    // The digest this block shows, never one read again at the click.
    connect(approve, &QPushButton::clicked, this, [this] { controller_.approve(shownDigest_); });
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(approve);
    buttons->addStretch(1);
    plan->addLayout(buttons);
    layout->addWidget(planBlock_);

    readback_ = policyLine(this, TavrixTypography::body());
    layout->addWidget(readback_);
    message_ = policyLine(this, TavrixTypography::body());
    layout->addWidget(message_);
    auto* footnote = policyLine(this, TavrixTypography::caption());
    footnote->setText(QStringLiteral("계약·출처 해시 일치는 과거 승인이나 호스트 수신의 증거가 아닙니다."));
    StudioViewKit::tintText(footnote, TavrixDesign::Palette::textSecondary);
    layout->addWidget(footnote);
    auto* refresh = new QPushButton(QStringLiteral("계약 다시 확인"), this);
    refresh->setObjectName(QString::fromLatin1(refreshIdentifier));
    connect(refresh, &QPushButton::clicked, this, [this] { controller_.refresh(); });
    layout->addWidget(refresh, 0, Qt::AlignLeft);

    // Connected before the first render below, which is needed because creating a controller emits
    // nothing and the blocks would otherwise keep their initial visibility.
    connect(&controller_, &StudioPolicyInitializationController::changed, this,
            &StudioPolicyInitializationPanel::render);
    render();
}

// Returns the stored value and not the visible label, so the labels can be reworded without
// changing what is requested.
std::string StudioPolicyInitializationPanel::mode() const { return picker_->currentData().toString().toStdString(); }

QString StudioPolicyInitializationPanel::statusLabel(const StudioPolicyInitializationController& controller) {
    const auto& inspection = controller.inspection();
    // Covers three cases alike: nothing read yet, an operation in progress, since starting one
    // clears the inspection, and a contract that could not be read.
    if (!inspection) return QStringLiteral("계약 상태 미확인");
    // Without a default branch, compilers that check enum switches can point out a status added
    // later; the return after the switch catches values outside the enumeration.
    switch (inspection->status) {
    case CP::Status::notInitialized:
        return QStringLiteral("운영 계약 없음 · 초기화 계획 확인 가능");
    case CP::Status::partial:
        return QStringLiteral("부분 배치 · 파일 보존·확인 필요");
    case CP::Status::invalidPolicy:
        return QStringLiteral("계약 손상 또는 불일치 · 덮어쓰지 않음");
    case CP::Status::invalidIntent:
        return QStringLiteral("계약은 유효하지만 출처 기록 불일치 · 확인 필요");
    case CP::Status::validWithoutIntent:
        return QStringLiteral("유효한 계약 · 출처 기록 없음 · 과거 완료 미확인");
    case CP::Status::validWithMatchingIntent:
        return QStringLiteral("계약·출처 해시 일치 · 과거 완료 미확인");
    }
    return QStringLiteral("계약 상태 미확인");
}

void StudioPolicyInitializationPanel::render() {
    const auto& inspection = controller_.inspection();
    const auto& plan = controller_.plan();
    // Disables all child widgets together while an operation runs. The controller ignores calls
    // then anyway, so this shows the person what already holds.
    setEnabled(!controller_.busy());
    status_->setText(statusLabel(controller_));
    status_->setAccessibleName(status_->text());

    // Two optionals are tested in turn: there may be no inspection, or one that found no declared
    // mode. Only when both are present is the mode dereferenced.
    const bool declared = inspection && inspection->mode;
    declared_->setVisible(declared);
    if (declared) declared_->setText(QStringLiteral("현재 문맥 연결 선언: ") + StudioViewKit::text(*inspection->mode));

    // If planning fails on an absent contract, the inspection is present and the plan is not, so
    // the picker returns next to the message and another attempt is possible. During the operation
    // the inspection is empty and the picker is hidden.
    const bool offerPlan = inspection && inspection->status == CP::Status::notInitialized && !plan;
    picker_->setVisible(offerPlan);
    preview_->setVisible(offerPlan);

    planBlock_->setVisible(plan.has_value());
    // Updated in the same pass as the digest label, so the approve button sends what the label
    // displays. Without a plan it becomes empty, and the labels keep their old texts unseen in the
    // hidden block.
    shownDigest_ = plan ? plan->digest : std::string();
    if (plan) {
        planMode_->setText(QStringLiteral("계획의 연결 선언: ") + StudioViewKit::text(plan->mode));
        sourceDigest_->setText(QStringLiteral("번들 원본 SHA-256: ") +
                               StudioViewKit::text(plan->sourceActivationSHA256));
        ownershipDigest_->setText(QStringLiteral("소유권 계약 SHA-256: ") + StudioViewKit::text(plan->ownershipSHA256));
        planDigest_->setText(QStringLiteral("승인할 계획 SHA-256: ") + StudioViewKit::text(plan->digest));
    }

    const auto& result = controller_.result();
    // A receipt lasts only until the next operation or cancel, so this line speaks of the latest
    // approval and disappears after a refresh.
    readback_->setVisible(result.has_value());
    if (result) {
        // A receipt alone is not taken as proof: the flag inside it decides between confirmed and
        // unconfirmed.
        readback_->setText(QStringLiteral("이번 적용의 다시 읽기: ") +
                           (result->readbackVerified ? QStringLiteral("확인됨") : QStringLiteral("미확인")));
    }
    const auto& message = controller_.message();
    // Hidden when there is no message, so a notice from an earlier operation does not linger once
    // the controller has cleared it.
    message_->setVisible(message.has_value());
    if (message) message_->setText(StudioViewKit::text(*message));
}

} // namespace tavrix
