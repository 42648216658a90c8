/*
 * Shows the host connection screen and rebuilds its host list whenever the install controller
 * signals changed. The constructor lays out the fixed parts once: title, policy panel, scroll
 * area, footnote and button bar. After that render empties and refills only the hosts_ layout with
 * the row blocks, the plan section, the message and the result. Buttons call the controller and
 * change no widget themselves; the controller's changed signal brings the new state back through
 * render. showEvent starts the readings, and a plan that was not on show before is scrolled into
 * view.
 */
#include "app/hosts/StudioHostIntegrationView.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/hosts/StudioPolicyInitializationController.hpp"
#include "app/hosts/StudioPolicyInitializationPanel.hpp"
#include "app/kit/StudioPathLabel.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

namespace tavrix {

namespace {

QFont hostCallout() { return TavrixTypography::font(12); }

// A line may name a file or folder: a path wider than the line is cut in the middle, whole in
// the tool tip and the accessible name.
QLabel* hostLine(const QString& text, QWidget* parent, bool selectable = false) {
    auto* label = new StudioPathLabel(text, parent);
    label->setWordWrap(true);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A line drawn in the theme's secondary text colour.
QLabel* hostSecondary(QLabel* label) {
    StudioViewKit::tintText(label, TavrixDesign::Palette::textSecondary);
    return label;
}

QFrame* hostDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// Only these three ids can get the button that searches for replaceable hooks; a row with another
// id goes without it even when a replacement service exists.
bool findsReplacements(const std::string& hostID) {
    return hostID == "codex" || hostID == "claude" || hostID == "gemini";
}

} // namespace

StudioHostIntegrationView::Setup StudioHostIntegrationView::defaultSetup() {
    const Environment environment = processEnvironment();
    // An unset HOME becomes an empty path here and the setup goes on with it.
    const std::filesystem::path home = lookup(environment, "HOME").value_or("");
    const std::filesystem::path root = NativeRuntimeDataRoot::tavrixRoot(environment);
    Setup setup;
    NativeHostIntegration hosts = NativeHostIntegration::forApplication(home, root, root);
    // Set before the integration is moved into the service, which is handed out as const and
    // offers no way to change it afterwards.
    hosts.tools = NativeOutsideToolHomes::forProcess(home, environment);
    setup.service = StudioHostInstallController::service(std::move(hosts));
    setup.policyRoot = root;
    return setup;
}

// The embedded form has no margin and no close button and fixes only its height; the standalone
// form has a 24 pixel margin, a close button and a fixed size. An omitted setup is replaced by
// defaultSetup before anything reads it.
StudioHostIntegrationView::StudioHostIntegrationView(bool embedded, std::optional<Setup> setup,
                                                     std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), embedded_(embedded), dismiss_(std::move(dismiss)) {
    if (!setup) setup = defaultSetup();
    setObjectName(QString::fromLatin1(identifier));
    // Both controllers are made before the widgets, because the policy panel below takes a
    // reference to this one and the button handlers and render use the other. As children of the
    // view they go when it goes.
    policyController_ = new StudioPolicyInitializationController(setup->policyRoot, {}, {}, this);
    controller_ = new StudioHostInstallController(setup->service, setup->replacementService, this);

    setAutoFillBackground(true);
    // Applied once by hand, since the signal connected below comes only with a later theme change.
    applyColours();
    // The theme is stored just after it is announced.
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this,
            &StudioHostIntegrationView::applyColours, Qt::QueuedConnection);

    auto* layout = new QVBoxLayout(this);
    const int margin = embedded_ ? 0 : 24;
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(18);
    auto* title = hostLine(QStringLiteral("AI 앱 · CLI 연결"), this);
    title->setFont(TavrixTypography::font(17, QFont::Bold));
    layout->addWidget(title);
    auto* subtitle = hostSecondary(
        hostLine(QStringLiteral("기존 연결 설정을 관찰하고, 선택한 호스트의 변경 계획을 확인합니다."), this));
    subtitle->setFont(hostCallout());
    layout->addWidget(subtitle);

    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the content at one width while rows come and go, so wrapped
    // lines do not break anew when the list grows. With no horizontal bar, lines have to wrap or
    // be cut to fit.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 8, 0);
    stack->setSpacing(16);
    stack->addWidget(new StudioPolicyInitializationPanel(*policyController_, "connected", content));
    stack->addWidget(hostDivider(content));
    // The host list has a widget and layout of its own, so render can empty it without touching
    // the policy panel and divider above.
    auto* hosts = new QWidget(content);
    hosts_ = new QVBoxLayout(hosts);
    hosts_->setContentsMargins(0, 0, 0, 0);
    hosts_->setSpacing(16);
    stack->addWidget(hosts);
    // Takes up the spare height, so a short list stays at the top.
    stack->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    // The range changes once the content has its new height, which is when a plan section below
    // the old end can first be reached. Without a target the call does nothing.
    connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { revealScrollTarget(); });

