#pragma once
// The skill vault's model: the skills the skill catalog finds in its three sources (the
// application's resources, <data root>/skills and the folder set in the model settings), each
// with a category, searched and filtered, one of them selected; and the check that turns the
// selected skill into a catalog selection and hands it to the Studio's next prompt.
//
// Reads only through the catalog; writes no file. Lives on the GUI thread: the scan, the
// plug-in check of the visual-authoring skill and every SKILL.md re-check run on the worker pool
// and come back in one queued call, dropped once the store is gone. A load raises `generation`;
// only the load whose generation is still current publishes, so of two reloads back to back only
// the second is seen. The sources are asked for at every load and every selection request.

#include "app/settings/TavrixSkillSources.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tavrix {

class TavrixStudioStore;

enum class SkillCategory { all, cognition, writing, visual, engineering, data, governance };

namespace SkillCategories {
inline constexpr std::array<SkillCategory, 7> allCases{
    SkillCategory::all,         SkillCategory::cognition, SkillCategory::writing,   SkillCategory::visual,
    SkillCategory::engineering, SkillCategory::data,      SkillCategory::governance};
// The raw value, which is also the label: "전체", "인지/DPE", "글쓰기/소통", "시각/다이어그램",
// "엔지니어링/코드", "데이터/RAG", "거버넌스/보안".
[[nodiscard]] const char* rawValue(SkillCategory category) noexcept;
// Exactly one of the seven raw values, else nothing.
[[nodiscard]] std::optional<SkillCategory> fromRaw(std::string_view raw) noexcept;
[[nodiscard]] const char* icon(SkillCategory category) noexcept;
} // namespace SkillCategories

// One skill as the vault shows it. Equal only when all thirteen fields are.
struct SkillVaultItem {
    std::string id;
    std::string name;
    std::string title;
    std::string description;
    std::string directoryPath; // the skill folder, no trailing separator
    bool hasScripts = false;
    bool hasReferences = false;
    std::string rawMarkdown;
    NativeSkillCatalog::Kind sourceKind = NativeSkillCatalog::Kind::owned;
    std::string skillSHA256;
    std::optional<std::string> pluginVersion;
    std::optional<std::string> pluginSkillSha256;
    SkillCategory category = SkillCategory::engineering;

    // "제품 포함", "Tavrix 저장소", "설정한 경로".
    [[nodiscard]] const char* sourceLabel() const noexcept;
    friend bool operator==(const SkillVaultItem&, const SkillVaultItem&) = default;
};

class SkillVaultStore : public QObject {
    Q_OBJECT
  public:
    using Sources = TavrixSkillSources::Sources;
    using SourceProvider = TavrixSkillSources::Provider;
    // Runs on a worker; the token is cancelled when a newer load starts.
    using Loader = std::function<NativeSkillCatalog::Snapshot(const Sources&, const std::stop_token&)>;

    // What the check of the visual-authoring plug-in source reports about one skill folder.
    struct PluginBinding {
        std::optional<std::string> version;
        std::optional<std::string> skillSHA256;
        bool sourceVerified = false;
    };
    // Called on a worker with the skill folder's path.
    using PluginInspector = std::function<PluginBinding(const std::filesystem::path&)>;

    static constexpr const char* readyStatus = "스킬 준비됨";
    static constexpr const char* loadingStatus = "제품·Tavrix·설정 경로의 스킬을 읽는 중";
    static constexpr const char* sourceChangedStatus = "선택한 출처 설정이 바뀌었습니다. 다시 읽으세요.";
    static constexpr const char* documentChangedStatus =
        "원문이 바뀌거나 안전하게 읽히지 않습니다. 다시 읽고 선택하세요.";
    static constexpr const char* conversationChangedStatus =
        "대화가 바뀌어 스킬을 첨부하지 않았습니다. 현재 대화에서 다시 선택하세요.";
    static constexpr const char* attachRefusedStatus = "현재 요청을 마치거나 취소한 뒤 첨부하세요.";
    static constexpr const char* pluginSkillName = "visual-authoring";

    // A missing function takes its default: TavrixSkillSources::defaultSources, a scan of the sources with the
    // catalog's default limits (no cancellation probe), and the physical plug-in check.
    explicit SkillVaultStore(SourceProvider sourceProvider = nullptr, Loader loader = nullptr,
                             PluginInspector pluginInspector = nullptr, bool autoLoad = true,
                             QObject* parent = nullptr);
    ~SkillVaultStore() override;

