#pragma once
// The settings window's raw configuration file page: a picker of the seven files' titles bound
// to selectedConfigFileId, the chosen file's path, a plain-text editor of its text (read-only for
// a TOML file, with a line above it saying why), "다시 읽기" (loadAllRawFiles), "저장" (saveRawFile with the editor's
// text; enabled only while the editor holds an edit of a JSON file) and rawFileSaveFeedback, in the failure colour
// when it begins with "❌". The editor shows the hub's text again whenever the hub's texts or selection change.
// "저장" sends the text as loaded with only the lines the person changed replaced: untouched lines keep their bytes
// (no-break spaces, line endings, separators the editor would turn into line breaks); a changed line ends as the
// line at its place in the text as loaded did (a U+2029, U+FDD0 or U+FDD1 the editor split it at stays that mark), and
// a line added past them with the file's own line ending (CR LF when the text holds one). Controls are named
// "settings.physicalFiles." + the hub property or operation they stand for.
// Each time the page comes on screen (not when its window is merely restored), and each time another file is
// picked, the files are read again, so the chosen file shows as it is now; an editor holding an edit not saved yet
// is left as it is on coming on screen, and picking another file then asks first (setLeaveConfirmation). While a
// read is out ("다시 읽기" too) the editor and "저장" are disabled and "settings.physicalFiles.reading" says so. The
// person's next edit takes away a save's success line. GUI thread only.

#include "app/settings/SettingsSection.hpp"

#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tavrix {

class StudioPathLabel;

class PhysicalFilesSettingsSection : public SettingsSection {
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
    [[nodiscard]] bool isReading() const { return readsOut_ > 0; }
    // What picking another file does while the editor holds an edit not saved: `confirm(go)`
    // runs `go` once the edit is saved or put back (the settings window asks); by default `go`
    // runs at once.
    void setLeaveConfirmation(std::function<void(std::function<void()>)> confirm);

    [[nodiscard]] bool hasUnsavedChanges() const override { return hasUnsavedEdits(); }
    // Saves the edit as "저장" does.
    void saveChanges() override;
    void discardChanges() override { discardEdits(); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Shows the file `id` (read again).
    void choose(const QString& id);
    void showFiles();
    void showSelection();
    void showFeedback();
    void showReading();
    // The text to save: `baseline_` with the editor's changed lines spliced in.
    [[nodiscard]] QString editedText() const;

    QComboBox* picker_ = nullptr;
    StudioPathLabel* path_ = nullptr;
    QLabel* readOnlyNote_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QPushButton* save_ = nullptr;
    StudioPathLabel* feedback_ = nullptr;
    QLabel* readingLine_ = nullptr;
    int readsOut_ = 0; // reads asked for and not landed yet
    std::function<void(std::function<void()>)> confirmLeaving_ = [](std::function<void()> go) { go(); };
    bool showing_ = false;
    QString baseline_; // the text last shown in the editor, exactly as the hub gave it
};

} // namespace tavrix
