/*
 * Drives the privacy settings page's model against real settings files in the sandbox and a fake
 * network. Calls on the model start work on the thread pool, and the tests turn the event loop
 * until a feedback sentence shows the result. The policy store holds the mode and the protected
 * values, the user defaults hold the chosen model, and both are shared by every model a test
 * makes, so a new one acts like a page opened again. The cases cover saves that meet other
 * writers, substitution and restoring, finding models, and sends that the policy may stop.
 */
#include "app/base/TavrixUserDefaults.hpp"
#include "app/settings/PrivacySettingsModel.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "support/TestSandbox.hpp"

#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace tavrix {
namespace {

// A model server and proxy in one: answers by path, records the URLs asked, and can hold its
// answers until the test lets them go.
struct PrivacyModelFakeTransport {
    // Requests come in on worker threads. The URL is recorded and the answer and gate are copied
    // under the lock; waiting and answering happen outside it, so seen() works while a request is
    // held.
    std::mutex mutex;
    std::vector<std::string> urls;
    std::function<PrivacyHTTPExchange(const PrivacyHTTPRequest&)> answer;
    // Empty by default, and then nothing waits. Set before a send, it holds the request until its
    // promise is fulfilled.
    std::shared_future<void> gate;

    // The returned function keeps a pointer to this object, which therefore has to outlive each
    // request.
    PrivacyModelClient::Transport transport() {
        return [this](const PrivacyHTTPRequest& request, const CancellationToken&) {
            std::function<PrivacyHTTPExchange(const PrivacyHTTPRequest&)> reply;
            std::shared_future<void> wait;
            {
                std::lock_guard lock(mutex);
                urls.push_back(request.url);
                reply = answer;
                wait = gate;
            }
            if (wait.valid()) wait.wait();
            // With no answer set, a request fails as if no server were running.
            if (!reply) throw std::runtime_error("nothing listens");
            return reply(request);
        };
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return urls;
    }
};

class PrivacySettingsModelTest : public test::SandboxTest {
  protected:
    // Jobs on the pool may still use the store, the fake and the clock, which are members of this
    // fixture and are destroyed right after.
    void TearDown() override { EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000)); }

    // The clock is passed in as a function, so a test can let time pass by changing uptime. Client
    // and model get the same proxy address.
    std::unique_ptr<PrivacySettingsModel> makeModel() {
        auto client = std::make_shared<const PrivacyModelClient>(store, "https://proxy.example", fake.transport());
        return std::make_unique<PrivacySettingsModel>(store, client, PrivacyModelSelectionStore(defaults),
                                                      "https://proxy.example", [this] { return uptime.load(); });
    }
    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }
    // Polls the current text, so a sentence that already stands there passes at once. To wait for
    // the same sentence twice, a test has to bring up another one in between.
    static bool feedbackIs(PrivacySettingsModel& model, const char* text) {
        return waitFor([&] { return model.feedback() == QString::fromUtf8(text); });
    }
    static bool connectionFeedbackIs(PrivacySettingsModel& model, const char* text) {
        return waitFor([&] { return model.connectionFeedback() == QString::fromUtf8(text); });
    }
    // Writes the whole settings past the model, as another window would. Without values it empties
    // the list.
    void setStored(NativePrivacyMode mode, std::vector<std::string> values = {}) {
        store.save(NativePrivacySettings::make(mode, std::move(values)));
    }

    NativePrivacyPolicyStore store{NativePrivacyPolicyStore::defaultSettingsURL()};
    TavrixUserDefaults defaults{sandbox.home() / ".config" / "Tavrix"};
    PrivacyModelFakeTransport fake;
    // Atomic, because the model may ask for the time from a worker while the test changes it.
    std::atomic<double> uptime{1000};
};

