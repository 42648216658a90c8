/*
 * Presents a foldable form for the file scope of a plan draft and carries its values between the
 * draft text and the widgets. Loading decodes the controller's text, copies the scope into member
 * strings, fills the fields and keeps that text and revision as the source. Typing flows back into
 * the same strings through the change handlers, so applying reads the strings and not the widgets.
 * Applying splits them into lines and passes them on with the source pair, so a load has to come
 * first. One refresh step derives what is enabled and which message shows, and it also runs when
 * the controller signals a change.
 */
#include "app/studio/workflow/StudioFileScopeDraftView.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioDisclosure.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/studio/workflow/StudioAgentSkillDraftController.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tavrix {

namespace Palette = TavrixDesign::Palette;
using StudioViewKit::text;
using Design = TavrixTypography::Design;

namespace {

// Plain text is forced because a QLabel otherwise detects markup by itself and would render
// content that looks like tags.
QLabel* wrapped(const QString& content, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setFont(TavrixTypography::font(12));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The counterpart of lines() for loading: {"a", "b"} becomes "a\nb", with no break at the end. An
// entry that itself contains a line break comes back from lines() as two entries.
std::string fileScopeDraftViewJoined(const std::vector<std::string>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        if (!out.empty()) out += '\n';
        out += entry;
    }
    return out;
}

// The UTF-8 length of a line break starting at `at`, or 0.
std::size_t lineBreak(const std::string& text, std::size_t at) {
    // `at` must be a valid index. The cast matters where char is signed: a byte such as 0xC2 would
    // be negative there and equal none of the values below.
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x0A && byte <= 0x0D) return 1;
    // U+0085 is the bytes C2 85. The size check comes first, so a text cut off after C2 is not
    // read past its end.
    if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return 2;
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. Other characters that begin with E2 80, such as
    // dashes, fall through to 0.
    if (byte == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
        const auto last = static_cast<unsigned char>(text[at + 2]);
        if (last == 0xA8 || last == 0xA9) return 3;
    }
    return 0;
}

} // namespace

