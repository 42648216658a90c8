/*
 * Checks that a request document and its receipt, both kept under a repository root, agree with
 * each other and with the files they name, and condenses the result into one consumption value.
 * Control runs straight down through verify: roots and documents, the binding with its digest and
 * files, the request, the receipt's repetition of it, the artifacts, the meaning of the answer,
 * then a second read of both documents. Each stage uses values the stages before it have checked,
 * so their order matters. A failed check throws, except inside the structured answer parser, where
 * it means that there is no answer. The opened folders are shared by the file checks of one call.
 */
#include "runtime/responder/NativeProjectResponderReceiptVerifier.hpp"

#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONLexing.hpp"
#include "runtime/responder/JSONParser.hpp"
#include "runtime/responder/NativeProjectResponderInputs.hpp"
#include "runtime/responder/NativeProjectResponderReceiptChecks.hpp"
#include "runtime/responder/NativeProjectResponderVerificationError.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrix {

namespace fs = std::filesystem;
namespace checks = NativeProjectResponderReceiptChecks;
using ProjectResponderReceiptVerifierFailure = NativeProjectResponderVerificationError;

// Several neighbouring parameters have the same type, so a swapped pair still compiles; keep the
// order in step with the call at the end of verify, which passes the first twelve.
NativeProjectResponderConsumption::NativeProjectResponderConsumption(
    std::string requestDigest, std::string receiptDigest, std::string bindingDigest, std::string project,
    std::string representative, std::string provider, bool sessionless, std::string answerText, bool answerVerified,
    bool stderrVerified, bool streamVerified, bool semantic, bool hostSessionObserved, bool modelVerified,
    bool outcomeVerified, bool automaticConnection, bool wroteRecords)
    : requestSHA256(std::move(requestDigest)), receiptSHA256(std::move(receiptDigest)),
      bindingSHA256(std::move(bindingDigest)), projectID(std::move(project)),
      representativeID(std::move(representative)), requestedProvider(std::move(provider)),
      sessionlessRequest(sessionless), answer(std::move(answerText)), answerArtifactVerified(answerVerified),
      stderrArtifactVerified(stderrVerified), providerStreamArtifactVerified(streamVerified),
      semanticBindingVerified(semantic), hostSessionBindingObserved(hostSessionObserved),
      modelIdentityVerified(modelVerified), providerOutcomeVerified(outcomeVerified),
      productAutomaticConnectionEnabled(automaticConnection), inspectionWroteRecords(wroteRecords) {}

namespace {

using ProjectResponderReceiptVerifierMembers = JSONValue::Object;

// The receipt is at v2 while the request, binding and answer are at v1. A receipt with another
// schema is refused as "v2_receipt_required", and an answer with another schema simply does not
// count as structured.
constexpr std::string_view requestSchema = "morlenn.project_responder_request.v1";
constexpr std::string_view receiptSchema = "morlenn.project_responder_receipt.v2";
constexpr std::string_view bindingSchema = "morlenn.project_responder_binding.v1";
constexpr std::string_view answerSchema = "morlenn.project_responder_answer.v1";
constexpr std::string_view answeredStatus = "answered_local_cli";
constexpr std::string_view unansweredStatus = "failed_or_unverified";
// In bytes, inclusive: an artifact of 65536 bytes is still parsed, one of 65537 counts as having
// no structured answer and is not an error in itself.
constexpr std::size_t structuredAnswerLimit = 65536;

// A binding's default provider must be one of these three. The provider a request asks for may
// also be one of the two stream providers below, and need not equal the default.
constexpr std::array<std::string_view, 3> bindingProviders{"codex", "claude", "gemini"};
constexpr std::array<std::string_view, 5> requestedProviders{"codex", "claude", "gemini", "antigravity", "local-qwen"};
// For these the answer artifact is checked against what the provider's stream says. A name added
// here must also be in requestedProviders and needs its own branch in verify, since any name other
// than "local-qwen" is read as an "antigravity" stream.
constexpr std::array<std::string_view, 2> streamProviders{"antigravity", "local-qwen"};
// All three belong in a stream provider's receipt and none of them in another provider's.
constexpr std::array<std::string_view, 3> providerStreamMembers{"provider_stream_ref", "provider_stream_sha256",
                                                                "provider_stream_bytes"};
constexpr std::array<std::string_view, 2> contextRefMembers{"path", "sha256"};

// Declared noreturn so that callers can dereference a pointer or optional right after the check
// that calls it.
[[noreturn]] void failContract(std::string code) {
    fail(ProjectResponderReceiptVerifierFailure::invalidContract, std::move(code));
}

template <std::size_t N>
bool isOneOf(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](std::string_view entry) { return unicode::canonicallyEqual(entry, text); });
}

