/*
 * Filters, edits and reviews dictionary entries for one page while store and file work runs off
 * the GUI thread. A load or review raises a shared counter, hands GuiWorker a job that captures
 * copies instead of the model, and gets the outcome back in a callback that applies it. The
 * callback adopts a fresh list first, settles the selection next and lowers the counter last, so
 * the busy state ends only on finished data. Filtering and selection return pointers into the
 * current list, and these die when a load replaces it.
 */
#include "app/archive/StudioAgentDictionaryModel.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "runtime/dictionary/ConnotationParticle.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <QPointer>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace tavrix {

namespace {

// Only the field is lower-cased here; the query must arrive lower-cased, or its capitals match
// nothing. The caller does that once, before its loop over the entries.
bool contains(const std::string& field, const std::string& query) {
    return unicode::lowercased(field).find(query) != std::string::npos;
}

// A filled edit value as typed, else the default.
std::string filledOr(const QString& value, std::string fallback) {
    // Blankness decides only whether the fallback is used. Text that is not blank comes back
    // untrimmed, so " a " keeps both spaces.
    const std::string typed = value.toStdString();
    return unicode::isBlank(typed) ? std::move(fallback) : typed;
}

} // namespace

// --- categories ---------------------------------------------------------------------------------

namespace DictionaryCategories {

// The views point at string literals, so they stay valid for the whole run. The text doubles as
// the key fromRaw compares, so a changed label no longer resolves from a value held under the old
// one.
std::string_view rawValue(DictionaryCategory category) {
    switch (category) {
    case DictionaryCategory::all:
        return "전체";
    case DictionaryCategory::accepted:
        return "채택";
    case DictionaryCategory::candidate:
        return "검토 후보";
    case DictionaryCategory::conceptMap:
        return "개념 관계망";
    }
    // Reached only by a value outside the four enumerators, since each case above returns.
    return {};
}

std::string_view icon(DictionaryCategory category) {
    switch (category) {
    case DictionaryCategory::all:
        return "books.vertical";
    case DictionaryCategory::accepted:
        return "checkmark.seal.fill";
    case DictionaryCategory::candidate:
        return "clock.arrow.circlepath";
    case DictionaryCategory::conceptMap:
        return "network";
    }
    return {};
}

std::optional<DictionaryCategory> fromRaw(std::string_view raw) {
    // Searches allCases instead of a second table, so a new category is found only once it is
    // listed there and has its own text in rawValue. The comparison is exact: no trimming and no
    // case folding.
    for (const auto category : allCases) {
        if (rawValue(category) == raw) return category;
    }
    return std::nullopt;
}

} // namespace DictionaryCategories

// --- pure parts ---------------------------------------------------------------------------------

bool isAcceptedDictionaryEntry(const AgentDictionaryEntry& entry) { return entry.status == "accepted"; }

std::vector<const AgentDictionaryEntry*> filterDictionaryEntries(const std::vector<AgentDictionaryEntry>& entries,
                                                                 DictionaryCategory category,
                                                                 std::string_view searchText) {
    std::vector<const AgentDictionaryEntry*> result;
    // The concept map is a document, not a set of entries, so this category lists nothing whatever
    // the search text is.
    if (category == DictionaryCategory::conceptMap) return result;
    const bool everything = unicode::isBlank(searchText);
    // The query as typed, spaces and all.
    const std::string query = everything ? std::string() : unicode::lowercased(searchText);
    for (const auto& entry : entries) {
        // These two tests split the list on one status: whatever is not accepted counts as a
        // candidate, including an entry with an unknown or empty status. The category "all" passes
        // both tests.
        if (category == DictionaryCategory::accepted && !isAcceptedDictionaryEntry(entry)) continue;
        if (category == DictionaryCategory::candidate && isAcceptedDictionaryEntry(entry)) continue;
        // An entry is dropped only when all four places miss. Spaces in the query count: "RPD "
        // becomes "rpd " and finds "RPD model" but not a field that ends in "RPD". An entry
        // without aliases passes the none_of test, so its other three fields decide.
        if (!everything && !contains(entry.term, query) && !contains(entry.meaning, query) &&
            !contains(entry.boundVerb, query) &&
            std::none_of(entry.aliases.begin(), entry.aliases.end(),
                         [&query](const std::string& alias) { return contains(alias, query); })) {
            continue;
        }
        // Stores the address of the caller's element, so the result is usable only while that
        // vector is neither changed nor destroyed.
        result.push_back(&entry);
    }
    return result;
}

