/*
 * Lists the skills of a vault store beside the full text of the selected one, and passes a skill
 * on to a conversation or to a role draft. The store holds the skills, the filters and the
 * selection; its signals drive the rebuilding of the list, count, problem lines and detail. A
 * callback given at construction switches the page to role mode, which replaces the attach and
 * copy actions with a single hand-over. That hand-over asks the store twice and is tied to a
 * token, so answers that arrive after the page was hidden are dropped.
 */
#include "app/archive/StudioSkillVaultView.hpp"

#include "app/archive/ArchiveListModel.hpp"
#include "app/archive/ArchivePageKit.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioDetailHeaderView.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioSearchFilterBar.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/TavrixStudioStore.hpp"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace tavrix {

namespace {

namespace Color = StudioSystemColor;
using TavrixTypography::Design;

using ArchivePageKit::secondary;
using ArchivePageKit::selectable;

// A padded card in a palette role, corners rounded at 8.
QWidget* card(QPalette::ColorRole role, bool outlined, QWidget* content) {
    // The outline is a faint tint of the text color, so it follows the palette. Without an outline
    // the border is transparent, and the content keeps the same margins either way.
    auto* panel = new StudioPaintedPanel(
        {Color::role(role), outlined ? Color::role(QPalette::WindowText, 0.08) : Color::fixed(Qt::transparent), 1, 8});
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(content);
    return panel;
}

// This raw text is both the key and the label of a chip in the filter bar, and
// SkillCategories::fromRaw() turns it back into a category.
QString categoryRaw(SkillCategory category) { return QString::fromUtf8(SkillCategories::rawValue(category)); }

} // namespace

// A null store selects the shared vault. An empty onSelectForRole means the normal mode;
// makeDetail() and selectForRole() both test the callback itself, so there is no separate mode
// flag to keep in step.
StudioSkillVaultView::StudioSkillVaultView(SkillVaultStore* store, TavrixStudioStore& studio,
                                           RoleCallback onSelectForRole, QWidget* parent)
    : QWidget(parent), store_(store ? store : &SkillVaultStore::shared()), studio_(&studio),
      onSelectForRole_(std::move(onSelectForRole)) {
    setObjectName(QString::fromLatin1(identifier));
    // makeSidebar() runs first and creates the widgets that the handlers and rebuilds below write
    // to, and detailLayout_ is where rebuildDetail() places its page. Both must be there before
    // the first signal is handled.
    detailLayout_ = ArchivePageKit::masterDetail(this, makeSidebar());

    SkillVaultStore* model = store_;
    // Whatever changes the shown skills goes through these three steps. The detail is included
    // because with no selection it shows the store's empty-state message, which is read only while
    // the page is being built.
    const auto listChanged = [this] {
        rebuildList();
        refreshCount();
        rebuildDetail();
    };
    connect(model, &SkillVaultStore::skillsChanged, this, listChanged);
    // The bar is refreshed from the store first, so a query set from outside the search field
    // shows up in it as well.
    connect(model, &SkillVaultStore::searchQueryChanged, this, [this, listChanged] {
        filterBar_->refresh();
        listChanged();
    });
    connect(model, &SkillVaultStore::selectedCategoryChanged, this, [this, listChanged] {
        filterBar_->refresh();
        listChanged();
    });
    // The shown skills are the same after a selection change, so the rows are kept and the
    // highlight alone is moved.
    connect(model, &SkillVaultStore::selectedSkillChanged, this, [this] {
        syncListSelection();
        rebuildDetail();
    });
    // While the store loads, no row can be chosen. The detail is rebuilt because makeDetail()
    // reads the loading state to enable or disable the header's actions.
    connect(model, &SkillVaultStore::isLoadingChanged, this, [this] {
        list_->setEnabled(!store_->isLoading());
        rebuildDetail();
    });
    connect(model, &SkillVaultStore::statusMessageChanged, this, [this] { status_->setText(store_->statusMessage()); });
    connect(model, &SkillVaultStore::issuesChanged, this, [this] {
        refreshIssues();
        rebuildDetail();
    });
    // The signals cover later changes; this draws the state the store has now. The status line is
    // not among these calls because makeSidebar() already gave it its text.
    rebuildList();
    refreshCount();
    refreshIssues();
    list_->setEnabled(!store_->isLoading());
    rebuildDetail();
}

// --- sidebar ------------------------------------------------------------------------------------

