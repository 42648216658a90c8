/*
 * Drives the privacy settings page through its widgets, which are looked up by object name, and
 * checks labels, visibility, colours and the login flow. The fixture joins a real policy store,
 * login manager, model and view to doubles: a fake HTTP server for login, a keychain that blocks
 * on save, and a model client that always throws. Much of the work finishes after the click that
 * began it, so the tests poll with qWaitFor before reading a result. The last test skips the
 * fixture and finds the same page inside the settings hub.
 */
#include "app/base/TavrixUserDefaults.hpp"
#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/settings/AuthManager.hpp"
#include "app/settings/PrivacySettingsView.hpp"
#include "app/settings/StudioSettingsHubView.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "fakes/FakeHTTPServer.hpp"
#include "support/TestSandbox.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace tavrix {
namespace {

// A keychain whose saves wait until the test lets them go.
class PrivacyViewHeldKeychain final : public NativeKeychain {
  public:
    // The call is counted before it blocks, so a test that sees waiting() reach 1 knows a save has
    // arrived and is held here. The count is not lowered afterwards: it tells how many saves came,
    // not how many are blocked now.
    Status update(const std::string&, const std::string&, const std::string& secret) override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        // Waiting gives up the mutex, which lets waiting() and release() run meanwhile. Because
        // open_ stays true once set, a save that comes after release() passes straight through.
        released_.wait(lock, [this] { return open_; });
        secret_ = secret;
        return success;
    }
    // Nothing is stored here; a secret gets in only through update(), which never answers
    // itemNotFound.
    Status add(const std::string&, const std::string&, const std::string&) override { return success; }
    Status copy(const std::string&, const std::string&, std::string& secret) override {
        std::lock_guard lock(mutex_);
        // An empty secret stands for no item, so a read before the first released save finds
        // nothing.
        if (secret_.empty()) return itemNotFound;
        secret = secret_;
        return success;
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        released_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
    int waiting_ = 0;
    std::string secret_;
};

class PrivacySettingsViewTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // Both handlers ignore the request and give fixed answers, so any login code is accepted
        // and the token is always tok-9.
        server.server.Post("/register", [](const httplib::Request&, httplib::Response& response) {
            response.status = 201;
            response.set_content(R"({"client_id":"client-7"})", "application/json");
        });
        server.server.Post("/token", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"access_token":"tok-9","token_type":"bearer","expires_in":3600})",
                                 "application/json");
        });
        server.start();
        // The URL meant for the browser is kept in opened, where a test can read the login state
        // from it. The clock stands still at one hour past its epoch, so the 3600 second token
        // does not age while a test waits.
        auth = std::make_unique<AuthManager>(
            server.base(), keychain, [this](const QString& url) { opened = url; }, defaults,
            [] { return AuthManager::Instant(std::chrono::hours(1)); });
        auto client = std::make_shared<const PrivacyModelClient>(
            store, "https://proxy.example:8443",
            [](const PrivacyHTTPRequest&, const CancellationToken&) -> PrivacyHTTPExchange {
                // Each request throws, so discovery meets the case where no model server can be
                // reached.
                throw std::runtime_error("nothing listens");
            });
        model =
            new PrivacySettingsModel(store, client, PrivacyModelSelectionStore(defaults), "https://proxy.example:8443");
        view = std::make_unique<PrivacySettingsView>(model, auth.get());
        // The view needs the model in its constructor, so the parent is set afterwards. From here
        // the view owns the model, and the raw pointer must not be used after view.reset().
        model->setParent(view.get());
        view->resize(720, 900);
    }
    // The view and its model go first; then work left on the global pool gets up to 30 seconds to
    // end while the keychain, store and server still exist.
    void TearDown() override {
        view.reset();
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    }

    template <class T = QWidget>
    T* control(const char* name) const {
        // A missing name records a failure but does not stop the test, and null is returned.
        auto* found = view->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void open(const char* section) {
        // The section "models" has its toggle at settings.privacy.models.disclosure and its body
        // at settings.privacy.models.
        control<QAbstractButton>((std::string("settings.privacy.") + section + ".disclosure").c_str())->click();
    }

    // Members are destroyed in reverse order, so the login manager goes before the store,
    // defaults, keychain and server declared above it.
    test::FakeHTTPServer server;
    PrivacyViewHeldKeychain keychain;
    TavrixUserDefaults defaults{sandbox.home() / ".config" / "Tavrix"};
    NativePrivacyPolicyStore store{NativePrivacyPolicyStore::defaultSettingsURL()};
    std::unique_ptr<AuthManager> auth;
    PrivacySettingsModel* model = nullptr;
    std::unique_ptr<PrivacySettingsView> view;
    QString opened;
};

