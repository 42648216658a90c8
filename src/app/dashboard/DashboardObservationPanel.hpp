#pragma once
// The dashboard's block for the owned local log observation: a status line, twelve labelled
// rows and one button that asks for a new read. It keeps no state of its own beyond the inputs
// it was last given. When a failure is set the rows are built as if there were no observation,
// even when one is passed; missing counts read "미확인", never 0, and the service, host,
// authentication and execution rows never say more than that nothing was verified.
// objectName and accessible name "dashboard.local_log_observation"; the button
// "dashboard.refresh_observation" with its hint as accessible description.

#include "runtime/dashboard/NativeDashboardObservation.hpp"

#include <QPalette>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;

namespace tavrix {

class DashboardObservationPanel : public QWidget {
    Q_OBJECT
  public:
    struct Inputs {
        std::optional<NativeDashboardObservation> observation;
        bool loading = false;
        std::optional<QString> failure; // only its presence matters
    };
    struct Row {
        QString label;
        QString value;
        friend bool operator==(const Row&, const Row&) = default;
    };

    static constexpr const char* identifier = "dashboard.local_log_observation";
    static constexpr const char* refreshIdentifier = "dashboard.refresh_observation";
    static constexpr int rowCount = 12;

    [[nodiscard]] static QString status(const Inputs& inputs);
    [[nodiscard]] static QString grade(const std::optional<std::string>& grade);
    [[nodiscard]] static std::vector<Row> rows(const Inputs& inputs);
    // The locale's short date and its time with seconds, joined by ", ", in local time.
    [[nodiscard]] static QString observedAtText(WallTime time);
    // The grey of labels and the footnote: 198/255 over a dark window colour, else 82/255.
    [[nodiscard]] static QColor secondaryGrey(const QPalette& palette);

    explicit DashboardObservationPanel(std::function<void()> refresh, QWidget* parent = nullptr);
    ~DashboardObservationPanel() override;

    void setInputs(Inputs inputs);
    [[nodiscard]] const Inputs& inputs() const { return inputs_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void render();
    void applyGrey();

    std::function<void()> refresh_;
    Inputs inputs_;
    QPushButton* button_ = nullptr;
    QGridLayout* grid_ = nullptr;
    std::vector<QLabel*> labels_;
    std::vector<QLabel*> values_;
    QLabel* footnote_ = nullptr;
};

} // namespace tavrix
