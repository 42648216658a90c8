/*
 * Keeps a two-line band whose labels are the only store of its title and detail: showPlace() fills
 * them and shows the band, clearPlace() empties and hides it, and the getters read the labels
 * back.
 */
#include "app/kit/StudioPlaceNote.hpp"

#include "app/design/TavrixTypography.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace tavrix {

StudioPlaceNote::StudioPlaceNote(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(2);
    title_ = new QLabel(this);
    title_->setFont(TavrixTypography::font(13, QFont::Bold));
    title_->setWordWrap(true);
    detail_ = new QLabel(this);
    detail_->setFont(TavrixTypography::font(11));
    detail_->setWordWrap(true);
    column->addWidget(title_);
    column->addWidget(detail_);
    hide();
}

void StudioPlaceNote::showPlace(const QString& identifier, const QString& title, const QString& detail) {
    // A lookup by object name finds the band under the latest place only, because each call
    // replaces the name before it.
    setObjectName(identifier);
    title_->setText(title);
    detail_->setText(detail);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    show();
}

void StudioPlaceNote::clearPlace() {
    setObjectName({});
    title_->clear();
    detail_->clear();
    hide();
}

QString StudioPlaceNote::title() const { return title_->text(); }
QString StudioPlaceNote::detail() const { return detail_->text(); }

} // namespace tavrix
