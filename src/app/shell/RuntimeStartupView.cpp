/*
 * Builds and drives the start-up screen: a brand row above a card whose percentage, bar and step
 * text are refreshed from two members, progressValue_ and currentStepText_. Showing the widget
 * starts timer_, whose timeouts land in tick(); tick() copies one gate step into those members and
 * calls showValues() to push them into the labels and the bar. The bar then glides to the new
 * value on its own animation, while the spinner turns on its own timer. Painted widgets read their
 * colours from Palette at each paint; the labels hold a copy that applyTheme() renews.
 */
#include "app/shell/RuntimeStartupView.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;
using TavrixTypography::Design;

namespace {

// Must cover the card's shadow, which reaches 14 below it (blur 10 plus offset 4); a smaller
// margin would cut it off.
constexpr int shadowRoom = 16;

QString startupViewName(const char* item) {
    return QString::fromLatin1(RuntimeStartupView::identifier) + QLatin1Char('.') + QLatin1String(item);
}

// Changes WindowText in a copy of the label's own palette, so its other roles stay as they were.
// The colour is stored in the label and does not follow a later theme change by itself.
void startupViewSetTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

// The card: paper inside a continuous rounded rectangle (radius 12) outlined in borderSubtle.
class StartupCard : public QWidget {
  public:
    explicit StartupCard(QWidget* parent = nullptr) : QWidget(parent) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-point inset keeps the 1-wide outline, which is centred on the path, inside the
        // widget instead of losing its outer half at the edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(path, Palette::paper());
        painter.setPen(QPen(Palette::borderSubtle(), 1));
        painter.drawPath(path);
    }
};

// An 8-point bar: a layerBackground track and, from the leading edge, a textSecondary fill of
// min(width * value, width), never below zero. Value changes ease in and out over 0.2 s.
class StartupProgressBar : public QWidget {
  public:
    explicit StartupProgressBar(double value, QWidget* parent = nullptr) : QWidget(parent), shown_(value) {
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        animation_.setDuration(200);
        animation_.setEasingCurve(QEasingCurve::InOutQuad);
        connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& animated) {
            shown_ = animated.toDouble();
            update();
        });
    }

    void setValue(double value) {
        // target_ starts at -1, so the first progress value gets through; after that a repeated
        // value does not restart the easing.
        if (value == target_) return;
        target_ = value;
        animation_.stop();
        // Starts from what is drawn, not from the old target, so a change in mid-animation does
        // not jump. With ticks every 120 ms and a 200 ms easing this is the usual case: going from
        // 0.08 to 0.25, the bar stands near 0.196 when 0.5 arrives, and goes on from there.
        animation_.setStartValue(shown_);
        animation_.setEndValue(value);
        animation_.start();
    }
    [[nodiscard]] double target() const { return target_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF track(rect());
        QPainterPath trackPath;
        trackPath.addRoundedRect(track, 6, 6);
        painter.fillPath(trackPath, Palette::layerBackground());
        // Limits the drawn width only; shown_ itself may lie outside 0 to 1. At width 200, 0.25
        // gives 50, 1.3 gives 200 and -0.1 gives 0, which draws no fill.
        const double fill = std::max(0.0, std::min(track.width() * shown_, track.width()));
        if (fill <= 0) return;
        QPainterPath fillPath;
        // A fill narrower than 12 takes half its width as horizontal radius, so a short one stays
        // rounded at both ends: a fill of 8 gets 4.
        fillPath.addRoundedRect(QRectF(track.left(), track.top(), fill, track.height()), std::min(6.0, fill / 2), 6);
        painter.fillPath(fillPath, Palette::textSecondary());
    }

  private:
    double shown_;
    double target_ = -1;
    QVariantAnimation animation_;
};

