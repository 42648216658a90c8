#pragma once
// The OpenAI connection panel of the settings window's bridge page: whether the product's MCP
// profile is in the Codex configuration, the observed account, bridge and shared-skill traces,
// and the ChatGPT MCP address, with the hub's actions on them. Everything it shows comes from the
// hub's published properties; it keeps no state of its own and starts no network call, login
// or tunnel (the hub's operations read and write local files).
//
// One panel ("settings.openai.connection-panel"): a header with "상태 다시 읽기" (Ctrl+R), a
// divider, then without a snapshot only "settings.openai.status-unavailable", with one the
// reading time, four status rows, the Codex profile buttons (off while the address draft is
// dirty), the dirty-draft warning, the address field with save (Ctrl+S), clear and copy, and
// the issues; the action feedback closes the panel. Both shortcuts work only while the focus is
// inside the panel. Colours follow the stored theme and are applied again when it changes.
// GUI thread only.

#include "app/settings/TavrixSettingsHubManager.hpp"

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <string_view>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tavrix {

class OpenAIConnectionSettingsView : public QFrame {
    Q_OBJECT
  public:
    enum class StatusTone { positive, informative, neutral, critical };

    static constexpr const char* identifier = "settings.openai.connection-panel";

    explicit OpenAIConnectionSettingsView(TavrixSettingsHubManager& manager, QWidget* parent = nullptr);

    // "enabled" → "켜짐", "disabled" → "꺼짐", "missing" → "미등록", "conflict" → "설정 검토 필요",
    // "unsupported_editing" → "자동 편집 미지원", "unreadable" → "읽기 실패", else "확인 전".
    [[nodiscard]] static QString codexStatusLabel(std::string_view status);
    // The colour of `dark` under the dark theme ("Vavar Adiv"), else of `light` (0xRRGGBB).
    [[nodiscard]] static QColor semanticTextColor(quint32 light, quint32 dark);
    [[nodiscard]] static QColor toneColor(StatusTone tone);
    // The warning colour of this page.
    [[nodiscard]] static QColor attentionColor();

    // One status row: the title over a closed "자세히" disclosure of the detail, and the status
    // chip in the tone's colour; one accessibility element named by `identifier`.
    [[nodiscard]] static QWidget* connectionRow(const QString& title, const QString& status, const QString& detail,
                                                const QString& rowIdentifier, StatusTone tone, QWidget* parent);

  private:
    void showSnapshot();
    void showDraft();
    void showFeedback();
    void applyColours();

    QPointer<TavrixSettingsHubManager> manager_;
    QLabel* icon_ = nullptr;
    QFrame* divider_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QWidget* snapshotPart_ = nullptr;
    QLabel* observedAt_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QPushButton* prepare_ = nullptr;
    QPushButton* disable_ = nullptr;
    QLabel* callRecord_ = nullptr;
    QLabel* unsavedWarning_ = nullptr;
    QLineEdit* endpoint_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* copy_ = nullptr;
    QLabel* issues_ = nullptr;
    QLabel* feedback_ = nullptr;
    QList<QLabel*> primaryTexts_;
    QList<QLabel*> secondaryTexts_;
};

} // namespace tavrix