TEST_F(PrivacySettingsModelTest, SavesTheDraftOrKeepsItAsTyped) {
    auto model = makeModel();
    ASSERT_TRUE(feedbackIs(*model, "이 기기의 보호 설정을 읽었습니다."));
    EXPECT_EQ(model->mode(), NativePrivacyMode::off);

    // Lines are trimmed and empty ones dropped: this draft gives "a" and "b", and the field then
    // shows the cleaned list.
    model->setProtectedValuesDraft(QStringLiteral("  a \r\n\nb\t"));
    model->saveValues();
    ASSERT_TRUE(feedbackIs(*model, "보호할 이름과 문구를 이 기기에 저장했습니다."));
    EXPECT_EQ(store.load().protectedValues, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(model->protectedValuesDraft(), "a\nb");
    const std::string saved = test::readFile(store.settingsURL());

    // One draft repeats a value, the other contains the mark that the substitution tokens begin
    // with. Both are refused as a whole.
    for (const char* draft : {"a\na", "x TAVRIX_y"}) {
        SCOPED_TRACE(draft);
        model->setProtectedValuesDraft(QString::fromUtf8(draft));
        model->saveValues();
        ASSERT_TRUE(feedbackIs(*model, "보호 목록을 저장하지 못했습니다. 기존 목록을 유지합니다."));
        EXPECT_EQ(model->protectedValuesDraft(), QString::fromUtf8(draft));
        EXPECT_EQ(test::readFile(store.settingsURL()), saved);
        // Brings up another sentence, so the next round cannot pass on the failure text left by
        // this one.
        model->reload();
        ASSERT_TRUE(feedbackIs(*model, "이 기기의 보호 설정을 읽었습니다."));
    }
    // An empty draft is a valid save and clears the list.
    model->setProtectedValuesDraft({});
    model->saveValues();
    ASSERT_TRUE(feedbackIs(*model, "보호할 이름과 문구를 이 기기에 저장했습니다."));
    EXPECT_TRUE(store.load().protectedValues.empty());

    // Besides the usual line ends, the Unicode line separator, next line, form feed and vertical
    // tab also part values.
    EXPECT_EQ(PrivacySettingsModel::draftValues(QStringLiteral("x\u2028y\u0085z\fw\vv")),
              (std::vector<std::string>{"x", "y", "z", "w", "v"}));
}

TEST_F(PrivacySettingsModelTest, ModeChoiceAndUnreadableSettings) {
    setStored(NativePrivacyMode::off, {"Acme"});
    auto model = makeModel();
    // Chosen without waiting for the first reading. The save still keeps "Acme", because it
    // changes the mode on the settings from disk.
    model->select(NativePrivacyMode::substitute);
    ASSERT_TRUE(feedbackIs(*model, "치환 보호을 저장하고 다시 확인했습니다. 다음 요청부터 적용합니다."));
    EXPECT_EQ(model->mode(), NativePrivacyMode::substitute);
    EXPECT_EQ(store.load(), NativePrivacySettings::make(NativePrivacyMode::substitute, {"Acme"}));
    model.reset();

    test::writeFile(store.settingsURL(), "{broken");
    model = makeModel();
    ASSERT_TRUE(feedbackIs(*model, "설정을 읽지 못해 전송을 차단합니다. 파일을 확인한 뒤 다시 읽으세요."));
    // Settings that cannot be read count as the strictest mode, so a damaged file never opens the
    // way out.
    EXPECT_EQ(model->mode(), NativePrivacyMode::blockExternal);
    // A new choice does not repair the file: the save needs to read it first, fails, and leaves
    // the bytes for the person to look at.
    model->select(NativePrivacyMode::off);
    ASSERT_TRUE(feedbackIs(*model, "선택을 저장하지 못했습니다. 저장된 외부 전송 차단 상태를 다시 표시합니다."));
    EXPECT_EQ(model->mode(), NativePrivacyMode::blockExternal);
    EXPECT_EQ(test::readFile(store.settingsURL()), "{broken");
}

// A save changes only what it is for, on the settings as they are on disk then: a mode chosen
// and values saved by another window since this page loaded stay. While another writer holds
// the settings' lock, the page shows the store's busy sentence and the file stays as it was.
TEST_F(PrivacySettingsModelTest, SavesChangeOnlyTheirOwnPartAndSayWhenBusy) {
    setStored(NativePrivacyMode::off, {"Acme"});
    auto model = makeModel();
    ASSERT_TRUE(feedbackIs(*model, "이 기기의 보호 설정을 읽었습니다."));
    setStored(NativePrivacyMode::substitute, {"Acme", "Falcon"}); // another window
    // The page still knows the values as "Acme" alone. Choosing a mode must not write that older
    // list back.
    model->select(NativePrivacyMode::blockExternal);
    ASSERT_TRUE(feedbackIs(*model, "외부 전송 차단을 저장하고 다시 확인했습니다. 다음 요청부터 적용합니다."));
    EXPECT_EQ(store.load(), NativePrivacySettings::make(NativePrivacyMode::blockExternal, {"Acme", "Falcon"}));
    setStored(NativePrivacyMode::substitute, {"Acme", "Falcon"});
    // The page read "Acme" alone: its draft removes that and adds "Orion"; "Falcon" stays.
    model->setProtectedValuesDraft(QStringLiteral("Orion"));
    model->saveValues();
    ASSERT_TRUE(feedbackIs(*model, "보호할 이름과 문구를 이 기기에 저장했습니다."));
    EXPECT_EQ(store.load(), NativePrivacySettings::make(NativePrivacyMode::substitute, {"Falcon", "Orion"}));
    EXPECT_EQ(model->protectedValuesDraft(), "Falcon\nOrion");

    const std::string saved = test::readFile(store.settingsURL());
    const UniqueFd folder = SecureDirectory::openRoot(store.settingsURL().parent_path(), false, 0700,
                                                      NativePrivacyPolicyError::unsafeFilesystem);
    // The lock is free at this point, so it is taken without waiting. It is held to the end of the
    // test and covers both attempts below.
    const FileLock held =
        LockFile::acquire(folder.get(), std::string(NativePrivacyPolicyStore::lockFileName), FileLock::Mode::exclusive,
                          LockFile::Wait::none(), NativePrivacyPolicyError::unsafeFilesystem);
    model->select(NativePrivacyMode::off);
    ASSERT_TRUE(feedbackIs(*model, "다른 창이나 프로그램이 보호 설정을 저장하는 중입니다. 잠시 후 다시 시도해 주세요. "
                                   "저장된 치환 보호 상태를 다시 표시합니다."));
    // The choice is taken back to the mode on disk, so the page does not show a protection that
    // was not saved.
    EXPECT_EQ(model->mode(), NativePrivacyMode::substitute);
    model->setProtectedValuesDraft(QStringLiteral("Vega"));
    model->saveValues();
    ASSERT_TRUE(
        feedbackIs(*model, "다른 창이나 프로그램이 보호 설정을 저장하는 중입니다. 잠시 후 다시 시도해 주세요."));
    EXPECT_EQ(test::readFile(store.settingsURL()), saved);
}

// A values save writes what was changed on the page since it read the values, over what the file
// holds then: a value another window added meanwhile stays, one the page added is added, one it
// removed goes, and the file's own order is kept.
TEST_F(PrivacySettingsModelTest, ValuesSaveKeepsWhatAnotherWindowSaved) {
    // The page read "alpha" and the file then holds "alpha" and "beta". The first draft adds
    // "gamma" to both; the second also drops "alpha", which leaves "beta" and "gamma".
    const struct {
        const char* label;
        const char* draft;
        std::vector<std::string> expected;
    } rows[] = {
        {"gamma added on the page", "alpha\ngamma", {"alpha", "beta", "gamma"}},
        {"alpha removed and gamma added on the page", "gamma", {"beta", "gamma"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        setStored(NativePrivacyMode::substitute, {"alpha"});
        auto model = makeModel();
        // The page must have read its list before "beta" is added, or it would count "beta" as a
        // value the draft removed.
        ASSERT_TRUE(feedbackIs(*model, "이 기기의 보호 설정을 읽었습니다."));
        (void)store.update([](NativePrivacySettings& settings) { settings.protectedValues.push_back("beta"); });
        model->setProtectedValuesDraft(QString::fromUtf8(row.draft));
        model->saveValues();
        ASSERT_TRUE(feedbackIs(*model, "보호할 이름과 문구를 이 기기에 저장했습니다."));
        EXPECT_EQ(store.load().protectedValues, row.expected);
        // After the save the field shows the merged list, including the value that came from the
        // other window.
        EXPECT_EQ(PrivacySettingsModel::draftValues(model->protectedValuesDraft()), row.expected);
    }
    // Values are matched in their composed form, and a draft in another order keeps the file's.
    EXPECT_EQ(PrivacySettingsModel::mergedValues({"e\u0301", "x"}, {"\u00E9"}, {"\u00E9", "y"}),
              (std::vector<std::string>{"e\u0301", "x", "y"}));
    EXPECT_EQ(PrivacySettingsModel::mergedValues({"a", "b"}, {"a", "b"}, {"b", "a"}),
              (std::vector<std::string>{"a", "b"}));
}

TEST_F(PrivacySettingsModelTest, PreviewAndRestoreOnThisDevice) {
    auto model = makeModel();
    model->setSourceText(QStringLiteral("Acme 계약"));
    model->preview();
    // Nothing is stored yet, so the mode is off and there is nothing to preview.
    ASSERT_TRUE(feedbackIs(*model, "치환 보호를 선택한 뒤 미리보기를 실행하세요."));
    EXPECT_TRUE(model->protectedText().isEmpty());

    setStored(NativePrivacyMode::substitute, {"Acme"});
    // The model was made before this mode was stored and was not reloaded: a preview goes by the
    // settings on disk at that moment.
    model->preview();
    ASSERT_TRUE(feedbackIs(*model, "기기 안에서 치환했습니다. 외부 전송은 하지 않았습니다."));
    EXPECT_TRUE(model->protectedText().startsWith(QStringLiteral("[[TAVRIX_"))) << model->protectedText().toStdString();
    EXPECT_FALSE(model->protectedText().contains(QStringLiteral("Acme")));
    // Stands for a reply that repeats the token. Restoring puts the value back and leaves the text
    // around it alone.
    model->setProtectedReply(QStringLiteral("re: ") + model->protectedText());
    model->restore();
    ASSERT_TRUE(feedbackIs(*model, "이 요청의 토큰을 기기 안에서 복원했습니다."));
    EXPECT_EQ(model->restoredText(), QStringLiteral("re: Acme 계약"));

    // Moves the clock from 1000 to 1301. The token from the preview has then expired, and the text
    // restored before is cleared and not left on show.
    uptime = uptime + 301;
    model->restore();
    ASSERT_TRUE(feedbackIs(*model, "만료됐거나 알 수 없는 토큰이 있어 복원을 중단했습니다."));
    EXPECT_TRUE(model->restoredText().isEmpty());

    // Without a preview, restore changes nothing.
    model->clearPreview();
    model->setProtectedReply(QStringLiteral("x"));
    model->restore();
    // A restore without a preview gives no sentence to wait for, so a reload supplies one, and the
    // empty result is checked after it.
    model->reload();
    ASSERT_TRUE(feedbackIs(*model, "이 기기의 보호 설정을 읽었습니다."));
    EXPECT_TRUE(model->restoredText().isEmpty());
}

TEST_F(PrivacySettingsModelTest, ServerDiscovery) {
    auto model = makeModel();
    // Without a login the answer comes directly, with no job started and no request made.
    model->discoverServer(std::nullopt);
    EXPECT_EQ(model->connectionFeedback(), QStringLiteral("zendry에 로그인한 뒤 연결을 불러오세요."));
    EXPECT_FALSE(model->busy());
    EXPECT_TRUE(fake.seen().empty());

    // The connections fail and the models do not. One half is enough for a result, and the old
    // connection is dropped because no list confirms it.
    fake.answer = [](const PrivacyHTTPRequest& request) {
        if (request.url.ends_with("/connections")) return PrivacyHTTPExchange{"{}", {500, request.url}};
        return PrivacyHTTPExchange{
            R"({"ok":true,"models":[{"id":"b1","capabilities":["infer"]},{"id":"b2","capabilities":["infer"]}]})",
            {200, request.url}};
    };
    model->setServerConnectionID(QStringLiteral("old"));
    model->discoverServer("tok");
    EXPECT_TRUE(model->busy());
    ASSERT_TRUE(connectionFeedbackIs(*model, "brevonn 서버 모델을 찾았습니다."));
    EXPECT_TRUE(model->serverConnections().empty());
    EXPECT_EQ(model->serverConnectionID(), "");
    EXPECT_EQ(model->brevonnModels().size(), 2u);
    EXPECT_FALSE(model->busy());

    fake.answer = [](const PrivacyHTTPRequest& request) {
        if (request.url.ends_with("/connections")) {
            return PrivacyHTTPExchange{
                R"({"connections":[{"id":"c1","provider":"openai","capabilities":["llm.infer"]}]})",
                {200, request.url}};
        }
        return PrivacyHTTPExchange{R"({"ok":true,"models":[]})", {200, request.url}};
    };
    model->discoverServer("tok");
    ASSERT_TRUE(connectionFeedbackIs(*model, "서버 모델과 계정 연결을 불러왔습니다. 사용할 모델을 고르세요."));
    // The connection that came back is chosen without the person doing so.
    EXPECT_EQ(model->serverConnectionID(), "c1");

    // The typed model name is trimmed before it is saved.
    model->setServerModelID(QStringLiteral("  gpt-4o\n"));
    model->selectServerModel();
    ASSERT_TRUE(connectionFeedbackIs(*model, "zendry · gpt-4o을 저장했습니다."));
    EXPECT_EQ(model->selectedModel(), (PrivacyModelSelection{"zendry", "gpt-4o", "c1"}));
    // This connection is not in the list, so the save is refused at once. The selection stored
    // before stays, as the reopened model shows.
    model->setServerConnectionID(QStringLiteral("c9"));
    model->selectServerModel();
    EXPECT_EQ(model->connectionFeedback(), QStringLiteral("서버 연결을 먼저 고르세요."));

    model.reset();
    model = makeModel();
    ASSERT_TRUE(connectionFeedbackIs(*model, "저장된 모델: zendry · gpt-4o"));
}

TEST_F(PrivacySettingsModelTest, TestSendFollowsThePolicyAndTheRevision) {
    setStored(NativePrivacyMode::blockExternal);
    PrivacyModelSelectionStore(defaults).save({"brevonn", "b1", std::nullopt});
    auto model = makeModel();
    ASSERT_TRUE(connectionFeedbackIs(*model, "저장된 모델: brevonn · b1"));
    int tokenAsks = 0;
    const PrivacySettingsModel::TokenProvider provider = [&](auto done) {
        ++tokenAsks;
        done(std::string("tok"));
    };
    model->setModelPrompt(QStringLiteral("hello"));
    // The policy is checked first: a blocked send neither asks for a login nor reaches the
    // network.
    model->send(provider);
    ASSERT_TRUE(connectionFeedbackIs(*model, "보호 설정에 따라 전송을 차단했습니다."));
    EXPECT_EQ(tokenAsks, 0);
    EXPECT_TRUE(fake.seen().empty());

    // A local model is sent to; the mode changing meanwhile drops the reply.
    model->selectModel({"local-ollama", "llama3", std::nullopt});
    ASSERT_TRUE(connectionFeedbackIs(*model, "local-ollama · llama3을 저장했습니다."));
    std::promise<void> release;
    // Holds the reply back, which gives the test time to change the mode while the request is
    // under way.
    fake.gate = release.get_future().share();
    fake.answer = [](const PrivacyHTTPRequest& request) {
        return PrivacyHTTPExchange{R"({"message":{"content":"answer"}})", {200, request.url}};
    };
    model->send(provider);
    ASSERT_TRUE(waitFor([&] { return model->busy(); }));
    // The URL is recorded before the wait at the gate, so it can be seen while the reply is still
    // held.
    ASSERT_TRUE(waitFor([&] { return fake.seen().size() == 1; }));
    EXPECT_EQ(fake.seen()[0], "http://127.0.0.1:11434/api/chat");
    model->send(provider); // refused while busy
    EXPECT_EQ(model->connectionFeedback(), QStringLiteral("모델을 먼저 선택하세요."));
    const QString before = model->connectionFeedback();
    // Saving a mode works while a send is running, and it makes the reply on its way belong to
    // settings that no longer hold.
    model->select(NativePrivacyMode::off);
    ASSERT_TRUE(feedbackIs(*model, "기존 방식을 저장하고 다시 확인했습니다. 다음 요청부터 적용합니다."));
    release.set_value();
    ASSERT_TRUE(waitFor([&] { return !model->busy(); }));
    // The late reply is dropped without a word: no text is shown, and the feedback stays as it
    // was.
    EXPECT_EQ(model->modelReply(), "");
    EXPECT_EQ(model->connectionFeedback(), before);
    EXPECT_EQ(tokenAsks, 0);

    // The gate stays open once released, so this send is answered right away.
    model->send(provider);
    ASSERT_TRUE(connectionFeedbackIs(*model, "선택한 모델의 답변을 받았습니다. 치환한 값은 이 기기에서 복원했습니다."));
    EXPECT_EQ(model->modelReply(), "answer");

    // A proxy model without a login fails without a request.
    model->selectModel({"brevonn", "b1", std::nullopt});
    ASSERT_TRUE(connectionFeedbackIs(*model, "brevonn · b1을 저장했습니다."));
    model->send([](auto done) { done(std::nullopt); });
    ASSERT_TRUE(connectionFeedbackIs(
        *model, "요청을 완료하지 못했습니다. 보호 설정·로그인·모델 연결을 확인하세요. 원문 재전송은 하지 않습니다."));
    // The two sends to the local model. The proxy model without a login added none.
    EXPECT_EQ(fake.seen().size(), 2u);
}

TEST_F(PrivacySettingsModelTest, LocalDiscoveryAndUnreadableSelection) {
    // A string under the key where data belongs makes the selection unreadable. The page says so
    // and goes on with no model chosen.
    defaults.setString(PrivacyModelSelectionStore::key, "text");
    auto model = makeModel();
    ASSERT_TRUE(connectionFeedbackIs(*model, "저장된 모델을 읽지 못했습니다. 다시 선택하세요."));
    EXPECT_EQ(model->selectedModel(), std::nullopt);
    // No answer is set yet, so each request fails, which counts as no model found and not as an
    // error.
    model->discoverLocal();
    ASSERT_TRUE(connectionFeedbackIs(
        *model, "실행 중인 로컬 모델을 찾지 못했습니다. Ollama, llamafile 또는 LM Studio를 실행한 뒤 다시 찾으세요."));
    // The same body goes to each server asked. One reading "models" finds two, and two reading
    // "data" find one each: 2 + 1 + 1 makes the four reported.
    fake.answer = [](const PrivacyHTTPRequest& request) {
        return PrivacyHTTPExchange{R"({"models":[{"name":"a"},{"name":"b"}],"data":[{"id":"c"}]})", {200, request.url}};
    };
    model->discoverLocal();
    ASSERT_TRUE(connectionFeedbackIs(*model, "로컬 모델 4개를 찾았습니다. 사용할 모델을 고르세요."));
    // The name contains a space, which the selection store refuses, and the page reports a failed
    // save.
    model->selectModel({"local-ollama", "a b", std::nullopt});
    ASSERT_TRUE(connectionFeedbackIs(*model, "모델 선택을 저장하지 못했습니다."));
}

} // namespace
} // namespace tavrix
