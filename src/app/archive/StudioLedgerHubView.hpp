#pragma once
// The knowledge archive page: a header bar (the title, a one-line description of the tab shown
// and four tab buttons) over the view of the chosen tab: the skill vault, the agent dictionary,
// the research papers or the self-healing ledger. The tab and the Studio store's sub-page follow
// each other: pressing a tab sets the tab's sub-page (again, even when it is already shown), and
// a knowledge sub-page set anywhere selects its tab (the current one at construction, then
// every change; other sub-pages change nothing). Each tab's view is made anew whenever its tab
// is shown; what lives in its store survives. The hub owns nothing beyond the chosen tab.
//
// The three knowledge places without a tab of their own (지식 정리, 정리 상태, 작업 기록) show their
// tab under a place note ("tavrix.knowledge.place.<raw value>") that names the place and says
// what it holds, from the dictionary's entries and the store's saved tasks.
//
// The Studio's main stage makes it with no initial tab; the pipeline canvas makes it with no
// skill vault store and `selfHealing`. Tab buttons carry "tavrix.knowledge.tab.<case>".

#include "app/store/StudioTypes.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace tavrix {

class SkillVaultStore;
class StudioPlaceNote;
class StudioPlainButton;
struct ConnotationParticle;
struct NativeStudioTaskRecord;
class TavrixConnotationEngine;
class TavrixStudioStore;

// A knowledge particle: declared beside the hub, used by nothing yet.
struct VosselParticle {
    std::string id;
    std::string category;
    std::string title;
    std::string summary;
    double similarity = 0;
    friend bool operator==(const VosselParticle&, const VosselParticle&) = default;
};

class StudioLedgerHubView : public QWidget {
    Q_OBJECT
  public:
    enum class KnowledgePrimaryTab { skills, dictionary, whitepapers, selfHealing };
    static constexpr std::array<KnowledgePrimaryTab, 4> allTabs{
        KnowledgePrimaryTab::skills, KnowledgePrimaryTab::dictionary, KnowledgePrimaryTab::whitepapers,
        KnowledgePrimaryTab::selfHealing};

    static constexpr const char* identifier = "tavrix.knowledge.hub";
    static constexpr const char* descriptionIdentifier = "tavrix.knowledge.description";
    static constexpr const char* contentIdentifier = "tavrix.knowledge.content";
    static constexpr const char* tabIdentifierPrefix = "tavrix.knowledge.tab.";
    static constexpr const char* title = "로컬 지식 & 자산 보관함";
    static constexpr const char* placeIdentifierPrefix = "tavrix.knowledge.place.";

    // The raw value, which is also the label ("스킬 볼트", "단어 사전·개념망", …).
    [[nodiscard]] static const char* rawValue(KnowledgePrimaryTab tab) noexcept;
    [[nodiscard]] static std::optional<KnowledgePrimaryTab> fromRaw(std::string_view raw) noexcept;
    // The case name ("skills", "selfHealing"), as the tab button's identifier ends.
    [[nodiscard]] static const char* caseName(KnowledgePrimaryTab tab) noexcept;
    [[nodiscard]] static const char* icon(KnowledgePrimaryTab tab) noexcept;
    [[nodiscard]] static const char* description(KnowledgePrimaryTab tab) noexcept;
    // The sub-page set when the tab is chosen.
    [[nodiscard]] static StudioSubScene subScene(KnowledgePrimaryTab tab) noexcept;
    // The tab a sub-page shows; none for a sub-page of another scene.
    [[nodiscard]] static std::optional<KnowledgePrimaryTab> tab(StudioSubScene page) noexcept;
    // What the place note says of `page`; empty for a sub-page that is its tab's own.
    [[nodiscard]] static QString placeDetail(StudioSubScene page, const std::vector<ConnotationParticle>& particles,
                                             const std::vector<NativeStudioTaskRecord>& tasks);

    // No skill vault store: the skill vault's shared one. No engine: the shared connotation engine.
    explicit StudioLedgerHubView(TavrixStudioStore& store, SkillVaultStore* skillVaultStore = nullptr,
                                 KnowledgePrimaryTab selectedTab = KnowledgePrimaryTab::skills,
                                 TavrixConnotationEngine* connotationEngine = nullptr, QWidget* parent = nullptr);

    [[nodiscard]] KnowledgePrimaryTab selectedTab() const { return selectedTab_; }
    // The view of the tab shown.
    [[nodiscard]] QWidget* tabView() const { return tabView_; }
    [[nodiscard]] StudioPlainButton* tabButton(KnowledgePrimaryTab tab) const;
    [[nodiscard]] QLabel* descriptionLabel() const { return description_; }
    [[nodiscard]] StudioPlaceNote* placeNote() const { return placeNote_; }

    // What pressing a tab button does.
    void chooseTab(KnowledgePrimaryTab tab);

  private:
    void followSubScene();
    void showTab(KnowledgePrimaryTab tab);
    [[nodiscard]] QWidget* makeTabView(KnowledgePrimaryTab tab);
    void restyleButtons();
    void refreshPlaceNote();
    [[nodiscard]] TavrixConnotationEngine& engine() const;

    QPointer<TavrixStudioStore> store_;
    QPointer<SkillVaultStore> skillVaultStore_;
    TavrixConnotationEngine* connotationEngine_ = nullptr;
    KnowledgePrimaryTab selectedTab_;
    QLabel* description_ = nullptr;
    StudioPlaceNote* placeNote_ = nullptr;
    bool followsEngine_ = false;
    std::map<KnowledgePrimaryTab, StudioPlainButton*> buttons_;
    std::map<KnowledgePrimaryTab, QLabel*> buttonLabels_;
    QVBoxLayout* content_ = nullptr;
    QPointer<QWidget> tabView_;
};

using KnowledgePrimaryTab = StudioLedgerHubView::KnowledgePrimaryTab;

} // namespace tavrix
