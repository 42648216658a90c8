/*
 * Stacks a page's title over an optional wrapped description, both as plain text, and colours them
 * from the palette tokens at construction and again through followTheme().
 */
#include "app/kit/StudioPageChrome.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPlainButton.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;

} // namespace

// --- page header ------------------------------------------------------------------------------------

StudioPageHeader::StudioPageHeader(const QString& title, const std::optional<QString>& detail, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    title_ = new StudioHeadingLabel(title, this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(TavrixTypography::font(20, QFont::Bold));
    title_->setAccessibleName(title);
    column->addWidget(title_);
    // An absent and an empty detail are treated alike: detail_ stays null, and restyle() tests for
    // that before colouring it.
    if (detail && !detail->isEmpty()) {
        detail_ = new QLabel(*detail, this);
        detail_->setTextFormat(Qt::PlainText);
        detail_->setFont(TavrixTypography::font(13));
        // Long descriptions wrap to their full height rather than being cut.
        detail_->setWordWrap(true);
        column->addWidget(detail_);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The title must exist by now, since restyle() uses title_ without a null check. The colours
    // are copied into the labels' palettes, so a theme change needs another call.
    restyle();
    followTheme(this, [this] { restyle(); });
}

void StudioPageHeader::restyle() {
    setStudioTextColor(title_, Palette::textPrimary());
    if (detail_) setStudioTextColor(detail_, Palette::textSecondary());
}

} // namespace tavrix
