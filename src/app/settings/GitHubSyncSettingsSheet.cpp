/*
 * Builds a window-modal sheet whose controls write each edit straight into the shared settings
 * object and are filled again from it. The constructor creates the widgets and wires them to
 * setters. The object's change signal then leads to redraw, which copies the whole state back, so
 * the sheet holds no draft of its own. The repository address field is shared by the sync modes,
 * and both writeScopeField and redraw choose the setting behind it by the current mode. A layout
 * request handled in event lets the sheet grow when wrapped text needs more room.
 */
#include "app/settings/GitHubSyncSettingsSheet.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/settings/TavrixModelSettingsManager.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavrix {
namespace {

namespace Palette = TavrixDesign::Palette;
using Manager = TavrixModelSettingsManager;

constexpr qreal caption2Size = 10;
constexpr qreal title2Size = 17;

// The HexArgb form keeps the alpha channel, which the default colour name would drop, so
// translucent palette colours survive the trip through the style sheet.
QString colorRule(const QColor& color) { return QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)); }

QLabel* textLine(const QString& text, QWidget* parent, const QFont& font, const QColor& color) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(colorRule(color));
    // Wrapping makes a label's height depend on its width, which is why the sheet has to correct
    // its own height in event.
    label->setWordWrap(true);
    return label;
}

QFrame* gitHubSyncSettingsSheetDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::borderSubtle().name(QColor::HexArgb)));
    return line;
}

// A panel on the layer colour with rounded corners of radius 8 and 10 points of padding.
QFrame* layerPanel(QWidget* parent, const QString& name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    // The rule is bound to the object name, so it styles this frame alone. A bare declaration
    // would also reach the labels and fields inside and give them the background and corners. The
    // padding comes from the 10-point margins each caller sets on its own layout.
    panel->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 8px; }")
                             .arg(name, Palette::layerBackground().name(QColor::HexArgb)));
    return panel;
}

QLabel* badge(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(TavrixTypography::font(TavrixTypography::captionSize, QFont::Bold));
    // A copy of the signal colour, so that only the fill turns translucent while the text keeps
    // the full colour. An alpha of 0.15 is written as 26 in hex, giving a fill of the form
    // #26rrggbb.
    QColor fill = Palette::evidenceSignal();
    fill.setAlphaF(0.15);
    label->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 9px; padding: 4px 8px;")
                             .arg(Palette::evidenceSignal().name(QColor::HexArgb), fill.name(QColor::HexArgb)));
    return label;
}

QLineEdit* roundedField(QWidget* parent, const QString& placeholder) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setClearButtonEnabled(false);
    return field;
}

void showText(QLineEdit* field, const QString& value) {
    // Setting the text moves the cursor to the end and clears the undo history, even when the text
    // is the same. Someone inserting a letter in the middle of a word would lose their place
    // whenever a redraw follows the keystroke, so an equal value is left alone.
    if (field->text() != value) field->setText(value);
}

// The header of a settings sheet: title and subtitle at the leading side, a badge at the
// trailing side.
QHBoxLayout* sheetHeader(QWidget* parent, const QString& title, const QString& subtitle, const QString& badgeText) {
    // The row starts without a parent and belongs to the caller until it is added to a layout. The
    // labels are children of the given parent from the start.
    auto* row = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(textLine(title, parent, TavrixTypography::font(title2Size, QFont::Bold), Palette::textPrimary()));
    titles->addWidget(textLine(subtitle, parent, TavrixTypography::caption(), Palette::textSecondary()));
    row->addLayout(titles, 1);
    row->addWidget(badge(badgeText, parent), 0, Qt::AlignTop);
    return row;
}

} // namespace

