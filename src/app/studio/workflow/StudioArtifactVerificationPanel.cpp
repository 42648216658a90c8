/*
 * Draws the form for checking one role's files and passes what the person does to the controller.
 * It keeps no choices of its own: typed paths, folder, message and receipt live in the controller,
 * and refresh() redraws from there after the controller or the store signals a change. Actions
 * that alter a choice invalidate the old result before writing the new value. Parts that come and
 * go (criteria, connect row, receipt) are rebuilt only when what they show has changed.
 */
#include "app/studio/workflow/StudioArtifactVerificationPanel.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/design/AccessibleActionButton.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/studio/workflow/StudioArtifactVerificationController.hpp"

#include <QDateTime>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;
using StudioViewKit::text;
using Design = TavrixTypography::Design;
using ArtifactVerificationPanelController = StudioArtifactVerificationController;

namespace {

// Plain text matters because criterion IDs, file paths and messages pass through here; with
// QLabel's automatic format, text that looks like markup would be rendered instead of shown.
QLabel* artifactVerificationPanelLine(const QString& content, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* secondary(const QString& content, QWidget* parent) {
    auto* label = artifactVerificationPanelLine(content, TavrixTypography::font(12), parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Palette::textSecondary());
    label->setPalette(palette);
    return label;
}

// Constructing the layout with the host installs it there, so the host must not have a layout yet.
QVBoxLayout* artifactVerificationPanelColumn(QWidget* host, int spacing) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The system's folder dialog: one folder, or none when the person cancels.
std::vector<std::filesystem::path> systemFolderChooser(QWidget* parent) {
    const auto chosen =
        QFileDialog::getExistingDirectory(parent, text("검사할 폴더 선택"), QString(), QFileDialog::ShowDirsOnly);
    // The dialog returns an empty string on cancel, which becomes an empty list. chooseFolder()
    // takes that as no change.
    if (chosen.isEmpty()) return {};
    return {std::filesystem::path(chosen.toStdString())};
}

// The observation time in the locale's short date and its time with seconds.
QString observedAt(const WallTime& when) {
    // QDateTime takes milliseconds since the epoch, so finer parts of the time are cut off.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const auto local = QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
    const QLocale locale;
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Short time formats usually lack seconds: "HH:mm" becomes "HH:mm:ss", and "h:mm AP" becomes
    // "h:mm:ss AP". A format that already has them is left alone, so they are not added twice.
    if (!timeFormat.contains(QLatin1Char('s'))) timeFormat.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), timeFormat);
}

} // namespace

