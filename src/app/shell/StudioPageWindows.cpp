/*
 * Opens the studio's pages as non-modal dialogs, at most one per page under a given owner window.
 * open() first looks for a dialog already carrying the page's identifier and otherwise builds one,
 * filled either by the caller's content function or by pageContent(). The web-based parts come
 * from a process-wide WebViews value set through installWebViews(), so that call has to come
 * before the pages that need it are opened. Closing a dialog deletes it, and the next open()
 * builds its content anew.
 */
#include "app/shell/StudioPageWindows.hpp"

#include "app/dashboard/TavrixDashboardHost.hpp"
#include "app/evidence/ContractEvidencePanel.hpp"
#include "app/evidence/HostObservationEvidencePanel.hpp"
#include "app/evidence/LocalHealthPressureEvidencePanel.hpp"
#include "app/evidence/ProductPortRegistryPanel.hpp"
#include "app/evidence/SkillPeerIdentityEvidencePanel.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/kit/StudioWindowKeyboard.hpp"
#include "app/kit/StudioWindowPlacement.hpp"
#include "app/pattern/PatternTemplateAuthoringView.hpp"

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tavrix::StudioPageWindows {

namespace {

// The skill file audit compares one named file: the person names it, and each choice replaces
// the panel.
QWidget* skillPeerIdentityTab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("tavrix.window.evidence.skill-peer"));
    auto* column = new QVBoxLayout(tab);
    auto* hint = new QLabel(QStringLiteral("비교할 SKILL.md 파일을 고르면 그 파일의 물리적 동일성을 확인합니다."), tab);
    hint->setWordWrap(true);
    column->addWidget(hint);
    auto* choose = new QPushButton(QStringLiteral("스킬 파일 선택…"), tab);
    choose->setObjectName(QStringLiteral("tavrix.window.evidence.skill-peer.choose"));
    column->addWidget(choose, 0, Qt::AlignLeft);
    auto* slot = new QVBoxLayout;
    column->addLayout(slot, 1);
    // The tab is the connection's context object, so the handler goes away with the tab, and the
    // captured layout belongs to the tab as well.
    QObject::connect(choose, &QPushButton::clicked, tab, [tab, slot] {
        const QString file = QFileDialog::getOpenFileName(tab, QStringLiteral("스킬 파일 선택"), QString(),
                                                          QStringLiteral("SKILL.md (SKILL.md);;Markdown (*.md)"));
        // A cancelled dialog returns an empty name; the panel already shown then stays.
        if (file.isEmpty()) return;
        // takeAt() hands over the layout item but not its widget, which remains a child of the
        // tab. Both therefore have to be removed: deleting the item alone would leave the old
        // panel visible beneath the new one.
        while (auto* item = slot->takeAt(0)) {
            if (auto* old = item->widget()) old->deleteLater();
            delete item;
        }
        slot->addWidget(StudioViewKit::scrollingColumn(new SkillPeerIdentityEvidencePanel(file.toStdString()), 16));
    });
    return tab;
}

// Builds every tab at once; each evidence panel sits in its own scrolling column, so a long one
// does not force the window to grow. The skill tab starts without a panel because it needs a file
// first.
QWidget* evidencePanels() {
    auto* tabs = new QTabWidget;
    auto* ports = new QWidget;
    auto* portColumn = new QVBoxLayout(ports);
    portColumn->setContentsMargins(0, 0, 0, 0);
    portColumn->setSpacing(24);
    portColumn->addWidget(ProductPortRegistryPanel::slot());
    portColumn->addWidget(new ContractEvidencePanel);
    tabs->addTab(StudioViewKit::scrollingColumn(ports, 16), QStringLiteral("제품 포트"));
    tabs->addTab(StudioViewKit::scrollingColumn(new HostObservationEvidencePanel, 16), QStringLiteral("호스트 관측"));
    tabs->addTab(skillPeerIdentityTab(), QStringLiteral("스킬 동일성"));
    tabs->addTab(StudioViewKit::scrollingColumn(new LocalHealthPressureEvidencePanel, 16),
                 QStringLiteral("로컬 상태 압력"));
    return tabs;
}

// The one shared WebViews value, created empty on first use, which avoids depending on the order
// in which static objects are initialised. It is handed out by reference so that installWebViews()
// can replace it.
WebViews& installed() {
    static WebViews views;
    return views;
}

