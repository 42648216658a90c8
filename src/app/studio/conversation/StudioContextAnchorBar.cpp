/*
 * Builds the whole bar once, in the constructor; afterwards only the route label's text changes.
 * Clicks leave by two paths: the first two buttons call the owner's hooks, while the chips call
 * navigate() with the place each one carries. The route comes the other way: activeModelChanged
 * makes the label read activeModel() again and turn it into text through routeText(). Navigation
 * and conversations are held as QPointers, so a handler that runs after either object is gone does
 * nothing.
 */
#include "app/studio/conversation/StudioContextAnchorBar.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioFlowLayout.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/store/StudioConversations.hpp"
#include "app/store/StudioNavigation.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <variant>

namespace tavrix {

QString StudioContextAnchorBar::routeText(StudioModelRoute route) {
    // There is no default case, so a compiler with switch warnings on can point out a route added
    // to the enum without a text here.
    switch (route) {
    case StudioModelRoute::autoRoute:
        return QStringLiteral("실행할 AI를 선택하세요");
    case StudioModelRoute::gemini:
        return QStringLiteral("Gemini CLI");
    case StudioModelRoute::claude:
        return QStringLiteral("Claude Code");
    case StudioModelRoute::codex:
        return QStringLiteral("Codex CLI");
    case StudioModelRoute::localQwen:
        return QStringLiteral("로컬 모델");
    }
    // Reached only for a value outside the listed routes; the label would then be empty.
    return {};
}

// Both references must be alive here, since the first route text is read during construction. The
// hooks are moved into the bar and tested at each click, so an unset one leaves its button without
// effect.
StudioContextAnchorBar::StudioContextAnchorBar(StudioNavigation& navigation, StudioConversations& conversations,
                                               Hooks hooks, QWidget* parent)
    : QWidget(parent), navigation_(&navigation), conversations_(&conversations), hooks_(std::move(hooks)) {
    namespace Palette = TavrixDesign::Palette;
    setObjectName(StudioViewKit::text(identifier));
    // A plain QWidget paints no background of its own; this flag makes Qt fill it with the
    // palette's Window colour, which is why the 60% tint below goes into the palette.
    setAutoFillBackground(true);
    auto colours = palette();
    auto window = colours.color(QPalette::Window);
    window.setAlphaF(0.6);
    colours.setColor(QPalette::Window, window);
    setPalette(colours);
    auto* outer = new QVBoxLayout(this);
    // No margins here, so the hairline at the bottom spans the full width; only the row of anchors
    // is inset.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The anchors go on to a second line when the column is narrow, the route at the end.
    auto* row = new StudioFlowLayout(nullptr, 8, 4);
    row->setContentsMargins(12, 4, 12, 4);

    auto* restore =
        StudioViewKit::flatButton(QStringLiteral("역할 실행 복원"), StudioViewKit::text(restoreOpenIdentifier), this);
    restore->setFont(TavrixTypography::font(12));
    connect(restore, &QPushButton::clicked, this, [this] {
        if (hooks_.openRestore) hooks_.openRestore();
    });
    row->addWidget(restore);
    auto* tools = StudioViewKit::flatButton(QStringLiteral("도구 개선 검토"),
                                            StudioViewKit::text(toolImprovementOpenIdentifier), this);
    tools->setFont(TavrixTypography::font(12));
    connect(tools, &QPushButton::clicked, this, [this] {
        if (hooks_.openToolImprovement) hooks_.openToolImprovement();
    });
    row->addWidget(tools);

    struct Chip {
        const char* symbol;
        const char* text;
        QFont::Weight weight;
        QColor colour;
        qreal opacity;
        // The screen it opens, or the archive page it names.
        std::variant<StudioViewMode, StudioSubScene> target;
        const char* name;
    };
    const Chip chips[] = {
        {"🧭", "나침반 목표 설정", QFont::DemiBold, QColor(88, 86, 214), 0.10, StudioViewMode::orient, "orient"},
        {"▤", "스킬 볼트", QFont::Medium, QColor(0, 122, 255), 0.08, StudioSubScene::knowledgeSkills, "skills"},
        {"🔍", "정본 백서", QFont::Medium, QColor(48, 176, 199), 0.08, StudioSubScene::knowledgeWhitepapers, "papers"},
    };
    // The name completes the object name: "skills" gives "tavrix.studio.anchor.skills".
    for (const auto& chip : chips) {
        auto* button = StudioViewKit::flatButton(
            StudioViewKit::text(chip.text),
            StudioViewKit::text("tavrix.studio.anchor.") + StudioViewKit::text(chip.name), this);
        button->setFont(TavrixTypography::font(10.5, chip.weight));
        // The background is the chip's colour at its low opacity, while the text colour is derived
        // from the full colour.
        button->setStyleSheet(
            QStringLiteral(
                "QPushButton { padding: 3px 8px; border-radius: 4px; border: none; background: %1; color: %2; }")
                .arg(StudioViewKit::styleRgba(chip.colour, chip.opacity),
                     TavrixDesign::readableText(chip.colour).name()));
        // Copied because the chips array ends with the constructor, while the click handler lives
        // as long as the button.
        const auto target = chip.target;
        connect(button, &QPushButton::clicked, this, [this, target] {
            if (navigation_) std::visit([this](auto place) { navigation_->navigate(place); }, target);
        });
        row->addWidget(button);
    }
    // Dot and label share one box, so the flow layout moves them to another line together.
    auto* routeBox = new QWidget(this);
    auto* routeRow = new QHBoxLayout(routeBox);
    routeRow->setContentsMargins(0, 0, 0, 0);
    routeRow->setSpacing(6);
    auto* dot = new QLabel(QStringLiteral("●"), routeBox);
    dot->setFont(TavrixTypography::font(5));
    dot->setStyleSheet(QStringLiteral("color: #34C759;"));
    routeRow->addWidget(dot);
    // Filled here because the signal connected at the end reports only later changes.
    route_ = new QLabel(routeText(conversations.activeModel()), routeBox);
    route_->setObjectName(StudioViewKit::text(routeIndicatorIdentifier));
    route_->setFont(TavrixTypography::font(10.5, QFont::Medium));
    route_->setStyleSheet(QStringLiteral("color: %1; padding-right: 4px;").arg(Palette::textSecondary().name()));
    routeRow->addWidget(route_, 1);
    row->addTrailingWidget(routeBox);
    // The row was created without a parent; adding it here hands its ownership to the outer
    // layout.
    outer->addLayout(row);
    auto line = Palette::borderSubtle();
    line.setAlphaF(0.5);
    outer->addWidget(StudioViewKit::hairline(line, this));

    // The new route is read from the conversations, not taken from the signal. With the bar as
    // context object, the connection ends when the bar is destroyed.
    connect(&conversations, &StudioConversations::activeModelChanged, this, [this] {
        if (conversations_) route_->setText(routeText(conversations_->activeModel()));
    });
}

} // namespace tavrix
