#pragma once
// The file scope of the plan draft, written by hand: the folder id the scope is rooted in, the
// allowed and denied paths and the exact files to read and to create, one path a line. The fields
// are loaded from the draft's reviewed request and handed back through the draft controller,
// which checks them and rewrites the draft text. Nothing is saved, registered or run here, and no
// file access is granted: the real folder is chosen later on the permission screen.
//
// GUI thread only. Apply is offered only while the draft is still the text and revision the
// fields were loaded from; a failed load or apply keeps everything typed.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tavrix {

class StudioAgentSkillDraftController;
class StudioDisclosure;

class StudioFileScopeDraftView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* loadFailedMessage = "먼저 유효한 역할 계획에 검토된 요청을 반영하세요.";
    static constexpr const char* loadedMessage = "현재 초안을 불러왔습니다. 범위를 입력한 뒤 반영하세요.";
    static constexpr const char* applyFailedMessage =
        "초안·저장 버전·세션 또는 경로가 유효하지 않습니다. 입력은 보존했습니다. 현재 초안을 확인하세요.";
    static constexpr const char* appliedMessage = "초안에 반영했습니다. 저장·등록·실행은 하지 않았습니다.";

    explicit StudioFileScopeDraftView(StudioAgentSkillDraftController& controller, QWidget* parent = nullptr);

    // The non-empty pieces of a text split at every line break (U+000A to U+000D, U+0085, U+2028,
    // U+2029; CR LF leaves an empty piece between), each kept exactly as typed, in order.
    [[nodiscard]] static std::vector<std::string> lines(const std::string& text);

    [[nodiscard]] StudioDisclosure* disclosure() const { return disclosure_; }
    [[nodiscard]] bool isLoaded() const { return sourceText_.has_value(); }
    // Loaded, and the draft is still the text and revision loaded from.
    [[nodiscard]] bool isCurrent() const;
    [[nodiscard]] const std::string& message() const { return message_; }

    void load();
    void apply();

  private:
    QPlainTextEdit* paths(const QString& title, std::string& bound, const char* suffix, QWidget* parent);
    static void fill(const std::string& value, QLineEdit* field);
    static void fill(const std::string& value, QPlainTextEdit* field);
    void refresh();

    QPointer<StudioAgentSkillDraftController> controller_;
    std::string rootID_;
    std::string allow_;
    std::string deny_;
    std::string readSet_;
    std::string writeSet_;
    std::optional<std::string> sourceText_;
    std::optional<std::int64_t> sourceRevision_;
    std::string message_;

    QPointer<StudioDisclosure> disclosure_;
    QPointer<QLineEdit> rootField_;
    QPointer<QPlainTextEdit> allowField_;
    QPointer<QPlainTextEdit> denyField_;
    QPointer<QPlainTextEdit> readField_;
    QPointer<QPlainTextEdit> writeField_;
    QPointer<QPushButton> applyButton_;
    QPointer<QLabel> messageLabel_;
};

} // namespace tavrix
