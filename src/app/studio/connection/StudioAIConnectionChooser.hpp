#pragma once
// The AI connection sheet: its first page, the chooser (four buttons that switch the sheet to
// another page of the navigation's aiConnectionSheet), and a small host that shows the sheet as a
// dialog while the navigation's aiConnectionSheet holds a page and clears it when the dialog closes. The local page is
// the local model service form, the permissions page the workspace permission sheet; the pages not ready yet show their
// title and a not-ready line.

#include "app/store/StudioTypes.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <optional>

class QDialog;
class QVBoxLayout;

namespace tavrix {

class StudioNavigation;
class TavrixStudioStore;

class StudioAIConnectionChooser : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.ai-connection.chooser";
    static constexpr int sheetWidth = 430;

    struct Choice {
        const char* title;
        const char* identifier;
        StudioAIConnectionSheet page;
    };
    static constexpr Choice choices[] = {
        {"설치된 AI 앱 · CLI 자동 연결", "tavrix.studio.ai-connection.hosts", StudioAIConnectionSheet::hosts},
        {"이 컴퓨터의 모델 연결", "tavrix.studio.ai-connection.local", StudioAIConnectionSheet::local},
        {"Codex · Claude · Gemini CLI 연결", "tavrix.studio.ai-connection.cli", StudioAIConnectionSheet::cli},
        {"작업 환경 권한", "tavrix.studio.ai-connection.permissions", StudioAIConnectionSheet::permissions},
    };

    explicit StudioAIConnectionChooser(StudioNavigation& navigation, QWidget* parent = nullptr);

  private:
    QPointer<StudioNavigation> navigation_;
};

// Presents the sheet over `anchor`'s window; one dialog per presentation, its content
// rebuilt when the page changes.
class StudioAIConnectionSheetHost : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* dialogIdentifier = "tavrix.studio.ai-connection.sheet";

    StudioAIConnectionSheetHost(TavrixStudioStore& store, QWidget* anchor);
    ~StudioAIConnectionSheetHost() override;

    [[nodiscard]] QDialog* dialog() const { return dialog_; }
    [[nodiscard]] std::optional<StudioAIConnectionSheet> shownPage() const { return shownPage_; }

  private:
    void sync();
    void closed();

    QPointer<TavrixStudioStore> store_;
    QPointer<QWidget> anchor_;
    QPointer<QDialog> dialog_;
    QPointer<QVBoxLayout> content_;
    std::optional<StudioAIConnectionSheet> shownPage_;
};

} // namespace tavrix
