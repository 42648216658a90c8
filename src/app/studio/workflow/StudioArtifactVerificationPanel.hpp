#pragma once
// The part of a role's contract panel in which a person checks the role's output files: a folder,
// one relative path per acceptance criterion, the check button and, where other roles wait for
// this role's files, the check that connects the checked values as their input; below them the
// status line, the observation time, one line per criterion and the outcome message. All
// decisions and store calls are the controller's; the panel draws its state and writes the
// person's choices into it, invalidating first.
//
// GUI thread only. The panel owns its controller for its own life. Leaving (the panel going away)
// cancels the last check's task and invalidates, so a check still out publishes nothing and the
// store forgets the role's artifact observations.

#include "app/studio/workflow/StudioArtifactVerificationController.hpp"
#include "runtime/foundation/Cancellation.hpp"

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tavrix {

class AccessibleActionButton;

class StudioArtifactVerificationPanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* chooserFailed = "폴더를 선택하지 못했습니다. 기존 선택은 유지됩니다.";

    // Asks the person for one folder: the folders chosen (none: cancelled); throws when the
    // chooser itself fails.
    using FolderChooser = std::function<std::vector<std::filesystem::path>(QWidget* parent)>;

    // Without a chooser the system's folder dialog asks.
    StudioArtifactVerificationPanel(StudioArtifactVerificationController* controller, FolderChooser chooser = nullptr,
                                    QWidget* parent = nullptr);
    ~StudioArtifactVerificationPanel() override;

    [[nodiscard]] StudioArtifactVerificationController& controller() const { return *controller_; }

    // The panel's actions, as its buttons run them.
    void chooseFolder();
    void startCheck();
    void startConnect();

  private:
    void rebuildCriteria();
    void refresh();

    QPointer<StudioArtifactVerificationController> controller_;
    FolderChooser chooser_;
    std::optional<CancellationSource> readTask_;
    // The contract the criteria rows were built for ("" for none).
    std::optional<std::string> shownContract_;

    QPointer<QPushButton> folder_;
    QPointer<QLabel> root_;
    QPointer<QVBoxLayout> criteriaHost_;
    QPointer<QWidget> criteria_;
    std::map<std::string, QPointer<QLineEdit>> pathFields_;
    QPointer<QPushButton> verify_;
    QPointer<AccessibleActionButton> connect_;
    QPointer<QLabel> connectNote_;
    QPointer<QLabel> status_;
    QPointer<QVBoxLayout> receiptHost_;
    std::optional<NativeArtifactVerificationReceipt> shownReceipt_;
    QPointer<QWidget> receiptView_;
    QPointer<QLabel> message_;
};

} // namespace tavrix