QWidget* StudioSkillVaultView::makeSidebar() {
    // Builds the title row, the filter bar, the status line, the folding list of reading problems
    // and the skill list. Parts that change later are kept in members; the count, problem lines
    // and rows are filled by the constructor's first refreshes.
    const auto [sidebar, column] = ArchivePageKit::sidebar();

    auto* head = new StudioPaintedPanel({Color::role(QPalette::Window), Color::fixed(Qt::transparent), 0, 0});
    auto* headColumn = new QVBoxLayout(head);
    headColumn->setContentsMargins(10, 10, 10, 10);
    headColumn->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(4);
    const auto indigo = Color::fixed(TavrixDesign::Named::indigo());
    titleRow->addWidget(new StudioSymbolLabel(QStringLiteral("square.stack.3d.up.fill"), 14, indigo));
    auto* title = ArchivePageKit::text(QString::fromUtf8("전문 스킬 볼트"), 14, QFont::Bold);
    setStudioTextColor(title, TavrixDesign::Named::indigo());
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    count_ = secondary(ArchivePageKit::text({}, 11, QFont::Medium, Design::monospaced));
    applyStudioAccessibility(count_, {QString::fromLatin1(countIdentifier)});
    titleRow->addWidget(count_);
    auto* reload = new StudioPlainButton;
    reload->row()->addWidget(
        new StudioSymbolLabel(QStringLiteral("arrow.clockwise"), 11, Color::role(QPalette::WindowText)));
    applyStudioAccessibility(reload, {QString::fromLatin1(reloadIdentifier), QString::fromUtf8("다시 읽기")});
    connect(reload, &QAbstractButton::clicked, this, [this] { store_->reloadSkills(); });
    titleRow->addWidget(reload);
    headColumn->addLayout(titleRow);

    // The chips cover all categories in the order of allCases, whether or not the vault holds a
    // skill for them, so the bar never has to be made again after a reload.
    QStringList categories;
    for (const auto category : SkillCategories::allCases)
        categories << categoryRaw(category);
    filterBar_ = new StudioSearchFilterBar(
        {[this] { return store_->searchQuery(); }, [this](const QString& text) { store_->setSearchQuery(text); }},
        {[this] { return categoryRaw(store_->selectedCategory()); },
         [this](const QString& raw) {
             // Text that names no category is ignored and the store keeps its current one.
             if (const auto category = SkillCategories::fromRaw(raw.toStdString()))
                 store_->setSelectedCategory(*category);
         }},
        categories, [](const QString& raw) { return raw; },
        [](const QString& raw) -> std::optional<QString> {
            const auto category = SkillCategories::fromRaw(raw.toStdString());
            if (!category) return std::nullopt;
            return QString::fromLatin1(SkillCategories::icon(*category));
        },
        QString::fromUtf8("스킬 이름 또는 설명 검색..."));
    headColumn->addWidget(filterBar_);

    status_ = secondary(ArchivePageKit::text(store_->statusMessage(), TavrixTypography::captionSize));
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    applyStudioAccessibility(status_, {QString::fromLatin1(statusIdentifier)});
    headColumn->addWidget(status_);

    // The group wraps the toggle and the lines so that refreshIssues() can show or hide both with
    // one call.
    issuesGroup_ = new QWidget;
    auto* issuesColumn = new QVBoxLayout(issuesGroup_);
    issuesColumn->setContentsMargins(0, 0, 0, 0);
    issuesColumn->setSpacing(4);
    issuesToggle_ = new StudioPlainButton;
    // The open or closed state is the toggle's checked state. refreshIssues() does not touch it,
    // so an opened list stays open when the problems are read again.
    issuesToggle_->setCheckable(true);
    issuesToggle_->row()->setSpacing(4);
    auto* chevron = new StudioSymbolLabel(QStringLiteral("chevron.right"), 10, Color::role(QPalette::WindowText));
    issuesToggle_->row()->addWidget(chevron);
    issuesLabel_ = ArchivePageKit::text({}, TavrixTypography::captionSize, QFont::Medium);
    issuesToggle_->row()->addWidget(issuesLabel_);
    issuesToggle_->row()->addStretch(1);
    issuesColumn->addWidget(issuesToggle_);
    issuesArea_ = new QScrollArea;
    issuesArea_->setFrameShape(QFrame::NoFrame);
    issuesArea_->setWidgetResizable(true);
    // A long list of problems scrolls within this height instead of pushing the skills out of the
    // sidebar.
    issuesArea_->setMaximumHeight(120);
    auto* lines = new QWidget;
    issuesLines_ = new QVBoxLayout(lines);
    issuesLines_->setContentsMargins(0, 0, 0, 0);
    issuesLines_->setSpacing(2);
    issuesArea_->setWidget(lines);
    // Starts hidden to agree with the unchecked toggle and its right-pointing chevron; the handler
    // below runs on a change and would not set this first state.
    issuesArea_->setVisible(false);
    issuesColumn->addWidget(issuesArea_);
    // The chevron sits inside the toggle that sends this signal, so the captured pointer is valid
    // whenever the handler runs.
    connect(issuesToggle_, &QAbstractButton::toggled, this, [this, chevron](bool open) {
        chevron->setSymbol(QString::fromLatin1(open ? "chevron.down" : "chevron.right"));
        issuesArea_->setVisible(open);
    });
    headColumn->addWidget(issuesGroup_);

    column->addWidget(head);
    column->addWidget(ArchivePageKit::divider());

    model_ = new ArchiveListModel(this);
    // shown_ is empty until rebuildList() fills it. A chosen row is reported to the store, whose
    // signal then updates the highlight and the detail.
    list_ = ArchiveList::makeChoosingView(model_, QString::fromLatin1(listIdentifier), QString(), this, shown_,
                                          [this](const SkillVaultItem& skill) { store_->setSelectedSkill(skill); });
    column->addWidget(list_, 1);
    return sidebar;
}