// The small indeterminate indicator: an arc turning inside 14 by 14 points.
class StartupSpinner : public QWidget {
  public:
    explicit StartupSpinner(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(14, 14);
        turn_.setInterval(80);
        connect(&turn_, &QTimer::timeout, this, [this] {
            // Twelve positions of 30 degrees at 80 ms each make one turn in 960 ms; the remainder
            // keeps the angle between 0 and 330.
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

  protected:
    // The timer runs only while the spinner is visible, so a hidden screen causes no wake-ups;
    // angle_ is kept, and the arc resumes where it stopped.
    void showEvent(QShowEvent*) override { turn_.start(); }
    void hideEvent(QHideEvent*) override { turn_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Scaled to 0.6 of the frame, as the platform's small indicator is.
        const qreal side = 14 * 0.6;
        const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
        QColor faint = Palette::textSecondary();
        faint.setAlphaF(0.25);
        painter.setPen(QPen(faint, 1.6));
        painter.drawEllipse(box);
        painter.setPen(QPen(Palette::textSecondary(), 1.6, Qt::SolidLine, Qt::RoundCap));
        // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock. The
        // negated start therefore turns the arc clockwise, and its length is 100 degrees.
        painter.drawArc(box, -angle_ * 16, 100 * 16);
    }

  private:
    QTimer turn_;
    int angle_ = 0;
};

// tick() joins gate and label with a space and shows progress as a fraction of the bar, so the
// last step has to be 1.0 for the bar to end full.
std::vector<StartupGateStep> RuntimeStartupView::startupSteps() {
    return {
        {QStringLiteral("화면 1/4"), QStringLiteral("작업 화면 준비 중..."), 0.25},
        {QStringLiteral("화면 2/4"), QStringLiteral("상태 표시 준비 중..."), 0.5},
        {QStringLiteral("화면 3/4"), QStringLiteral("입력 화면 준비 중..."), 0.75},
        {QStringLiteral("화면 4/4"), QStringLiteral("화면 전환 중..."), 1.0},
    };
}

RuntimeStartupView::RuntimeStartupView(const QString& title, std::function<void()> onComplete,
                                       std::vector<StartupGateStep> gateSteps, QWidget* parent)
    : RuntimeStartupView(title, std::move(onComplete), std::move(gateSteps), Timing{}, parent) {}

// Only builds the widgets and shows the initial values; the sequence waits for showEvent(). The
// labels are made without a parent and get one when their layout is installed on the card, the
// holder or this view, which then owns them.
RuntimeStartupView::RuntimeStartupView(const QString& title, std::function<void()> onComplete,
                                       std::vector<StartupGateStep> gateSteps, Timing timing, QWidget* parent)
    : QWidget(parent), title_(title), onComplete_(std::move(onComplete)), gateSteps_(std::move(gateSteps)),
      timing_(timing), currentStepText_(QString::fromUtf8(initialStepText)) {
    setObjectName(QString::fromLatin1(identifier));
    setAccessibleName(title_);
    timer_.setInterval(timing_.tick);
    connect(&timer_, &QTimer::timeout, this, &RuntimeStartupView::tick);

    glyph_ = new QLabel(QStringLiteral("\u2B21"));
    glyph_->setFont(TavrixTypography::font(38, QFont::Bold));
    brand_ = new QLabel(QStringLiteral("Tavrix"));
    brand_->setFont(TavrixTypography::font(24, QFont::Bold, Design::serif));
    brandCaption_ = new QLabel(QStringLiteral("Tavrix 런타임"));
    brandCaption_->setFont(TavrixTypography::font(11, QFont::Medium));

    auto* brandText = new QVBoxLayout;
    brandText->setSpacing(2);
    brandText->addWidget(brand_);
    brandText->addWidget(brandCaption_);
    auto* brandRow = new QHBoxLayout;
    brandRow->setSpacing(12);
    brandRow->addStretch(1);
    brandRow->addWidget(glyph_, 0, Qt::AlignVCenter);
    brandRow->addLayout(brandText);
    brandRow->addStretch(1);

    card_ = new StartupCard;
    card_->setObjectName(startupViewName("card"));
    card_->setMaximumWidth(480);
    card_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* shadow = new QGraphicsDropShadowEffect(card_);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.15f));
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 4);
    card_->setGraphicsEffect(shadow);

    titleLabel_ = new QLabel(title_);
    titleLabel_->setObjectName(startupViewName("title"));
    titleLabel_->setFont(TavrixTypography::font(13, QFont::Bold));
    percentLabel_ = new QLabel;
    percentLabel_->setObjectName(startupViewName("percent"));
    percentLabel_->setFont(TavrixTypography::font(12, QFont::Bold, Design::monospaced));
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(titleLabel_);
    titleRow->addStretch(1);
    titleRow->addWidget(percentLabel_);

