/*
 * Lets the person edit four folder paths held by the model settings manager, one row per folder.
 * An edit or a chosen folder goes through the row's setter into the manager, and the manager's
 * changed signal brings each row back through redraw and check. Disk work runs in GuiWorker on
 * copies of the text and home folder, and its answer reaches show only if the field still holds
 * the same text. The sheet builds the rows from a table, and its buttons call the manager directly
 * instead of touching the fields.
 */
#include "app/settings/StorageDirectoriesSettingsSheet.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/settings/TavrixModelSettingsManager.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/settings/ModelSettings.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

namespace tavrix {
namespace {

namespace Palette = TavrixDesign::Palette;
using Manager = TavrixModelSettingsManager;

constexpr qreal storageDirectoriesSettingsSheetCaption2Size = 10;
constexpr qreal storageDirectoriesSettingsSheetTitle2Size = 17;
constexpr int storageDirectoriesSettingsSheetSymbolSize = 14;

// HexArgb writes the colour as #AARRGGBB, which keeps its transparency in the style sheet.
QString storageDirectoriesSettingsSheetColorRule(const QColor& color) {
    return QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb));
}

QLabel* storageDirectoriesSettingsSheetTextLine(const QString& text, QWidget* parent, const QFont& font,
                                                const QColor& color) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(storageDirectoriesSettingsSheetColorRule(color));
    label->setWordWrap(true);
    return label;
}

// The symbol's name is stored as a property because a pixmap alone does not tell which symbol it
// shows; setSymbol has to update both together.
QLabel* symbol(const QString& name, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(TavrixIcons::tinted(name, color, storageDirectoriesSettingsSheetSymbolSize));
    label->setProperty(TavrixIcons::symbolProperty, name);
    return label;
}

void setSymbol(QLabel* label, const QString& name, const QColor& color) {
    label->setPixmap(TavrixIcons::tinted(name, color, storageDirectoriesSettingsSheetSymbolSize));
    label->setProperty(TavrixIcons::symbolProperty, name);
}

QFrame* storageDirectoriesSettingsSheetDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::borderSubtle().name(QColor::HexArgb)));
    return line;
}

// One line of the table in the sheet's constructor. The texts point at string literals, with title
// and description in UTF-8 and the icon name in Latin-1. subPath only builds the placeholder shown
// in an empty field; it is not written to the settings.
struct RowSpec {
    const char* title;
    const char* description;
    const char* icon;
    DirectoryItemRow::Getter path;
    DirectoryItemRow::Setter setPath;
    const char* subPath;
};

} // namespace

// exec() runs its own event loop until the panel closes, so other events are handled meanwhile and
// a caller must test its guarded pointers again afterwards. A confirmed panel with no selection
// counts as cancelled.
std::optional<QString> runDirectoryPanel(const DirectoryPanelRequest& request) {
    QFileDialog panel(QApplication::activeWindow(), request.title);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    panel.setLabelText(QFileDialog::Accept, request.prompt);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
    return panel.selectedFiles().constFirst();
}

