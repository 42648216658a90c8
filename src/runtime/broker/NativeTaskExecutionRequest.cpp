/*
 * Converts the broker's requests, commands, outputs and receipts to JSON and back. Enum cases pass
 * through constant tables of text, each used in both directions, so a case is written and read
 * with the same spelling. Paths of requests, images and executables travel as file URLs, standard
 * input as Base64 and times as seconds since the reference date. Each fromJSON fills a fresh
 * object field by field and reports bad values through JSONDecoding. Decoding settles form only;
 * whether a request may run is decided elsewhere.
 */
#include "runtime/broker/NativeTaskExecutionRequest.hpp"

#include "runtime/foundation/Base64.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/JSONEncoding.hpp"

#include <cmath>
#include <utility>

namespace tavrix {

namespace {

// N must equal the number of rows. Too many rows do not compile, while too few leave
// value-initialised rows at the end, which pair the enum's zero value with an empty text.
template <class E, std::size_t N>
using RawTable = std::array<std::pair<E, std::string_view>, N>;

constexpr RawTable<NativeTaskExecutionProvider, 3> kProviders{{
    {NativeTaskExecutionProvider::codex, "codex"},
    {NativeTaskExecutionProvider::claude, "claude"},
    {NativeTaskExecutionProvider::gemini, "gemini"},
}};
constexpr RawTable<NativeTaskExecutionModel, 1> kModels{{{NativeTaskExecutionModel::gpt6Astra, "gpt-6-astra"}}};
constexpr RawTable<NativeTaskExecutionAuthorityMode, 1> kAuthorityModes{
    {{NativeTaskExecutionAuthorityMode::readOnly, "read_only"}}};
constexpr RawTable<NativeTaskExecutionCommandProfile, 2> kProfiles{{
    {NativeTaskExecutionCommandProfile::drumoRestrictedJSON, "drumoRestrictedJSON"},
    {NativeTaskExecutionCommandProfile::projectResponderStdin, "projectResponderStdin"},
}};
// These texts are the stored form and need not match the C++ names: timedOut is written as
// "timed_out". Changing a text here makes records written with the old one unreadable as that
// state.
constexpr RawTable<NativeTaskExecutionState, 6> kStates{{
    {NativeTaskExecutionState::running, "running"},
    {NativeTaskExecutionState::held, "held"},
    {NativeTaskExecutionState::succeeded, "succeeded"},
    {NativeTaskExecutionState::failed, "failed"},
    {NativeTaskExecutionState::timedOut, "timed_out"},
    {NativeTaskExecutionState::cancelled, "cancelled"},
}};

// Finds the text by linear search; the first matching row wins. The returned view points at a
// string literal, so it stays valid for the life of the program. A case without a row yields an
// empty view instead of an error, so a new enum case needs its row at the same time.
template <class E, std::size_t N>
std::string_view lookupRaw(const RawTable<E, N>& table, E value) {
    for (const auto& [item, raw] : table) {
        if (item == value) return raw;
    }
    return {};
}

// The comparison is exact and case-sensitive: "read_only" gives readOnly, while "readOnly" or
// "Read_Only" gives nullopt. The caller decides whether that is an error.
template <class E, std::size_t N>
std::optional<E> lookupCase(const RawTable<E, N>& table, std::string_view raw) {
    for (const auto& [item, text] : table) {
        if (text == raw) return item;
    }
    return std::nullopt;
}

// Two things can go wrong here, a value that is not a string and a string that is not a file URL,
// and both are reported under the given key. The dereference at the end relies on corrupted() not
// returning.
std::filesystem::path decodeFileURL(const nlohmann::json& value, std::string_view key) {
    const auto text = JSONDecoding::string(value, key);
    auto path = FileURL::decode(text);
    if (!path) {
        JSONDecoding::corrupted(key, "Invalid file URL");
    }
    return *path;
}

// Reads seconds counted from the reference date, shifts them to the Unix epoch and rounds to the
// nearest microsecond. A sum of 1.2345678 seconds, for example, becomes 1234568 microseconds.
// Anything finer than a microsecond is lost, so a time written by toJSON may come back slightly
// different.
WallTime decodeTime(const nlohmann::json& value, std::string_view key) {
    const double seconds = JSONDecoding::number(value, key);
    // Outside the dates a WallTime holds the conversion below would overflow.
    if (!isRepresentableReferenceDate(seconds)) {
        JSONDecoding::corrupted(key, "Invalid date");
    }
    const auto micros = std::llround((seconds + kReferenceDateUnixSeconds) * 1e6);
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::microseconds(micros)));
}

using json::putOptional;