    auto* footnote = hostSecondary(hostLine(
        QStringLiteral(
            "관찰과 미리보기는 설정을 바꾸지 않습니다. 인증 유효성·호스트 수신·응답은 별도 확인이 필요합니다."),
        this));
    footnote->setFont(TavrixTypography::caption());
    layout->addWidget(footnote);

    auto* bar = new QHBoxLayout;
    if (!embedded_) {
        auto* close = new QPushButton(QStringLiteral("닫기"), this);
        close->setObjectName(QString::fromLatin1(closeIdentifier));
        connect(close, &QPushButton::clicked, this, [this] {
            // dismiss_ may be empty, and calling an empty std::function throws.
            if (dismiss_) dismiss_();
        });
        bar->addWidget(close);
        close_ = close;
    }
    bar->addStretch(1);
    auto* refresh = new QPushButton(QStringLiteral("다시 감지"), this);
    refresh->setObjectName(QString::fromLatin1(refreshIdentifier));
    connect(refresh, &QPushButton::clicked, this, [this] { controller_->refresh(); });
    bar->addWidget(refresh);
    refresh_ = refresh;
    layout->addLayout(bar);

    if (embedded_) {
        setFixedHeight(embeddedHeight);
    } else {
        setFixedSize(standaloneWidth, standaloneHeight);
    }
    connect(controller_, &StudioHostInstallController::changed, this, &StudioHostIntegrationView::render);
    // Draws the list once before any inspection. It comes after the button bar because render uses
    // refresh_ without a null test; close_ is tested, as the embedded form has none.
    render();
}

// Starts from the current palette so that other roles keep their colours. Child widgets inherit
// these three roles unless they set their own, and the window colour is painted because the
// constructor turned on autoFillBackground.
void StudioHostIntegrationView::applyColours() {
    namespace Palette = TavrixDesign::Palette;
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Palette::paper());
    colours.setColor(QPalette::WindowText, Palette::textPrimary());
    colours.setColor(QPalette::Text, Palette::textPrimary());
    setPalette(colours);
}

void StudioHostIntegrationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored, and must not start a new reading: refresh drops the plan and message the user may
    // be looking at. A show made by the program does read again.
    if (event->spontaneous()) return;
    policyController_->refresh();
    controller_->refresh();
}

// A status not listed here gets the last label, so an unknown word reads as needing a check. The
// labels for "verified" and "installed" also say that a check is still open.
QString StudioHostIntegrationView::statusLabel(const std::string& status) {
    if (status == "not_installed") return QStringLiteral("앱·CLI 없음");
    if (status == "verified") return QStringLiteral("이전 검증 표시 · 재확인 필요");
    if (status == "installed") return QStringLiteral("맥락 설정 있음 · 실행 미확인");
    if (status == "restart_required") return QStringLiteral("연결 확인 필요");
    if (status == "assets_missing") return QStringLiteral("연결 파일 확인 필요");
    return QStringLiteral("확인 필요");
}

