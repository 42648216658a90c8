// Compiled alone, not in a unity batch: its classes hold members of file-local types, which gcc warns about inside a
// batch.
#include "app/studio/conversation/StudioExecutionApprovalView.hpp"

#include "app/design/AccessibleActionButton.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/ShownLog.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/studio/conversation/StudioSkillSourceDetails.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;
using StudioViewKit::text;

namespace {

// A scroll area as tall as its content, up to a limit.
class FittingScrollArea : public QScrollArea {
  public:
    explicit FittingScrollArea(int limit) : limit_(limit) {
        // The content takes the viewport's width, so long text wraps instead of running off
        // sideways. That makes its height depend on the width, which is why sizeHint asks for
        // heightForWidth.
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setMaximumHeight(limit);
        viewport()->setAutoFillBackground(false);
    }

    // The wanted height follows the content until it reaches the limit: with a limit of 300,
    // content 120 tall asks for 120 and content 420 tall asks for 300 and scrolls the rest.
    [[nodiscard]] QSize sizeHint() const override {
        const QWidget* content = widget();
        if (content == nullptr) return QScrollArea::sizeHint();
        // A viewport without a width yet falls back to the content's own preferred width, so the
        // height is never worked out for a width of zero.
        const int width = viewport()->width() > 0 ? viewport()->width() : content->sizeHint().width();
        const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
        return {content->sizeHint().width(), std::min(height, limit_)};
    }
    // It gives way first when room is short, down to a few lines, so the title, the effect line
    // and the buttons below it stay in view.
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, std::min(sizeHint().height(), 56)}; }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        // A new width can wrap the text onto more or fewer lines, so the layout is told to ask for
        // the size hint again; otherwise the box would keep the height of the old width.
        updateGeometry();
    }

  private:
    int limit_;
};

// Where each scope row stands: its line, the pair it takes on that line (0 or 1), and whether
// its value runs across the rest of the line. In the order of `scopeRows`.
struct GridPlace {
    // `line` is the grid row. `pair` picks the columns: pair 0 uses 0 and 1, pair 1 uses 2 and 3.
    int line;
    int pair;
    bool wide;
};
constexpr GridPlace gridPlaces[] = {
    {0, 0, false}, // AI
    {0, 1, false}, // task
    {1, 0, false}, // time limit
    {2, 0, true},  // working folder
    {1, 1, false}, // authority mode
    {3, 0, false}, // input digest
    {3, 1, false}, // input size
};
constexpr std::size_t scopeRowCount = std::size(gridPlaces);

QFont gridFont() { return TavrixTypography::font(9, QFont::Normal, TavrixTypography::Design::monospaced); }

} // namespace

