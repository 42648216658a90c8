/*
 * Builds the argument list for each provider, checks requests and moves tasks held in memory from
 * one state to the next. start() passes a request through its gates and stores an entry only once
 * a process exists, so a refused or failed start leaves both maps as they were. poll, cancel, hold
 * and resume find that entry, act on its process and only then write the new state and time. Their
 * answers come from one receipt builder, which takes a fresh process snapshot and cuts each stream
 * to its limit through output().
 */
#include "runtime/broker/NativeTaskExecutionBrokerRuntime.hpp"

#include "runtime/broker/NativeDrumoCodexCommand.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerError.hpp"
#include "runtime/broker/NativeTaskExecutionImageInput.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <chrono>

namespace tavrix {

namespace {

// The two profile forms return early with lists that take no model, authority mode or image from
// the request; validate() decides which of those fields each profile may carry. An empty profile
// equals neither value and falls through to the general form.
std::vector<std::string> codexArguments(const NativeTaskExecutionRequest& request) {
    if (request.commandProfile == NativeTaskExecutionCommandProfile::drumoRestrictedJSON) {
        return NativeDrumoCodexCommand::arguments(request.prompt);
    }
    if (request.commandProfile == NativeTaskExecutionCommandProfile::projectResponderStdin) {
        // The task text comes on standard input; the prompt is not an argument.
        return {"exec",
                "--ignore-user-config",
                "--disable",
                "plugins",
                "--disable",
                "remote_plugin",
                "--disable",
                "apps",
                "--disable",
                "hooks",
                "--skip-git-repo-check",
                "--sandbox",
                "read-only",
                "--ephemeral",
                "-"};
    }
    std::vector<std::string> list{"exec", "--skip-git-repo-check"};
    // The flag depends on an authority mode being present, not on which one it is. Without one, no
    // sandbox is named and Codex uses its own setting.
    if (request.authorityMode) {
        list.insert(list.end(), {"--sandbox", "read-only"});
    }
    // Exec refuses every approval request anyway; saying so keeps Codex from warning, on each
    // run, that the thread would ask a person (the warning would stand in a failed run's text).
    list.insert(list.end(), {"-c", "approval_policy=\"never\""});
    // At most one of the two model fields is set in a validated request. With neither, no flag is
    // passed and the program picks its model.
    if (request.model) {
        list.insert(list.end(), {"--model", std::string(rawValue(*request.model))});
    } else if (request.declaredModel) {
        list.insert(list.end(), {"--model", *request.declaredModel});
    }
    // The prompt is one element of the vector, so its spaces and quotes need no escaping here. It
    // stands ahead of --image because that option accepts several files and would take a prompt
    // after it as another one.
    list.push_back(request.prompt);
    if (request.imageInput) {
        list.insert(list.end(), {"--image", request.imageInput->fileURL.string()});
    }
    return list;
}

// Looks only at declaredModel, because validate() refuses the model field for every provider but
// codex. An authority mode, whatever its value, turns on plan mode.
std::vector<std::string> claudeArguments(const NativeTaskExecutionRequest& request) {
    std::vector<std::string> list{"--print", "--output-format", "text"};
    if (request.authorityMode) {
        list.insert(list.end(), {"--permission-mode", "plan"});
    }
    if (request.declaredModel) {
        list.insert(list.end(), {"--model", *request.declaredModel});
    }
    list.push_back(request.prompt);
    return list;
}

// Plan mode is passed on every run here, while the Claude form adds it only with an authority
// mode.
std::vector<std::string> geminiArguments(const NativeTaskExecutionRequest& request) {
    std::vector<std::string> list{"--prompt", request.prompt, "--output-format", "text", "--approval-mode", "plan"};
    if (request.declaredModel) {
        list.insert(list.end(), {"--model", *request.declaredModel});
    }
    return list;
}

using BrokerError = NativeTaskExecutionBrokerError;

// One leading letter or digit plus 2 to 127 more characters gives 3 to 128 in all: "a-1" passes,
// "ab" and "-a1" do not.
constexpr std::string_view kIdentifierPattern = "^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$";
// 1 to 128 characters, with "/" allowed as well. Since the first must be a letter or digit, a
// declared model cannot begin with "-" and be read as an option by the program it is passed to.
constexpr std::string_view kDeclaredModelPattern = "^[A-Za-z0-9][A-Za-z0-9._:/-]{0,127}$";

bool isContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of a character cut off at the end of `bytes`: a lead byte within the last
// three bytes whose sequence is longer than what follows it, where what follows is a
// valid start of that sequence. 0 when the end is not such a cut character.
std::size_t incompleteTailLength(ByteView bytes) {
    // Walks back from the end to the nearest byte that is not a continuation. Three steps are
    // enough, as the longest UTF-8 character has four bytes and a cut one therefore at most three.
    // For 61 E2 82, step 1 skips 82, step 2 finds E2, which needs 3 bytes and has 2, so the result
    // is 2.
    for (std::size_t n = 1; n <= 3 && n <= bytes.size(); ++n) {
        const std::uint8_t lead = bytes[bytes.size() - n];
        if (isContinuation(lead)) continue;
        std::size_t length = 0;
        // The usual range of a second byte. Four lead bytes narrow it: E0 and F0 to shut out
        // overlong forms, ED to shut out surrogates, F4 to stay at or below U+10FFFF.
        std::uint8_t secondLow = 0x80;
        std::uint8_t secondHigh = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) secondLow = 0xA0;
            if (lead == 0xED) secondHigh = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) secondLow = 0x90;
            if (lead == 0xF4) secondHigh = 0x8F;
        } else {
            return 0; // ASCII or a byte that never starts a character
        }
        if (length <= n) return 0; // complete (or overlong) here: not a cut character
        // With n at 1 the lead byte is the last byte and there is no second one to test. A second
        // byte out of range means malformed data, which is kept so that the later UTF-8 check sees
        // it.
        if (n >= 2) {
            const std::uint8_t second = bytes[bytes.size() - n + 1];
            if (second < secondLow || second > secondHigh) return 0;
        }
        return n;
    }
    // Reached for empty input or when the bytes looked at are all continuations.
    return 0;
}

