#pragma once
// The shared search and filter bar of list-and-detail pages: a search field with a clear button
// (only while there is text), over the category chips (only when there are categories), which go
// on to further lines when the bar is narrower than they are, so every chip shows whole. It filters nothing and keeps
// nothing: the page owns the search text and the selected category and passes both in as bindings; refresh() reads them
// again. Categories are text ids, titled and (optionally) given a symbol by the page's functions; the chip whose id
// equals the selection is drawn selected, and pressing a chip writes its id (pressing the selected chip writes it
// again). Drawn in the system colours of the window's palette.

#include "app/kit/StudioBinding.hpp"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QLineEdit;

namespace tavrix {

class StudioPlainButton;

class StudioSearchFilterBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.search-filter";
    static constexpr const char* fieldIdentifier = "tavrix.search-filter.field";
    static constexpr const char* clearIdentifier = "tavrix.search-filter.clear";
    static constexpr const char* chipIdentifierPrefix = "tavrix.search-filter.chip.";

    StudioSearchFilterBar(StudioBinding<QString> searchText, StudioBinding<QString> selectedCategory,
                          QStringList categories, std::function<QString(const QString&)> categoryTitle,
                          std::function<std::optional<QString>(const QString&)> categoryIcon,
                          const QString& placeholder, QWidget* parent = nullptr);

    // Reads the search text and the selection again.
    void refresh();

    [[nodiscard]] QLineEdit* field() const { return field_; }
    [[nodiscard]] StudioPlainButton* clearButton() const { return clear_; }
    // None without categories.
    [[nodiscard]] QWidget* chipStrip() const { return strip_; }
    [[nodiscard]] const std::vector<StudioPlainButton*>& chips() const { return chips_; }

  private:
    StudioBinding<QString> searchText_;
    StudioBinding<QString> selectedCategory_;
    QStringList categories_;
    QLineEdit* field_ = nullptr;
    StudioPlainButton* clear_ = nullptr;
    QWidget* strip_ = nullptr;
    std::vector<StudioPlainButton*> chips_;
};

} // namespace tavrix