// Converts one skill for the list without reading the view, which lets rebuildList() hand it over
// as a plain function.
ArchiveListRow StudioSkillVaultView::row(const SkillVaultItem& item) {
    ArchiveListRow row;
    row.symbol = QString::fromLatin1(SkillCategories::icon(item.category));
    row.symbolColor = TavrixDesign::Named::indigo();
    row.title = StudioViewKit::text(item.name) + QString::fromUtf8(" · ") + QString::fromUtf8(item.sourceLabel());
    // The tag depends on the version being present, the same test that adds the plugin section in
    // makeDetail().
    if (item.pluginVersion) row.tag = QStringLiteral("plugin");
    if (item.hasScripts) {
        row.badge = QStringLiteral("scripts");
        row.badgeColor = TavrixDesign::Named::blue();
    }
    row.detail = StudioViewKit::text(item.description);
    // Built from the skill's ID and not from its name or position, so it stays the same when the
    // list is filtered or sorted differently.
    row.identifier = QString::fromLatin1(rowIdentifierPrefix) + StudioViewKit::text(item.id);
    return row;
}

void StudioSkillVaultView::rebuildList() {
    // Renewed before the fill, since the rows, the highlight and later calls of
    // syncListSelection() all work on this vector.
    shown_ = store_->filteredSkills();
    ArchiveList::fill(model_, list_, shown_, store_->selectedSkill(), &StudioSkillVaultView::row);
}

void StudioSkillVaultView::syncListSelection() { ArchiveList::select(list_, shown_, store_->selectedSkill()); }

void StudioSkillVaultView::refreshCount() {
    // Skills passing the filters over all skills: 4 of 20 read "4/20". Both numbers come straight
    // from the store, so this does not depend on rebuildList() having run first.
    count_->setText(QString::number(store_->filteredSkills().size()) + QLatin1Char('/') +
                    QString::number(store_->skills().size()));
}

void StudioSkillVaultView::refreshIssues() {
    const auto& issues = store_->issues();
    // With no problems the whole group disappears, toggle included. The label is still set below,
    // so it is right as soon as the group shows again.
    issuesGroup_->setVisible(!issues.empty());
    const QString label = QString::fromUtf8("읽기 문제 ") + QString::number(issues.size()) + QString::fromUtf8("개");
    issuesLabel_->setText(label);
    applyStudioAccessibility(issuesGroup_, {QString::fromLatin1(readIssuesIdentifier), label});
    applyStudioAccessibility(issuesToggle_,
                             {QString::fromLatin1(readIssuesIdentifier) + QStringLiteral(".toggle"), label});
    // takeAt() hands over the layout item but does not delete its widget, so both are deleted
    // here. The stretch at the end has no widget; deleting the null pointer does nothing.
    while (auto* old = issuesLines_->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    for (const auto& line : store_->issueMessages())
        issuesLines_->addWidget(selectable(ArchivePageKit::text(line, TavrixTypography::captionSize)));
    // The loop above removed the old stretch too. It has to be added again to keep a few lines at
    // the top of the area instead of spread over its height.
    issuesLines_->addStretch(1);
}

// --- detail -------------------------------------------------------------------------------------

QWidget* StudioSkillVaultView::makeEmptyState() const {
    // The page for no selection, made without a header, which is why header_ may be null. The
    // stretches above and below keep the symbol and the message in the middle.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(
        new StudioSymbolLabel(QStringLiteral("square.stack.3d.up"), 36, Color::role(QPalette::PlaceholderText)), 0,
        Qt::AlignHCenter);
    // The store words the message, and it is read once, here; a different message appears when
    // rebuildDetail() next runs.
    auto* message = secondary(ArchivePageKit::text(store_->emptyStateMessage(), 14));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    applyStudioAccessibility(message, {QString::fromLatin1(emptyStateIdentifier), message->text()});
    column->addWidget(message);
    column->addStretch(1);
    return page;
}

