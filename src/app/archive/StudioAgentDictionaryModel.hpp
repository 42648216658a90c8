#pragma once
// The state of the Studio's dictionary page and its operations, on the GUI thread.
//
// The page lists the merged agent dictionary (the shipped canonical entries and the person's
// ledger candidates) under four categories and a search text, shows one entry, registers new
// terms through the connotation engine, shows the concept map of the data root
// ("references/concept-map.md", read only) and reviews candidates (approve, edit and approve,
// reject).
//
// No dictionary store is held between operations: every load and every review action opens a
// fresh AgentDictionaryStore with its default locations on a worker of the shared pool, makes its
// one call there (a review action reloads afterwards in the same job), and the outcome lands in
// one queued call that is dropped once the model is gone. A ledger lock held by another process
// therefore only delays the outcome; the GUI thread never waits for it. While any operation is
// out, `isBusy` is set and the page offers no new write, so outcomes land in the order asked.
// Filtering and selection are pure functions of the state (filterDictionaryEntries,
// selectDictionaryEntry), as is the entry a save approves (approvedDictionaryEntry).
//
// Every published field has its own signal, emitted on each change.

#include "runtime/dictionary/AgentDictionaryDocuments.hpp"

#include <QObject>
#include <QString>
#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class AgentDictionaryStore;
class TavrixConnotationEngine;

// The page's categories, in the order they are offered. The raw value is the title and identity.
enum class DictionaryCategory { all, accepted, candidate, conceptMap };

namespace DictionaryCategories {
inline constexpr std::array<DictionaryCategory, 4> allCases{DictionaryCategory::all, DictionaryCategory::accepted,
                                                            DictionaryCategory::candidate,
                                                            DictionaryCategory::conceptMap};
[[nodiscard]] std::string_view rawValue(DictionaryCategory category);
[[nodiscard]] std::string_view icon(DictionaryCategory category);
[[nodiscard]] std::optional<DictionaryCategory> fromRaw(std::string_view raw);
} // namespace DictionaryCategories

// An entry counts as accepted only when its status is exactly "accepted".
[[nodiscard]] bool isAcceptedDictionaryEntry(const AgentDictionaryEntry& entry);

// The entries of `entries` that the category admits and the search text finds, in list order.
// A blank search text finds every entry; otherwise the text as typed, lower-cased, must be part
// of the lower-cased term, meaning, bound verb or one of the aliases.
[[nodiscard]] std::vector<const AgentDictionaryEntry*>
filterDictionaryEntries(const std::vector<AgentDictionaryEntry>& entries, DictionaryCategory category,
                        std::string_view searchText);

// The shown entry: with an id, the first of the whole list carrying it (none when gone); without
// one, the first filtered entry.
[[nodiscard]] const AgentDictionaryEntry*
selectDictionaryEntry(const std::vector<AgentDictionaryEntry>& entries,
                      const std::vector<const AgentDictionaryEntry*>& filtered,
                      const std::optional<std::string>& selectedId);

// The five lens texts of the edit form and the verb and route copied with them.
struct DictionaryEditValues {
    QString meaning;
    QString procedure;
    QString condition;
    QString purpose;
    QString cognitive;
    QString boundVerb = QStringLiteral("관찰하다");
    QString intentRoute = QStringLiteral("의미");

    // The values of an entry, as the form is reset to them.
    [[nodiscard]] static DictionaryEditValues of(const AgentDictionaryEntry& entry);
    friend bool operator==(const DictionaryEditValues&, const DictionaryEditValues&) = default;
};

// The entry a save hands to the store: accepted, the filled edit values as typed and the fixed
// defaults for blank ones, "tavrix.custom" for the scope "unassigned", "studio:user-approval" as
// the source of an entry without sources; verb and route as the form holds them.
[[nodiscard]] AgentDictionaryEntry approvedDictionaryEntry(const AgentDictionaryEntry& entry,
                                                           const DictionaryEditValues& values);

