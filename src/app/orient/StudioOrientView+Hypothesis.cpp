// The hypothesis promotion: a hypothesis recorded as a decision and sent to the composer as a
// verification task.
#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/orient/StudioOrientKit.hpp"
#include "app/orient/StudioOrientView.hpp"
#include "app/store/StudioConversations.hpp"
#include "app/store/StudioNavigation.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavrix {

namespace OrientKit = StudioOrientKit;
namespace Named = TavrixDesign::Named;

// Builds the form whose input is held in the hypothesis members of the view. Each edit writes
// straight to its member, so promoteHypothesisAndDispatch reads the members and never the widgets.
// The promote button follows the title through refreshPromoteButton.
void StudioOrientView::buildHypothesisStage(QWidget* stage) {
    auto* column = new QVBoxLayout(stage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    (void)stageHeader(*column, QStringLiteral("가설 승격 스튜디오 (Hypothesis Promotion)"), stage);

    auto* content = new QWidget;
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(20, 20, 20, 20);
    form->setSpacing(16);
    auto* intro = new QVBoxLayout;
    intro->setSpacing(4);
    intro->addWidget(OrientKit::label(QStringLiteral("새로운 가설을 검증하고 공식 사실(Fact)로 승격합니다."), 12,
                                      QFont::Bold, OrientKit::primaryText(), content));
    intro->addWidget(
        OrientKit::label(QStringLiteral("Tavrix 거버넌스 원칙에 따라 가설은 실측 증거 표면(Evidence Surface)을 통해 "
                                        "기계적으로 증명된 후 불변 원장에 안착합니다."),
                         11, QFont::Normal, OrientKit::secondaryText(), content, OrientKit::Face::regular, true));
    form->addLayout(intro);
    // Ties one line edit to the QString member that receives its text, which lets a single loop
    // build all the text fields.
    struct Field {
        const char* suffix;
        const char* label;
        const char* placeholder;
        QString* value;
    };
    // The position in this table is also the index in hypothesisFields_, so that array needs a
    // place for every row here.
    const Field fields[] = {
        {"hypothesis.title", "1. 가설 명칭 (Hypothesis Title)",
         "예: 온디바이스 로컬 모델 응답 지연을 500ms 미만으로 단축", &hypothesisTitle_},
        {"hypothesis.premise", "2. 전제 및 현재 상태 (AS-IS Premise)", "현재 관찰된 사실 및 병목 현상 기술",
         &hypothesisPremise_},
        {"hypothesis.criteria", "3. 목표 달성 완료 조건 (TO-BE Target Criteria)",
         "달성 시 기계적으로 검증 가능한 완료 지표", &hypothesisTargetCriteria_},
        {"hypothesis.evidence", "4. 검증 증거 표면 경로 (Evidence Surface Path)",
         "예: ~/.local/share/Tavrix/state/latency-benchmark.json", &hypothesisEvidencePath_},
    };
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        const auto& field = fields[i];
        auto* group = new QVBoxLayout;
        group->setSpacing(6);
        group->addWidget(
            OrientKit::label(QString::fromUtf8(field.label), 11, QFont::Bold, OrientKit::primaryText(), content));
        auto* edit = new QLineEdit(content);
        applyStudioAccessibility(
            edit, {OrientKit::identifier(QString::fromUtf8(field.suffix)), QString::fromUtf8(field.label)});
        edit->setPlaceholderText(QString::fromUtf8(field.placeholder));
        // The pointer is copied because the table is local and gone when the signal comes. What it
        // points to is a member of the view, which is also the context object of the connection,
        // so the handler cannot run after the view is destroyed.
        QString* value = field.value;
        // The handler reaches promoteButton_, which is made further down. Nothing sets a text on
        // these edits while the form is being built, so it first runs when the button exists; a
        // setText placed after this connection would break that.
        connect(edit, &QLineEdit::textChanged, this, [this, value](const QString& text) {
            *value = text;
            refreshPromoteButton();
        });
        group->addWidget(edit);
        hypothesisFields_[i] = edit;
        form->addLayout(group);
    }
    auto* choices = new QHBoxLayout;
    choices->setSpacing(12);
    auto* typeGroup = new QVBoxLayout;
    typeGroup->setSpacing(4);
    typeGroup->addWidget(
        OrientKit::label(QStringLiteral("가설 분류"), 11, QFont::Bold, OrientKit::primaryText(), content));
    auto* type = new QComboBox(content);
    applyStudioAccessibility(type,
                             {OrientKit::identifier(QStringLiteral("hypothesis.type")), QStringLiteral("가설 분류")});
    type->setFixedWidth(160);
    // Items are added in the order of allCases, which lets the handler below turn a combo index
    // back into a type without comparing texts.
    for (const auto each : ProjectDecisionTypes::allCases) {
        const auto raw = ProjectDecisionTypes::rawValue(each);
        // The length is passed along with the pointer, so the conversion does not rely on a
        // terminating zero.
        type->addItem(QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
    }
    connect(type, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The combo box reports -1 when nothing is selected. Cast to an unsigned type, that would
        // index far outside the array.
        if (index >= 0) hypothesisType_ = ProjectDecisionTypes::allCases[static_cast<std::size_t>(index)];
    });
    typeGroup->addWidget(type);
    choices->addLayout(typeGroup);
    auto* ruleGroup = new QVBoxLayout;
    ruleGroup->setSpacing(4);
    ruleGroup->addWidget(OrientKit::label(QStringLiteral("결속 규율 (Aligned Rule)"), 11, QFont::Bold,
                                          OrientKit::primaryText(), content));
    auto* rule = new QLineEdit(hypothesisAlignedMust_, content);
    applyStudioAccessibility(rule,
                             {OrientKit::identifier(QStringLiteral("hypothesis.rule")), QStringLiteral("결속 규율")});
    rule->setPlaceholderText(QString::fromUtf8(defaultAlignedRule));
    connect(rule, &QLineEdit::textChanged, this, [this](const QString& text) { hypothesisAlignedMust_ = text; });
    ruleGroup->addWidget(rule);
    choices->addLayout(ruleGroup, 1);
    form->addLayout(choices);
    auto* actions = new QHBoxLayout;
    auto* reset = OrientKit::button(QStringLiteral("초기화"), "hypothesis.reset", 11, QFont::Normal,
                                    OrientKit::primaryText(), Qt::transparent, content);
    // Clears the text fields only; the type and the aligned rule keep their values. The members
    // need no reset of their own, because clearing a field that had text emits textChanged, which
    // empties its member and updates the promote button.
    connect(reset, &QPushButton::clicked, this, [this] {
        for (auto* field : hypothesisFields_)
            field->clear();
    });
    actions->addWidget(reset);
    actions->addStretch(1);
    promoteButton_ = OrientKit::button(QStringLiteral("✦ 가설 등록 및 검증 지시 전송 (Ctrl+2)"), "hypothesis.promote",
                                       11, QFont::Bold, Qt::white, Named::gray(), content, 14, 7, 6);
    connect(promoteButton_, &QPushButton::clicked, this, &StudioOrientView::promoteHypothesisAndDispatch);
    actions->addWidget(promoteButton_);
    form->addLayout(actions);
    form->addStretch(1);
    column->addWidget(OrientKit::scrolling(content, stage), 1);
    // Sets the button's first state from the title, once the button exists.
    refreshPromoteButton();
}