// The controller must not be null, as it is dereferenced at once. An empty chooser selects the
// system dialog; passing one replaces it. The fixed widgets must all exist before the closing
// refresh(), which writes to them without testing.
StudioArtifactVerificationPanel::StudioArtifactVerificationPanel(StudioArtifactVerificationController* controller,
                                                                 FolderChooser chooser, QWidget* parent)
    : QWidget(parent), controller_(controller), chooser_(chooser ? std::move(chooser) : systemFolderChooser) {
    // The panel becomes the owner, so the controller is deleted with it.
    controller->setParent(this);
    const auto& roleID = controller->roleID();
    applyStudioAccessibility(this, {StudioViewKit::text("artifact-check.panel." + roleID)});
    setFont(TavrixTypography::font(12));
    auto* rows = artifactVerificationPanelColumn(this, 8);

    auto* title =
        artifactVerificationPanelLine(text("선택한 파일 검사"), TavrixTypography::font(13, QFont::DemiBold), this);
    rows->addWidget(title);
    rows->addWidget(artifactVerificationPanelLine(
        text("검사할 폴더와 기준별 상대 경로를 직접 선택하세요. 검사 버튼을 눌러야 읽습니다. 민감한 "
             "파일은 선택하지 마세요."),
        TavrixTypography::font(12), this));

    folder_ = new QPushButton(text("검사할 폴더 선택"), this);
    applyStudioAccessibility(folder_,
                             {StudioViewKit::text("artifact-check.folder." + roleID), text("검사할 폴더 선택")});
    connect(folder_, &QPushButton::clicked, this, &StudioArtifactVerificationPanel::chooseFolder);
    rows->addWidget(folder_, 0, Qt::AlignLeft);

    root_ = artifactVerificationPanelLine({}, TavrixTypography::font(12), this);
    root_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    applyStudioAccessibility(root_, {StudioViewKit::text("artifact-check.root." + roleID)});
    rows->addWidget(root_);

    // A fixed host keeps the place of the criteria between the folder and the check button, while
    // rebuildCriteria() swaps the widget inside it. The receipt host below does the same for the
    // receipt.
    auto* criteriaHost = new QWidget(this);
    criteriaHost_ = artifactVerificationPanelColumn(criteriaHost, 8);
    rows->addWidget(criteriaHost);

    verify_ = new QPushButton(text("파일 검사"), this);
    applyStudioAccessibility(verify_, {StudioViewKit::text("artifact-check.verify." + roleID), text("파일 검사")});
    connect(verify_, &QPushButton::clicked, this, &StudioArtifactVerificationPanel::startCheck);
    rows->addWidget(verify_, 0, Qt::AlignLeft);

    status_ = artifactVerificationPanelLine({}, TavrixTypography::font(12), this);
    applyStudioAccessibility(status_, {StudioViewKit::text("artifact-check.status." + roleID)});
    rows->addWidget(status_);

    auto* receiptHost = new QWidget(this);
    receiptHost_ = artifactVerificationPanelColumn(receiptHost, 4);
    rows->addWidget(receiptHost);

    message_ = artifactVerificationPanelLine({}, TavrixTypography::font(12), this);
    rows->addWidget(message_);
    rows->addWidget(secondary(text("파일당 최대 4,096바이트의 JSON만 검사합니다. 파일을 수정하지 않으며 검사 후 "
                                   "변경·실제 효과·업무 완료는 보장하지 않습니다."),
                              this));

    connect(controller, &ArtifactVerificationPanelController::changed, this, &StudioArtifactVerificationPanel::refresh);
    // Whether a check may start also depends on the store: execution, session restore, role states
    // and receipts. Those change without the controller's own signal, so without these connections
    // the buttons and the receipt would go stale.
    if (auto* store = controller->store()) {
        connect(&store->execution(), &StudioExecution::isExecutingChanged, this,
                &StudioArtifactVerificationPanel::refresh);
        connect(&store->history(), &StudioSessionHistory::isRestoringSessionChanged, this,
                &StudioArtifactVerificationPanel::refresh);
        for (auto changed : {&StudioWorkflowSession::agentWorkflowStatesChanged,
                             &StudioWorkflowSession::agentWorkflowArtifactReceiptsChanged})
            connect(&store->workflow(), changed, this, &StudioArtifactVerificationPanel::refresh);
    }
    // Fills the empty labels and builds the criteria for the first time.
    refresh();
}

// Runs before QObject deletes the children, so the controller and the widgets still exist, and the
// signal sent by invalidate() reaches a whole panel. Closing the panel therefore stops the read,
// discards its answer and, while the run is current, withdraws the role's artifact observations
// from the store.
StudioArtifactVerificationPanel::~StudioArtifactVerificationPanel() {
    if (readTask_) readTask_->request_stop();
    if (controller_) controller_->invalidate();
}

// --- actions ---------------------------------------------------------------------------------------

void StudioArtifactVerificationPanel::chooseFolder() {
    // Choosing a folder is refused during a read, because the invalidation that follows would
    // throw that read's answer away.
    if (!controller_ || controller_->isReading() || !controller_->isCurrent()) return;
    std::vector<std::filesystem::path> chosen;
    try {
        chosen = chooser_(this);
    } catch (...) {
        GuiWorker::logFailure("artifact folder chooser", std::current_exception());
        // The chooser failed: folder, paths and any shown receipt stay; only the message says so.
        if (controller_) controller_->setMessage(chooserFailed);
        return;
    }
    // Cancelling leaves folder, message and receipt untouched.
    if (!controller_ || chosen.empty()) return;
    // The published receipt belongs to the former folder, and receipt() would not notice the
    // difference. This also clears the message of an earlier chooser failure.
    controller_->invalidate();
    controller_->setRoot(chosen.front());
}

