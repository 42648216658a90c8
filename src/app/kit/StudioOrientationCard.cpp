/*
 * Builds the card's heading, explanation and five text fields, and links each field to one binding
 * by its index. Typing goes from the editor to the binding; refresh() carries text the other way.
 * The field table, the bindings and the editors therefore have to keep the same order. The
 * constructor creates all editors before it calls refresh(), which uses every one of them.
 */
#include "app/kit/StudioOrientationCard.hpp"

#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPlainButton.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tavrix {

namespace Color = StudioSystemColor;

// The five bindings are stored in parameter order, which has to be that of `fields`: index 2, for
// instance, is both the `gap` binding and the "gap" row. Swapping two would make a field edit
// another field's text without any compile error, as all have the same type.
StudioOrientationCard::StudioOrientationCard(StudioBinding<QString> asIs, StudioBinding<QString> toBe,
                                             StudioBinding<QString> gap, StudioBinding<QString> assetPattern,
                                             StudioBinding<QString> stopline, std::function<void()> onDispatchToChat,
                                             QWidget* parent)
    : QWidget(parent), bindings_{std::move(asIs), std::move(toBe), std::move(gap), std::move(assetPattern),
                                 std::move(stopline)},
      onDispatchToChat_(std::move(onDispatchToChat)) {
    // Identifiers are plain ASCII and go through fromLatin1; the visible texts hold Korean and
    // need fromUtf8.
    applyStudioAccessibility(this, {QString::fromLatin1(identifier), QString::fromUtf8(heading)});
    auto* frame = new StudioPaintedPanel(
        {Color::role(QPalette::Highlight, 0.04), Color::role(QPalette::Highlight, 0.20), 1, 10}, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    // The rows are filled before they belong to a widget. Labels made without a parent get one
    // when the header joins the frame's column further down.
    auto* headingRow = new QHBoxLayout;
    headingRow->setSpacing(6);
    headingRow->addWidget(new StudioSymbolLabel(QStringLiteral("safari"), 13, Color::role(QPalette::WindowText)));
    auto* headingLabel = new QLabel(QString::fromUtf8(heading), frame);
    headingLabel->setFont(TavrixTypography::font(13, QFont::Bold));
    headingRow->addWidget(headingLabel);
    header->addLayout(headingRow);
    header->addStretch(1);
    // With an empty callback no button is made and dispatch_ stays null, so users of
    // dispatchButton() must check it.
    if (onDispatchToChat_) {
        dispatch_ = new StudioPlainButton(frame);
        dispatch_->setText(QString::fromUtf8(dispatchTitle));
        dispatch_->row()->setContentsMargins(10, 5, 10, 5);
        dispatch_->row()->setSpacing(4);
        dispatch_->row()->addWidget(
            new StudioSymbolLabel(QStringLiteral("arrow.right.circle.fill"), 11, Color::fixed(Qt::white)));
        // Symbol and title are child labels in the button's own row, coloured white to stand on
        // the highlight fill.
        auto* title = new QLabel(QString::fromUtf8(dispatchTitle));
        title->setFont(TavrixTypography::font(11, QFont::Bold));
        setStudioTextColor(title, Qt::white);
        dispatch_->row()->addWidget(title);
        dispatch_->setLook({Color::role(QPalette::Highlight), {}, 1, 6});
        applyStudioAccessibility(dispatch_,
                                 {QString::fromLatin1(dispatchIdentifier), QString::fromUtf8(dispatchTitle)});
        // The fields are neither checked nor cleared: the page composes the task from them.
        connect(dispatch_, &QAbstractButton::clicked, this, [this] {
            if (onDispatchToChat_) onDispatchToChat_();
        });
        header->addWidget(dispatch_);
    }
    column->addLayout(header);

    auto* explanationLabel = new QLabel(QString::fromUtf8(explanation), frame);
    explanationLabel->setFont(TavrixTypography::font(11));
    explanationLabel->setForegroundRole(QPalette::PlaceholderText);
    explanationLabel->setWordWrap(true);
    column->addWidget(explanationLabel);

    auto* fieldColumn = new QVBoxLayout;
    fieldColumn->setSpacing(8);
    // Each call also stores its editor in editors_, so the loop must finish before refresh() reads
    // that array.
    for (std::size_t i = 0; i < fields.size(); ++i)
        fieldColumn->addWidget(situationField(fields[i], i));
    column->addLayout(fieldColumn);
    refresh();
}

// Returns a box with the label and badge above a framed editor. The box starts as a child of the
// card and moves to the frame once the field column is added to the layout there.
QWidget* StudioOrientationCard::situationField(const Field& field, std::size_t index) {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* labels = new QHBoxLayout;
    labels->setSpacing(6);
    auto* label = new QLabel(QString::fromUtf8(field.label), box);
    label->setFont(TavrixTypography::font(11, QFont::DemiBold));
    labels->addWidget(label);
    auto* badge = new QLabel(QString::fromUtf8(field.badge), box);
    badge->setFont(TavrixTypography::font(9));
    badge->setForegroundRole(QPalette::PlaceholderText);
    labels->addWidget(badge);
    labels->addStretch(1);
    column->addLayout(labels);

    auto* frame =
        new StudioPaintedPanel({Color::role(QPalette::Base), Color::role(QPalette::WindowText, 0.08), 1, 5}, box);
    auto* inset = new QHBoxLayout(frame);
    inset->setContentsMargins(8, 5, 8, 5);
    auto* editor = new QLineEdit(frame);
    editor->setFrame(false);
    editor->setFont(TavrixTypography::font(11));
    editor->setPlaceholderText(QString::fromUtf8(field.placeholder));
    // The editor draws no frame or background of its own, so the painted panel around it looks
    // like the field.
    editor->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // The prefix and the table's word form the identifier: "gap" gives
    // "tavrix.orientation-card.field.gap".
    applyStudioAccessibility(editor, {QString::fromLatin1(fieldIdentifierPrefix) + QString::fromLatin1(field.word),
                                      QString::fromUtf8(field.label)});
    // Each keystroke changes only this field's text; Return submits nothing.
    connect(editor, &QLineEdit::textEdited, this, [this, index](const QString& text) { bindings_[index].set(text); });
    inset->addWidget(editor);
    column->addWidget(frame);
    editors_[index] = editor;
    return box;
}

void StudioOrientationCard::refresh() {
    for (std::size_t i = 0; i < editors_.size(); ++i) {
        const QString text = bindings_[i].get();
        // An equal text is left alone, since setText() would move the cursor to the end and clear
        // the undo history. This lets a page call refresh() in response to a keystroke without
        // disturbing the typing.
        if (editors_[i]->text() != text) editors_[i]->setText(text);
    }
}

} // namespace tavrix