// Builds the widgets first, then connects them, and ends with redraw(), which fills the field and
// starts the first existence check. Getter and setter are kept as functions taking the manager, so
// one row class serves any path property. The panel starts as runDirectoryPanel and can be
// replaced later.
DirectoryItemRow::DirectoryItemRow(const QString& title, const QString& description, const QString& icon, Getter path,
                                   Setter setPath, TavrixModelSettingsManager& settings, const QString& defaultPath,
                                   QWidget* parent)
    : QWidget(parent), title_(title), settings_(&settings), path_(std::move(path)), setPath_(std::move(setPath)),
      panel_(runDirectoryPanel) {
    setObjectName(QStringLiteral("directoryItemRow"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("DirectoryItemRow { background: %1; border-radius: 8px; }")
                      .arg(Palette::layerBackground().name(QColor::HexArgb)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);

    auto* heading = new QHBoxLayout;
    heading->addWidget(symbol(icon, Palette::textPrimary(), this));
    heading->addWidget(
        storageDirectoriesSettingsSheetTextLine(
            title, this, TavrixTypography::font(TavrixTypography::captionSize, QFont::Bold), Palette::textPrimary()),
        1);
    auto* statusGroup = new QHBoxLayout;
    statusGroup->setSpacing(4);
    statusIcon_ = new QLabel(this);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("directoryItemRow.status"));
    status_->setFont(TavrixTypography::font(storageDirectoriesSettingsSheetCaption2Size, QFont::Bold));
    create_ = new QPushButton(QStringLiteral("생성"), this);
    create_->setObjectName(QStringLiteral("directoryItemRow.create"));
    create_->setFont(TavrixTypography::font(storageDirectoriesSettingsSheetCaption2Size));
    // Push buttons inside a dialog are auto-default unless told otherwise, and Return could then
    // press this one instead of the sheet's save button.
    create_->setAutoDefault(false);
    statusGroup->addWidget(statusIcon_);
    statusGroup->addWidget(status_);
    statusGroup->addWidget(create_);
    heading->addLayout(statusGroup);
    column->addLayout(heading);
    column->addWidget(storageDirectoriesSettingsSheetTextLine(
        description, this, TavrixTypography::font(storageDirectoriesSettingsSheetCaption2Size),
        Palette::textSecondary()));

    auto* pathLine = new QHBoxLayout;
    pathLine->setSpacing(6);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("directoryItemRow.path"));
    field_->setFont(
        TavrixTypography::font(TavrixTypography::captionSize, QFont::Normal, TavrixTypography::Design::monospaced));
    // Visible only while the field is empty, so an empty stored path shows the default location
    // without that location becoming the value.
    field_->setPlaceholderText(defaultPath);
    choose_ = new QPushButton(QStringLiteral("폴더 선택…"), this);
    choose_->setObjectName(QStringLiteral("directoryItemRow.choose"));
    choose_->setFont(TavrixTypography::font(storageDirectoriesSettingsSheetCaption2Size));
    choose_->setAutoDefault(false);
    pathLine->addWidget(field_, 1);
    pathLine->addWidget(choose_);
    column->addLayout(pathLine);

    // The status stays empty until the first answer comes back.
    statusIcon_->hide();
    status_->hide();
    create_->hide();

    // Only typing raises textEdited; the setText in redraw does not, so a refresh is not written
    // back to the manager.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& value) {
        if (settings_) setPath_(*settings_, value);
    });
    connect(choose_, &QPushButton::clicked, this, &DirectoryItemRow::chooseDirectory);
    // Text and home folder are read here on the GUI thread and copied into the job, so the worker
    // touches no widget or manager. If creation fails nothing is emitted, and the row keeps its
    // missing status and the create button.
    connect(create_, &QPushButton::clicked, this, [this] {
        if (!settings_) return;
        const QString text = field_->text();
        const std::filesystem::path home = settings_->homeFolder();
        GuiWorker::run(
            this, [text, home] { return ModelSettings::createDirectory(text.toStdString(), home); },
            [this](bool created) {
                // The manager's change notice makes every row ask again.
                if (created && settings_) Q_EMIT settings_->changed();
            });
    });
    // The signal does not say which path changed, so each emission makes every row read its own
    // path and check the disk again.
    connect(&settings, &Manager::changed, this, &DirectoryItemRow::redraw);
    redraw();
}

void DirectoryItemRow::chooseDirectory() {
    if (!panel_ || !settings_) return;
    const auto chosen = panel_({title_ + QStringLiteral(" 폴더 선택"), QStringLiteral("선택")});
    // settings_ is tested a second time because the manager may have been destroyed while the
    // panel was open. The field is not set here; it follows through the changed signal and
    // redraw().
    if (chosen && settings_) setPath_(*settings_, *chosen);
}

// The check runs even when the text is the same, because a folder may have been created under an
// unchanged path. Equal text is not set again, which leaves the cursor where the person is typing.
void DirectoryItemRow::redraw() {
    if (!settings_) return;
    const QString value = path_(*settings_);
    if (field_->text() != value) field_->setText(value);
    check();
}

