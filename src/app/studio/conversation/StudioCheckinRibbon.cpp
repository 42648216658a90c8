/*
 * Shows the model's check-in summary as a row of status text, service chips and a check button,
 * and takes no row at all when there is no summary. The outer widget stays in place and listens to
 * the model; each different summary gets a newly built inner row, which is not updated afterwards
 * except for its colours. The button's click runs back through a callback to the outer widget,
 * which talks to the model. Owners follow the row's coming and going through presenceChanged.
 */
#include "app/studio/conversation/StudioCheckinRibbon.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioFlowLayout.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;
using StudioViewKit::text;
using Typography = TavrixTypography::Design;

namespace {

// Cuts each occurrence out in place and searches on from the cut, so text before it is not looked
// at again. The part must not be empty: find() would match it at the same position forever.
void removeAll(std::string& name, std::string_view part) {
    for (auto at = name.find(part); at != std::string::npos; at = name.find(part, at))
        name.erase(at, part.size());
}

// The ribbon's row: paper with a one-point line along its bottom edge.
class RibbonRow : public QWidget {
  public:
    RibbonRow() = default;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::paper());
        painter.fillRect(QRect(0, height() - 1, width(), 1), Palette::borderSubtle());
    }
};

// Built from one summary and holding no reference to it, so a changed summary needs a new Ribbon.
class Ribbon : public RibbonRow {
  public:
    Ribbon(const StudioCheckinRibbon::Summary& summary, std::function<void()> detailCheck) {
        StudioViewKit::identify(this, QString::fromLatin1(StudioCheckinRibbon::ribbonIdentifier));
        // One line while the column is wide enough; the service chips and then the check button
        // go on below when it is not, so no name is cut.
        auto* row = new StudioFlowLayout(this, 6, 2);
        row->setContentsMargins(16, 5, 16, 5);

        auto* headingBox = new QWidget(this);
        auto* heading = new QHBoxLayout(headingBox);
        heading->setContentsMargins(0, 0, 0, 0);
        heading->setSpacing(5);
        heading->addWidget(new StudioViewKit::Dot(Palette::pass, 6));
        auto* title = new QLabel(QString::fromLatin1(StudioCheckinRibbon::headingText));
        title->setFont(TavrixTypography::font(9.5, QFont::Bold, Typography::monospaced));
        // The colour function is passed uncalled here and below, so tints_.apply() can ask for the
        // colour again after a theme change.
        tints_.add(title, Palette::textPrimary);
        heading->addWidget(title);
        row->addWidget(headingBox);

        auto* status = new QLabel(StudioCheckinRibbon::statusText(summary));
        status->setTextFormat(Qt::PlainText);
        StudioViewKit::identify(status, QString::fromLatin1(StudioCheckinRibbon::statusIdentifier));
        status->setFont(TavrixTypography::font(10, QFont::Normal, Typography::monospaced));
        tints_.add(status, Palette::textSecondary);
        row->addWidget(status);

        // Seven services give four chips, two give two, and none leaves only the status text and
        // the button.
        const std::size_t count = std::min(summary.services.size(), StudioCheckinRibbon::maximumServices);
        for (std::size_t index = 0; index < count; ++index)
            row->addWidget(chip(summary.services[index]));

        refresh_ = new QToolButton;
        refresh_->setText(QString::fromUtf8(StudioCheckinRibbon::refreshTitle));
        refresh_->setAccessibleName(QString::fromUtf8(StudioCheckinRibbon::refreshTitle));
        refresh_->setProperty(TavrixIcons::symbolProperty, QString::fromLatin1(StudioCheckinRibbon::refreshSymbol));
        refresh_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        refresh_->setAutoRaise(true);
        refresh_->setFont(TavrixTypography::font(9.5, QFont::DemiBold));
        tints_.add(refresh_, Palette::actionPrimary);
        auto* refreshBackground = new StudioViewKit::Panel(Palette::actionPrimary, 0.08, nullptr, 0, 4);
        auto* refreshLayout = new QHBoxLayout(refreshBackground);
        refreshLayout->setContentsMargins(7, 3, 7, 3);
        refreshLayout->addWidget(refresh_);
        QObject::connect(refresh_, &QToolButton::clicked, refresh_, std::move(detailCheck));
        row->addTrailingWidget(refreshBackground);

        applyIcon();
        // Queued, so the colours are read after the code that emitted the signal has returned to
        // the event loop. The icon is a tinted picture and has to be drawn again, not just
        // recoloured.
        QObject::connect(
            &TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this,
            [this] {
                tints_.apply();
                applyIcon();
                update();
            },
            Qt::QueuedConnection);
    }

