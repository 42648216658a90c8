#include "settings/StudioSettingsHubView.hpp"

#include "design/TavrixDesign.hpp"
#include "design/TavrixIcons.hpp"
#include "design/TavrixTypography.hpp"
#include "settings/TavrixSettingsStructure.hpp"
#include "studio/StudioAccessibility.hpp"
#include "studio/StudioDispatchView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;
using Category = TavrixSettingsHubManager::SettingsCategory;

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

QString escapedName(QString name) { return name.replace(QLatin1Char('.'), QStringLiteral("\\.")); }

} // namespace

StudioSettingsHubView::StudioSettingsHubView(TavrixSettingsHubManager& hub, QWidget* parent)
    : QWidget(parent), hub_(&hub) {
    setObjectName(QString::fromLatin1(identifier));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(makeNavigation());

    pages_ = new QStackedWidget(this);
    for (const auto category : TavrixSettingsHubManager::allCategories) {
        QWidget* content = category == Category::updates ? makeUpdatesPage() : makePlaceholderPage(category);
        content->setObjectName(QStringLiteral("settings.page.") + text(caseName(category)));
        pages_->addWidget(content);
        pageOf_[category] = content;
    }
    row->addWidget(pages_, 1);

    connect(&hub, &TavrixSettingsHubManager::selectedCategoryChanged, this, &StudioSettingsHubView::syncSelection);
    syncSelection();
}

QWidget* StudioSettingsHubView::currentPage() const { return pages_->currentWidget(); }

QWidget* StudioSettingsHubView::page(Category category) const { return pageOf_.at(category); }

QWidget* StudioSettingsHubView::makeNavigation() {
    auto* navigation = new QWidget(this);
    navigation->setObjectName(QStringLiteral("settings.navigation"));
    navigation->setFixedWidth(184);
    auto* column = new QVBoxLayout(navigation);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    for (const auto& group : TavrixSettingsStructure::groups()) {
        auto* header = new QLabel(text(group.title), navigation);
        header->setObjectName(QStringLiteral("settings.group.") + text(group.id));
        header->setFont(TavrixTypography::font(11, QFont::DemiBold));
        header->setStyleSheet(
            QStringLiteral("color: %1; padding: 10px 8px 4px 8px;").arg(Palette::textSecondary().name()));
        column->addWidget(header);
        for (const auto category : group.categories) {
            const QString symbol = text(iconName(category));
            auto* button = new QToolButton(navigation);
            applyStudioAccessibility(button, {QStringLiteral("settings.category.") + text(caseName(category)),
                                              text(displayTitle(category))});
            button->setText(text(displayTitle(category)));
            button->setIcon(TavrixIcons::icon(symbol));
            button->setProperty(TavrixIcons::symbolProperty, symbol);
            button->setIconSize(QSize(16, 16));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setCheckable(true);
            button->setAutoRaise(true);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            button->setFont(TavrixTypography::font(13));
            button->setStyleSheet(
                QStringLiteral("#%1 { text-align: left; padding: 6px 8px; border-radius: 6px; color: %2; }"
                               "#%1:checked { background: %3; }")
                    .arg(escapedName(button->objectName()), Palette::textPrimary().name(),
                         Palette::layerBackground().name()));
            connect(button, &QToolButton::clicked, this, [this, category] {
                if (hub_) hub_->setSelectedCategory(category);
                // A hub that keeps another selection keeps its row marked.
                syncSelection();
            });
            column->addWidget(button);
            rowOf_[category] = button;
        }
    }
    column->addStretch(1);
    return navigation;
}

QWidget* StudioSettingsHubView::makePlaceholderPage(Category category) {
    auto* page = new QWidget(pages_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new StudioViewPlaceholder(QStringLiteral("settings.") + text(caseName(category)),
                                                text(rawValue(category)), page));
    return page;
}

QWidget* StudioSettingsHubView::makeUpdatesPage() {
    auto* page = new QWidget(pages_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(12);
    auto* title = new QLabel(text(rawValue(Category::updates)), page);
    title->setFont(TavrixTypography::font(15, QFont::Bold));
    column->addWidget(title);
    auto* check = new QPushButton(QString::fromUtf8(updatesCheckTitle), page);
    applyStudioAccessibility(check,
                             {QString::fromLatin1(updatesCheckIdentifier), QString::fromUtf8(updatesCheckTitle)});
    connect(check, &QPushButton::clicked, this, [this] {
        if (hub_) hub_->checkForUpdates();
    });
    column->addWidget(check, 0, Qt::AlignLeft);
    updateStatus_ = new QLabel(page);
    updateStatus_->setObjectName(QString::fromLatin1(updatesStatusIdentifier));
    updateStatus_->setFont(TavrixTypography::font(12));
    updateStatus_->setWordWrap(true);
    updateStatus_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::textSecondary().name()));
    const auto showStatus = [this] {
        if (hub_) updateStatus_->setText(hub_->updateStatusText());
    };
    connect(hub_.data(), &TavrixSettingsHubManager::updateStatusTextChanged, updateStatus_, showStatus);
    showStatus();
    column->addWidget(updateStatus_);
    column->addStretch(1);
    return page;
}

void StudioSettingsHubView::syncSelection() {
    if (!hub_) return;
    const Category selected = hub_->selectedCategory();
    pages_->setCurrentWidget(pageOf_.at(selected));
    for (const auto& [category, row] : rowOf_)
        row->setChecked(category == selected);
}

} // namespace tavrix
