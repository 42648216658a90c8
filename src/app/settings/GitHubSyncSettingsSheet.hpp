#pragma once
// The sheet in which the person sets what a manual copy may contain and which repository
// addresses are recorded beside it, and from which the model settings manager's three local
// bundle operations start. It keeps no state of its own: every control writes the manager's
// property at once and redraws on each change the manager publishes. "저장 및 닫기" (the
// default button, Return) saves through the manager and closes; "기본값 복원" resets the GitHub
// values and leaves the sheet open. Nothing here talks to GitHub or starts a synchronisation.
// Window-modal over its parent, at least 640 × 560. GUI thread only.

#include <QDialog>
#include <QPointer>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace tavrix {

class TavrixModelSettingsManager;

class GitHubSyncSettingsSheet : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char* title = "GitHub 주소 및 로컬 수동 복사 설정";
    static constexpr const char* menuIdle = "로컬 묶음 작업";
    static constexpr const char* menuBusy = "로컬 작업 진행 중…";

    explicit GitHubSyncSettingsSheet(TavrixModelSettingsManager& settings, QWidget* parent = nullptr);

    [[nodiscard]] QLabel* scopeLabel() const { return scopeLabel_; }
    [[nodiscard]] QLineEdit* scopeField() const { return scopeField_; }
    [[nodiscard]] QToolButton* operationsMenu() const { return menu_; }

  protected:
    // Grows the sheet when wrapped text needs more height than it has.
    bool event(QEvent* event) override;

  private:
    void redraw();
    void writeScopeField(const QString& text);

    QPointer<TavrixModelSettingsManager> settings_;
    QButtonGroup* modes_ = nullptr;
    QLabel* scopeLabel_ = nullptr;
    QLabel* scopeHelp_ = nullptr;
    QLineEdit* scopeField_ = nullptr;
    QLineEdit* remote_ = nullptr;
    QLineEdit* branch_ = nullptr;
    QCheckBox* skills_ = nullptr;
    QCheckBox* sessions_ = nullptr;
    QCheckBox* knowledge_ = nullptr;
    QCheckBox* ledgers_ = nullptr;
    QCheckBox* autoSync_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* lastSync_ = nullptr;
    QToolButton* menu_ = nullptr;
};

} // namespace tavrix
