/*
 * Puts four knowledge pages behind a row of tabs and keeps the chosen tab in step with the
 * application's active place. A click shows the page and then records its place in the navigation;
 * a place set elsewhere comes back through followSubScene() and picks the tab. Several places can
 * share one tab, and a note above the page tells them apart with text from placeDetail(). One page
 * exists in the layout at a time: showTab() retires the old one and builds the next. The static
 * mappings between tabs, names and places have to agree, since both directions are used.
 */
#include "app/archive/StudioLedgerHubView.hpp"

#include "app/archive/ArchivePageKit.hpp"
#include "app/archive/StudioAgentDictionaryView.hpp"
#include "app/archive/StudioKnowledgeWhitepapersView.hpp"
#include "app/archive/StudioSelfHealingLedgerView.hpp"
#include "app/archive/StudioSkillVaultView.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioFlowLayout.hpp"
#include "app/kit/StudioPlaceNote.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/store/TavrixStudioStore.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace tavrix {

namespace {

namespace Kit = ArchivePageKit;
namespace Color = StudioSystemColor;
using Tab = StudioLedgerHubView::KnowledgePrimaryTab;

} // namespace

// The tab's title, which is also the text fromRaw() recognises, so rewording one changes what can
// be read back. The switch has no default, which lets a compiler warn about a tab added without a
// title; the empty string is for values outside the enumeration.
const char* StudioLedgerHubView::rawValue(KnowledgePrimaryTab tab) noexcept {
    switch (tab) {
    case Tab::skills:
        return "스킬 볼트";
    case Tab::dictionary:
        return "단어 사전·개념망";
    case Tab::whitepapers:
        return "지식·백서 서고";
    case Tab::selfHealing:
        return "실행·치유 원장";
    }
    return "";
}

// The match is exact. Text that equals no title, the empty string included, gives nullopt.
std::optional<Tab> StudioLedgerHubView::fromRaw(std::string_view raw) noexcept {
    for (const auto tab : allTabs) {
        if (raw == rawValue(tab)) return tab;
    }
    return std::nullopt;
}

// Plain ASCII names for the button identifiers, kept apart from the Korean titles so that
// rewording a title leaves the identifiers alone.
const char* StudioLedgerHubView::caseName(KnowledgePrimaryTab tab) noexcept {
    switch (tab) {
    case Tab::skills:
        return "skills";
    case Tab::dictionary:
        return "dictionary";
    case Tab::whitepapers:
        return "whitepapers";
    case Tab::selfHealing:
        return "selfHealing";
    }
    return "";
}

const char* StudioLedgerHubView::icon(KnowledgePrimaryTab tab) noexcept {
    switch (tab) {
    case Tab::skills:
        return "square.stack.3d.up.fill";
    case Tab::dictionary:
        return "character.book.closed.fill";
    case Tab::whitepapers:
        return "doc.text.magnifyingglass";
    case Tab::selfHealing:
        return "cross.case.fill";
    }
    return "";
}

// Shown under the page title for the selected tab, and given to each tab button as its accessible
// description.
const char* StudioLedgerHubView::description(KnowledgePrimaryTab tab) noexcept {
    switch (tab) {
    // No counts here: the pages show what is actually installed and recorded.
    case Tab::skills:
        return "전문 스킬 라이브러리 및 대화창 원클릭 주입";
    case Tab::dictionary:
        return "정본 에이전트 용어 사전, 4-Lens 외현화, 개념 관계망";
    case Tab::whitepapers:
        return "SoT 연구 백서, 용어사전, 시맨틱 질의";
    case Tab::selfHealing:
        return "AI 자율 복구 원장 및 세션 실행 로그";
    }
    return "";
}

// The place a click on the tab records. tab() must map that place back to the same tab, as it does
// for all four here; otherwise followSubScene() would answer the click by switching to a different
// page.
StudioSubScene StudioLedgerHubView::subScene(KnowledgePrimaryTab tab) noexcept {
    switch (tab) {
    case Tab::skills:
        return StudioSubScene::knowledgeSkills;
    case Tab::dictionary:
        return StudioSubScene::knowledgeSearch;
    case Tab::whitepapers:
        return StudioSubScene::knowledgeWhitepapers;
    case Tab::selfHealing:
        return StudioSubScene::knowledgeSelfHealing;
    }
    return StudioSubScene::knowledgeSkills;
}

