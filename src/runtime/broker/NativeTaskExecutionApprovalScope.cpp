/*
 * Reduces an execution request to a scope of plain values and SHA-256 digests, so that two
 * requests can be compared without keeping the prompt or input text itself. bind checks the
 * request, copies or hashes its parts and, last of all, hashes the JSON that unsignedForm builds
 * from them into scopeDigest. toJSON starts from that same JSON and fromJSON reads its result
 * back, so a field added to the scope has to be carried through bind, unsignedForm and fromJSON
 * together. No state is shared between calls.
 */
#include "runtime/broker/NativeTaskExecutionApprovalScope.hpp"

#include "runtime/broker/NativeTaskExecutionBrokerRuntime.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <vector>

namespace tavrix {

// Works on the text alone: no disk access, symbolic links are not followed and a relative path
// stays relative. "/a/./b/../c/" becomes "/a/c", "a/.." becomes "." and "../../x" stays as it is.
std::string standardizedPath(const std::filesystem::path& path) {
    const std::string& text = path.native();
    std::vector<std::string> components;
    std::size_t start = 0;
    // The bound is inclusive so that empty text still takes one pass; the last component sets
    // start to size + 1, which ends the loop.
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string component = text.substr(start, end - start);
        if (component.empty() || component == ".") {
            // dropped
        } else if (component == "..") {
            // A kept ".." can't be cancelled by the next one, or "../.." would collapse to ".".
            if (!components.empty() && components.back() != "..") {
                components.pop_back();
            } else if (text.empty() || text.front() != '/') {
                // Only a relative path keeps a leading ".."; above the root it is dropped, so
                // "/../a" gives "/a".
                components.push_back(component);
            }
        } else {
            components.push_back(component);
        }
        start = end + 1;
    }
    std::string out = (!text.empty() && text.front() == '/') ? "/" : "";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) out.push_back('/');
        out += components[i];
    }
    return out.empty() ? "." : out;
}

namespace {

// The digest's input: every field but scopeDigest, which can't cover itself. Changing a key or a
// value's form here changes the digest of every scope, so digests already stored would no longer
// equal newly bound ones.
nlohmann::json unsignedForm(const NativeTaskExecutionApprovalScope& scope) {
    nlohmann::json json{{"schema", scope.schema},
                        {"taskID", scope.taskID},
                        {"correlationID", scope.correlationID},
                        {"idempotencyKey", scope.idempotencyKey},
                        {"provider", std::string(rawValue(scope.provider))},
                        {"inputSHA256", scope.inputSHA256},
                        {"timeoutSeconds", scope.timeoutSeconds},
                        {"stdoutLimitBytes", scope.stdoutLimitBytes},
                        {"stderrLimitBytes", scope.stderrLimitBytes},
                        {"argvSHA256", scope.argvSHA256.value_or("")}};
    // Absent optionals leave their key out, whereas an absent argvSHA256 is written above as ""
    // and its key is always there.
    if (scope.workingDirectory) json["workingDirectory"] = *scope.workingDirectory;
    if (scope.declaredModel) json["declaredModel"] = *scope.declaredModel;
    if (scope.authorityMode) json["authorityMode"] = std::string(rawValue(*scope.authorityMode));
    if (scope.imageSHA256) json["imageSHA256"] = *scope.imageSHA256;
    return json;
}

} // namespace