// An empty optional leaves the key out altogether instead of writing null.
template <class E>
void putOptionalCase(nlohmann::json& json, std::string_view key, const std::optional<E>& value) {
    if (value) json[std::string(key)] = std::string(rawValue(*value));
}

} // namespace

// One overload for each enum, so generic code such as putOptionalCase picks the right table from
// the argument's type. A new enum needs a table, an overload here and a fromRawValue
// specialisation below.
std::string_view rawValue(NativeTaskExecutionProvider value) { return lookupRaw(kProviders, value); }
std::string_view rawValue(NativeTaskExecutionModel value) { return lookupRaw(kModels, value); }
std::string_view rawValue(NativeTaskExecutionAuthorityMode value) { return lookupRaw(kAuthorityModes, value); }
std::string_view rawValue(NativeTaskExecutionCommandProfile value) { return lookupRaw(kProfiles, value); }
std::string_view rawValue(NativeTaskExecutionState value) { return lookupRaw(kStates, value); }

// The enum appears only in the return type, so a caller has to name it, as in
// fromRawValue<NativeTaskExecutionProvider>(text).
template <>
std::optional<NativeTaskExecutionProvider> fromRawValue(std::string_view raw) {
    return lookupCase(kProviders, raw);
}
template <>
std::optional<NativeTaskExecutionModel> fromRawValue(std::string_view raw) {
    return lookupCase(kModels, raw);
}
template <>
std::optional<NativeTaskExecutionAuthorityMode> fromRawValue(std::string_view raw) {
    return lookupCase(kAuthorityModes, raw);
}
template <>
std::optional<NativeTaskExecutionCommandProfile> fromRawValue(std::string_view raw) {
    return lookupCase(kProfiles, raw);
}
template <>
std::optional<NativeTaskExecutionState> fromRawValue(std::string_view raw) {
    return lookupCase(kStates, raw);
}

// Defined by exclusion: held is not terminal, because a held task can still go on, and a state
// added later counts as terminal unless it is listed here.
bool isTerminal(NativeTaskExecutionState state) {
    return state != NativeTaskExecutionState::running && state != NativeTaskExecutionState::held;
}

// Limits

nlohmann::json NativeTaskExecutionLimits::toJSON() const {
    return nlohmann::json{{"timeoutSeconds", timeoutSeconds},
                          {"stdoutLimitBytes", stdoutLimitBytes},
                          {"stderrLimitBytes", stderrLimitBytes}};
}

NativeTaskExecutionLimits NativeTaskExecutionLimits::fromJSON(const nlohmann::json& json) {
    NativeTaskExecutionLimits limits;
    // All three limits are asked for as required keys, so none of them falls back on the default
    // of a freshly made struct.
    limits.timeoutSeconds = JSONDecoding::int64(JSONDecoding::required(json, "timeoutSeconds"), "timeoutSeconds");
    limits.stdoutLimitBytes = JSONDecoding::int64(JSONDecoding::required(json, "stdoutLimitBytes"), "stdoutLimitBytes");
    limits.stderrLimitBytes = JSONDecoding::int64(JSONDecoding::required(json, "stderrLimitBytes"), "stderrLimitBytes");
    return limits;
}

// Request

NativeTaskExecutionRequest NativeTaskExecutionRequest::make(
    std::string taskID, std::string correlationID, std::string idempotencyKey, NativeTaskExecutionProvider provider,
    std::string prompt, std::optional<Bytes> standardInput, std::optional<NativeTaskExecutionImageInput> imageInput,
    std::optional<std::filesystem::path> workingDirectory, NativeTaskExecutionLimits limits,
    std::optional<NativeTaskExecutionModel> model, std::optional<NativeTaskExecutionCommandProfile> commandProfile,
    std::optional<std::string> declaredModel, std::optional<NativeTaskExecutionAuthorityMode> authorityMode,
    std::optional<NativeScopeDraft> fileScope) {
    // Only assembles the fields and checks nothing. The three ids and the prompt are all plain
    // strings, so swapping two of them in a call still compiles; keep to the parameter order.
    NativeTaskExecutionRequest request;
    request.fileScope = std::move(fileScope);
    request.taskID = std::move(taskID);
    request.correlationID = std::move(correlationID);
    request.idempotencyKey = std::move(idempotencyKey);
    request.provider = provider;
    request.prompt = std::move(prompt);
    request.standardInput = std::move(standardInput);
    request.imageInput = std::move(imageInput);
    request.workingDirectory = std::move(workingDirectory);
    request.limits = limits;
    request.model = model;
    request.commandProfile = commandProfile;
    request.declaredModel = std::move(declaredModel);
    request.authorityMode = authorityMode;
    return request;
}