const AgentDictionaryEntry* selectDictionaryEntry(const std::vector<AgentDictionaryEntry>& entries,
                                                  const std::vector<const AgentDictionaryEntry*>& filtered,
                                                  const std::optional<std::string>& selectedId) {
    // An explicit id is looked up in the whole list, so the shown entry survives a filter that
    // hides its row. An id that is gone gives null and does not fall back to the first row; that
    // fallback belongs to having no id.
    if (selectedId) {
        const auto found =
            std::find_if(entries.begin(), entries.end(),
                         [&selectedId](const AgentDictionaryEntry& entry) { return entry.id == *selectedId; });
        return found == entries.end() ? nullptr : &*found;
    }
    return filtered.empty() ? nullptr : filtered.front();
}

DictionaryEditValues DictionaryEditValues::of(const AgentDictionaryEntry& entry) {
    // The values are matched to the fields by position, and all seven are QString, so a swapped
    // pair would still compile and put text under the wrong lens. Keep this order equal to the
    // declaration; purposeRationale lands in purpose.
    return {StudioViewKit::text(entry.meaning),    StudioViewKit::text(entry.procedure),
            StudioViewKit::text(entry.condition),  StudioViewKit::text(entry.purposeRationale),
            StudioViewKit::text(entry.cognitive),  StudioViewKit::text(entry.boundVerb),
            StudioViewKit::text(entry.intentRoute)};
}

AgentDictionaryEntry approvedDictionaryEntry(const AgentDictionaryEntry& entry, const DictionaryEditValues& values) {
    // Starting from a copy keeps whatever the form does not edit, such as the id, term and
    // aliases, and leaves the listed entry untouched until a reload brings the stored one.
    AgentDictionaryEntry approved = entry;
    if (approved.scope == "unassigned") approved.scope = "tavrix.custom";
    approved.status = "accepted";
    approved.meaning = filledOr(values.meaning, entry.term + "에 대한 공식 정의");
    approved.procedure = filledOr(values.procedure, "관찰 및 정의에 따라 해당 맥락에서 적용한다.");
    approved.condition = filledOr(values.condition, "Tavrix 관련 작업 및 맥락에서 적용한다.");
    approved.purposeRationale = filledOr(values.purpose, "작업 맥락의 일관성과 명시성을 확보한다.");
    approved.cognitive = filledOr(values.cognitive, "인지 마찰 저감 및 RPD 멘탈 모델 강화");
    // Verb and route skip filledOr: they have no default, so blank form values replace the entry's
    // own.
    approved.boundVerb = values.boundVerb.toStdString();
    approved.intentRoute = values.intentRoute.toStdString();
    if (approved.sources.empty()) approved.sources = {"studio:user-approval"};
    return approved;
}

// --- worker outcomes ----------------------------------------------------------------------------

// A load: the merged entries, or nothing when the store could not be opened.
struct StudioAgentDictionaryModel::Reload {
    // An empty vector is a real outcome and clears the shown list; only nullopt leaves the list as
    // it was.
    std::optional<std::vector<AgentDictionaryEntry>> entries;
};

// A review action: whether the store opened, the store call's failure, and the reload after a
// success.
struct StudioAgentDictionaryModel::Change {
    // Read in order: opened false means nothing was tried; opened with a failure means the store
    // call threw; opened without one means the review was done, even if the reload below holds no
    // entries.
    bool opened = false;
    std::optional<QString> failure;
    Reload reload;
};

// --- model --------------------------------------------------------------------------------------

StudioAgentDictionaryModel::StudioAgentDictionaryModel(TavrixConnotationEngine& engine, QObject* parent)
    : StudioAgentDictionaryModel(
          engine, [] { return std::make_unique<AgentDictionaryStore>(std::nullopt, std::nullopt); },
          [] { return readConceptMap(NativeRuntimeDataRoot::tavrixRoot()); }, parent) {}

// The engine is held by reference and has to outlive the model. Jobs take copies of the two
// functions and run them on a worker, so neither may depend on GUI thread state.
StudioAgentDictionaryModel::StudioAgentDictionaryModel(TavrixConnotationEngine& engine, StoreOpener openStore,
                                                       ConceptMapReader readConceptMap, QObject* parent)
    : QObject(parent), engine_(engine), openStore_(std::move(openStore)), readConceptMap_(std::move(readConceptMap)) {}

