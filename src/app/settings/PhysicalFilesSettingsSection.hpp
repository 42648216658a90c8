#pragma once
// The settings window's raw configuration file page: a picker of the seven files' titles bound
// to selectedConfigFileId, the chosen file's path, a plain-text editor of its text (read-only for
// a TOML file, with a line above it saying why), "다시 읽기" (loadAllRawFiles), "저장" (saveRawFile with the editor's text; disabled
// for a TOML file) and rawFileSaveFeedback, in the failure colour when it begins with "❌".
// The editor shows the hub's text again whenever the hub's texts or selection change. Controls
// are named "settings.physicalFiles." + the hub property or operation they stand for. GUI thread
// only.

#include "settings/TavrixSettingsHubManager.hpp"

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tavrix {

class PhysicalFilesSettingsSection : public QWidget {
    Q_OBJECT
  public:
    explicit PhysicalFilesSettingsSection(TavrixSettingsHubManager& hub, QWidget* parent = nullptr);
    // The line shown above a file that cannot be edited here.
    [[nodiscard]] static QString readOnlyReason(const TavrixSettingsHubManager::PhysicalConfigFile& file);

  private:
    void showFiles();
    void showSelection();
    void showFeedback();

    QPointer<TavrixSettingsHubManager> hub_;
    QComboBox* picker_ = nullptr;
    QLabel* path_ = nullptr;
    QLabel* readOnlyNote_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* feedback_ = nullptr;
};

} // namespace tavrix
