#pragma once
// The settings window's raw configuration file page: a picker of the seven files' titles bound
// to selectedConfigFileId, the chosen file's path, a plain-text editor of its text (read-only for
// a TOML file, with a line above it saying why), "다시 읽기" (loadAllRawFiles), "저장" (saveRawFile with the editor's
// text; disabled for a TOML file) and rawFileSaveFeedback, in the failure colour when it begins with "❌". The editor
// shows the hub's text again whenever the hub's texts or selection change. "저장" sends the text as loaded with only
// the lines the person changed replaced: untouched lines keep their bytes (no-break spaces, line endings, separators
// the editor would turn into line breaks), and changed lines end with the file's own line ending (CR LF when the text
// holds one). Controls are named "settings.physicalFiles." + the hub property or operation they stand for.
// Each time the page comes on screen (not when its window is merely restored) the files are read again, so a file made
// since shows; an editor holding an edit not saved yet is left as it is. While a read is out ("다시 읽기" too) the
// editor and "저장" are disabled and "settings.physicalFiles.reading" says so. The person's next edit takes away a
// save's success line. GUI thread only.

#include "app/settings/TavrixSettingsHubManager.hpp"

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tavrix {

class StudioPathLabel;

class PhysicalFilesSettingsSection : public QWidget {
    Q_OBJECT
  public:
    explicit PhysicalFilesSettingsSection(TavrixSettingsHubManager& hub, QWidget* parent = nullptr);
    // The line shown above a file that cannot be edited here.
    [[nodiscard]] static QString readOnlyReason(const TavrixSettingsHubManager::PhysicalConfigFile& file);
    // The editor holds an edit of an editable file that is not saved.
    [[nodiscard]] bool hasUnsavedEdits() const;
    // Shows the hub's text of the chosen file again, dropping the edit.
    void discardEdits();
    // Reads the files again (busy until the read has landed).
    void reload();
    [[nodiscard]] bool isReading() const { return reading_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void showFiles();
    void showSelection();
    void showFeedback();
    void showReading();
    // The text to save: `baseline_` with the editor's changed lines spliced in.
    [[nodiscard]] QString editedText() const;

    QPointer<TavrixSettingsHubManager> hub_;
    QComboBox* picker_ = nullptr;
    StudioPathLabel* path_ = nullptr;
    QLabel* readOnlyNote_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QPushButton* save_ = nullptr;
    StudioPathLabel* feedback_ = nullptr;
    QLabel* readingLine_ = nullptr;
    bool reading_ = false;
    bool showing_ = false;
    QString baseline_; // the text last shown in the editor, exactly as the hub gave it
};

} // namespace tavrix