// The constructor builds the widgets and fixes what belongs to one approval's identity, the button
// identifiers and the id they send. The statement, scope values and request text stay empty until
// present() runs, so refresh() calls it straight after building and again on each later change.
class StudioExecutionApprovalView::Panel : public StudioViewKit::Panel {
  public:
    Panel(const Approval& approval, StudioExecutionApprovalView& owner)
        : StudioViewKit::Panel(Palette::layerBackground, 1.0, Palette::borderSubtle, 1.0, 8) {
        StudioViewKit::identify(this, QString::fromLatin1(panelIdentifier));

        auto* title = new QLabel(QString::fromUtf8(titleText));
        title->setFont(TavrixTypography::headline());
        tints_.add(title, Palette::textPrimary);

        auto* content = new QWidget;
        // The scrolling column runs statement, skill, disclosure, input, warning. present()
        // inserts the skill at index 1, so the statement has to remain the first item.
        content_ = new QVBoxLayout(content);
        content_->setContentsMargins(0, 0, 0, 0);
        content_->setSpacing(8);
        statement_ = StudioViewKit::selectableLabel({}, TavrixTypography::caption(), true);
        content_->addWidget(statement_);
        // The scope stands outside the scroll area, whole, so it is read without scrolling: two
        // label and value pairs to a line, the folder across a line of its own; a value too long
        // for its place wraps rather than being cut.
        auto* scope = new QWidget;
        scope->setObjectName(QString::fromLatin1(scopeIdentifier));
        grid_ = new QGridLayout(scope);
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setHorizontalSpacing(12);
        grid_->setVerticalSpacing(0);
        const auto rows = scopeRows(approval);
        // Bounded by both lists, so a row without a place in `gridPlaces` is left out rather than
        // read past the end of the array.
        for (std::size_t row = 0; row < std::min(rows.size(), scopeRowCount); ++row) {
            const GridPlace place = gridPlaces[row];
            auto* label = StudioViewKit::selectableLabel(rows[row].first, gridFont(), false);
            auto* value = new StudioViewKit::WrappingText({}, gridFont());
            grid_->addWidget(label, place.line, 2 * place.pair, Qt::AlignLeft | Qt::AlignTop);
            // Pair 0 puts its value in column 1 and pair 1 in column 3. A wide value starts in
            // column 1 and spans 3 columns, 1 to 3, so no second pair may share its line.
            grid_->addWidget(value, place.line, 2 * place.pair + 1, 1, place.wide ? 3 : 1);
            tints_.add(label, Palette::textSecondary);
            tints_.add(value, Palette::textSecondary);
            gridValues_.push_back(value);
        }
        // Only the value columns stretch; the label columns keep their natural width and the spare
        // room goes to the text that may have to wrap.
        grid_->setColumnStretch(1, 1);
        grid_->setColumnStretch(3, 1);
        disclosure_ = new QToolButton;
        disclosure_->setObjectName(QString::fromLatin1(disclosureIdentifier));
        disclosure_->setAccessibleName(QString::fromLatin1(disclosureIdentifier));
        disclosure_->setText(QString::fromUtf8(disclosureTitle));
        disclosure_->setCheckable(true);
        disclosure_->setChecked(false);
        disclosure_->setArrowType(Qt::RightArrow);
        disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        disclosure_->setAutoRaise(true);
        disclosure_->setFont(TavrixTypography::body());
        tints_.add(disclosure_, Palette::textPrimary);
        content_->addWidget(disclosure_, 0, Qt::AlignLeft);
        input_ = new StudioViewKit::WrappingText({}, TavrixTypography::body());
        input_->setObjectName(QString::fromLatin1(inputIdentifier));
        input_->setAccessibleName(QString::fromLatin1(inputIdentifier));
        // Hidden explicitly, so showing the panel does not reveal it; it appears only through the
        // disclosure's toggle.
        input_->setHidden(true);
        tints_.add(input_, Palette::textPrimary);
        content_->addWidget(input_);
        warning_ =
            StudioViewKit::selectableLabel(QString::fromUtf8(mismatchWarning), TavrixTypography::caption(), true);
        tints_.add(warning_, Palette::textSecondary);
        content_->addWidget(warning_);
        tints_.add(statement_, Palette::textSecondary);

        scroll_ = new FittingScrollArea(maximumScrollHeight);
        scroll_->setWidget(content);
        // Replaces the as-needed policy set by the scroll area's constructor. With the bar always
        // there, the viewport's width does not change when the content outgrows the box, so the
        // text is not wrapped anew by a bar coming or going.
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        connect(disclosure_, &QToolButton::toggled, this, [this](bool open) {
            disclosure_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            // The request, often several pages once wrapped, is laid out only once it is opened.
            if (open) input_->setText(requestText_);
            input_->setVisible(open);
            // Showing or hiding the input changes the content's height, and with it the height the
            // box asks for.
            scroll_->updateGeometry();
        });

        auto* risk =
            StudioViewKit::selectableLabel(QString::fromUtf8(riskEffectText), TavrixTypography::caption(), true);
        StudioViewKit::identify(risk, QString::fromLatin1(riskEffectIdentifier));
        tints_.add(risk, Palette::textSecondary);

        // The id is copied into both button handlers, so a click names the approval this panel was
        // built for, even if the model has moved on to another by then.
        const std::string id = approval.id;
        // The handlers hold the view through a QPointer, which reads null once the view is
        // destroyed; a click arriving after that does nothing.
        QPointer<StudioExecutionApprovalView> owning(&owner);
        cancel_ =
            new AccessibleActionButton(QString::fromUtf8(cancelTitle),
                                       actionIdentifier(QStringLiteral("cancel"), approval), true, false, [owning, id] {
                                           if (owning) owning->cancel(id);
                                       });
        confirm_ = new AccessibleActionButton(QString::fromUtf8(confirmTitle),
                                              actionIdentifier(QStringLiteral("confirm"), approval), false, true,
                                              [owning, id] {
                                                  if (owning) owning->confirm(id);
                                              });
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addWidget(cancel_);
        buttons->addStretch(1);
        buttons->addWidget(confirm_);

        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(12, 12, 12, 12);
        column_->setSpacing(8);
        column_->addWidget(title);
        column_->addWidget(scroll_);
        column_->addWidget(scope);
        column_->addWidget(risk);
        column_->addLayout(buttons);

        // Queued, so the colours are applied in a later turn of the event loop, once the emitter
        // of themeWillChange has returned. With the panel as context, the call is dropped if the
        // panel is gone by then.
        connect(
            &TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this,
            [this] {
                tints_.apply();
                update();
            },
            Qt::QueuedConnection);
    }