// Clock readings kept to the microsecond, the precision receipts round-trip through JSON.
WallTime microsecondPrecision(WallTime time) {
    // floor rounds towards the earlier time even before the epoch, where a plain cast would round
    // towards it. The outer cast only restores the clock's own unit: 1.2345678 s becomes 1.234567
    // s.
    return std::chrono::time_point_cast<WallTime::duration>(std::chrono::floor<std::chrono::microseconds>(time));
}

} // namespace

std::vector<std::string> NativeTaskExecutionBrokerRuntime::argv(const NativeTaskExecutionRequest& request) {
    switch (request.provider) {
    case NativeTaskExecutionProvider::codex:
        return codexArguments(request);
    case NativeTaskExecutionProvider::claude:
        return claudeArguments(request);
    case NativeTaskExecutionProvider::gemini:
        return geminiArguments(request);
    }
    // Reached only by a provider value that no case above names; a new provider needs its own
    // case, or it would be started without arguments.
    return {};
}

NativeTaskExecutionBrokerRuntime::NativeTaskExecutionBrokerRuntime(
    std::shared_ptr<NativeTaskExecutionProcessDriver> driver, std::shared_ptr<const Clock> clock,
    NativePrivacyPolicyStore privacyPolicyStore, NativeTaskExecutionApprovalPolicy approvalPolicy,
    std::shared_ptr<NativeTaskExecutionApprovalAuthorityRuntime> approvalAuthority)
    : driver_(std::move(driver)),
      clock_(clock ? std::move(clock)
                   : std::shared_ptr<const Clock>(std::shared_ptr<const Clock>{}, &SystemClock::shared())),
      privacyPolicyStore_(std::move(privacyPolicyStore)) {
    // An authority passed in under another policy is not kept. A null approvalAuthority_ is how
    // the other methods know that no approval is needed.
    if (approvalPolicy == NativeTaskExecutionApprovalPolicy::requireExplicitApproval) {
        approvalAuthority_ = approvalAuthority ? std::move(approvalAuthority)
                                               : std::make_shared<NativeTaskExecutionApprovalAuthorityRuntime>();
    }
}

// Each time stored in an entry comes through here, so poll() subtracts readings of equal
// precision.
WallTime NativeTaskExecutionBrokerRuntime::now() const { return microsecondPrecision(clock_->now()); }

