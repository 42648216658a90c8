/*
 * Turns raw bytes into a verdict with sorted reason ids, and turns that verdict into JSON, a
 * display line and a yes or no on export. `assess` checks size, encoding and control characters in
 * that order, stopping at the first refusal, and only then searches the text with the three
 * patterns below. A verdict may be stored and read back later, so it carries its policy version,
 * which `canExport` and `reviewSummary` compare with the current one.
 */
#include "runtime/session/NativeExportSensitivity.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace tavrix::NativeExportSensitivity {

namespace {

// Characters that end a secret value: white space, quotes, "," "}" "]".
constexpr std::string_view valueRun = R"([^\s"',}\]]+)";

// Any number of upper-case words may precede PRIVATE, so both "BEGIN PRIVATE KEY" and "BEGIN RSA
// PRIVATE KEY" match between the dashes.
const std::string privateKeyPattern = "-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----";
// The name must start the text or follow white space, "{" or ",", and at least one value character
// is required: `{"api_key": "abc"` matches, `password=""` does not.
const std::string credentialPattern =
    R"((?:^|[\s{,])["']?(?:api[_-]?key|access[_-]?token|refresh[_-]?token|client[_-]?secret|password)["']?\s*[:=]\s*["']?)" +
    std::string(valueRun);
const std::string bearerPattern =
    R"((?:^|\n|[{},])\s*["']?authorization["']?\s*[:=]\s*["']?bearer\s+)" + std::string(valueRun);

// Sorting makes equality independent of the search order, since `operator==` compares the lists
// element by element.
Assessment make(Status status, std::vector<std::string> reasons) {
    std::sort(reasons.begin(), reasons.end());
    return Assessment{std::string(policyVersion), status, std::move(reasons)};
}

// A new status must be added to this list too, or `fromJSON` refuses its text.
std::optional<Status> statusFromRaw(const std::string& raw) {
    for (Status s : {Status::detected, Status::noKnownMarker, Status::uninspectable}) {
        if (rawValue(s) == raw) return s;
    }
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ", ";
        out += ids[i];
    }
    return out;
}

} // namespace

std::string_view rawValue(Status status) {
    switch (status) {
    case Status::detected:
        return "detected";
    case Status::noKnownMarker:
        return "no_known_marker";
    case Status::uninspectable:
        return "uninspectable";
    }
    return "uninspectable";
}

// Inside the member, plain `policyVersion` is the stored field; the qualified name is the current
// constant.
bool Assessment::canExport() const {
    return policyVersion == NativeExportSensitivity::policyVersion && status == Status::noKnownMarker;
}

std::string Assessment::reviewSummary() const {
    if (policyVersion != NativeExportSensitivity::policyVersion) return "차단: 검사 정책이 변경됨";
    switch (status) {
    case Status::noKnownMarker:
        return "제한된 검사에서 표식 없음 — 안전 보장 아님";
    case Status::uninspectable:
        return "차단: 검사 불가 · " + joined(reasonIDs);
    case Status::detected:
        return "차단: 민감 표식 발견 · " + joined(reasonIDs);
    }
    return "차단: 검사 불가 · " + joined(reasonIDs);
}

nlohmann::json Assessment::json() const {
    return nlohmann::json{{"policyVersion", policyVersion}, {"status", rawValue(status)}, {"reasonIDs", reasonIDs}};
}

// The presence tests must come first, because `[]` on a const object requires the key to exist. An
// older policy version is accepted here and reason ids keep their stored order.
Assessment Assessment::fromJSON(const nlohmann::json& value) {
    if (!value.is_object() || !value.contains("policyVersion") || !value.contains("status") ||
        !value.contains("reasonIDs") || !value["policyVersion"].is_string() || !value["status"].is_string() ||
        !value["reasonIDs"].is_array()) {
        fail(NativeExportSensitivityError::invalidAssessment);
    }
    const auto status = statusFromRaw(value["status"].get<std::string>());
    if (!status) fail(NativeExportSensitivityError::invalidAssessment);
    Assessment out{value["policyVersion"].get<std::string>(), *status, {}};
    for (const auto& id : value["reasonIDs"]) {
        if (!id.is_string()) fail(NativeExportSensitivityError::invalidAssessment);
        out.reasonIDs.push_back(id.get<std::string>());
    }
    return out;
}

Assessment assess(ByteView bytes) {
    // Exactly 4194304 bytes still pass.
    if (bytes.size() > maximumBytes) return make(Status::uninspectable, {"byte_limit"});
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto scalars = unicode::decode(text);
    if (!scalars) return make(Status::uninspectable, {"non_utf8"});
    for (char32_t c : *scalars) {
        if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) {
            return make(Status::uninspectable, {"binary_control_bytes"});
        }
    }
    std::vector<std::string> found;
    try {
        // All three rules compile before the first search, so one that fails gives
        // "policy_invalid" even if another would have matched.
        const Regex privateKey(privateKeyPattern);
        const Regex credential(credentialPattern, Regex::caseInsensitive | Regex::multiline);
        const Regex bearer(bearerPattern, Regex::caseInsensitive | Regex::multiline);
        if (privateKey.matches(text)) found.emplace_back("private_key_marker");
        if (credential.matches(text)) found.emplace_back("credential_assignment");
        if (bearer.matches(text)) found.emplace_back("bearer_authorization");
    } catch (const std::invalid_argument&) {
        return make(Status::uninspectable, {"policy_invalid"});
    }
    if (!found.empty()) return make(Status::detected, std::move(found));
    return make(Status::noKnownMarker, {});
}

} // namespace tavrix::NativeExportSensitivity