    // Everything but the identities: statement, skill, grid, input, check, notice.
    void present(const Approval& approval, const std::optional<std::string>& notice) {
        // Safe to repeat for the same approval: texts are replaced in place, and the disclosure is
        // left open or closed as the person set it.
        statement_->setText(QString::fromUtf8(approval.hasPriorStages ? priorStagesStatement : firstStageStatement));
        if (approval.skillSelection) {
            if (skill_ == nullptr) {
                // Built on the first selection and reused after that. The QPointer reads null
                // again once the widget is deleted, so a skill that returns later gets a new
                // widget at the same place.
                skill_ = new StudioSkillSourceDetails(*approval.skillSelection);
                content_->insertWidget(1, skill_);
            }
            skill_->setSelection(*approval.skillSelection);
        } else {
            StudioViewKit::retire(skill_);
        }
        const auto rows = scopeRows(approval);
        // `gridValues_` was filled in the order of `scopeRows`, so one index names the same row in
        // both.
        for (std::size_t row = 0; row < std::min(rows.size(), gridValues_.size()); ++row)
            gridValues_[row]->setText(rows[row].second);
        requestText_ = text(approval.requestText);
        // A closed disclosure only keeps the new text in `requestText_`; wrapping it is put off
        // until the toggle opens it.
        if (disclosure_->isChecked()) input_->setText(requestText_);
        // The input is checked against the scope on every update. On a mismatch the warning shows
        // and the confirm button is disabled, while cancel stays usable, so the person can still
        // leave the approval.
        const bool matches = approval.scope.matchesTextInput(approval.requestText);
        warning_->setHidden(matches);
        confirm_->setEnabled(matches);
        // An empty notice counts as none, so no blank line is left in the panel.
        const bool hasNotice = notice && !notice->empty();
        if (hasNotice) {
            if (notice_ == nullptr) {
                notice_ = StudioViewKit::selectableLabel({}, TavrixTypography::caption(), true);
                StudioViewKit::identify(notice_, QString::fromLatin1(noticeIdentifier));
                tints_.add(notice_, Palette::textSecondary);
                // Index 1 of the outer column is between the title and the scroll box, so the
                // notice stays in view however far the content is scrolled.
                column_->insertWidget(1, notice_);
            }
            notice_->setText(text(*notice));
        } else {
            StudioViewKit::retire(notice_);
        }
        scroll_->updateGeometry();
    }

  private:
    StudioViewKit::Tints tints_;
    QVBoxLayout* column_ = nullptr;
    QVBoxLayout* content_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QLabel* statement_ = nullptr;
    QPointer<StudioSkillSourceDetails> skill_;
    // The value labels, indexed like the rows of `scopeRows`; present() rewrites only these, since
    // the row labels do not change.
    std::vector<StudioViewKit::WrappingText*> gridValues_;
    QToolButton* disclosure_ = nullptr;
    StudioViewKit::WrappingText* input_ = nullptr;
    // The full request as last presented, kept apart from `input_` so that it can be held without
    // being laid out.
    QString requestText_;
    QLabel* warning_ = nullptr;
    QPointer<QLabel> notice_;
    FittingScrollArea* scroll_ = nullptr;
    AccessibleActionButton* cancel_ = nullptr;
    AccessibleActionButton* confirm_ = nullptr;
};

StudioExecutionApprovalView::StudioExecutionApprovalView(StudioConversationModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&model_, &StudioConversationModel::changed, this, &StudioExecutionApprovalView::refresh);
    // Picks up an approval that was already pending before the view existed. Nobody can be
    // connected to presenceChanged yet at this point, so whoever creates the view has to ask
    // isPresent() for the first state.
    refresh();
}