// The value is the string `expected` (canonical equivalence).
bool isText(const JSONValue* value, std::string_view expected) {
    // An absent member and one of another type both give false, so callers can pass the result of
    // valueIfPresent unchecked.
    if (value == nullptr) return false;
    const auto* text = std::get_if<std::string>(&value->value);
    return text != nullptr && unicode::canonicallyEqual(*text, expected);
}

bool isBool(const JSONValue* value, bool expected) {
    // Absent is not the same as false: a null pointer fails even when `expected` is false, so a
    // member required to be false must be written out.
    if (value == nullptr) return false;
    const auto* flag = std::get_if<bool>(&value->value);
    return flag != nullptr && *flag == expected;
}

// The member names are exactly `keys` (the parser has already refused repeated names).
template <std::size_t N>
bool hasExactly(const ProjectResponderReceiptVerifierMembers& members, const std::array<std::string_view, N>& keys) {
    // Equal counts plus every key found leave no room for an extra member: for the two context_ref
    // keys, an object with "path", "sha256" and a third name fails on 3 != 2.
    return members.size() == N && std::all_of(keys.begin(), keys.end(), [&](std::string_view key) {
               return checks::valueIfPresent(members, key) != nullptr;
           });
}

// Number literals are allowed for provider output only; the request, the receipt and the
// structured answer are parsed without them.
JSONValue parseDocument(ByteView bytes, bool allowsNumberLiterals) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return JSONParser(text, allowsNumberLiterals).parse();
}

bool equalBytes(ByteView a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many bytes from `b` as
    // `a` has. The match is byte for byte, stricter than the canonical equivalence used by isText.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), reinterpret_cast<const std::uint8_t*>(b.data()));
}

// The answer text when the artifact is a structured answer bound to this project,
// representative and binding; any failure only means there is none.
std::optional<std::string> structuredAnswer(ByteView raw, std::string_view projectID, std::string_view representativeID,
                                            std::string_view bindingSHA256) {
    // Checked before parsing, so the parser is not run on a larger artifact.
    if (raw.size() > structuredAnswerLimit) return std::nullopt;
    // Only this verifier's own error type is turned into "no answer"; others, such as
    // std::bad_alloc, pass through to the caller of verify.
    try {
        const JSONValue document = parseDocument(raw, false);
        if (!document.isObject()) return std::nullopt;
        const ProjectResponderReceiptVerifierMembers& answer = document.object("answer");
        if (!hasExactly(answer, NativeProjectResponderReceiptVerifier::answerKeys)) return std::nullopt;
        // The binding digest ties the answer to one exact binding: an answer given under an
        // earlier binding of the same project and representative has a different digest and does
        // not count.
        if (!isText(checks::valueIfPresent(answer, "schema"), answerSchema) ||
            !isText(checks::valueIfPresent(answer, "project_id"), projectID) ||
            !isText(checks::valueIfPresent(answer, "representative_id"), representativeID) ||
            !isText(checks::valueIfPresent(answer, "binding_sha256"), bindingSHA256)) {
            return std::nullopt;
        }
        const auto text = checks::string(answer, "answer");
        // An answer of white space alone is treated like a missing one, so it cannot make the
        // receipt count as answered.
        if (!text || unicode::isBlank(*text)) return std::nullopt;
        return text;
    } catch (const Error<ProjectResponderReceiptVerifierFailure>&) {
        return std::nullopt;
    }
}

// True when valid UTF-8 text holds only white space and line ends (the trimming set). Stops at
// the first other character, so a long line costs little.
bool projectResponderReceiptVerifierIsBlankLine(std::string_view line) {
    for (std::size_t i = 0; i < line.size();) {
        const auto lead = static_cast<unsigned char>(line[i]);
        if (lead < 0x80) {
            // In ASCII only the space and 0x09 to 0x0D (tab to carriage return) are blank.
            if (lead != ' ' && (lead < 0x09 || lead > 0x0D)) return false;
            ++i;
            continue;
        }
        // The sequence length comes from the lead byte alone, which is enough because streamLines
        // has already checked the text: 0xE3 gives 3 bytes, 0xC2 gives 2. A caller with unchecked
        // text would need its own check first.
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const auto scalar = unicode::decode(line.substr(i, length));
        if (!scalar || scalar->size() != 1 || !unicode::isWhiteSpaceOrNewline(scalar->front())) return false;
        i += length;
    }
    return true;
}

