#include "app/background/StudioBackgroundProcessView.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixTypography.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;
namespace Named = TavrixDesign::Named;
using Typography = TavrixTypography::Design;

const QString prefix = QStringLiteral("background-processes.");

QString css(QColor color, qreal alpha = 1.0) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

// A rounded box drawn by its own rule only, so its children keep their looks.
void box(QWidget* widget, const QString& background, const QString& border, int radius = 8) {
    widget->setProperty("tavrixBox", true);
    widget->setAttribute(Qt::WA_StyledBackground, true);
    widget->setStyleSheet(
        QStringLiteral("*[tavrixBox=\"true\"] { background-color: %1; border: %2; border-radius: %3px; }")
            .arg(background, border.isEmpty() ? QStringLiteral("none") : QStringLiteral("1px solid ") + border)
            .arg(radius));
}

QLabel* text(QWidget* parent, const QString& value, QColor color, qreal size, QFont::Weight weight = QFont::Normal,
             Typography design = Typography::regular) {
    auto* label = new QLabel(value, parent);
    label->setFont(TavrixTypography::font(size, weight, design));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(css(color)));
    return label;
}

QLabel* badge(QWidget* parent, const QString& value, QColor foreground, QColor background, qreal alpha,
              QFont::Weight weight = QFont::Normal, Typography design = Typography::regular) {
    auto* label = new QLabel(value, parent);
    label->setFont(TavrixTypography::font(11, weight, design));
    label->setStyleSheet(QStringLiteral("color: %1; background-color: %2; border-radius: 4px; padding: 2px 6px;")
                             .arg(css(foreground), css(background, alpha)));
    return label;
}

QLabel* symbol(QWidget* parent, const QString& name, QColor color, int size = 16) {
    auto* label = new QLabel(parent);
    label->setPixmap(TavrixIcons::tinted(name, color, size));
    label->setProperty(TavrixIcons::symbolProperty, name);
    return label;
}

QPushButton* button(QWidget* parent, const QString& name, const QString& title, const QString& symbolName = {}) {
    auto* b = new QPushButton(title, parent);
    b->setObjectName(name);
    b->setAccessibleName(title);
    b->setCursor(Qt::PointingHandCursor);
    if (!symbolName.isEmpty()) b->setIcon(TavrixIcons::icon(symbolName));
    return b;
}

struct CategoryIcon {
    const char* symbol;
    QColor color;
};

CategoryIcon categoryIcon(BackgroundProcessCategory category) {
    switch (category) {
    case BackgroundProcessCategory::aiHost:
        return {"brain.head.profile", Named::indigo()};
    case BackgroundProcessCategory::mcpServer:
        return {"network", Named::blue()};
    case BackgroundProcessCategory::localLLM:
        return {"server.rack", Named::green()};
    case BackgroundProcessCategory::daemonService:
        return {"gearshape.2.fill", Named::purple()};
    case BackgroundProcessCategory::orphanProcess:
        return {"exclamationmark.triangle.fill", Named::orange()};
    case BackgroundProcessCategory::all:
    case BackgroundProcessCategory::other:
        break;
    }
    return {"terminal.fill", Palette::textSecondary()};
}

QString qtext(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

} // namespace

StudioBackgroundProcessView::StudioBackgroundProcessView(QWidget* parent)
    : StudioBackgroundProcessView(TavrixBackgroundProcessManager::shared(), parent) {}

StudioBackgroundProcessView::StudioBackgroundProcessView(TavrixBackgroundProcessManager& manager, QWidget* parent)
    : QWidget(parent), manager_(&manager) {
    setObjectName(QStringLiteral("background-processes"));
    build();
    auto* m = manager_.data();
    connect(m, &TavrixBackgroundProcessManager::summaryChanged, this, &StudioBackgroundProcessView::syncCounters);
    connect(m, &TavrixBackgroundProcessManager::actionFeedbackChanged, this,
            &StudioBackgroundProcessView::syncFeedback);
    connect(m, &TavrixBackgroundProcessManager::selectedFilterChanged, this, [this] {
        syncChips();
        rebuildList();
    });
    connect(m, &TavrixBackgroundProcessManager::searchQueryChanged, this, [this] {
        syncSearch();
        rebuildList();
    });
    connect(m, &TavrixBackgroundProcessManager::processesChanged, this, &StudioBackgroundProcessView::rebuildList);
    connect(m, &TavrixBackgroundProcessManager::daemonsChanged, this, &StudioBackgroundProcessView::rebuildList);
    syncCounters();
    syncFeedback();
    syncChips();
    syncSearch();
    rebuildList();
}

