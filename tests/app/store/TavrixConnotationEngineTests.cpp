// The connotation engine: particles of the dictionary, prompt scans that activate the terms a
// prompt names, single-term lookups that record unknown terms, and failures reported in its
// feedback line.
#include "app/store/TavrixConnotationEngine.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/TestSandbox.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace tavrix::TavrixConnotationEngineTests {
namespace {

namespace fs = std::filesystem;

class TavrixConnotationEngineTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        auto document = test::standardCanonical();
        document["entries"].push_back(test::dictionaryEntry("core.code-review", "code review"));
        document["entries"].push_back(test::dictionaryEntry("core.gate", "gate"));
        test::writeJSON(canonicalPath(), document);
    }
    fs::path canonicalPath() const { return sandbox.work() / "canonical.json"; }
    fs::path ledgerPath() const { return sandbox.work() / "ledger" / "agent-dictionary-ledger.json"; }
    std::unique_ptr<AgentDictionaryStore> store() const {
        return std::make_unique<AgentDictionaryStore>(canonicalPath(), ledgerPath());
    }
};

// A new engine holds one particle per merged entry, in the merged order, the first active.
TEST_F(TavrixConnotationEngineTest, Construction) {
    TavrixConnotationEngine engine(store());
    std::vector<std::string> terms;
    for (const auto& particle : engine.particles())
        terms.push_back(particle.term);
    EXPECT_EQ(terms, (std::vector<std::string>{"agent", "broker", "code review", "gate"}));
    ASSERT_TRUE(engine.activeParticle());
    EXPECT_EQ(engine.activeParticle()->term, "agent");
    EXPECT_EQ(engine.activeParticle()->sha256Hash, engine.particles()[0].sha256Hash);
    EXPECT_FALSE(engine.extractionFeedback());
    EXPECT_TRUE(engine.autoExtractionEnabled());
    EXPECT_FALSE(engine.isExtracting());
}

// A scan activates each entry once, the last newly found staying active under its own term;
// the whole prompt is tried first, so a term of several words matches; nothing is written.
TEST_F(TavrixConnotationEngineTest, Scan) {
    TavrixConnotationEngine engine(store());
    QSignalSpy activations(&engine, &TavrixConnotationEngine::activeParticleChanged);
    QSignalSpy particlesChanged(&engine, &TavrixConnotationEngine::particlesChanged);

    engine.scanTextAndExtractAll("AGENT agent Agent", "ctx");
    EXPECT_EQ(activations.count(), 1);
    engine.scanTextAndExtractAll("code-review_gate.step2 uses the BROKER; agent", "");
    EXPECT_EQ(engine.activeParticle()->term, "agent");
    EXPECT_EQ(activations.count(), 4); // gate, broker, agent
    EXPECT_EQ(engine.lastExtractedTerm(), "agent");
    engine.scanTextAndExtractAll("in: alias, then gate", "");
    EXPECT_EQ(engine.activeParticle()->term, "gate");
    EXPECT_EQ(engine.lastExtractedTerm(), "gate");
    engine.scanTextAndExtractAll(" code review\n", "");
    EXPECT_EQ(engine.activeParticle()->term, "code review");

    const auto before = engine.activeParticle();
    for (const std::string quiet : {" \n ", "", "nothing known here"})
        engine.scanTextAndExtractAll(quiet, "");
    EXPECT_EQ(engine.activeParticle(), before);
    engine.setAutoExtractionEnabled(false);
    engine.scanTextAndExtractAll("agent", "");
    EXPECT_EQ(engine.activeParticle(), before);
    EXPECT_EQ(particlesChanged.count(), 0);
    EXPECT_FALSE(engine.extractionFeedback());
    EXPECT_FALSE(fs::exists(ledgerPath()));
}