// Uses no broker state and throws at the first broken rule, so the order of the checks decides
// which error a request with several faults gets. The file scope comes first and keeps its own
// error whatever else is wrong.
void NativeTaskExecutionBrokerRuntime::validate(const NativeTaskExecutionRequest& request) {
    if (request.fileScope) fail(BrokerError::fileScopeEnforcementUnsupported);
    const bool codex = request.provider == NativeTaskExecutionProvider::codex;
    if (!request.commandProfile) {
        // Without a profile the task text travels as the prompt argument, and the general argument
        // lists have no place for standard input.
        if (request.standardInput) fail(BrokerError::invalidRequest);
    } else if (*request.commandProfile == NativeTaskExecutionCommandProfile::drumoRestrictedJSON) {
        // An image is not tested here; with this profile it is refused by the last check, as
        // unsupportedProvider.
        if (!codex || !request.model || request.declaredModel || request.authorityMode || request.standardInput) {
            fail(BrokerError::invalidRequest);
        }
    } else {
        // Takes every profile other than the one above. An image is refused here already, so with
        // such a profile the error is invalidRequest.
        if (!codex || request.model || request.declaredModel || !request.authorityMode || request.imageInput ||
            !request.standardInput) {
            fail(BrokerError::invalidRequest);
        }
    }
    if (request.standardInput && request.standardInput->size() > maximumStandardInputBytes) {
        fail(BrokerError::invalidRequest);
    }
    for (const auto* identifier : {&request.taskID, &request.correlationID, &request.idempotencyKey}) {
        if (!matchesAnchored(kIdentifierPattern, *identifier)) fail(BrokerError::invalidRequest);
    }
    // The prompt is required even when the task text comes on standard input. The limit counts
    // bytes, not characters: 10,922 three-byte characters (32,766 bytes) fit, one more does not.
    if (request.prompt.empty() || request.prompt.size() > maximumPromptBytes) fail(BrokerError::invalidRequest);
    const auto& limits = request.limits;
    // Both ends are inclusive: a timeout of 1 to 86,400 seconds, and 1 to 1,048,576 bytes for each
    // stream. Zero does not mean "no limit"; it is refused.
    if (limits.timeoutSeconds < 1 || limits.timeoutSeconds > maximumTimeoutSeconds || limits.stdoutLimitBytes < 1 ||
        limits.stdoutLimitBytes > maximumStreamLimitBytes || limits.stderrLimitBytes < 1 ||
        limits.stderrLimitBytes > maximumStreamLimitBytes) {
        fail(BrokerError::invalidRequest);
    }
    // model belongs to codex and excludes declaredModel, so the argument builders and the receipt
    // never have to choose between two names.
    if (!request.model) {
        if (request.declaredModel && !matchesAnchored(kDeclaredModelPattern, *request.declaredModel)) {
            fail(BrokerError::invalidRequest);
        }
    } else if (!codex || request.declaredModel) {
        fail(BrokerError::invalidRequest);
    }
    if (request.imageInput && (!codex || request.commandProfile)) fail(BrokerError::unsupportedProvider);
}

std::optional<NativeOutsideToolHomes::UnusableHome>
NativeTaskExecutionBrokerRuntime::unusableHome(const NativeTaskExecutionProcessDriver& driver,
                                               NativeTaskExecutionProvider provider) {
    // A driver that does not report an environment gives nothing to judge, so the start goes on.
    const auto environment = driver.childEnvironment();
    if (!environment) return std::nullopt;
    using Program = NativeOutsideToolHomes::Program;
    const Program program = provider == NativeTaskExecutionProvider::codex    ? Program::codex
                            : provider == NativeTaskExecutionProvider::claude ? Program::claude
                                                                              : Program::gemini;
    return NativeOutsideToolHomes::unusableIn(*environment, program);
}

