#pragma once
// The menu bar's workspace and update commands, added to workspace windows of normal launches
// (never on a fixture launch). Each item calls one operation of the store or the update manager;
// no item is disabled here: refusals happen inside those operations. Ctrl stands for Command.
//
//   "Tavrix"   "새 대화" Ctrl+N (clears the conversation, then shows dispatch), "설정…" Ctrl+,
//              (Linux has no standard new-item or settings group to replace, so both live here),
//              separator, "종료" Ctrl+Q (quits the application: windows close, the quit steps run)
//   "이동"     "대화 열기" Ctrl+1, "나침반 열기" Ctrl+2, "지도 열기" Ctrl+3, "보관함 열기" Ctrl+4,
//              separator, "빠른 명령 열기" Ctrl+Shift+P, "집중 모드 전환" Ctrl+0, separator,
//              "패턴 템플릿 작성…", "로컬 대시보드…", "증거 패널…", "시각화…" (each a window of its own,
//              StudioPageWindows), "백그라운드 프로세스…" (the settings hub on its performance page)
//   "업데이트" only while an update manager is given; rebuilt from its state whenever it changes:
//              "업데이트 확인…" Ctrl+U, "⚡ 새 버전 원자적 교체 및 적용 (v<version>)" while an update
//              is available, "로컬 서브스트레이트 동기화 빌드…", separator, the check-at-start
//              toggle, separator, and the version and status lines (disabled, information only).

#include <QObject>
#include <memory>
#include <string>

class QMenu;
class QMenuBar;

namespace tavrix {

class TavrixStudioStore;

// What the update menu reads and asks of the application's update manager; `changed()` after
// every change of a read value.
class ServerUpdateCommandsModel : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    [[nodiscard]] virtual bool hasUpdateAvailable() const = 0;
    [[nodiscard]] virtual std::string availableVersion() const = 0;
    [[nodiscard]] virtual std::string currentVersion() const = 0;
    [[nodiscard]] virtual std::string currentBuild() const = 0;
    [[nodiscard]] virtual std::string updateStatusText() const = 0;
    [[nodiscard]] virtual bool automaticCheckEnabled() const = 0;
    virtual void setAutomaticCheckEnabled(bool enabled) = 0;
    virtual void checkForUpdates() = 0;
    virtual void applyAtomicUpdate() = 0;
    virtual void syncAndRebuildLocalSubstrate() = 0;

  Q_SIGNALS:
    void changed();
};

namespace TavrixWorkspaceCommands {

inline constexpr const char* applicationMenuTitle = "Tavrix";
// Asked before "종료" quits while a run is under way ("계속 실행" is the default).
inline constexpr const char* quitWhileRunningQuestion =
    "실행 중인 작업이 있습니다. 지금 종료하면 작업을 중단하고, 결과는 중단됨으로 남습니다. 종료할까요?";
inline constexpr const char* navigationMenuTitle = "이동";
inline constexpr const char* updateMenuTitle = "업데이트";

// Adds the "Tavrix" and "이동" menus over the store.
void install(QMenuBar& bar, TavrixStudioStore& store);

} // namespace TavrixWorkspaceCommands

namespace ServerUpdateCommands {

// Adds the "업데이트" menu over the manager, kept alive by the menu; returns the menu.
QMenu* install(QMenuBar& bar, std::shared_ptr<ServerUpdateCommandsModel> manager);

} // namespace ServerUpdateCommands

} // namespace tavrix
