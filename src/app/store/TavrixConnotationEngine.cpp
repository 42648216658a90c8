/*
 * Looks a trimmed term up in a dictionary store, saves an undefined one as a candidate, and
 * publishes the outcome through properties and signals. A synchronous lookup runs on the calling
 * thread, an asynchronous one on a single worker thread; both go through Lookup::resolve and
 * publish. The store is shared with the worker, so while pendingLookups_ is above zero the
 * synchronous lookup and the reload are refused, and text scans read scanCopy_ instead. A loading
 * failure is kept and thrown again by later lookups and reloads.
 */
#include "app/store/TavrixConnotationEngine.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/kit/QuitBound.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <chrono>
#include <set>

namespace tavrix {

namespace {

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

// The placeholder handed back when a lookup fails: it has a fresh random id and the unsaved
// status, and is not put in the store. The term is trimmed here because failures carry the
// caller's untrimmed text.
ConnotationParticle unsavedParticle(const std::string& term, const std::string& context) {
    return ConnotationParticle::make(Uuid::random(), unicode::trimWhiteSpaceAndNewlines(term), "", "", "", "", "",
                                     std::chrono::system_clock::now(), context,
                                     std::string(TavrixConnotationEngine::unsavedStatus));
}

} // namespace

// What one lookup found, made wherever the store is at the time and published on the GUI thread.
struct TavrixConnotationEngine::Lookup {
    // Decides what publish changes: found replaces the active particle, saved also replaces the
    // list, failed touches only the feedback. Failed is the default, so a Lookup that was not
    // filled in cannot overwrite either.
    enum class Kind { found, saved, failed };
    Kind kind = Kind::failed;
    ConnotationParticle particle;
    std::string feedback;
    std::vector<ConnotationParticle> particles;           // saved: every entry, the new one among them
    std::shared_ptr<const AgentDictionaryStore> scanCopy; // saved, on the worker: the store as written

