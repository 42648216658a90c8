#include "app/shell/TavrixWorkspaceCommands.hpp"

#include "app/kit/StudioViewKit.hpp"
#include "app/kit/StudioWindowKeyboard.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/shell/StudioPageWindows.hpp"
#include "app/store/TavrixStudioStore.hpp"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace tavrix {

namespace {

QAction* addItem(QMenu& menu, const char* title, const QKeySequence& shortcut, std::function<void()> action) {
    auto* item = menu.addAction(QString::fromUtf8(title));
    item->setShortcut(shortcut);
    QObject::connect(item, &QAction::triggered, &menu, [action = std::move(action)] { action(); });
    return item;
}

// A window-modal sheet (settings, a review) blocks its window's menu bar and with it the menu's
// shortcuts, and a window of its own over it (a dialog, a page window) is outside the menu's reach;
// the quit key still quits from inside either, through the same "종료" action (which asks first
// while a run is under way). Only the windows over this menu bar's window count, and not the quit
// question itself; in the window itself the menu's own shortcut answers. An open popup (the live
// status pill's) holds the keyboard and keeps every shortcut from its window: the quit key closes
// it and goes on to "종료".
class QuitKeyFromSheets : public QObject {
  public:
    QuitKeyFromSheets(QAction* quit, QWidget* window) : QObject(quit), quit_(quit), window_(window) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) || !quit_ || !window_)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (QKeySequence(key->keyCombination()) != quit_->shortcut()) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;
        if (QWidget* popup = QApplication::activePopupWidget()) {
            if (widget->window() != popup || !over(popup)) return false;
            event->accept();
            popup->close();
            QTimer::singleShot(0, quit_.data(), &QAction::trigger);
            return true;
        }
        if (event->type() != QEvent::ShortcutOverride) return false;
        // Once per key: at the focus widget, or at the window when nothing in it has the focus.
        QWidget* focus = QApplication::focusWidget();
        if (widget != focus && !(widget->isWindow() && (!focus || focus->window() != widget))) return false;
        QWidget* shown = QApplication::activeModalWidget();
        if (!shown) shown = widget->window();
        if (shown == window_ || shown->objectName() == QLatin1String("tavrix.quit.confirm") || !over(shown))
            return false;
        event->accept();
        QTimer::singleShot(0, quit_.data(), &QAction::trigger);
        return true;
    }

  private:
    [[nodiscard]] bool over(QWidget* modal) const {
        for (QWidget* widget = modal; widget; widget = widget->parentWidget()) {
            if (widget == window_) return true;
        }
        return false;
    }

    QPointer<QAction> quit_;
    QPointer<QWidget> window_;
};

// The window's close button, pressed while a run is under way and with no other workspace window
// left, would quit: it goes through the same "종료" action, which asks first. A close the program
// makes itself (the windows closing on the way out) is not the button and passes.
class CloseGoesThroughQuit : public QObject {
  public:
    CloseGoesThroughQuit(QAction* quit, QWidget* window, QPointer<TavrixStudioStore> store)
        : QObject(quit), quit_(quit), window_(window), store_(std::move(store)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close || !event->spontaneous() || watched != window_ || !quit_) return false;
        if (!store_ || !store_->execution().isExecuting() || otherWindowOpen()) return false;
        event->ignore();
        QTimer::singleShot(0, quit_.data(), &QAction::trigger);
        return true;
    }

  private:
    [[nodiscard]] bool otherWindowOpen() const {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget != window_ && widget->isVisible() && qobject_cast<QMainWindow*>(widget)) return true;
        }
        return false;
    }

    QPointer<QAction> quit_;
    QPointer<QWidget> window_;
    QPointer<TavrixStudioStore> store_;
};