// The steps before the approval is consumed come first so that a refusal there leaves the grant
// usable for another try. Moving one of them below that point would make its failure cost the user
// a new approval.
NativeTaskExecutionReceipt NativeTaskExecutionBrokerRuntime::start(const NativeTaskExecutionRequest& request) {
    validate(request);

    // Only mode off lets a command-line run through; a setting that cannot be read refuses.
    bool privacyAllows = false;
    try {
        privacyAllows = privacyPolicyStore_.load().mode == NativePrivacyMode::off;
    } catch (const std::exception&) {
        privacyAllows = false;
    }
    if (!privacyAllows) fail(BrokerError::privacyPolicyRejected);

    if (request.imageInput) {
        NativeTaskExecutionImageInputValidator::validate(*request.imageInput, request.workingDirectory);
    }

    // A replay starts nothing and consumes no grant; it returns the recorded state without
    // advancing it. It still passes the checks above, so a replay is refused while the privacy
    // mode is not off. The same key with a different request is a conflict.
    if (const auto known = idempotency_.find(request.idempotencyKey); known != idempotency_.end()) {
        if (const auto entry = entries_.find(known->second); entry != entries_.end()) {
            if (!(entry->second.request == request)) fail(BrokerError::idempotencyConflict);
            return receipt(entry->second, true);
        }
    }
    // The key is new here, but the task id may have been used under another key. Entries are never
    // removed, so a finished task keeps its id taken too.
    if (entries_.contains(request.taskID)) fail(BrokerError::idempotencyConflict);

    // A program started with a home variable it would take against its working folder keeps its
    // files elsewhere than every screen says: refused by the variable's name before the grant is spent.
    if (const auto unusable = unusableHome(*driver_, request.provider)) {
        fail(BrokerError::unusableProgramHome, unusable->sentence());
    }

    // From here on the grant is spent, whatever happens later. Only a grant bound to another
    // scope is a mismatch; every other failure of the ledger or around it (binding, clock,
    // memory) means the run has no usable approval.
    std::optional<std::string> consumedScope;
    if (approvalAuthority_) {
        try {
            consumedScope = approvalAuthority_->consume(request).scopeDigest;
        } catch (const Error<NativeTaskExecutionApprovalAuthorityError>& error) {
            if (error.code() == NativeTaskExecutionApprovalAuthorityError::scopeMismatch) {
                fail(BrokerError::approvalScopeMismatch);
            }
            // The receipt is in the ledger, only not confirmed on disk: the grant is spent, and this
            // is the run it was spent on.
            if (error.code() != NativeTaskExecutionApprovalAuthorityError::writtenUnconfirmed) {
                fail(BrokerError::approvalRequired);
            }
            logOutcome("approval of task " + request.taskID + " spent", std::current_exception());
            // consume() threw and returned no scope, so the digest is computed again from the
            // request; recordStart needs it below.
            consumedScope = NativeTaskExecutionApprovalScope::bind(request).scopeDigest;
        } catch (...) {
            fail(BrokerError::approvalRequired);
        }
    }

    const auto executable = driver_->resolve(rawValue(request.provider));
    if (!executable) fail(BrokerError::executableUnavailable);
    NativeTaskExecutionCommand command{*executable, argv(request)};

    std::shared_ptr<NativeTaskExecutionProcess> process;
    try {
        if (request.standardInput) {
            // Only a driver that also implements the standard input interface can feed the child.
            // Failing here is better than starting a child without its text; the code is the same
            // as for a start that throws.
            auto* inputDriver = dynamic_cast<NativeTaskExecutionStandardInputDriver*>(driver_.get());
            if (inputDriver == nullptr) fail(BrokerError::processStartFailed);
            process = inputDriver->start(command.executable, command.arguments, request.workingDirectory,
                                         request.limits, *request.standardInput);
        } else {
            process = driver_->start(command.executable, command.arguments, request.workingDirectory, request.limits);
        }
    } catch (const std::exception&) {
        fail(BrokerError::processStartFailed);
    }
    // Later calls use entry.process without testing it, so a null process must not get into the
    // map.
    if (!process) fail(BrokerError::processStartFailed);

    // Read after the spawn, so the broker's timeout starts slightly later than the driver's
    // deadline. poll() therefore looks at both.
    const WallTime startedAt = now();
    Entry entry{request,     std::move(command), std::move(process),
                startedAt,   startedAt,          NativeTaskExecutionState::running,
                std::nullopt};
    // The task id was found free above, so this inserts and never replaces a live process.
    // References into a std::map survive later insertions, which keeps `stored` valid.
    const auto& stored = entries_.insert_or_assign(request.taskID, std::move(entry)).first->second;
    // Recorded only now, so a start that failed leaves the key and the task id free for another
    // try.
    idempotency_.insert_or_assign(request.idempotencyKey, request.taskID);
    // The approval's receipt now says the process started. The run is under way either way: a
    // ledger that cannot take the mark leaves the receipt saying "not started", logged here.
    if (consumedScope) {
        try {
            // consumedScope is set only where an authority exists, so the pointer needs no test.
            approvalAuthority_->recordStart(*consumedScope);
        } catch (const std::exception&) {
            logOutcome("approval receipt of started task " + request.taskID + " not marked started",
                       std::current_exception());
        }
    }
    return receipt(stored, false);
}