QString StudioBackgroundProcessView::memoryText(double totalMemoryMB) {
    if (totalMemoryMB >= 1024) return QString::asprintf("%.1f GB", totalMemoryMB / 1024);
    return QString::asprintf("%.0f MB", totalMemoryMB);
}

QColor StudioBackgroundProcessView::memoryColor(double totalMemoryMB) {
    return totalMemoryMB > 8000 ? Named::orange() : Named::indigo();
}

QString StudioBackgroundProcessView::cpuText(double cpuPercent) { return QString::asprintf("%.1f%%", cpuPercent); }

QColor StudioBackgroundProcessView::cpuColor(double cpuPercent) {
    return cpuPercent > 50 ? Named::red() : Palette::textPrimary();
}

void StudioBackgroundProcessView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous() && manager_) manager_->refresh();
}

void StudioBackgroundProcessView::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    const auto divider = [this] {
        auto* line = new QFrame(this);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background-color: %1;").arg(css(Palette::borderSubtle())));
        return line;
    };
    column->addWidget(divider());

    banner_ = new QFrame(this);
    banner_->setObjectName(prefix + QStringLiteral("feedback"));
    box(banner_, css(Named::indigo(), 0.12), {}, 0);
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(16, 8, 16, 8);
    bannerRow->addWidget(symbol(banner_, QStringLiteral("info.circle.fill"), Named::indigo()));
    bannerText_ = text(banner_, {}, Palette::textPrimary(), 13, QFont::Medium);
    bannerText_->setObjectName(prefix + QStringLiteral("feedback.text"));
    bannerText_->setWordWrap(true);
    bannerRow->addWidget(bannerText_, 1);
    auto* close = new QToolButton(banner_);
    close->setObjectName(prefix + QStringLiteral("feedback.close"));
    close->setAccessibleName(QStringLiteral("닫기"));
    close->setToolTip(QStringLiteral("닫기"));
    close->setIcon(TavrixIcons::icon(QStringLiteral("xmark")));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] {
        if (manager_) manager_->setActionFeedback(std::nullopt);
    });
    bannerRow->addWidget(close);
    column->addWidget(banner_);

    column->addWidget(makeFilterBar());
    column->addWidget(divider());

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(prefix + QStringLiteral("scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background-color: %1; }").arg(css(Palette::rootBackground())));
    column->addWidget(scroll_, 1);
}