void fillUpdateMenu(QMenu& menu, const std::shared_ptr<ServerUpdateCommandsModel>& manager) {
    menu.clear();
    ServerUpdateCommandsModel* model = manager.get();
    QPointer<QMenu> owner(&menu);
    // The check's answer shows in a notice over the window, following the status line until the
    // person closes it (a build with no update origin says so there).
    addItem(menu, "업데이트 확인…", QKeySequence(Qt::CTRL | Qt::Key_U), [manager, owner] {
        auto* notice = new QMessageBox(QMessageBox::Information, QStringLiteral("업데이트 확인"), QString(),
                                       QMessageBox::Ok, owner ? owner->window() : nullptr);
        notice->setObjectName(QStringLiteral("tavrix.update.check-notice"));
        StudioViewKit::giveTextRoom(*notice);
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->setWindowModality(Qt::WindowModal);
        const auto follow = [notice, model = manager.get()] {
            notice->setText(QString::fromStdString(model->updateStatusText()));
        };
        QObject::connect(manager.get(), &ServerUpdateCommandsModel::changed, notice, follow);
        manager->checkForUpdates();
        follow();
        notice->open();
    });
    if (model->hasUpdateAvailable()) {
        const auto title = "⚡ 새 버전 원자적 교체 및 적용 (v" + model->availableVersion() + ")";
        addItem(menu, title.c_str(), {}, [model] { model->applyAtomicUpdate(); });
    }
    // The command only says why nothing is rebuilt here; the answer shows in a notice too, not
    // only in the menu's status line.
    addItem(menu, "로컬 서브스트레이트 동기화 빌드…", {}, [model, owner] {
        model->syncAndRebuildLocalSubstrate();
        auto* notice = new QMessageBox(QMessageBox::Information, QStringLiteral("로컬 서브스트레이트 동기화 빌드"),
                                       QString::fromStdString(model->updateStatusText()), QMessageBox::Ok,
                                       owner ? owner->window() : nullptr);
        notice->setObjectName(QStringLiteral("tavrix.update.substrate-notice"));
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->setWindowModality(Qt::WindowModal);
        notice->open();
    });
    menu.addSeparator();
    auto* automatic = menu.addAction(QStringLiteral("시작 시 자동 업데이트 확인"));
    automatic->setCheckable(true);
    automatic->setChecked(model->automaticCheckEnabled());
    QObject::connect(automatic, &QAction::toggled, &menu, [model](bool on) { model->setAutomaticCheckEnabled(on); });
    menu.addSeparator();
    const auto version = "버전: " + model->currentVersion() + " (" + model->currentBuild() + ")";
    menu.addAction(QString::fromStdString(version))->setEnabled(false);
    menu.addAction(QString::fromStdString("상태: " + model->updateStatusText()))->setEnabled(false);
}

} // namespace