std::optional<std::string> StudioAgentDictionaryModel::readConceptMap(const std::filesystem::path& dataRoot) {
    try {
        // The path is used in two steps: the parent folder is opened first, then the file name is
        // opened relative to that folder's descriptor.
        const std::filesystem::path file = dataRoot / conceptMapRelativePath;
        const auto components = DescriptorWalk::absoluteComponents(file.parent_path().string());
        if (!components) return std::nullopt;
        // Opened without creating or re-moding anything: the file is only read.
        const UniqueFd folder = DescriptorWalk::openFromRoot(*components);
        if (!folder) return std::nullopt;
        const std::runtime_error unreadable("concept map unreadable");
        const UniqueFd leaf =
            SecureDirectory::openExistingRegularLeaf(file.filename().string(), folder.get(), unreadable);
        // The limit is 4 * 1024 * 1024 = 4194304 bytes, which bounds the memory one read can take.
        const Bytes bytes = SecureDirectory::readBounded(leaf.get(), maximumConceptMapBytes, unreadable, unreadable);
        std::string text(bytes.begin(), bytes.end());
        // Text that is not valid UTF-8 is refused as a whole, so the page never shows a partly
        // decoded map.
        if (!unicode::isValidUtf8(text)) return std::nullopt;
        return text;
    } catch (const Error<SecureDirectoryError>&) {
        // No concept map written yet: the dictionary shows without one, as it does before the first.
        noteDroppedError("concept map read");
        return std::nullopt;
    } catch (const std::exception&) {
        GuiWorker::logFailure("concept map read", std::current_exception());
        return std::nullopt;
    }
}

// --- state --------------------------------------------------------------------------------------

void StudioAgentDictionaryModel::setSearchText(const QString& text) {
    // Returning on an equal value keeps the signal to real changes and ends the loop when a
    // listener writes the same value back. The other setters with this test rely on it too.
    if (searchText_ == text) return;
    searchText_ = text;
    Q_EMIT searchTextChanged();
}

void StudioAgentDictionaryModel::setSelectedCategory(DictionaryCategory category) {
    if (selectedCategory_ == category) return;
    selectedCategory_ = category;
    Q_EMIT selectedCategoryChanged();
}

void StudioAgentDictionaryModel::setSelectedEntryId(std::optional<std::string> id) {
    if (selectedEntryId_ == id) return;
    selectedEntryId_ = std::move(id);
    Q_EMIT selectedEntryIdChanged();
}

void StudioAgentDictionaryModel::setNewTermInput(const QString& text) {
    if (newTermInput_ == text) return;
    newTermInput_ = text;
    Q_EMIT newTermInputChanged();
}

void StudioAgentDictionaryModel::setEditing(bool editing) {
    if (isEditing_ == editing) return;
    isEditing_ = editing;
    Q_EMIT isEditingChanged();
}

void StudioAgentDictionaryModel::setEditValues(const DictionaryEditValues& values) {
    if (editValues_ == values) return;
    editValues_ = values;
    Q_EMIT editValuesChanged();
}

void StudioAgentDictionaryModel::dismissBanner() { setBannerFeedback(std::nullopt); }

void StudioAgentDictionaryModel::setDictionaryEntries(std::vector<AgentDictionaryEntry> entries) {
    // Destroys the old elements, so pointers obtained earlier from filteredEntries or
    // selectedEntry must not be used after this. Unlike the other setters it does not compare, so
    // each adopted load signals.
    entries_ = std::move(entries);
    Q_EMIT dictionaryEntriesChanged();
}

void StudioAgentDictionaryModel::setConceptMapContent(const QString& content) {
    if (conceptMapContent_ == content) return;
    conceptMapContent_ = content;
    Q_EMIT conceptMapContentChanged();
}

void StudioAgentDictionaryModel::setBannerFeedback(std::optional<QString> feedback) {
    if (bannerFeedback_ == feedback) return;
    bannerFeedback_ = std::move(feedback);
    Q_EMIT bannerFeedbackChanged();
}

void StudioAgentDictionaryModel::beginOperation() {
    // Signals only when the count leaves zero, and endOperation only when it returns there. Two
    // overlapping loads run 0, 1, 2, 1, 0 and signal twice. Each call needs exactly one
    // endOperation, or the page stays busy and refuses extraction and review.
    if (pendingOperations_++ == 0) Q_EMIT isBusyChanged();
}

void StudioAgentDictionaryModel::endOperation() {
    if (--pendingOperations_ == 0) Q_EMIT isBusyChanged();
}

std::vector<const AgentDictionaryEntry*> StudioAgentDictionaryModel::filteredEntries() const {
    return filterDictionaryEntries(entries_, selectedCategory_, searchText_.toStdString());
}

const AgentDictionaryEntry* StudioAgentDictionaryModel::selectedEntry() const {
    // The filtered vector is a temporary, but its pointers lead into entries_, so the returned
    // pointer outlives it.
    return selectDictionaryEntry(entries_, filteredEntries(), selectedEntryId_);
}

