/*
 * Builds a workspace window whose central widget stacks the scene bridge above the root content,
 * and paints the placeholder page used when no content builder is given. Layout requests reach the
 * window's event handler, which measures the content again and moves the minimum size with it. The
 * placeholder reads theme and palette at paint time, so a theme change needs only a repaint.
 */
#include "app/shell/TavrixPrimaryWindow.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/intents/WorkspaceSceneRouter.hpp"
#include "app/kit/StudioWindowPlacement.hpp"

#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tavrix {

TavrixPrimaryWindow::TavrixPrimaryWindow(const QString& identifier, std::function<void()> openWindow,
                                         std::function<QWidget*()> makeContent, QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(identifier);
    setWindowTitle(QStringLiteral("Tavrix"));
    setAccessibleName(QStringLiteral("Tavrix"));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(idealWidth, idealHeight);
    // A screen no larger than that gets the window within its free area, frame included.
    StudioWindowPlacement::fitOnScreen(*this);

    auto* surface = new QWidget;
    surface->setObjectName(QStringLiteral("tavrix.shell.launchSurface"));
    auto* layout = new QVBoxLayout(surface);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WorkspaceSceneBridge(std::move(openWindow), WorkspaceSceneRouter::shared()));
    layout->addWidget(makeContent ? makeContent() : new TavrixShellPlaceholder, 1);
    setCentralWidget(surface);
}

bool TavrixPrimaryWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    // The layout has just been redone: a root view or page with a larger minimum may have come.
    if (event->type() == QEvent::LayoutRequest) keepContentWhole();
    return handled;
}

void TavrixPrimaryWindow::keepContentWhole() {
    if (layout() == nullptr) return;
    // Width and height are taken separately: content needing 600 by 700 gives 720 by 700. The
    // minimum comes down again when the content needs less, and an unchanged one is not set again.
    const QSize needed = QSize(minimumWidth, minimumHeight).expandedTo(layout()->totalMinimumSize());
    if (needed != minimumSize()) setMinimumSize(needed);
}

TavrixShellPlaceholder::TavrixShellPlaceholder(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tavrix.shell.placeholder"));
    // Queued, so the repaint is asked for once the emitting code has returned to the event loop.
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this, qOverload<>(&QWidget::update),
            Qt::QueuedConnection);
}

void TavrixShellPlaceholder::paintEvent(QPaintEvent*) {
    namespace Palette = TavrixDesign::Palette;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Palette::rootBackground());

    const QString theme = QString::fromUtf8(TavrixThemes::rawValue(TavrixThemeManager::shared().currentTheme()).data());

    // Keeps 48 free on each side of a narrow window and stops at 560: a width of 600 gives 504,
    // while 1280 gives 560 with the left edge at 360.
    const int panelWidth = qMin(width() - 96, 560);
    const QRect panel((width() - panelWidth) / 2, height() / 2 - 110, panelWidth, 220);
    painter.fillRect(panel.translated(0, 2), TavrixDesign::Shadow::color());
    painter.fillRect(panel, Palette::panelBackground());
    painter.setPen(Palette::borderSubtle());
    // A one-pixel pen draws past the rectangle's right and bottom edges, so both are pulled in to
    // keep the outline on the panel.
    painter.drawRect(panel.adjusted(0, 0, -1, -1));
    painter.fillRect(QRect(panel.left(), panel.top(), 4, panel.height()), Palette::actionPrimary());

    QFont title = font();
    title.setPointSize(34);
    title.setWeight(QFont::DemiBold);
    painter.setFont(title);
    painter.setPen(Palette::textPrimary());
    // Measured from the panel's top, the title has the band from 40 to 120, the caption 130 to
    // 170, and the closing rule lies at 179.
    painter.drawText(panel.adjusted(40, 40, -40, -100), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tavrix"));

    QFont caption = font();
    caption.setPointSize(13);
    painter.setFont(caption);
    painter.setPen(Palette::textSecondary());
    painter.drawText(panel.adjusted(40, 130, -40, -50), Qt::AlignLeft | Qt::AlignVCenter, theme);
    painter.fillRect(QRect(panel.left() + 40, panel.bottom() - 40, panelWidth - 80, 1), Palette::borderSubtle());
}

} // namespace tavrix