NativeTaskExecutionReceipt NativeTaskExecutionBrokerRuntime::poll(const std::string& taskID) {
    Entry& entry = lookupMutable(taskID);
    // A finished state is final: no later snapshot can change it or its time.
    if (isTerminal(entry.state)) return receipt(entry, false);
    const auto snapshot = entry.process->snapshot();
    const auto elapsed = now() - entry.startedAt;
    // The timeout is tested ahead of the normal end, so it wins when both hold. With a limit of 60
    // seconds, a poll at 59 can still report success, while a first poll at 60 reports timedOut
    // even if the child has already exited.
    if (elapsed >= std::chrono::seconds(entry.request.limits.timeoutSeconds) || snapshot.deadlineReached) {
        // Ending the group comes before the state change: if it throws, the entry is not marked
        // finished and can be polled again. The time is read afresh afterwards because ending a
        // group can take a while.
        entry.process->terminate();
        entry.state = NativeTaskExecutionState::timedOut;
        entry.updatedAt = now();
    } else if (snapshot.isRunning || !snapshot.stdoutEOF || !snapshot.stderrEOF || snapshot.cleanupIncomplete) {
        // Still running, or its end is not yet confirmed.
    } else {
        entry.exitCode = snapshot.exitCode;
        // An absent exit code does not compare equal to 0, so a child that ended without one
        // counts as failed.
        entry.state = snapshot.exitCode == 0 ? NativeTaskExecutionState::succeeded : NativeTaskExecutionState::failed;
        entry.updatedAt = now();
    }
    return receipt(entry, false);
}

// No snapshot is read first, so a child that ended by itself but was not polled since is recorded
// as cancelled.
NativeTaskExecutionReceipt NativeTaskExecutionBrokerRuntime::cancel(const std::string& taskID) {
    Entry& entry = lookupMutable(taskID);
    if (isTerminal(entry.state)) fail(BrokerError::invalidTransition);
    entry.process->terminate();
    entry.state = NativeTaskExecutionState::cancelled;
    entry.updatedAt = now();
    return receipt(entry, false);
}

NativeTaskExecutionReceipt NativeTaskExecutionBrokerRuntime::hold(const std::string& taskID) {
    Entry& entry = lookupMutable(taskID);
    // The state is tested first, so suspend() is not called on a task that is not running. If the
    // process refuses, the entry stays as it was.
    if (entry.state != NativeTaskExecutionState::running || !entry.process->suspend()) {
        fail(BrokerError::invalidTransition);
    }
    entry.state = NativeTaskExecutionState::held;
    entry.updatedAt = now();
    return receipt(entry, false);
}

NativeTaskExecutionReceipt NativeTaskExecutionBrokerRuntime::resume(const std::string& taskID) {
    Entry& entry = lookupMutable(taskID);
    // The mirror of hold(). startedAt is not moved, so the time spent held has used up part of the
    // timeout.
    if (entry.state != NativeTaskExecutionState::held || !entry.process->resume()) {
        fail(BrokerError::invalidTransition);
    }
    entry.state = NativeTaskExecutionState::running;
    entry.updatedAt = now();
    return receipt(entry, false);
}

NativeTaskExecutionReceipt NativeTaskExecutionBrokerRuntime::receipt(const std::string& taskID) const {
    return receipt(lookup(taskID), false);
}

// Asks the process, not the recorded state. It can be true before any poll has finished the task,
// and still false after a cancel or timeout whose cleanup is going on.
bool NativeTaskExecutionBrokerRuntime::terminationObserved(const std::string& taskID) const {
    const auto snapshot = lookup(taskID).process->snapshot();
    return !snapshot.isRunning && snapshot.exitCode && snapshot.stdoutEOF && snapshot.stderrEOF &&
           !snapshot.cleanupIncomplete;
}

// Without an authority the scope is only computed and nothing is remembered. Binding checks less
// than validate(), so a scope returned here does not mean that start() will accept the request.
NativeTaskExecutionApprovalScope
NativeTaskExecutionBrokerRuntime::prepareApproval(const NativeTaskExecutionRequest& request) {
    if (approvalAuthority_) return approvalAuthority_->prepare(request);
    return NativeTaskExecutionApprovalScope::bind(request);
}

void NativeTaskExecutionBrokerRuntime::confirmApproval(const NativeTaskExecutionApprovalScope& scope) {
    // Nothing to record: without an authority start() asks for no grant.
    if (!approvalAuthority_) return;
    try {
        approvalAuthority_->confirm(scope);
    } catch (const Error<NativeTaskExecutionApprovalAuthorityError>& error) {
        // The grant is in the ledger, only not confirmed on disk: the approval stands.
        if (error.code() != NativeTaskExecutionApprovalAuthorityError::writtenUnconfirmed) throw;
        logOutcome("approval of task " + scope.taskID + " recorded", std::current_exception());
    }
}