// Whether one of the eight bytes at `p` is below 0x0E or not ASCII (a word-wide test).
bool mayEndPlainRun(const char* p) {
    // Subtracting 0x0E from each byte sets the high bit of those below it: 0x0A gives 0xFC, 0x20
    // gives 0x12. A borrow can wrongly mark the byte after a real hit, but never without one, so
    // the answer for the whole word is exact. Tabs and other low controls are reported too, hence
    // "may".
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t word = 0;
    // memcpy reads eight bytes from any alignment without breaking the aliasing rules.
    std::memcpy(&word, p, sizeof word);
    return (word & highs) != 0 || ((word - ones * 0x0E) & ~word & highs) != 0;
}

// How many bytes from `p` on are ASCII other than 0x0A to 0x0D: neither a newline character
// nor a UTF-8 sequence begins among them. Sixteen bytes at a time with SSE2, eight at a time
// otherwise; stops within the last eight bytes before `end`, which the caller looks at one by one.
std::size_t plainRun(const char* p, const char* end) {
    // A result of 0 does not mean that `p` is at a line break, only that no whole block could be
    // skipped; the caller must then move on by itself.
    const char* q = p;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x0A);
    const __m128i span = _mm_set1_epi8(3);
    while (end - q >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        // The subtraction wraps, so one unsigned test covers the range: 0x0A to 0x0D become 0 to 3
        // and pass min(offset, 3) == offset, while 0x0E becomes 4 and 0x09 becomes 0xFF and fail.
        const __m128i offset = _mm_sub_epi8(chunk, low);
        const __m128i breakByte = _mm_cmpeq_epi8(_mm_min_epu8(offset, span), offset);
        // movemask takes the top bit of each byte, so or-ing in the chunk itself marks the
        // non-ASCII bytes as well.
        const int mask = _mm_movemask_epi8(_mm_or_si128(breakByte, chunk));
        // The lowest set bit is the first byte to stop at, for instance mask 0x0050 gives 4. The
        // test for zero is needed because __builtin_ctz(0) is undefined.
        if (mask != 0) {
            return static_cast<std::size_t>(q - p) +
                   static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
        q += 16;
    }
#endif
    // After the SSE2 loop fewer than sixteen bytes remain unless it returned, so this takes at
    // most one step there; without SSE2 it does the whole scan.
    while (end - q >= 8 && !mayEndPlainRun(q))
        q += 8;
    return static_cast<std::size_t>(q - p);
}

// The lines of a provider stream, checked to be UTF-8 on the way: lines end at every newline
// character (U+000A to U+000D, U+0085, U+2028, U+2029); a CR LF pair taken as one break only
// leaves out the blank line between the two. "invalid_provider_stream" for a stream that is
// not UTF-8, before any line is looked at.
std::vector<std::string_view> streamLines(std::string_view text) {
    // The lines are views into `text`, which must outlive them.
    std::vector<std::string_view> lines;
    const char* const end = text.data() + text.size();
    const char* start = text.data();
    for (const char* p = start; p < end;) {
        if (const std::size_t run = plainRun(p, end); run > 0) {
            p += run;
            continue;
        }
        const auto byte = static_cast<unsigned char>(*p);
        std::size_t length = 1;
        if (byte >= 0x80) {
            // A length of 0 marks a malformed or cut-off sequence. Stepping by whole sequences
            // keeps `p` from landing on a continuation byte.
            length = JSONLexing::utf8Length(p, end);
            if (length == 0) failContract("invalid_provider_stream");
        }
        // 0xC2 is the lead byte of U+0085 and 0xE2 that of U+2028 and U+2029, so other characters
        // skip the line break test; an e with acute accent starts with 0xC3 and goes straight on.
        if ((byte >= 0x0A && byte <= 0x0D) || byte == 0xC2 || byte == 0xE2) {
            if (const std::size_t breakLength = unicode::lineBreakLength(p, end); breakLength > 0) {
                lines.emplace_back(start, static_cast<std::size_t>(p - start));
                p += breakLength;
                start = p;
                continue;
            }
        }
        p += length;
    }
    // The rest after the last break is added even when empty: "a\n" gives "a" and "", and an empty
    // stream gives one empty line. The reader skips blank lines.
    lines.emplace_back(start, static_cast<std::size_t>(end - start));
    return lines;
}