QWidget* StudioBackgroundProcessView::makeHeader() {
    auto* header = new QFrame(this);
    box(header, palette().color(QPalette::Window).name(), {}, 0);
    auto* rows = new QVBoxLayout(header);
    rows->setContentsMargins(20, 16, 20, 16);
    rows->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    auto* lines = new QVBoxLayout;
    auto* first = new QHBoxLayout;
    first->addWidget(symbol(header, QStringLiteral("cpu.fill"), Named::indigo(), 20));
    first->addWidget(
        text(header, QStringLiteral("백그라운드 프로세스 & 데몬 통어 센터"), Palette::textPrimary(), 17, QFont::Bold));
    first->addWidget(badge(header, QStringLiteral("Rule 10-H"), Named::indigo(), Named::indigo(), 0.2, QFont::Bold));
    first->addStretch(1);
    lines->addLayout(first);
    auto* description =
        text(header,
             QStringLiteral("AI 호스트, MCP 서버, 로컬 LLM 및 백그라운드 프로세스 리소스를 감시하고 고아 "
                            "프로세스를 즉시 청소합니다."),
             Palette::textSecondary(), 12);
    description->setWordWrap(true);
    lines->addWidget(description);
    titleRow->addLayout(lines, 1);

    auto* refresh = button(header, prefix + QStringLiteral("refresh"), QStringLiteral("새로고침"),
                           QStringLiteral("arrow.clockwise"));
    refresh->setFlat(true);
    refresh->setStyleSheet(QStringLiteral("QPushButton { color: %1; background-color: %2; border: 1px solid %3; "
                                          "border-radius: 6px; padding: 6px 12px; }")
                               .arg(css(Palette::textPrimary()), css(Palette::paper()), css(Palette::borderSubtle())));
    connect(refresh, &QPushButton::clicked, this, [this] {
        if (manager_) manager_->refresh();
    });
    titleRow->addWidget(refresh, 0, Qt::AlignTop);
    auto* clean = button(header, prefix + QStringLiteral("clean-orphans"), QStringLiteral("고아 프로세스 일괄 청소"),
                         QStringLiteral("trash.circle.fill"));
    clean->setFlat(true);
    clean->setFont(TavrixTypography::font(13, QFont::Bold));
    clean->setStyleSheet(QStringLiteral("QPushButton { color: %1; background-color: %2; border: 1px solid %3; "
                                        "border-radius: 6px; padding: 6px 12px; }")
                             .arg(css(Named::orange()), css(Named::orange(), 0.18), css(Named::orange(), 0.4)));
    connect(clean, &QPushButton::clicked, this, [this] {
        if (manager_) manager_->cleanAllOrphans();
    });
    titleRow->addWidget(clean, 0, Qt::AlignTop);
    rows->addLayout(titleRow);

    auto* counters = new QHBoxLayout;
    counters->setSpacing(10);
    const std::array<QString, 5> titles{QStringLiteral("감시 프로세스"), QStringLiteral("총 점유 메모리"),
                                        QStringLiteral("고아 프로세스"), QStringLiteral("MCP 서버"),
                                        QStringLiteral("백그라운드 데몬")};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* card = new QFrame(header);
        card->setObjectName(prefix + QStringLiteral("metric.%1").arg(i));
        box(card, css(Palette::paper()), css(Palette::borderSubtle()));
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(12, 10, 12, 10);
        cardColumn->setSpacing(2);
        cardColumn->addWidget(text(card, titles[i], Palette::textMuted(), 11));
        values_[i] = text(card, {}, Palette::textPrimary(), 20, QFont::Bold, Typography::monospaced);
        values_[i]->setObjectName(prefix + QStringLiteral("metric.%1.value").arg(i));
        cardColumn->addWidget(values_[i]);
        subs_[i] = text(card, {}, Palette::textSecondary(), 10);
        subs_[i]->setObjectName(prefix + QStringLiteral("metric.%1.sub").arg(i));
        cardColumn->addWidget(subs_[i]);
        counters->addWidget(card, 1);
    }
    rows->addLayout(counters);
    return header;
}

QWidget* StudioBackgroundProcessView::makeFilterBar() {
    auto* bar = new QFrame(this);
    box(bar, palette().color(QPalette::Base).name(), {}, 0);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 8, 20, 8);
    row->setSpacing(6);
    for (std::size_t i = 0; i < allBackgroundProcessCategories.size(); ++i) {
        const auto category = allBackgroundProcessCategories[i];
        chips_[i] =
            button(bar, prefix + QStringLiteral("filter.") + qtext(caseName(category)), qtext(rawValue(category)));
        chips_[i]->setFlat(true);
        connect(chips_[i], &QPushButton::clicked, this, [this, category] {
            if (manager_) manager_->setSelectedFilter(category);
        });
        row->addWidget(chips_[i]);
    }
    row->addStretch(1);
    auto* searchBox = new QFrame(bar);
    box(searchBox, css(Palette::paper()), css(Palette::borderSubtle()), 6);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(8, 4, 8, 4);
    searchRow->addWidget(symbol(searchBox, QStringLiteral("magnifyingglass"), Palette::textSecondary(), 14));
    search_ = new QLineEdit(searchBox);
    search_->setObjectName(prefix + QStringLiteral("search"));
    search_->setAccessibleName(QStringLiteral("프로세스명, PID, 명령 검색"));
    search_->setPlaceholderText(QStringLiteral("프로세스명, PID, 명령 검색"));
    search_->setFrame(false);
    search_->setFixedWidth(160);
    search_->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(css(Palette::textPrimary())));
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& value) {
        if (manager_) manager_->setSearchQuery(value);
    });
    searchRow->addWidget(search_);
    row->addWidget(searchBox);
    return bar;
}

