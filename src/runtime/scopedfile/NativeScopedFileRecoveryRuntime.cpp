/*
 * Plans, applies and checks the replacement of one workspace file by running Python scripts from
 * the product folder as child processes and accepting their JSON replies only after strict checks.
 * prepare obtains a plan, confirm reserves its digest and issues a one-time approval, and commit
 * spends that approval, plans again, applies, and reads the result back through inspect. Each
 * child goes through run, which first checks the product folder, scripts and interpreter again.
 * Reserved digests and open approvals are the shared state, guarded by lock_. Once the apply run
 * is attempted, commit reports doubt as an outcomeUnknown result instead of throwing.
 */
#include "runtime/scopedfile/NativeScopedFileRecoveryRuntime.hpp"

#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/python/NativeOwnedPythonRuntime.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavrix {

namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;
using ScopedFileRecoveryFailure = NativeScopedFileRecoveryFailure;
using Proposal = NativeScopedFileRecoveryProposal;
using ScopedFileRecoveryObservation = NativeScopedFileRecoveryObservation;
using ScopedFileRecoveryOutcome = NativeScopedFileRecoveryOutcome;

// The lexical form of a path: "." and ".." components and repeated slashes folded, no
// trailing "/" (except for "/" itself).
fs::path scopedFileRecoveryStandardized(const fs::path& path) {
    std::string text = path.lexically_normal().native();
    // lexically_normal keeps a trailing slash: "/a/b/../" becomes "/a/", and this loop makes it
    // "/a". The size test keeps "/" from becoming empty. Links are not looked up here.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return fs::path(text);
}