// Earlier checks are not cancelled. After typing "/a" and then "/ab" two jobs may be under way;
// the answer for "/a" is dropped because the field now holds "/ab". Until the newer answer arrives
// the previous status stays visible, and answeredText_ tells which text it belongs to.
void DirectoryItemRow::check() {
    if (!settings_) return;
    const QString text = field_->text();
    const std::filesystem::path home = settings_->homeFolder();
    GuiWorker::run(
        this, [text, home] { return ModelSettings::doesDirectoryExist(text.toStdString(), home); },
        [this, text](bool exists) {
            // An answer about an older text is stale.
            if (field_->text() == text) show(text, exists);
        });
}

// Changes the stored answer, icon, wording, colour and create button in one place so they cannot
// disagree. The labels start hidden, so the first answer also makes them visible. This overload
// hides QWidget::show() inside the class, so a plain show() on a DirectoryItemRow pointer does not
// compile.
void DirectoryItemRow::show(const QString& text, bool exists) {
    shown_ = exists;
    answeredText_ = text;
    const QColor color = exists ? Palette::pass() : Palette::warn();
    setSymbol(statusIcon_,
              exists ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"),
              color);
    status_->setText(exists ? QStringLiteral("디렉토리 확인됨") : QStringLiteral("디렉토리 없음"));
    status_->setStyleSheet(storageDirectoriesSettingsSheetColorRule(color));
    statusIcon_->show();
    status_->show();
    create_->setVisible(!exists);
}

