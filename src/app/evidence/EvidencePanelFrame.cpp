/*
 * Builds the shared panel skeleton once, in the frame's constructor, and leaves two layouts open:
 * buttons_ for actions and summary_ for rows. A subclass passes its texts up, then calls addButton
 * and addRow from its own constructor and keeps the returned row pointers to push new values
 * later. Labels that follow the theme are registered in tints_, which the frame owns and a row
 * borrows only while it is built. The EvidenceReceipt helpers turn an optional receipt into
 * display text and fall back on a missing or wrongly typed member, so rows can be filled before
 * anything has run.
 */
#include "app/evidence/EvidencePanelFrame.hpp"

#include "app/design/TavrixPublication.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tavrix {

namespace {

using TavrixDesign::Palette::textSecondary;

QFont rowFont() { return TavrixTypography::font(10, QFont::Normal, TavrixTypography::Design::monospaced); }

// Plain text is forced because a QLabel otherwise guesses the format, and a value containing
// something like "<b>" would be rendered instead of shown. The label has no parent until a layout
// takes it.
QLabel* plainLabel(const QString& content, const QFont& font) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

} // namespace

EvidenceRow::EvidenceRow(const QString& label, const QString& value, Layout layout, StudioViewKit::Tints& tints,
                         QWidget* parent)
    : QWidget(parent), label_(plainLabel(label, rowFont())), value_(plainLabel(value, rowFont())) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Only centredNatural centres; topWrapping and topNatural both align to the top and differ in
    // how the value is sized.
    const Qt::Alignment vertical = layout == Layout::centredNatural ? Qt::AlignVCenter : Qt::AlignTop;
    StudioViewKit::fixWidthForText(label_, 90);
    label_->setAlignment(Qt::AlignLeft | vertical);
    value_->setAlignment(Qt::AlignLeft | vertical);
    if (layout == Layout::topWrapping) {
        // Wraps to its full height instead of being cut.
        value_->setWordWrap(true);
        // Vertical Minimum makes the size hint a floor, so the layout may give the text more
        // height but not squeeze it below that.
        value_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    } else {
        // Fixed in both directions keeps the value at its size hint; the spare width goes to the
        // stretch added at the end of the row.
        value_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Only the vertical alignment: a wrapping value fills the width left to it.
    row->addWidget(label_, 0, vertical);
    row->addWidget(value_, layout == Layout::topWrapping ? 1 : 0, vertical);
    if (layout != Layout::topWrapping) row->addStretch(1);
    tints.add(label_, textSecondary);
    tints.add(value_, textSecondary);
    // The accessible name is the label alone. The value travels in a property of its own, which
    // setValue has to keep in step with the visible text.
    setAccessibleName(label);
    setProperty("accessibilityValue", value);
}

void EvidenceRow::setValue(const QString& value) {
    value_->setText(value);
    setProperty("accessibilityValue", value);
}

QString EvidenceRow::label() const { return label_->text(); }
QString EvidenceRow::value() const { return value_->text(); }

EvidencePanelFrame::EvidencePanelFrame(const Texts& texts, QWidget* parent) : QWidget(parent) {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(new TavrixRoleBoundaryNote(TavrixContentRole::trustBoundary, texts.noteTitle, texts.noteDetail));

    buttons_ = new QHBoxLayout;
    buttons_->setContentsMargins(0, 0, 0, 0);
    buttons_->setSpacing(12);
    // Leading: whatever the panel adds goes before the stretch.
    buttons_->addStretch(1);
    stack->addLayout(buttons_);

    // Without a notice text notice_ stays null, which notice() and setNotice() both check: the
    // first then returns an empty string and the second does nothing.
    if (texts.notice) {
        notice_ = plainLabel(*texts.notice, TavrixTypography::font(12, QFont::Medium));
        notice_->setWordWrap(true);
        tints_.add(notice_, TavrixDesign::Palette::textPrimary);
        stack->addWidget(notice_);
    }

    auto* box =
        new StudioViewKit::Panel(TavrixDesign::Palette::panelBackground, 1, TavrixDesign::Palette::borderSubtle, 1, 8);
    StudioViewKit::identify(box, texts.summaryIdentifier);
    summary_ = new QVBoxLayout(box);
    summary_->setContentsMargins(16, 16, 16, 16);
    summary_->setSpacing(8);
    stack->addWidget(box);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TavrixPublicationSection(TavrixContentRole::evidenceRecord, texts.sectionTitle, content));

    tints_.apply();
    // The signal comes before the new theme is in place, so a direct call would read the old
    // colours; queuing delays apply until control is back in the event loop. Passing this as
    // context drops the connection when the frame is destroyed.
    connect(
        &TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this, [this] { tints_.apply(); },
        Qt::QueuedConnection);
}

// The last item is always the stretch from the constructor, so count() - 1 is the slot just before
// it. The first button sees a count of 1 and goes to index 0, the second sees 2 and goes to index
// 1.
void EvidencePanelFrame::addButton(QWidget* button) { buttons_->insertWidget(buttons_->count() - 1, button); }

// The summary box becomes the row's parent and owns it; rows_ and the returned pointer only refer
// to it. The constructor's apply ran before this row existed, hence another one here.
EvidenceRow* EvidencePanelFrame::addRow(const QString& label, const QString& value, EvidenceRow::Layout layout) {
    auto* row = new EvidenceRow(label, value, layout, tints_);
    summary_->addWidget(row);
    rows_.push_back(row);
    tints_.apply();
    return row;
}

QString EvidencePanelFrame::notice() const { return notice_ ? notice_->text() : QString(); }

void EvidencePanelFrame::setNotice(const QString& notice) {
    if (notice_) notice_->setText(notice);
}

namespace EvidenceReceipt {

// The type is checked before get, which would throw on a mismatch. With fallback "not_run", a
// status of 3 gives "not_run", while an empty string counts as a string and is returned as it is.
QString string(const std::optional<nlohmann::json>& receipt, const char* key, const char* fallback) {
    if (receipt && receipt->is_object()) {
        const auto found = receipt->find(key);
        if (found != receipt->end() && found->is_string()) {
            return QString::fromStdString(found->get<std::string>());
        }
    }
    return QString::fromUtf8(fallback);
}

bool isTrue(const std::optional<nlohmann::json>& receipt, const char* key) {
    if (!receipt || !receipt->is_object()) return false;
    const auto found = receipt->find(key);
    return found != receipt->end() && found->is_boolean() && found->get<bool>();
}

// A missing receipt, a missing member and a real false all read "false", so this text alone
// doesn't tell whether the check has run.
QString flag(const std::optional<nlohmann::json>& receipt, const char* key) {
    return isTrue(receipt, key) ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace EvidenceReceipt

} // namespace tavrix