void StudioBackgroundProcessView::syncCounters() {
    if (!manager_) return;
    const auto& summary = manager_->summary();
    const auto set = [this](std::size_t i, const QString& value, QColor color, const QString& sub) {
        values_[i]->setText(value);
        values_[i]->setStyleSheet(QStringLiteral("color: %1;").arg(css(color)));
        subs_[i]->setText(sub);
    };
    const auto count = [](std::int64_t n) { return QString::number(n) + QStringLiteral("개"); };
    set(0, count(summary.totalProcesses), Palette::textPrimary(), QStringLiteral("활성 백그라운드"));
    set(1, memoryText(summary.totalMemoryMB), memoryColor(summary.totalMemoryMB), QStringLiteral("RSS 메모리 합계"));
    set(2, count(summary.orphanCount), summary.orphanCount < 1 ? Named::green() : Named::red(),
        summary.orphanCount == 0 ? QStringLiteral("안전 (정상)") : QStringLiteral("청소 권장"));
    set(3, count(summary.mcpCount), Named::blue(), QStringLiteral("연결된 도구 프로세스"));
    set(4, count(summary.daemonCount), Named::purple(), QStringLiteral("systemd 사용자 유닛 등록"));
}

void StudioBackgroundProcessView::syncFeedback() {
    const auto feedback = manager_ ? manager_->actionFeedback() : std::nullopt;
    bannerText_->setText(feedback.value_or(QString()));
    banner_->setVisible(feedback.has_value());
}

void StudioBackgroundProcessView::syncChips() {
    if (!manager_) return;
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        const bool selected = allBackgroundProcessCategories[i] == manager_->selectedFilter();
        chips_[i]->setFont(TavrixTypography::font(12, selected ? QFont::Bold : QFont::Medium));
        chips_[i]->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background-color: %2; border: none; border-radius: 6px; "
                           "padding: 5px 10px; }")
                .arg(selected ? QStringLiteral("white") : css(Palette::textPrimary()),
                     selected ? css(Named::indigo()) : css(Palette::paper())));
    }
}

void StudioBackgroundProcessView::syncSearch() {
    if (manager_ && search_->text() != manager_->searchQuery()) search_->setText(manager_->searchQuery());
}

void StudioBackgroundProcessView::rebuildList() {
    if (!manager_) return;
    auto* list = new QWidget;
    list->setObjectName(prefix + QStringLiteral("list"));
    list->setAttribute(Qt::WA_StyledBackground, true);
    list->setStyleSheet(QStringLiteral("QWidget#background-processes\\.list { background-color: %1; }")
                            .arg(css(Palette::rootBackground())));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    if (manager_->selectedFilter() == BackgroundProcessCategory::daemonService) {
        for (const auto& daemon : manager_->daemons())
            column->addWidget(makeDaemonCard(daemon));
    } else {
        const auto processes = manager_->filteredProcesses();
        for (const auto& record : processes)
            column->addWidget(makeProcessCard(record));
        if (processes.empty()) {
            auto* empty = new QWidget(list);
            empty->setObjectName(prefix + QStringLiteral("empty"));
            empty->setMinimumHeight(180);
            auto* emptyColumn = new QVBoxLayout(empty);
            emptyColumn->addStretch(1);
            emptyColumn->addWidget(symbol(empty, QStringLiteral("checkmark.shield.fill"), Named::green(), 40), 0,
                                   Qt::AlignHCenter);
            emptyColumn->addWidget(text(empty, QStringLiteral("해당 조건의 백그라운드 프로세스가 없습니다."),
                                        Palette::textSecondary(), 13, QFont::Medium),
                                   0, Qt::AlignHCenter);
            emptyColumn->addStretch(1);
            column->addWidget(empty);
        }
    }
    column->addStretch(1);
    scroll_->setWidget(list); // the old list is deleted
}