    bar_ = new StartupProgressBar(progressValue_);
    bar_->setObjectName(startupViewName("bar"));

    spinner_ = new StartupSpinner;
    stepLabel_ = new QLabel;
    stepLabel_->setObjectName(startupViewName("step"));
    stepLabel_->setFont(TavrixTypography::font(11.5));
    stepLabel_->setWordWrap(false);
    // With an ignored width hint, a long step text is cut at the card's edge instead of widening
    // the card.
    stepLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* stepRow = new QHBoxLayout;
    stepRow->setSpacing(8);
    stepRow->addWidget(spinner_);
    stepRow->addWidget(stepLabel_, 1);

    auto* cardColumn = new QVBoxLayout(card_);
    cardColumn->setContentsMargins(20, 20, 20, 20);
    cardColumn->setSpacing(14);
    cardColumn->addLayout(titleRow);
    cardColumn->addWidget(bar_);
    cardColumn->addLayout(stepRow);

    auto* column = new QVBoxLayout;
    // Room around the card for its shadow, which is drawn outside it.
    column->setContentsMargins(shadowRoom, 0, shadowRoom, shadowRoom);
    column->setSpacing(24);
    column->addLayout(brandRow);
    column->addWidget(card_);
    auto* holder = new QWidget;
    // The card's 480 plus the shadow room on both sides gives 512; without the extra 32 the card
    // could never reach its full width.
    holder->setMaximumWidth(480 + 2 * shadowRoom);
    holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    holder->setLayout(column);

    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    // Stretch 100 against 1 and 1 gives the holder nearly all the width in a narrow window; once
    // it reaches its maximum, the two side stretches share the rest and keep it centred.
    centred->addWidget(holder, 100);
    centred->addStretch(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch(1);

    // Both calls use the labels, card and bar without a null check, so they have to come after all
    // of these are built.
    applyTheme();
    showValues();
    // Queued, so applyTheme() runs from the event loop once the emitter has returned, not in the
    // middle of an announced change when Palette may still give the old colours.
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this, &RuntimeStartupView::applyTheme,
            Qt::QueuedConnection);
}

QString RuntimeStartupView::percentText() const {
    // Truncation never shows a percentage that has not been reached: 0.999 gives "99%". Binary
    // rounding can also cost a point, as 0.29 * 100 falls just below 29 and gives "28%".
    return QString::number(static_cast<long long>(std::trunc(progressValue_ * 100))) + QLatin1Char('%');
}

void RuntimeStartupView::applyTheme() {
    startupViewSetTextColor(glyph_, Palette::textSecondary());
    startupViewSetTextColor(brand_, Palette::textPrimary());
    startupViewSetTextColor(brandCaption_, Palette::textSecondary());
    startupViewSetTextColor(titleLabel_, Palette::textPrimary());
    startupViewSetTextColor(percentLabel_, Palette::textSecondary());
    startupViewSetTextColor(stepLabel_, Palette::textSecondary());
    update();
    card_->update();
}

void RuntimeStartupView::showValues() {
    percentLabel_->setText(percentText());
    stepLabel_->setText(currentStepText_);
    bar_->setValue(progressValue_);
}

void RuntimeStartupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the position in the sequence goes back; the text and progress last shown stay on the
    // card until the first tick replaces them.
    counter_ = 0;
    timer_.start();
}

void RuntimeStartupView::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

// With the four start-up steps and default timing, ticks at about 120, 240, 360 and 480 ms show
// the steps, the fifth at 600 ms stops the timer, and completion follows near 750 ms. An empty
// step list completes after the first tick.
void RuntimeStartupView::tick() {
    if (counter_ < gateSteps_.size()) {
        const StartupGateStep& step = gateSteps_[counter_];
        currentStepText_ = step.gate + QLatin1Char(' ') + step.label;
        progressValue_ = step.progress;
        ++counter_;
        showValues();
        return;
    }
    timer_.stop();
    // An empty callback is allowed: the sequence then just stops on its last step. Calling an
    // empty std::function would throw.
    if (!onComplete_) return;
    // Tied to the application, not to the view: leaving the screen now does not cancel it.
    QTimer::singleShot(timing_.completionDelay, QCoreApplication::instance(), onComplete_);
}

void RuntimeStartupView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::rootBackground());
}

} // namespace tavrix
