#pragma once
// What titles a page:
//   StudioPageHeader    the page's title over an optional one-paragraph description
//   StudioPageBarMaker  makes the bar across the top of a Studio page, given the page's
//                       description; handed in by whoever places the page (the Studio's frame
//                       makes one with the screen's name and its sub-page menu)
// The header keeps no state. GUI thread only.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace tavrix {

using StudioPageBarMaker = std::function<QWidget*(const QString& detail, QWidget* parent)>;

class StudioPageHeader : public QWidget {
    Q_OBJECT
  public:
    StudioPageHeader(const QString& title, const std::optional<QString>& detail, QWidget* parent = nullptr);

    [[nodiscard]] QLabel* titleLabel() const { return title_; }
    // None when the detail is absent or empty.
    [[nodiscard]] QLabel* detailLabel() const { return detail_; }

  private:
    void restyle();

    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
};

} // namespace tavrix
