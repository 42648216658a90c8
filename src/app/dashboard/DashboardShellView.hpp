#pragma once
// The dashboard shell: the observation panel bound to a DashboardRuntime, redrawn on every
// change of the runtime's observation, loading flag or failure; its button asks the runtime
// for a new read.

#include <QPointer>
#include <QWidget>

namespace tavrix {

class DashboardObservationPanel;
class DashboardRuntime;

class DashboardShellView : public QWidget {
    Q_OBJECT
  public:
    explicit DashboardShellView(DashboardRuntime& runtime, QWidget* parent = nullptr);
    ~DashboardShellView() override;

    [[nodiscard]] DashboardObservationPanel& panel() const { return *panel_; }

  private:
    void update();

    QPointer<DashboardRuntime> runtime_;
    DashboardObservationPanel* panel_;
};

} // namespace tavrix