NativeTaskExecutionApprovalScope NativeTaskExecutionApprovalScope::bind(const NativeTaskExecutionRequest& request) {
    if (request.fileScope) {
        fail(NativeTaskExecutionBrokerError::fileScopeEnforcementUnsupported);
    }
    if (request.taskID.empty() || request.correlationID.empty() || request.idempotencyKey.empty() ||
        request.prompt.empty() || request.prompt.size() > maximumPromptBytes) {
        fail(NativeTaskExecutionApprovalScopeError::invalidRequest);
    }

    NativeTaskExecutionApprovalScope scope;
    scope.schema = std::string(schemaValue);
    scope.taskID = request.taskID;
    scope.correlationID = request.correlationID;
    scope.idempotencyKey = request.idempotencyKey;
    scope.provider = request.provider;
    // Standard input, when present and even if empty, is hashed in place of the prompt, though the
    // prompt must still be non-empty to get here.
    scope.inputSHA256 = request.standardInput ? sha256Hex(ByteView(*request.standardInput)) : sha256Hex(request.prompt);
    if (request.workingDirectory) {
        scope.workingDirectory = standardizedPath(*request.workingDirectory);
    }
    scope.timeoutSeconds = request.limits.timeoutSeconds;
    scope.stdoutLimitBytes = request.limits.stdoutLimitBytes;
    scope.stderrLimitBytes = request.limits.stderrLimitBytes;
    if (request.declaredModel) {
        // An explicitly declared model wins over the request's model; with neither, the field
        // stays absent.
        scope.declaredModel = request.declaredModel;
    } else if (request.model) {
        scope.declaredModel = std::string(rawValue(*request.model));
    }
    scope.authorityMode = request.authorityMode;
    const nlohmann::json argv = NativeTaskExecutionBrokerRuntime::argv(request);
    // Hashing the JSON form keeps argument borders: ["a b"] and ["a","b"] give different digests.
    scope.argvSHA256 = sha256Hex(PlatformJSON::compactSorted(argv));
    if (request.imageInput) {
        // Copied from the request; the image's bytes are not hashed here.
        scope.imageSHA256 = request.imageInput->sha256;
    }
    // Must stay last: a field set after this would not be covered by the digest.
    scope.scopeDigest = sha256Hex(PlatformJSON::compactSorted(unsignedForm(scope)));
    return scope;
}

bool NativeTaskExecutionApprovalScope::matchesTextInput(std::string_view text) const {
    return sha256Hex(text) == inputSHA256;
}

nlohmann::json NativeTaskExecutionApprovalScope::toJSON() const {
    nlohmann::json json = unsignedForm(*this);
    // Removes the "" that stands for an absent argvSHA256, so that absent reads back as absent and
    // the scope still equals the one written.
    json.erase("argvSHA256");
    if (argvSHA256) json["argvSHA256"] = *argvSHA256;
    json["scopeDigest"] = scopeDigest;
    return json;
}

// Takes schema and scopeDigest as stored: the schema text is not compared and the digest is not
// recomputed from the other fields.
NativeTaskExecutionApprovalScope NativeTaskExecutionApprovalScope::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    NativeTaskExecutionApprovalScope scope;
    scope.schema = requiredString(json, "schema");
    scope.taskID = requiredString(json, "taskID");
    scope.correlationID = requiredString(json, "correlationID");
    scope.idempotencyKey = requiredString(json, "idempotencyKey");
    scope.provider = requiredRawValue<NativeTaskExecutionProvider>(json, "provider");
    scope.inputSHA256 = requiredString(json, "inputSHA256");
    scope.workingDirectory = optionalString(json, "workingDirectory");
    scope.timeoutSeconds = int64(required(json, "timeoutSeconds"), "timeoutSeconds");
    scope.stdoutLimitBytes = int64(required(json, "stdoutLimitBytes"), "stdoutLimitBytes");
    scope.stderrLimitBytes = int64(required(json, "stderrLimitBytes"), "stderrLimitBytes");
    scope.declaredModel = optionalString(json, "declaredModel");
    scope.authorityMode = optionalRawValue<NativeTaskExecutionAuthorityMode>(json, "authorityMode");
    scope.scopeDigest = requiredString(json, "scopeDigest");
    scope.argvSHA256 = optionalString(json, "argvSHA256");
    scope.imageSHA256 = optionalString(json, "imageSHA256");
    return scope;
}

} // namespace tavrix
