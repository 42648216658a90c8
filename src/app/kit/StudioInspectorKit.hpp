#pragma once
// Pieces the inspector's tabs and the spatial canvas share: a plain-styled button that paints
// its own rounded background and its text (and an optional symbol before it) in colours read at
// every paint, and labels tinted with palette tokens.

#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <functional>
#include <utility>

class QLabel;

namespace tavrix::StudioInspectorKit {

using Colour = std::function<QColor()>;

class Button : public QAbstractButton {
  public:
    struct Style {
        Style(QFont font_, Colour background_, Colour foreground_, qreal horizontalPadding_ = 0,
              qreal verticalPadding_ = 0, qreal radius_ = 0, QString symbol_ = {}, qreal symbolSpacing_ = 4,
              bool fillsWidth_ = false, bool elides_ = false)
            : font(std::move(font_)), background(std::move(background_)), foreground(std::move(foreground_)),
              horizontalPadding(horizontalPadding_), verticalPadding(verticalPadding_), radius(radius_),
              symbol(std::move(symbol_)), symbolSpacing(symbolSpacing_), fillsWidth(fillsWidth_), elides(elides_) {}

        QFont font;
        Colour background;
        Colour foreground;
        qreal horizontalPadding = 0;
        qreal verticalPadding = 0;
        qreal radius = 0;
        QString symbol; // a TavrixIcons name drawn before the text, none when empty
        qreal symbolSpacing = 4;
        bool fillsWidth = false; // takes the width it is given, the text centred
        bool elides = false;     // one line, cut at the end when narrower than the text
    };

    Button(const QString& text, Style style, QWidget* parent = nullptr);

    void setStyle(Style style);
    [[nodiscard]] const Style& style() const { return style_; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Style style_;
};

// A plain-text label in `font` whose text colour is `token` at `opacity`, kept by `tints`.
[[nodiscard]] QLabel* label(const QString& text, const QFont& font, StudioViewKit::Token token,
                            StudioViewKit::Tints& tints, qreal opacity = 1.0);

// Connects the theme manager's change to `refresh` on `owner`.
void followTheme(QWidget* owner, std::function<void()> refresh);

} // namespace tavrix::StudioInspectorKit