// A known term, in any case, is read and nothing is written; an unknown one becomes a candidate
// whose particle is active and listed (same digest, another id).
TEST_F(TavrixConnotationEngineTest, SingleTermLookup) {
    TavrixConnotationEngine engine(store());
    QSignalSpy extracting(&engine, &TavrixConnotationEngine::isExtractingChanged);
    const auto known = engine.extractAndPersist(" AGENT ", "c");
    EXPECT_EQ(known.term, "agent");
    EXPECT_EQ(engine.extractionFeedback(), "등록된 정의 [agent]을 읽었습니다.");
    EXPECT_EQ(engine.lastExtractedTerm(), "AGENT");
    EXPECT_EQ(engine.particles().size(), 4u);
    EXPECT_FALSE(fs::exists(ledgerPath()));
    EXPECT_EQ(extracting.count(), 2);
    EXPECT_FALSE(engine.isExtracting());

    const auto made = engine.extractAndPersist(" new term ", " the context ");
    EXPECT_EQ(engine.extractionFeedback(), "미정의 용어 [new term]을 검토 후보로 저장하고 다시 읽었습니다.");
    EXPECT_EQ(made.declarative, "");
    EXPECT_EQ(made.sourceContext, " the context ");
    EXPECT_EQ(made.dictionaryStatus, "candidate");
    EXPECT_EQ(engine.particles().size(), 5u);
    EXPECT_EQ(engine.activeParticle(), made);
    const auto listed = std::find_if(engine.particles().begin(), engine.particles().end(),
                                     [](const ConnotationParticle& p) { return p.term == "new term"; });
    ASSERT_NE(listed, engine.particles().end());
    EXPECT_EQ(listed->sha256Hash, made.sha256Hash);
    EXPECT_NE(listed->id, made.id);
    EXPECT_TRUE(fs::exists(ledgerPath()));
}

// Failures come back as an unsaved particle and a feedback line; particles and the active
// particle stay; a change made through another store is refused until a reload adopts it.
TEST_F(TavrixConnotationEngineTest, FailuresAreReported) {
    TavrixConnotationEngine engine(store());
    const auto active = engine.activeParticle();
    const auto blank = engine.extractAndPersist("   ", "c");
    EXPECT_EQ(engine.extractionFeedback(), "사전 저장 실패: 유효하지 않은 사전 항목입니다: empty term");
    EXPECT_EQ(blank.term, "");
    EXPECT_EQ(blank.dictionaryStatus, "candidate-unsaved");
    EXPECT_EQ(blank.sourceContext, "c");
    EXPECT_EQ(blank.sha256Hash, sha256Hex(std::string_view("|||||")));
    EXPECT_THROW_CASE(engine.extractAndPersistChecked("\n", "c"), AgentDictionaryError::invalidEntry);

    AgentDictionaryStore other(canonicalPath(), ledgerPath());
    other.persistUndefinedCandidate("elsewhere", "s");
    const std::string bytes = test::readFile(ledgerPath());
    const auto unsaved = engine.extractAndPersist("mine", "c");
    EXPECT_EQ(engine.extractionFeedback(), "사전 저장 실패: 사전 원장이 읽은 뒤 다른 작성자에 의해 변경되었습니다.");
    EXPECT_EQ(unsaved.dictionaryStatus, "candidate-unsaved");
    EXPECT_EQ(test::readFile(ledgerPath()), bytes);
    EXPECT_EQ(engine.activeParticle(), active);
    EXPECT_EQ(engine.particles().size(), 4u);
    EXPECT_FALSE(engine.isExtracting());

    engine.reloadDictionary();
    EXPECT_EQ(engine.particles().size(), 5u);
    EXPECT_EQ(engine.extractAndPersist("mine", "c").dictionaryStatus, "candidate");
}

// A store that failed to load is final: lookups and reloads fail with its error, scans do nothing.
TEST_F(TavrixConnotationEngineTest, FailedLoad) {
    TavrixConnotationEngine engine(TavrixConnotationEngine::StoreLoader(
        []() -> std::unique_ptr<AgentDictionaryStore> { failAgentDictionary(AgentDictionaryError::resourceMissing); }));
    EXPECT_EQ(engine.extractionFeedback(), "사전 로드 실패: 내장 사전 resource를 찾지 못했습니다.");
    EXPECT_TRUE(engine.particles().empty());
    EXPECT_FALSE(engine.activeParticle());
    EXPECT_THROW_CASE(engine.extractAndPersistChecked("agent", "c"), AgentDictionaryError::resourceMissing);
    EXPECT_THROW_CASE(engine.reloadDictionary(), AgentDictionaryError::resourceMissing);
    EXPECT_EQ(engine.extractAndPersist("agent", "c").dictionaryStatus, "candidate-unsaved");
    EXPECT_EQ(engine.extractionFeedback(), "사전 저장 실패: 내장 사전 resource를 찾지 못했습니다.");
    engine.scanTextAndExtractAll("agent", "");
    EXPECT_FALSE(engine.activeParticle());
}

