#pragma once
// The shared header of a detail pane: a bold title with an optional badge (its text in the
// badge colour on a 12 % tint of it), an optional one-line monospaced subtitle (a StudioPathLabel:
// too long, its paths are cut in the middle and the rest at the end, with "…"), and the page's
// action buttons on the right in the given order (below the texts, still on the right, when the
// pane is too narrow for both on one line). A primary action is drawn on the accent
// colour; the header never disables or hides an action. Each button carries its action's
// accessibility identifier. Drawn in the system colours; it keeps no state.

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace tavrix {

class StudioPlainButton;

class StudioDetailHeaderView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.detail-header";

    struct HeaderAction {
        QString title;
        QString icon;
        bool isPrimary = false;
        QString accessibilityIdentifier;
        std::function<void()> action;

        // Its identity is its title.
        [[nodiscard]] const QString& id() const { return title; }
    };

    StudioDetailHeaderView(const QString& title, const std::optional<QString>& subtitle,
                           const std::optional<QString>& badgeText, const QColor& badgeColor,
                           std::vector<HeaderAction> actions, QWidget* parent = nullptr);

    [[nodiscard]] QLabel* titleLabel() const { return title_; }
    // None when absent.
    [[nodiscard]] QLabel* subtitleLabel() const { return subtitle_; }
    [[nodiscard]] QLabel* badge() const { return badge_; }
    [[nodiscard]] const std::vector<StudioPlainButton*>& actionButtons() const { return buttons_; }

    // As tall as its lines at its width: the buttons' own line when they go below the texts.
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* badge_ = nullptr;
    std::vector<StudioPlainButton*> buttons_;
};

} // namespace tavrix
