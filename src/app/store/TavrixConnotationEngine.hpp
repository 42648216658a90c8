#pragma once
// The application's view model over the agent dictionary, on the GUI thread. It turns the
// dictionary's entries into connotation particles, activates the particle of the terms each
// submitted prompt names, and looks single terms up on request, recording a term the dictionary
// lacks as a review candidate in the person's ledger.
//
// The engine owns its AgentDictionaryStore; every reading and writing goes through it. A store
// that failed to load is final for the engine: lookups and reloads fail with the same error,
// scans do nothing. Other store instances over the same ledger are seen only after
// reloadDictionary(). Every published field has its own signal, emitted on each assignment.
//
// extractAndPersistAsync does a lookup's dictionary work on the engine's own worker, one lookup
// after another in the order asked, so the GUI thread never waits on the ledger's lock or files;
// the outcome is published in one queued call. While lookups are on the worker the store is
// theirs alone: scans read a copy of it, and the synchronous lookup and reload fail with
// lockUnavailable. Destroying the engine does not wait: its worker is handed over
// (QuitBound::handOver) with the store, and the lookups asked before finish there (their
// candidates are saved, or the save ends busy; their outcomes are dropped).

#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "runtime/dictionary/ConnotationParticle.hpp"

#include <QObject>
#include <QThreadPool>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class TavrixConnotationEngine : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* loadFailedPrefix = "사전 로드 실패: ";
    static constexpr const char* saveFailedPrefix = "사전 저장 실패: ";
    static constexpr const char* unsavedStatus = "candidate-unsaved";
    static constexpr const char* busyDetail = "a lookup is still running";

    using StoreLoader = std::function<std::unique_ptr<AgentDictionaryStore>()>;

    // Loads the default store: the shipped dictionary and the ledger in the data root.
    explicit TavrixConnotationEngine(QObject* parent = nullptr);
    // Uses `store`; without one, loads the default store.
    explicit TavrixConnotationEngine(std::unique_ptr<AgentDictionaryStore> store, QObject* parent = nullptr);
    // Loads the store with `loader`; what it throws is the engine's load failure.
    explicit TavrixConnotationEngine(const StoreLoader& loader, QObject* parent = nullptr);
    ~TavrixConnotationEngine() override;

    // The application's engine, created on first use with the default store.
    [[nodiscard]] static TavrixConnotationEngine& shared();

    [[nodiscard]] const std::vector<ConnotationParticle>& particles() const { return particles_; }
    [[nodiscard]] const std::optional<ConnotationParticle>& activeParticle() const { return activeParticle_; }
    void setActiveParticle(std::optional<ConnotationParticle> particle);
    [[nodiscard]] bool autoExtractionEnabled() const { return autoExtractionEnabled_; }
    void setAutoExtractionEnabled(bool enabled);
    [[nodiscard]] const std::string& lastExtractedTerm() const { return lastExtractedTerm_; }
    [[nodiscard]] bool isExtracting() const { return isExtracting_; }
    [[nodiscard]] const std::optional<std::string>& extractionFeedback() const { return extractionFeedback_; }

    // Looks one term up; a term the dictionary lacks becomes a candidate with `context` as its
    // source. Throws the load error, AgentDictionaryError or the store's write failures.
    ConnotationParticle extractAndPersistChecked(const std::string& term, const std::string& context);
    // The same, never failing: a failure is reported in extractionFeedback and an unsaved
    // particle (status "candidate-unsaved", empty lenses) comes back.
    ConnotationParticle extractAndPersist(const std::string& term, const std::string& context);
    // The same outcome, published once the worker is done with it; then `done` gets the returned
    // particle, unless `receiver` is gone by then.
    using LookupDone = std::function<void(const ConnotationParticle&)>;
    virtual void extractAndPersistAsync(const std::string& term, const std::string& context, QObject* receiver,
                                        LookupDone done);
    // Lookups asked of the worker whose outcome has not been published yet.
    [[nodiscard]] int pendingLookups() const { return pendingLookups_; }
    // Activates the particle of every entry the prompt names (the whole text, then its words),
    // the last newly found one staying active. Writes nothing; `context` is not used.
    virtual void scanTextAndExtractAll(const std::string& text, const std::string& context);
    // Has the store re-read its ledger and rebuilds the particles.
    void reloadDictionary();

    [[nodiscard]] static std::vector<ConnotationParticle> readLegacyParticles(const std::filesystem::path& location);

  Q_SIGNALS:
    void particlesChanged();
    void activeParticleChanged();
    void autoExtractionEnabledChanged();
    void lastExtractedTermChanged();
    void isExtractingChanged();
    void extractionFeedbackChanged();

  private:
    struct Lookup;
    void load(const StoreLoader& loader);
    void publish(Lookup lookup);
    // Fails with lockUnavailable while lookups are on the worker.
    void requireIdleStore() const;
    // What scans read: the store, or its copy while lookups are on the worker.
    [[nodiscard]] const AgentDictionaryStore* readableStore() const;
    void rebuildParticles();
    void setParticles(std::vector<ConnotationParticle> particles);
    void setLastExtractedTerm(std::string term);
    void setIsExtracting(bool extracting);
    void setExtractionFeedback(std::optional<std::string> feedback);
    [[nodiscard]] static ConnotationParticle particle(const AgentDictionaryEntry& entry);

    std::vector<ConnotationParticle> particles_;
    std::optional<ConnotationParticle> activeParticle_;
    bool autoExtractionEnabled_ = true;
    std::string lastExtractedTerm_;
    bool isExtracting_ = false;
    std::optional<std::string> extractionFeedback_;

    // Shared with the lookups on the worker, which may outlive the engine.
    std::shared_ptr<AgentDictionaryStore> dictionaryStore_;
    std::exception_ptr initializationError_;
    int pendingLookups_ = 0;
    std::shared_ptr<const AgentDictionaryStore> scanCopy_;
    std::unique_ptr<QThreadPool> worker_ = std::make_unique<QThreadPool>();
};

} // namespace tavrix