// Runs at least twice for an operation that reaches a worker, once as busy rises and once as it
// falls. The list buttons take their enabled state from busy when they are built, so the rebuild
// is what locks and unlocks them.
void StudioHostIntegrationView::render() {
    const bool busy = controller_->busy();
    if (close_) close_->setEnabled(!busy);
    refresh_->setEnabled(!busy);
    // Out of the tree at once, deleted later: the pressed button may be among them.
    while (auto* item = hosts_->takeAt(0)) {
        // takeAt hands over the layout item but not its widget, so the two are disposed of
        // separately. With its parent gone, the old widget is no longer found when the view is
        // searched by object name, although it still exists until the event loop deletes it.
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    QWidget* parent = hosts_->parentWidget();
    for (const auto& row : controller_->rows()) {
        hosts_->addWidget(rowBlock(row));
        hosts_->addWidget(hostDivider(parent));
    }
    if (const auto& plan = controller_->plan()) {
        QWidget* section = planSection(*plan);
        hosts_->addWidget(section);
        // A new plan lies below the rows: bring it into view once the scroll area has taken
        // the new content height (and at once, should the height already be right).
        if (shownPlanDigest_ != plan->digest()) {
            // Remembering the digest keeps a rebuild with the same plan, as after an approval with
            // the wrong digest, from setting a new target and moving the user's scroll position.
            shownPlanDigest_ = plan->digest();
            scrollTarget_ = section;
            // The section is the timer's context object, so the call is dropped if the section is
            // deleted first.
            QTimer::singleShot(0, section, [this] { revealScrollTarget(); });
        }
    } else {
        // Forgetting the digest lets the same plan count as new next time: preview a plan with
        // digest "d1", cancel it, preview it again, and the second "d1" is scrolled into view as
        // well.
        shownPlanDigest_.reset();
        scrollTarget_ = nullptr;
    }
    if (const auto& message = controller_->message()) {
        auto* line = hostLine(StudioViewKit::text(*message), parent, true);
        line->setObjectName(QString::fromLatin1(messageIdentifier));
        hosts_->addWidget(line);
    }
    // Present once an apply has returned a result, verified or not. The preserved folder is
    // selectable so that its path can be copied.
    if (const auto& result = controller_->result()) {
        hosts_->addWidget(hostLine(QStringLiteral("결과: ") + StudioViewKit::text(result->status), parent));
        hosts_->addWidget(hostLine(
            QStringLiteral("보존 위치: ") + StudioViewKit::text(result->artifactDirectory.string()), parent, true));
    }
}

void StudioHostIntegrationView::revealScrollTarget() {
    // With zero margins it scrolls just far enough to show the section, and not at all if the
    // section is already visible.
    if (scrollTarget_) scroll_->ensureWidgetVisible(scrollTarget_, 0, 0);
}

// Builds one host's block, with the host id in the object names to tell the blocks apart, as in
// "tavrix.host-integration.codex". The row is read only during this call; whatever a button needs
// later is copied into its handler.
QWidget* StudioHostIntegrationView::rowBlock(const NativeHostIntegrationRow& row) {
    const bool busy = controller_->busy();
    const QString id = StudioViewKit::text(row.id);
    auto* block = new QWidget(hosts_->parentWidget());
    block->setObjectName(QStringLiteral("tavrix.host-integration.") + id);
    block->setAccessibleName(StudioViewKit::text(row.title));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* header = new QHBoxLayout;
    auto* title = hostLine(StudioViewKit::text(row.title), block);
    title->setFont(TavrixTypography::headline());
    title->setWordWrap(false);
    auto* status = hostLine(statusLabel(row.status), block);
    status->setObjectName(QStringLiteral("tavrix.host-integration.status.") + id);
    status->setFont(TavrixTypography::caption());
    status->setWordWrap(false);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(status);
    layout->addLayout(header);
    auto* detail = hostSecondary(hostLine(StudioViewKit::text(row.detail), block));
    detail->setFont(hostCallout());
    layout->addWidget(detail);
    // A host that is not installed shows its title, status and detail but no actions.
    if (!row.installed) return block;

    // Only this status offers a plan: an installed host with "assets_missing", for instance, gets
    // its label but no preview button.
    if (row.status == "restart_required") {
        auto* preview = new QPushButton(QStringLiteral("이 호스트의 변경 미리보기"), block);
        preview->setObjectName(QStringLiteral("tavrix.host-integration.preview.") + id);
        preview->setEnabled(!busy);
        // The id is captured by value because the row lives in the controller's list, which the
        // next inspection replaces while this button may still exist.
        connect(preview, &QPushButton::clicked, this, [this, hostID = row.id] { controller_->preview(hostID); });
        layout->addWidget(preview, 0, Qt::AlignLeft);
    }
    if (findsReplacements(row.id) && controller_->hasReplacementService()) {
        auto* find = new QPushButton(QStringLiteral("내장 앱으로 교체할 Hook 찾기"), block);
        find->setObjectName(QStringLiteral("tavrix.host-integration.replacements.") + id);
        find->setEnabled(!busy);
        connect(find, &QPushButton::clicked, this,
                [this, hostID = row.id] { controller_->inspectReplacements(hostID); });
        layout->addWidget(find, 0, Qt::AlignLeft);
        // Candidates are held for one host at a time, so the list opens only under the row with
        // that id. An empty optional equals no id, which keeps the list closed under all rows.
        if (controller_->replacementHostID() == row.id) {
            auto* note = hostSecondary(
                hostLine(QStringLiteral("후보는 파일명으로 찾았습니다. 선택 후 변경 계획을 확인해야 합니다."), block));
            note->setFont(TavrixTypography::caption());
            layout->addWidget(note);
            const auto& candidates = controller_->replacementCandidates();
            if (candidates.empty()) {
                layout->addWidget(hostLine(QStringLiteral("교체 후보가 없습니다. 설정은 변경하지 않았습니다."), block));
            }
            for (const auto& candidate : candidates) {
                auto* button =
                    new QPushButton(QStringLiteral("교체 미리보기: ") + StudioViewKit::text(candidate.label), block);
                button->setEnabled(!busy);
                // The label is for the user and the id goes back to the controller. Both ids are
                // copies, because previewReplacement clears the candidate list as its first step.
                connect(button, &QPushButton::clicked, this, [this, hostID = row.id, candidateID = candidate.id] {
                    controller_->previewReplacement(hostID, candidateID);
                });
                layout->addWidget(button, 0, Qt::AlignLeft);
            }
        }
    }
    return block;
}

// Lays out what the user is asked to approve: target, summary, file hashes, plan digest and
// folders to be created. The plan reference is not kept, since the controller may drop the plan
// while these widgets still exist.
QWidget* StudioHostIntegrationView::planSection(const NativeHostIntegration::InstallPlan& plan) {
    auto* section = new QWidget(hosts_->parentWidget());
    section->setObjectName(QString::fromLatin1(planIdentifier));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* target = hostLine(QStringLiteral("선택한 대상: ") + StudioViewKit::text(plan.hostID()), section);
    target->setFont(TavrixTypography::headline());
    layout->addWidget(target);
    layout->addWidget(hostLine(StudioViewKit::text(plan.changeSummary), section));
    // The extra notice appears only for a plan that replaces a command, because such a plan
    // changes which program a hook runs.
    if (plan.replacedCommand) {
        layout->addWidget(hostLine(QStringLiteral("선택한 Hook을 현재 앱의 내장 실행 경로로 바꿉니다. 소요 시간은 "
                                                  "미측정이며, 다음 호스트 요청부터 동작이 달라질 수 있습니다. 위험 "
                                                  "0%를 보장하지 않습니다."),
                                   section));
    }
    layout->addWidget(hostLine(StudioViewKit::text(plan.targetURL().string()), section, true));
    // A plan without an earlier hash says that there is no file, in place of a hash.
    auto* before =
        hostLine(QStringLiteral("변경 전 SHA-256: ") +
                     (plan.beforeSHA256() ? StudioViewKit::text(*plan.beforeSHA256()) : QStringLiteral("파일 없음")),
                 section, true);
    before->setObjectName(QStringLiteral("tavrix.host-integration.plan.before"));
    layout->addWidget(before);
    layout->addWidget(
        hostLine(QStringLiteral("변경 후 SHA-256: ") + StudioViewKit::text(plan.afterSHA256()), section, true));
    layout->addWidget(hostLine(QStringLiteral("승인할 계획: ") + StudioViewKit::text(plan.digest()), section, true));
    // One line for each folder the plan would create; a plan that creates none adds no line.
    for (const std::string& folder : plan.createdDirectoryPaths()) {
        layout->addWidget(hostLine(QStringLiteral("생성할 폴더: ") + StudioViewKit::text(folder), section, true));
    }
    layout->addWidget(hostLine(
        QStringLiteral("설정 옆에 비공개 보존 폴더를 만듭니다. 설정 원문은 이 화면에 표시하지 않습니다."), section));
    // Both buttons share one holder, so disabling it below disables the two together.
    auto* actions = new QWidget(section);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    auto* cancel = tavrixActionButton(new QPushButton(QStringLiteral("취소"), actions));
    cancel->setObjectName(QStringLiteral("tavrix.host-integration.cancel"));
    connect(cancel, &QPushButton::clicked, this, [this] { controller_->cancel(); });
    auto* approve = tavrixActionButton(new QPushButton(QStringLiteral("이 변경을 승인하고 저장"), actions));
    approve->setObjectName(QString::fromLatin1(approveIdentifier));
    // The digest this section shows, never one read again at the click.
    connect(approve, &QPushButton::clicked, this, [this, digest = plan.digest()] { controller_->approve(digest); });
    row->addWidget(cancel);
    row->addWidget(approve);
    row->addStretch(1);
    actions->setEnabled(!controller_->busy());
    layout->addWidget(actions);
    return section;
}

} // namespace tavrix
