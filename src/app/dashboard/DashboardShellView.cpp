/*
 * Keeps an observation panel in step with a dashboard runtime: the panel's button asks the runtime
 * for a read, and three change signals lead back to one update that passes the whole state again.
 * Both directions tolerate a runtime that has ended, because it is held through weak pointers.
 */
#include "app/dashboard/DashboardShellView.hpp"

#include "app/dashboard/DashboardObservationPanel.hpp"
#include "app/dashboard/DashboardRuntime.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tavrix {

DashboardShellView::DashboardShellView(DashboardRuntime& runtime, QWidget* parent)
    : QWidget(parent), runtime_(&runtime) {
    setObjectName(QStringLiteral("dashboard.shell"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<DashboardRuntime> target(&runtime);
    panel_ = new DashboardObservationPanel([target] {
        if (target) target->refreshOwnedObservation();
    });
    // As wide as the panel may be (680 at most), against the leading edge.
    panel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* row = new QHBoxLayout;
    row->addWidget(panel_, 1, Qt::AlignTop);
    row->addStretch(0);
    layout->addLayout(row);
    layout->addStretch(1);
    connect(&runtime, &DashboardRuntime::ownedObservationChanged, this, &DashboardShellView::update);
    connect(&runtime, &DashboardRuntime::ownedObservationLoadingChanged, this, &DashboardShellView::update);
    connect(&runtime, &DashboardRuntime::ownedObservationFailureChanged, this, &DashboardShellView::update);
    // The signals report only later changes, so this first call shows what the runtime already
    // holds, such as a read in progress.
    update();
}

DashboardShellView::~DashboardShellView() = default;

// Hides QWidget::update, so a call here hands the panel new inputs instead of scheduling a
// repaint. With the runtime gone the panel keeps its last inputs.
void DashboardShellView::update() {
    if (!runtime_) return;
    panel_->setInputs(
        {runtime_->ownedObservation(), runtime_->ownedObservationLoading(), runtime_->ownedObservationFailure()});
}

} // namespace tavrix
