/*
 * Each packet is checked on its own, then the two are compared, and only a matching pair is hashed
 * into a receipt. Validation turns the evidence list into a set of strings, so the order in which
 * files are listed does not matter when packets are compared. The hash covers both packets whole,
 * including keys that no rule looks at, so both are first walked for content the writer cannot
 * express. Every refusal is thrown, so a returned receipt means that all checks passed.
 */
#include "runtime/ports/NativeContractCheckRuntime.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/ports/NativeProductPort.hpp"

#include <array>
#include <set>
#include <string_view>

namespace tavrix::NativeContractCheckRuntime {
namespace {

// The order here is also the order of keys in the mismatch message: if target and direction
// differ, the code ends in "target,direction".
constexpr std::array<std::string_view, 4> identityKeys{"task_id", "target", "artifact_kind", "direction"};
constexpr std::size_t maximumEvidence = 64;

bool isHexDigest(const nlohmann::json* value) {
    return value != nullptr && value->is_string() && isSha256Hex(value->get_ref<const std::string&>());
}

// A missing key or a value that is not a boolean counts as not true, so packets may leave these
// flags out.
bool isTrue(const nlohmann::json& packet, std::string_view key) {
    const auto* value = NativeProductPort::member(packet, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Not empty, relative, and no "/"-separated component equal to "..".
bool isEvidencePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    // For "a/.." the parts are "a" and "..", so it is refused, while "a..b" is one part and
    // passes. Start may equal the size after a trailing slash; that gives one empty part and ends
    // the loop.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// Each item as its path, a NUL and its digest; nothing when the evidence breaks a rule.
std::optional<std::set<std::string>> evidenceBinding(const nlohmann::json& packet) {
    const auto* evidence = NativeProductPort::member(packet, "evidence");
    // A missing list breaks the rule, but an empty one is allowed and gives an empty set, which is
    // distinct from nothing.
    if (evidence == nullptr || !evidence->is_array() || evidence->size() > maximumEvidence) return std::nullopt;
    std::set<std::string> paths;
    std::set<std::string> binding;
    for (const auto& item : *evidence) {
        if (!NativeProductPort::hasExactKeys(item, {"path", "sha256"})) return std::nullopt;
        const auto& path = item.at("path");
        if (!path.is_string() || !isEvidencePath(path.get_ref<const std::string&>())) return std::nullopt;
        if (!isHexDigest(&item.at("sha256"))) return std::nullopt;
        // Paths are tracked separately because one path with two different digests would give two
        // distinct binding strings and go unnoticed in `binding`.
        if (!paths.insert(path.get<std::string>()).second) return std::nullopt;
        // The NUL is built by count because a "\0" literal would be read as an empty string and
        // add no separator.
        binding.insert(path.get<std::string>() + std::string(1, '\0') + item.at("sha256").get<std::string>());
    }
    return binding;
}

// Success also guarantees that the identity keys and "contract_sha256" exist, which the at() calls
// in checkReceipt rely on. `name` only shapes the reason code.
std::set<std::string> validated(const nlohmann::json& packet, const std::string& name) {
    for (const auto key : identityKeys) {
        if (!NativeProductPort::nonEmptyString(packet, key)) fail(Error::failure, "invalid_" + name + "_identity");
    }
    if (!isHexDigest(NativeProductPort::member(packet, "contract_sha256"))) {
        fail(Error::failure, "invalid_" + name + "_contract");
    }
    if (isTrue(packet, "instruction_is_grant") || isTrue(packet, "effect_verified")) {
        fail(Error::failure, "authorizing_" + name + "_rejected");
    }
    auto binding = evidenceBinding(packet);
    if (!binding) fail(Error::failure, "invalid_" + name + "_evidence");
    return std::move(*binding);
}

// Refuses, before the packet is copied into the binding document, what the canonical writer
// cannot write: text that is not UTF-8, and nesting past the writer's depth (the document adds
// one level above the packet). The walk itself stops at that depth.
void requireWritable(const nlohmann::json& value, std::size_t depth) {
    if ((value.is_object() || value.is_array()) && depth > PlatformJSON::maximumDepth) fail(PlatformJSONError::tooDeep);
    if (value.is_string() && !unicode::isValidUtf8(value.get_ref<const std::string&>())) {
        fail(Error::failure, "unencodable_packet");
    }
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            // Keys are written as text just like values, so they must meet the same encoding rule.
            if (!unicode::isValidUtf8(key)) fail(Error::failure, "unencodable_packet");
            requireWritable(member, depth + 1);
        }
    }
    if (value.is_array()) {
        for (const auto& member : value)
            requireWritable(member, depth + 1);
    }
}

} // namespace

nlohmann::json checkReceipt(const nlohmann::json& plan, const nlohmann::json& report) {
    const auto planBinding = validated(plan, "plan");
    const auto reportBinding = validated(report, "report");

    // All differing keys are collected before failing, so the caller learns of every mismatch at
    // once.
    std::string differing;
    for (const auto key : identityKeys) {
        if (plan.at(key) != report.at(key)) {
            if (!differing.empty()) differing += ',';
            differing += key;
        }
    }
    if (!differing.empty()) fail(Error::failure, "identity_mismatch:" + differing);
    if (plan.at("contract_sha256") != report.at("contract_sha256")) fail(Error::failure, "contract_digest_mismatch");
    if (planBinding != reportBinding) fail(Error::failure, "evidence_digest_mismatch");

    // The pair object is level 1, so each packet starts at 2, its evidence list is at 3 and an
    // evidence item at 4.
    requireWritable(plan, 2);
    requireWritable(report, 2);
    // The key names fix the roles: swapping plan and report gives a different digest unless the
    // two are equal.
    const nlohmann::json pair{{"plan", plan}, {"report", report}};
    const auto bindingDigest = PlatformJSON::compactSortedSHA256(pair);
    return {{"schema", "tavrix.contract_check_port.v1"},
            {"status", "contract_checked"},
            {"task_id", plan.at("task_id")},
            {"contract_sha256", plan.at("contract_sha256")},
            {"binding_digest", bindingDigest},
            {"authority", "none"},
            {"execution_started", false},
            {"effect_verified", false}};
}

bool check(const nlohmann::json& plan, const nlohmann::json& report) {
    (void)checkReceipt(plan, report);
    return true;
}

} // namespace tavrix::NativeContractCheckRuntime