nlohmann::json NativeTaskExecutionRequest::toJSON() const {
    nlohmann::json json{{"taskID", taskID},
                        {"correlationID", correlationID},
                        {"idempotencyKey", idempotencyKey},
                        {"provider", std::string(rawValue(provider))},
                        {"prompt", prompt},
                        {"limits", limits.toJSON()}};
    if (fileScope) json["fileScope"] = fileScope->toJSON();
    // The test is whether the optional is set, not whether it holds bytes: standard input that is
    // present but empty still writes its key, which keeps it distinct from no standard input.
    if (standardInput) json["standardInput"] = Base64::encode(*standardInput);
    if (imageInput) json["imageInput"] = imageInput->toJSON();
    if (workingDirectory) json["workingDirectory"] = FileURL::encode(*workingDirectory);
    putOptionalCase(json, "model", model);
    putOptionalCase(json, "commandProfile", commandProfile);
    putOptional(json, "declaredModel", declaredModel);
    putOptionalCase(json, "authorityMode", authorityMode);
    return json;
}

NativeTaskExecutionRequest NativeTaskExecutionRequest::fromJSON(const nlohmann::json& json) {
    NativeTaskExecutionRequest request;
    // The reading order decides which error is reported when several fields are bad: a faulty
    // fileScope is met before taskID.
    if (const auto* scope = JSONDecoding::optional(json, "fileScope")) {
        request.fileScope = NativeScopeDraft::fromJSON(*scope);
    }
    request.taskID = JSONDecoding::requiredString(json, "taskID");
    request.correlationID = JSONDecoding::requiredString(json, "correlationID");
    request.idempotencyKey = JSONDecoding::requiredString(json, "idempotencyKey");
    request.provider = requiredRawValue<NativeTaskExecutionProvider>(json, "provider");
    request.prompt = JSONDecoding::requiredString(json, "prompt");
    if (const auto* input = JSONDecoding::optional(json, "standardInput")) {
        auto bytes = Base64::decode(JSONDecoding::string(*input, "standardInput"));
        // Text that is a proper JSON string can still fail here, as Base64. The move below relies
        // on corrupted() not returning, since bytes is empty in this case.
        if (!bytes) {
            JSONDecoding::corrupted("standardInput", "Encountered Data is not valid Base64.");
        }
        request.standardInput = std::move(*bytes);
    }
    if (const auto* image = JSONDecoding::optional(json, "imageInput")) {
        request.imageInput = NativeTaskExecutionImageInput::fromJSON(*image);
    }
    if (const auto* directory = JSONDecoding::optional(json, "workingDirectory")) {
        request.workingDirectory = decodeFileURL(*directory, "workingDirectory");
    }
    request.limits = NativeTaskExecutionLimits::fromJSON(JSONDecoding::required(json, "limits"));
    // model can hold only a case listed in kModels, while declaredModel is kept as free text and
    // matched against no table.
    request.model = optionalRawValue<NativeTaskExecutionModel>(json, "model");
    request.commandProfile = optionalRawValue<NativeTaskExecutionCommandProfile>(json, "commandProfile");
    request.declaredModel = JSONDecoding::optionalString(json, "declaredModel");
    request.authorityMode = optionalRawValue<NativeTaskExecutionAuthorityMode>(json, "authorityMode");
    return request;
}

// Image input record (its check lives with the validator)

nlohmann::json NativeTaskExecutionImageInput::toJSON() const {
    return nlohmann::json{{"fileURL", FileURL::encode(fileURL)}, {"sha256", sha256}};
}

// The digest is taken as any string. Its form and the file itself are examined by
// NativeTaskExecutionImageInputValidator::validate, so a digest of the wrong length decodes here
// and is refused there with invalidRequest.
NativeTaskExecutionImageInput NativeTaskExecutionImageInput::fromJSON(const nlohmann::json& json) {
    NativeTaskExecutionImageInput input;
    input.fileURL = decodeFileURL(JSONDecoding::required(json, "fileURL"), "fileURL");
    input.sha256 = JSONDecoding::requiredString(json, "sha256");
    return input;
}

// Command and output

nlohmann::json NativeTaskExecutionCommand::toJSON() const {
    // nlohmann::json turns a braced list of pairs that each begin with a string into an object.
    // arguments becomes an array of strings, and an empty vector is written as [], so the required
    // key is present when the command is read back.
    return nlohmann::json{{"executable", FileURL::encode(executable)}, {"arguments", arguments}};
}

NativeTaskExecutionCommand NativeTaskExecutionCommand::fromJSON(const nlohmann::json& json) {
    NativeTaskExecutionCommand command;
    command.executable = decodeFileURL(JSONDecoding::required(json, "executable"), "executable");
    command.arguments = JSONDecoding::strings(JSONDecoding::required(json, "arguments"), "arguments");
    return command;
}