// Seven places fold into four tabs: knowledgeSearch, knowledgeCodify and knowledgeMatrix all land
// on the dictionary. A place outside the knowledge pages gives nullopt, which callers take as
// "keep the current tab".
std::optional<Tab> StudioLedgerHubView::tab(StudioSubScene page) noexcept {
    switch (page) {
    case StudioSubScene::knowledgeSearch:
    case StudioSubScene::knowledgeCodify:
    case StudioSubScene::knowledgeMatrix:
        return Tab::dictionary;
    case StudioSubScene::knowledgeSkills:
        return Tab::skills;
    case StudioSubScene::knowledgeWhitepapers:
        return Tab::whitepapers;
    case StudioSubScene::knowledgeSelfHealing:
    case StudioSubScene::knowledgeLog:
        return Tab::selfHealing;
    default:
        return std::nullopt;
    }
}

// Builds the note from its arguments alone, so the caller decides which lists to load. An empty
// result means the place has no note.
QString StudioLedgerHubView::placeDetail(StudioSubScene page, const std::vector<ConnotationParticle>& particles,
                                         const std::vector<NativeStudioTaskRecord>& tasks) {
    // Counts exact matches of the status. An entry without one is compared as the empty string.
    const auto count = [&](std::string_view status) {
        return static_cast<int>(std::count_if(particles.begin(), particles.end(), [&](const ConnotationParticle& p) {
            return p.dictionaryStatus.value_or(std::string()) == status;
        }));
    };
    switch (page) {
    case StudioSubScene::knowledgeCodify: {
        const QString what = QStringLiteral("대화에서 찾은 사전 밖 용어를 검토해 정본으로 올리는 곳입니다. ");
        const int waiting = count("candidate");
        if (waiting == 0)
            return what + QStringLiteral("검토를 기다리는 후보가 아직 없습니다: 대화에 사전에 없는 용어가 나오면 "
                                         "후보로 모입니다.");
        return what + QStringLiteral("검토를 기다리는 후보 %1개가 아래 사전에 있습니다.").arg(waiting);
    }
    case StudioSubScene::knowledgeMatrix:
        if (particles.empty())
            return QStringLiteral("사전 용어의 정리 상태를 세는 곳입니다. 읽은 사전 용어가 없어 아직 비어 있습니다.");
        // The first figure counts all entries, the other five just those with the named status, so
        // the five add up to less when an entry has some other status. Each arg() fills the lowest
        // marker left, so the calls must keep this order.
        return QStringLiteral("사전 용어 %1개의 정리 상태: 정본 %2 · 후보 %3 · 저장 안 됨 %4 · 반려 %5 · 폐기 %6")
            .arg(particles.size())
            .arg(count("accepted"))
            .arg(count("candidate"))
            .arg(count(TavrixConnotationEngine::unsavedStatus))
            .arg(count("rejected"))
            .arg(count("deprecated"));
    case StudioSubScene::knowledgeLog: {
        if (tasks.empty())
            return QStringLiteral("저장된 작업이 아직 없습니다: 대화에서 작업을 보내면 그 기록이 여기에 남습니다. "
                                  "아래는 자율 복구 원장입니다.");
        // The first task is presented as the latest, so the list has to come newest first. Line
        // breaks and runs of spaces become single spaces before the length is measured, which
        // keeps the note on one line of text.
        QString prompt = QString::fromStdString(tasks.front().prompt).simplified();
        // A prompt of 40 characters stays whole; one of 41 is cut to its first 40 plus the
        // ellipsis.
        if (prompt.size() > 40) prompt = prompt.left(40) + QStringLiteral("…");
        // The prompt is filled in last: a "%1" typed by the user would otherwise be taken for a
        // marker by a following arg().
        return QStringLiteral("저장된 작업 %1개, 가장 최근: “%2”. 아래는 자율 복구 원장입니다.")
            .arg(tasks.size())
            .arg(prompt);
    }
    default:
        return {};
    }
}

