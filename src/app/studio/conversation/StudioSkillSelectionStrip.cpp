/*
 * Shows the skill attached to the next prompt by building or removing a panel as the conversation
 * model changes. refresh compares the model's state with what is on display, and presenceChanged
 * goes out only when the panel appears or disappears. The detach button asks the model to clear
 * the selection; refresh then redraws from the model's next change signal.
 */
#include "app/studio/conversation/StudioSkillSelectionStrip.hpp"

#include "app/design/AccessibleActionButton.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/studio/conversation/StudioConversationModel.hpp"
#include "app/studio/conversation/StudioSkillSourceDetails.hpp"

#include <QEvent>
#include <QVBoxLayout>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;

// model_ is a plain reference, so the model has to outlive this widget's use of it. The first
// refresh picks up a selection made before the connection existed.
StudioSkillSelectionStrip::StudioSkillSelectionStrip(StudioConversationModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&model_, &StudioConversationModel::changed, this, &StudioSkillSelectionStrip::refresh);
    refresh();
}

void StudioSkillSelectionStrip::refresh() {
    const auto selection = model_.selectedSkillBinding();
    const bool pending = model_.pendingExecutionApproval().has_value();
    const bool present = selection.has_value() && !pending;
    // Read before the panel is built or retired, since isPresent looks at strip_ itself.
    const bool wasPresent = isPresent();
    if (!present) {
        shown_.reset();
        StudioViewKit::retire(strip_);
    } else {
        // Remembers the selection on display, which detach later compares with the model's.
        shown_ = selection;
        if (strip_ == nullptr) {
            auto* strip = new StudioViewKit::Panel(Palette::layerBackground, 1.0, nullptr, 0, 0);
            StudioViewKit::identify(strip, QString::fromLatin1(stripIdentifier));
            details_ = new StudioSkillSourceDetails(*selection);
            detach_ = new AccessibleActionButton(QString::fromUtf8(detachTitle), QString::fromLatin1(detachIdentifier),
                                                 false, false, [this] { detach(); });
            auto* column = new QVBoxLayout(strip);
            column->setContentsMargins(12, 12, 12, 12);
            column->setSpacing(8);
            column->addWidget(details_);
            column->addWidget(detach_, 0, Qt::AlignLeft);
            layout()->addWidget(strip);
            strip_ = strip;
        }
        // An existing panel is reused when the skill changes, so its content is set on each pass.
        // A running task leaves the panel visible but disables the button.
        details_->setSelection(*selection);
        detach_->setEnabled(!model_.isExecuting() && !pending);
    }
    StudioViewKit::showIfPlaced(this, present);
    if (present != wasPresent) Q_EMIT presenceChanged(present);
}

void StudioSkillSelectionStrip::detach() {
    if (!shown_) return;
    const auto current = model_.selectedSkillBinding();
    // If the model's selection changed after the last refresh, the press was meant for another
    // skill and is dropped.
    if (!current || !(*current == *shown_)) return;
    if (model_.isExecuting()) return;
    if (model_.pendingExecutionApproval()) return;
    (void)model_.clearSelectedSkill();
}

bool StudioSkillSelectionStrip::event(QEvent* change) {
    // The constructor's refresh can run before the widget has a parent, so visibility is applied
    // again once it is placed or moved.
    if (change->type() == QEvent::ParentChange) StudioViewKit::showIfPlaced(this, isPresent());
    return QWidget::event(change);
}

} // namespace tavrix