nlohmann::json NativeTaskExecutionOutput::toJSON() const {
    return nlohmann::json{{"text", text}, {"capturedBytes", capturedBytes}, {"truncated", truncated}};
}

NativeTaskExecutionOutput NativeTaskExecutionOutput::fromJSON(const nlohmann::json& json) {
    NativeTaskExecutionOutput output;
    output.text = JSONDecoding::requiredString(json, "text");
    // The count comes from the record and is not recomputed from text, so the two are independent
    // values after decoding.
    output.capturedBytes = JSONDecoding::int64(JSONDecoding::required(json, "capturedBytes"), "capturedBytes");
    output.truncated = JSONDecoding::boolean(JSONDecoding::required(json, "truncated"), "truncated");
    return output;
}

// Receipt

nlohmann::json NativeTaskExecutionReceipt::toJSON() const {
    // The members are called stdout_ and stderr_ because stdout and stderr are macros of the C
    // standard library; the JSON keys have no underscore.
    nlohmann::json json{{"taskID", taskID},
                        {"correlationID", correlationID},
                        {"idempotencyKey", idempotencyKey},
                        {"provider", std::string(rawValue(provider))},
                        {"command", command.toJSON()},
                        {"state", std::string(rawValue(state))},
                        {"startedAt", secondsSinceReferenceDate(startedAt)},
                        {"updatedAt", secondsSinceReferenceDate(updatedAt)},
                        {"stdout", stdout_.toJSON()},
                        {"stderr", stderr_.toJSON()},
                        {"idempotentReplay", idempotentReplay},
                        {"sidecarUsed", sidecarUsed},
                        {"networkCalledByBroker", networkCalledByBroker},
                        {"credentialAccessedByBroker", credentialAccessedByBroker}};
    putOptional(json, "exitCode", exitCode);
    putOptional(json, "inputSHA256", inputSHA256);
    putOptional(json, "preflightImageSHA256", preflightImageSHA256);
    // Unlike in the request, the receipt's working directory is a plain string and not a file URL,
    // so the two values cannot be decoded the same way.
    putOptional(json, "workingDirectory", workingDirectory);
    putOptional(json, "declaredModel", declaredModel);
    putOptional(json, "observedModel", observedModel);
    putOptionalCase(json, "authorityMode", authorityMode);
    return json;
}

NativeTaskExecutionReceipt NativeTaskExecutionReceipt::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    NativeTaskExecutionReceipt receipt;
    receipt.taskID = requiredString(json, "taskID");
    receipt.correlationID = requiredString(json, "correlationID");
    receipt.idempotencyKey = requiredString(json, "idempotencyKey");
    receipt.provider = requiredRawValue<NativeTaskExecutionProvider>(json, "provider");
    receipt.command = NativeTaskExecutionCommand::fromJSON(required(json, "command"));
    receipt.state = requiredRawValue<NativeTaskExecutionState>(json, "state");
    receipt.startedAt = decodeTime(required(json, "startedAt"), "startedAt");
    receipt.updatedAt = decodeTime(required(json, "updatedAt"), "updatedAt");
    // optional is JSONDecoding::optional here, through the using directive above, and returns a
    // pointer. Testing the pointer and not the number keeps exit code 0 distinct from a receipt
    // without an exit code.
    if (const auto* code = optional(json, "exitCode")) {
        receipt.exitCode = int32(*code, "exitCode");
    }
    receipt.stdout_ = NativeTaskExecutionOutput::fromJSON(required(json, "stdout"));
    receipt.stderr_ = NativeTaskExecutionOutput::fromJSON(required(json, "stderr"));
    receipt.idempotentReplay = boolean(required(json, "idempotentReplay"), "idempotentReplay");
    receipt.sidecarUsed = boolean(required(json, "sidecarUsed"), "sidecarUsed");
    receipt.networkCalledByBroker = boolean(required(json, "networkCalledByBroker"), "networkCalledByBroker");
    receipt.credentialAccessedByBroker =
        boolean(required(json, "credentialAccessedByBroker"), "credentialAccessedByBroker");
    receipt.inputSHA256 = optionalString(json, "inputSHA256");
    receipt.preflightImageSHA256 = optionalString(json, "preflightImageSHA256");
    receipt.workingDirectory = optionalString(json, "workingDirectory");
    receipt.declaredModel = optionalString(json, "declaredModel");
    receipt.observedModel = optionalString(json, "observedModel");
    receipt.authorityMode = optionalRawValue<NativeTaskExecutionAuthorityMode>(json, "authorityMode");
    return receipt;
}

} // namespace tavrix