// The order matters towards the end: showTab() writes to the description, the buttons and the
// content layout, and refreshPlaceNote() to the note, so all of these are created before the first
// call.
StudioLedgerHubView::StudioLedgerHubView(TavrixStudioStore& store, SkillVaultStore* skillVaultStore,
                                         KnowledgePrimaryTab selectedTab, TavrixConnotationEngine* connotationEngine,
                                         QWidget* parent)
    : QWidget(parent), store_(&store), skillVaultStore_(skillVaultStore), connotationEngine_(connotationEngine),
      selectedTab_(selectedTab) {
    setObjectName(QString::fromLatin1(identifier));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new StudioPaintedPanel({Color::role(QPalette::Window), Color::fixed(Qt::transparent), 0, 0});
    // The title and its description above the tab row; on a narrow page the tabs go on in a
    // second line rather than squeezing their titles.
    auto* barRow = new QVBoxLayout(bar);
    barRow->setContentsMargins(16, 10, 16, 10);
    barRow->setSpacing(8);
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(
        new StudioSymbolLabel(QStringLiteral("books.vertical.fill"), 15, Color::fixed(TavrixDesign::Named::indigo())));
    titleRow->addWidget(Kit::text(QString::fromUtf8(title), 15, QFont::Bold));
    titleRow->addStretch(1);
    titleBlock->addLayout(titleRow);
    description_ = Kit::secondary(Kit::text({}, 11));
    description_->setWordWrap(true);
    titleBlock->addWidget(description_);
    barRow->addLayout(titleBlock);
    auto* strip = new QWidget;
    strip->setAutoFillBackground(false);
    auto* tabs = new StudioFlowLayout(strip, 4, 4);
    tabs->setContentsMargins(0, 0, 0, 0);
    for (const auto each : allTabs) {
        auto* button = new StudioPlainButton;
        button->row()->setContentsMargins(12, 6, 12, 6);
        button->row()->setSpacing(5);
        auto* symbol = new StudioSymbolLabel(QString::fromLatin1(icon(each)), 11, Color::role(QPalette::ButtonText));
        button->row()->addWidget(symbol);
        auto* label = Kit::text(QString::fromUtf8(rawValue(each)), 12, QFont::Medium);
        // The label may not shrink below its text, which makes the flow layout move a tab to the
        // next line instead of cutting its title.
        label->setMinimumWidth(label->sizeHint().width());
        button->row()->addWidget(label);
        applyStudioAccessibility(button,
                                 {QString::fromLatin1(tabIdentifierPrefix) + QString::fromLatin1(caseName(each)),
                                  QString::fromUtf8(rawValue(each)), QString::fromUtf8(description(each))});
        connect(button, &QAbstractButton::clicked, this, [this, each] { chooseTab(each); });
        // Both maps are keyed by tab and filled together; restyleButtons() looks up a label for
        // each button it finds.
        buttons_[each] = button;
        buttonLabels_[each] = label;
        tabs->addWidget(button);
    }
    barRow->addWidget(strip);
    layout->addWidget(bar);
    layout->addSpacing(8);
    layout->addWidget(Kit::divider());
    placeNote_ = new StudioPlaceNote;
    layout->addWidget(placeNote_);

    auto* area = new StudioViewKit::Panel(TavrixDesign::Palette::rootBackground, 1.0, nullptr, 0, 0);
    applyStudioAccessibility(area, {QString::fromLatin1(contentIdentifier)});
    content_ = new QVBoxLayout(area);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(0);
    layout->addWidget(area, 1);

    connect(&store.navigation(), &StudioNavigation::activeSubSceneChanged, this, &StudioLedgerHubView::followSubScene);
    // The note for knowledgeLog quotes the saved tasks, so it has to follow them as well as the
    // place.
    connect(&store.history(), &StudioSessionHistory::savedTasksChanged, this, &StudioLedgerHubView::refreshPlaceNote);
    // The active place wins over the tab passed in. With knowledgeLog active the hub opens on
    // selfHealing whatever selectedTab says; the argument counts when the place maps to no tab.
    const auto first = tab(store.navigation().activeSubScene()).value_or(selectedTab_);
    // Called directly because followSubScene() skips a tab that is already selected, and at this
    // point no page has been built yet.
    showTab(first);
    refreshPlaceNote();
}

// Resolved at each call rather than in the constructor, so the shared engine is not asked for
// until a place or the dictionary tab needs it.
TavrixConnotationEngine& StudioLedgerHubView::engine() const {
    return connotationEngine_ ? *connotationEngine_ : TavrixConnotationEngine::shared();
}