bool StudioAgentDictionaryModel::canExtract() const {
    return !isBusy() && !unicode::isBlank(newTermInput_.toStdString());
}

void StudioAgentDictionaryModel::selectEntry(const AgentDictionaryEntry& entry) {
    // Setting the id emits a signal, and a listener could replace the list before the form is
    // filled.
    const AgentDictionaryEntry copy = entry; // the reference may point into the list
    setSelectedEntryId(copy.id);
    resetEditForm(copy);
}

void StudioAgentDictionaryModel::toggleEditing(const AgentDictionaryEntry& entry) {
    const AgentDictionaryEntry copy = entry;
    setEditing(!isEditing_);
    // Filled only on opening; closing leaves the typed values in place until the next reset.
    if (isEditing_) resetEditForm(copy);
}

void StudioAgentDictionaryModel::resetEditForm(const AgentDictionaryEntry& entry) {
    setEditValues(DictionaryEditValues::of(entry));
}

// --- loads --------------------------------------------------------------------------------------

void StudioAgentDictionaryModel::loadDictionary() { reloadDictionary(nullptr); }

void StudioAgentDictionaryModel::reloadDictionary(std::function<void()> then) {
    // Not refused while busy, unlike extractTerm and review: extractTerm starts this reload while
    // its own operation is still counted.
    beginOperation();
    GuiWorker::run(
        this,
        [open = openStore_] {
            Reload reload;
            try {
                // The temporary store lives until the end of this statement, so the entries are
                // taken over before it is destroyed.
                reload.entries = open()->entries();
            } catch (const std::exception&) {
                // The list stays as it was.
                GuiWorker::logFailure("dictionary reload", std::current_exception());
            }
            return reload;
        },
        [this, then = std::move(then)](const Reload& reload) {
            // The order matters: the follow-up searches the new list, and busy ends only after the
            // selection is settled.
            applyReload(reload);
            if (then) then();
            endOperation();
        });
}

void StudioAgentDictionaryModel::applyReload(const Reload& reload) {
    if (reload.entries) adoptEntries(*reload.entries);
}

void StudioAgentDictionaryModel::adoptEntries(std::vector<AgentDictionaryEntry> entries) {
    setDictionaryEntries(std::move(entries));
    // Fills in a missing selection only. An id that the new list no longer holds is kept, and
    // selectedEntry then gives null.
    if (!selectedEntryId_ && !entries_.empty()) setSelectedEntryId(entries_.front().id);
}

void StudioAgentDictionaryModel::loadConceptMap() {
    beginOperation();
    GuiWorker::run(
        this, [read = readConceptMap_] { return read(); },
        [this](const std::optional<std::string>& text) {
            // A failed read keeps the text shown before, whereas an empty file arrives as an empty
            // string and clears it.
            if (text) setConceptMapContent(StudioViewKit::text(*text));
            endOperation();
        });
}

void StudioAgentDictionaryModel::extractTerm() {
    if (!canExtract()) return;
    // Taken before the field is cleared below, since the engine needs the term without its outer
    // blanks.
    const std::string trimmed = unicode::trimWhiteSpaceAndNewlines(newTermInput_.toStdString());
    // The engine has the term; the field is free for the next one.
    setNewTermInput(QString());
    beginOperation();
    // The engine's callback and the reload's follow-up both test this pointer before they touch
    // the model, as it turns null when the model is destroyed.
    QPointer<StudioAgentDictionaryModel> self(this);
    engine_.extractAndPersistAsync(trimmed, extractContext, this, [self](const ConnotationParticle& particle) {
        if (!self) return;
        self->reloadDictionary([self, term = particle.term] {
            if (!self) return;
            const auto& entries = self->entries_;
            // Looks for the term the engine reports, not the typed text, because the two may
            // differ.
            const auto found = std::find_if(entries.begin(), entries.end(),
                                            [&term](const AgentDictionaryEntry& entry) { return entry.term == term; });
            // The follow-up also runs after a failed reload. If the term is not listed, the
            // selection is cleared and the page shows the first filtered entry.
            self->setSelectedEntryId(found == entries.end() ? std::nullopt : std::optional(found->id));
        });
        // The reload above has already raised the count from 1 to 2, so this lowers it to 1 and
        // the page stays busy until the reload lands. Ending first would flash an idle state in
        // between.
        self->endOperation();
    });
}

// --- review -------------------------------------------------------------------------------------

void StudioAgentDictionaryModel::approveCandidate(const AgentDictionaryEntry& entry) { review(Review::approve, entry); }

