/*
 * Takes a chosen target and a text through prepare to a proposal, and an approved digest through
 * confirm and commit to a receipt. Runtime calls run in worker lambdas that hold their own copies
 * of the path, bytes, scope and runtime pointer; a second lambda applies the outcome to the
 * model's fields. busy_ admits one runtime call at a time, while generation_ lets a landing
 * prepare see that the text or target it was made from has been given up.
 */
#include "app/workspace/StudioScopedFileCreateModel.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/kit/StudioViewKit.hpp"

#include <utility>

namespace tavrix {

StudioScopedFileCreateModel::StudioScopedFileCreateModel(std::shared_ptr<NativeScopedFileCreateRuntime> runtime,
                                                         QObject* parent)
    : QObject(parent), runtime_(std::move(runtime)) {}

void StudioScopedFileCreateModel::setContent(const QString& content) {
    // Advanced even when the text is equal, and before any signal, so a prepare already running
    // finds a different number when it lands and only lowers busy_.
    ++generation_;
    if (content != content_) {
        content_ = content;
        Q_EMIT contentChanged();
        Q_EMIT changed();
    }
    clearOutcome();
}

void StudioScopedFileCreateModel::select(const std::filesystem::path& target) {
    // generation_ needs no step here: with busy_ down, no prepare is running that could bring back
    // a proposal for the old target.
    if (busy_) return;
    setTarget(target);
    clearOutcome();
}

void StudioScopedFileCreateModel::cancel() {
    // The running call is not stopped. busy_ stays set until it lands, so select and prepare are
    // still refused for that time.
    ++generation_;
    setTarget(std::nullopt);
    clearOutcome();
}

void StudioScopedFileCreateModel::prepare() {
    if (busy_) return;
    clearOutcome();
    if (!target_) return;
    std::filesystem::path root;
    std::string relativePath;
    std::optional<NativeScopeDraft> taskScope;
    std::optional<std::string> selectedRootID;
    if (taskSelection_) {
        // With root "/work/app", the target "/work/app/src/a.txt" gives "src/a.txt", while
        // "/work/apple/a.txt" throws because the character after the root's length is not "/".
        // busy_ is not yet set, so the early return leaves nothing to undo.
        try {
            relativePath = taskSelection_->relativePath(*target_);
        } catch (const std::exception&) {
            GuiWorker::logFailure("scoped create preparation", std::current_exception());
            setErrorMessage(StudioViewKit::text(prepareFailedMessage));
            return;
        }
        root = taskSelection_->root;
        taskScope = taskSelection_->scope;
        selectedRootID = taskSelection_->scope.projectRoot;
    } else {
        // Without a task the target's own folder serves as root, and both task arguments stay
        // empty.
        root = target_->parent_path();
        relativePath = target_->filename().string();
    }
    const QByteArray utf8 = content_.toUtf8();
    Bytes bytes(utf8.begin(), utf8.end());
    const std::uint64_t generation = generation_;
    setBusy(true);
    GuiWorker::runCatching(
        this, "scoped file create: prepare",
        [runtime = runtime_, root, relativePath, bytes = std::move(bytes), taskScope, selectedRootID] {
            return runtime->prepare(root, relativePath, bytes, taskScope, selectedRootID);
        },
        [this, generation](Outcome<NativeScopedFileCreateProposal> outcome) {
            // Lowered before the generation check; a dropped result would otherwise leave the
            // model busy for good.
            setBusy(false);
            // Made from a text or target that is no longer current.
            if (generation != generation_) return;
            if (outcome.value) {
                const bool earlierUnknown = outcome.value->earlierOutcomeUnknown;
                setProposal(std::move(outcome.value));
                if (earlierUnknown) setErrorMessage(StudioViewKit::text(earlierOutcomeUnknownMessage));
            } else {
                setErrorMessage(StudioViewKit::text(prepareFailedMessage));
            }
        });
}

void StudioScopedFileCreateModel::approve(std::string expectedDigest) {
    if (busy_ || !proposal_) return;
    // Moving from an optional leaves it engaged, so the reset below is what empties it. It comes
    // before the signals, so a slot that calls approve again finds no proposal. clearOutcome then
    // has no proposal to announce, hence the two signals by hand.
    NativeScopedFileCreateProposal kept = std::move(*proposal_);
    // Spent whatever follows: a new approval needs a new prepare.
    proposal_.reset();
    Q_EMIT proposalChanged();
    Q_EMIT changed();
    clearOutcome();
    // Read at approval, not remembered from prepare, so commit receives the task scope that holds
    // now.
    std::optional<NativeScopeDraft> currentTaskScope;
    if (taskSelection_) currentTaskScope = taskSelection_->scope;
    setBusy(true);
    GuiWorker::runCatching(
        this, "scoped file create: commit",
        [runtime = runtime_, kept = std::move(kept), expectedDigest = std::move(expectedDigest), currentTaskScope] {
            // The model does not compare the digest itself. A throw from confirm or commit arrives
            // as an outcome without a value and shows refusedMessage.
            const auto approval = runtime->confirm(kept, expectedDigest, true);
            return runtime->commit(kept, approval, currentTaskScope);
        },
        [this](Outcome<NativeScopedFileCreateReceipt> outcome) {
            setBusy(false);
            // Shown even after a cancel: the attempt happened and its record says so.
            if (!outcome.value) {
                setErrorMessage(StudioViewKit::text(refusedMessage));
                return;
            }
            // An unknown outcome is still a receipt, so both receipt and message are published.
            const bool unknown = outcome.value->status == NativeScopedFileCreateReceipt::Status::outcomeUnknown;
            setReceipt(std::move(outcome.value));
            if (unknown) setErrorMessage(StudioViewKit::text(outcomeUnknownMessage));
        });
}

void StudioScopedFileCreateModel::clearOutcome() {
    setProposal(std::nullopt);
    setReceipt(std::nullopt);
    setErrorMessage(std::nullopt);
}

void StudioScopedFileCreateModel::setTarget(std::optional<std::filesystem::path> target) {
    if (target == target_) return;
    target_ = std::move(target);
    Q_EMIT targetChanged();
    Q_EMIT changed();
}

void StudioScopedFileCreateModel::setProposal(std::optional<NativeScopedFileCreateProposal> proposal) {
    // Two proposals are not compared: only empty to empty is silent, and replacing one with an
    // equal one still signals.
    if (!proposal && !proposal_) return;
    proposal_ = std::move(proposal);
    Q_EMIT proposalChanged();
    Q_EMIT changed();
}

void StudioScopedFileCreateModel::setReceipt(std::optional<NativeScopedFileCreateReceipt> receipt) {
    if (receipt == receipt_) return;
    receipt_ = std::move(receipt);
    Q_EMIT receiptChanged();
    Q_EMIT changed();
}

void StudioScopedFileCreateModel::setErrorMessage(std::optional<QString> message) {
    if (message == errorMessage_) return;
    errorMessage_ = std::move(message);
    Q_EMIT errorMessageChanged();
    Q_EMIT changed();
}

void StudioScopedFileCreateModel::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    Q_EMIT busyChanged();
    Q_EMIT changed();
}

} // namespace tavrix