// The answer an "antigravity" stream carries: the text of its one result object's "response"
// when the status is "SUCCESS", else "". A long unescaped response is left in the stream
// (`inPlace` views it) rather than copied.
struct StreamAnswer {
    // `inPlace` wins when it is set. It points into the stream's bytes, so they must outlive this
    // object, and a view of `text` lasts only as long as the object itself.
    std::string text;
    std::optional<std::string_view> inPlace;

    [[nodiscard]] std::string_view view() const { return inPlace ? *inPlace : std::string_view(text); }
};

StreamAnswer antigravityAnswer(ByteView raw) {
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    // The whole stream is split and checked before the first event is parsed, so bad UTF-8 near
    // the end is reported ahead of a JSON error near the start.
    const std::vector<std::string_view> lines = streamLines(text);
    static constexpr std::array<std::string_view, 2> responsePath{"result", "response"};
    std::vector<std::pair<JSONValue, std::optional<std::string_view>>> results;
    for (const std::string_view line : lines) {
        if (projectResponderReceiptVerifierIsBlankLine(line)) continue;
        std::optional<std::string_view> response;
        // Each line that is not blank must hold a JSON object, whatever its event; the discarded
        // object() call is there to refuse other values, and it makes the std::get after it valid.
        JSONValue event = JSONParser(line, true).leavingInPlace(responsePath, &response).parse();
        (void)event.object("provider_event");
        auto& members = std::get<JSONValue::Object>(event.value);
        if (!isText(checks::valueIfPresent(members, "event"), "result")) continue;
        // Searched by hand rather than with valueIfPresent, which returns a const pointer, because
        // the value is moved out below.
        const auto found = std::find_if(members.begin(), members.end(), [](const JSONValue::Member& member) {
            return unicode::canonicallyEqual(member.first, "result");
        });
        if (found == members.end()) {
            // A result event without a "result" member still counts. Alone it fails the object
            // test below, and beside a proper one it brings the count to 2, which is refused too.
            results.emplace_back(JSONValue{}, std::nullopt);
        } else {
            results.emplace_back(std::move(found->second), response);
        }
    }
    if (results.size() != 1 || !results.front().first.isObject()) failContract("invalid_provider_stream_result");
    auto& result = std::get<JSONValue::Object>(results.front().first.value);
    // Any other status, or a response that is not a string, ends in the empty answer, and verify
    // then accepts only an empty answer artifact.
    if (isText(checks::valueIfPresent(result, "status"), "SUCCESS")) {
        for (auto& member : result) {
            if (!unicode::canonicallyEqual(member.first, "response")) continue;
            if (auto* response = std::get_if<std::string>(&member.second.value)) {
                // Moving the string out of `results` is fine for the view beside it, which refers
                // to the stream and not to the parsed value.
                return {std::move(*response), results.front().second};
            }
        }
    }
    return {};
}

[[noreturn]] void refuseLocalQwenResponse() { failContract("local_qwen_response_or_answer_mismatch"); }

// The "local-qwen" response names the model, finished with "stop" and its one message is the
// answer artifact.
void checkLocalQwenResponse(ByteView raw, const checks::Artifact& answer, std::string_view model) {
    // `model` is the one named in the request's command, so a response from a different model is
    // refused even if its text matches the answer.
    const JSONValue document = parseDocument(raw, true);
    const ProjectResponderReceiptVerifierMembers& response = document.object("local_qwen_response");
    if (!isText(checks::valueIfPresent(response, "model"), model)) refuseLocalQwenResponse();
    const JSONValue* choices = checks::valueIfPresent(response, "choices");
    const auto* list = choices != nullptr ? std::get_if<JSONValue::Array>(&choices->value) : nullptr;
    // Exactly one choice is accepted; with two, it would be open which of them the answer artifact
    // should match.
    if (list == nullptr || list->size() != 1 || !list->front().isObject()) {
        refuseLocalQwenResponse();
    }
    const ProjectResponderReceiptVerifierMembers& choice = list->front().object("choice");
    const JSONValue* message = checks::valueIfPresent(choice, "message");
    if (message == nullptr || !message->isObject()) {
        refuseLocalQwenResponse();
    }
    const auto content = checks::string(message->object("message"), "content");
    // A finish reason other than "stop" is refused even when the content equals the artifact.
    if (!content || !isText(checks::valueIfPresent(choice, "finish_reason"), "stop")) refuseLocalQwenResponse();
    // The artifact must hold the decoded content exactly; one added line feed at its end is a
    // mismatch.
    if (!answer.raw || !equalBytes(*answer.raw, *content)) refuseLocalQwenResponse();
}

