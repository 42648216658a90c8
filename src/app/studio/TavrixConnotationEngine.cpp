/*
 * Turns dictionary entries into the particles that the interface observes, and stores unknown
 * terms as candidates for review. Constructors load a store and publish its entries; extraction
 * looks up one term and writes only when it is missing, while scanning a text only reads. A failed
 * load is kept as an exception and thrown again by later checked calls. State changes go through
 * the setters at the end, which emit the matching signal.
 */
#include "studio/TavrixConnotationEngine.hpp"

#include "foundation/Unicode.hpp"

#include <QCoreApplication>

#include <chrono>
#include <set>

namespace tavrix {

namespace {

// Rethrowing is the way to reach the message behind an exception_ptr. The pointer must not be
// null.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

std::unique_ptr<AgentDictionaryStore> defaultStore() {
    return std::make_unique<AgentDictionaryStore>(std::nullopt, std::nullopt);
}

} // namespace

TavrixConnotationEngine::TavrixConnotationEngine(QObject* parent) : TavrixConnotationEngine(StoreLoader(defaultStore), parent) {}

TavrixConnotationEngine::TavrixConnotationEngine(std::unique_ptr<AgentDictionaryStore> store, QObject* parent)
    : QObject(parent) {
    if (store) {
        dictionaryStore_ = std::move(store);
        rebuildParticles();
    } else {
        // A null store falls back to the default loader, with the same failure handling as the
        // other constructors.
        load(defaultStore);
    }
}

TavrixConnotationEngine::TavrixConnotationEngine(const StoreLoader& loader, QObject* parent) : QObject(parent) {
    load(loader);
}

void TavrixConnotationEngine::load(const StoreLoader& loader) {
    try {
        dictionaryStore_ = loader();
    } catch (...) {
        // The exception is kept rather than thrown, so construction succeeds;
        // extractAndPersistChecked() and reloadDictionary() rethrow it. A loader that returns null
        // records no error, and those calls then fail with resourceMissing.
        initializationError_ = std::current_exception();
        setExtractionFeedback(loadFailedPrefix + describe(initializationError_));
        return;
    }
    if (dictionaryStore_) rebuildParticles();
}

TavrixConnotationEngine& TavrixConnotationEngine::shared() {
    static auto* engine = [] {
        auto* made = new TavrixConnotationEngine;
        // With an application object as parent, Qt deletes the engine, which is why it is
        // allocated with new and not held as a static object. Without one at first use, it stays
        // unparented.
        if (auto* app = QCoreApplication::instance()) made->setParent(app);
        return made;
    }();
    return *engine;
}

ConnotationParticle TavrixConnotationEngine::particle(const AgentDictionaryEntry& entry) {
    return ConnotationParticle::of(entry, std::chrono::system_clock::now());
}

void TavrixConnotationEngine::rebuildParticles() {
    std::vector<ConnotationParticle> made;
    made.reserve(dictionaryStore_->entries().size());
    for (const auto& entry : dictionaryStore_->entries()) made.push_back(particle(entry));
    std::optional<ConnotationParticle> first;
    // Copied before the list is moved away. The first entry becomes active, replacing any earlier
    // choice, and an empty dictionary clears it.
    if (!made.empty()) first = made.front();
    setParticles(std::move(made));
    setActiveParticle(std::move(first));
}

ConnotationParticle TavrixConnotationEngine::extractAndPersistChecked(const std::string& term, const std::string& context) {
    // The checks come before any setter, so a refused call emits nothing and leaves the last term
    // and feedback as they were. A term of spaces and line breaks trims to empty and is refused
    // too.
    if (initializationError_) std::rethrow_exception(initializationError_);
    if (!dictionaryStore_) failAgentDictionary(AgentDictionaryError::resourceMissing);
    const std::string trimmed = unicode::trimWhiteSpaceAndNewlines(term);
    if (trimmed.empty()) failAgentDictionary(AgentDictionaryError::invalidEntry, "empty term");

    setIsExtracting(true);
    setLastExtractedTerm(trimmed);
    // A known term is only read: nothing is written and the particle list stays as it is.
    if (const auto* found = dictionaryStore_->entry(trimmed)) {
        auto made = particle(*found);
        setActiveParticle(made);
        setExtractionFeedback("등록된 정의 [" + found->term + "]을 읽었습니다.");
        setIsExtracting(false);
        return made;
    }
    AgentDictionaryEntry candidate;
    try {
        candidate = dictionaryStore_->persistUndefinedCandidate(trimmed, context);
    } catch (...) {
        // Cleared before the error leaves, so direct callers of this method do not see extraction
        // still running.
        setIsExtracting(false);
        throw;
    }
    auto made = particle(candidate);
    // The list is rebuilt here and not with rebuildParticles(), which would make the first entry
    // active instead of the new candidate.
    std::vector<ConnotationParticle> all;
    for (const auto& entry : dictionaryStore_->entries()) all.push_back(particle(entry));
    setParticles(std::move(all));
    setActiveParticle(made);
    setExtractionFeedback("미정의 용어 [" + trimmed + "]을 검토 후보로 저장하고 다시 읽었습니다.");
    setIsExtracting(false);
    return made;
}

// The variant for callers that do not handle exceptions: a failure becomes feedback text and a
// particle carrying the trimmed term, the context and unsavedStatus.
ConnotationParticle TavrixConnotationEngine::extractAndPersist(const std::string& term, const std::string& context) {
    try {
        return extractAndPersistChecked(term, context);
    } catch (...) {
        setExtractionFeedback(saveFailedPrefix + describe(std::current_exception()));
        // Covers errors thrown outside the persist step, such as while building a particle, where
        // the flag is still set.
        if (isExtracting_) setIsExtracting(false);
        return ConnotationParticle::make(Uuid::random(), unicode::trimWhiteSpaceAndNewlines(term), "", "", "", "", "",
                                         std::chrono::system_clock::now(), context, std::string(unsavedStatus));
    }
}

void TavrixConnotationEngine::scanTextAndExtractAll(const std::string& text, const std::string&) {
    if (!autoExtractionEnabled_ || !dictionaryStore_ || text.empty()) return;
    std::set<std::string> seen;
    for (const auto& candidate : ConnotationScan::candidates(text)) {
        const auto* found = dictionaryStore_->entry(candidate);
        // Different candidates can resolve to one entry, so entries are counted by id. If the
        // candidates resolve to A, B, A, then A and B are published once each and B stays active.
        if (!found || !seen.insert(found->id).second) continue;
        setActiveParticle(particle(*found));
        setLastExtractedTerm(found->term);
    }
}

void TavrixConnotationEngine::reloadDictionary() {
    // Nothing here clears a load error, so an engine that failed to load cannot be revived by
    // reloading.
    if (initializationError_) std::rethrow_exception(initializationError_);
    if (!dictionaryStore_) failAgentDictionary(AgentDictionaryError::resourceMissing);
    dictionaryStore_->reload();
    rebuildParticles();
}

std::vector<ConnotationParticle> TavrixConnotationEngine::readLegacyParticles(const std::filesystem::path& location) {
    return ConnotationParticle::readLegacyParticles(location);
}

void TavrixConnotationEngine::setAutoExtractionEnabled(bool enabled) {
    // Like the setters below, stores the value first and then emits without comparing, so setting
    // an equal value signals again and a directly connected slot reads the new one.
    autoExtractionEnabled_ = enabled;
    emit autoExtractionEnabledChanged();
}

void TavrixConnotationEngine::setParticles(std::vector<ConnotationParticle> particles) {
    particles_ = std::move(particles);
    emit particlesChanged();
}

void TavrixConnotationEngine::setActiveParticle(std::optional<ConnotationParticle> particle) {
    activeParticle_ = std::move(particle);
    emit activeParticleChanged();
}

void TavrixConnotationEngine::setLastExtractedTerm(std::string term) {
    lastExtractedTerm_ = std::move(term);
    emit lastExtractedTermChanged();
}

void TavrixConnotationEngine::setIsExtracting(bool extracting) {
    isExtracting_ = extracting;
    emit isExtractingChanged();
}

void TavrixConnotationEngine::setExtractionFeedback(std::optional<std::string> feedback) {
    extractionFeedback_ = std::move(feedback);
    emit extractionFeedbackChanged();
}

} // namespace tavrix