    // Made with every default and loading at once, on first use; kept until the application quits.
    [[nodiscard]] static SkillVaultStore& shared();

    [[nodiscard]] static SkillCategory categorizeSkill(const std::string& name, const std::string& description);
    // The catalog entry as an item (no plug-in annotation).
    [[nodiscard]] static SkillVaultItem item(const NativeSkillCatalog::Entry& entry);
    // The plug-in bindings of the snapshot's visual-authoring entries, by entry id (only verified
    // ones whose SKILL.md digest matches the entry's). A folder reached through a symbolic link is
    // not inspected. Stops at the next entry once the token is cancelled.
    [[nodiscard]] static std::map<std::string, PluginBinding>
    pluginBindings(const NativeSkillCatalog::Snapshot& snapshot, const PluginInspector& inspector,
                   const std::stop_token& token = {});

    [[nodiscard]] const std::vector<SkillVaultItem>& skills() const { return skills_; }
    [[nodiscard]] const QString& searchQuery() const { return searchQuery_; }
    [[nodiscard]] SkillCategory selectedCategory() const { return selectedCategory_; }
    [[nodiscard]] const std::optional<SkillVaultItem>& selectedSkill() const { return selectedSkill_; }
    [[nodiscard]] bool isLoading() const { return isLoading_; }
    [[nodiscard]] const QString& statusMessage() const { return statusMessage_; }
    [[nodiscard]] const std::vector<NativeSkillCatalog::Issue>& issues() const { return issues_; }

    void setSearchQuery(const QString& query);
    void setSelectedCategory(SkillCategory category);
    void setSelectedSkill(const std::optional<SkillVaultItem>& item);
    void setStatusMessage(const QString& message);

    // Starts a load and returns at once.
    void reloadSkills();
    // Stops the load in flight, if any: its result is dropped and the model stops loading.
    void cancelLoad();

    [[nodiscard]] std::vector<SkillVaultItem> filteredSkills() const;
    [[nodiscard]] QString emptyStateMessage() const;
    [[nodiscard]] QStringList issueMessages() const;

    // The checked selection of the selected, current item, answered in one queued call (none
    // when the check fails; see the status). Refused at once, with no answer text, while loading
    // or for an item that is not the selected one: the answer is still queued, carrying none.
    void requestSelection(const SkillVaultItem& item,
                          std::function<void(std::optional<NativeSkillCatalog::Selection>)> answer);
    // Checks the item, then checks it again and attaches it to the Studio's next prompt, unless
    // the conversation shown changed since this call.
    void enqueueAttachment(const SkillVaultItem& item, TavrixStudioStore& studio);

  Q_SIGNALS:
    void skillsChanged();
    void searchQueryChanged();
    void selectedCategoryChanged();
    void selectedSkillChanged();
    void isLoadingChanged();
    void statusMessageChanged();
    void issuesChanged();

  private:
    struct Loaded;
    // Where a skill's lowered name and description lie in the search text: the name at `start`,
    // one space, then the description.
    struct SearchSpan {
        std::size_t start = 0;
        std::size_t nameSize = 0;
        std::size_t descriptionSize = 0;
    };
    static void buildItems(Loaded& loaded);
    void publish(std::optional<SkillVaultItem> earlier, Loaded loaded);
    void setIsLoading(bool loading);

    SourceProvider sourceProvider_;
    Loader loader_;
    PluginInspector pluginInspector_;
    std::unique_ptr<std::stop_source> loadCancel_;
    std::uint64_t generation_ = 0;
    bool hasLoaded_ = false;

    std::vector<SkillVaultItem> skills_;
    // Every skill's name and description lower-cased (UTF-8), as the search compares them; one
    // span per skill, in the same order.
    std::string searchText_;
    std::vector<SearchSpan> searchSpans_;
    QString searchQuery_;
    SkillCategory selectedCategory_ = SkillCategory::all;
    std::optional<SkillVaultItem> selectedSkill_;
    bool isLoading_ = false;
    QString statusMessage_ = QString::fromUtf8(readyStatus);
    std::vector<NativeSkillCatalog::Issue> issues_;
};

} // namespace tavrix