void StudioAgentDictionaryModel::saveAndApproveCandidate(const AgentDictionaryEntry& entry) {
    review(Review::saveAndApprove, entry);
}

void StudioAgentDictionaryModel::rejectCandidate(const AgentDictionaryEntry& entry) { review(Review::reject, entry); }

void StudioAgentDictionaryModel::review(Review kind, const AgentDictionaryEntry& entry) {
    // A press while anything is pending is dropped, not queued, and leaves no banner.
    if (isBusy()) return;
    // The entry built from the form as it is now; the press is what counts.
    std::optional<AgentDictionaryEntry> updated;
    // Built before the job starts, so later typing cannot change what is approved. For the other
    // two kinds it stays empty.
    if (kind == Review::saveAndApprove) updated = approvedDictionaryEntry(entry, editValues_);
    beginOperation();
    GuiWorker::run(
        this,
        [open = openStore_, kind, id = entry.id, updated] {
            Change change;
            std::unique_ptr<AgentDictionaryStore> store;
            try {
                store = open();
            } catch (const std::exception&) {
                GuiWorker::logFailure("dictionary store open", std::current_exception());
                // The untouched Change still has opened false, which applyChange turns into the
                // store banner.
                return change;
            }
            change.opened = true;
            try {
                if (kind == Review::reject) {
                    store->rejectCandidate(id);
                } else {
                    (void)store->acceptCandidate(id, updated);
                }
            } catch (const std::exception& error) {
                GuiWorker::logFailure("dictionary review", std::current_exception());
                change.failure = QString::fromUtf8(error.what());
                // Leaves before the reload, so the list and the selection stay as they were.
                return change;
            }
            // A separate try, because the review is already done here: a failed reload is only
            // logged and must not set failure, which would report the review itself as failed.
            try {
                store->reload();
                change.reload.entries = store->entries();
            } catch (const std::exception&) {
                // Written, but not read again: the list stays as it was.
                GuiWorker::logFailure("dictionary reload after review", std::current_exception());
            }
            return change;
        },
        [this, kind, entry](const Change& change) {
            applyChange(kind, entry, change);
            endOperation();
        });
}

void StudioAgentDictionaryModel::applyChange(Review kind, const AgentDictionaryEntry& entry, const Change& change) {
    const QString term = StudioViewKit::text(entry.term);
    if (!change.opened) {
        // Approving says so as well, like the other two.
        setBannerFeedback(QString::fromUtf8(storeUnavailable));
        return;
    }
    // Returns without closing the form, so the typed values remain for another attempt.
    if (change.failure) {
        switch (kind) {
        case Review::approve:
            setBannerFeedback(QStringLiteral("❌ 승인 실패: ") + *change.failure);
            break;
        case Review::saveAndApprove:
            setBannerFeedback(QStringLiteral("❌ 저장 및 승인 실패: ") + *change.failure);
            break;
        case Review::reject:
            setBannerFeedback(QStringLiteral("❌ 반려 실패: ") + *change.failure);
            break;
        }
        return;
    }
    switch (kind) {
    case Review::approve:
        setBannerFeedback(
            QStringLiteral("용어 '") + term +
            QStringLiteral("'이(가) 정본 단어사전에 공식 승인 및 채택되었습니다. (전체 및 채택 탭에서 조회 가능)"));
        break;
    case Review::saveAndApprove:
        setBannerFeedback(
            QStringLiteral("용어 '") + term +
            QStringLiteral("'의 5-Lens 메타데이터가 저장되고 공식 채택되었습니다. (전체 및 채택 탭에서 조회 가능)"));
        break;
    case Review::reject:
        setBannerFeedback(QStringLiteral("검토 후보 '") + term +
                          QStringLiteral("'이(가) 원장에서 반려/삭제되었습니다."));
        break;
    }
    // Must come before the selection below, which filters the list as it is now. Without reloaded
    // entries, that is still the old list.
    applyReload(change.reload);
    setEditing(false);
    // A rejected entry is gone everywhere; an approved one stays where the category still shows it.
    if (kind != Review::reject && selectedCategory_ != DictionaryCategory::candidate) {
        setSelectedEntryId(entry.id);
        return;
    }
    // An entry approved under the candidate category has left that filter once reloaded, so the
    // selection moves to the first one remaining: with candidates A and B, approving A selects B.
    // With none left, the selection is cleared.
    const auto filtered = filteredEntries();
    setSelectedEntryId(filtered.empty() ? std::nullopt : std::optional(filtered.front()->id));
}

} // namespace tavrix
