/*
 * Drives the settings form through its public calls and its named child widgets, then checks the
 * form's state, the store and the contract file on disk. A form starts loading the current
 * provider's contract when it is built, so tests wait for loading to end before typing and saving.
 * Saving either stops at once with a notice or reports its result through saveFinished. Fixture
 * helpers cover the waiting, typing and file reading, and the last test replaces the loader with a
 * gated one to control the order in which loads finish.
 */
#include "app/studio/connection/StudioCLIServiceSettings.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/localmodel/NativeStudioCLIServiceContractStore.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tavrix::StudioCLIServiceSettingsTests {
namespace {

using Form = StudioCLIServiceSettings;
using Provider = NativeTaskExecutionProvider;

class StudioCLIServiceSettingsTest : public test::StudioViewTest {
  protected:
    // One contract file exists per provider, under the sandbox's data root, so tests can check the
    // disk without asking the form.
    std::filesystem::path contractFile(Provider provider) const {
        return sandbox.dataRoot() / "studio" / NativeStudioCLIServiceContractStore::fileName(provider);
    }
    // Binary mode keeps line endings untouched, so comparisons are byte for byte.
    static std::string bytes(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream read;
        read << in.rdbuf();
        return read.str();
    }
    // Waits on isBusy rather than on the first signal, because a load for a provider no longer
    // shown also emits loadFinished while the form stays busy. The ASSERT leaves only this helper,
    // so the calling test continues after a timeout.
    static void awaitLoad(Form& form) {
        QSignalSpy done(&form, &Form::loadFinished);
        while (form.isBusy())
            ASSERT_TRUE(done.wait(10000));
    }
    // The spy must be attached before save() is called, or an early signal could be missed. Takes
    // the oldest result off the spy; false means either a refused save or ten seconds without a
    // signal.
    static bool awaitSave(Form&, QSignalSpy& saved) {
        while (saved.isEmpty()) {
            if (!saved.wait(10000)) return false;
        }
        return saved.takeFirst().at(0).toBool();
    }
    // The named field must exist, since the lookup result is used without a null check.
    static void type(Form& form, const char* name, const QString& text) {
        form.findChild<QLineEdit*>(QString::fromLatin1(name))->setText(text);
    }
};

TEST_F(StudioCLIServiceSettingsTest, OpensOnCodexWithDefaults) {
    auto store = makeStore();
    Form form(*store, [] {});
    EXPECT_EQ(form.objectName(), "tavrix.studio.cli");
    for (const char* name :
         {Form::providerIdentifier, Form::modelIdentifier, Form::directoryIdentifier, Form::timeoutIdentifier,
          Form::noticeIdentifier, Form::closeIdentifier, Form::saveIdentifier})
        EXPECT_NE(form.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    // The event loop has not run since construction, so the first load is still pending and saving
    // is disabled.
    EXPECT_TRUE(form.isBusy());
    EXPECT_FALSE(form.findChild<QPushButton*>(QString::fromLatin1(Form::saveIdentifier))->isEnabled());
    awaitLoad(form);
    EXPECT_EQ(form.provider(), Provider::codex);
    EXPECT_EQ(form.findChild<QComboBox*>(QString::fromLatin1(Form::providerIdentifier))->currentText(), "codex");
    EXPECT_EQ(form.model(), "");
    EXPECT_EQ(form.directory(), "");
    // An empty folder runs in the app's own private folder, never in the folder the app started in.
    const auto placeholder =
        form.findChild<QLineEdit*>(QString::fromLatin1(Form::directoryIdentifier))->placeholderText();
    EXPECT_EQ(placeholder, QStringLiteral("작업 폴더 절대 경로 · 비우면 Tavrix 전용 작업 폴더에서 실행"));
    EXPECT_FALSE(placeholder.contains(QStringLiteral("시작 폴더")));
    EXPECT_EQ(form.timeout(), 120);
    EXPECT_EQ(form.timeoutText(), "최대 대기 120초");
    EXPECT_FALSE(form.notice());
    EXPECT_TRUE(form.findChild<QPushButton*>(QString::fromLatin1(Form::saveIdentifier))->isEnabled());
    // This provider has no contract file either, so switching to it must also give empty fields.
    form.pickProvider(Provider::claude);
    awaitLoad(form);
    EXPECT_EQ(form.model(), "");
    EXPECT_EQ(form.directory(), "");
}

TEST_F(StudioCLIServiceSettingsTest, RelativeFolderSavesNothing) {
    auto store = makeStore();
    Form form(*store, [] {});
    awaitLoad(form);
    type(form, Form::directoryIdentifier, QStringLiteral("rel/dir"));
    form.save();
    // Checked without waiting: a relative folder is rejected inside save() itself, before the form
    // becomes busy.
    EXPECT_EQ(form.notice(), std::optional(QStringLiteral("작업 폴더는 절대 경로로 입력하세요.")));
    EXPECT_FALSE(form.isBusy());
    EXPECT_FALSE(std::filesystem::exists(contractFile(Provider::codex)));
}

TEST_F(StudioCLIServiceSettingsTest, SavesTrimmedContractAndSelectsRoute) {
    auto store = makeStore();
    int dismissed = 0;
    Form form(*store, [&dismissed] { ++dismissed; });
    awaitLoad(form);
    form.pickProvider(Provider::gemini);
    awaitLoad(form);
    // Canonical form resolves symbolic links, so the path can be compared with the one decoded
    // from the contract.
    const auto folder = std::filesystem::canonical(sandbox.work());
    // Three spaces trim to nothing, so the contract must omit declaredModel rather than store an
    // empty string.
    type(form, Form::modelIdentifier, QStringLiteral("   "));
    type(form, Form::directoryIdentifier,
         QStringLiteral("  ") + QString::fromStdString(folder.string()) + QStringLiteral("  "));
    QSignalSpy saved(&form, &Form::saveFinished);
    form.save();
    ASSERT_TRUE(awaitSave(form, saved));
    const auto written = bytes(contractFile(Provider::gemini));
    const auto json = nlohmann::json::parse(written);
    // Parsed objects keep their keys sorted and an indent of -1 adds no whitespace, so the dump
    // equals the file only if it was written that way.
    EXPECT_EQ(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict), written) << "compact and sorted";
    EXPECT_EQ(json.at("authorityMode"), "read_only");
    EXPECT_EQ(json.at("timeoutSeconds"), 120);
    EXPECT_EQ(json.at("provider"), "gemini");
    EXPECT_FALSE(json.contains("declaredModel"));
    EXPECT_EQ(FileURL::decode(json.at("workingDirectory").get<std::string>()), std::optional(folder));
    EXPECT_EQ(store->conversations().activeModel(), StudioModelRoute::gemini);
    EXPECT_EQ(store->executionNotice(),
              std::optional<std::string>("서비스 설정을 저장했습니다. 다음 작업에 적용합니다."));
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(form.isBusy());
}

TEST_F(StudioCLIServiceSettingsTest, RefusedModelKeepsFormOpen) {
    auto store = makeStore();
    int dismissed = 0;
    Form form(*store, [&dismissed] { ++dismissed; });
    awaitLoad(form);
    // The inner space survives trimming, so the name reaches the save step and is refused there,
    // unlike a relative folder.
    type(form, Form::modelIdentifier, QStringLiteral("a b"));
    QSignalSpy saved(&form, &Form::saveFinished);
    form.save();
    EXPECT_FALSE(awaitSave(form, saved));
    EXPECT_EQ(form.notice(),
              std::optional(QStringLiteral("설정을 저장하지 못했습니다. 모델 이름·작업 폴더·기존 설정을 확인하세요.")));
    EXPECT_EQ(dismissed, 0);
    EXPECT_FALSE(form.isBusy());
    // A refused save must not switch the route either.
    EXPECT_NE(store->conversations().activeModel(), StudioModelRoute::codex);
    EXPECT_FALSE(std::filesystem::exists(contractFile(Provider::codex)));
}

TEST_F(StudioCLIServiceSettingsTest, MalformedContractIsReportedAndKept) {
    // The broken file has to be in place before the form is built, because construction starts the
    // load.
    std::filesystem::create_directories(contractFile(Provider::codex).parent_path());
    std::filesystem::permissions(contractFile(Provider::codex).parent_path(), std::filesystem::perms::owner_all);
    const std::string malformed = "{\"schema\": 1";
    {
        // The inner scope closes the stream, which flushes the text before anything reads it.
        std::ofstream out(contractFile(Provider::codex), std::ios::binary);
        out << malformed;
    }
    std::filesystem::permissions(contractFile(Provider::codex),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto store = makeStore();
    Form form(*store, [] {});
    awaitLoad(form);
    EXPECT_EQ(form.notice(), std::optional(QStringLiteral("기존 설정을 읽지 못했습니다. 원본 확인이 필요합니다.")));
    QSignalSpy saved(&form, &Form::saveFinished);
    // Saving over an unreadable contract must fail and leave its bytes as they were.
    form.save();
    EXPECT_FALSE(awaitSave(form, saved));
    EXPECT_EQ(bytes(contractFile(Provider::codex)), malformed);
}

// Loads of an earlier provider that end late never touch the fields of the provider shown, and
// only the newest load ends `busy`, whichever order the loads finish in.
TEST_F(StudioCLIServiceSettingsTest, LateLoadOfEarlierProviderIsIgnored) {
    for (const bool earlierFirst : {true, false}) {
        SCOPED_TRACE(earlierFirst ? "earlier load ends first" : "earlier load ends last");
        // One gate per provider holds its load until the test opens it. The loader captures its
        // own copy of the shared futures, so it never touches the promises.
        std::map<Provider, std::promise<void>> gates;
        std::map<Provider, std::shared_future<void>> opened;
        for (const auto provider : kNativeTaskExecutionProviderAllCases)
            opened[provider] = gates[provider].get_future().share();
        Form::Storage storage;
        storage.load = [opened](Provider provider) {
            opened.at(provider).wait();
            // A missing contract means defaults. If this result were applied late, the model would
            // go from "claude-model" to empty and the timeout from 45 to 120.
            if (provider == Provider::codex)
                throw Error<NativeStudioCLIServiceContractError>(NativeStudioCLIServiceContractError::missing);
            return NativeStudioCLIServiceContract::make(provider, "claude-model", std::nullopt, 45,
                                                        NativeTaskExecutionAuthorityMode::readOnly);
        };
        auto store = makeStore();
        Form form(
            *store, [] {}, nullptr, storage);
        // The codex load began in the constructor and is still held, so two loads are now
        // outstanding.
        form.pickProvider(Provider::claude);
        QSignalSpy done(&form, &Form::loadFinished);
        // Opens a gate and runs the event loop until one more loadFinished arrives; outdated loads
        // emit it too. Call it once per provider, as a second set_value on the same promise
        // throws.
        auto finish = [&](Provider provider) {
            gates[provider].set_value();
            const auto before = done.count();
            while (done.count() == before)
                ASSERT_TRUE(done.wait(10000));
        };
        if (earlierFirst) {
            finish(Provider::codex);
            EXPECT_TRUE(form.isBusy());
            EXPECT_EQ(form.model(), "");
            finish(Provider::claude);
        } else {
            finish(Provider::claude);
            // The newest load ends the busy state even though the codex load is still held at its
            // gate.
            EXPECT_FALSE(form.isBusy());
            finish(Provider::codex);
        }
        EXPECT_FALSE(form.isBusy());
        EXPECT_EQ(form.provider(), Provider::claude);
        EXPECT_EQ(form.model(), "claude-model");
        EXPECT_EQ(form.timeout(), 45);
        EXPECT_FALSE(form.notice());
    }
}

} // namespace
} // namespace tavrix::StudioCLIServiceSettingsTests