std::vector<std::string> StudioFileScopeDraftView::lines(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Stepping one byte at a time is sound in UTF-8, since continuation bytes lie in 80 to BF and
    // never look like the start of a break. For "a\r\nb" the CR at 1 yields "a" and sets start to
    // 2, the LF at 2 yields nothing and sets start to 3, and the tail gives "b".
    for (std::size_t at = 0; at < text.size();) {
        if (const auto width = lineBreak(text, at); width != 0) {
            if (at > start) pieces.push_back(text.substr(start, at - start));
            at += width;
            start = at;
        } else {
            ++at;
        }
    }
    // The last piece has no break after it, so the loop never pushes it.
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

StudioFileScopeDraftView::StudioFileScopeDraftView(StudioAgentSkillDraftController& controller, QWidget* parent)
    : QWidget(parent), controller_(&controller) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Has to exist before the paths() calls below, which add their groups to its body layout.
    disclosure_ = new StudioDisclosure(QStringLiteral("작업 파일 범위 작성"), false, this);
    outer->addWidget(disclosure_);
    auto* body = disclosure_->body();
    body->setFont(TavrixTypography::font(12));
    auto* rows = disclosure_->bodyLayout();

    rows->addWidget(
        wrapped(QStringLiteral("검토된 요청을 붙인 역할 계획에서 사용합니다. 경로는 선택할 폴더 아래의 상대 "
                               "경로이며 한 줄에 하나씩 적습니다. 빈 읽기·쓰기는 해당 대상 없음입니다."),
                body));
    auto* loadButton = new QPushButton(QStringLiteral("현재 초안 범위 불러오기"), body);
    applyStudioAccessibility(loadButton, {QStringLiteral("agent-workflow.scope.load"), loadButton->text()});
    connect(loadButton, &QPushButton::clicked, this, &StudioFileScopeDraftView::load);
    rows->addWidget(loadButton, 0, Qt::AlignLeft);
    rows->addWidget(wrapped(QStringLiteral("불러오기는 아래 입력을 현재 초안 값으로 바꿉니다."), body));

    const QString rootTitle = QStringLiteral("폴더 ID (실제 폴더는 권한 화면에서 선택)");
    rows->addWidget(wrapped(rootTitle, body));
    rootField_ = new QLineEdit(body);
    rootField_->setPlaceholderText(rootTitle);
    applyStudioAccessibility(rootField_, {QStringLiteral("agent-workflow.scope.root-id"), rootTitle});
    // Also fires when load() sets the text, so the string follows the field whoever changed it.
    connect(rootField_, &QLineEdit::textChanged, this, [this](const QString& value) { rootID_ = value.toStdString(); });
    rows->addWidget(rootField_);

    allowField_ = paths(QStringLiteral("허용 경로"), allow_, "allow", body);
    denyField_ = paths(QStringLiteral("제외 경로"), deny_, "deny", body);
    readField_ = paths(QStringLiteral("정확한 읽기 파일"), readSet_, "read", body);
    writeField_ = paths(QStringLiteral("정확한 새 파일 경로"), writeSet_, "write", body);

    applyButton_ = new QPushButton(QStringLiteral("범위를 초안에 반영"), body);
    applyStudioAccessibility(applyButton_, {QStringLiteral("agent-workflow.scope.apply"), applyButton_->text()});
    connect(applyButton_, &QPushButton::clicked, this, &StudioFileScopeDraftView::apply);
    rows->addWidget(applyButton_, 0, Qt::AlignLeft);

    auto* note = wrapped(QStringLiteral("현재 CLI는 파일별 범위를 집행하지 못하므로, 범위가 지정된 역할의 CLI 실행은 "
                                        "보류됩니다. 권한 화면의 선택 파일 읽기·새 파일 생성에만 연결됩니다."),
                         body);
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, Palette::textSecondary());
    note->setPalette(palette);
    rows->addWidget(note);

    messageLabel_ = wrapped({}, body);
    messageLabel_->setObjectName(QStringLiteral("agent-workflow.scope.message"));
    messageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    rows->addWidget(messageLabel_);

    // Either signal can make the loaded source outdated, so both lead to a new decision on whether
    // applying is offered.
    connect(&controller, &StudioAgentSkillDraftController::textChanged, this, &StudioFileScopeDraftView::refresh);
    connect(&controller, &StudioAgentSkillDraftController::revisionChanged, this, &StudioFileScopeDraftView::refresh);
    // Nothing is loaded yet, so this first pass disables the fields and the apply button and hides
    // the empty message.
    refresh();
}

// Builds one titled editor and ties it to `bound`. The handler keeps a reference to that string,
// so it must be a member of this view and never a local of the caller.
QPlainTextEdit* StudioFileScopeDraftView::paths(const QString& title, std::string& bound, const char* suffix,
                                                QWidget* parent) {
    auto* group = new QWidget(parent);
    auto* rows = new QVBoxLayout(group);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    rows->addWidget(wrapped(title, group));
    auto* editor = new QPlainTextEdit(group);
    applyStudioAccessibility(editor, {QStringLiteral("agent-workflow.scope.") + QString::fromLatin1(suffix), title});
    editor->setFont(TavrixTypography::font(12, QFont::Normal, Design::monospaced));
    editor->setMinimumHeight(48);
    // Tab moves to the next field, so it cannot end up as a character inside a path.
    editor->setTabChangesFocus(true);
    connect(editor, &QPlainTextEdit::textChanged, this,
            [editor, &bound] { bound = editor->toPlainText().toStdString(); });
    rows->addWidget(editor);
    disclosure_->bodyLayout()->addWidget(group);
    return editor;
}

// The text and the revision must both match: an unchanged text under a newer revision counts as
// outdated. A destroyed controller gives false.
bool StudioFileScopeDraftView::isCurrent() const {
    return controller_ && sourceText_ && *sourceText_ == controller_->text() &&
           sourceRevision_ == controller_->revision();
}

