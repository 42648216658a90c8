#pragma once
// A row of widgets that goes on to further lines when it is narrower than the widgets: each
// line is filled from the leading edge, items centred on the line's height, a given spacing
// across and down. Trailing items (a status at the row's end) sit together at the trailing
// edge of the last line when they fit beside it, else on a line of their own. An item wider
// than a whole line gets the line's width and, when it has one, the height it asks for at that
// width (a wrapping label), so nothing is drawn cut. The layout is as tall as its lines at its
// width (height for width); its minimum width is that of its widest item's minimum. It can also
// widen each line's last leading item to the line's end (a header's texts beside its buttons).

#include <QLayout>
#include <QList>

namespace tavrix {

class StudioFlowLayout : public QLayout {
  public:
    explicit StudioFlowLayout(QWidget* parent = nullptr, int across = 8, int down = 6);
    ~StudioFlowLayout() override;

    // Adds `widget` at the trailing edge, after every leading item.
    void addTrailingWidget(QWidget* widget);
    // Whether the last leading item of each line widens to fill the line (up to the trailing
    // items on it); off at first.
    void setFillsLines(bool fills);

    void addItem(QLayoutItem* item) override;
    [[nodiscard]] int count() const override;
    [[nodiscard]] QLayoutItem* itemAt(int index) const override;
    [[nodiscard]] QLayoutItem* takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize minimumSize() const override;
    [[nodiscard]] QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

  private:
    // Lays the items out in `rect` (only measuring when `place` is false); the height used.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
    QList<bool> trailing_;
    int across_;
    int down_;
    bool fills_ = false;
};

} // namespace tavrix
