// The decision timeline: the list of decisions, the inline form and the notice of the last save.
#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioFlowLayout.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/orient/StudioOrientKit.hpp"
#include "app/orient/StudioOrientView.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrix {

namespace OrientKit = StudioOrientKit;
namespace Named = TavrixDesign::Named;
using DecisionType = ProjectDecisionRecord::DecisionType;

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// type. A value outside the listed ones falls through to gray.
QColor decisionTypeColor(DecisionType type) {
    switch (type) {
    case DecisionType::targetState:
        return Named::blue();
    case DecisionType::architecture:
        return Named::indigo();
    case DecisionType::constraint:
        return Named::orange();
    case DecisionType::valueChoice:
        return Named::purple();
    }
    return Named::gray();
}

// The type's raw value as display text, used both for the badge in a row and for the items of the
// form's combo box. Pointer and length are passed together, so no terminating zero is needed.
QString decisionTypeLabel(DecisionType type) {
    const auto raw = ProjectDecisionTypes::rawValue(type);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

// Draws one decision from the record alone, without touching the view. The row has no parent until
// refreshTimeline adds it to the list, and it keeps no reference to the record, so the record
// vector may change afterwards.
QWidget* decisionRow(const ProjectDecisionRecord& record) {
    const QColor tint = decisionTypeColor(record.decisionType);
    auto* row = new OrientKit::Panel(OrientKit::controlBackground(), 6);
    applyStudioAccessibility(
        row, {OrientKit::identifier(QStringLiteral("timeline.record.") + QString::fromStdString(record.decisionId))});
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(12);
    auto* mark = OrientKit::label(QStringLiteral("●"), 14, QFont::Normal, tint, row);
    mark->setFixedWidth(20);
    // Held at the top, so the dot stays beside the title when the texts to its right wrap to
    // several lines.
    layout->addWidget(mark, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    // The title takes the line up to its type and time, wraps on a narrow page, and they go on below it.
    auto* top = new StudioFlowLayout(nullptr, 6, 3);
    top->setFillsLines(true);
    top->addWidget(OrientKit::label(QString::fromStdString(record.title), 12, QFont::Bold, OrientKit::primaryText(),
                                    row, OrientKit::Face::regular, true));
    auto* badge = OrientKit::label(QStringLiteral("[") + decisionTypeLabel(record.decisionType) + QStringLiteral("]"),
                                   9, QFont::DemiBold, tint, row);
    // The tint is opaque and uses the short color form; the background is the same tint at 12
    // percent and needs the form that carries alpha.
    badge->setStyleSheet(QStringLiteral("color: %1; background: %2; padding: 1px 4px; border-radius: 3px;")
                             .arg(tint.name(), OrientKit::withAlpha(tint, 0.12).name(QColor::HexArgb)));
    top->addTrailingWidget(badge);
    top->addTrailingWidget(OrientKit::label(QString::fromStdString(record.timestamp), 10, QFont::Normal,
                                            OrientKit::secondaryText(), row, OrientKit::Face::monospaced));
    column->addLayout(top);
    column->addWidget(OrientKit::label(QString::fromStdString(record.contextSummary), 11, QFont::Normal,
                                       OrientKit::primaryText(), row, OrientKit::Face::regular, true));
    // The rationale and the rule it keeps, one under the other, each wrapping.
    auto* bottom = new QVBoxLayout;
    bottom->setSpacing(3);
    bottom->addWidget(OrientKit::label(QStringLiteral("근거: ") + QString::fromStdString(record.rationale), 10,
                                       QFont::Normal, OrientKit::secondaryText(), row, OrientKit::Face::regular, true));
    bottom->addWidget(OrientKit::label(QStringLiteral("• ") + QString::fromStdString(record.alignedMust), 10,
                                       QFont::Medium, OrientKit::secondaryText(), row, OrientKit::Face::regular, true));
    column->addLayout(bottom);
    // The stretch gives the text column all the width beside the fixed dot, which the wrapping
    // labels need.
    layout->addLayout(column, 1);
    return row;
}

} // namespace

// Builds the section in its visible order: header with the add button, notice, list of records,
// and the entry form. It also sets the widget members that refreshTimeline, refreshNotice and
// saveDecisionRecord use without a null check, so it has to run before any of them.
QWidget* StudioOrientView::contextDecisionTimelineSection() {
    auto* section = new OrientKit::Panel(OrientKit::windowBackground(), 10);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* header = new StudioFlowLayout(nullptr, 8, 6);
    header->setFillsLines(true);
    header->addWidget(OrientKit::label(QStringLiteral("프로젝트 맥락 & 가치 결정 장부 (Decision Timeline)"), 13,
                                       QFont::Bold, OrientKit::primaryText(), section, OrientKit::Face::regular, true));
    auto* add = OrientKit::button(QStringLiteral("⊕ 새 결정 기록"), "timeline.add", 11, QFont::Bold,
                                  OrientKit::accent(), Qt::transparent, section);
    // The add button opens and closes the form. The flag and the form's visibility are changed
    // together here, and likewise on cancel and save, so the next click starts from what is on
    // screen. The form is made further down, before any click can arrive.
    connect(add, &QPushButton::clicked, this, [this] {
        showAddDecisionSheet_ = !showAddDecisionSheet_;
        decisionForm_->setVisible(showAddDecisionSheet_);
    });
    header->addTrailingWidget(add);
    column->addLayout(header);

    // The row is always built and only shown or hidden later by refreshNotice, so its place
    // between the header and the list is fixed.
    noticeRow_ = new OrientKit::Panel(OrientKit::withAlpha(Named::green(), 0.12), 6, Qt::transparent, section);
    auto* notice = new QHBoxLayout(noticeRow_);
    notice->setContentsMargins(10, 5, 10, 5);
    noticeText_ = OrientKit::label(QString(), 11, QFont::Normal, Named::green(), noticeRow_);
    applyStudioAccessibility(noticeText_, {OrientKit::identifier(QStringLiteral("timeline.notice"))});
    notice->addWidget(OrientKit::label(QStringLiteral("✔"), 11, QFont::Normal, Named::green(), noticeRow_));
    notice->addWidget(noticeText_, 1);
    auto* close = OrientKit::button(QStringLiteral("닫기"), "timeline.notice.close", 11, QFont::Normal, Named::green(),
                                    Qt::transparent, noticeRow_);
    // Drops the notice itself and then redraws, so a later refreshNotice does not bring the closed
    // message back.
    connect(close, &QPushButton::clicked, this, [this] {
        recordedNotice_.reset();
        refreshNotice();
    });
    notice->addWidget(close);
    column->addWidget(noticeRow_);

    auto* list = new QWidget(section);
    recordList_ = new QVBoxLayout(list);
    recordList_->setContentsMargins(0, 0, 0, 0);
    recordList_->setSpacing(8);
    column->addWidget(list);

    decisionForm_ =
        new OrientKit::Panel(OrientKit::windowBackground(), 8, OrientKit::withAlpha(OrientKit::accent(), 0.3), section);
    auto* form = new QVBoxLayout(decisionForm_);
    form->setContentsMargins(10, 10, 10, 10);
    form->setSpacing(8);
    form->addWidget(OrientKit::label(QStringLiteral("새로운 프로젝트 결정 기록"), 12, QFont::Bold,
                                     OrientKit::primaryText(), decisionForm_));
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(
        OrientKit::label(QStringLiteral("유형"), 11, QFont::Normal, OrientKit::primaryText(), decisionForm_));
    auto* type = new QComboBox(decisionForm_);
    applyStudioAccessibility(type, {OrientKit::identifier(QStringLiteral("timeline.type")), QStringLiteral("유형")});
    type->setFixedWidth(130);
    for (const auto each : ProjectDecisionTypes::allCases)
        type->addItem(decisionTypeLabel(each));
    // Uses the enum value as a combo index, so the enumerators must count from 0 in the same order
    // as allCases. If the two orders differed, the box would show another type than the one that
    // gets saved.
    type->setCurrentIndex(static_cast<int>(selectedDecisionType_));
    // Connected after the box is filled and set. The first addItem moves the index from -1 to 0
    // and emits this signal, which would otherwise overwrite selectedDecisionType_ with the first
    // type.
    connect(type, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) selectedDecisionType_ = ProjectDecisionTypes::allCases[static_cast<std::size_t>(index)];
    });
    line->addWidget(type);
    decisionTitle_ = new QLineEdit(decisionForm_);
    applyStudioAccessibility(decisionTitle_,
                             {OrientKit::identifier(QStringLiteral("timeline.title")), QStringLiteral("결정 제목")});
    decisionTitle_->setPlaceholderText(QStringLiteral("결정 제목 (예: Rust 코어 엔진 도입)"));
    // The member always mirrors the field, so saving reads the member, and clearing the field also
    // empties it.
    connect(decisionTitle_, &QLineEdit::textChanged, this, [this](const QString& text) { newDecisionTitle_ = text; });
    line->addWidget(decisionTitle_, 1);
    form->addLayout(line);
    decisionDetail_ = new QLineEdit(decisionForm_);
    applyStudioAccessibility(decisionDetail_, {OrientKit::identifier(QStringLiteral("timeline.detail")),
                                               QStringLiteral("결정 배경 및 근거")});
    decisionDetail_->setPlaceholderText(QStringLiteral("결정 배경 및 근거 (왜 이 방향을 선택했는가?)"));
    connect(decisionDetail_, &QLineEdit::textChanged, this,
            [this](const QString& text) { newDecisionRationale_ = text; });
    form->addWidget(decisionDetail_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = OrientKit::button(QStringLiteral("취소"), "timeline.cancel", 11, QFont::Normal,
                                     OrientKit::primaryText(), Qt::transparent, decisionForm_);
    // Only hides the form. Text already typed stays in the fields and is there again when the form
    // is reopened.
    connect(cancel, &QPushButton::clicked, this, [this] {
        showAddDecisionSheet_ = false;
        decisionForm_->setVisible(false);
    });
    buttons->addWidget(cancel);
    auto* save = OrientKit::button(QStringLiteral("원장에 저장"), "timeline.save", 11, QFont::Normal, Qt::white,
                                   OrientKit::accent(), decisionForm_, 10, 4, 5);
    connect(save, &QPushButton::clicked, this, &StudioOrientView::saveDecisionRecord);
    buttons->addWidget(save);
    form->addLayout(buttons);
    // A child widget appears along with its parent unless it was hidden explicitly, so without
    // this the form would be open from the start.
    decisionForm_->setVisible(false);
    column->addWidget(decisionForm_);

    // The list and the notice are filled once their widgets exist, through the same two methods
    // that later changes use.
    refreshTimeline();
    refreshNotice();
    return section;
}

