#pragma once
// The pipeline canvas's knowledge grid mode: a header that counts the Studio store's knowledge
// nodes ("10개 노드") over one card per node, in the store's order, laid out in an adaptive
// grid (as many columns as fit at the minimum width, each widened up to the maximum, the grid
// centred; rows 14 apart). Clicking a card's upper part selects its node in the store (again
// when it is selected already); a card is drawn selected when its node's id is the selected
// node's id. Each card's "자세히" disclosure starts collapsed and keeps its state by node id
// while the grid is shown, across changes of the node list.
//
// Identifiers: "tavrix.pipeline.node.<id>" (the card), "tavrix.pipeline.node-count". GUI
// thread only.

#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/StudioKnowledgeGraph.hpp"

#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QLabel;

namespace tavrix {

class TavrixStudioStore;

// An adaptive grid column: as many as fit, each `minimum` to `maximum` points wide, `spacing`
// apart.
struct KnowledgeGridColumn {
    qreal minimum = 280;
    qreal maximum = 360;
    qreal spacing = 14;
};

class KnowledgeNodeCard : public StudioPaintedPanel {
    Q_OBJECT
  public:
    KnowledgeNodeCard(const KnowledgeNode& node, bool isSelected, bool isExpanded, std::function<void()> select,
                      std::function<void(bool)> expansionChanged, QWidget* parent = nullptr);

    [[nodiscard]] const KnowledgeNode& node() const { return node_; }
    [[nodiscard]] bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    [[nodiscard]] bool isExpanded() const { return isExpanded_; }
    [[nodiscard]] StudioPlainButton* selectButton() const { return select_; }
    [[nodiscard]] StudioPlainButton* disclosureButton() const { return disclosure_; }
    [[nodiscard]] QLabel* groupLabel() const { return group_; }
    [[nodiscard]] QWidget* detailsArea() const { return details_; }

  private:
    void setExpanded(bool expanded);

    KnowledgeNode node_;
    bool isSelected_;
    bool isExpanded_;
    std::function<void(bool)> expansionChanged_;
    StudioPlainButton* select_ = nullptr;
    StudioPlainButton* disclosure_ = nullptr;
    StudioSymbolLabel* chevron_ = nullptr;
    QLabel* group_ = nullptr;
    QWidget* details_ = nullptr;
    StudioViewKit::Tints tints_;
};

class StructuredKnowledgeGridView : public QScrollArea {
    Q_OBJECT
  public:
    // Only the first column definition is used; none: one column as wide as the grid.
    StructuredKnowledgeGridView(TavrixStudioStore& store, std::vector<KnowledgeGridColumn> columns,
                                QWidget* parent = nullptr);

    // Columns and their width in a grid `width` points wide.
    [[nodiscard]] static int columnCount(qreal width, const KnowledgeGridColumn& column);
    [[nodiscard]] static qreal columnWidth(qreal width, const KnowledgeGridColumn& column);

    [[nodiscard]] QLabel* countLabel() const { return count_; }
    [[nodiscard]] const std::vector<KnowledgeNodeCard*>& cards() const { return cards_; }
    [[nodiscard]] KnowledgeNodeCard* card(const std::string& id) const;

  private:
    void rebuild();
    void syncSelection();

    QPointer<TavrixStudioStore> store_;
    std::vector<KnowledgeGridColumn> columns_;
    QLabel* count_ = nullptr;
    QWidget* grid_ = nullptr;
    std::vector<KnowledgeNodeCard*> cards_;
    std::map<std::string, bool> expanded_;
    StudioViewKit::Tints tints_;
};

} // namespace tavrix
