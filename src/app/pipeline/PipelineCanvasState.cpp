/*
 * Holds the canvas fields behind setters that compare, assign and then emit, and packs a getter, a
 * setter and a change signal into one PipelineBinding. The assignment comes before the signal, so
 * a handler that reads the field back gets the new value. A handler that writes that same value
 * again stops at the compare, which keeps two views of one field from signalling each other in a
 * loop.
 */
#include "app/pipeline/PipelineCanvasState.hpp"

namespace tavrix {

namespace {

template <class T>
PipelineBinding<T> bind(PipelineCanvasState* state, T (PipelineCanvasState::*read)() const,
                        void (PipelineCanvasState::*write)(T), void (PipelineCanvasState::*changed)()) {
    // Both lambdas hold the raw state pointer, so the state has to outlive the bindings made from
    // it.
    return {{[state, read] { return (state->*read)(); }, [state, write](const T& next) { (state->*write)(next); }},
            [state, changed](QObject* receiver, std::function<void()> handler) {
                // The receiver is the connection's context: Qt drops the connection when it is
                // destroyed.
                QObject::connect(state, changed, receiver, std::move(handler));
            }};
}

} // namespace

void PipelineCanvasState::setSelectedAct(int act) {
    if (act == selectedAct_) return;
    selectedAct_ = act;
    Q_EMIT selectedActChanged();
}

void PipelineCanvasState::setSelectedStepIndex(int index) {
    if (index == selectedStepIndex_) return;
    selectedStepIndex_ = index;
    Q_EMIT selectedStepIndexChanged();
}

void PipelineCanvasState::setScale(double scale) {
    if (scale == scale_) return;
    scale_ = scale;
    Q_EMIT scaleChanged();
}

PipelineBinding<int> PipelineCanvasState::selectedActBinding() {
    return bind(this, &PipelineCanvasState::selectedAct, &PipelineCanvasState::setSelectedAct,
                &PipelineCanvasState::selectedActChanged);
}

PipelineBinding<int> PipelineCanvasState::selectedStepIndexBinding() {
    return bind(this, &PipelineCanvasState::selectedStepIndex, &PipelineCanvasState::setSelectedStepIndex,
                &PipelineCanvasState::selectedStepIndexChanged);
}

PipelineBinding<double> PipelineCanvasState::scaleBinding() {
    return bind(this, &PipelineCanvasState::scale, &PipelineCanvasState::setScale, &PipelineCanvasState::scaleChanged);
}

} // namespace tavrix