TEST_F(PrivacySettingsViewTest, SectionsStartClosedAndDiscoveryFindsNothing) {
    view->show();
    // The feedback line tells that the stored policy has been read; the mode is checked only after
    // that.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return control<QLabel>("settings.privacy.feedback")->text() ==
               QStringLiteral("이 기기의 보호 설정을 읽었습니다.");
    }));
    // Closed sections are hidden, not absent: findChild finds their controls too.
    for (const char* name : {"settings.privacy.mode", "settings.privacy.save-values", "settings.privacy.reload"}) {
        EXPECT_NE(view->findChild<QWidget*>(QString::fromUtf8(name)), nullptr) << name;
    }
    EXPECT_TRUE(control("settings.privacy.mode.off")->property("checked").toBool());
    for (const char* section : {"settings.privacy.models", "settings.privacy.values", "settings.privacy.check"}) {
        EXPECT_FALSE(control(section)->isVisible()) << section;
    }
    open("models");
    EXPECT_TRUE(control("settings.privacy.models")->isVisible());
    EXPECT_FALSE(control("settings.privacy.values")->isVisible());
    EXPECT_EQ(control<QLabel>("settings.privacy.server-heading")->text(), QStringLiteral("brevonn · proxy.example"));
    EXPECT_EQ(control<QAbstractButton>("settings.privacy.login")->text(), QStringLiteral("zendry 로그인"));
    EXPECT_FALSE(control("settings.privacy.server-controls")->isVisible());
    // The send button is disabled for an empty prompt and looks it; a prompt enables it again.
    const auto lookOf = [](bool enabled) {
        // The expected look comes from a fresh button styled by the same function, so no colours
        // are written into the test.
        QPushButton styled;
        tavrixButtonStyle(&styled, enabled, true, false);
        return styled.styleSheet();
    };
    auto* send = control<QPushButton>("settings.privacy.send");
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->styleSheet(), lookOf(false));
    control<QPlainTextEdit>("settings.privacy.prompt")->setPlainText(QStringLiteral("hello"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return send->isEnabled(); }));
    EXPECT_EQ(send->styleSheet(), lookOf(true));
    control<QPlainTextEdit>("settings.privacy.prompt")->setPlainText(QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !send->isEnabled(); }));
    EXPECT_EQ(send->styleSheet(), lookOf(false));

    control<QAbstractButton>("settings.privacy.discover-local")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return control<QLabel>("settings.privacy.connection-feedback")
            ->text()
            .startsWith(QStringLiteral("실행 중인 로컬 모델을"));
    }));
    EXPECT_TRUE(control("settings.privacy.local-models")->findChildren<QAbstractButton*>().isEmpty());
    control<QAbstractButton>("settings.privacy.discover-server")->click();
    // Read with no wait: without a login the refusal must be set within the click itself.
    EXPECT_EQ(control<QLabel>("settings.privacy.connection-feedback")->text(),
              QStringLiteral("zendry에 로그인한 뒤 연결을 불러오세요."));

    // A mode choice shows what the store read back.
    control<QAbstractButton>("settings.privacy.mode.substitute")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->mode() == NativePrivacyMode::substitute; }));
    EXPECT_TRUE(control("settings.privacy.mode.substitute")->property("checked").toBool());

    // Section C shows its results only after a preview; hiding the page clears it.
    open("check");
    EXPECT_FALSE(control("settings.privacy.result")->isVisible());
    control<QPlainTextEdit>("settings.privacy.source")->setPlainText(QStringLiteral("mail a@b.co"));
    control<QAbstractButton>("settings.privacy.preview")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return control("settings.privacy.result")->isVisible(); }));
    // Only the placeholder's prefix is compared, not the rest of the mark.
    EXPECT_TRUE(control<QLabel>("settings.privacy.protected-text")->text().contains(QStringLiteral("[[TAVRIX_")));
    view->hide();
    // No event loop turn comes between, so hiding must clear the text at once.
    EXPECT_TRUE(model->protectedText().isEmpty());
}