void NativeTaskExecutionBrokerRuntime::cancelApprovalPreparation(const NativeTaskExecutionApprovalScope& scope) {
    if (approvalAuthority_) approvalAuthority_->cancelPreparation(scope);
}

// Only a question; start() still consumes the grant itself and may be refused there.
bool NativeTaskExecutionBrokerRuntime::hasConfirmedApproval(const NativeTaskExecutionRequest& request) const {
    return !approvalAuthority_ || approvalAuthority_->isConfirmed(request);
}

// The reference stays good while the broker lives, as entries are never erased.
const NativeTaskExecutionBrokerRuntime::Entry&
NativeTaskExecutionBrokerRuntime::lookup(const std::string& taskID) const {
    const auto found = entries_.find(taskID);
    if (found == entries_.end()) fail(BrokerError::unknownTask);
    return found->second;
}

// The same lookup for the calls that change an entry; it is private, so outside code gets entries
// as const only.
NativeTaskExecutionBrokerRuntime::Entry& NativeTaskExecutionBrokerRuntime::lookupMutable(const std::string& taskID) {
    const auto found = entries_.find(taskID);
    if (found == entries_.end()) fail(BrokerError::unknownTask);
    return found->second;
}

// Output comes from the snapshot, not from the entry, so two receipts with the same state and
// updatedAt can differ in their text.
NativeTaskExecutionReceipt NativeTaskExecutionBrokerRuntime::receipt(const Entry& entry, bool replay) const {
    const auto snapshot = entry.process->snapshot();
    const auto& request = entry.request;
    NativeTaskExecutionReceipt result;
    result.taskID = request.taskID;
    result.correlationID = request.correlationID;
    result.idempotencyKey = request.idempotencyKey;
    result.provider = request.provider;
    result.command = entry.command;
    result.state = entry.state;
    result.startedAt = entry.startedAt;
    result.updatedAt = entry.updatedAt;
    // The code recorded by poll() wins. Otherwise the snapshot's is shown, so a cancelled or
    // timed-out task, and even one still marked running, can carry an exit code.
    result.exitCode = entry.exitCode ? entry.exitCode : snapshot.exitCode;
    result.stdout_ = output(snapshot.stdout_, request.limits.stdoutLimitBytes, snapshot.stdoutTruncated);
    result.stderr_ = output(snapshot.stderr_, request.limits.stderrLimitBytes, snapshot.stderrTruncated);
    result.idempotentReplay = replay;
    result.sidecarUsed = false;
    result.networkCalledByBroker = false;
    result.credentialAccessedByBroker = false;
    // Hashes the text the agent is given to work on: standard input where there is one, else the
    // prompt.
    result.inputSHA256 = request.standardInput ? sha256Hex(*request.standardInput) : sha256Hex(request.prompt);
    if (request.imageInput) result.preflightImageSHA256 = request.imageInput->sha256;
    if (request.workingDirectory) result.workingDirectory = request.workingDirectory->string();
    // One receipt field serves both kinds of model; it stays empty when the request names none.
    if (request.declaredModel) {
        result.declaredModel = request.declaredModel;
    } else if (request.model) {
        result.declaredModel = std::string(rawValue(*request.model));
    }
    result.authorityMode = request.authorityMode;
    return result;
}

NativeTaskExecutionOutput NativeTaskExecutionBrokerRuntime::output(const Bytes& bytes, std::int64_t limit,
                                                                   bool driverTruncated) {
    // A negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    const auto keep = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, limit)));
    const bool truncated = driverTruncated || bytes.size() > keep;
    ByteView kept(bytes.data(), keep);
    ByteView decodable = kept;
    // Trimming applies only to cut output; in a complete stream a broken last character is the
    // program's own and makes the text empty. Example: "ab€" is 61 62 E2 82 AC; with a limit of 4
    // the kept bytes end in E2 82, the tail is 2, the text is "ab" and capturedBytes is 4.
    if (truncated) decodable = kept.first(keep - incompleteTailLength(kept));
    const std::string_view text(reinterpret_cast<const char*>(decodable.data()), decodable.size());
    NativeTaskExecutionOutput result;
    // One invalid byte anywhere empties the whole text; capturedBytes above 0 then still shows
    // that there was output.
    result.text = unicode::isValidUtf8(text) ? std::string(text) : std::string();
    result.capturedBytes = static_cast<std::int64_t>(keep);
    result.truncated = truncated;
    return result;
}

} // namespace tavrix