// Runs on a change of place, of the saved tasks and, once followed, of the dictionary entries.
void StudioLedgerHubView::refreshPlaceNote() {
    if (!store_) return;
    const auto page = store_->navigation().activeSubScene();
    // The dictionary is read (and followed) only by the places that count its entries, which show
    // the dictionary tab and so use its engine anyway.
    const bool countsEntries = page == StudioSubScene::knowledgeCodify || page == StudioSubScene::knowledgeMatrix;
    // The flag keeps this to one connection. Without it each visit to a counting place would add
    // another, and one change of the entries would refresh the note several times.
    if (countsEntries && !followsEngine_) {
        followsEngine_ = true;
        connect(&engine(), &TavrixConnotationEngine::particlesChanged, this, &StudioLedgerHubView::refreshPlaceNote);
    }
    // Stands in for the entries at places whose text does not use them, so the engine stays
    // untouched there.
    static const std::vector<ConnotationParticle> none;
    const QString detail =
        placeDetail(page, countsEntries ? engine().particles() : none, store_->history().savedTasks());
    if (detail.isEmpty()) {
        placeNote_->clearPlace();
        return;
    }
    const auto raw = Studio::rawValue(page);
    const auto name = Studio::title(page);
    // The lengths are passed with the pointers because a string view need not end in a null
    // character.
    placeNote_->showPlace(QString::fromLatin1(placeIdentifierPrefix) +
                              QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size())),
                          QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), detail);
}

// Null for a tab that has no button.
StudioPlainButton* StudioLedgerHubView::tabButton(KnowledgePrimaryTab tab) const {
    const auto found = buttons_.find(tab);
    return found == buttons_.end() ? nullptr : found->second;
}

// The page is shown before the place is recorded, so when followSubScene() hears of the new place
// it finds the tab already selected and just refreshes the note. A click on the current tab does
// not rebuild its page but still sets the place: from knowledgeMatrix, clicking the dictionary tab
// leads to knowledgeSearch with the same page on screen.
void StudioLedgerHubView::chooseTab(KnowledgePrimaryTab tab) {
    if (tab != selectedTab_ || !tabView_) showTab(tab);
    if (store_) store_->navigation().setActiveSubScene(subScene(tab));
}

// Moving between places of one tab, such as knowledgeSelfHealing to knowledgeLog, keeps the page
// and whatever it holds and changes just the note. A place without a tab leaves the page as it is.
void StudioLedgerHubView::followSubScene() {
    if (!store_) return;
    const auto mapped = tab(store_->navigation().activeSubScene());
    if (mapped && *mapped != selectedTab_) showTab(*mapped);
    refreshPlaceNote();
}

// selectedTab_ is set first because restyleButtons() reads it. The previous page is given up, so
// state that lives in the page itself, such as the copy notice of the whitepapers, is gone when
// the user returns; what its store holds is not.
void StudioLedgerHubView::showTab(KnowledgePrimaryTab tab) {
    selectedTab_ = tab;
    description_->setText(QString::fromUtf8(description(tab)));
    restyleButtons();
    // The old view may hold the control being handled: out of the tree now, destroyed later.
    StudioViewKit::retire(tabView_);
    tabView_ = makeTabView(tab);
    // No page is built once the studio store is gone, and the content area then stays empty.
    if (tabView_) content_->addWidget(tabView_);
}

// The pages are made without a parent and get one when showTab() adds them to the content layout.
QWidget* StudioLedgerHubView::makeTabView(KnowledgePrimaryTab tab) {
    if (!store_) return nullptr;
    switch (tab) {
    case Tab::skills:
        return new StudioSkillVaultView(skillVaultStore_.data(), *store_, nullptr);
    case Tab::dictionary:
        // The same engine the place note counts from, so the figures and the page below them
        // describe one dictionary.
        return new StudioAgentDictionaryView(engine());
    case Tab::whitepapers:
        return new StudioKnowledgeWhitepapersView(store_->conversations(), store_->navigation());
    case Tab::selfHealing:
        return new StudioSelfHealingLedgerView(store_->conversations(), store_->navigation());
    }
    return nullptr;
}

// Sets the look of all the buttons, not just the two that changed, so it is right whatever was
// selected before.
void StudioLedgerHubView::restyleButtons() {
    for (const auto& [each, button] : buttons_) {
        const bool selected = each == selectedTab_;
        button->setLook({selected ? Color::fixed(TavrixDesign::Named::indigo()) : Color::role(QPalette::Button),
                         Color::fixed(Qt::transparent), 0, 6});
        auto* label = buttonLabels_[each];
        label->setFont(TavrixTypography::font(12, selected ? QFont::Bold : QFont::Medium));
        const QColor foreground = selected ? QColor(Qt::white) : palette().color(QPalette::ButtonText);
        setStudioTextColor(label, foreground);
        for (auto* symbol : button->findChildren<StudioSymbolLabel*>()) {
            symbol->setColor(selected ? Color::fixed(Qt::white) : Color::role(QPalette::ButtonText));
        }
        // The empty value matters too: it takes the "selected" state off the tab that had it.
        button->setProperty("accessibilityValue", selected ? QString::fromUtf8("선택됨") : QString());
    }
}

} // namespace tavrix
