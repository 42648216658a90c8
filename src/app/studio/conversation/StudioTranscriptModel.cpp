/*
 * Stores each new value before it emits the matching signal, so a slot that reads the model back
 * finds the new state. All setters here except setProposal stay silent when the value is
 * unchanged.
 */
#include "app/studio/conversation/StudioTranscriptModel.hpp"

namespace tavrix {

StudioTranscriptModel::StudioTranscriptModel(std::shared_ptr<StudioTranscriptService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {}

void StudioTranscriptModel::setSelection(StudioTranscriptSelection selection) {
    if (selection == selection_) return;
    selection_ = std::move(selection);
    Q_EMIT selectionChanged();
}

// StudioTranscriptProposal has no comparison, so every call emits, even one that replaces none
// with none.
void StudioTranscriptModel::setProposal(std::optional<StudioTranscriptProposal> proposal) {
    proposal_ = std::move(proposal);
    Q_EMIT proposalChanged();
}

void StudioTranscriptModel::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    Q_EMIT busyChanged();
}

void StudioTranscriptModel::setOutput(QString output) {
    if (output == output_) return;
    output_ = std::move(output);
    Q_EMIT outputChanged();
}

void StudioTranscriptModel::setMessage(QString message) {
    if (message == message_) return;
    message_ = std::move(message);
    Q_EMIT messageChanged();
}

} // namespace tavrix
