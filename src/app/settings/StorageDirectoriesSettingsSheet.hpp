#pragma once
// The sheet in which the person chooses the four local storage folders (glossary and concept
// map, Vossel knowledge index, skills and tools, session transcripts and ledgers). Each folder
// is one DirectoryItemRow: its symbol and heading, whether the folder exists ("디렉토리 확인됨",
// or "디렉토리 없음" with a "생성" button), a path field whose placeholder is the default
// location, and "폴더 선택…". The sheet keeps no state of its own: the fields write the
// manager's path properties at once; "저장 및 닫기" (default button, Return) saves and closes,
// "기본값 복원" resets the four paths and leaves the sheet open. Existence checks and folder
// creation run on a worker, and a row shows only the answer for the text still in its field.
// Window-modal over its parent, at least 680 × 620. GUI thread only.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavrix {

class TavrixModelSettingsManager;

// What a row's folder panel shows: its title and the text of its confirm button.
struct DirectoryPanelRequest {
    QString title;
    QString prompt;
};
// Runs a folder panel (one folder, no files); the chosen folder's path, or none when cancelled.
using DirectoryPanel = std::function<std::optional<QString>(const DirectoryPanelRequest&)>;
// The Qt form: a modal QFileDialog for one existing folder.
[[nodiscard]] std::optional<QString> runDirectoryPanel(const DirectoryPanelRequest& request);

class DirectoryItemRow : public QWidget {
    Q_OBJECT
  public:
    using Getter = std::function<QString(const TavrixModelSettingsManager&)>;
    using Setter = std::function<void(TavrixModelSettingsManager&, const QString&)>;

    DirectoryItemRow(const QString& title, const QString& description, const QString& icon, Getter path, Setter setPath,
                     TavrixModelSettingsManager& settings, const QString& defaultPath, QWidget* parent = nullptr);

    [[nodiscard]] QString title() const { return title_; }
    [[nodiscard]] QLineEdit* pathField() const { return field_; }
    [[nodiscard]] QLabel* statusLabel() const { return status_; }
    [[nodiscard]] QPushButton* createButton() const { return create_; }
    [[nodiscard]] QPushButton* chooseButton() const { return choose_; }
    // The answer shown now; none until the first check for the current text came back.
    [[nodiscard]] std::optional<bool> shownExistence() const { return shown_; }
    // The text that answer is about.
    [[nodiscard]] const QString& answeredText() const { return answeredText_; }

    void setDirectoryPanel(DirectoryPanel panel) { panel_ = std::move(panel); }
    // Runs the folder panel and, when the person confirmed a folder, writes its path.
    void chooseDirectory();

  private:
    void redraw();
    void check();
    void show(const QString& text, bool exists);

    QString title_;
    QPointer<TavrixModelSettingsManager> settings_;
    Getter path_;
    Setter setPath_;
    DirectoryPanel panel_;
    QLineEdit* field_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* create_ = nullptr;
    QPushButton* choose_ = nullptr;
    std::optional<bool> shown_;
    QString answeredText_;
};

class StorageDirectoriesSettingsSheet : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char* title = "로컬 자산 및 지식 저장 디렉토리 설정";

    explicit StorageDirectoriesSettingsSheet(TavrixModelSettingsManager& settings, QWidget* parent = nullptr);

    // The four rows in display order.
    [[nodiscard]] const std::vector<DirectoryItemRow*>& rows() const { return rows_; }
    // Replaces the folder panel of every row.
    void setDirectoryPanel(const DirectoryPanel& panel);

  private:
    QPointer<TavrixModelSettingsManager> settings_;
    std::vector<DirectoryItemRow*> rows_;
};

} // namespace tavrix
