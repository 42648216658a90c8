// A view model destroyed on the GUI thread while its worker waits for a lock another process
// holds: the destructor returns while that worker is still waiting (its pool handed over, not
// waited for), the event loop keeps turning, and the work ends on its own once the lock frees
// (busy, or done later), leaving the store readable.
#include "app/agreement/StudioActionAgreementModel.hpp"
#include "app/kit/QuitBound.hpp"
#include "app/settings/PrivacyModelSelectionStore.hpp"
#include "app/settings/PrivacySettingsModel.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "runtime/agreement/NativeActionAgreementStore.hpp"
#include "runtime/broker/NativePrivacyPolicyStore.hpp"
#include "runtime/dictionary/AgentDictionaryLedgerFile.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <QObject>
#include <QTest>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tavrix::ViewModelsLetGoTests {
namespace {

namespace fs = std::filesystem;

class ViewModelsLetGoTest : public test::SandboxTest {
  protected:
    void TearDown() override {
        EXPECT_TRUE(QTest::qWaitFor([] { return QuitBound::handedOverRunning() == 0; }, 30000));
    }
};

struct Row {
    const char* label;
    fs::path lock;                                  // the store's lock, held by another process
    std::function<std::unique_ptr<QObject>()> make; // the model, settled
    std::function<void(QObject&)> start;            // work on its worker that needs the lock
    std::function<void()> expectAfter;              // the store once the work ended
};

TEST_F(ViewModelsLetGoTest, DestroyedWhileTheirStoreIsLockedElsewhere) {
    const fs::path agreements = sandbox.work() / "agreements";
    const fs::path canonical = sandbox.work() / "canonical.json";
    test::writeJSON(canonical, test::standardCanonical());
    const fs::path ledger = sandbox.work() / "dictionary" / "agent-dictionary-ledger.json";
    NativePrivacyPolicyStore privacy{NativePrivacyPolicyStore::defaultSettingsURL()};
    TavrixUserDefaults defaults{sandbox.home() / ".config" / "Tavrix"};

    const std::vector<Row> rows{
        {"action agreements", agreements / NativeActionAgreementStore::lockFileName,
         [&] {
             (void)test::makeDirectory(agreements);
             auto model = std::make_unique<StudioActionAgreementModel>(agreements);
             EXPECT_TRUE(QTest::qWaitFor([&] { return !model->busy(); }, 10000));
             return std::unique_ptr<QObject>(std::move(model));
         },
         [](QObject& model) { static_cast<StudioActionAgreementModel&>(model).load(); },
         [&] { EXPECT_TRUE(NativeActionAgreementStore(agreements).list().empty()); }},
        {"connotation engine", fs::path(ledger.string() + std::string(AgentDictionaryLedgerFile::lockSuffix)),
         [&] {
             auto store = std::make_unique<AgentDictionaryStore>(canonical, ledger);
             store->persistUndefinedCandidate("first", "s"); // makes the lock file
             return std::unique_ptr<QObject>(std::make_unique<TavrixConnotationEngine>(std::move(store)));
         },
         [](QObject& engine) {
             static_cast<TavrixConnotationEngine&>(engine).extractAndPersistAsync("처음 보는 낱말", "context", nullptr,
                                                                                  {});
         },
         [&] {
             // Busy (the one candidate made before) or saved once the lock freed; readable either way.
             const auto candidates = AgentDictionaryStore(canonical, ledger).ledger().candidates.size();
             EXPECT_TRUE(candidates == 1u || candidates == 2u) << candidates;
         }},
        {"privacy settings", privacy.settingsURL().parent_path() / NativePrivacyPolicyStore::lockFileName,
         [&] {
             privacy.save(NativePrivacySettings::make(NativePrivacyMode::off, {}));
             auto model = std::make_unique<PrivacySettingsModel>(privacy, nullptr, PrivacyModelSelectionStore(defaults),
                                                                 "https://proxy.example", [] { return 1000.0; });
             QTest::qWait(0);
             return std::unique_ptr<QObject>(std::move(model));
         },
         [](QObject& model) {
             auto& privacyModel = static_cast<PrivacySettingsModel&>(model);
             privacyModel.setProtectedValuesDraft(QStringLiteral("secret-name"));
             privacyModel.saveValues();
         },
         [&] {
             const auto values = privacy.load().protectedValues;
             EXPECT_TRUE(values.empty() || values == std::vector<std::string>{"secret-name"});
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto model = row.make();
        ASSERT_TRUE(QTest::qWaitFor([] { return QuitBound::handedOverRunning() == 0; }, 30000));
        test::LockHeldElsewhere holder(row.lock);
        ASSERT_TRUE(holder.held());
        row.start(*model);
        model.reset();
        // The destructor has returned and the worker still waits: the lock is held until below.
        EXPECT_EQ(QuitBound::handedOverRunning(), 1);
        EXPECT_TRUE(test::eventLoopTurns());
        holder.release();
        ASSERT_TRUE(QTest::qWaitFor([] { return QuitBound::handedOverRunning() == 0; }, 30000));
        row.expectAfter();
    }
}

} // namespace
} // namespace tavrix::ViewModelsLetGoTests
