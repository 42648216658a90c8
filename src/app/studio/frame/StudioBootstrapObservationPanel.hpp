#pragma once
// Thirteen label/value rows of what the latest always-on bootstrap observation saw on this
// computer (configured tools, the two connection policies, hook registration, local assets,
// when it was taken and saved), with "다시 관찰" to run one more observation. It says plainly
// what it cannot know (host receipt, execution effect, content integrity), and under the rows
// what the earlier control plane's name "morlenn" stands for. The panel keeps no
// state: its owner hands it new inputs through setInputs() and it redraws from them.

#include "runtime/bootstrap/NativeBootstrapObservation.hpp"
#include "runtime/foundation/Clock.hpp"

#include <QLocale>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QGridLayout;
class QPushButton;

namespace tavrix {

class StudioBootstrapObservationPanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.bootstrap-observation";
    static constexpr const char* refreshIdentifier = "tavrix.studio.bootstrap-observation.refresh";
    static constexpr int panelWidth = 520;
    // Under the rows: what the name in "morlenn 정책" means to a newcomer.
    static constexpr const char* namesIdentifier = "tavrix.studio.bootstrap-observation.names";
    static constexpr const char* namesNote =
        "morlenn은 Tavrix 이전에 쓰던 제어판(기존 CLI)의 이름입니다. morlenn 정책은 "
        "그 제어판과의 연결을 유지하는지를 나타냅니다.";

    struct Inputs {
        std::optional<NativeBootstrapObservation> observation;
        std::string persistenceMessage;
        std::optional<WallTime> lastSavedAt;
        std::uint64_t cycleCount = 0;
    };
    using Row = std::pair<QString, QString>;

    StudioBootstrapObservationPanel(Inputs inputs, std::function<void()> refresh, QWidget* parent = nullptr);

    // The thirteen rows shown for these inputs, in order.
    [[nodiscard]] static std::vector<Row> rows(const Inputs& inputs);
    // The locale's short date and its time with seconds.
    [[nodiscard]] static QString dateText(WallTime time);

    [[nodiscard]] std::vector<Row> rows() const { return rows(inputs_); }
    void setInputs(Inputs inputs);

  private:
    void rebuild();

    Inputs inputs_;
    std::function<void()> refresh_;
    QGridLayout* grid_ = nullptr;
};

} // namespace tavrix