class StudioAgentDictionaryModel : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* extractContext = "Studio Dictionary User Entry";
    static constexpr const char* conceptMapRelativePath = "references/concept-map.md";
    static constexpr std::size_t maximumConceptMapBytes = 4 * 1024 * 1024;
    static constexpr const char* storeUnavailable = "❌ 사전 저장소 접근 실패";

    // Opens the store an operation works on; what it throws means the store cannot be opened.
    using StoreOpener = std::function<std::unique_ptr<AgentDictionaryStore>()>;
    // Reads the concept map; nothing when it is missing or unreadable.
    using ConceptMapReader = std::function<std::optional<std::string>()>;

    // Stores with their default locations and the data root's concept map.
    explicit StudioAgentDictionaryModel(TavrixConnotationEngine& engine, QObject* parent = nullptr);
    StudioAgentDictionaryModel(TavrixConnotationEngine& engine, StoreOpener openStore, ConceptMapReader readConceptMap,
                               QObject* parent = nullptr);

    // <data root>/references/concept-map.md as UTF-8 text of at most maximumConceptMapBytes, read
    // without following links or blocking on a pipe; nothing on any failure.
    [[nodiscard]] static std::optional<std::string> readConceptMap(const std::filesystem::path& dataRoot);

    // State.
    [[nodiscard]] const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    [[nodiscard]] DictionaryCategory selectedCategory() const { return selectedCategory_; }
    void setSelectedCategory(DictionaryCategory category);
    [[nodiscard]] const std::optional<std::string>& selectedEntryId() const { return selectedEntryId_; }
    void setSelectedEntryId(std::optional<std::string> id);
    [[nodiscard]] const QString& newTermInput() const { return newTermInput_; }
    void setNewTermInput(const QString& text);
    [[nodiscard]] const std::vector<AgentDictionaryEntry>& dictionaryEntries() const { return entries_; }
    [[nodiscard]] const QString& conceptMapContent() const { return conceptMapContent_; }
    [[nodiscard]] bool isEditing() const { return isEditing_; }
    void setEditing(bool editing);
    [[nodiscard]] const DictionaryEditValues& editValues() const { return editValues_; }
    void setEditValues(const DictionaryEditValues& values);
    [[nodiscard]] const std::optional<QString>& bannerFeedback() const { return bannerFeedback_; }
    void dismissBanner();
    [[nodiscard]] bool isBusy() const { return pendingOperations_ > 0; }

    // Derived, recomputed on every call.
    [[nodiscard]] std::vector<const AgentDictionaryEntry*> filteredEntries() const;
    [[nodiscard]] const AgentDictionaryEntry* selectedEntry() const;
    [[nodiscard]] bool canExtract() const;

    // A row press: selects the entry and copies its values into the edit form.
    void selectEntry(const AgentDictionaryEntry& entry);
    // The edit toggle: flips the form, copying the entry's values when it opens.
    void toggleEditing(const AgentDictionaryEntry& entry);

    // What a load does with the entries a store lists: they replace the list, and without a
    // selection the first of them is selected.
    void adoptEntries(std::vector<AgentDictionaryEntry> entries);

    // Operations.
    void loadDictionary();
    void loadConceptMap();
    void extractTerm();
    void resetEditForm(const AgentDictionaryEntry& entry);
    void approveCandidate(const AgentDictionaryEntry& entry);
    void saveAndApproveCandidate(const AgentDictionaryEntry& entry);
    void rejectCandidate(const AgentDictionaryEntry& entry);

  Q_SIGNALS:
    void searchTextChanged();
    void selectedCategoryChanged();
    void selectedEntryIdChanged();
    void newTermInputChanged();
    void dictionaryEntriesChanged();
    void conceptMapContentChanged();
    void isEditingChanged();
    void editValuesChanged();
    void bannerFeedbackChanged();
    void isBusyChanged();

  private:
    struct Reload;
    struct Change;
    enum class Review { approve, saveAndApprove, reject };

    // Loads, then runs `then` (if any) once the outcome has landed, whatever it was.
    void reloadDictionary(std::function<void()> then);
    void review(Review kind, const AgentDictionaryEntry& entry);
    void applyReload(const Reload& reload);
    void applyChange(Review kind, const AgentDictionaryEntry& entry, const Change& change);
    void beginOperation();
    void endOperation();
    void setDictionaryEntries(std::vector<AgentDictionaryEntry> entries);
    void setConceptMapContent(const QString& content);
    void setBannerFeedback(std::optional<QString> feedback);

    TavrixConnotationEngine& engine_;
    StoreOpener openStore_;
    ConceptMapReader readConceptMap_;

    QString searchText_;
    DictionaryCategory selectedCategory_ = DictionaryCategory::all;
    std::optional<std::string> selectedEntryId_;
    QString newTermInput_;
    std::vector<AgentDictionaryEntry> entries_;
    QString conceptMapContent_;
    bool isEditing_ = false;
    DictionaryEditValues editValues_;
    std::optional<QString> bannerFeedback_;
    int pendingOperations_ = 0;
};

} // namespace tavrix
