/*
 * Builds a search field with a clear button over an optional strip of category chips, and turns
 * each user action into a write through one of two bindings. Typing, clearing or pressing a chip
 * writes its binding first, then refresh() reads both bindings back and redraws everything from
 * them. The chips are made once, in the constructor, and only restyled afterwards. A bound value
 * changed elsewhere shows at the next refresh().
 */
#include "app/kit/StudioSearchFilterBar.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioFlowLayout.hpp"
#include "app/kit/StudioPlainButton.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tavrix {

namespace Color = StudioSystemColor;

StudioSearchFilterBar::StudioSearchFilterBar(StudioBinding<QString> searchText, StudioBinding<QString> selectedCategory,
                                             QStringList categories,
                                             std::function<QString(const QString&)> categoryTitle,
                                             std::function<std::optional<QString>(const QString&)> categoryIcon,
                                             const QString& placeholder, QWidget* parent)
    : QWidget(parent), searchText_(std::move(searchText)), selectedCategory_(std::move(selectedCategory)),
      categories_(std::move(categories)) {
    setObjectName(QString::fromLatin1(identifier));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* search =
        new StudioPaintedPanel({Color::role(QPalette::Base), Color::role(QPalette::WindowText, 0.10), 1, 8}, this);
    auto* row = new QHBoxLayout(search);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(6);
    row->addWidget(
        new StudioSymbolLabel(QStringLiteral("magnifyingglass"), 13, Color::role(QPalette::PlaceholderText)));
    field_ = new QLineEdit(search);
    field_->setFrame(false);
    field_->setFont(TavrixTypography::font(13));
    // Shown exactly as given.
    field_->setPlaceholderText(placeholder);
    // Lets the fill of the painted panel behind the field show through.
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    applyStudioAccessibility(field_, {QString::fromLatin1(fieldIdentifier), placeholder});
    // textEdited fires for the user's edits but not for setText(), so the text refresh() puts in
    // the field is not written back to the binding.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        searchText_.set(text);
        refresh();
    });
    row->addWidget(field_, 1);
    clear_ = new StudioPlainButton(search);
    clear_->row()->addWidget(
        new StudioSymbolLabel(QStringLiteral("xmark.circle.fill"), 12, Color::role(QPalette::PlaceholderText)));
    // Keyboard focus stays in the field when the button is clicked, even though the button hides
    // once the text is empty.
    clear_->setFocusPolicy(Qt::NoFocus);
    applyStudioAccessibility(clear_, {QString::fromLatin1(clearIdentifier), QStringLiteral("검색어 지우기")});
    connect(clear_, &QAbstractButton::clicked, this, [this] {
        searchText_.set(QString());
        refresh();
    });
    row->addWidget(clear_);
    column->addWidget(search);

    if (!categories_.isEmpty()) {
        strip_ = new QWidget(this);
        strip_->setObjectName(QStringLiteral("tavrix.search-filter.chips"));
        strip_->setAutoFillBackground(false);
        auto* chipsHost = strip_;
        auto* chipRow = new StudioFlowLayout(chipsHost, 6, 6);
        chipRow->setContentsMargins(0, 0, 0, 0);
        for (const auto& category : categories_) {
            auto* chip = new StudioPlainButton(chipsHost);
            // Without a title function the category id itself is the title.
            const QString title = categoryTitle ? categoryTitle(category) : category;
            chip->setText(title);
            // refresh() compares this id with the selection to decide which chip is on.
            chip->setProperty("category", category);
            chip->row()->setContentsMargins(8, 4, 8, 4);
            chip->row()->setSpacing(4);
            // A chip goes without a symbol either when there is no icon function or when the
            // function returns none for this category.
            if (const auto icon = categoryIcon ? categoryIcon(category) : std::nullopt) {
                chip->row()->addWidget(new StudioSymbolLabel(*icon, 10, Color::role(QPalette::WindowText)));
            }
            auto* label = new QLabel(title);
            // refresh() finds the label by this name and uses it unchecked, so the two must stay
            // the same.
            label->setObjectName(QStringLiteral("title"));
            chip->row()->addWidget(label);
            connect(chip, &QAbstractButton::clicked, this, [this, category] {
                // No deselection: the selected chip writes its category again.
                selectedCategory_.set(category);
                refresh();
            });
            chipRow->addWidget(chip);
            chips_.push_back(chip);
        }
        column->addWidget(strip_);
    }
    // Comes last because refresh() uses field_ and clear_ without null checks and styles the chips
    // already in chips_.
    refresh();
}

void StudioSearchFilterBar::refresh() {
    const QString text = searchText_.get();
    // setText() moves the cursor to the end, so it is skipped when the text already matches;
    // otherwise typing in the middle of a word would throw the cursor out of place.
    if (field_->text() != text) field_->setText(text);
    clear_->setVisible(!text.isEmpty());
    const QString selected = selectedCategory_.get();
    for (auto* chip : chips_) {
        // A selection that equals no category id leaves every chip off.
        const bool on = chip->property("category").toString() == selected;
        // The chosen chip on the highlight, darkened where needed for its white title to read.
        const StudioPlainButton::Color chosen = [](const QPalette& palette) {
            return TavrixDesign::readableOn(palette.color(QPalette::Highlight), Qt::white);
        };
        chip->setLook({on ? chosen : Color::role(QPalette::WindowText, 0.06), {}, 1, 12});
        auto* label = chip->findChild<QLabel*>(QStringLiteral("title"));
        label->setFont(TavrixTypography::font(11, on ? QFont::DemiBold : QFont::Normal));
        if (on) {
            setStudioTextColor(label, Qt::white);
        } else {
            // An empty palette drops the white set while the chip was on, so the label takes its
            // colours from its surroundings again.
            label->setPalette(QPalette());
        }
        if (auto* icon = chip->findChild<StudioSymbolLabel*>())
            icon->setColor(on ? Color::fixed(Qt::white) : Color::role(QPalette::WindowText));
        // Applied at every refresh because the selection value changes with it. A category "audio"
        // gets the identifier "tavrix.search-filter.chip.audio".
        applyStudioAccessibility(chip,
                                 {QString::fromLatin1(chipIdentifierPrefix) + chip->property("category").toString(),
                                  chip->text(), std::nullopt, std::nullopt, selectionValue(on)});
    }
}

} // namespace tavrix
