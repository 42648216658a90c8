#pragma once
// The settings window's raw configuration file page: a picker of the seven files' titles bound
// to selectedConfigFileId, the chosen file's path, a plain-text editor of its text (read-only for
// a TOML file, with a line above it saying why), "다시 읽기" (loadAllRawFiles), "저장" (saveRawFile with the editor's
// text; disabled for a TOML file) and rawFileSaveFeedback, in the failure colour when it begins with "❌". The editor
// shows the hub's text again whenever the hub's texts or selection change. "저장" sends the text as loaded with only
// the lines the person changed replaced: untouched lines keep their bytes (no-break spaces, line endings, separators
// the editor would turn into line breaks), and changed lines end with the file's own line ending (CR LF when the text
// holds one). Controls are named "settings.physicalFiles." + the hub property or operation they stand for. GUI thread
// only.

#include "app/settings/TavrixSettingsHubManager.hpp"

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
    // The text to save: `baseline_` with the editor's changed lines spliced in.
    [[nodiscard]] QString editedText() const;

    QPointer<TavrixSettingsHubManager> hub_;
    QComboBox* picker_ = nullptr;
    QLabel* path_ = nullptr;
    QLabel* readOnlyNote_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* feedback_ = nullptr;
    QString baseline_; // the text last shown in the editor, exactly as the hub gave it
};

} // namespace tavrix