QWidget* visualization() {
    // Asked at each opening, so a view installed later is used the next time the page opens.
    // Without one, the page explains itself with a notice instead of staying blank.
    if (installed().visualization) return installed().visualization();
    auto* notice = new QLabel(QStringLiteral("이 프로그램은 웹 보기를 포함하지 않아 시각화를 보여 줄 수 없습니다."));
    notice->setObjectName(QStringLiteral("tavrix.window.visualization.unavailable"));
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    return notice;
}

QWidget* pageContent(Page page) {
    switch (page) {
    case Page::patternAuthoring:
        // It scrolls itself: the window gives it the whole height.
        return new PatternTemplateAuthoringView;
    case Page::dashboard: {
        TavrixDashboardHost::Options options;
        options.pageHost = installed().pageHost;
        return new TavrixDashboardHost(std::nullopt, std::move(options));
    }
    case Page::evidence:
        return evidencePanels();
    case Page::visualization:
        return visualization();
    case Page::spatialCanvas:
        return new QWidget;
    }
    return nullptr;
}

// The size a page would like. open() uses it unchanged when there is no owner and otherwise passes
// it through sizeInside() to fit the owner's window.
QSize initialSize(Page page) {
    switch (page) {
    case Page::patternAuthoring:
        return {760, 720};
    case Page::dashboard:
        return {980, 720};
    case Page::evidence:
        return {760, 620};
    case Page::visualization:
        return {980, 680};
    case Page::spatialCanvas:
        return {900, 620};
    }
    return {720, 560};
}

} // namespace

// Replaces the whole set, so a member left empty in the new value also clears the one installed
// before. Pages already open keep what they were built with.
void installWebViews(WebViews views) { installed() = std::move(views); }

const WebViews& webViews() { return installed(); }

// Serves as the dialog's object name and as the key by which open() finds it again, so each page
// needs a distinct value; two pages sharing one would bring up each other's window.
QString identifier(Page page) {
    switch (page) {
    case Page::patternAuthoring:
        return QStringLiteral("tavrix.window.pattern-authoring");
    case Page::dashboard:
        return QStringLiteral("tavrix.window.dashboard");
    case Page::evidence:
        return QStringLiteral("tavrix.window.evidence");
    case Page::visualization:
        return QStringLiteral("tavrix.window.visualization");
    case Page::spatialCanvas:
        return QStringLiteral("tavrix.window.spatial-canvas");
    }
    return {};
}

QString title(Page page) {
    switch (page) {
    case Page::patternAuthoring:
        return QStringLiteral("패턴 템플릿 작성");
    case Page::dashboard:
        return QStringLiteral("로컬 대시보드");
    case Page::evidence:
        return QStringLiteral("증거 패널");
    case Page::visualization:
        return QStringLiteral("시각화");
    case Page::spatialCanvas:
        return QStringLiteral("공간 보기");
    }
    return {};
}

// The owner may be any widget, since its top-level window becomes the parent. With no owner there
// is nothing to search, and every call opens another window. The returned dialog deletes itself on
// closing, so a caller must not keep the plain pointer beyond that.
QWidget* open(Page page, QWidget* owner, const std::function<QWidget*()>& content) {
    QWidget* parent = owner ? owner->window() : nullptr;
    if (parent) {
        // The search covers direct children only, so a page opened from another dialog belongs to
        // that dialog and is not found here. When one is found, content is not called and the page
        // keeps its current state.
        if (auto* shown = parent->findChild<QDialog*>(identifier(page), Qt::FindDirectChildrenOnly)) {
            StudioWindowKeyboard::take(*shown);
            return shown;
        }
    }
    auto* window = new QDialog(parent);
    window->setObjectName(identifier(page));
    window->setWindowTitle(title(page));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setModal(false);
    // A window of its own takes the application's palette, which follows the theme: one copied
    // from the window behind it would keep the theme it was opened in.
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // A content function given by the caller replaces the built-in page entirely; the layout makes
    // the resulting widget a child of the dialog, which then deletes it.
    layout->addWidget(content ? content() : pageContent(page));
    // Inside the window it belongs to, the least-size one too: as large as the page asks where
    // the window has room, centred on it.
    if (parent) {
        window->resize(StudioWindowPlacement::sizeInside(initialSize(page), *parent));
        StudioWindowPlacement::keepInside(*window, *parent);
    } else {
        window->resize(initialSize(page));
    }
    window->show();
    StudioWindowKeyboard::take(*window);
    return window;
}

} // namespace tavrix::StudioPageWindows