// The path as typed, without a trailing "/".
std::string withoutTrailingSlash(std::string text) {
    // Only the end is trimmed, so workspace can compare the typed text with its standardized form:
    // "/a/b/" passes there, while "/a//b" and "/a/./b" still differ and are refused.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Every link of the path resolved; a tail that does not exist is kept as written.
fs::path resolvingLinks(const fs::path& path) {
    char buffer[PATH_MAX];
    // realpath succeeds only when the whole path exists, hence the separate handling of a missing
    // tail below.
    if (::realpath(path.c_str(), buffer) != nullptr) {
        return fs::path(buffer);
    }
    const fs::path parent = path.parent_path();
    // Only a missing entry leads to the parent; other failures return the path unchanged. The
    // recursion ends where a path is its own parent. With "/a/link" pointing to "/b", a missing
    // "/a/link/new" becomes "/b/new".
    if (errno != ENOENT || parent == path || path.filename().empty()) {
        return path;
    }
    const fs::path resolvedParent = resolvingLinks(parent);
    return resolvedParent / path.filename();
}

// Device and inode together name the folder itself, so another folder put at the same path
// compares unequal.
struct DirectoryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

// The folder at `path` itself (a final link is not followed).
std::optional<DirectoryIdentity> directoryIdentity(const fs::path& path) {
    struct stat status {};
    // lstat describes a link rather than its target, so a link to a folder yields nothing, just
    // like a missing path or a plain file.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return DirectoryIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool isAbsolute(const fs::path& path) { return !path.native().empty() && path.native().front() == '/'; }

// The added slash keeps "/a/bc" from counting as below "/a/b", and a folder is not below itself.
// Both paths must already be standardized, because this is a plain text comparison.
bool isBelow(const fs::path& path, const fs::path& folder) { return path.native().starts_with(folder.native() + "/"); }

// A file of the checkout: below the root, reached without links, a regular file with one link.
std::optional<fs::path> ownedFile(const fs::path& path, const fs::path& root) {
    const fs::path standard = scopedFileRecoveryStandardized(path);
    // Standardizing comes first so that ".." cannot satisfy the prefix test and then lead out of
    // the root. Equality with the resolved form shows that no component of an existing path is a
    // link.
    if (!isBelow(standard, root) || resolvingLinks(standard) != standard) {
        return std::nullopt;
    }
    struct stat status {};
    // A second hard link would let the same content be changed through a name elsewhere, so
    // exactly one is required.
    if (::lstat(standard.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
        return std::nullopt;
    }
    return standard;
}

// The workspace folder rule; invalidSelection.
fs::path workspace(const fs::path& root) {
    const fs::path standard = scopedFileRecoveryStandardized(root);
    // The path must be typed in its normal form, a trailing slash aside, so the folder the person
    // named is literally the one used later in arguments and comparisons.
    if (!isAbsolute(root) || withoutTrailingSlash(root.native()) != standard.native() || standard == "/" ||
        resolvingLinks(standard) != standard || !directoryIdentity(standard)) {
        fail(ScopedFileRecoveryFailure::invalidSelection);
    }
    return standard;
}

// Accepts a relative path of at least two pieces, with no empty, "." or ".." piece: "src/a.txt"
// passes, "a.txt" has too few pieces, and "src/../a.txt" fails at its second piece.
bool validRelativeTarget(const std::string& target) {
    if (target.size() > NativeScopedFileRecoveryRuntime::maximumTargetBytes || target.starts_with('/') ||
        target.find_first_of("\\:") != std::string::npos ||
        !NativeHandoffJSON::text(target, NativeScopedFileRecoveryRuntime::maximumTargetBytes)) {
        return false;
    }
    std::size_t pieces = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = target.find('/', start);
        // Without a further slash the rest of the text is the last piece. A trailing slash
        // therefore leaves an empty last piece, and "a/b/" is refused.
        const std::string_view piece =
            std::string_view(target).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (piece.empty() || piece == "." || piece == "..") {
            return false;
        }
        ++pieces;
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return pieces >= 2;
}

// The pointer leads into the given object and is valid only while that object lives unchanged. A
// missing key gives null, which the typed helpers below treat as a failed match.
const JSON* scopedFileRecoveryMember(const JSON& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A missing key and a value of another type both give nothing; the type is tested first because
// get would throw on a mismatch.
std::optional<std::string> textMember(const JSON& object, const char* key) {
    const JSON* value = scopedFileRecoveryMember(object, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

bool isText(const JSON& object, const char* key, std::string_view expected) {
    const std::optional<std::string> value = textMember(object, key);
    return value && *value == expected;
}

// Equal counts plus the presence of each listed key rule out extra keys. This holds only while the
// list itself has no duplicates.
bool hasExactKeys(const JSON& object, std::initializer_list<std::string_view> keys) {
    if (!object.is_object() || object.size() != keys.size()) {
        return false;
    }
    for (const std::string_view key : keys) {
        if (!object.contains(key)) {
            return false;
        }
    }
    return true;
}

// The object on standard output, or nothing for anything else.
std::optional<JSON> replyObject(const std::string& output) {
    try {
        // Parse errors become an empty result so that each caller can choose its own failure:
        // planRejected in prepare, an unknown outcome in commit, observationUnavailable in
        // inspect.
        return NativeHandoffJSON::object(Bytes(output.begin(), output.end()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// SHA-256 of the canonical form of `object` without `key`; nothing when it has no canonical form.
std::optional<std::string> digestWithout(JSON object, const char* key) {
    // A digest cannot cover itself, so its field is removed before hashing. The object is taken by
    // value, which leaves the caller's reply intact.
    object.erase(key);
    try {
        return sha256Hex(NativeHandoffJSON::canonical(object));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Keeps "missing or not a boolean" apart from false, which commit needs when it judges whether a
// replacement had started.
std::optional<bool> boolean(const JSON* value) {
    if (value == nullptr || !value->is_boolean()) {
        return std::nullopt;
    }
    return value->get<bool>();
}

// Built once on first use and returned by reference; handed to the default process driver as its
// search folders.
const std::vector<fs::path>& searchFolders() {
    static const std::vector<fs::path> folders{"/usr/bin", "/bin"};
    return folders;
}

} // namespace

// These words are what the observation script's reply must carry in its status, so changing one
// breaks inspect. The return after the switch serves values outside the enumeration.
std::string_view NativeScopedFileRecoveryObservation::text(Status status) noexcept {
    switch (status) {
    case Status::notFound:
        return "not_found";
    case Status::targetUnavailable:
        return "target_unavailable";
    case Status::currentPostconditionMatches:
        return "current_postcondition_matches";
    case Status::currentPostconditionDiffers:
        return "current_postcondition_differs";
    }
    return {};
}

// Searches by way of text, so each spelling exists once. A new status must also be added to this
// list, or its word will be rejected as unknown.
std::optional<NativeScopedFileRecoveryObservation::Status>
NativeScopedFileRecoveryObservation::parseStatus(std::string_view text) noexcept {
    for (const Status status : {Status::notFound, Status::targetUnavailable, Status::currentPostconditionMatches,
                                Status::currentPostconditionDiffers}) {
        if (text == ScopedFileRecoveryObservation::text(status)) {
            return status;
        }
    }
    return std::nullopt;
}

// The spelling here differs from the underscore words in the script's replies; commit never
// compares a reply with these texts.
std::string_view NativeScopedFileRecoveryOutcome::text(Status status) noexcept {
    switch (status) {
    case Status::effectVerified:
        return "effectVerified";
    case Status::preconditionRejected:
        return "preconditionRejected";
    case Status::outcomeUnknown:
        return "outcomeUnknown";
    }
    return {};
}

// The inverse of text for the listed values; any other text, the empty one included, gives
// nothing.
std::optional<NativeScopedFileRecoveryOutcome::Status>
NativeScopedFileRecoveryOutcome::parseStatus(std::string_view text) noexcept {
    for (const Status status : {Status::effectVerified, Status::preconditionRejected, Status::outcomeUnknown}) {
        if (text == ScopedFileRecoveryOutcome::text(status)) {
            return status;
        }
    }
    return std::nullopt;
}

// Supplies the system clock and a real sleep, then relies on the other constructor for the checks.
NativeScopedFileRecoveryRuntime::NativeScopedFileRecoveryRuntime(const fs::path& productRoot,
                                                                 DriverFactory driverFactory)
    : NativeScopedFileRecoveryRuntime(
          productRoot, std::move(driverFactory), std::make_shared<SystemClock>(),
          [](std::chrono::milliseconds interval) { std::this_thread::sleep_for(interval); }) {}

// Clock and pause come from the caller, so the deadline and polling in run can be driven without
// real waiting. The random runtimeID ties proposals and approvals to this instance; confirm and
// commit refuse those of another.
NativeScopedFileRecoveryRuntime::NativeScopedFileRecoveryRuntime(const fs::path& productRoot,
                                                                 DriverFactory driverFactory,
                                                                 std::shared_ptr<const Clock> clock, Pause pause)
    : driverFactory_(std::move(driverFactory)), clock_(std::move(clock)), pause_(std::move(pause)),
      runtimeID_(Uuid::random()) {
    const fs::path standard = scopedFileRecoveryStandardized(productRoot);
    // Here the path is standardized before it is judged, so "/a/x/../b" is accepted as "/a/b",
    // which workspace would refuse for its spelling.
    if (!isAbsolute(standard) || standard == "/" || resolvingLinks(standard) != standard) {
        fail(ScopedFileRecoveryFailure::unsafeProductRoot);
    }
    const std::optional<DirectoryIdentity> identity = directoryIdentity(standard);
    if (!identity) {
        fail(ScopedFileRecoveryFailure::unsafeProductRoot);
    }
    // The folder's identity is kept beside its path so that run can notice when a different folder
    // has taken its place.
    productRoot_ = standard;
    rootDevice_ = identity->device;
    rootInode_ = identity->inode;
}

// Starts one script and polls it until it has ended and both output streams are complete. A
// nonzero exit code is still a reply for the caller to judge; a run that is late, too verbose or
// not cleanly ended throws processIncomplete.
NativeScopedFileRecoveryRuntime::ProcessReply
NativeScopedFileRecoveryRuntime::run(std::string_view scriptName, const std::vector<std::string>& arguments,
                                     std::chrono::seconds seconds) const {
    // A vanished folder gives an empty identity, which is unequal to the stored one and so fails
    // in the same way as a replaced folder.
    if (directoryIdentity(productRoot_) != DirectoryIdentity{rootDevice_, rootInode_}) {
        fail(ScopedFileRecoveryFailure::missingOwnedRuntime);
    }
    const std::optional<fs::path> script = ownedFile(productRoot_ / "scripts" / std::string(scriptName), productRoot_);
    // The recovery module is required for both scripts, the observation module only when the
    // observation script runs.
    if (!script || !ownedFile(productRoot_ / std::string(recoveryModule), productRoot_) ||
        (scriptName == observationScript && !ownedFile(productRoot_ / std::string(observationModule), productRoot_))) {
        fail(ScopedFileRecoveryFailure::missingOwnedRuntime);
    }
    // The configured interpreter may itself be a link, so it is resolved first and the real file
    // must then lie below the product's python folder. AT_EACCESS tests execution with the
    // effective user, the one the process acts as.
    const fs::path interpreter = resolvingLinks(productRoot_ / std::string(interpreterPath));
    bool ownedInterpreter = isBelow(interpreter, productRoot_ / "python") &&
                            ownedFile(interpreter, productRoot_).has_value() &&
                            ::faccessat(AT_FDCWD, interpreter.c_str(), X_OK, AT_EACCESS) == 0;
    if (ownedInterpreter) {
        try {
            // The Python runtime's own lookup must name the same file. If that lookup throws, the
            // interpreter counts as not owned, so callers see a single failure kind.
            ownedInterpreter = NativeOwnedPythonRuntime::executable(productRoot_) == interpreter;
        } catch (const std::exception&) {
            ownedInterpreter = false;
        }
    }
    if (!ownedInterpreter) {
        fail(ScopedFileRecoveryFailure::missingOwnedRuntime);
    }

    // Built from scratch rather than copied from this process, so variables set for the
    // application are not passed to the driver here.
    const Environment environment{{"HOME", productRoot_.native()}, {"TMPDIR", productRoot_.native()}, {"LANG", "C"}};
    const std::shared_ptr<NativeTaskExecutionProcessDriver> driver =
        driverFactory_ ? driverFactory_(environment)
                       : std::make_shared<NativeSystemTaskExecutionProcessDriver>(searchFolders(), environment);
    // Taken before the start so that launching counts against the limit, and from the monotonic
    // clock so that a change of the system time cannot stretch or cut it.
    const auto deadline = clock_->monotonicNow() + std::chrono::duration_cast<std::chrono::milliseconds>(seconds);
    // -I makes Python ignore its PYTHON variables and the user's site packages, and -B stops it
    // from writing bytecode files into the product folder. Both must precede the script, since
    // whatever follows it belongs to the script.
    std::vector<std::string> childArguments{"-I", "-B", script->native()};
    childArguments.insert(childArguments.end(), arguments.begin(), arguments.end());
    const std::shared_ptr<NativeTaskExecutionProcess> process =
        driver->start(interpreter, childArguments, productRoot_,
                      NativeTaskExecutionLimits{.timeoutSeconds = seconds.count(),
                                                .stdoutLimitBytes = static_cast<std::int64_t>(stdoutLimitBytes),
                                                .stderrLimitBytes = static_cast<std::int64_t>(stderrLimitBytes)});

    NativeTaskExecutionProcessSnapshot snapshot = process->snapshot();
    for (;;) {
        // Limits are tested before completion, so a child that has ended is still refused when its
        // output was cut or the deadline has passed. Cut output could otherwise be mistaken for a
        // full reply.
        const bool overLimit = snapshot.stdoutTruncated || snapshot.stderrTruncated ||
                               snapshot.stdout_.size() > stdoutLimitBytes || snapshot.stderr_.size() > stderrLimitBytes;
        if (overLimit || clock_->monotonicNow() >= deadline) {
            break;
        }
        if (snapshot.isRunning) {
            pause_(pollInterval);
            snapshot = process->snapshot();
            continue;
        }
        // An exit code alone is not enough: output may be unread or other processes of the group
        // still alive. A stopped process that misses one of these conditions is not polled again.
        if (snapshot.directChildReaped && snapshot.stdoutEOF && snapshot.stderrEOF && !snapshot.cleanupIncomplete &&
            snapshot.groupTerminationObserved && snapshot.exitCode) {
            return ProcessReply{*snapshot.exitCode, std::string(snapshot.stdout_.begin(), snapshot.stdout_.end()),
                                std::string(snapshot.stderr_.begin(), snapshot.stderr_.end())};
        }
        break;
    }
    // Reached only on failure. A child last seen running is told to terminate before the exception
    // leaves.
    if (snapshot.isRunning) {
        process->terminate();
    }
    fail(ScopedFileRecoveryFailure::processIncomplete);
}

// Runs the recovery script without "--apply" and turns its reply into a proposal. commit calls it
// again to see whether the plan still holds, so equal files must lead to an equal plan digest.
Proposal NativeScopedFileRecoveryRuntime::prepare(const fs::path& workspaceRoot, const std::string& relativeTarget,
                                                  const fs::path& replacementFile) const {
    const fs::path folder = workspace(workspaceRoot);
    // The replacement file must be given exactly in standardized form and without links; unlike
    // the workspace folder, it may not carry a trailing slash.
    if (!validRelativeTarget(relativeTarget) || !isAbsolute(replacementFile) ||
        scopedFileRecoveryStandardized(replacementFile).native() != replacementFile.native() ||
        resolvingLinks(replacementFile) != replacementFile) {
        fail(ScopedFileRecoveryFailure::invalidSelection);
    }
    const ProcessReply reply = run(recoveryScript,
                                   {"--workspace-root", folder.native(), "--target", relativeTarget,
                                    "--replacement-file", replacementFile.native()},
                                   planSeconds);
    // Anything written to standard error rejects the plan, even with exit code 0.
    if (reply.exitCode != 0 || !reply.stderr_.empty()) {
        fail(ScopedFileRecoveryFailure::planRejected);
    }
    const std::optional<JSON> object = replyObject(reply.stdout_);
    // The key check comes first, which is why at("plan") cannot throw at the end of the condition.
    // A planning run must also state that nothing was approved, executed or verified.
    if (!object ||
        !hasExactKeys(*object, {"status", "approved", "executed", "effect_verified", "plan", "confirmation_note"}) ||
        !isText(*object, "status", "proposal") ||
        !NativeHandoffJSON::isBool(scopedFileRecoveryMember(*object, "approved"), false) ||
        !NativeHandoffJSON::isBool(scopedFileRecoveryMember(*object, "executed"), false) ||
        !NativeHandoffJSON::isBool(scopedFileRecoveryMember(*object, "effect_verified"), false) ||
        !isText(*object, "confirmation_note", confirmationNote) || !object->at("plan").is_object()) {
        fail(ScopedFileRecoveryFailure::planRejected);
    }

    const JSON& plan = object->at("plan");
    // The plan must repeat the folder and target that were asked for, or the person would be shown
    // a digest for some other file.
    if (!hasExactKeys(plan, {"workspace_root", "target", "current_sha256", "replacement_sha256", "target_device",
                             "target_inode", "file_mode", "plan_sha256"}) ||
        !isText(plan, "workspace_root", folder.native()) || !isText(plan, "target", relativeTarget)) {
        fail(ScopedFileRecoveryFailure::malformedPacket);
    }
    const std::optional<std::string> current = textMember(plan, "current_sha256");
    const std::optional<std::string> replacement = textMember(plan, "replacement_sha256");
    const std::optional<std::string> digest = textMember(plan, "plan_sha256");
    const std::optional<std::int64_t> device =
        NativeHandoffJSON::integer(scopedFileRecoveryMember(plan, "target_device"));
    const std::optional<std::int64_t> inode =
        NativeHandoffJSON::integer(scopedFileRecoveryMember(plan, "target_inode"));
    const std::optional<std::int64_t> mode = NativeHandoffJSON::integer(scopedFileRecoveryMember(plan, "file_mode"));
    // The mode may hold permission bits only: 0644 is 420 and passes, 0777 is 511 and the upper
    // end, while a set-user-ID bit adds 2048 and fails. The digest is recomputed over the other
    // seven fields, and an empty result counts as a mismatch.
    if (!current || !isSha256Hex(*current) || !replacement || !isSha256Hex(*replacement) || !device || *device < 0 ||
        !inode || *inode < 1 || !mode || *mode < 0 || *mode > 511 || !digest || !isSha256Hex(*digest) ||
        digestWithout(plan, "plan_sha256") != *digest) {
        fail(ScopedFileRecoveryFailure::malformedPacket);
    }
    // A fresh proposalID separates two proposals for the same plan, whose digests are equal.
    return Proposal{.workspaceRoot = folder,
                    .relativeTarget = relativeTarget,
                    .replacementFile = replacementFile,
                    .currentSHA256 = *current,
                    .replacementSHA256 = *replacement,
                    .planDigest = *digest,
                    .targetDevice = *device,
                    .targetInode = *inode,
                    .runtimeID = runtimeID_,
                    .proposalID = Uuid::random()};
}

// Needs both confirmations and the exact digest of a proposal from this instance. The reservation
// is not released when a commit fails, so a plan digest can be confirmed only once per instance.
NativeScopedFileRecoveryApproval NativeScopedFileRecoveryRuntime::confirm(const Proposal& proposal,
                                                                          std::string_view expectedDigest,
                                                                          bool explicitConfirmation,
                                                                          bool quiescentWritersConfirmed) {
    if (proposal.runtimeID != runtimeID_ || !explicitConfirmation || !quiescentWritersConfirmed ||
        expectedDigest != proposal.planDigest) {
        fail(ScopedFileRecoveryFailure::approvalRequired);
    }
    const Uuid token = Uuid::random();
    {
        // Lookup and insertion share one lock, so of two overlapping confirmations of the same
        // digest one succeeds and the other gets alreadyAttempted.
        std::lock_guard guard(lock_);
        if (reservedDigests_.contains(proposal.planDigest)) {
            fail(ScopedFileRecoveryFailure::alreadyAttempted);
        }
        reservedDigests_.insert(proposal.planDigest);
        // Stored under the token with the values commit compares, so an approval object alone,
        // without this entry, permits nothing.
        approved_[token.uppercaseString()] = {proposal.proposalID, proposal.planDigest};
    }
    return NativeScopedFileRecoveryApproval{
        .token = token, .runtimeID = runtimeID_, .proposalID = proposal.proposalID, .planDigest = proposal.planDigest};
}

ScopedFileRecoveryOutcome NativeScopedFileRecoveryRuntime::commit(const Proposal& proposal,
                                                                  const NativeScopedFileRecoveryApproval& approval) {
    {
        // Lookup, comparison and removal happen under one lock, so two overlapping commits cannot
        // both use an approval. A mismatch throws before the removal and leaves the entry in
        // place. The lock is released before any child runs.
        std::lock_guard guard(lock_);
        const auto entry = approved_.find(approval.token.uppercaseString());
        if (proposal.runtimeID != runtimeID_ || approval.runtimeID != runtimeID_ ||
            approval.proposalID != proposal.proposalID || approval.planDigest != proposal.planDigest ||
            entry == approved_.end() || entry->second.first != proposal.proposalID ||
            entry->second.second != proposal.planDigest) {
            fail(ScopedFileRecoveryFailure::approvalRequired);
        }
        // Spent before planning again, so a stale proposal or a failed plan run uses up the
        // approval too.
        approved_.erase(entry);
    }

    // The target or replacement may have changed since the person confirmed, so the plan is made
    // afresh. Failures here may still throw, because the apply run has not been attempted.
    const Proposal again = prepare(proposal.workspaceRoot, proposal.relativeTarget, proposal.replacementFile);
    if (again.planDigest != proposal.planDigest || again.currentSHA256 != proposal.currentSHA256 ||
        again.replacementSHA256 != proposal.replacementSHA256 || again.targetDevice != proposal.targetDevice ||
        again.targetInode != proposal.targetInode) {
        fail(ScopedFileRecoveryFailure::staleProposal);
    }

    // From here on the file may have been changed, so doubt is returned as a result that carries
    // the plan digest, which inspect accepts for a later look.
    const auto unknown = [&](std::string failureClass,
                             std::optional<ScopedFileRecoveryObservation> observation = std::nullopt) {
        return ScopedFileRecoveryOutcome{.status = ScopedFileRecoveryOutcome::Status::outcomeUnknown,
                                         .planDigest = proposal.planDigest,
                                         .failureClass = std::move(failureClass),
                                         .observation = std::move(observation)};
    };

    ProcessReply reply;
    // run can throw after the child has started, for example at the deadline, and then nothing
    // shows whether the file was replaced.
    try {
        reply = run(recoveryScript,
                    {"--workspace-root", proposal.workspaceRoot.native(), "--target", proposal.relativeTarget,
                     "--replacement-file", proposal.replacementFile.native(), "--apply", "--approve-plan-sha256",
                     proposal.planDigest, "--allow-target", proposal.relativeTarget, "--quiescent-writers-confirmed"},
                    applySeconds);
    } catch (const std::exception&) {
        return unknown("process_reply_unavailable");
    }

    const std::optional<JSON> object = reply.stderr_.empty() ? replyObject(reply.stdout_) : std::nullopt;
    // The reply must name the approved digest and describe an approved run rather than a proposal
    // before its other fields are read.
    if (!object || !isText(*object, "plan_sha256", proposal.planDigest) ||
        !NativeHandoffJSON::isBool(scopedFileRecoveryMember(*object, "approved"), true) ||
        !NativeHandoffJSON::isBool(scopedFileRecoveryMember(*object, "proposal"), false)) {
        return unknown("invalid_apply_reply");
    }

    // Exit code 1 with retry explicitly ruled out is the script's structured refusal. Exit code 1
    // without that flag falls through to the success test, which needs code 0, and ends as
    // unknown.
    if (reply.exitCode == 1 &&
        NativeHandoffJSON::isBool(scopedFileRecoveryMember(*object, "automatic_retry_allowed"), false)) {
        const std::optional<std::string> status = textMember(*object, "status");
        const std::optional<std::string> failureClass = textMember(*object, "failure_class");
        const std::optional<bool> started = boolean(scopedFileRecoveryMember(*object, "replacement_started"));
        const std::optional<bool> executed = boolean(scopedFileRecoveryMember(*object, "executed"));
        // The fields must agree with each other. Started requires "outcome_unknown" and not
        // started requires "precondition_rejected"; executed without started is a contradiction,
        // so started false with executed true makes the reply invalid.
        const bool refusal =
            status && (*status == "failed" || *status == "receipt_write_failed") &&
            NativeHandoffJSON::isBool(scopedFileRecoveryMember(*object, "effect_verified"), false) &&
            isText(*object, "backup_sha256", proposal.currentSHA256) && failureClass &&
            (*failureClass == "precondition_rejected" || *failureClass == "outcome_unknown") && started && executed &&
            *failureClass == (*started ? "outcome_unknown" : "precondition_rejected") && (*started || !*executed) &&
            textMember(*object, "rollback") && textMember(*object, "error");
        if (!refusal) {
            return unknown("invalid_apply_reply");
        }
        // Only a replacement that never started can be reported as a rejected precondition; after
        // a start the file's state is in doubt.
        if (*started) {
            return unknown(*failureClass);
        }
        return ScopedFileRecoveryOutcome{.status = ScopedFileRecoveryOutcome::Status::preconditionRejected,
                                         .planDigest = proposal.planDigest,
                                         .failureClass = *failureClass,
                                         .observation = std::nullopt};
    }

    // Beyond the exact key set, the new hash must be the approved replacement's and the backup
    // hash that of the content seen when planning.
    const bool success = reply.exitCode == 0 &&
                         hasExactKeys(*object, {"status", "proposal", "approved", "executed", "effect_verified",
                                                "plan_sha256", "backup_sha256", "replacement_sha256"}) &&
                         isText(*object, "status", "effect_verified") &&
                         NativeHandoffJSON::isBool(scopedFileRecoveryMember(*object, "executed"), true) &&
                         NativeHandoffJSON::isBool(scopedFileRecoveryMember(*object, "effect_verified"), true) &&
                         isText(*object, "replacement_sha256", proposal.replacementSHA256) &&
                         isText(*object, "backup_sha256", proposal.currentSHA256);
    if (!success) {
        return unknown("invalid_apply_reply");
    }
    std::optional<ScopedFileRecoveryObservation> observation;
    try {
        // The apply script's own claim does not suffice, so a separate observation run reads the
        // state back. If it throws, the outcome stays unknown although the reply reported success.
        observation = inspect(proposal.workspaceRoot, proposal.planDigest);
    } catch (const std::exception&) {
        return unknown("readback_unavailable_or_changed");
    }
    // A missing recorded outcome compares unequal and fails as well. The observation is passed on
    // so the caller can see what was found.
    if (observation->status != ScopedFileRecoveryObservation::Status::currentPostconditionMatches ||
        observation->recordedOutcome != "effect_verified") {
        return unknown("readback_unavailable_or_changed", std::move(observation));
    }
    return ScopedFileRecoveryOutcome{.status = ScopedFileRecoveryOutcome::Status::effectVerified,
                                     .planDigest = proposal.planDigest,
                                     .failureClass = std::nullopt,
                                     .observation = std::move(observation)};
}

// Needs only a folder and a plan digest, no proposal or approval, so it also works for a plan made
// by another instance. It changes none of this object's state.
ScopedFileRecoveryObservation NativeScopedFileRecoveryRuntime::inspect(const fs::path& workspaceRoot,
                                                                       std::string_view planDigest) const {
    const fs::path folder = workspace(workspaceRoot);
    if (!isSha256Hex(planDigest)) {
        fail(ScopedFileRecoveryFailure::invalidSelection);
    }
    const ProcessReply reply =
        run(observationScript, {"--workspace-root", folder.native(), "--plan-sha256", std::string(planDigest)},
            planSeconds);
    // Codes 0 and 1 are both valid answers here; the check against the status below decides which
    // one fits.
    if ((reply.exitCode != 0 && reply.exitCode != 1) || !reply.stderr_.empty()) {
        fail(ScopedFileRecoveryFailure::observationUnavailable);
    }
    const std::optional<JSON> object = replyObject(reply.stdout_);
    // The reply names the workspace by the hash of its path, so the same hash is computed from the
    // checked folder and compared.
    if (!object || !isText(*object, "schema", observationSchema) || !isText(*object, "plan_sha256", planDigest) ||
        !isText(*object, "workspace_root_sha256", sha256Hex(folder.native())) ||
        !isText(*object, "verification_scope", "local_source_content_and_mode_at_observation")) {
        fail(ScopedFileRecoveryFailure::observationUnavailable);
    }
    const std::optional<std::string> statusText = textMember(*object, "status");
    const std::optional<ScopedFileRecoveryObservation::Status> status =
        statusText ? ScopedFileRecoveryObservation::parseStatus(*statusText) : std::nullopt;
    const bool matches = status == ScopedFileRecoveryObservation::Status::currentPostconditionMatches;
    // Exit code, status and verification flag must tell the same story: code 0 goes only with a
    // match. Code 0 with "not_found", or a match with the flag false, is refused.
    if (!status || (reply.exitCode == 0) != matches ||
        !NativeHandoffJSON::isBool(scopedFileRecoveryMember(*object, "current_postcondition_verified"), matches)) {
        fail(ScopedFileRecoveryFailure::observationUnavailable);
    }
    // Each of these must be present and false. A missing key fails too, so a reply that claims
    // more than an observation, or is silent about it, is not used.
    for (const char* key :
         {"effect_verified", "causal_execution_verified", "provider_effect_verified", "human_identity_verified",
          "instruction_is_grant", "history_authenticated", "atomic_snapshot", "inspection_wrote_records"}) {
        if (!NativeHandoffJSON::isBool(scopedFileRecoveryMember(*object, key), false)) {
            fail(ScopedFileRecoveryFailure::observationUnavailable);
        }
    }
    const std::optional<std::string> observationDigest = textMember(*object, "observation_sha256");
    // Extra keys are not refused in this reply, but the digest covers them, since everything
    // except the digest field itself is hashed.
    if (!observationDigest || !isSha256Hex(*observationDigest) ||
        digestWithout(*object, "observation_sha256") != *observationDigest) {
        fail(ScopedFileRecoveryFailure::observationUnavailable);
    }
    const std::optional<std::string> current = textMember(*object, "current_sha256");
    const std::optional<std::string> recorded = textMember(*object, "recorded_outcome");
    // A match must be backed by matching content and mode, a well-formed current hash and a
    // recorded outcome. For the other statuses the hash and the outcome may be absent and are then
    // returned empty.
    if (matches && (!NativeHandoffJSON::isBool(scopedFileRecoveryMember(*object, "content_matches"), true) ||
                    !NativeHandoffJSON::isBool(scopedFileRecoveryMember(*object, "mode_matches"), true) || !current ||
                    !isSha256Hex(*current) || !recorded)) {
        fail(ScopedFileRecoveryFailure::observationUnavailable);
    }
    return ScopedFileRecoveryObservation{.status = *status,
                                         .planDigest = std::string(planDigest),
                                         .recordedOutcome = recorded,
                                         .currentSHA256 = current,
                                         .currentPostconditionVerified = matches,
                                         .observationSHA256 = *observationDigest};
}

} // namespace tavrix
