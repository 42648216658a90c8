/*
 * Serves dictionary entries by exact term or alias from two documents: a canonical one, read once
 * at construction, and a ledger file of candidates that override, add to or hide canonical entries
 * by id. Construction and reload both hand their result to adopt(), which rebuilds the merged view
 * from scratch. An edit goes through persist(), which changes the ledger in memory, writes the
 * file, undoes the change if the write throws, and then patches the view for the ids it was given.
 * The ledger, its baseline bytes and the parsed record describe the same state and must be
 * replaced together. The merged entries, their sort keys and the handle index are tied by
 * position, so moving one entry means adjusting the other two.
 */
#include "runtime/dictionary/AgentDictionaryStore.hpp"

#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/dictionary/AgentDictionaryLedgerFile.hpp"
#include "runtime/dictionary/DefinitionConflicts.hpp"
#include "runtime/dictionary/DictionaryText.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <system_error>

namespace tavrix {

namespace fs = std::filesystem;

namespace {

using enum AgentDictionaryError;

// The ledger's bytes; a file gone since it was seen is a read failure.
std::string readLedgerBytes(const fs::path& location) {
    const auto bytes = AgentDictionaryLedgerFile::read(location);
    if (!bytes) {
        throw Error<AgentDictionaryFileError>(AgentDictionaryFileError::readFailed, "no file at " + location.string());
    }
    return *bytes;
}

// The error_code overload makes a missing or unreachable path answer false instead of throwing, so
// the bundle search can go on to its next place. Links are followed.
bool isRegularFile(const fs::path& location) {
    std::error_code error;
    return fs::is_regular_file(location, error);
}

// Runs one reading step of the ledger; whatever fails becomes corruptedLedger with its message.
template <class Step>
auto asCorruptedLedger(Step&& step) {
    // The original error code is dropped on purpose of the wrapper: an invalidSchema raised inside
    // a step reaches the caller as corruptedLedger, and what sets the cases apart is the message.
    try {
        return step();
    } catch (const Error<AgentDictionaryError>& error) {
        throw agentDictionaryError(corruptedLedger, error.what());
    } catch (const std::exception& error) {
        throw agentDictionaryError(corruptedLedger, error.what());
    }
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one for each scalar of
// well-formed text: "가" is the bytes EA B0 80, of which just EA counts, giving 1.
std::size_t scalarCount(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The normal form removes marks and white space at both ends, and composition joins at most
// three other scalars into one (a Hangul syllable from its jamo; one spacing modifier's
// compatibility space may also go at each end). A text with more than this many other
// scalars than the longest handle has cannot fold into any handle.
std::size_t handleBound(std::size_t longest) { return 4 * longest + 8; }

// Counts the scalars that are neither marks nor white space, stopping once past `limit`.
std::size_t solidScalarCount(std::string_view text, std::size_t limit) {
    // The result is exact up to `limit` and otherwise limit + 1, so it is fit for a comparison
    // with the limit and not as a length: with limit 8, a text of 20 letters gives 9.
    std::size_t count = 0;
    for (std::size_t index = 0; index < text.size() && count <= limit;) {
        char32_t scalar = 0;
        index += dictionarytext::scalarAt(text, index, scalar);
        const auto category = unicode::generalCategory(scalar);
        if (!category.starts_with("M") && !unicode::isWhiteSpaceOrNewline(scalar)) ++count;
    }
    return count;
}

} // namespace

// With an explicit canonical file the candidate list stays empty and the executable's location is
// not looked up; the other constructor does not consult the list in that case.
AgentDictionaryStore::AgentDictionaryStore(std::optional<fs::path> canonicalURL, std::optional<fs::path> ledgerURL)
    : AgentDictionaryStore(canonicalURL, ledgerURL,
                           canonicalURL ? std::vector<fs::path>{} : defaultBundleCandidates()) {}

// A ledger file read and checked: its ledger, its bytes and what a write builds on.
struct AgentDictionaryStore::Loaded {
    // `parsed` describes exactly `bytes`, and both come from the same read as `ledger`. adopt()
    // takes the three together, since a later write compares and merges against them.
    AgentDictionaryLedger ledger;
    std::string bytes;
    AgentDictionaryLedgerFile::Parsed parsed;
};

AgentDictionaryStore::AgentDictionaryStore(std::optional<fs::path> canonicalURL, std::optional<fs::path> ledgerURL,
                                           const std::vector<fs::path>& bundleCandidates) {
    const fs::path canonicalFile = canonicalURL ? *canonicalURL : canonicalLocation(bundleCandidates);
    canonical_ = AgentDictionaryDocument::decode(AgentDictionaryLedgerFile::readWholeFile(canonicalFile));
    // Validation comes before the forms and keys are derived, so a document that breaks the rules
    // ends construction with nothing built on it.
    AgentDictionary::validate(canonical_);
    // These two lists run parallel to canonical_.entries and are computed once, because the
    // canonical document does not change during the store's life; both view builders point into
    // them.
    canonicalForms_.reserve(canonical_.entries.size());
    canonicalSortKeys_.reserve(canonical_.entries.size());
    for (const auto& entry : canonical_.entries) {
        std::vector<std::string> forms;
        for (const auto handle : entry.handles())
            forms.push_back(AgentDictionary::normalizedHandle(handle));
        canonicalForms_.push_back(std::move(forms));
        canonicalSortKeys_.push_back(AgentDictionary::termSortKey(entry.term));
        // The map's size before the insertion is the entry's index, which holds as long as ids are
        // unique: the third entry is stored with 2.
        canonicalAt_.emplace(entry.id, canonicalAt_.size());
    }
    ledgerURL_ = ledgerURL ? *ledgerURL : defaultLedgerLocation();

    std::error_code error;
    // The link itself is examined, not its target, so a dangling link counts as present and goes
    // on to the ledger read, which refuses links, instead of passing for a ledger that does not
    // exist yet.
    if (!fs::exists(fs::symlink_status(ledgerURL_, error))) {
        // No baseline means that no file was seen, which is what the first write will expect to
        // find. Nothing is put on disk here.
        adopt(AgentDictionaryLedger::fresh(canonical_.version), std::nullopt, {});
        return;
    }
    Loaded read = readLedger(false);
    adopt(std::move(read.ledger), std::move(read.bytes), std::move(read.parsed));
}

std::vector<fs::path> AgentDictionaryStore::defaultBundleCandidates() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    // When the link cannot be read, an empty folder is passed on instead of failing, which leaves
    // the decision to the candidate search.
    return NativeCanonicalBundle::candidateLocations(error ? fs::path() : executable.parent_path());
}

fs::path AgentDictionaryStore::canonicalLocation(const std::vector<fs::path>& bundleCandidates) {
    // One bundle is examined, the first that exists. If the canonical file is neither inside it
    // nor beside it, later candidates are not tried and the result is resourceMissing.
    const auto bundle = NativeCanonicalBundle::firstExistingBundle(bundleCandidates);
    if (bundle) {
        const fs::path inside = *bundle / AgentDictionary::canonicalFileName;
        if (isRegularFile(inside)) return inside;
        const fs::path beside = bundle->parent_path() / AgentDictionary::canonicalFileName;
        if (isRegularFile(beside)) return beside;
    }
    failAgentDictionary(resourceMissing);
}

fs::path AgentDictionaryStore::defaultLedgerLocation() {
    return NativeRuntimeDataRoot::applicationSupportRoot(processEnvironment()) /
           NativeRuntimeDataRoot::productFolderName / AgentDictionary::ledgerFileName;
}

// Works on a local Loaded and touches no member, so a refused file leaves the store with the
// ledger and view it had.
AgentDictionaryStore::Loaded AgentDictionaryStore::readLedger(bool reloading) const {
    return asCorruptedLedger([&] {
        Loaded loaded;
        loaded.bytes = readLedgerBytes(ledgerURL_);
        AgentDictionaryLedgerFile::Read read = AgentDictionaryLedgerFile::decode(loaded.bytes);
        if (read.ledger.schema != AgentDictionary::ledgerSchema) failAgentDictionary(invalidSchema, read.ledger.schema);
        // A ledger is bound to the canonical version it was made for, so one with the right schema
        // is still refused when the versions differ.
        if (read.ledger.canonicalVersion != canonical_.version) {
            failAgentDictionary(invalidSchema, reloading ? read.ledger.schema : read.ledger.canonicalVersion);
        }
        std::vector<std::vector<std::string>> forms;
        // The check hands back the normal forms it computed, and they go straight into the parsed
        // record so that handles need not be normalized a second time.
        AgentDictionary::validateCandidates(read.ledger.candidates, canonical_, &forms);
        loaded.parsed = AgentDictionaryLedgerFile::parsed(read, std::move(forms));
        // The ledger is moved out last because parsed() still reads it through `read` on the line
        // before.
        loaded.ledger = std::move(read.ledger);
        return loaded;
    });
}

void AgentDictionaryStore::reload() {
    std::error_code error;
    // The canonical document is not read again here, so a reloaded ledger is checked against the
    // version and entries loaded at construction.
    if (fs::exists(fs::symlink_status(ledgerURL_, error))) {
        Loaded read = readLedger(true);
        adopt(std::move(read.ledger), std::move(read.bytes), std::move(read.parsed));
        return;
    }
    // A ledger that was read or written earlier and is now gone is reported as an outside change,
    // and the state in memory stays. With no baseline, the store simply starts fresh again.
    if (baselineData_) failAgentDictionary(externalChange);
    adopt(AgentDictionaryLedger::fresh(canonical_.version), std::nullopt, {});
}

void AgentDictionaryStore::adopt(AgentDictionaryLedger ledger, std::optional<std::string> baseline,
                                 AgentDictionaryLedgerFile::Parsed parsed) {
    ledger_ = std::move(ledger);
    baselineData_ = std::move(baseline);
    parsed_ = std::move(parsed);
    // Must come after the three assignments: the rebuild looks up each shown candidate in parsed_
    // by id, and a record from the previous ledger could lack it.
    rebuildMergedView();
}

void AgentDictionaryStore::rebuildMergedView() {
    // Each entry with its handles' normal forms and its sort key, known already: the canonical
    // ones since loading, the candidates' from the ledger's last read or write.
    struct Placed {
        // These point into canonical_, ledger_ and parsed_, so none of those may change until the
        // entries are copied near the end of the method.
        const AgentDictionaryEntry* entry;
        const std::vector<std::string>* forms;
        const std::string* sortKey;
    };
    std::vector<Placed> merged;
    merged.reserve(canonical_.entries.size() + ledger_.candidates.size());
    std::unordered_map<std::string_view, std::size_t> positions;
    positions.reserve(merged.capacity());
    std::vector<bool> removed;
    // An entry whose id is already placed takes over that slot, so a candidate overrides the
    // canonical entry of its id without adding a second one. A new id is appended.
    const auto put = [&](const Placed& placed) {
        if (const auto found = positions.find(placed.entry->id); found != positions.end() && !removed[found->second]) {
            merged[found->second] = placed;
            return;
        }
        positions.insert_or_assign(placed.entry->id, merged.size());
        merged.push_back(placed);
        removed.push_back(false);
    };
    for (std::size_t i = 0; i < canonical_.entries.size(); ++i)
        put({&canonical_.entries[i], &canonicalForms_[i], &canonicalSortKeys_[i]});
    for (const auto& candidate : ledger_.candidates) {
        // The slot is marked and not erased, because erasing would shift the indexes held in
        // `positions`. With canonical A, B, C and a rejected candidate for B, the marks are no,
        // yes, no and the order starts as 0, 2.
        if (candidate.status == "rejected") {
            if (const auto found = positions.find(candidate.id); found != positions.end()) {
                removed[found->second] = true;
                positions.erase(found);
            }
            continue;
        }
        // at() relies on parsed_ having a record for each candidate the ledger shows; one without
        // a record would throw here.
        const auto& known = parsed_.candidates.at(candidate.id);
        put({&candidate, &known.forms, &known.sortKey});
    }
    std::vector<std::size_t> order;
    order.reserve(merged.size());
    for (std::size_t index = 0; index < merged.size(); ++index) {
        if (!removed[index]) order.push_back(index);
    }
    // Stability keeps entries with equal sort keys in slot order, so the view does not depend on
    // how the sort treats ties.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return *merged[a].sortKey < *merged[b].sortKey; });

    std::vector<AgentDictionaryEntry> entries;
    std::vector<std::string> keys;
    entries.reserve(order.size());
    keys.reserve(order.size());
    handleIndex_.clear();
    handleIndex_.reserve(2 * order.size());
    longestHandle_ = 0;
    for (const std::size_t index : order) {
        for (const std::string& form : *merged[index].forms) {
            // A handle that normalizes to nothing is left out, matching entry(), which answers an
            // empty query with no result.
            if (form.empty()) continue;
            longestHandle_ = std::max(longestHandle_, scalarCount(form));
            // entries.size() is the position this entry is about to get, as it is appended after
            // its handles. emplace keeps an existing form, so the entry sorted first owns a shared
            // one.
            handleIndex_.emplace(form, entries.size());
        }
        entries.push_back(*merged[index].entry);
        keys.push_back(*merged[index].sortKey);
    }
    merged_ = std::move(entries);
    mergedSortKeys_ = std::move(keys);
}

void AgentDictionaryStore::updateMergedView(const std::string& id) {
    // What the merged view holds for the id now: its candidate unless that one is "rejected"
    // (which hides a canonical entry of the id), else the canonical entry of the id.
    const AgentDictionaryEntry* entry = nullptr;
    const std::vector<std::string>* forms = nullptr;
    const std::string* sortKey = nullptr;
    // Reads the parsed record and not the ledger, so this must run after a successful write has
    // updated it. A rejected candidate leaves `entry` null without falling through to the
    // canonical branch, which is what hides the canonical entry.
    if (const auto candidate = parsed_.candidates.find(id); candidate != parsed_.candidates.end()) {
        if (candidate->second.entry.status != "rejected") {
            entry = &candidate->second.entry;
            forms = &candidate->second.forms;
            sortKey = &candidate->second.sortKey;
        }
    } else if (const auto canonical = canonicalAt_.find(id); canonical != canonicalAt_.end()) {
        entry = &canonical_.entries[canonical->second];
        forms = &canonicalForms_[canonical->second];
        sortKey = &canonicalSortKeys_[canonical->second];
    }
    // Handles name merged entries by position: a position taken out or put in moves the later ones.
    const auto shift = [&](std::size_t from, bool up) {
        // Walks the whole index, so a change costs time in proportion to the number of handles,
        // but needs no sorting and no normalizing. `from` itself is moved too.
        for (auto& [form, position] : handleIndex_) {
            if (position >= from) position = up ? position + 1 : position - 1;
        }
    };
    const auto old =
        std::find_if(merged_.begin(), merged_.end(), [&](const AgentDictionaryEntry& e) { return e.id == id; });
    if (old != merged_.end()) {
        const auto at = static_cast<std::size_t>(old - merged_.begin());
        // The entry's own handles must go before the shift, or the next entry's handles would
        // arrive at the same position and be erased with them. Taking out position 2 of 5 drops
        // its handles, then turns 3 into 2 and 4 into 3.
        std::erase_if(handleIndex_, [&](const auto& handle) { return handle.second == at; });
        merged_.erase(old);
        mergedSortKeys_.erase(mergedSortKeys_.begin() + static_cast<std::ptrdiff_t>(at));
        shift(at + 1, false);
    }
    // Nothing is to be shown for this id, either because it is rejected or because neither
    // document has it, so the removal above was the whole update.
    if (entry == nullptr) return;
    // Goes behind entries with an equal key and needs the keys to be sorted already. Inserting b
    // into a, b, b, c gives position 3, and the handles of c move from 3 to 4.
    const auto place = std::upper_bound(mergedSortKeys_.begin(), mergedSortKeys_.end(), *sortKey);
    const auto at = static_cast<std::size_t>(place - mergedSortKeys_.begin());
    // Room is made in the index before the new handles are added; afterwards the shift would push
    // them past their own entry.
    shift(at, true);
    mergedSortKeys_.insert(place, *sortKey);
    merged_.insert(merged_.begin() + static_cast<std::ptrdiff_t>(at), *entry);
    for (const std::string& form : *forms) {
        if (form.empty()) continue;
        // This only grows here; taking out the longest handle does not lower it. A value that is
        // too large merely loosens the length limit in entry(), and the next rebuild computes it
        // anew.
        longestHandle_ = std::max(longestHandle_, scalarCount(form));
        handleIndex_.emplace(form, at);
    }
}

const AgentDictionaryEntry* AgentDictionaryStore::entry(std::string_view exactTermOrAlias) const {
    // The byte length is tested first because it is never below the scalar count, so short queries
    // skip the counting. With a longest handle of 10 the bound is 48: a 40-byte query goes
    // straight to normalizing, while one of 5,000 letters is dropped after 49.
    const std::size_t bound = handleBound(longestHandle_);
    if (exactTermOrAlias.size() > bound && solidScalarCount(exactTermOrAlias, bound) > bound) {
        return nullptr; // far longer than any handle can be, whatever the normal form removes
    }
    const std::string query = AgentDictionary::normalizedHandle(exactTermOrAlias);
    if (query.empty()) return nullptr;
    const auto found = handleIndex_.find(query);
    // The pointer leads into the merged view, so a later edit or reload can invalidate it; callers
    // that keep the entry need a copy.
    return found == handleIndex_.end() ? nullptr : &merged_[found->second];
}

template <class Change, class Undo>
void AgentDictionaryStore::persist(const std::vector<std::string>& changed, Change&& change, Undo&& undo) {
    // The write takes the complete ledger, so the change is applied first. `undo` must restore
    // exactly what `change` altered, and `changed` must name each candidate touched, because the
    // write takes the others as unchanged without comparing them.
    change(ledger_);
    std::string bytes;
    try {
        bytes = AgentDictionaryLedgerFile::write(ledger_, canonical_, ledgerURL_, baselineData_, parsed_, &changed);
    } catch (...) {
        undo(ledger_);
        throw;
    }
    // The write has already moved parsed_ on to the new bytes, so the baseline has to follow
    // before anything else is written. The view is patched last, from that updated record.
    baselineData_ = std::move(bytes);
    for (const std::string& id : changed)
        updateMergedView(id);
}

AgentDictionaryEntry AgentDictionaryStore::persistUndefinedCandidate(std::string_view term, std::string_view source) {
    const std::string trimmed = unicode::trimWhiteSpaceAndNewlines(term);
    if (trimmed.empty()) failAgentDictionary(invalidEntry, "empty candidate term");
    // A term that matches a shown entry, by term or alias, returns a copy of it; nothing is
    // written and `source` goes unused. Rejected entries are not in the view, so they are not
    // found here.
    if (const auto* known = entry(trimmed)) return *known;
    AgentDictionaryEntry candidate = AgentDictionaryEntry::undefinedCandidate(trimmed, source);
    persist(
        {candidate.id},
        [&](AgentDictionaryLedger& ledger) { ledger.candidates.insert(ledger.candidates.begin(), candidate); },
        [](AgentDictionaryLedger& ledger) { ledger.candidates.erase(ledger.candidates.begin()); });
    return candidate;
}

// Puts `entry` in place of the first candidate with its id, or at the front when there is none.
void AgentDictionaryStore::persistReplacing(const AgentDictionaryEntry& entry) {
    const auto found = std::find_if(ledger_.candidates.begin(), ledger_.candidates.end(),
                                    [&](const AgentDictionaryEntry& e) { return e.id == entry.id; });
    if (found == ledger_.candidates.end()) {
        persist(
            {entry.id},
            [&](AgentDictionaryLedger& ledger) { ledger.candidates.insert(ledger.candidates.begin(), entry); },
            [](AgentDictionaryLedger& ledger) { ledger.candidates.erase(ledger.candidates.begin()); });
        return;
    }
    const auto index = static_cast<std::size_t>(found - ledger_.candidates.begin());
    // Copied before the change overwrites it, so that a failed write can put it back. The lambdas
    // address the candidate by index, which stays right because a replacement moves nothing.
    AgentDictionaryEntry before = *found;
    persist(
        {entry.id}, [&](AgentDictionaryLedger& ledger) { ledger.candidates[index] = entry; },
        [&](AgentDictionaryLedger& ledger) { ledger.candidates[index] = std::move(before); });
}

AgentDictionaryEntry AgentDictionaryStore::acceptCandidate(std::string_view id,
                                                           const std::optional<AgentDictionaryEntry>& updatedEntry) {
    const auto sameId = [&](const AgentDictionaryEntry& e) { return e.id == id; };
    // The caller's entry wins, then the ledger's candidate, then the canonical entry. A given
    // entry is taken without checking that `id` exists anywhere.
    std::optional<AgentDictionaryEntry> base = updatedEntry;
    if (!base) {
        if (const auto found = std::find_if(ledger_.candidates.begin(), ledger_.candidates.end(), sameId);
            found != ledger_.candidates.end()) {
            base = *found;
        } else if (const auto canonicalFound =
                       std::find_if(canonical_.entries.begin(), canonical_.entries.end(), sameId);
                   canonicalFound != canonical_.entries.end()) {
            base = *canonicalFound;
        }
    }
    if (!base) {
        failAgentDictionary(invalidEntry,
                            "entry with id " + std::string(id) + " not found in ledger or canonical entries");
    }

    AgentDictionaryEntry accepted = *base;
    // A scope already chosen is kept. The texts below are likewise defaults for empty fields, so
    // nothing the entry already says is overwritten.
    if (accepted.scope == "unassigned") accepted.scope = "tavrix.custom";
    accepted.status = "accepted";
    accepted.stateTransition = "candidate -> accepted";
    if (accepted.meaning.empty()) accepted.meaning = accepted.term + "에 대한 공식 정의";
    if (accepted.procedure.empty()) accepted.procedure = "관찰 및 정의에 따라 해당 맥락에서 적용한다.";
    if (accepted.condition.empty()) accepted.condition = "Tavrix 관련 작업 및 맥락에서 적용한다.";
    if (accepted.purposeRationale.empty()) accepted.purposeRationale = "작업 맥락의 일관성과 명시성을 확보한다.";
    if (accepted.cognitive.empty()) accepted.cognitive = "인지 마찰 저감 및 RPD 멘탈 모델 강화";
    if (accepted.sources.empty()) accepted.sources = {"studio:user-approval"};

    // The candidate replaced is the first with the asked id (the accepted entry keeps its base's id).
    const auto found = std::find_if(ledger_.candidates.begin(), ledger_.candidates.end(), sameId);
    if (found == ledger_.candidates.end()) {
        // Reached for a canonical entry that has no candidate yet, or for a given entry under an
        // unknown id: the accepted copy joins the ledger and overrides any canonical entry with
        // its id.
        persist(
            {accepted.id},
            [&](AgentDictionaryLedger& ledger) { ledger.candidates.insert(ledger.candidates.begin(), accepted); },
            [](AgentDictionaryLedger& ledger) { ledger.candidates.erase(ledger.candidates.begin()); });
    } else {
        const auto index = static_cast<std::size_t>(found - ledger_.candidates.begin());
        AgentDictionaryEntry before = *found;
        // Both ids are named because a given entry may carry another id than the one asked for:
        // the first update clears the old id from the view, the second places the new one. When
        // they are equal, the second pass just places the same entry again.
        persist(
            {std::string(id), accepted.id}, [&](AgentDictionaryLedger& ledger) { ledger.candidates[index] = accepted; },
            [&](AgentDictionaryLedger& ledger) { ledger.candidates[index] = std::move(before); });
    }
    return accepted;
}

void AgentDictionaryStore::rejectCandidate(std::string_view id) {
    const auto sameId = [&](const AgentDictionaryEntry& e) { return e.id == id; };
    if (const auto found = std::find_if(ledger_.candidates.begin(), ledger_.candidates.end(), sameId);
        found != ledger_.candidates.end()) {
        const auto index = static_cast<std::ptrdiff_t>(found - ledger_.candidates.begin());
        AgentDictionaryEntry removed = *found;
        // A candidate is removed from the ledger outright and not marked as rejected, so a
        // canonical entry with the same id shows again.
        persist(
            {std::string(id)},
            [&](AgentDictionaryLedger& ledger) { ledger.candidates.erase(ledger.candidates.begin() + index); },
            [&](AgentDictionaryLedger& ledger) {
                // Put back at its old index, since the order of candidates is part of the ledger
                // that a later write stores.
                ledger.candidates.insert(ledger.candidates.begin() + index, std::move(removed));
            });
        return;
    }
    const auto canonicalFound = std::find_if(canonical_.entries.begin(), canonical_.entries.end(), sameId);
    if (canonicalFound == canonical_.entries.end()) {
        failAgentDictionary(invalidEntry, "candidate with id " + std::string(id) + " not found");
    }
    // The canonical document is not edited, so the ledger records a rejected copy instead, and the
    // merged view takes that as the sign to hide the entry.
    AgentDictionaryEntry rejected = *canonicalFound;
    rejected.status = "rejected";
    rejected.stateTransition = "candidate -> rejected";
    persist(
        {rejected.id},
        [&](AgentDictionaryLedger& ledger) { ledger.candidates.insert(ledger.candidates.begin(), rejected); },
        [](AgentDictionaryLedger& ledger) { ledger.candidates.erase(ledger.candidates.begin()); });
}

// Stores the entry as given, without the status change and default texts of acceptCandidate(); an
// id the ledger lacks is added at the front.
void AgentDictionaryStore::updateEntry(const AgentDictionaryEntry& entry) { persistReplacing(entry); }

void AgentDictionaryStore::setSemanticDriftDetectionActive(bool active) {
    const bool before = ledger_.semanticDriftDetectionActive;
    // No candidate changes, so the list is empty and the merged view is left alone. The flag
    // matters to definitionConflicts(), which reads it from the ledger.
    persist(
        {}, [&](AgentDictionaryLedger& ledger) { ledger.semanticDriftDetectionActive = active; },
        [&](AgentDictionaryLedger& ledger) { ledger.semanticDriftDetectionActive = before; });
}

std::vector<AgentDictionaryEntry> AgentDictionaryStore::definitionConflicts(std::string_view text) const {
    // Compares against the canonical entries and not the merged view, so candidates, even accepted
    // ones, take no part and rejected canonical entries still do.
    return AgentDictionary::definitionConflicts(canonical_.entries, ledger_.semanticDriftDetectionActive, text);
}

std::vector<AgentDictionaryEntry> AgentDictionaryStore::readLegacyCandidates(const fs::path& location) {
    // Read outside the attempts below, so a file that cannot be read is reported at once and not
    // mistaken for another format.
    const std::string bytes = AgentDictionaryLedgerFile::readWholeFile(location);
    try {
        const auto value = nlohmann::json::parse(bytes);
        // Thrown to reach the handler just below, which moves on to the ledger format. One element
        // that does not decode has the same effect, so a list is never returned in part; an empty
        // list succeeds here.
        if (!value.is_array()) throw std::invalid_argument("not a list");
        std::vector<AgentDictionaryEntry> entries;
        for (const auto& element : value)
            entries.push_back(AgentDictionaryEntry::fromJSON(element));
        return entries;
    } catch (const std::exception&) {
        // Not a plain list: perhaps a ledger, tried next.
        noteDroppedError("dictionary entries decode");
    }
    try {
        return AgentDictionaryLedger::decode(bytes).candidates;
    } catch (const std::exception&) {
        // Not a ledger either: the particle list below reports what is wrong.
        noteDroppedError("dictionary ledger decode");
    }
    // The last format has no handler, so its errors reach the caller and describe the file as a
    // particle list, whatever it was meant to be.
    const auto value = nlohmann::json::parse(bytes);
    if (!value.is_array()) JSONDecoding::corrupted("", "Expected an array of particles");
    std::vector<AgentDictionaryEntry> entries;
    for (const auto& element : value) {
        const auto& object = JSONDecoding::object(element);
        const std::string idText = JSONDecoding::requiredString(object, "id");
        const auto uuid = Uuid::parse(idText);
        if (!uuid) JSONDecoding::corrupted("id", "Attempted to decode UUID from invalid UUID string.");
        AgentDictionaryEntry entry;
        // The prefix marks where the id came from, and lower case gives the same id however the
        // UUID was written: "ABCDEF12-…" and "abcdef12-…" both become "legacy-abcdef12-…".
        entry.id = "legacy-" + uuid->lowercaseString();
        entry.term = JSONDecoding::requiredString(object, "term");
        entry.scope = "legacy.review-only";
        // The entries come back as candidates for the caller to look at; this method adds nothing
        // to the ledger. A missing required string in one particle fails the whole list.
        entry.status = "candidate";
        entry.meaning = JSONDecoding::requiredString(object, "declarative");
        entry.procedure = JSONDecoding::requiredString(object, "procedural");
        entry.condition = JSONDecoding::requiredString(object, "conditional");
        entry.cognitive = JSONDecoding::requiredString(object, "cognitive");
        entry.boundVerb = "관찰하다";
        entry.intentRoute = "의미";
        entry.stateTransition = "legacy -> review candidate";
        entry.sources = {JSONDecoding::requiredString(object, "sourceContext"),
                         "legacy-sha256:" + JSONDecoding::requiredString(object, "sha256Hash")};
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace tavrix