StorageDirectoriesSettingsSheet::StorageDirectoriesSettingsSheet(TavrixModelSettingsManager& settings, QWidget* parent)
    : QDialog(parent), settings_(&settings) {
    setObjectName(QStringLiteral("storageDirectoriesSettingsSheet"));
    setWindowTitle(QString::fromUtf8(title));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(680, 620);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(48, 48, 48, 48);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(storageDirectoriesSettingsSheetTextLine(
        QString::fromUtf8(title), this, TavrixTypography::font(storageDirectoriesSettingsSheetTitle2Size, QFont::Bold),
        Palette::textPrimary()));
    titles->addWidget(storageDirectoriesSettingsSheetTextLine(
        QStringLiteral("사전, Vossel RAG 지식베이스, 스킬, 세션 대화기록이 저장되는 로컬 디렉토리를 "
                       "자유롭게 지정합니다."),
        this, TavrixTypography::caption(), Palette::textSecondary()));
    header->addLayout(titles, 1);
    auto* badge = new QLabel(QStringLiteral("로컬 SoT 저장소"), this);
    badge->setFont(TavrixTypography::font(TavrixTypography::captionSize, QFont::Bold));
    // The badge background is its text colour at 15 percent opacity: 0.15 of 255 is about 38, so
    // the style sheet colour starts with #26.
    QColor fill = Palette::evidenceSignal();
    fill.setAlphaF(0.15);
    badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 9px; padding: 4px 8px;")
                             .arg(Palette::evidenceSignal().name(QColor::HexArgb), fill.name(QColor::HexArgb)));
    header->addWidget(badge, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addWidget(storageDirectoriesSettingsSheetDivider(this));

    // Table order is display order and also the order of rows(), and the numbers in the titles
    // follow it. The member function pointers convert to the row's Getter and Setter, with the
    // manager as first argument.
    const RowSpec specs[] = {
        {"1. 사전 및 컨셉맵 (Glossary / Concept Map)",
         "도메인 용어 사전, 정본 개념 관계도(concept-map.md), 공용 온톨로지 파일 저장 디렉토리", "books.vertical",
         &Manager::dictionaryDirPath, &Manager::setDictionaryDirPath, "references"},
        {"2. 로컬 지식 검색 베이스 (Vector DB / Embeddings)",
         "지식 검색(RAG) 색인, 벡터 임베딩 캐시 및 로컬 시맨틱 검색 데이터베이스 저장 디렉토리 (내부 이름 Vossel)",
         "cpu", &Manager::vosselRAGDirPath, &Manager::setVosselRAGDirPath, "knowledge/vossel"},
        {"3. 스킬 및 도구 저장소 (Skills Vault & Executable Tools)",
         "프롬프트 스킬(SKILL.md), 자동화 실행 스크립트(scripts/), 멱등 검증기 저장 디렉토리", "wrench.and.screwdriver",
         &Manager::skillsDirPath, &Manager::setSkillsDirPath, "skills"},
        {"4. 대화 세션 기록 및 실행 장부 (Sessions / Transcripts / Ledgers)",
         "LLM과의 대화 세션 전문(transcript.jsonl), 실행 텔레메트리, 의사결정 원장(self-healing-ledger.jsonl) 저장 "
         "디렉토리",
         "doc.text.magnifyingglass", &Manager::sessionLogsDirPath, &Manager::setSessionLogsDirPath, "runs"},
    };
    const std::filesystem::path dataRoot =
        NativeRuntimeDataRoot::applicationSupportRoot(processEnvironment()) / NativeRuntimeDataRoot::productFolderName;
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* list = new QWidget(scroll);
    auto* rowsColumn = new QVBoxLayout(list);
    rowsColumn->setContentsMargins(0, 4, 0, 4);
    rowsColumn->setSpacing(14);
    // Each row is a child of list and is deleted with it; rows_ holds plain pointers for rows()
    // and setDirectoryPanel. Joining dataRoot with "knowledge/vossel", for example, gives the
    // second row's placeholder.
    for (const RowSpec& spec : specs) {
        auto* row = new DirectoryItemRow(QString::fromUtf8(spec.title), QString::fromUtf8(spec.description),
                                         QString::fromLatin1(spec.icon), spec.path, spec.setPath, settings,
                                         QString::fromStdString((dataRoot / spec.subPath).string()), list);
        rows_.push_back(row);
        rowsColumn->addWidget(row);
    }
    // Takes up spare height, so the rows stay together at the top when the sheet is taller than
    // they need.
    rowsColumn->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    column->addWidget(storageDirectoriesSettingsSheetDivider(this));

    auto* bottom = new QHBoxLayout;
    auto* reset = new QPushButton(QStringLiteral("기본값 복원"), this);
    reset->setObjectName(QStringLiteral("storageDirectories.reset"));
    reset->setAutoDefault(false);
    tavrixButtonStyle(reset, true, false, false);
    // No field is cleared here; the rows show the restored paths when the manager emits changed.
    connect(reset, &QPushButton::clicked, this, [this] {
        if (settings_) settings_->resetLocalDirectoriesDefaults();
    });
    auto* save = new QPushButton(QStringLiteral("저장 및 닫기"), this);
    save->setObjectName(QStringLiteral("storageDirectories.save"));
    save->setDefault(true);
    tavrixButtonStyle(save, true, true, false);
    // The edits are already in the manager by now, so this asks it to save and then closes the
    // sheet. Closing the sheet another way skips the save but does not take the edits back out of
    // the manager.
    connect(save, &QPushButton::clicked, this, [this] {
        if (settings_) settings_->saveSettings();
        accept();
    });
    bottom->addWidget(reset);
    bottom->addStretch(1);
    bottom->addWidget(save);
    column->addLayout(bottom);
    // Never smaller than what the content needs.
    column->setSizeConstraint(QLayout::SetMinimumSize);
    // expandedTo takes the larger value for each side: with a minimum of 680 × 620, a hint of 600
    // × 700 gives 680 × 700.
    resize(sizeHint().expandedTo(minimumSize()));
}

// Each row receives its own copy of the function, so state captured by value is not shared between
// rows.
void StorageDirectoriesSettingsSheet::setDirectoryPanel(const DirectoryPanel& panel) {
    for (DirectoryItemRow* row : rows_)
        row->setDirectoryPanel(panel);
}

} // namespace tavrix