// Builds the right side for one skill: header, notice if there is one, then the scrolling
// sections. Role mode changes the header's actions and moves the source details from the subtitle
// into the body.
QWidget* StudioSkillVaultView::makeDetail(const SkillVaultItem& item) {
    const bool roleMode = static_cast<bool>(onSelectForRole_);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    std::optional<QString> subtitle;
    // In role mode the subtitle stays unset, because the source, path and hash get selectable
    // lines of their own further down.
    if (!roleMode) {
        subtitle = QString::fromUtf8(item.sourceLabel()) + QString::fromUtf8(" · ") +
                   StudioViewKit::text(item.directoryPath) + QString::fromUtf8(" · SHA-256 ") +
                   StudioViewKit::text(item.skillSHA256);
    }
    std::vector<StudioDetailHeaderView::HeaderAction> actions;
    if (roleMode) {
        // The item is captured by value, as in the other actions. The parameter refers to the
        // store's selection, which can change before the button is pressed or while the hand-over
        // is still waiting.
        actions.push_back({QString::fromUtf8("이 원문으로 역할 초안 준비"), QStringLiteral("doc.badge.plus"), true,
                           QString::fromLatin1(selectForRoleIdentifier), [this, item] { selectForRole(item); }});
    } else {
        actions.push_back({QString::fromUtf8("대화에 스킬 첨부"), QStringLiteral("bubble.left.and.bubble.right.fill"),
                           true, QString::fromLatin1(attachIdentifier), [this, item] {
                               // The Studio store is tested at the press, not when the button is
                               // made, since it is not owned by this view.
                               if (studio_) store_->enqueueAttachment(item, *studio_);
                           }});
        actions.push_back({QString::fromUtf8("원문 복사"), QStringLiteral("doc.on.doc"), false, QString(),
                           [this, item] { copyMarkdown(item); }});
    }
    header_ = new StudioDetailHeaderView(StudioViewKit::text(item.name), subtitle, categoryRaw(item.category),
                                         TavrixDesign::Named::indigo(), std::move(actions));
    // A rebuild makes a new header, so the disabled state has to be set again here; otherwise a
    // reload in the middle of a hand-over would enable the button. setRoleSelectionToken() uses
    // the same condition on the header in place.
    header_->setEnabled(!store_->isLoading() && !roleSelectionToken_);
    column->addWidget(header_);

    // The notice bar is outside the scroll area, so it stays in sight however far the text below
    // is scrolled.
    if (copiedNotice_) {
        QColor tint = TavrixDesign::Named::green();
        tint.setAlphaF(0.12F);
        auto* bar = new StudioPaintedPanel({Color::fixed(tint), Color::fixed(Qt::transparent), 0, 0});
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(14, 6, 14, 6);
        row->setSpacing(6);
        row->addWidget(new StudioSymbolLabel(QStringLiteral("checkmark.circle.fill"), 11,
                                             Color::fixed(TavrixDesign::Named::green())));
        auto* text = ArchivePageKit::text(*copiedNotice_, 11);
        setStudioTextColor(text, TavrixDesign::Named::green());
        row->addWidget(text);
        row->addStretch(1);
        auto* close = new StudioPlainButton;
        auto* closeText = ArchivePageKit::text(QString::fromUtf8("닫기"), 11);
        setStudioTextColor(closeText, TavrixDesign::Named::green());
        close->row()->addWidget(closeText);
        applyStudioAccessibility(close, {QString::fromLatin1(noticeCloseIdentifier), QString::fromUtf8("닫기")});
        // Closing rebuilds the whole detail, including the button that was just pressed;
        // rebuildDetail() puts off the deletion for that reason.
        connect(close, &QAbstractButton::clicked, this, [this] { setCopiedNotice(std::nullopt); });
        row->addWidget(close);
        applyStudioAccessibility(bar, {QString::fromLatin1(noticeIdentifier), *copiedNotice_});
        column->addWidget(bar);
    }

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    auto* sections = new QVBoxLayout(body);
    sections->setContentsMargins(16, 16, 16, 16);
    sections->setSpacing(14);

    // Before a skill is used for a role, its origin can be checked here: the source, the folder
    // and the hash of its SKILL.md, each selectable for copying.
    if (roleMode) {
        auto* source = new QWidget;
        auto* lines = new QVBoxLayout(source);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        lines->addWidget(
            selectable(ArchivePageKit::text(QString::fromUtf8("출처: ") + QString::fromUtf8(item.sourceLabel()), 12,
                                            QFont::DemiBold, Design::monospaced)));
        lines->addWidget(selectable(
            ArchivePageKit::text(StudioViewKit::text(item.directoryPath), 11, QFont::Normal, Design::monospaced)));
        lines->addWidget(selectable(
            ArchivePageKit::text(QString::fromUtf8("SKILL.md SHA-256: ") + StudioViewKit::text(item.skillSHA256), 11,
                                 QFont::Normal, Design::monospaced)));
        applyStudioAccessibility(source, {QString::fromLatin1(roleSourceIdentifier)});
        sections->addWidget(source);
    }

    auto* about = new QWidget;
    auto* aboutColumn = new QVBoxLayout(about);
    aboutColumn->setContentsMargins(0, 0, 0, 0);
    aboutColumn->setSpacing(6);
    aboutColumn->addWidget(secondary(ArchivePageKit::text(QString::fromUtf8("스킬 설명"), 11, QFont::Bold)));
    auto* description = selectable(ArchivePageKit::text(StudioViewKit::text(item.description), 13));
    aboutColumn->addWidget(description);
    sections->addWidget(card(QPalette::Base, false, about));

    // A skill without a plugin version gets no such section at all, instead of one with an empty
    // version.
    if (item.pluginVersion) {
        auto* plugin = new QWidget;
        auto* pluginColumn = new QVBoxLayout(plugin);
        pluginColumn->setContentsMargins(0, 0, 0, 0);
        pluginColumn->setSpacing(4);
        pluginColumn->addWidget(secondary(ArchivePageKit::text(QString::fromUtf8("플러그인"), 11, QFont::Bold)));
        pluginColumn->addWidget(
            secondary(ArchivePageKit::text(QString::fromUtf8("로컬 원본 v") + StudioViewKit::text(*item.pluginVersion) +
                                               QString::fromUtf8(" 확인 · 호스트 호출 미확인"),
                                           12)));
        applyStudioAccessibility(plugin, {QString::fromLatin1(pluginIdentifier)});
        sections->addWidget(plugin);
    }

    auto* markdown = new QWidget;
    auto* markdownColumn = new QVBoxLayout(markdown);
    markdownColumn->setContentsMargins(0, 0, 0, 0);
    markdownColumn->setSpacing(6);
    markdownColumn->addWidget(secondary(ArchivePageKit::text(QString::fromUtf8("SKILL.md 원문"), 11, QFont::Bold)));
    // The stored text of the skill in full, in a fixed-width font and selectable. It is the same
    // field that copyMarkdown() puts on the clipboard.
    auto* raw =
        selectable(ArchivePageKit::text(StudioViewKit::text(item.rawMarkdown), 12, QFont::Normal, Design::monospaced));
    applyStudioAccessibility(raw, {QString::fromLatin1(markdownIdentifier), QString::fromUtf8("SKILL.md 원문")});
    markdownColumn->addWidget(raw);
    sections->addWidget(card(QPalette::Base, true, markdown));
    sections->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    return page;
}