void StudioArtifactVerificationPanel::startCheck() {
    if (!controller_) return;
    // Kept as a member so that the destructor can stop this check; the controller gets only the
    // token.
    readTask_.emplace();
    controller_->verify(StudioArtifactFileReader::live, readTask_->get_token());
}

void StudioArtifactVerificationPanel::startConnect() {
    if (!controller_) return;
    readTask_.emplace();
    // Only the snapshot reader is passed; the controller adds the plain one.
    controller_->verifyAndConnect(StudioArtifactFileReader::snapshot, readTask_->get_token());
}

// --- drawing ---------------------------------------------------------------------------------------

void StudioArtifactVerificationPanel::rebuildCriteria() {
    StudioViewKit::retire(criteria_);
    // The fields belonged to the block just retired. Nothing typed is lost, since refresh() fills
    // the new fields from the controller's paths.
    pathFields_.clear();
    auto& controller = *controller_;
    const auto contract = controller.contract();
    // An empty string stands for no contract. refresh() makes the same comparison, so the notice
    // below is built once and not on every signal.
    shownContract_ = contract ? contract->sha256() : std::string();
    auto* host = criteriaHost_->parentWidget();
    criteria_ = new QWidget(host);
    auto* rows = artifactVerificationPanelColumn(criteria_, 8);
    if (!contract) {
        rows->addWidget(artifactVerificationPanelLine(
            text("현재 완료 기준이 없거나 역할 계획이 바뀌었습니다. 역할을 다시 여세요."), font(), criteria_));
    } else {
        for (const auto& criterion : contract->criteria()) {
            auto* block = new QWidget(criteria_);
            auto* blockRows = artifactVerificationPanelColumn(block, 4);
            blockRows->addWidget(artifactVerificationPanelLine(
                StudioViewKit::text(criterion.criterionID) + text(" · ") + StudioViewKit::text(criterion.artifactID),
                font(), block));
            auto* field = new QLineEdit(block);
            field->setPlaceholderText(text("폴더 안의 상대 경로 · 예: result.json"));
            applyStudioAccessibility(
                field, {StudioViewKit::text("artifact-check.path." + controller.roleID() + "." + criterion.criterionID),
                        StudioViewKit::text(criterion.criterionID) + text(" 검사 파일 상대 경로")});
            // Copied because the contract is local to this function, while the handler lives as
            // long as the field.
            const auto criterionID = criterion.criterionID;
            // textEdited fires for the person's edits only. With textChanged, the setText() in
            // refresh() would count as an edit and invalidate the result again.
            connect(field, &QLineEdit::textEdited, this, [this, criterionID](const QString& typed) {
                if (!controller_) return;
                // The receipt was made for the former paths, and receipt() does not compare paths.
                controller_->invalidate();
                controller_->setPath(criterionID, typed.toStdString());
            });
            blockRows->addWidget(field);
            pathFields_[criterionID] = field;
            rows->addWidget(block);
        }
    }
    criteriaHost_->addWidget(criteria_);
}

