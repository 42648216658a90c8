#pragma once
// The page state of the pipeline canvas that its mode views share: the selected act and the
// zoom factor of the lifecycle, the selected step of the interaction flow. A mode view gets a
// binding: a reference to one field (read and write) plus that field's change signal, so every
// view showing the field redraws after any write. A write of the value already held changes
// nothing and signals nothing. GUI thread only.

#include "app/kit/StudioBinding.hpp"

#include <QObject>
#include <functional>
#include <utility>

namespace tavrix {

template <class T>
struct PipelineBinding {
    StudioBinding<T> value;
    // Calls `changed` (in the receiver's context) after every change of the field.
    std::function<void(QObject* receiver, std::function<void()> changed)> observe;

    [[nodiscard]] T get() const { return value.get(); }
    void set(const T& next) const { value.set(next); }
};

class PipelineCanvasState : public QObject {
    Q_OBJECT
  public:
    explicit PipelineCanvasState(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] int selectedAct() const { return selectedAct_; }
    void setSelectedAct(int act);
    [[nodiscard]] int selectedStepIndex() const { return selectedStepIndex_; }
    void setSelectedStepIndex(int index);
    [[nodiscard]] double scale() const { return scale_; }
    void setScale(double scale);

    [[nodiscard]] PipelineBinding<int> selectedActBinding();
    [[nodiscard]] PipelineBinding<int> selectedStepIndexBinding();
    [[nodiscard]] PipelineBinding<double> scaleBinding();

  Q_SIGNALS:
    void selectedActChanged();
    void selectedStepIndexChanged();
    void scaleChanged();

  private:
    int selectedAct_ = 1;
    int selectedStepIndex_ = 0;
    double scale_ = 1.0;
};

} // namespace tavrix