// Reloading an empty dictionary leaves no particles and none active.
TEST_F(TavrixConnotationEngineTest, EmptyDictionary) {
    test::writeJSON(canonicalPath(), test::canonicalDocument(nlohmann::json::array()));
    TavrixConnotationEngine engine(store());
    engine.reloadDictionary();
    EXPECT_TRUE(engine.particles().empty());
    EXPECT_FALSE(engine.activeParticle());
}

// The shared engine is one object over the shipped dictionary.
TEST_F(TavrixConnotationEngineTest, Shared) {
    auto& engine = TavrixConnotationEngine::shared();
    EXPECT_EQ(&engine, &TavrixConnotationEngine::shared());
    EXPECT_FALSE(engine.particles().empty()) << engine.extractionFeedback().value_or("");
}

// Lookups on the worker run in the order asked and are published one by one; while they are out
// the synchronous lookup and reload are refused, and a receiver gone by the answer gets nothing.
TEST_F(TavrixConnotationEngineTest, LookupsOnTheWorker) {
    TavrixConnotationEngine engine(store());
    std::vector<std::string> answers;
    QObject receiver;
    auto gone = std::make_unique<QObject>();
    engine.extractAndPersistAsync(" first ", "ctx", &receiver, [&](const ConnotationParticle& particle) {
        answers.push_back(particle.term + ":" + particle.dictionaryStatus.value_or("-"));
    });
    engine.extractAndPersistAsync("second", "ctx", gone.get(),
                                  [&](const ConnotationParticle&) { answers.push_back("gone"); });
    engine.extractAndPersistAsync("", "ctx", &receiver, [&](const ConnotationParticle& particle) {
        answers.push_back(particle.dictionaryStatus.value_or("-"));
    });
    engine.extractAndPersistAsync("Broker", "ctx", &receiver, [&](const ConnotationParticle& particle) {
        answers.push_back(particle.term + ":" + particle.dictionaryStatus.value_or("-"));
    });
    gone.reset();
    EXPECT_EQ(engine.pendingLookups(), 4);
    EXPECT_TRUE(engine.isExtracting());
    EXPECT_EQ(engine.lastExtractedTerm(), "Broker");
    EXPECT_THROW_CASE(engine.extractAndPersistChecked("x", "c"), AgentDictionaryError::lockUnavailable);
    EXPECT_THROW_CASE(engine.reloadDictionary(), AgentDictionaryError::lockUnavailable);
    EXPECT_EQ(engine.extractAndPersist("x", "c").dictionaryStatus, "candidate-unsaved");
    EXPECT_TRUE(engine.isExtracting());

    QSignalSpy feedback(&engine, &TavrixConnotationEngine::extractionFeedbackChanged);
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.pendingLookups() == 0; }, 5'000));
    EXPECT_EQ(answers, (std::vector<std::string>{"first:candidate", "candidate-unsaved", "broker:accepted"}));
    ASSERT_EQ(feedback.count(), 4);
    EXPECT_EQ(engine.extractionFeedback(), "등록된 정의 [broker]을 읽었습니다.");
    EXPECT_EQ(engine.activeParticle()->term, "broker");
    std::vector<std::string> terms;
    for (const auto& particle : engine.particles())
        terms.push_back(particle.term);
    EXPECT_EQ(terms, (std::vector<std::string>{"agent", "broker", "code review", "first", "gate", "second"}));
    EXPECT_FALSE(engine.isExtracting());
    // The store is the GUI thread's again.
    EXPECT_EQ(engine.extractAndPersist("gate", "c").term, "gate");
    engine.reloadDictionary();
    EXPECT_EQ(engine.particles().size(), 6U);
}

// A failed load reaches an asked lookup as its failure, published like the others.
TEST_F(TavrixConnotationEngineTest, LookupOnTheWorkerAfterAFailedLoad) {
    TavrixConnotationEngine engine(TavrixConnotationEngine::StoreLoader(
        []() -> std::unique_ptr<AgentDictionaryStore> { failAgentDictionary(AgentDictionaryError::resourceMissing); }));
    std::optional<ConnotationParticle> answer;
    QObject receiver;
    engine.extractAndPersistAsync("agent", "c", &receiver,
                                  [&](const ConnotationParticle& particle) { answer = particle; });
    EXPECT_FALSE(engine.isExtracting());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5'000));
    EXPECT_EQ(answer->dictionaryStatus, "candidate-unsaved");
    EXPECT_EQ(engine.extractionFeedback(), "사전 저장 실패: 내장 사전 resource를 찾지 못했습니다.");
}

} // namespace
} // namespace tavrix::TavrixConnotationEngineTests