void StudioFileScopeDraftView::fill(const std::string& value, QLineEdit* field) {
    if (!field) return;
    field->setText(QString::fromStdString(value));
}

void StudioFileScopeDraftView::fill(const std::string& value, QPlainTextEdit* field) {
    if (!field) return;
    field->setPlainText(QString::fromStdString(value));
}

void StudioFileScopeDraftView::load() {
    if (!controller_) return;
    // Text and revision are taken together before decoding, and this same pair becomes the source
    // at the end.
    const std::string current = controller_->text();
    const auto revision = controller_->revision();
    std::optional<NativeAgentWorkflowReviewedIntake> intake;
    try {
        intake = NativeAgentWorkflowPlan::decode(asBytes(current)).reviewedIntake;
    } catch (...) {
        // A draft that does not decode has no reviewed intake: shown as such below.
        GuiWorker::logFailure("file scope draft decode", std::current_exception());
    }
    // Reached both when decoding threw and when a valid plan carries no reviewed intake. Dropping
    // the source text disables the fields and applying, while the strings and the widgets keep
    // their contents.
    if (!intake) {
        sourceText_.reset();
        message_ = loadFailedMessage;
        return refresh();
    }
    const auto& scope = intake->fileScope;
    // A missing scope empties all five values; a scope without file access empties only the read
    // and write lists.
    const auto access = scope ? scope->fileAccess : std::nullopt;
    rootID_ = scope ? scope->projectRoot : std::string();
    allow_ = scope ? fileScopeDraftViewJoined(scope->allow) : std::string();
    deny_ = scope ? fileScopeDraftViewJoined(scope->deny) : std::string();
    readSet_ = access ? fileScopeDraftViewJoined(access->readSet) : std::string();
    writeSet_ = access ? fileScopeDraftViewJoined(access->writeSet) : std::string();
    // The field handlers write the same values back.
    const auto root = rootID_, allow = allow_, deny = deny_, readSet = readSet_, writeSet = writeSet_;
    // The copies are passed because fill() takes a reference and the change handler assigns the
    // member while the setter is still running.
    fill(root, rootField_);
    fill(allow, allowField_);
    fill(deny, denyField_);
    fill(readSet, readField_);
    fill(writeSet, writeField_);
    sourceText_ = current;
    sourceRevision_ = revision;
    message_ = loadedMessage;
    refresh();
}

void StudioFileScopeDraftView::apply() {
    // Without a loaded source there is no text and revision to hand over, so the call does
    // nothing.
    if (!controller_ || !sourceText_) return;
    try {
        controller_->applyFileScope(rootID_, lines(allow_), lines(deny_), lines(readSet_), lines(writeSet_),
                                    *sourceText_, sourceRevision_);
    } catch (...) {
        GuiWorker::logFailure("file scope draft apply", std::current_exception());
        message_ = applyFailedMessage;
        // The strings, the fields and the source pair stay as they were, so the person can correct
        // the input.
        return refresh();
    }
    // The rewritten draft no longer equals the old source, so it is loaded again; otherwise
    // isCurrent() would stay false. The message follows because load() sets one of its own.
    load();
    message_ = appliedMessage;
    refresh();
}

void StudioFileScopeDraftView::refresh() {
    const bool loaded = isLoaded();
    // The list type is spelled out because the fields are of different widget classes.
    for (QWidget* field : std::initializer_list<QWidget*>{rootField_, allowField_, denyField_, readField_, writeField_})
        if (field) field->setEnabled(loaded);
    // Stricter than the fields: after the draft changes elsewhere, typing goes on but applying
    // waits for a new load.
    if (applyButton_) applyButton_->setEnabled(isCurrent());
    if (messageLabel_) {
        messageLabel_->setText(QString::fromStdString(message_));
        messageLabel_->setVisible(!message_.empty());
    }
}

} // namespace tavrix