// Rebuilds the whole list from decisionRecords_, in vector order. Call it after each change to
// that vector, as the rows do not follow it by themselves.
void StudioOrientView::refreshTimeline() {
    // Taking an item out of the layout passes it to the caller without touching its widget, so the
    // row is retired and the item deleted separately.
    while (auto* item = recordList_->takeAt(0)) {
        StudioViewKit::retireWidget(item->widget());
        delete item;
    }
    for (const auto& record : decisionRecords_)
        recordList_->addWidget(decisionRow(record));
}

// Shows the notice exactly while recordedNotice_ holds a value. Without one the row is hidden and
// its text emptied, so an old message cannot flash up later.
void StudioOrientView::refreshNotice() {
    noticeRow_->setVisible(recordedNotice_.has_value());
    noticeText_->setText(recordedNotice_.value_or(QString()));
}

// Turns the form's input into a decision record, shows it, announces it and hands it to
// appendDecision, then empties and closes the form.
void StudioOrientView::saveDecisionRecord() {
    // A title that is empty or only spaces saves nothing and leaves the form open with its input,
    // so the user can go on typing.
    if (!OrientKit::hasContentBesideSpaces(newDecisionTitle_)) return;
    auto record = newRecord("DEC-");
    record.title = newDecisionTitle_.toStdString();
    // The detail field becomes the context text, shown directly below the title in the row. The
    // rationale and the aligned rule are fixed sentences for decisions entered by hand.
    record.contextSummary = newDecisionRationale_.toStdString();
    record.rationale = "프로젝트 방향성 일치 및 맥락 보존";
    record.decisionType = selectedDecisionType_;
    record.alignedMust = "Rule 10-A (맥락 완결성)";
    // Placed first so that the newest decision heads the timeline, and done before
    // refreshTimeline, which draws what the vector holds at that moment.
    decisionRecords_.insert(decisionRecords_.begin(), record);
    refreshTimeline();
    Q_EMIT decisionRecordsChanged();
    appendDecision(record, true);
    // Clearing comes after the record has taken its copies: it emits textChanged, whose handlers
    // empty newDecisionTitle_ and newDecisionRationale_ as well. The chosen type is kept for the
    // next entry.
    decisionTitle_->clear();
    decisionDetail_->clear();
    showAddDecisionSheet_ = false;
    decisionForm_->setVisible(false);
}

} // namespace tavrix
