/*
 * Declares the interface for checking one finished responder run, from the two document paths to
 * the summary handed back. Control enters through the manual invocation or straight through
 * `verify`, and a run that passes comes back as one consumption value. The key tables are
 * compile-time constants naming the members of the binding, the request, the receipt and the
 * answer. The verifier holds no state between calls except an optional hook, so one instance can
 * check several runs.
 */
#pragma once
// Whether the documents and artifacts of a project responder run made outside the system may be
// consumed. The request and receipt documents, and every file they name, are confined to the
// permitted directories without symbolic links, read within their bounds and compared before
// and after; the binding digest and every file digest are recomputed; the receipt must repeat
// the request; the answer must be a structured answer bound to the same project, representative
// and binding; and every claim the receipt makes about the answer must agree with what is found.
// Writes nothing and keeps nothing. Refusals are NativeProjectResponderVerificationError.
#include "runtime/responder/JSONValue.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// Result of a passed check, held by value with nothing pointing back into the documents. Both
// constructors are user-declared, so this is not an aggregate: it is built either with no
// arguments or with at least the twelve up to `semantic`. The parameters follow the order of the
// fields, so a new field needs its place in the constructor as well.
struct NativeProjectResponderConsumption {
    std::string requestSHA256;
    std::string receiptSHA256;
    std::string bindingSHA256;
    std::string projectID;
    std::string representativeID;
    std::string requestedProvider;
    // The flags start as false, so a default-constructed value claims nothing as verified; true
    // has to be passed in or assigned.
    bool sessionlessRequest = false;
    std::string answer;
    bool answerArtifactVerified = false;
    bool stderrArtifactVerified = false;
    bool providerStreamArtifactVerified = false;
    bool semanticBindingVerified = false;
    // Defaults fill from the right: a thirteenth constructor argument sets only this flag, and to
    // pass `outcomeVerified` as the fifteenth, the two before it must be written out too.
    bool hostSessionBindingObserved = false;
    bool modelIdentityVerified = false;
    bool providerOutcomeVerified = false;
    bool productAutomaticConnectionEnabled = false;
    bool inspectionWroteRecords = false;

    // Declaring the constructor below suppresses the implicit default one, so this line is what
    // allows an empty value to be filled field by field. In the long form six strings stand side
    // by side, as do several flags, and two swapped arguments still compile.
    NativeProjectResponderConsumption() = default;
    // Field by field; without the last five, those are false.
    NativeProjectResponderConsumption(std::string requestDigest, std::string receiptDigest, std::string bindingDigest,
                                      std::string project, std::string representative, std::string provider,
                                      bool sessionless, std::string answerText, bool answerVerified,
                                      bool stderrVerified, bool streamVerified, bool semantic,
                                      bool hostSessionObserved = false, bool modelVerified = false,
                                      bool outcomeVerified = false, bool automaticConnection = false,
                                      bool wroteRecords = false);
    // Compares all seventeen fields, flags included, and strings byte by byte: an answer with é as
    // one code point differs from one written as e plus a combining accent.
    bool operator==(const NativeProjectResponderConsumption&) const = default;
};