// Makes the promote button usable and purple when there is a title, and disabled and gray when
// there is none. The padding and radius repeat those it was built with, so the button keeps its
// shape when the color changes.
void StudioOrientView::refreshPromoteButton() {
    const bool enabled = !hypothesisTitle_.isEmpty();
    promoteButton_->setEnabled(enabled);
    OrientKit::restyleButton(promoteButton_, Qt::white, enabled ? Named::purple() : Named::gray(), Qt::transparent, 14,
                             7, 6);
}

// Works in two halves: it records the hypothesis as a decision, then sends the same input to the
// composer as a verification task. The first half calls refreshTimeline, so the timeline section
// must have been built before.
void StudioOrientView::promoteHypothesisAndDispatch() {
    // A title of nothing but spaces ends here, before a record is made or a task is sent.
    if (!OrientKit::hasContentBesideSpaces(hypothesisTitle_)) return;
    // The prefix tells promoted hypotheses apart from decisions entered in the timeline form,
    // which use "DEC-".
    auto record = newRecord("HYP-");
    record.title = hypothesisTitle_.toStdString();
    // An empty premise is written as "미지정", while the target is added as it stands. With no
    // premise and the target "500ms" this gives "전제: 미지정 | 목표: 500ms".
    record.contextSummary =
        "전제: " + (hypothesisPremise_.isEmpty() ? std::string("미지정") : hypothesisPremise_.toStdString()) +
        " | 목표: " + hypothesisTargetCriteria_.toStdString();
    record.rationale = hypothesisEvidencePath_.isEmpty() ? std::string("가설 승격 스튜디오를 통한 등록")
                                                         : "검증 표면: " + hypothesisEvidencePath_.toStdString();
    record.decisionType = hypothesisType_;
    record.alignedMust =
        hypothesisAlignedMust_.isEmpty() ? std::string("DPE Axiom 0") : hypothesisAlignedMust_.toStdString();
    // Goes to the front because refreshTimeline draws the records in vector order, which puts the
    // newest on top.
    decisionRecords_.insert(decisionRecords_.begin(), record);
    refreshTimeline();
    Q_EMIT decisionRecordsChanged();
    appendDecision(record, false);

    std::string task = "[가설 승격 및 검증 태스크 전송]\n• 가설명: " + hypothesisTitle_.toStdString() + "\n";
    // Optional inputs get a line only if they are filled in. With a title alone the task is the
    // heading, the name, an empty line and the closing request.
    if (!hypothesisPremise_.isEmpty()) task += "• 전제 (AS-IS): " + hypothesisPremise_.toStdString() + "\n";
    if (!hypothesisTargetCriteria_.isEmpty())
        task += "• 완료 조건 (TO-BE): " + hypothesisTargetCriteria_.toStdString() + "\n";
    if (!hypothesisEvidencePath_.isEmpty()) task += "• 검증 근거 표면: " + hypothesisEvidencePath_.toStdString() + "\n";
    task += "\n위 가설을 실측 데이터 기반으로 검증하고 결과를 보고해주세요.";
    // Checked only now, so without a conversation or navigation store the hypothesis is still
    // recorded and just the handover is left out.
    if (!conversations_ || !navigation_) return;
    conversations_->setComposerWhat(task);
    // The prompt draft gets the same text as the What field, and the view then opens the dispatch
    // stream, where citing a fact opens the composer.
    conversations_->setPromptDraft(task);
    navigation_->setActiveViewMode(StudioViewMode::dispatch);
    navigation_->setActiveSubScene(StudioSubScene::dispatchStream);
}

} // namespace tavrix
