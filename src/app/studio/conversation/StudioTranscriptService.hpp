#pragma once
// Bounded excerpts of an outside agent's session transcript, in two steps that are never one:
// `prepare` turns a person's selection into a read proposal whose byte ranges, purpose and expiry
// are fixed and digested; `approve` confirms exactly that proposal, reads the approved ranges once
// and hands them to the product's excerpt script, whose JSON packet it returns unread.
//
// Every file access goes through the service's own scoped read runtime, so a proposal is
// approvable only by the service that prepared it. Calls hold one lock and block (the excerpt
// script may run for seconds): callers keep them off the GUI thread.

#include "runtime/files/NativeScopedFileReadResult.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/python/NativeOwnedPythonRuntime.hpp"
#include "runtime/scopedfile/NativeScopedFileReadRuntime.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tavrix {

// What a person chose to excerpt. The three offsets are decimal texts, parsed by `prepare`.
struct StudioTranscriptSelection {
    NativeOwnedPythonRuntime::TranscriptHost host = NativeOwnedPythonRuntime::TranscriptHost::claude;
    std::string path;      // absolute path of the transcript file
    std::string session;   // the agent's session id
    std::string cwd;       // absolute working directory the session is expected to have
    std::string purpose;   // why the excerpt is taken; bound into the read scopes
    std::string headerEnd; // byte count of the header range (codex, gemini)
    std::string start;     // first byte of the excerpt
    std::string end;       // end of the excerpt (exclusive)
    WallTime expires;      // until when the prepared reads may be confirmed

    friend bool operator==(const StudioTranscriptSelection&, const StudioTranscriptSelection&) = default;
};

struct StudioTranscriptProposal {
    std::optional<NativeTranscriptReadScope> header; // codex and gemini only
    NativeTranscriptReadScope excerpt;
    std::string cwd;
    NativeOwnedPythonRuntime::TranscriptHost host;
};

class StudioTranscriptService {
  public:
    // Where the product's scripts lie when no root was given; throws when it cannot be found.
    using RootResolver = std::function<std::filesystem::path()>;
    using DateSource = std::function<WallTime()>;

    static constexpr std::int64_t maximumExcerptBytes = 131'072;
    static constexpr std::int64_t maximumHeaderEnd = 65'536;

    // `productRoot` none: `approve` asks `resolver` (by default the application's product root)
    // each time. `now` is the current date (the wall clock unless a test gives another).
    explicit StudioTranscriptService(std::optional<std::filesystem::path> productRoot = std::nullopt,
                                     RootResolver resolver = {}, DateSource now = {});

    // invalidScope for a relative path or cwd, offsets that are not decimal integers, an empty or
    // reversed range, an excerpt over 131,072 bytes, and (codex, gemini) a header end outside
    // 1…65,536 or after the start; the runtime's refusals unchanged.
    [[nodiscard]] StudioTranscriptProposal prepare(const StudioTranscriptSelection& selection);
    // Confirms and reads the proposal's ranges afresh and returns the excerpt script's packet.
    [[nodiscard]] Bytes approve(const StudioTranscriptProposal& proposal);

  private:
    std::mutex lock_;
    NativeScopedFileReadRuntime runtime_;
    std::optional<std::filesystem::path> productRoot_;
    RootResolver resolver_;
    DateSource now_;
};

} // namespace tavrix