void StudioSkillVaultView::rebuildDetail() {
    // There is no old page on the first call, from the constructor.
    if (auto* old = detailContent_) {
        // The old content may hold the button being handled: out of the tree now, destroyed later.
        old->hide();
        // Losing its parent also takes the old page out of detailLayout_, so the new page does not
        // share the space with it until the deletion happens.
        old->setParent(nullptr);
        old->deleteLater();
    }
    // The header went with the old page, and the empty state does not make a new one. Clearing the
    // pointer keeps setRoleSelectionToken() from reaching a header about to be deleted.
    header_ = nullptr;
    const auto& selected = store_->selectedSkill();
    detailContent_ = selected ? makeDetail(*selected) : makeEmptyState();
    detailLayout_->addWidget(detailContent_);
}

// --- actions ------------------------------------------------------------------------------------

void StudioSkillVaultView::setCopiedNotice(std::optional<QString> notice) {
    // Stored in the view so that the notice is still there after rebuilds with other causes, such
    // as a reload. Passing nullopt removes it.
    copiedNotice_ = std::move(notice);
    rebuildDetail();
}

void StudioSkillVaultView::setRoleSelectionToken(std::optional<QUuid> token) {
    // A set token means a hand-over is under way, and nullopt ends it. The header is switched in
    // place instead of rebuilding the detail, which would lose the reader's scroll position.
    roleSelectionToken_ = token;
    if (header_) header_->setEnabled(!store_->isLoading() && !roleSelectionToken_);
}