    // Throws what the store throws; `trimmed` is not empty.
    static Lookup resolve(AgentDictionaryStore& store, const std::string& trimmed, const std::string& context) {
        Lookup made;
        // A term already in the store returns here without a write, so asking for the same term
        // twice saves one candidate and the second call reports it as found.
        if (const auto* found = store.entry(trimmed)) {
            made.kind = Kind::found;
            made.particle = TavrixConnotationEngine::particle(*found);
            made.feedback = "등록된 정의 [" + found->term + "]을 읽었습니다.";
            return made;
        }
        made.kind = Kind::saved;
        made.particle = TavrixConnotationEngine::particle(store.persistUndefinedCandidate(trimmed, context));
        // The list is rebuilt after the save, so it includes the new entry. It is made here
        // because the GUI thread must not walk the store while a worker lookup may be changing it.
        made.particles.reserve(store.entries().size());
        for (const auto& entry : store.entries())
            made.particles.push_back(TavrixConnotationEngine::particle(entry));
        made.feedback = "미정의 용어 [" + trimmed + "]을 검토 후보로 저장하고 다시 읽었습니다.";
        return made;
    }
    static Lookup failure(const std::exception_ptr& error, const std::string& term, const std::string& context) {
        Lookup made;
        made.particle = unsavedParticle(term, context);
        made.feedback = saveFailedPrefix + describe(error);
        return made;
    }
};

TavrixConnotationEngine::TavrixConnotationEngine(QObject* parent)
    : TavrixConnotationEngine(StoreLoader(defaultStore), parent) {}

TavrixConnotationEngine::TavrixConnotationEngine(std::unique_ptr<AgentDictionaryStore> store, QObject* parent)
    : QObject(parent) {
    // One thread runs queued lookups one after another, so two of them never use the shared store
    // at once, and a later lookup sees the candidate an earlier one saved.
    worker_->setMaxThreadCount(1);
    if (store) {
        dictionaryStore_ = std::move(store);
        rebuildParticles();
    } else {
        load(defaultStore);
    }
}

TavrixConnotationEngine::TavrixConnotationEngine(const StoreLoader& loader, QObject* parent) : QObject(parent) {
    worker_->setMaxThreadCount(1);
    load(loader);
}

TavrixConnotationEngine::~TavrixConnotationEngine() {
    // Lookups already asked finish on the worker handed over, which shares the store; their
    // outcomes are dropped.
    QuitBound::handOver(std::move(worker_));
}

// A throwing loader does not escape the constructor: the exception is stored and its text becomes
// the feedback. A loader that returns null stores no error; lookups then fail with
// resourceMissing.
void TavrixConnotationEngine::load(const StoreLoader& loader) {
    try {
        dictionaryStore_ = loader();
    } catch (...) {
        initializationError_ = std::current_exception();
        setExtractionFeedback(loadFailedPrefix + describe(initializationError_));
        return;
    }
    if (dictionaryStore_) rebuildParticles();
}

TavrixConnotationEngine& TavrixConnotationEngine::shared() {
    static auto* engine = [] {
        auto* made = new TavrixConnotationEngine;
        if (auto* app = QCoreApplication::instance()) made->setParent(app);
        return made;
    }();
    return *engine;
}

// The time passed is that of the conversion, so converting one entry twice passes two different
// times.
ConnotationParticle TavrixConnotationEngine::particle(const AgentDictionaryEntry& entry) {
    return ConnotationParticle::of(entry, std::chrono::system_clock::now());
}

void TavrixConnotationEngine::rebuildParticles() {
    std::vector<ConnotationParticle> made;
    made.reserve(dictionaryStore_->entries().size());
    for (const auto& entry : dictionaryStore_->entries())
        made.push_back(particle(entry));
    // The first entry is copied before the vector is moved away. An empty store clears the active
    // particle.
    std::optional<ConnotationParticle> first;
    if (!made.empty()) first = made.front();
    setParticles(std::move(made));
    setActiveParticle(std::move(first));
}

// Runs the whole lookup before returning and throws on failure. The checks come before any
// property changes, so a refused call leaves the extracting flag and the last term as they were.
ConnotationParticle TavrixConnotationEngine::extractAndPersistChecked(const std::string& term,
                                                                      const std::string& context) {
    if (initializationError_) std::rethrow_exception(initializationError_);
    if (!dictionaryStore_) failAgentDictionary(AgentDictionaryError::resourceMissing);
    requireIdleStore();
    const std::string trimmed = unicode::trimWhiteSpaceAndNewlines(term);
    if (trimmed.empty()) failAgentDictionary(AgentDictionaryError::invalidEntry, "empty term");

    setIsExtracting(true);
    setLastExtractedTerm(trimmed);
    Lookup lookup;
    try {
        lookup = Lookup::resolve(*dictionaryStore_, trimmed, context);
    } catch (...) {
        // The flag is cleared before rethrowing; otherwise the engine would go on reporting an
        // extraction that has ended.
        setIsExtracting(false);
        throw;
    }
    auto made = lookup.particle;
    publish(std::move(lookup));
    setIsExtracting(false);
    return made;
}

// The non-throwing form: a failure becomes feedback text and an unsaved particle, while the active
// particle and the list stay unchanged.
ConnotationParticle TavrixConnotationEngine::extractAndPersist(const std::string& term, const std::string& context) {
    try {
        return extractAndPersistChecked(term, context);
    } catch (...) {
        auto failed = Lookup::failure(std::current_exception(), term, context);
        setExtractionFeedback(failed.feedback);
        // With worker lookups still pending the flag belongs to them, for instance when this call
        // was refused because the store was busy, so it is left on.
        if (isExtracting_ && pendingLookups_ == 0) setIsExtracting(false);
        return failed.particle;
    }
}

// Every request goes through the worker, even one bound to fail (empty term, no store), so
// failures reach `done` by the same path as results. The first pending request copies the store
// before its job is started, while no lookup is using it; later requests must not copy, since the
// worker may be writing by then.
void TavrixConnotationEngine::extractAndPersistAsync(const std::string& term, const std::string& context,
                                                     QObject* receiver, LookupDone done) {
    const std::string trimmed = unicode::trimWhiteSpaceAndNewlines(term);
    const bool looksUp = !initializationError_ && dictionaryStore_ && !trimmed.empty();
    if (looksUp) {
        setIsExtracting(true);
        setLastExtractedTerm(trimmed);
    }
    // From now until the outcome is published the store belongs to the worker.
    if (pendingLookups_++ == 0 && dictionaryStore_)
        scanCopy_ = std::make_shared<const AgentDictionaryStore>(*dictionaryStore_);
    // Becomes null when the receiver is destroyed. The outcome is still published then, but `done`
    // is skipped; a null receiver likewise means `done` is not called.
    QPointer<QObject> guard(receiver);
    GuiWorker::run(
        *worker_, this,
        [store = dictionaryStore_, initializationError = initializationError_, term, trimmed, context] {
            Lookup lookup;
            try {
                if (initializationError) std::rethrow_exception(initializationError);
                if (!store) failAgentDictionary(AgentDictionaryError::resourceMissing);
                if (trimmed.empty()) failAgentDictionary(AgentDictionaryError::invalidEntry, "empty term");
                lookup = Lookup::resolve(*store, trimmed, context);
                // Only a save changes the store, so only then is a new copy needed. It is taken on
                // the worker, before the next queued job can write.
                if (lookup.kind == Lookup::Kind::saved)
                    lookup.scanCopy = std::make_shared<const AgentDictionaryStore>(*store);
            } catch (...) {
                lookup = Lookup::failure(std::current_exception(), term, context);
            }
            return lookup;
        },
        [this, guard, done = std::move(done)](Lookup lookup) {
            auto particle = lookup.particle;
            auto scanCopy = std::move(lookup.scanCopy);
            // With two lookups out, the first answer takes the count from 2 to 1: scans move to
            // its newer copy, if it saved, and the flag stays on. The second takes it to 0: the
            // copy is dropped and scans read the store again. The count falls before publish and
            // `done`, so after the last answer they may call the synchronous methods.
            const bool last = --pendingLookups_ == 0;
            if (last) {
                scanCopy_.reset();
            } else if (scanCopy) {
                scanCopy_ = std::move(scanCopy);
            }
            publish(std::move(lookup));
            if (last && isExtracting_) setIsExtracting(false);
            if (guard && done) done(particle);
        });
}

void TavrixConnotationEngine::publish(Lookup lookup) {
    switch (lookup.kind) {
    case Lookup::Kind::found:
        setActiveParticle(std::move(lookup.particle));
        break;
    case Lookup::Kind::saved:
        // The list is set before the active particle, so a slot reacting to the new active
        // particle already finds it in the list.
        setParticles(std::move(lookup.particles));
        setActiveParticle(std::move(lookup.particle));
        break;
    case Lookup::Kind::failed:
        break;
    }
    setExtractionFeedback(std::move(lookup.feedback));
}

void TavrixConnotationEngine::requireIdleStore() const {
    if (pendingLookups_ > 0) failAgentDictionary(AgentDictionaryError::lockUnavailable, busyDetail);
}

// The pointer is borrowed: it stays valid only while the engine keeps that store or copy. It is
// null when no store was loaded.
const AgentDictionaryStore* TavrixConnotationEngine::readableStore() const {
    return pendingLookups_ > 0 ? scanCopy_.get() : dictionaryStore_.get();
}

// Only reads: candidates without an entry are skipped, not saved. Entries are told apart by id, so
// for candidates A, B, A the active particle goes to A, then B, and stays at B.
void TavrixConnotationEngine::scanTextAndExtractAll(const std::string& text, const std::string&) {
    const auto* store = readableStore();
    if (!autoExtractionEnabled_ || !store || text.empty()) return;
    std::set<std::string> seen;
    for (const auto& candidate : ConnotationScan::candidates(text)) {
        const auto* found = store->entry(candidate);
        if (!found || !seen.insert(found->id).second) continue;
        setActiveParticle(particle(*found));
        setLastExtractedTerm(found->term);
    }
}

// Throws when loading failed, no store exists or a lookup is pending. On success the active
// particle is reset to the first entry, whatever was active before.
void TavrixConnotationEngine::reloadDictionary() {
    if (initializationError_) std::rethrow_exception(initializationError_);
    if (!dictionaryStore_) failAgentDictionary(AgentDictionaryError::resourceMissing);
    requireIdleStore();
    dictionaryStore_->reload();
    rebuildParticles();
}

std::vector<ConnotationParticle> TavrixConnotationEngine::readLegacyParticles(const std::filesystem::path& location) {
    return ConnotationParticle::readLegacyParticles(location);
}

// This setter and those below assign first and then emit, so a slot reads the new value. They do
// not compare with the old one: setting an equal value emits again.
void TavrixConnotationEngine::setAutoExtractionEnabled(bool enabled) {
    autoExtractionEnabled_ = enabled;
    Q_EMIT autoExtractionEnabledChanged();
}

void TavrixConnotationEngine::setParticles(std::vector<ConnotationParticle> particles) {
    particles_ = std::move(particles);
    Q_EMIT particlesChanged();
}

void TavrixConnotationEngine::setActiveParticle(std::optional<ConnotationParticle> particle) {
    activeParticle_ = std::move(particle);
    Q_EMIT activeParticleChanged();
}

void TavrixConnotationEngine::setLastExtractedTerm(std::string term) {
    lastExtractedTerm_ = std::move(term);
    Q_EMIT lastExtractedTermChanged();
}

void TavrixConnotationEngine::setIsExtracting(bool extracting) {
    isExtracting_ = extracting;
    Q_EMIT isExtractingChanged();
}

void TavrixConnotationEngine::setExtractionFeedback(std::optional<std::string> feedback) {
    extractionFeedback_ = std::move(feedback);
    Q_EMIT extractionFeedbackChanged();
}

} // namespace tavrix