void StudioExecutionApprovalView::refresh() {
    const auto approval = model_.pendingExecutionApproval();
    // Taken before the panel is touched, so that the end of the function can tell a real change of
    // presence from a mere update.
    const bool wasPresent = isPresent();
    if (!approval) {
        shown_.reset();
        StudioViewKit::retire(panel_);
    } else {
        // All three values count because the button identifiers contain them. The same id with a
        // new input digest therefore builds a new panel, and the person starts again from a closed
        // disclosure.
        const bool sameIdentity = shown_ && shown_->id == approval->id &&
                                  shown_->scope.taskID == approval->scope.taskID &&
                                  shown_->scope.inputSHA256 == approval->scope.inputSHA256;
        if (panel_ == nullptr || !sameIdentity) {
            StudioViewKit::retire(panel_);
            panel_ = new Panel(*approval, *this);
            ShownLog::watch(*panel_, "the execution approval panel");
            this->layout()->addWidget(panel_);
        }
        shown_ = approval;
        // The cast holds because `panel_` is only ever assigned a Panel, just above; the member
        // has the type QWidget since Panel is defined in this file alone.
        static_cast<Panel*>(panel_.data())->present(*approval, model_.executionNotice());
    }
    StudioViewKit::showIfPlaced(this, isPresent());
    // Replacing one approval's panel by another's emits nothing, as a panel was present before and
    // after; listeners hear only of the first appearing and the last going.
    if (isPresent() != wasPresent) Q_EMIT presenceChanged(isPresent());
}

QString StudioExecutionApprovalView::actionIdentifier(const QString& action, const Approval& approval) {
    // For the action "cancel", id "a1", task "t7" and digest "ff" this gives
    // "tavrix.execution-approval.cancel.a1.t7.ff".
    return QStringLiteral("tavrix.execution-approval.") + action + QLatin1Char('.') + text(approval.id) +
           QLatin1Char('.') + text(approval.scope.taskID) + QLatin1Char('.') + text(approval.scope.inputSHA256);
}

std::vector<std::pair<QString, QString>> StudioExecutionApprovalView::scopeRows(const Approval& approval) {
    const auto& scope = approval.scope;
    // Seven rows come back whatever the approval holds: a missing folder or mode gets a wording of
    // its own instead of being dropped, which would shift the later rows out of their places. The
    // input size counts the bytes of the request, not its characters.
    return {
        {QStringLiteral("AI"), text(rawValue(scope.provider))},
        {QStringLiteral("작업"), text(scope.taskID)},
        {QStringLiteral("시간 제한"), QString::number(scope.timeoutSeconds) + QStringLiteral("초")},
        {QStringLiteral("작업 폴더"),
         scope.workingDirectory ? text(*scope.workingDirectory) : QStringLiteral("지정 안 됨")},
        // The mode in words, its identifier beside them for whoever compares it with a receipt.
        {QStringLiteral("권한 모드"), scope.authorityMode ? QStringLiteral("읽기·검토 전용 (") +
                                                                text(rawValue(*scope.authorityMode)) + QLatin1Char(')')
                                                          : QStringLiteral("미지정")},
        {QStringLiteral("입력 해시"), text(scope.inputSHA256)},
        {QStringLiteral("입력 크기"), QString::number(approval.requestText.size()) + QStringLiteral(" bytes")},
    };
}

void StudioExecutionApprovalView::confirm(const std::string& approvalID) {
    // Queued because approving can make refresh() retire the panel, and with it the button whose
    // click is still being handled. The id is captured by value, since the reference need not live
    // until the call runs, and the answer is ignored because the panel follows the model's
    // changes.
    QMetaObject::invokeMethod(
        this, [this, approvalID] { (void)model_.approvePendingExecutionApproval(approvalID); }, Qt::QueuedConnection);
}

void StudioExecutionApprovalView::cancel(const std::string& approvalID) {
    QMetaObject::invokeMethod(
        this,
        [this, approvalID] {
            // The model's cancel takes no id, so the comparison has to be made here, and inside
            // the queued call: if approval A was clicked and B is pending by the time this runs, B
            // is left alone.
            const auto pending = model_.pendingExecutionApproval();
            if (!pending || pending->id != approvalID) return;
            model_.cancelPendingExecutionApproval();
        },
        Qt::QueuedConnection);
}

bool StudioExecutionApprovalView::event(QEvent* change) {
    // The view may be built, with an approval pending, before it is put into a parent. Its
    // visibility is therefore settled again on each change of parent, not only in refresh().
    if (change->type() == QEvent::ParentChange) StudioViewKit::showIfPlaced(this, isPresent());
    return QWidget::event(change);
}

} // namespace tavrix