GitHubSyncSettingsSheet::GitHubSyncSettingsSheet(TavrixModelSettingsManager& settings, QWidget* parent)
    : QDialog(parent), settings_(&settings) {
    setObjectName(QStringLiteral("githubSyncSettingsSheet"));
    setWindowTitle(QString::fromUtf8(title));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(640, 560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(48, 48, 48, 48);
    column->setSpacing(16);

    column->addLayout(sheetHeader(this, QString::fromUtf8(title),
                                  QStringLiteral("수동 실행은 고른 파일만 새 로컬 묶음에 복사합니다. GitHub·Halvo "
                                                 "전송과 자동 동기화는 아직 지원하지 않습니다."),
                                  QStringLiteral("로컬 수동 복사")));
    column->addWidget(gitHubSyncSettingsSheetDivider(this));

    // Section 1: the scope and the remote addresses.
    auto* scope = new QVBoxLayout;
    scope->setSpacing(12);
    scope->addWidget(textLine(QStringLiteral("1. 수동 선택 범위와 원격 주소 환경설정"), this,
                              TavrixTypography::font(TavrixTypography::captionSize, QFont::Bold),
                              Palette::textPrimary()));
    auto* picker = new QHBoxLayout;
    picker->setSpacing(0);
    picker->addWidget(
        textLine(QStringLiteral("저장소 유형"), this, TavrixTypography::caption(), Palette::textPrimary()));
    picker->addSpacing(8);
    // Clicks are handled for the group as a whole, and since it is not exclusive it never unchecks
    // the other segments itself. That is left to redraw, which compares each one with the stored
    // mode.
    modes_ = new QButtonGroup(this);
    modes_->setExclusive(false); // an unknown mode selects no segment
    const std::pair<const char*, const char*> segments[] = {
        {"vault_only", "개인/팀 LLM Vault 전용 저장소 (추천)"},
        {"full_workspace", "전체 시스템 프레임워크 저장소 (개발용)"},
        {"custom", "사용자 맞춤형 저장소 (Custom)"}};
    for (const auto& [value, label] : segments) {
        auto* segment = new QToolButton(this);
        segment->setText(QString::fromUtf8(label));
        segment->setCheckable(true);
        // The stored mode value travels with the button. The click handler and redraw both read
        // this property, so the visible label can change freely while the value must stay equal to
        // the strings compared in redraw and writeScopeField.
        segment->setProperty("syncMode", QString::fromLatin1(value));
        segment->setObjectName(QStringLiteral("githubSync.mode.") + QString::fromLatin1(value));
        modes_->addButton(segment);
        picker->addWidget(segment);
    }
    picker->addStretch(1);
    // This signal comes from clicks and not from setChecked, so the checks made by redraw do not
    // write the mode back.
    connect(modes_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* segment) {
        if (settings_) settings_->setSyncMode(segment->property("syncMode").toString());
    });
    scope->addLayout(picker);

    auto* fields = new QVBoxLayout;
    fields->setSpacing(6);
    auto* box = layerPanel(this, QStringLiteral("githubSyncScopeBox"));
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(10, 10, 10, 10);
    boxColumn->setSpacing(4);
    scopeLabel_ = textLine(QString(), box, TavrixTypography::font(caption2Size, QFont::Bold), Palette::textPrimary());
    scopeLabel_->setObjectName(QStringLiteral("githubSync.scopeLabel"));
    scopeHelp_ = textLine(QString(), box, TavrixTypography::font(caption2Size), Palette::textSecondary());
    scopeHelp_->setObjectName(QStringLiteral("githubSync.scopeHelp"));
    scopeField_ = roundedField(box, QString());
    scopeField_->setObjectName(QStringLiteral("githubSync.scopeField"));
    // textEdited reports typing only, whereas textChanged would also fire for the setText calls of
    // redraw and send the shown value back into the settings, possibly under a mode that has just
    // changed.
    connect(scopeField_, &QLineEdit::textEdited, this, &GitHubSyncSettingsSheet::writeScopeField);
    boxColumn->addWidget(scopeLabel_);
    boxColumn->addWidget(scopeHelp_);
    boxColumn->addWidget(scopeField_);
    fields->addWidget(box);

    auto* remoteRow = new QHBoxLayout;
    remoteRow->setSpacing(12);
    // The field parameter is a reference to the member pointer, so the call itself fills remote_
    // or branch_. The inner handler captures the setter by value because it runs long after this
    // helper and its arguments are gone.
    const auto pair = [this, remoteRow](const QString& label, QLineEdit*& field, const QString& placeholder,
                                        const char* name, void (Manager::*set)(const QString&)) {
        auto* stack = new QVBoxLayout;
        stack->setSpacing(4);
        stack->addWidget(textLine(label, this, TavrixTypography::font(caption2Size), Palette::textSecondary()));
        field = roundedField(this, placeholder);
        field->setObjectName(QString::fromLatin1(name));
        connect(field, &QLineEdit::textEdited, this, [this, set](const QString& value) {
            if (settings_) ((*settings_).*set)(value);
        });
        stack->addWidget(field);
        remoteRow->addLayout(stack, 1);
    };
    pair(QStringLiteral("원격 이름 (Remote):"), remote_, QStringLiteral("origin"), "githubSync.remote",
         &Manager::setGithubRemoteName);
    pair(QStringLiteral("대상 브랜치 (Branch):"), branch_, QStringLiteral("main"), "githubSync.branch",
         &Manager::setGithubBranch);
    fields->addLayout(remoteRow);
    scope->addLayout(fields);
    column->addLayout(scope);
    column->addWidget(gitHubSyncSettingsSheetDivider(this));

    // Section 2: the categories a manual copy may hold.
    auto* categories = new QVBoxLayout;
    categories->setSpacing(12);
    categories->addWidget(textLine(QStringLiteral("2. 수동 복사에서 허용할 범주"), this,
                                   TavrixTypography::font(TavrixTypography::captionSize, QFont::Bold),
                                   Palette::textPrimary()));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(8);
    // Makes a check box tied to one boolean setter. It listens to clicked rather than toggled,
    // since toggled also fires when redraw calls setChecked. The tint replaces the Highlight role
    // in this box's own palette and leaves other widgets unchanged.
    const auto toggle = [this](const QString& label, const char* name, void (Manager::*set)(bool), const QColor& tint) {
        auto* check = new QCheckBox(label, this);
        check->setObjectName(QString::fromLatin1(name));
        QPalette palette = check->palette();
        palette.setColor(QPalette::Highlight, tint);
        check->setPalette(palette);
        connect(check, &QCheckBox::clicked, this, [this, set](bool value) {
            if (settings_) ((*settings_).*set)(value);
        });
        return check;
    };
    skills_ = toggle(QStringLiteral("스킬 (Skills / Vault)"), "githubSync.syncSkills", &Manager::setSyncSkills,
                     Palette::actionPrimary());
    sessions_ = toggle(QStringLiteral("세션 대화록 (Sessions)"), "githubSync.syncSessions", &Manager::setSyncSessions,
                       Palette::actionPrimary());
    knowledge_ = toggle(QStringLiteral("지식/온톨로지 (Knowledge)"), "githubSync.syncKnowledge",
                        &Manager::setSyncKnowledge, Palette::actionPrimary());
    ledgers_ = toggle(QStringLiteral("의사결정/원장 (Ledgers)"), "githubSync.syncLedgers", &Manager::setSyncLedgers,
                      Palette::actionPrimary());
    grid->addWidget(skills_, 0, 0);
    grid->addWidget(sessions_, 0, 1);
    grid->addWidget(knowledge_, 1, 0);
    grid->addWidget(ledgers_, 1, 1);
    // The third column is empty and takes all the spare width, which keeps the two columns of
    // check boxes together at the leading side.
    grid->setColumnStretch(2, 1);
    categories->addLayout(grid);
    autoSync_ = toggle(QStringLiteral("자동 동기화 환경설정 (현재 실행 미지원)"), "githubSync.githubAutoSync",
                       &Manager::setGithubAutoSync, Palette::evidenceSignal());
    categories->addSpacing(4);
    categories->addWidget(autoSync_);
    column->addLayout(categories);
    column->addWidget(gitHubSyncSettingsSheetDivider(this));

    // The bundle operations with their status lines.
    auto* operations = layerPanel(this, QStringLiteral("githubSyncOperations"));
    auto* operationsRow = new QHBoxLayout(operations);
    operationsRow->setContentsMargins(10, 10, 10, 10);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    status_ =
        textLine(QString(), operations, TavrixTypography::font(11, QFont::Bold, TavrixTypography::Design::monospaced),
                 Palette::textPrimary());
    status_->setObjectName(QStringLiteral("githubSync.status"));
    lastSync_ = textLine(QString(), operations, TavrixTypography::font(caption2Size), Palette::textSecondary());
    lastSync_->setObjectName(QStringLiteral("githubSync.lastSyncTime"));
    lines->addWidget(status_);
    lines->addWidget(lastSync_);
    operationsRow->addLayout(lines, 1);
    menu_ = new QToolButton(operations);
    menu_->setObjectName(QStringLiteral("githubSync.operations"));
    menu_->setPopupMode(QToolButton::InstantPopup);
    // A tool button does not take ownership of the menu it is given, so the menu is made a child
    // of the button to be deleted with it.
    auto* items = new QMenu(menu_);
    items->addAction(QStringLiteral("파일을 골라 로컬에 복사"), this, [this] {
        if (settings_) settings_->triggerManualSync();
    });
    items->addAction(QStringLiteral("로컬 묶음 검사"), this, [this] {
        if (settings_) settings_->triggerBundleInspection();
    });
    items->addAction(QStringLiteral("로컬 묶음 가져오기"), this, [this] {
        if (settings_) settings_->triggerManualImport();
    });
    menu_->setMenu(items);
    operationsRow->addWidget(menu_, 0, Qt::AlignVCenter);
    column->addWidget(operations);
    column->addStretch(1);

    auto* bottom = new QHBoxLayout;
    auto* reset = new QPushButton(QStringLiteral("기본값 복원"), this);
    reset->setObjectName(QStringLiteral("githubSync.reset"));
    // Push buttons in a dialog are auto-default, so Return would trigger this one while it has the
    // focus. Turning that off keeps Return from restoring the defaults by accident.
    reset->setAutoDefault(false);
    tavrixButtonStyle(reset, true, false, false);
    connect(reset, &QPushButton::clicked, this, [this] {
        if (settings_) settings_->resetGitHubDefaults();
    });
    auto* save = new QPushButton(QStringLiteral("저장 및 닫기"), this);
    save->setObjectName(QStringLiteral("githubSync.save"));
    // Return pressed in one of the text fields triggers this button, which saves and closes the
    // sheet.
    save->setDefault(true);
    tavrixButtonStyle(save, true, true, false);
    connect(save, &QPushButton::clicked, this, [this] {
        // The edits are already in the settings object, as each control wrote its value when it
        // was used. This step only asks the object to save them, and the sheet then closes without
        // looking at a result.
        if (settings_) settings_->saveSettings();
        accept();
    });
    bottom->addWidget(reset);
    bottom->addStretch(1);
    bottom->addWidget(save);
    column->addLayout(bottom);

    connect(&settings, &Manager::changed, this, &GitHubSyncSettingsSheet::redraw);
    // The first fill has to come after every widget exists, because redraw uses them all without
    // checking, and before the size is taken below, so that the hint counts the real texts.
    redraw();
    // Never smaller than what the content needs.
    column->setSizeConstraint(QLayout::SetMinimumSize);
    // Width and height are compared separately: a hint of 600 by 700 against a minimum of 640 by
    // 560 opens the sheet at 640 by 700.
    resize(sizeHint().expandedTo(minimumSize()));
}

