#include "app/design/TavrixPublication.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tavrix {

namespace TavrixContentRoles {

namespace {
struct RoleInfo {
    TavrixContentRole role;
    const char* raw;
    const char* label;
    const char* symbol;
    QColor (*color)();
};
const std::array<RoleInfo, 7>& table() {
    static const std::array<RoleInfo, 7> rows = {{
        {TavrixContentRole::operationalLead, "operational-lead", "지금 할 일", "arrow.right",
         TavrixDesign::Palette::actionPrimary},
        {TavrixContentRole::automaticObservation, "automatic-observation", "자동 관찰", "eye",
         TavrixDesign::Palette::informative},
        {TavrixContentRole::userDecision, "user-decision", "사용자 결정", "person.crop.circle.badge.checkmark",
         TavrixDesign::Palette::caution},
        {TavrixContentRole::evidenceRecord, "evidence-record", "증거", "doc.text.magnifyingglass",
         TavrixDesign::Palette::evidenceSignal},
        {TavrixContentRole::lifecycleTransition, "lifecycle-transition", "생명주기", "arrow.triangle.2.circlepath",
         TavrixDesign::Palette::localSignal},
        {TavrixContentRole::trustBoundary, "trust-boundary", "신뢰 경계", "lock.shield",
         TavrixDesign::Palette::textPrimary},
        {TavrixContentRole::recoveryBoundary, "recovery-boundary", "복구 경계", "wrench.and.screwdriver",
         TavrixDesign::Palette::critical},
    }};
    return rows;
}
const RoleInfo& info(TavrixContentRole role) { return table()[static_cast<std::size_t>(role)]; }
} // namespace

std::string_view rawValue(TavrixContentRole role) { return info(role).raw; }
std::optional<TavrixContentRole> fromRawValue(std::string_view raw) {
    for (const auto& row : table()) {
        if (raw == row.raw) return row.role;
    }
    return std::nullopt;
}
QString label(TavrixContentRole role) { return QString::fromUtf8(info(role).label); }
QString symbol(TavrixContentRole role) { return QString::fromLatin1(info(role).symbol); }
QColor color(TavrixContentRole role) { return info(role).color(); }

} // namespace TavrixContentRoles

namespace {

QFont monospaced(int pointSize) {
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(pointSize);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    return font;
}

QFont system(int pointSize, QFont::Weight weight) {
    QFont font;
    font.setPointSize(pointSize);
    font.setWeight(weight);
    return font;
}

void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Colours are re-read from the tokens after every theme change.
template <class Widget>
void followTheme(Widget* widget, void (*refresh)(Widget*)) {
    QObject::connect(
        &TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, widget,
        [widget, refresh] { refresh(widget); }, Qt::QueuedConnection);
    refresh(widget);
}

} // namespace

TavrixPublicationSection::TavrixPublicationSection(TavrixContentRole role, const QString& title, QWidget* content,
                                                   QWidget* parent)
    : QWidget(parent), role_(role), roleLabel_(new QLabel), roleSymbol_(new QLabel), title_(new QLabel(title)),
      rule_(new QWidget) {
    setObjectName(QStringLiteral("tavrix.publication.section"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 16, 0, 16);
    stack->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* roleBox = new QHBoxLayout;
    roleBox->setSpacing(4);
    roleLabel_->setText(TavrixContentRoles::label(role));
    roleLabel_->setFont(monospaced(10));
    roleSymbol_->setProperty(TavrixIcons::symbolProperty, TavrixContentRoles::symbol(role));
    roleBox->addWidget(roleLabel_);
    roleBox->addWidget(roleSymbol_);
    header->addLayout(roleBox);
    rule_->setFixedHeight(1);
    rule_->setAutoFillBackground(true);
    header->addWidget(rule_, 1, Qt::AlignVCenter);
    stack->addLayout(header);

    title_->setFont(system(19, QFont::DemiBold));
    title_->setWordWrap(true);
    stack->addWidget(title_);
    if (content) stack->addWidget(content);

    setAccessibleName(TavrixContentRoles::label(role) + QStringLiteral(", ") + title);
    followTheme<TavrixPublicationSection>(this, [](TavrixPublicationSection* self) {
        const QColor roleColor = TavrixContentRoles::color(self->role_);
        setTextColor(self->roleLabel_, roleColor);
        self->roleSymbol_->setPixmap(TavrixIcons::tinted(TavrixContentRoles::symbol(self->role_), roleColor, 12));
        setTextColor(self->title_, TavrixDesign::Palette::textPrimary());
        QPalette palette = self->rule_->palette();
        palette.setColor(QPalette::Window, TavrixDesign::Palette::borderSubtle());
        self->rule_->setPalette(palette);
        self->update();
    });
}

void TavrixPublicationSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), TavrixDesign::Palette::borderSubtle());
}

TavrixRoleBoundaryNote::TavrixRoleBoundaryNote(TavrixContentRole role, const QString& title, const QString& detail,
                                               QWidget* parent)
    : QWidget(parent), role_(role), symbol_(new QLabel), roleLabel_(new QLabel), title_(new QLabel(title)),
      detail_(new QLabel(detail)) {
    setObjectName(QStringLiteral("tavrix.publication.note"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 12, 0, 12);
    row->setSpacing(16);
    symbol_->setFixedWidth(18);
    symbol_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    symbol_->setProperty(TavrixIcons::symbolProperty, TavrixContentRoles::symbol(role));
    row->addWidget(symbol_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    roleLabel_->setText(TavrixContentRoles::label(role).toUpper());
    roleLabel_->setFont(monospaced(9));
    title_->setFont(system(13, QFont::DemiBold));
    detail_->setFont(system(12, QFont::Normal));
    title_->setWordWrap(true);
    detail_->setWordWrap(true);
    column->addWidget(roleLabel_);
    column->addWidget(title_);
    column->addWidget(detail_);
    row->addLayout(column, 1);

    // Read as one element: role, title and detail together.
    setAccessibleName(TavrixContentRoles::label(role) + QStringLiteral(", ") + title + QStringLiteral(", ") + detail);
    followTheme<TavrixRoleBoundaryNote>(this, [](TavrixRoleBoundaryNote* self) {
        const QColor roleColor = TavrixContentRoles::color(self->role_);
        self->symbol_->setPixmap(TavrixIcons::tinted(TavrixContentRoles::symbol(self->role_), roleColor, 16));
        setTextColor(self->roleLabel_, roleColor);
        setTextColor(self->title_, TavrixDesign::Palette::textPrimary());
        setTextColor(self->detail_, TavrixDesign::Palette::textSecondary());
    });
}

} // namespace tavrix