// The panel's ground and its secondary captions take each theme's colours once it is switched
// to, the dark one included, as the panels around it do.
TEST_F(PrivacySettingsViewTest, ColoursFollowTheThemeSwitch) {
    auto& themes = TavrixThemeManager::shared();
    // The theme manager is shared by the whole process, so the theme found here is put back at the
    // end.
    const TavrixTheme before = themes.currentTheme();
    themes.setCurrentTheme(TavrixTheme::editorial);
    QCoreApplication::processEvents();
    const QString lightPanel = TavrixDesign::Palette::panelBackground().name();
    auto* names = control<QLabel>("settings.privacy.service-names");
    ASSERT_NE(names, nullptr);
    // The loop starts from editorial and also ends on it, so both the switch to dark and the way
    // back to a light panel are covered.
    for (const auto theme : {TavrixTheme::dark, TavrixTheme::slate, TavrixTheme::carbon, TavrixTheme::editorial}) {
        SCOPED_TRACE(std::string(TavrixThemes::rawValue(theme)));
        themes.setCurrentTheme(theme);
        QCoreApplication::processEvents();
        const QString panel = TavrixDesign::Palette::panelBackground().name();
        // Without this check the test could pass with a panel colour that never changes.
        if (theme == TavrixTheme::dark) {
            EXPECT_NE(panel, lightPanel);
        }
        EXPECT_TRUE(view->styleSheet().contains(panel)) << view->styleSheet().toStdString();
        EXPECT_TRUE(view->styleSheet().contains(TavrixDesign::Palette::textPrimary().name()));
        EXPECT_EQ(names->palette().color(QPalette::WindowText).name().toStdString(),
                  TavrixDesign::Palette::textSecondary().name().toStdString());
    }
    themes.setCurrentTheme(before);
    QCoreApplication::processEvents();
}

// The login's keychain save runs on a worker: the event loop keeps turning while it waits,
// and the login label and caption follow the login once it is done.
// The page's two service names are said once in plain words, visible without opening a section.
TEST_F(PrivacySettingsViewTest, SaysWhatTheServiceNamesAre) {
    view->show();
    auto* names = control<QLabel>("settings.privacy.service-names");
    ASSERT_NE(names, nullptr);
    // isVisible() is true only when the ancestors are shown too, hence the show() above.
    EXPECT_TRUE(names->isVisible());
    EXPECT_EQ(names->text(), QString::fromUtf8(PrivacySettingsView::serviceNamesNote));
    EXPECT_TRUE(names->text().contains(QStringLiteral("zendry는")));
    EXPECT_TRUE(names->text().contains(QStringLiteral("brevonn은")));
}

TEST_F(PrivacySettingsViewTest, LoginFollowsTheManager) {
    view->show();
    open("models");
    control<QAbstractButton>("settings.privacy.login")->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return auth->state().kind == AuthManager::AuthState::Kind::awaitingBrowser; }, 10000));
    std::optional<bool> finished;
    // The state is taken from the opened URL so that the answer belongs to the login just begun.
    ASSERT_TRUE(auth->completeLogin("code", QUrlQuery(QUrl(opened)).queryItemValue("state"),
                                    [&](bool succeeded) { finished = succeeded; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return keychain.waiting() == 1; }, 10000));
    // The keychain call waits on its worker: the GUI thread (this one) is here and its loop runs
    // queued calls meanwhile.
    EXPECT_TRUE(test::eventLoopTurns());
    // While the save is held, neither the callback nor the label may report a login.
    EXPECT_EQ(finished, std::nullopt);
    EXPECT_EQ(control<QAbstractButton>("settings.privacy.login")->text(), QStringLiteral("zendry 로그인"));

    keychain.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.has_value(); }, 10000));
    EXPECT_TRUE(*finished);
    EXPECT_EQ(control<QAbstractButton>("settings.privacy.login")->text(), QStringLiteral("zendry 다시 로그인"));
    EXPECT_EQ(control<QLabel>("settings.privacy.login-caption")->text(), QStringLiteral("zendry에 로그인했습니다."));

    // The outer optional tells whether the callback ran, the inner one whether it brought a token.
    std::optional<std::optional<std::string>> token;
    view->tokenProvider()([&](std::optional<std::string> value) { token = std::move(value); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return token.has_value(); }, 10000));
    EXPECT_EQ(*token, "tok-9");
}

// The settings window shows the page on its aiServices page, with the build's proxy origin.
TEST(PrivacySettingsHubPageTest, AiServicesPageHoldsThePrivacyPage) {
    // The hub is declared before the view that refers to it, so it outlives that view.
    TavrixSettingsHubManager hub(TavrixSettingsHubManager::Arguments{});
    StudioSettingsHubView hubView(hub);
    auto* privacy = hubView.page(TavrixSettingsHubManager::SettingsCategory::aiServices)
                        ->findChild<PrivacySettingsView*>(QStringLiteral("settings.privacy"));
    ASSERT_NE(privacy, nullptr);
    auto* heading = privacy->findChild<QLabel*>(QStringLiteral("settings.privacy.server-heading"));
    ASSERT_NE(heading, nullptr);
    EXPECT_TRUE(privacy->model().issuer().starts_with("https://"));
    // The expected heading is worked out from the page's own issuer, so the test holds for
    // whichever https origin the build sets.
    EXPECT_EQ(heading->text(), PrivacySettingsView::serverHeading(privacy->model().issuer()));
    EXPECT_FALSE(heading->text().contains(QStringLiteral("https")));
}

} // namespace
} // namespace tavrix