void StudioArtifactVerificationPanel::refresh() {
    if (!controller_) return;
    auto& controller = *controller_;
    const auto& roleID = controller.roleID();
    const auto contract = controller.contract();
    // Compared by digest so that ordinary refreshes, which follow every keystroke, keep the
    // existing fields and their focus. A new contract, or the loss of one, brings a rebuild.
    if (!criteria_ || shownContract_ != (contract ? contract->sha256() : std::string())) rebuildCriteria();

    const bool reading = controller.isReading();
    folder_->setEnabled(!reading && controller.isCurrent());
    root_->setText(controller.root() ? QString::fromStdString(controller.root()->string()) : text("폴더 미선택"));
    for (const auto& [criterionID, field] : pathFields_) {
        if (!field) continue;
        const auto found = controller.paths().find(criterionID);
        // A criterion without a stored path shows an empty field. Stored paths of criteria the
        // contract no longer lists have no field here.
        const auto shown = found == controller.paths().end() ? QString() : StudioViewKit::text(found->second);
        if (field->text() != shown) field->setText(shown);
        field->setEnabled(!reading);
    }
    verify_->setText(reading ? text("파일 읽는 중…") : text("파일 검사"));
    // Asks the same conditions that the controller tests again on the click, so the button
    // reflects them but does not enforce them.
    verify_->setEnabled(controller.canVerify());

    // The connect row exists only while some role waits for this role's files.
    if (controller.hasSnapshotConsumers()) {
        if (!connect_) {
            // The cast holds because the constructor gave the panel a QVBoxLayout.
            auto* layout = static_cast<QVBoxLayout*>(this->layout());
            // The position is looked up at insertion. With the constructor's order the check
            // button is at 5, so the connect button goes to 6 and its note to 7, which moves the
            // status line from 6 to 8.
            const int at = layout->indexOf(verify_) + 1;
            connect_ = new AccessibleActionButton(
                text("검사 후 후속 입력으로 연결"), StudioViewKit::text("artifact-check.connect-inputs." + roleID),
                false, false, [this] { startConnect(); }, this);
            connect_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            connectNote_ =
                secondary(text("검사 시점의 고정값만 연결합니다. 경로 변경·화면 이탈·재시작 시 다시 검사해야 "
                               "합니다. 후속 실행은 별도 승인합니다."),
                          this);
            layout->insertWidget(at, connect_, 0, Qt::AlignLeft);
            layout->insertWidget(at + 1, connectNote_);
        }
        connect_->setEnabled(controller.canConnectInputs());
    } else {
        // Both go together, so the row is made anew if a waiting role appears later.
        StudioViewKit::retire(connect_);
        StudioViewKit::retire(connectNote_);
    }

    // Read once, so the status line and the block below describe the same receipt.
    const auto receipt = controller.receipt();
    status_->setText(StudioViewKit::text(ArtifactVerificationPanelController::statusLabel(
        receipt ? std::optional<std::string>(receipt->status) : std::nullopt)));
    // The receipt block is built again only when the receipt shown changes.
    if (receipt != shownReceipt_) {
        // When the receipt has gone, the old block is removed and none follows. When it was
        // replaced, the step below builds a new one, which relies on the view pointer being empty
        // after this call.
        StudioViewKit::retire(receiptView_);
        shownReceipt_ = receipt;
    }
    if (receipt && !receiptView_) {
        auto* host = receiptHost_->parentWidget();
        receiptView_ = new QWidget(host);
        auto* rows = artifactVerificationPanelColumn(receiptView_, 4);
        rows->addWidget(
            artifactVerificationPanelLine(text("관찰 시각: ") + observedAt(receipt->observedAt), font(), receiptView_));
        for (const auto& check : receipt->checks) {
            rows->addWidget(artifactVerificationPanelLine(
                StudioViewKit::text(check.criterionID) + text(": ") +
                    StudioViewKit::text(ArtifactVerificationPanelController::reasonLabel(check.reason)),
                font(), receiptView_));
            // A digest line appears only for checks that carry one, and its text can be selected
            // for copying.
            if (check.fileSHA256) {
                auto* digest = artifactVerificationPanelLine(
                    text("SHA-256: ") + StudioViewKit::text(*check.fileSHA256),
                    TavrixTypography::font(11, QFont::Normal, Design::monospaced), receiptView_);
                digest->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
                rows->addWidget(digest);
            }
        }
        receiptHost_->addWidget(receiptView_);
    }
    message_->setText(controller.message() ? StudioViewKit::text(*controller.message()) : QString());
    // Hidden when there is no message, so that the empty label takes no room in the column.
    message_->setVisible(controller.message().has_value());
}

} // namespace tavrix