void TavrixWorkspaceCommands::install(QMenuBar& bar, TavrixStudioStore& store) {
    QPointer<TavrixStudioStore> target(&store);
    const auto with = [target](auto operation) {
        return [target, operation] {
            if (target) operation(*target);
        };
    };
    auto* application = bar.addMenu(QString::fromUtf8(applicationMenuTitle));
    application->setObjectName(QStringLiteral("tavrix.menu.application"));
    addItem(*application, "새 대화", QKeySequence(Qt::CTRL | Qt::Key_N), with([](TavrixStudioStore& s) {
        s.clearChat();
        s.navigation().navigate(StudioViewMode::dispatch);
    }));
    addItem(*application, "설정…", QKeySequence(Qt::CTRL | Qt::Key_Comma),
            with([](TavrixStudioStore& s) { s.navigation().navigate(StudioViewMode::settings); }));
    application->addSeparator();
    // Quitting closes the windows and ends the event loop; the delegate's quit steps run on the
    // way out (aboutToQuit).
    // A run under way is asked about first: quitting stops it.
    auto* quit =
        addItem(*application, "종료", QKeySequence(Qt::CTRL | Qt::Key_Q), [target, owner = QPointer<QMenuBar>(&bar)] {
            if (!target || !target->execution().isExecuting()) {
                QCoreApplication::quit();
                return;
            }
            auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Tavrix 종료"),
                                        QString::fromUtf8(quitWhileRunningQuestion), QMessageBox::NoButton,
                                        owner ? owner->window() : nullptr);
            box->setObjectName(QStringLiteral("tavrix.quit.confirm"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            auto* stay = box->addButton(QStringLiteral("계속 실행"), QMessageBox::RejectRole);
            box->addButton(QStringLiteral("중단하고 종료"), QMessageBox::DestructiveRole);
            box->setDefaultButton(stay);
            QObject::connect(box, &QMessageBox::buttonClicked, box, [stay](QAbstractButton* clicked) {
                if (clicked != stay) QCoreApplication::quit();
            });
            // It stands over the application's window, whatever window the key was typed in: 계속
            // 실행 gives the keyboard back to that one (a sheet, say), not to the window it blocks.
            StudioWindowKeyboard::giveBackWhenClosed(*box, QApplication::activeWindow());
            box->open();
            StudioWindowKeyboard::take(*box);
        });
    quit->setMenuRole(QAction::QuitRole);
    qApp->installEventFilter(new QuitKeyFromSheets(quit, bar.window()));
    if (QWidget* window = bar.window()) window->installEventFilter(new CloseGoesThroughQuit(quit, window, target));

    auto* navigation = bar.addMenu(QString::fromUtf8(navigationMenuTitle));
    navigation->setObjectName(QStringLiteral("tavrix.menu.navigation"));
    const std::pair<const char*, StudioViewMode> pages[] = {{"대화 열기", StudioViewMode::dispatch},
                                                            {"나침반 열기", StudioViewMode::orient},
                                                            {"지도 열기", StudioViewMode::pipeline},
                                                            {"보관함 열기", StudioViewMode::knowledge}};
    int key = Qt::Key_1;
    for (const auto& [title, mode] : pages) {
        addItem(*navigation, title, QKeySequence(Qt::CTRL | static_cast<Qt::Key>(key++)),
                with([mode = mode](TavrixStudioStore& s) { s.navigation().navigate(mode); }));
    }
    navigation->addSeparator();
    addItem(*navigation, "빠른 명령 열기", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P),
            with([](TavrixStudioStore& s) { s.navigation().toggleQuickCommandPalette(); }));
    addItem(*navigation, "집중 모드 전환", QKeySequence(Qt::CTRL | Qt::Key_0),
            with([](TavrixStudioStore& s) { s.navigation().toggleZenMode(); }));
    navigation->addSeparator();
    QPointer<QMenuBar> owner(&bar);
    using Window = StudioPageWindows::Page;
    for (const auto page : {Window::patternAuthoring, Window::dashboard, Window::evidence, Window::visualization}) {
        const QString title = StudioPageWindows::title(page) + QStringLiteral("…");
        addItem(*navigation, title.toUtf8().constData(), {}, [owner, page] {
            if (owner) StudioPageWindows::open(page, owner);
        });
    }
    // The background-process page lives on the settings hub's performance page, below its rows:
    // the window opens scrolled to it.
    addItem(*navigation, "백그라운드 프로세스…", {}, with([](TavrixStudioStore& s) {
        TavrixSettingsHubManager::shared().revealBackgroundProcesses();
        s.navigation().navigate(StudioViewMode::settings);
    }));
}

QMenu* ServerUpdateCommands::install(QMenuBar& bar, std::shared_ptr<ServerUpdateCommandsModel> manager) {
    auto* menu = bar.addMenu(QString::fromUtf8(TavrixWorkspaceCommands::updateMenuTitle));
    menu->setObjectName(QStringLiteral("tavrix.menu.update"));
    fillUpdateMenu(*menu, manager);
    // Rebuilt after the current action has returned, never from inside one of its own items.
    QObject::connect(manager.get(), &ServerUpdateCommandsModel::changed, menu, [menu, manager] {
        QMetaObject::invokeMethod(
            menu, [menu, manager] { fillUpdateMenu(*menu, manager); }, Qt::QueuedConnection);
    });
    return menu;
}

} // namespace tavrix
