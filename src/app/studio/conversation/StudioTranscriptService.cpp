/*
 * Checks a selection's texts and offsets, turns them into one or two read scopes, and later
 * redeems those scopes for the script's packet. The scopes travel from prepare to approve inside
 * the proposal, and both calls use the same `runtime_` under `lock_`. A claude proposal carries
 * the excerpt scope alone; for the other hosts a header scope comes with it.
 */
#include "app/studio/conversation/StudioTranscriptService.hpp"

#include "app/workspace/StudioFileRecoveryService.hpp"

#include <charconv>

namespace tavrix {

namespace {

namespace fs = std::filesystem;
using NativeOwnedPythonRuntime::TranscriptHost;

[[noreturn]] void invalidScope() { fail(NativeScopedFileReadError::invalidScope); }

// A whole decimal integer, one optional leading sign ("+" or "-"); nothing else around it.
std::optional<std::int64_t> decimal(std::string_view text) {
    // std::from_chars takes a leading minus but no plus, so the plus is removed here. The check
    // after it keeps "+-5" from being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing must reach the last character: "+12" gives 12, while "12 " gives none. A number too
    // large for 64 bits comes back as an error and is refused, not wrapped.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::int64_t requiredDecimal(std::string_view text) {
    const auto value = decimal(text);
    if (!value) invalidScope();
    return *value;
}

} // namespace

// Empty functions are replaced here, so the other methods call `resolver_` and `now_` without a
// check.
StudioTranscriptService::StudioTranscriptService(std::optional<fs::path> productRoot, RootResolver resolver,
                                                 DateSource now)
    : productRoot_(std::move(productRoot)),
      resolver_(resolver ? std::move(resolver) : RootResolver(&StudioFileRecoveryService::applicationProductRoot)),
      now_(now ? std::move(now) : DateSource([] { return std::chrono::system_clock::now(); })) {}

StudioTranscriptProposal StudioTranscriptService::prepare(const StudioTranscriptSelection& selection) {
    const std::lock_guard guard(lock_);
    if (!selection.path.starts_with('/') || !selection.cwd.starts_with('/')) invalidScope();
    const std::int64_t start = requiredDecimal(selection.start);
    const std::int64_t end = requiredDecimal(selection.end);
    // The order matters: once start is known to be at least 0 and end to be greater, the
    // subtraction cannot overflow. From start 100, an end of 131,172 is the last one accepted.
    if (start < 0 || end <= start || end - start > maximumExcerptBytes) invalidScope();

    const fs::path file(selection.path);
    const fs::path root = file.parent_path();
    const std::string name = file.filename().native();
    // Read once, so that both scopes are prepared against the same moment.
    const WallTime now = now_();
    const auto scope = [&](ChosenFolder::ByteRange range) {
        return runtime_.prepareTranscript(root, name, range, selection.session, selection.cwd, selection.purpose,
                                          selection.expires, now);
    };

    std::optional<NativeTranscriptReadScope> header;
    if (selection.host != TranscriptHost::claude) {
        const auto headerEnd = decimal(selection.headerEnd);
        // The excerpt may begin where the header ends but not inside it: with a header end of 200,
        // start 200 passes and 199 is refused.
        if (!headerEnd || *headerEnd < 1 || *headerEnd > maximumHeaderEnd || start < *headerEnd) invalidScope();
        header = scope({0, *headerEnd});
    }
    auto excerpt = scope({start, end});
    return StudioTranscriptProposal{std::move(header), std::move(excerpt), selection.cwd, selection.host};
}

Bytes StudioTranscriptService::approve(const StudioTranscriptProposal& proposal) {
    const std::lock_guard guard(lock_);
    // Resolved before anything is confirmed, so a resolver that throws leaves the runtime
    // untouched.
    const fs::path scriptRoot = productRoot_ ? *productRoot_ : resolver_();
    const NativeTranscriptReadScope& excerpt = proposal.excerpt;
    // Calling approve is the person's explicit confirmation; nothing else confirms a read.
    const auto excerptConsent = runtime_.confirmTranscript(excerpt, excerpt.digest(), true, now_());
    if (proposal.host == TranscriptHost::claude) {
        // The proposal is a plain struct that a caller can fill in, so its shape is checked
        // against the host again.
        if (proposal.header) invalidScope();
        const auto read = runtime_.readTranscript(excerpt, excerptConsent, excerpt.sessionID(), excerpt.projectID(),
                                                  excerpt.purpose(), now_());
        return NativeOwnedPythonRuntime::claudeExcerpt(scriptRoot, read, excerpt.sessionID(), excerpt.byteRange().lower,
                                                       proposal.cwd);
    }
    if (!proposal.header) invalidScope();
    const auto headerConsent = runtime_.confirmTranscript(*proposal.header, proposal.header->digest(), true, now_());
    // `now_` is passed as a function here, not as a moment, so the runtime can ask for the time
    // itself.
    const auto pair = runtime_.readTranscriptPair(*proposal.header, headerConsent, excerpt, excerptConsent, now_);
    return NativeOwnedPythonRuntime::pairedExcerpt(scriptRoot, pair, proposal.host, proposal.cwd);
}

} // namespace tavrix