void StudioSkillVaultView::copyMarkdown(const SkillVaultItem& item) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(StudioViewKit::text(item.rawMarkdown));
    // Set after the clipboard has its text. This rebuilds the detail, so the notice appears above
    // the skill.
    setCopiedNotice(StudioViewKit::text(item.name) + QString::fromUtf8(" 스킬 마크다운 복사됨"));
}

void StudioSkillVaultView::selectForRole(const SkillVaultItem& item) {
    // A press counts only while the page is shown, no other hand-over is waiting and there is a
    // receiver for the result.
    if (!isVisible_ || roleSelectionToken_ || !onSelectForRole_) return;
    // The token is taken at the press: the header stays disabled and a second press does
    // nothing until this hand-over ends.
    const QUuid token = QUuid::createUuid();
    // Remembers which conversation was active at the press, to be compared once the answers are
    // in. No active session is a value too: none before and none after count as unchanged.
    const auto session = studio_ ? studio_->conversations().activeChatSessionId() : std::nullopt;
    setRoleSelectionToken(token);
    // The answers may come after the view is gone. The callbacks hold this guarded pointer, which
    // turns null then, and test it before touching a member.
    QPointer<StudioSkillVaultView> self(this);
    store_->requestSelection(item, [self, token, session, item](std::optional<NativeSkillCatalog::Selection> first) {
        // Compares the token and not just its presence. If the page is hidden, shown and pressed
        // again, the token is a new one, and a late answer to the first press must not continue in
        // its place.
        if (!self || self->roleSelectionToken_ != token) return;
        if (!first) {
            // With no selection there is nothing to confirm; releasing the token enables the
            // header for another try.
            self->setRoleSelectionToken(std::nullopt);
            return;
        }
        if (!self->isVisible_) return;
        // The later half: checked again in its own queued answer.
        self->store_->requestSelection(
            item, [self, token, session, first](std::optional<NativeSkillCatalog::Selection> second) {
                // The view may have been hidden or destroyed between the two answers, so the
                // guard, the visibility and the token are all tested again.
                if (!self || !self->isVisible_ || self->roleSelectionToken_ != token) return;
                // Released before the outcome is decided, so that the header works again on each
                // path below, including the one where nothing is handed over.
                self->setRoleSelectionToken(std::nullopt);
                const auto now = self->studio_ ? self->studio_->conversations().activeChatSessionId() : std::nullopt;
                // The user may have switched conversations while waiting. The draft would then
                // land in a different one from the one it was asked for, so the status line says
                // so and nothing is handed over.
                if (now != session) {
                    self->store_->setStatusMessage(QString::fromUtf8(roleConversationChangedStatus));
                    return;
                }
                // The two answers must be equal. If the skill's selection changed between them or
                // the second one is empty, the callback is not called; a matching pair passes on
                // the first.
                if (second && *second == *first && self->onSelectForRole_) self->onSelectForRole_(*first);
            });
    });
}

void StudioSkillVaultView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Set from the show and hide events, so the hand-over's checks follow what the page itself was
    // last told.
    isVisible_ = true;
}

void StudioSkillVaultView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    isVisible_ = false;
    // Hiding ends a waiting hand-over. The requests already sent still answer, but their token no
    // longer matches and they do nothing; the button is ready again when the page returns.
    setRoleSelectionToken(std::nullopt);
}

} // namespace tavrix