// True when some byte is other than space, tab, line feed and carriage return.
bool showsResponse(ByteView raw) {
    // Narrower than the blank line test above: only four ASCII bytes are ignored, so an artifact
    // holding just U+00A0 does show a response.
    return std::any_of(raw.begin(), raw.end(),
                       [](std::uint8_t byte) { return byte != ' ' && byte != '\t' && byte != '\n' && byte != '\r'; });
}

} // namespace

// Returning means that the receipt is consistent, not that there is an answer: a failed run that
// is recorded correctly also returns, with an empty answer and the semantic flag false.
NativeProjectResponderConsumption
NativeProjectResponderReceiptVerifier::verify(const fs::path& requestURL, const fs::path& receiptURL,
                                              const fs::path& repositoryRoot, const std::vector<fs::path>& agentRoots,
                                              const std::vector<fs::path>& projectRoots) const {
    // Roots and documents.
    if (agentRoots.empty()) fail(ProjectResponderReceiptVerifierFailure::unsafePath);
    const fs::path repository = NativeProjectResponderInputs::resolvedPath(repositoryRoot);
    // Links in the roots are resolved up front, because the path checks refuse symbolic links and
    // would otherwise refuse everything below a root reached through one.
    const std::vector<fs::path> agentDirectories = checks::resolvedRoots(agentRoots);
    // The repository comes first because a relative project_root is taken against the first root;
    // the project roots only widen where an absolute one may lie.
    std::vector<fs::path> inputRoots{repository};
    for (auto& root : checks::resolvedRoots(projectRoots))
        inputRoots.push_back(std::move(root));
    // Every folder reached on the way is opened once and kept for the files after it.
    checks::OpenedFolders folders;
    const fs::path requestFile = checks::selected(requestURL.string(), {repository}, &folders);
    const fs::path receiptFile = checks::selected(receiptURL.string(), {repository}, &folders);
    // These bytes are kept to the end: they are parsed, compared with a second read and hashed for
    // the result.
    const Bytes requestBytes = checks::read(requestFile, checks::documentLimit, {}, &folders);
    const Bytes receiptBytes = checks::read(receiptFile, checks::documentLimit, {}, &folders);
    if (afterDocumentsRead_) afterDocumentsRead_();

    const JSONValue requestDocument = parseDocument(requestBytes, false);
    // `request`, and later `binding` and `command`, refer into this document, so it has to live
    // until verify returns.
    const ProjectResponderReceiptVerifierMembers& request = requestDocument.object("request");
    const JSONValue receiptDocument = parseDocument(receiptBytes, false);
    const ProjectResponderReceiptVerifierMembers& receipt = receiptDocument.object("receipt");
    // The names are checked before the schema, so a document of another version with different
    // members fails as "invalid_request_fields".
    checks::exactFields(request, requestRequired, requestOptional, "request");
    if (!isText(checks::valueIfPresent(request, "schema"), requestSchema)) failContract("invalid_request_schema");
    checks::exactFields(receipt, receiptRequired, receiptOptional, "receipt");
    if (!isText(checks::valueIfPresent(receipt, "schema"), receiptSchema)) failContract("v2_receipt_required");

    // Binding.
    const ProjectResponderReceiptVerifierMembers& binding = checks::value(request, "binding").object("binding");
    if (!hasExactly(binding, bindingKeys) || !isText(checks::valueIfPresent(binding, "schema"), bindingSchema)) {
        failContract("invalid_binding_contract");
    }
    // The member must be there and be null; any string, even an empty one, is refused.
    if (checks::nullableString(binding, "session_id")) failContract("invalid_binding_contract");
    const std::string bindingDigest = checks::digest(checks::string(binding, "binding_sha256"), "binding_sha256");
    // The digest covers every binding member except the one that holds it, which could not contain
    // its own hash. The canonical form is hashed, not the text as it stands in the request.
    JSONValue::Object digested;
    for (const auto& member : binding) {
        if (!unicode::canonicallyEqual(member.first, "binding_sha256")) digested.push_back(member);
    }
    if (checks::sha256(JSONValue{std::move(digested)}.canonicalData()) != bindingDigest) {
        fail(ProjectResponderReceiptVerifierFailure::bindingDigestMismatch);
    }
    const std::string projectID = checks::safeID(checks::string(binding, "project_id"), "project_id");
    const std::string representativeID =
        checks::safeID(checks::string(binding, "representative_id"), "representative_id");
    const auto bindingProvider = checks::string(binding, "default_provider");
    const JSONValue* writeBoundary = checks::valueIfPresent(binding, "write_boundary");
    // The order of the tests matters: the provider and the write boundary are known to exist
    // before they are dereferenced. The read-only flag must be the boolean true, not a string.
    if (!isText(checks::valueIfPresent(binding, "representative_kind"), "agent") || !bindingProvider ||
        !isOneOf(*bindingProvider, bindingProviders) || writeBoundary == nullptr || !writeBoundary->isObject() ||
        !isBool(checks::valueIfPresent(writeBoundary->object("write_boundary"), "project_surface_read_only"), true)) {
        failContract("invalid_read_only_agent_binding");
    }
    const fs::path projectDirectory = checks::selected(checks::string(binding, "project_root"), inputRoots, &folders);
    if (!checks::isDirectory(projectDirectory)) fail(ProjectResponderReceiptVerifierFailure::identityMismatch);
    // This hashes the path's text, not the folder's contents. It is the standardized path, so
    // "/w/app/" in the binding must carry the digest of "/w/app".
    const std::string projectDigest = checks::sha256(asBytes(projectDirectory.native()));
    if (checks::digest(checks::string(binding, "project_root_sha256"), "project_root_sha256") != projectDigest) {
        fail(ProjectResponderReceiptVerifierFailure::identityMismatch);
    }
    // The representative's configuration must lie under an agent root, the source file and the
    // context files under the project directory chosen above.
    const fs::path profileFile =
        checks::selected(checks::string(binding, "representative_config_ref"), agentDirectories, &folders);
    const fs::path sourceFile =
        checks::selected(checks::string(binding, "canonical_sot_ref"), {projectDirectory}, &folders);
    checks::verifyFile(profileFile, checks::string(binding, "representative_config_sha256"), "representative_config",
                       &folders);
    checks::verifyFile(sourceFile, checks::string(binding, "canonical_sot_sha256"), "canonical_sot", &folders);
    const JSONValue* contextRefs = checks::valueIfPresent(binding, "context_refs");
    const auto* contextList = contextRefs != nullptr ? std::get_if<JSONValue::Array>(&contextRefs->value) : nullptr;
    // A missing member, a value that is not an array and an empty array all get the same refusal.
    if (contextList == nullptr || contextList->empty()) failContract("context_refs_required");
    for (const JSONValue& element : *contextList) {
        const ProjectResponderReceiptVerifierMembers& ref = element.object("context_ref");
        if (!hasExactly(ref, contextRefMembers)) failContract("invalid_context_ref");
        const fs::path file = checks::selected(checks::string(ref, "path"), {projectDirectory}, &folders);
        checks::verifyFile(file, checks::string(ref, "sha256"), "context_ref", &folders);
    }

    // Request.
    if (!isText(checks::valueIfPresent(request, "authority_mode"), "read_only") ||
        !isBool(checks::valueIfPresent(request, "session_required"), false)) {
        failContract("request_authority_mismatch");
    }
    // Null is allowed and later makes the request count as sessionless; a string must have the
    // form of a digest.
    auto sourceSession = checks::nullableString(request, "source_session_sha256");
    if (sourceSession) sourceSession = checks::digest(sourceSession, "source_session_sha256");
    // The question and the prompt are known here only by digest: the form is checked now and the
    // receipt must repeat the values below.
    const std::string questionDigest = checks::digest(checks::string(request, "question_sha256"), "question_sha256");
    const std::string promptDigest = checks::digest(checks::string(request, "prompt_sha256"), "prompt_sha256");
    const auto requestDefaultProvider = checks::string(request, "default_provider");
    if (!requestDefaultProvider || !unicode::canonicallyEqual(*requestDefaultProvider, *bindingProvider)) {
        failContract("request_provider_or_command_mismatch");
    }
    const auto requestedProvider = checks::string(request, "requested_provider");
    if (!requestedProvider || !isOneOf(*requestedProvider, requestedProviders)) {
        failContract("request_provider_or_command_mismatch");
    }
    const JSONValue& commandValue = checks::value(request, "command");
    const auto* command = std::get_if<JSONValue::Array>(&commandValue.value);
    // Every argument must be a non-empty string, so one empty argument refuses the whole command.
    if (command == nullptr || command->empty() ||
        !std::all_of(command->begin(), command->end(), [](const JSONValue& e) {
            const auto* text = std::get_if<std::string>(&e.value);
            return text != nullptr && !text->empty();
        })) {
        failContract("request_provider_or_command_mismatch");
    }

    // Receipt facts: the receipt repeats the request.
    const auto repeats = [&](std::string_view name, const JSONValue& expected) {
        // A name absent from the receipt fails as "missing_<name>", a differing value as
        // identityMismatch.
        if (!(checks::value(receipt, name) == expected)) fail(ProjectResponderReceiptVerifierFailure::identityMismatch);
    };
    repeats("project_id", JSONValue{projectID});
    repeats("representative_id", JSONValue{representativeID});
    repeats("binding_sha256", JSONValue{bindingDigest});
    repeats("requested_provider", JSONValue{*requestedProvider});
    repeats("default_provider", JSONValue{*bindingProvider});
    repeats("authority_mode", JSONValue{std::string("read_only")});
    // Without a source session the receipt has to say null here; leaving the member out is not
    // enough.
    repeats("source_session_sha256", sourceSession ? JSONValue{*sourceSession} : JSONValue{});
    repeats("session_required", JSONValue{false});
    repeats("question_sha256", JSONValue{questionDigest});
    repeats("prompt_sha256", JSONValue{promptDigest});
    // The whole array is compared, so the number and order of the arguments count as well.
    repeats("command", commandValue);

    (void)checks::safeID(checks::string(receipt, "request_id"), "request_id");
    const WallTime started = checks::date(checks::string(receipt, "started_at"), "started_at");
    const WallTime finished = checks::date(checks::string(receipt, "finished_at"), "finished_at");
    const auto exitCode = checks::intValue(receipt, "exit_code");
    const auto observed = checks::boolValue(receipt, "provider_cli_response_observed");
    const auto stable = checks::boolValue(receipt, "binding_stable_after_run");
    // Two of these flags must be present and false: a receipt that claims a verified model or an
    // observed host session is refused. For "answer_truncated_in_output" the negation tests the
    // optional, so either boolean passes and only a missing or mistyped one fails. Equal start and
    // finish times are accepted.
    if (finished < started || !exitCode || !observed ||
        !isBool(checks::valueIfPresent(receipt, "model_identity_verified"), false) ||
        !isBool(checks::valueIfPresent(receipt, "host_session_binding_observed"), false) || !stable ||
        !checks::boolValue(receipt, "answer_truncated_in_output")) {
        failContract("invalid_execution_receipt");
    }

    // Artifacts and providers.
    const checks::Artifact answerArtifact = checks::artifact("answer", receipt, repository, true, &folders);
    const checks::Artifact stderrArtifact = checks::artifact("stderr", receipt, repository, false, &folders);
    const bool streamProvider = isOneOf(*requestedProvider, streamProviders);
    const auto presentStreamMembers =
        std::count_if(providerStreamMembers.begin(), providerStreamMembers.end(),
                      [&](std::string_view name) { return checks::valueIfPresent(receipt, name) != nullptr; });
    checks::Artifact streamArtifact;
    if (!streamProvider) {
        if (presentStreamMembers != 0) failContract("unexpected_provider_stream");
        // Without a stream to compare with, the answer must be a verified artifact, which also
        // guarantees the bytes used further down.
        if (!answerArtifact.verified) failContract("v2_answer_ref_required");
    } else {
        if (presentStreamMembers != static_cast<std::ptrdiff_t>(providerStreamMembers.size())) {
            failContract("provider_stream_required");
        }
        streamArtifact = checks::artifact("provider_stream", receipt, repository, true, &folders);
        // An artifact with a null reference comes back unverified and without bytes, so this check
        // must precede each use of `streamArtifact.raw`.
        if (!streamArtifact.verified) failContract("provider_stream_required");
        const bool localQwen = unicode::canonicallyEqual(*requestedProvider, "local-qwen");
        std::string model;
        // Done before the exit code is looked at, so a failed run with an invalid endpoint is
        // refused as well.
        if (localQwen) model = checks::verifyLocalQwenCommand(request, *command);
        if (*exitCode != 0) {
            // After a failed run the answer artifact must exist and be empty; partial output is a
            // mismatch.
            if (!answerArtifact.raw || !answerArtifact.raw->empty())
                fail(ProjectResponderReceiptVerifierFailure::artifactMismatch);
        } else if (localQwen) {
            checkLocalQwenResponse(*streamArtifact.raw, answerArtifact, model);
        } else {
            const StreamAnswer expected = antigravityAnswer(*streamArtifact.raw);
            if (!answerArtifact.raw || !equalBytes(*answerArtifact.raw, expected.view())) {
                fail(ProjectResponderReceiptVerifierFailure::artifactMismatch);
            }
        }
    }
    // Every path above that goes on has an answer artifact.
    const ByteView answerBytes(*answerArtifact.raw);

    // Semantic binding of the answer.
    std::optional<std::string> answerText;
    // With a non-zero exit code or a binding that changed during the run, the artifact is not
    // parsed, so even a well-formed answer does not count.
    if (*exitCode == 0 && *stable)
        answerText = structuredAnswer(answerBytes, projectID, representativeID, bindingDigest);
    const bool semantic = answerText.has_value();
    const auto contractSchema = checks::nullableString(receipt, "response_contract_schema");
    const auto textDigest = checks::nullableString(receipt, "answer_text_sha256");
    const std::optional<std::string> computedDigest =
        answerText ? std::optional<std::string>(checks::sha256(asBytes(*answerText))) : std::nullopt;
    // Holds both ways: a receipt that denies an acknowledgement the answer does show is refused
    // like one that claims it falsely.
    if (!isBool(checks::valueIfPresent(receipt, "agent_binding_acknowledged"), semantic)) {
        fail(ProjectResponderReceiptVerifierFailure::semanticBindingMismatch);
    }
    // A stated schema needs a structured answer and must equal its schema, while null is right
    // only when there is none.
    if (contractSchema ? (!semantic || !unicode::canonicallyEqual(*contractSchema, answerSchema)) : semantic) {
        fail(ProjectResponderReceiptVerifierFailure::semanticBindingMismatch);
    }
    // Two absent digests are equal, which is the case without a structured answer. The digest is
    // of the decoded answer text, not of the artifact around it.
    if (textDigest != computedDigest) fail(ProjectResponderReceiptVerifierFailure::semanticBindingMismatch);
    // With exit code 0 and an artifact of one line feed the receipt must say false, and with exit
    // code 1 it must say false whatever the artifact holds.
    if (*observed != (*exitCode == 0 && showsResponse(answerBytes)))
        fail(ProjectResponderReceiptVerifierFailure::semanticBindingMismatch);
    const JSONValue* status = checks::valueIfPresent(receipt, "status");
    const bool answered = isText(status, answeredStatus);
    // A status that is neither of the two known texts is refused instead of being taken as
    // unanswered.
    if (!answered && !isText(status, unansweredStatus))
        fail(ProjectResponderReceiptVerifierFailure::semanticBindingMismatch);
    if (answered != (*exitCode == 0 && *stable && semantic))
        fail(ProjectResponderReceiptVerifierFailure::semanticBindingMismatch);

    // The documents are what was read at the start.
    if (checks::read(requestFile, checks::documentLimit, {}, &folders) != requestBytes) {
        fail(ProjectResponderReceiptVerifierFailure::fileChangedDuringVerification);
    }
    if (checks::read(receiptFile, checks::documentLimit, {}, &folders) != receiptBytes) {
        fail(ProjectResponderReceiptVerifierFailure::fileChangedDuringVerification);
    }

    // The digests are taken from the bytes that were checked, not from another read. The stream
    // flag stays false for providers without a stream.
    return NativeProjectResponderConsumption(
        checks::sha256(requestBytes), checks::sha256(receiptBytes), bindingDigest, projectID, representativeID,
        *requestedProvider, !sourceSession, semantic ? *answerText : std::string(), answerArtifact.verified,
        stderrArtifact.verified, streamProvider && streamArtifact.verified, semantic);
}

} // namespace tavrix