QWidget* StudioBackgroundProcessView::makeProcessCard(const BackgroundProcessRecord& record) {
    auto* card = new QFrame;
    card->setObjectName(prefix + QStringLiteral("process.%1").arg(record.pid));
    const QString outline = record.isHighMemory ? css(Named::red(), 0.4)
                            : record.isOrphan   ? css(Named::orange(), 0.4)
                                                : css(Palette::borderSubtle());
    card->setProperty("outline", outline);
    box(card, css(Palette::paper()), outline);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(12, 10, 12, 10);
    rows->setSpacing(6);

    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    const auto icon = categoryIcon(record.category);
    first->addWidget(symbol(card, QString::fromLatin1(icon.symbol), icon.color));
    first->addWidget(text(card, QString::fromStdString(record.name), Palette::textPrimary(), 13, QFont::Bold));
    first->addWidget(badge(card, QStringLiteral("PID: %1").arg(record.pid), Palette::textPrimary(), Named::gray(), 0.15,
                           QFont::Normal, Typography::monospaced));
    if (record.ppid == 1) {
        auto* orphan = badge(card, QStringLiteral("PPID: 1 (고아 가능성)"), Named::orange(), Named::orange(), 0.2,
                             QFont::DemiBold);
        orphan->setObjectName(card->objectName() + QStringLiteral(".ppid"));
        first->addWidget(orphan);
    }
    if (record.port) {
        auto* port =
            badge(card, QStringLiteral("Port: %1").arg(*record.port), Named::blue(), Named::blue(), 0.15, QFont::Bold);
        port->setObjectName(card->objectName() + QStringLiteral(".port"));
        first->addWidget(port);
    }
    first->addStretch(1);
    first->addWidget(text(card, QStringLiteral("CPU"), Palette::textSecondary(), 11));
    auto* cpu =
        text(card, cpuText(record.cpuPercent), cpuColor(record.cpuPercent), 13, QFont::Bold, Typography::monospaced);
    cpu->setObjectName(card->objectName() + QStringLiteral(".cpu"));
    first->addWidget(cpu);
    first->addWidget(text(card, QStringLiteral("RAM"), Palette::textSecondary(), 11));
    auto* ram =
        text(card, QString::fromStdString(record.memoryFormatted),
             record.isHighMemory ? Named::red() : Palette::textPrimary(), 13, QFont::Bold, Typography::monospaced);
    ram->setObjectName(card->objectName() + QStringLiteral(".ram"));
    first->addWidget(ram);
    auto* stop = button(card, card->objectName() + QStringLiteral(".terminate"), QStringLiteral("종료"));
    tavrixButtonStyle(stop, true, false, false);
    connect(stop, &QPushButton::clicked, this, [this, record] {
        if (manager_) manager_->terminate(record, false);
    });
    first->addWidget(stop);
    auto* kill = button(card, card->objectName() + QStringLiteral(".kill"), QStringLiteral("강제 종료"));
    tavrixButtonStyle(kill, true, true, true);
    connect(kill, &QPushButton::clicked, this, [this, record] { confirmForcedStop(record); });
    first->addWidget(kill);
    rows->addLayout(first);

    auto* command = text(card, QString::fromStdString(record.command), Palette::textSecondary(), 11, QFont::Normal,
                         Typography::monospaced);
    command->setObjectName(card->objectName() + QStringLiteral(".command"));
    command->setWordWrap(true);
    command->setMaximumHeight(command->fontMetrics().lineSpacing() * 2 + 12);
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    command->setStyleSheet(command->styleSheet() +
                           QStringLiteral(" background-color: %1; border-radius: 4px; padding: 4px;")
                               .arg(palette().color(QPalette::Base).name()));
    rows->addWidget(command);
    return card;
}

