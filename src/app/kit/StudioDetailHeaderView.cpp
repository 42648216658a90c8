/*
 * Builds a pane header from a title, an optional badge and subtitle, and one button for each
 * action, then paints its background and divider. The constructor puts the texts and the buttons
 * in two boxes of a flow layout, so the height needed depends on the width. resizeEvent notices
 * when the current height no longer suits the width and calls updateGeometry; the enclosing layout
 * then asks sizeHint, which answers for the present width.
 */
#include "app/kit/StudioDetailHeaderView.hpp"

#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioFlowLayout.hpp"
#include "app/kit/StudioPathLabel.hpp"
#include "app/kit/StudioPlainButton.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace tavrix {

namespace Color = StudioSystemColor;

StudioDetailHeaderView::StudioDetailHeaderView(const QString& title, const std::optional<QString>& subtitle,
                                               const std::optional<QString>& badgeText, const QColor& badgeColor,
                                               std::vector<HeaderAction> actions, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QString::fromLatin1(identifier));
    // The texts and the buttons share one line while it holds them; in a narrow pane the buttons
    // go on below, at the trailing edge, and the title keeps the whole width.
    auto* row = new StudioFlowLayout(this, 12, 8);
    row->setContentsMargins(16, 12, 16, 12);
    row->setFillsLines(true);

    auto* textBox = new QWidget(this);
    auto* texts = new QVBoxLayout(textBox);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    title_ = new QLabel(title, this);
    // Plain text keeps a title that contains markup characters from being read as rich text.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(TavrixTypography::font(17, QFont::Bold));
    title_->setWordWrap(true);
    titleRow->addWidget(title_);
    if (badgeText) {
        badge_ = new QLabel(*badgeText, this);
        badge_->setObjectName(QStringLiteral("tavrix.detail-header.badge"));
        badge_->setTextFormat(Qt::PlainText);
        badge_->setFont(TavrixTypography::font(10, QFont::Bold));
        // The background is the badge's own colour at 12 percent opacity. HexArgb carries that
        // alpha into the style sheet; the plain hex form would drop it and hide the text against
        // its own colour.
        QColor tint = badgeColor;
        tint.setAlphaF(0.12);
        badge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; "
                                             "padding: 2px 6px; }")
                                  .arg(badgeColor.name(QColor::HexArgb), tint.name(QColor::HexArgb)));
        titleRow->addWidget(badge_, 0, Qt::AlignVCenter);
    }
    // Takes the spare width, so the badge stays beside the title.
    titleRow->addStretch(1);
    // Adding the row to the box's layout also makes the title and badge children of textBox,
    // although they were created with the header as parent.
    texts->addLayout(titleRow);
    if (subtitle) {
        auto* line = new StudioPathLabel(QString(), this);
        line->setObjectName(QStringLiteral("tavrix.detail-header.subtitle"));
        line->setFont(TavrixTypography::font(11, QFont::Normal, TavrixTypography::Design::monospaced));
        line->setForegroundRole(QPalette::PlaceholderText);
        // One line: a long subtitle is cut, not wrapped (its paths in the middle, the rest at the
        // end, with "…"); the whole of it is the tool tip.
        line->setWordWrap(false);
        line->setWholeText(*subtitle);
        subtitle_ = line;
        texts->addWidget(subtitle_);
    }
    row->addWidget(textBox);

    auto* buttonBox = new QWidget(this);
    auto* buttons = new QHBoxLayout(buttonBox);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    for (auto& action : actions) {
        auto* button = new StudioPlainButton(this);
        button->setText(action.title);
        button->row()->setContentsMargins(10, 5, 10, 5);
        button->row()->setSpacing(4);
        // Colours the icon only. The label gets white separately below when the action is primary,
        // so a change of colour has to be made in both places.
        const auto textColor = action.isPrimary ? Color::fixed(Qt::white) : Color::role(QPalette::WindowText);
        if (!action.icon.isEmpty()) button->row()->addWidget(new StudioSymbolLabel(action.icon, 12, textColor));
        auto* label = new QLabel(action.title);
        label->setTextFormat(Qt::PlainText);
        label->setFont(TavrixTypography::font(12, action.isPrimary ? QFont::DemiBold : QFont::Normal));
        if (action.isPrimary) setStudioTextColor(label, Qt::white);
        button->row()->addWidget(label);
        button->setLook(
            action.isPrimary
                ? StudioPlainButton::Look{Color::role(QPalette::Highlight), Color::fixed(Qt::transparent), 1, 6}
                : StudioPlainButton::Look{Color::role(QPalette::Base), Color::role(QPalette::WindowText, 0.15), 1, 6});
        button->setProperty("isPrimary", action.isPrimary);
        // Only identifier and label are given, so this call also clears the button's description,
        // tool tip and value.
        applyStudioAccessibility(button, {action.accessibilityIdentifier, action.title});
        // The callback is moved out of the header's own copy of the actions, so action.action must
        // not be used after this. An empty callback makes the click do nothing, and the connection
        // ends with the header.
        connect(button, &QAbstractButton::clicked, this, [run = std::move(action.action)] {
            if (run) run();
        });
        buttons->addWidget(button);
        buttons_.push_back(button);
    }
    // Without buttons the box never enters the layout; left visible, it would show as an unmanaged
    // child lying over the header.
    if (!buttons_.empty())
        row->addTrailingWidget(buttonBox);
    else
        buttonBox->hide();
    // Maximum makes the hint's height an upper limit, so spare vertical space goes elsewhere and
    // sizeHint has to be right for wrapped content.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

QSize StudioDetailHeaderView::sizeHint() const {
    QSize hint = QWidget::sizeHint();
    // Before the first sizing the width can be 0 and the plain hint stands. Afterwards the larger
    // height wins: with a hint of 50 and 84 needed at the current width, 84 is reported. A
    // heightForWidth of -1 leaves the hint as it is.
    if (width() > 0) hint.setHeight(std::max(hint.height(), heightForWidth(width())));
    return hint;
}

void StudioDetailHeaderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width may move the buttons to a line of their own, or back.
    if (height() != heightForWidth(width())) updateGeometry();
}

void StudioDetailHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Filled first, since the divider is drawn on top: in a header 60 high it covers row 59,
    // inside the 12 pixel bottom margin and so clear of the content.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // The divider lies over the bottom edge.
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

} // namespace tavrix
