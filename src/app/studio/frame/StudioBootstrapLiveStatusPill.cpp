#include "app/studio/frame/StudioBootstrapLiveStatusPill.hpp"

#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioWindowPlacement.hpp"
#include "app/shell/TavrixAlwaysOnBootstrapSupervisor.hpp"
#include "app/studio/frame/StudioBootstrapObservationPanel.hpp"
#include "app/studio/frame/StudioUpdateStatusSource.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

namespace tavrix {

namespace {

StudioBootstrapObservationPanel::Inputs inputsOf(const TavrixAlwaysOnBootstrapSupervisor& supervisor) {
    return {supervisor.observation(), supervisor.persistenceMessage(), supervisor.lastSavedAt(),
            supervisor.cycleCount()};
}

// The popup as tall as its rows need at its fixed width, its wrapped values' lines included.
// Not adjustSize(): for a window that caps the height at two thirds of the screen and then
// raises it only to the layout's least height, which counts each wrapped value as one line, so
// the rows below a long value were drawn over its second line.
void fitToContent(QFrame& popup) {
    if (popup.layout() != nullptr) popup.layout()->activate();
    popup.resize(popup.width(), std::max(popup.minimumHeight(), popup.heightForWidth(popup.width())));
}

} // namespace

StudioBootstrapLiveStatusPill::StudioBootstrapLiveStatusPill(
    std::shared_ptr<TavrixAlwaysOnBootstrapSupervisor> supervisor, StudioUpdateStatusSource& updateController,
    QWidget* parent)
    : QPushButton(parent), supervisor_(std::move(supervisor)), updateController_(&updateController) {
    applyStudioAccessibility(this, {QString::fromLatin1(identifier), QString::fromUtf8(accessibleLabel), std::nullopt,
                                    QString::fromUtf8(helpText), QString::fromUtf8(accessibleValueText)});
    setFont(TavrixTypography::font(12));
    connect(this, &QPushButton::clicked, this, &StudioBootstrapLiveStatusPill::toggle);
    for (auto signal : {&TavrixAlwaysOnBootstrapSupervisor::observationChanged,
                        &TavrixAlwaysOnBootstrapSupervisor::persistenceChanged,
                        &TavrixAlwaysOnBootstrapSupervisor::cycleCountChanged})
        connect(supervisor_.get(), signal, this, &StudioBootstrapLiveStatusPill::sync);
    connect(&updateController, &StudioUpdateStatusSource::statusTextChanged, this,
            &StudioBootstrapLiveStatusPill::syncPopover);
    sync();
}

StudioBootstrapLiveStatusPill::~StudioBootstrapLiveStatusPill() {
    if (popover_) delete popover_.data();
}

bool StudioBootstrapLiveStatusPill::isShowingPopover() const { return popover_ && popover_->isVisible(); }

void StudioBootstrapLiveStatusPill::sync() {
    const auto& observation = supervisor_->observation();
    setText(observation ? QStringLiteral("로컬 관찰 · 설정 ") +
                              QString::number(observation->configurationDetectedHosts().size()) + QStringLiteral("개")
                        : QStringLiteral("로컬 관찰 · 대기"));
    syncPopover();
}

void StudioBootstrapLiveStatusPill::syncPopover() {
    if (panel_) panel_->setInputs(inputsOf(*supervisor_));
    if (updateStatus_ && updateController_) updateStatus_->setText(updateController_->statusText());
    // An open popup takes the height its new lines need (a longer value, the update's status),
    // staying where it is while that keeps it inside the window.
    if (popover_ && popover_->isVisible()) {
        fitToContent(*popover_);
        StudioWindowPlacement::moveInside(*popover_, popover_->geometry(), *this);
    }
}

void StudioBootstrapLiveStatusPill::toggle() {
    if (isShowingPopover()) {
        popover_->close();
        return;
    }
    // A top-level popup: it closes on a press outside it, and that press is not replayed to the
    // pill, so pressing the pill again closes rather than reopens it. It belongs to the pill's
    // window, whose quit key closes it and quits.
    auto* frame = new QFrame(this, Qt::Popup);
    frame->setObjectName(QString::fromLatin1(popoverIdentifier));
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setAttribute(Qt::WA_NoMouseReplay);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setPalette(palette());
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<TavrixAlwaysOnBootstrapSupervisor> supervisor(supervisor_.get());
    panel_ = new StudioBootstrapObservationPanel(
        inputsOf(*supervisor_),
        [supervisor] {
            if (supervisor) supervisor->forceBootstrapNow();
        },
        frame);
    column->addWidget(panel_);
    auto* divider = new QFrame(frame);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* update = new QWidget(frame);
    auto* updateColumn = new QVBoxLayout(update);
    updateColumn->setContentsMargins(18, 18, 18, 18);
    updateColumn->setSpacing(6);
    auto* row = new QHBoxLayout;
    auto* heading = new QLabel(QStringLiteral("앱 업데이트"), update);
    heading->setFont(TavrixTypography::font(13, QFont::DemiBold));
    row->addWidget(heading);
    row->addStretch(1);
    auto* check = new QPushButton(QStringLiteral("업데이트 확인"), update);
    applyStudioAccessibility(check, {QString::fromLatin1(updateCheckIdentifier), QStringLiteral("업데이트 확인")});
    QPointer<StudioUpdateStatusSource> controller = updateController_;
    connect(check, &QPushButton::clicked, update, [controller] {
        if (controller) controller->checkForUpdatesWithPermissions();
    });
    row->addWidget(check);
    updateColumn->addLayout(row);
    updateStatus_ = new QLabel(update);
    updateStatus_->setObjectName(QString::fromLatin1(updateStatusIdentifier));
    updateStatus_->setFont(TavrixTypography::font(12));
    updateStatus_->setWordWrap(true);
    updateStatus_->setForegroundRole(QPalette::PlaceholderText);
    updateColumn->addWidget(updateStatus_);
    column->addWidget(update);
    frame->setFixedWidth(StudioBootstrapObservationPanel::panelWidth);
    popover_ = frame;
    syncPopover();

    // Below the pill, its arrow edge towards it, kept inside the window.
    fitToContent(*frame);
    const QPoint at = mapToGlobal(QPoint(width() / 2 - frame->width() / 2, height() + 4));
    StudioWindowPlacement::moveInside(*frame, QRect(at, frame->size()), *this);
    frame->show();
}

} // namespace tavrix