  private:
    QWidget* chip(const StudioConversationModel::CheckinService& service) {
        auto* chip = new StudioViewKit::Panel(Palette::layerBackground, 1.0, nullptr, 0, 4);
        chip->setObjectName(QString::fromLatin1(StudioCheckinRibbon::serviceIdentifier));
        // The accessible name keeps the full service name, while the visible label uses the
        // shortened one.
        chip->setAccessibleName(text(service.name));
        auto* layout = new QHBoxLayout(chip);
        layout->setContentsMargins(6, 2, 6, 2);
        layout->setSpacing(4);
        layout->addWidget(new StudioViewKit::Dot(service.isReady ? Palette::pass : Palette::caution, 5));
        auto* name = new QLabel(text(StudioCheckinRibbon::displayName(service.name)));
        name->setTextFormat(Qt::PlainText);
        name->setFont(TavrixTypography::font(9, QFont::Medium));
        tints_.add(name, Palette::textPrimary);
        layout->addWidget(name);
        return chip;
    }

    void applyIcon() {
        // The icon is sized from the button's font, so it keeps pace with the text beside it.
        const int size = refresh_->fontMetrics().height();
        refresh_->setIcon(QIcon(TavrixIcons::tinted(QString::fromLatin1(StudioCheckinRibbon::refreshSymbol),
                                                    Palette::actionPrimary(), size)));
        refresh_->setIconSize(QSize(size, size));
    }

    StudioViewKit::Tints tints_;
    QToolButton* refresh_ = nullptr;
};

} // namespace

// The model is held by reference and must outlive this widget. The refresh() at the end may find a
// summary already there, but nobody can be connected to presenceChanged yet, so an owner reads
// isPresent() after construction.
StudioCheckinRibbon::StudioCheckinRibbon(StudioConversationModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&model_, &StudioConversationModel::changed, this, &StudioCheckinRibbon::refresh);
    refresh();
}

// Drops, rebuilds or keeps the row. An equal summary keeps the existing widget, so a model change
// that leaves the summary alone does not disturb a button being pressed.
void StudioCheckinRibbon::refresh() {
    const auto summary = model_.checkinAlertSummary();
    // Must be read before ribbon_ changes, as isPresent() looks at that pointer.
    const bool wasPresent = isPresent();
    if (!summary) {
        shown_.reset();
        StudioViewKit::retire(ribbon_);
    } else if (ribbon_ == nullptr || !shown_ || !(*shown_ == *summary)) {
        StudioViewKit::retire(ribbon_);
        ribbon_ = new Ribbon(*summary, [this] { detailCheck(); });
        layout()->addWidget(ribbon_);
        shown_ = summary;
    }
    StudioViewKit::showIfPlaced(this, isPresent());
    // Sent only when the row appears or disappears; swapping one summary for another goes from
    // present to present and stays silent.
    if (isPresent() != wasPresent) Q_EMIT presenceChanged(isPresent());
}

// With pid 4242, uptime "2h" and build "17" this gives "PID 4242 · 앱 가동 2h · Build 17".
QString StudioCheckinRibbon::statusText(const Summary& summary) {
    return QStringLiteral("PID ") + QString::number(summary.pid) + QStringLiteral(" · 앱 가동 ") +
           text(summary.uptimeFormatted) + QStringLiteral(" · Build ") + text(summary.buildVersion);
}

// "Search Endpoint (Local Host)" first becomes "Search (Local Host)" and then "Search". A name
// with neither part comes back unchanged.
std::string StudioCheckinRibbon::displayName(std::string name) {
    removeAll(name, " Endpoint");
    removeAll(name, " (Local Host)");
    return name;
}

// Runs on the outer widget and uses only model_, because the first call may change the summary and
// so replace the Ribbon whose button was clicked.
void StudioCheckinRibbon::detailCheck() {
    model_.refreshLiveCheckinSummary();
    (void)model_.submitPrompt(localStatusPrompt);
}

// Visibility is decided again when the widget gets a new parent, since refresh() may have run
// before it was placed. The event still goes on to QWidget.
bool StudioCheckinRibbon::event(QEvent* change) {
    if (change->type() == QEvent::ParentChange) StudioViewKit::showIfPlaced(this, isPresent());
    return QWidget::event(change);
}

} // namespace tavrix
