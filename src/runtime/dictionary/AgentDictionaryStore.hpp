#pragma once
// The one gateway to the agent dictionary: the canonical document from the runtime's resource
// bundle, validated once, and the person's ledger, merged into one dictionary with an exact
// lookup by term or alias in the handle normal form.
//
// Loading: the canonical document is the given file, else "agent-dictionary.json" in the first
// existing bundle folder of the candidate places (NativeCanonicalBundle's search order), else
// "agent-dictionary.json" beside that bundle folder (in the resources folder holding it), else
// resourceMissing. A read or decoding error of the canonical file passes on as it is. The ledger
// is the given file, else "agent-dictionary-ledger.json" in <application support root>/Tavrix.
// A missing ledger is a fresh one (drift flag on, no candidates) and nothing is written; every
// failure to read an existing one is corruptedLedger carrying the failure's message, and the
// file is left as it is. No file the store reads may exceed 64 MiB.
//
// Writes (recording, accepting, rejecting, updating, the drift flag) go through one locked
// protocol shared by every store over the same file, in any process:
//   - the candidates are checked against the ledger rules first; nothing is touched on a break;
//   - the ledger's folder is made (missing folders 0700) and "<ledger name>.lock" beside the
//     ledger is opened (created 0600, never through a link, without blocking on a pipe): it must
//     be a regular file of this user with one link, then it is locked exclusively: another
//     writer keeps it for one write at most, so it is waited for, polled every 10 ms for at most
//     AgentDictionaryLedgerFile::lockWait and no longer once the process quits; still held then,
//     the write is busy (a sentence saying so) and nothing is written;
//   - under the lock the file must still hold exactly the bytes this store last read or wrote
//     (or still be absent when the store saw none), else externalChange: a store that missed
//     another writer's change must reload before it can write; a file that is still the very one
//     this store wrote and read back (the same device, inode, size, modification and change
//     time) holds them, and is not read again to see it;
//   - keys this version does not know, at the root and inside each candidate kept by id,
//     survive; the result is written pretty-printed with sorted keys through an atomic replace
//     and read back, and adopted only when the bytes read back are the bytes written (which
//     encode the new ledger exactly); readbackMismatch otherwise, with the store's memory as it
//     was. A ledger larger than the reader's bound is refused before anything is touched.
// A write costs what changed: since the file must hold what this store last read or wrote, the
// store keeps that document's parsed form (its unknown keys, each candidate's text and handle
// forms) and does not parse it again; only the candidates that changed (the ones each operation
// names) are rendered and checked against the rules (a break is then reported exactly as the rules' check of the whole
// ledger reports it), and the merged view is rebuilt only when the candidates changed. A failed operation leaves
// `ledger` and `baselineData` as they were.
//
// Not safe for concurrent use from several threads; each caller keeps its own store.

#include "runtime/dictionary/AgentDictionaryDocuments.hpp"
#include "runtime/dictionary/AgentDictionaryLedgerFile.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrix {

class AgentDictionaryStore {
  public:
    // `bundleCandidates` are the places searched for the runtime's bundle folder when no
    // canonical file is given (defaultBundleCandidates() when left out).
    AgentDictionaryStore(std::optional<std::filesystem::path> canonicalURL,
                         std::optional<std::filesystem::path> ledgerURL);
    AgentDictionaryStore(std::optional<std::filesystem::path> canonicalURL,
                         std::optional<std::filesystem::path> ledgerURL,
                         const std::vector<std::filesystem::path>& bundleCandidates);

    // The bundle places of this process (next to the executable, then the source tree's
    // resources in development builds).
    [[nodiscard]] static std::vector<std::filesystem::path> defaultBundleCandidates();
    // The canonical document's file among those places; resourceMissing when there is none.
    [[nodiscard]] static std::filesystem::path
    canonicalLocation(const std::vector<std::filesystem::path>& bundleCandidates);
    // <application support root>/Tavrix/agent-dictionary-ledger.json.
    [[nodiscard]] static std::filesystem::path defaultLedgerLocation();

    [[nodiscard]] const AgentDictionaryDocument& canonical() const noexcept { return canonical_; }
    [[nodiscard]] const AgentDictionaryLedger& ledger() const noexcept { return ledger_; }
    [[nodiscard]] const std::filesystem::path& ledgerURL() const noexcept { return ledgerURL_; }
    [[nodiscard]] const std::optional<std::string>& baselineData() const noexcept { return baselineData_; }

    // The merged dictionary: canonical entries replaced by ledger candidates of the same id,
    // hidden by "rejected" ones, sorted by term.
    [[nodiscard]] const std::vector<AgentDictionaryEntry>& entries() const noexcept { return merged_; }
    // Re-reads the ledger (the canonical document stays). A file gone since this store read or
    // wrote it is externalChange; a file never seen reloads to a fresh ledger.
    void reload();
    // The first merged entry, in merged order, with a handle whose normal form equals the query's.
    [[nodiscard]] const AgentDictionaryEntry* entry(std::string_view exactTermOrAlias) const;

    // The entry the trimmed term already names, or a new candidate recorded at the front.
    AgentDictionaryEntry persistUndefinedCandidate(std::string_view term, std::string_view source);
    AgentDictionaryEntry acceptCandidate(std::string_view id,
                                         const std::optional<AgentDictionaryEntry>& updatedEntry = {});
    void rejectCandidate(std::string_view id);
    void updateEntry(const AgentDictionaryEntry& entry);
    void setSemanticDriftDetectionActive(bool active);

    [[nodiscard]] std::vector<AgentDictionaryEntry> definitionConflicts(std::string_view text) const;

    // The candidates an older file holds: an entry list, a ledger, or legacy particles.
    [[nodiscard]] static std::vector<AgentDictionaryEntry> readLegacyCandidates(const std::filesystem::path& location);

  private:
    struct Loaded;
    // Writes the ledger as `change` leaves it (in place); when the write fails, `undo` puts it
    // back as it was. `changed`: the ids whose candidates the change touches.
    template <class Change, class Undo>
    void persist(const std::vector<std::string>& changed, Change&& change, Undo&& undo);
    void persistReplacing(const AgentDictionaryEntry& entry);
    void adopt(AgentDictionaryLedger ledger, std::optional<std::string> baseline,
               AgentDictionaryLedgerFile::Parsed parsed);
    void rebuildMergedView();
    // The merged view brought up to the ledger for the one id whose candidate changed.
    void updateMergedView(const std::string& id);
    [[nodiscard]] Loaded readLedger(bool reloading) const;

    AgentDictionaryDocument canonical_;
    // The canonical entries' handle normal forms and term sort keys, in document order.
    std::vector<std::vector<std::string>> canonicalForms_;
    std::vector<std::string> canonicalSortKeys_;
    AgentDictionaryLedger ledger_;
    std::filesystem::path ledgerURL_;
    std::optional<std::string> baselineData_;
    // What is known of that document besides its bytes (what the next write builds on).
    AgentDictionaryLedgerFile::Parsed parsed_;
    std::unordered_map<std::string, std::size_t> canonicalAt_; // id -> position in canonical_.entries
    std::vector<AgentDictionaryEntry> merged_;
    std::vector<std::string> mergedSortKeys_;                  // of merged_, in its order
    std::unordered_map<std::string, std::size_t> handleIndex_; // normal form -> first merged entry
    std::size_t longestHandle_ = 0;                            // in scalars, of the normal forms
};

} // namespace tavrix