QWidget* StudioBackgroundProcessView::makeDaemonCard(const BackgroundDaemonRecord& record) {
    auto* card = new QFrame;
    const QString label = QString::fromStdString(record.label);
    const QString path = QString::fromStdString(record.path);
    card->setObjectName(prefix + QStringLiteral("daemon.") + label);
    box(card, css(Palette::paper()), css(Palette::borderSubtle()));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    auto* lines = new QVBoxLayout;
    auto* first = new QHBoxLayout;
    first->addWidget(symbol(card, QStringLiteral("gearshape.fill"),
                            record.isTavrixOwned ? Named::indigo() : Palette::textSecondary()));
    first->addWidget(text(card, label, Palette::textPrimary(), 13, QFont::Bold));
    if (record.isTavrixOwned) {
        auto* owned = badge(card, QStringLiteral("Tavrix 데몬"), Named::indigo(), Named::indigo(), 0.15);
        owned->setObjectName(card->objectName() + QStringLiteral(".owned"));
        first->addWidget(owned);
    }
    first->addStretch(1);
    lines->addLayout(first);
    lines->addWidget(text(card, path, Palette::textSecondary(), 11, QFont::Normal, Typography::monospaced));
    row->addLayout(lines, 1);
    auto* restart = button(card, card->objectName() + QStringLiteral(".restart"), QStringLiteral("재시작"),
                           QStringLiteral("arrow.clockwise"));
    tavrixButtonStyle(restart, true, false, false);
    connect(restart, &QPushButton::clicked, this, [this, path, label] {
        if (manager_) manager_->restartDaemon(path, label);
    });
    row->addWidget(restart);
    auto* stop =
        button(card, card->objectName() + QStringLiteral(".stop"), QStringLiteral("중지"), QStringLiteral("stop.fill"));
    stop->setStyleSheet(QStringLiteral("QPushButton { color: %1; background-color: %2; border: 1px solid %3; "
                                       "border-radius: 8px; padding: 6px 12px; }")
                            .arg(css(Named::orange()), css(Named::orange(), 0.12), css(Named::orange(), 0.5)));
    connect(stop, &QPushButton::clicked, this, [this, path, label] {
        if (manager_) manager_->unloadDaemon(path, label);
    });
    row->addWidget(stop);
    row->addWidget(badge(card, QStringLiteral("로드됨"), Named::green(), Named::green(), 0.15, QFont::DemiBold));
    return card;
}

void StudioBackgroundProcessView::confirmForcedStop(const BackgroundProcessRecord& record) {
    selectedPidToKill_ = record.pid;
    isKillingForced_ = true;
    showingEmergencyAlert_ = true;
    if (confirmation_) confirmation_->deleteLater();
    auto* dialog = new QMessageBox(QMessageBox::Warning, QStringLiteral("프로세스를 강제 종료(SIGKILL)할까요?"),
                                   QStringLiteral("프로세스를 강제 종료(SIGKILL)할까요?"), QMessageBox::NoButton, this);
    dialog->setObjectName(prefix + QStringLiteral("confirm"));
    dialog->setInformativeText(QStringLiteral("저장되지 않은 작업이 유실될 수 있습니다. 정말 진행하시겠습니까?"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* destroy = nullptr;
    if (selectedPidToKill_) {
        destroy = tavrixActionButton(dialog->addButton(QStringLiteral("강제 종료"), QMessageBox::DestructiveRole));
        destroy->setObjectName(prefix + QStringLiteral("confirm.kill"));
    }
    auto* cancel = dialog->addButton(QStringLiteral("취소"), QMessageBox::RejectRole);
    cancel->setObjectName(prefix + QStringLiteral("confirm.cancel"));
    dialog->setDefaultButton(cancel);
    dialog->setEscapeButton(cancel);
    // The process as it was listed when the button was pressed: if its pid names another process
    // by the time the person confirms, nothing is sent and the failure is shown.
    const std::optional<BackgroundProcessRecord> held =
        selectedPidToKill_ ? std::optional<BackgroundProcessRecord>(record) : std::nullopt;
    connect(dialog, &QMessageBox::finished, this, [this, dialog, destroy, held] {
        if (destroy && dialog->clickedButton() == destroy && held && manager_)
            manager_->terminate(*held, isKillingForced_);
        selectedPidToKill_.reset();
        showingEmergencyAlert_ = false;
    });
    confirmation_ = dialog;
    dialog->open();
}

} // namespace tavrix