// The tables are public and implicitly inline, so other code can use the same names without an
// instance, and the header can be included in several translation units.
class NativeProjectResponderReceiptVerifier {
  public:
    // The declared size has to move together with the list. A nineteenth name without changing 18
    // does not compile, but a removed name leaves an empty string_view at the end, which compiles
    // and then counts as a key.
    static constexpr std::array<std::string_view, 18> bindingKeys{"schema",
                                                                  "project_id",
                                                                  "project_root",
                                                                  "project_root_sha256",
                                                                  "representative_id",
                                                                  "representative_kind",
                                                                  "representative_config_ref",
                                                                  "representative_config_sha256",
                                                                  "canonical_sot_ref",
                                                                  "canonical_sot_sha256",
                                                                  "default_provider",
                                                                  "skills",
                                                                  "required_outputs",
                                                                  "write_boundary",
                                                                  "context_refs",
                                                                  "missing_optional_refs",
                                                                  "session_id",
                                                                  "binding_sha256"};
    // `binding` is a single member here; the names inside it are those of `bindingKeys`. `model`
    // has no member of the same name in the receipt's tables.
    static constexpr std::array<std::string_view, 11> requestRequired{"schema",
                                                                      "binding",
                                                                      "requested_provider",
                                                                      "default_provider",
                                                                      "model",
                                                                      "authority_mode",
                                                                      "source_session_sha256",
                                                                      "session_required",
                                                                      "question_sha256",
                                                                      "prompt_sha256",
                                                                      "command"};
    // Kept apart from the required names so that a request without it can be told from an
    // incomplete one. The receipt lists the same name as optional too.
    static constexpr std::array<std::string_view, 1> requestOptional{"reasoning_effort"};
    // Nine of these names, from `schema` to `command`, also occur in `requestRequired`, which
    // gives the two documents common ground for comparison. In place of the whole `binding` the
    // receipt names its project, representative and digest, all three found in `bindingKeys`.
    // `request_id` has no counterpart in the request's tables.
    static constexpr std::array<std::string_view, 29> receiptRequired{"schema",
                                                                      "request_id",
                                                                      "project_id",
                                                                      "representative_id",
                                                                      "binding_sha256",
                                                                      "requested_provider",
                                                                      "default_provider",
                                                                      "authority_mode",
                                                                      "source_session_sha256",
                                                                      "session_required",
                                                                      "question_sha256",
                                                                      "prompt_sha256",
                                                                      "command",
                                                                      "started_at",
                                                                      "finished_at",
                                                                      "exit_code",
                                                                      "status",
                                                                      "provider_cli_response_observed",
                                                                      "model_identity_verified",
                                                                      "host_session_binding_observed",
                                                                      "binding_stable_after_run",
                                                                      "answer_sha256",
                                                                      "answer_bytes",
                                                                      "stderr_sha256",
                                                                      "stderr_bytes",
                                                                      "answer_truncated_in_output",
                                                                      "agent_binding_acknowledged",
                                                                      "response_contract_schema",
                                                                      "answer_text_sha256"};
    // Digest and byte count of the answer and of stderr are required above, while the references
    // to them are optional here. For the provider stream the reference, digest and size are all
    // optional, so these tables let a receipt leave the stream out entirely.
    static constexpr std::array<std::string_view, 6> receiptOptional{
        "reasoning_effort",       "answer_ref",           "stderr_ref", "provider_stream_ref",
        "provider_stream_sha256", "provider_stream_bytes"};
    // The first four names also stand in `bindingKeys` and `receiptRequired`; only `answer` is
    // particular to this document.
    static constexpr std::array<std::string_view, 5> answerKeys{"schema", "project_id", "representative_id",
                                                                "binding_sha256", "answer"};

    NativeProjectResponderReceiptVerifier() = default;
    // For tests: `afterDocumentsRead` runs once both documents have been read the first time,
    // so a test can change them before the final comparison.
    explicit NativeProjectResponderReceiptVerifier(std::function<void()> afterDocumentsRead)
        : afterDocumentsRead_(std::move(afterDocumentsRead)) {}

    // `repositoryRoot` holds the documents and artifacts, `agentRoots` (at least one) the
    // representative's profile, `projectRoots` further homes of the project directory.
    [[nodiscard]] NativeProjectResponderConsumption
    verify(const std::filesystem::path& requestURL, const std::filesystem::path& receiptURL,
           const std::filesystem::path& repositoryRoot, const std::vector<std::filesystem::path>& agentRoots,
           const std::vector<std::filesystem::path>& projectRoots) const;

  private:
    // Empty after default construction. Calling an empty std::function throws
    // std::bad_function_call, so it has to be tested before use. Its call operator is const, which
    // lets the const `verify` run a hook that changes captured state or files.
    std::function<void()> afterDocumentsRead_;
};

// Consumes a run the user selected by hand: the verifier's result, unchanged.
struct NativeProjectResponderManualInvocation {
    // Starts as a verifier without a hook. The struct is an aggregate, so a prepared verifier, for
    // example one built with a hook, can be put in with braces.
    NativeProjectResponderReceiptVerifier verifier;

    [[nodiscard]] NativeProjectResponderConsumption
    consumeSelectedRun(const std::filesystem::path& requestURL, const std::filesystem::path& receiptURL,
                       const std::filesystem::path& repositoryRoot,
                       const std::vector<std::filesystem::path>& agentRoots,
                       const std::vector<std::filesystem::path>& projectRoots) const {
        // Nothing is caught or cached here: a refusal passes straight to the caller, and a second
        // call with the same paths runs the check again.
        return verifier.verify(requestURL, receiptURL, repositoryRoot, agentRoots, projectRoots);
    }
};

} // namespace tavrix