// Stores typed text in the setting that redraw shows for the same mode. vault_only has an address
// of its own, while full_workspace, custom and unknown modes share the other one, so an address
// typed under full_workspace is still there after switching to custom. The two methods must keep
// the same split, or typing would change one setting while the field shows another.
void GitHubSyncSettingsSheet::writeScopeField(const QString& text) {
    if (!settings_) return;
    if (settings_->syncMode() == QLatin1String("vault_only")) {
        settings_->setVaultRepoURL(text);
    } else {
        settings_->setGithubRepoURL(text);
    }
}

// Copies the complete settings state into the widgets and writes nothing back. The setters used
// here emit none of the signals the constructor connected, so a change signal cannot start a loop.
// It can run at any time and as often as needed.
void GitHubSyncSettingsSheet::redraw() {
    if (!settings_) return;
    const Manager& settings = *settings_;
    const QString mode = settings.syncMode();
    for (QAbstractButton* segment : modes_->buttons())
        segment->setChecked(segment->property("syncMode").toString() == mode);

    // Exact, case-sensitive choice of the box; anything else is the custom one.
    if (mode == QLatin1String("vault_only")) {
        scopeLabel_->setText(QStringLiteral("나만의 LLM 자산 전용 GitHub 저장소 URL:"));
        scopeHelp_->setText(QStringLiteral(
            "로컬 복사는 네 범주의 파일 중 직접 고른 것만 포함합니다. GitHub 전송은 아직 지원하지 않습니다."));
        // Needed on the way back from a custom or unknown mode, whose branch hides this label.
        scopeHelp_->setVisible(true);
        scopeField_->setPlaceholderText(QStringLiteral("https://github.com/<사용자ID>/my-llm-vault.git"));
        showText(scopeField_, settings.vaultRepoURL());
    } else if (mode == QLatin1String("full_workspace")) {
        scopeLabel_->setText(QStringLiteral("Tavrix 전체 개발 작업공간 저장소 URL:"));
        scopeHelp_->setText(QStringLiteral(
            "이 범위에서도 직접 고른 파일만 로컬에 복사합니다. 작업공간 전체를 자동으로 수집하지 않습니다."));
        scopeHelp_->setVisible(true);
        // The length is passed along with the data, so the constant does not have to end in a null
        // character.
        scopeField_->setPlaceholderText(
            QString::fromUtf8(ModelSettingsText::defaultGitHubRepoURL.data(),
                              static_cast<qsizetype>(ModelSettingsText::defaultGitHubRepoURL.size())));
        showText(scopeField_, settings.githubRepoURL());
    } else {
        scopeLabel_->setText(QStringLiteral("맞춤형 저장소 URL:"));
        scopeHelp_->clear();
        scopeHelp_->setVisible(false);
        scopeField_->setPlaceholderText(QStringLiteral("https://github.com/<조직 또는 사용자>/<저장소이름>.git"));
        showText(scopeField_, settings.githubRepoURL());
    }
    showText(remote_, settings.githubRemoteName());
    showText(branch_, settings.githubBranch());
    skills_->setChecked(settings.syncSkills());
    sessions_->setChecked(settings.syncSessions());
    knowledge_->setChecked(settings.syncKnowledge());
    ledgers_->setChecked(settings.syncLedgers());
    autoSync_->setChecked(settings.githubAutoSync());

    status_->setText(QStringLiteral("상태: ") + settings.syncStatusMessage());
    const auto& last = settings.lastSyncTime();
    // Before the first recorded time the line is hidden and empty, so it takes no room under the
    // status.
    lastSync_->setVisible(last.has_value());
    lastSync_->setText(last ? QStringLiteral("마지막 검증된 로컬 복사·가져오기 시각: ") + *last : QString());
    // While an operation runs, the button shows the busy text and is disabled, so no second
    // operation can be started from this menu. The style is applied again on each redraw because
    // it depends on the same flag.
    const bool busy = settings.isSyncing();
    menu_->setText(QString::fromUtf8(busy ? menuBusy : menuIdle));
    menu_->setEnabled(!busy);
    tavrixButtonStyle(menu_, !busy, true, false);
}

bool GitHubSyncSettingsSheet::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // A status that wraps onto more lines makes the sheet taller instead of squeezing the rows
    // above it: a window's minimum size does not follow wrapped text on its own. The layout has
    // already taken the request when it reaches the sheet.
    if (event->type() == QEvent::LayoutRequest) {
        if (auto* column = layout()) {
            // Asks for the height the layout needs at the present width. The sheet only grows: at
            // a height of 700 a need of 740 makes it 740, and a shorter status later leaves it
            // there. After the resize the need no longer exceeds the height, so a repeated request
            // changes nothing.
            const int needed = column->totalHeightForWidth(width());
            if (needed > height()) resize(width(), needed);
        }
    }
    return handled;
}

} // namespace tavrix
