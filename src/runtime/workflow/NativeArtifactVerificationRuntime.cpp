/*
 * Checks selected files below a root against the expected JSON values of an acceptance contract
 * and returns a receipt. Request bytes are bounded, parsed and turned into a contract by
 * verifyRequest, which goes through verify to observe, where the file work happens. observe throws
 * on a bad selection before it opens the root, then fills one outcome per criterion index over two
 * rounds of reads, and assemble folds the outcomes into one status. verifyInputSnapshot takes the
 * same path and hands out expected values only after a "pass". The held root descriptor ties the
 * two rounds together, and no state outlives a call.
 */
#include "runtime/workflow/NativeArtifactVerificationRuntime.hpp"

#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/workflow/NativeAgentWorkflowScan.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

namespace tavrix {

namespace {

using VerificationError = NativeArtifactVerificationError;
using Check = NativeArtifactVerificationCheck;
using ArtifactVerificationReceipt = NativeArtifactVerificationReceipt;

[[noreturn]] void artifactVerificationInvalidRequest() { fail(VerificationError::invalidRequest); }
[[noreturn]] void selectionMismatch() { fail(VerificationError::selectionMismatch); }

// Ignores ASCII case, so "Sessions" matches, while "sessions2" is turned away by its length of 9.
bool namesSessions(std::string_view component) {
    if (component.size() != 8) return false;
    std::string lower(component);
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char may hold for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "sessions";
}

bool anySessionsComponent(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        // std::min turns npos into the path's size; without it, end + 1 would wrap to 0 and the
        // loop would never finish. For "a/b" start runs 0, 2, 4 and stops, as 4 exceeds the size
        // of 3.
        const auto end = std::min(path.find('/', start), path.size());
        if (namesSessions(path.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

// The digest covers the canonical text, so a change to that form changes the selection and root
// identity digests in receipts.
std::string artifactVerificationDigestOf(const nlohmann::json& basis) {
    return ChosenFolder::hash(NativeHandoffJSON::canonical(basis));
}

// Leaves the digest and byte count empty even when the bytes were read, as with "invalid_json",
// because no verdict on the content was reached.
Check unknown(const NativeAgentAcceptanceCriterion& criterion, const char* reason) {
    return {criterion.criterionID, criterion.artifactID, "unknown", reason, std::nullopt, std::nullopt};
}

// Stands in for the individual outcomes when the root itself fails, so one reason covers all
// criteria.
std::vector<Check> everyCheck(const NativeAgentAcceptanceContract& contract, const char* reason) {
    std::vector<Check> checks;
    for (const auto& criterion : contract.criteria())
        checks.push_back(unknown(criterion, reason));
    return checks;
}

// The root re-opened by its path is still the held one (device and inode).
bool sameRoot(const std::filesystem::path& root, const ChosenFolder::Identity& held) {
    // A root that can no longer be opened counts as changed. Only ChosenFolderError is absorbed
    // here; other exceptions pass through to the caller.
    try {
        const auto reopened = ChosenFolder::openDirectory(root);
        const auto identity = ChosenFolder::identity(reopened.get());
        return identity.device == held.device && identity.inode == held.inode;
    } catch (const Error<ChosenFolderError>&) {
        return false;
    }
}

ArtifactVerificationReceipt assemble(const NativeAgentAcceptanceContract& contract, std::string selectionSHA256,
                                     std::optional<std::string> rootIdentitySHA256, std::vector<Check> checks) {
    ArtifactVerificationReceipt receipt;
    receipt.runID = contract.runID();
    receipt.roleID = contract.roleID();
    receipt.acceptanceSHA256 = contract.sha256();
    receipt.selectionSHA256 = std::move(selectionSHA256);
    receipt.rootIdentitySHA256 = std::move(rootIdentitySHA256);
    // The time is taken when the receipt is put together, after any reads, not when the
    // verification began.
    receipt.observedAt = SystemClock::shared().now();
    const auto has = [&](std::string_view status) {
        return std::any_of(checks.begin(), checks.end(), [&](const auto& check) { return check.status == status; });
    };
    // "fail" outranks "unknown", which outranks "pass": checks of pass, unknown and fail give
    // "fail", while pass and unknown give "unknown". "pass" is what remains when neither of the
    // other two occurs.
    receipt.status = has("fail") ? "fail" : has("unknown") ? "unknown" : "pass";
    // Moved only now, because `has` reads `checks` by reference and would find it emptied.
    receipt.checks = std::move(checks);
    return receipt;
}

// What the first round keeps for the second to compare. The identity lets a replaced file be
// noticed even when its content is the same.
struct FirstRead {
    Bytes bytes;
    ChosenFolder::Identity identity;
};

// Judges the parsed value, not the bytes. Content that is not UTF-8 or does not parse yields
// "unknown" rather than "fail", since there is no value that could differ from the expected one.
Check compare(const NativeAgentAcceptanceCriterion& criterion, const Bytes& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!unicode::isValidUtf8(text)) return unknown(criterion, "invalid_json");
    std::optional<NativeCanonicalJSON> value;
    try {
        value = NativeAgentAcceptanceContract::parseSubmittedValue(text);
    } catch (const std::exception&) {
        return unknown(criterion, "invalid_json");
    }
    const bool equal = *value == criterion.expected;
    // Both verdicts carry the digest and size of the raw bytes, so a mismatch can be traced to the
    // exact content that was read.
    return {criterion.criterionID,     criterion.artifactID,
            equal ? "pass" : "fail",   equal ? "exact_value_match" : "value_mismatch",
            ChosenFolder::hash(bytes), static_cast<std::int64_t>(bytes.size())};
}

// exactKeys takes its expected count from the array size, so a key added to either list needs the
// size raised with it.
const std::array<std::string_view, 6> artifactVerificationRequestKeys{
    "schema", "run_id", "role_id", "acceptance_sha256", "criteria", "selected_paths"};
const std::array<std::string_view, 7> artifactVerificationCriterionKeys{
    "criterion_id", "artifact_id", "expected", "rule", "evidence_source", "author", "version"};

template <std::size_t N>
bool exactKeys(const nlohmann::json& object, const std::array<std::string_view, N>& keys) {
    // Equal counts plus every listed key present leave no room for extra keys, provided the list
    // has no repeats. An object with the six request keys and a seventh is refused here.
    if (!object.is_object() || object.size() != N) return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

} // namespace

nlohmann::json NativeArtifactVerificationCheck::toJSON() const {
    nlohmann::json out = {
        {"criterionID", criterionID}, {"artifactID", artifactID}, {"status", status}, {"reason", reason}};
    // Absent values are left out instead of written as null.
    if (fileSHA256) out["fileSHA256"] = *fileSHA256;
    if (byteCount) out["byteCount"] = *byteCount;
    return out;
}

NativeArtifactVerificationCheck NativeArtifactVerificationCheck::fromJSON(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    Check check;
    check.criterionID = JSONDecoding::requiredString(object, "criterionID");
    check.artifactID = JSONDecoding::requiredString(object, "artifactID");
    check.status = JSONDecoding::requiredString(object, "status");
    check.reason = JSONDecoding::requiredString(object, "reason");
    check.fileSHA256 = JSONDecoding::optionalString(object, "fileSHA256");
    if (const auto* count = JSONDecoding::optional(object, "byteCount")) {
        check.byteCount = JSONDecoding::int64(*count, "byteCount");
    }
    return check;
}

nlohmann::json NativeArtifactVerificationReceipt::toJSON(DateForm form) const {
    auto checkList = nlohmann::json::array();
    for (const auto& check : checks)
        checkList.push_back(check.toJSON());
    nlohmann::json out = {{"schema", schema},
                          {"method", method},
                          {"runID", runID},
                          {"roleID", roleID},
                          {"acceptanceSHA256", acceptanceSHA256},
                          {"selectionSHA256", selectionSHA256},
                          {"status", status},
                          {"checks", std::move(checkList)},
                          {"claimScope", claimScope},
                          {"sourceMutated", sourceMutated},
                          {"executionAuthorized", executionAuthorized},
                          {"effectVerified", effectVerified},
                          {"completionClaimAllowed", completionClaimAllowed},
                          {"providerOutcomeVerified", providerOutcomeVerified},
                          {"atomicSnapshotVerified", atomicSnapshotVerified}};
    // The JSON does not say which form was used, so the reader must pass the same one. The ISO
    // form drops fractions of a second, so a receipt read back from it may not equal the one
    // written.
    if (form == DateForm::iso8601Seconds) {
        out["observedAt"] = iso8601::format(observedAt);
    } else {
        out["observedAt"] = secondsSinceReferenceDate(observedAt);
    }
    if (rootIdentitySHA256) out["rootIdentitySHA256"] = *rootIdentitySHA256;
    return out;
}

NativeArtifactVerificationReceipt NativeArtifactVerificationReceipt::fromJSON(const nlohmann::json& json,
                                                                              DateForm form) {
    const auto& object = JSONDecoding::object(json);
    ArtifactVerificationReceipt receipt;
    receipt.runID = JSONDecoding::requiredString(object, "runID");
    receipt.roleID = JSONDecoding::requiredString(object, "roleID");
    receipt.acceptanceSHA256 = JSONDecoding::requiredString(object, "acceptanceSHA256");
    receipt.selectionSHA256 = JSONDecoding::requiredString(object, "selectionSHA256");
    receipt.status = JSONDecoding::requiredString(object, "status");
    receipt.rootIdentitySHA256 = JSONDecoding::optionalString(object, "rootIdentitySHA256");
    const auto& observed = JSONDecoding::required(object, "observedAt");
    if (form == DateForm::iso8601Seconds) {
        const auto parsed = iso8601::parse(JSONDecoding::string(observed, "observedAt"));
        if (!parsed) JSONDecoding::corrupted("observedAt", "Expected date string to be ISO8601-formatted.");
        receipt.observedAt = *parsed;
    } else {
        const auto seconds = JSONDecoding::number(observed, "observedAt");
        // Tested before the conversion, so an out-of-range number is reported as corrupted instead
        // of being converted.
        if (!isRepresentableReferenceDate(seconds)) JSONDecoding::corrupted("observedAt", "Date out of range");
        receipt.observedAt = fromSecondsSinceReferenceDate(seconds);
    }
    const auto& checks = JSONDecoding::required(object, "checks");
    // nlohmann::json can also iterate objects and scalars, so without this test an object's values
    // would be read as checks.
    if (!checks.is_array()) fail(JSONDecodingError::typeMismatch, "checks: Expected an array");
    for (const auto& check : checks)
        receipt.checks.push_back(Check::fromJSON(check));
    return receipt;
}

namespace NativeArtifactVerificationRuntime {

NativeArtifactVerificationReceipt verify(const NativeAgentAcceptanceContract& contract,
                                         std::string_view expectedAcceptanceSHA256, const std::filesystem::path& root,
                                         const SelectedPaths& selectedPaths) {
    return observe(contract, expectedAcceptanceSHA256, root, selectedPaths, nullptr);
}

NativeArtifactVerificationReceipt observe(const NativeAgentAcceptanceContract& contract,
                                          std::string_view expectedAcceptanceSHA256, const std::filesystem::path& root,
                                          const SelectedPaths& selectedPaths, const Hook& afterFirstRead) {
    // The digest the caller expects must belong to this contract; this is settled before the file
    // system is touched.
    if (contract.sha256() != expectedAcceptanceSHA256) selectionMismatch();
    const auto& criteria = contract.criteria();
    // The test is one-sided: a selected id without a criterion throws, while a criterion without a
    // selected path later becomes "not_selected".
    for (const auto& selected : selectedPaths) {
        const std::string& criterionID = selected.first;
        const bool known = std::any_of(criteria.begin(), criteria.end(),
                                       [&](const auto& criterion) { return criterion.criterionID == criterionID; });
        if (!known) selectionMismatch();
    }
    try {
        ChosenFolder::validateRoot(root);
    } catch (const Error<ChosenFolderError>&) {
        artifactVerificationInvalidRequest();
    }
    // Covers the components of the root itself, so a matching folder above the selected files is
    // refused as well as one in their relative paths.
    if (anySessionsComponent(root.native())) artifactVerificationInvalidRequest();
    for (const auto& [criterionID, path] : selectedPaths) {
        try {
            ChosenFolder::validateRelative(path);
        } catch (const Error<ChosenFolderError>&) {
            artifactVerificationInvalidRequest();
        }
        if (anySessionsComponent(path)) artifactVerificationInvalidRequest();
        // A path in another form is refused, not rewritten, so the path that is hashed and opened
        // is exactly the one the caller gave. An "e" followed by a combining acute accent composes
        // to one character under NFC, differs from the input and is rejected.
        const auto normalized = unicode::nfc(path);
        if (!normalized || *normalized != path) artifactVerificationInvalidRequest();
    }

    auto paths = nlohmann::json::object();
    for (const auto& [criterionID, path] : selectedPaths)
        paths[criterionID] = path;
    // Computed before the root is opened, so a "root_unavailable" receipt still identifies the
    // selection it was asked about.
    const auto selectionSHA256 = artifactVerificationDigestOf(
        {{"acceptance_sha256", contract.sha256()}, {"root", root.native()}, {"paths", std::move(paths)}});

    UniqueFd held;
    try {
        held = ChosenFolder::openDirectory(root);
    } catch (const Error<ChosenFolderError>&) {
        // With no open root there is no identity to hash, hence the empty optional.
        return assemble(contract, selectionSHA256, std::nullopt, everyCheck(contract, "root_unavailable"));
    }
    // Taken from the held descriptor, this is the baseline for both later sameRoot calls.
    const auto rootIdentity = ChosenFolder::identity(held.get());
    const auto rootIdentitySHA256 = artifactVerificationDigestOf(rootIdentity.dictionary());

    // Both vectors run parallel to the criteria. After the first round each index has either an
    // outcome or a first read, and the second round turns each first read into an outcome.
    std::vector<std::optional<Check>> outcomes(criteria.size());
    std::vector<std::optional<FirstRead>> firstReads(criteria.size());
    for (std::size_t i = 0; i < criteria.size(); ++i) {
        const auto selected = selectedPaths.find(criteria[i].criterionID);
        if (selected == selectedPaths.end()) {
            outcomes[i] = unknown(criteria[i], "not_selected");
            continue;
        }
        try {
            // Reads go through the held descriptor instead of the root's path, so renaming or
            // swapping the root midway does not redirect them.
            auto file = ChosenFolder::readSelected(selected->second, held.get(), maximumFileBytes);
            firstReads[i] = FirstRead{std::move(file.bytes), file.identity};
        } catch (const Error<ChosenFolderError>&) {
            outcomes[i] = unknown(criteria[i], "read_unavailable");
        }
    }
    // verify passes nullptr, which makes an empty std::function; calling that would throw
    // std::bad_function_call, hence the test.
    if (afterFirstRead) afterFirstRead();
    // A changed root discards the outcomes gathered so far, including "not_selected" and
    // "read_unavailable".
    if (!sameRoot(root, rootIdentity)) {
        return assemble(contract, selectionSHA256, rootIdentitySHA256, everyCheck(contract, "root_changed"));
    }
    for (std::size_t i = 0; i < criteria.size(); ++i) {
        // These criteria already have their outcome from the first round, which must not be
        // overwritten.
        if (!firstReads[i]) continue;
        // at() finds its key here because a first read exists only for a selected criterion.
        const auto& path = selectedPaths.at(criteria[i].criterionID);
        std::optional<ChosenFolder::SelectedFile> second;
        try {
            second = ChosenFolder::readSelected(path, held.get(), maximumFileBytes);
        } catch (const Error<ChosenFolderError>&) {
            outcomes[i] = unknown(criteria[i], "readback_unavailable");
            continue;
        }
        // Either difference means the two rounds did not see the same file state, so no verdict is
        // given, even if the second content would match.
        if (second->identity != firstReads[i]->identity || second->bytes != firstReads[i]->bytes) {
            outcomes[i] = unknown(criteria[i], "file_changed");
            continue;
        }
        outcomes[i] = compare(criteria[i], second->bytes);
    }
    // Repeated because the root may have been swapped during the second round; even matches
    // already found are then dropped.
    if (!sameRoot(root, rootIdentity)) {
        return assemble(contract, selectionSHA256, rootIdentitySHA256, everyCheck(contract, "root_changed"));
    }
    held.reset();
    std::vector<Check> checks;
    // The dereference relies on every slot being filled by now; a new branch in either loop must
    // set an outcome or leave a first read.
    for (auto& outcome : outcomes)
        checks.push_back(std::move(*outcome));
    return assemble(contract, selectionSHA256, rootIdentitySHA256, std::move(checks));
}

NativeArtifactInputSnapshot verifyInputSnapshot(const NativeAgentAcceptanceContract& contract,
                                                std::string_view expectedAcceptanceSHA256,
                                                const std::filesystem::path& root, const SelectedPaths& selectedPaths,
                                                const std::vector<std::string>& sourceFields) {
    if (contract.sha256() != expectedAcceptanceSHA256) selectionMismatch();
    const auto& criteria = contract.criteria();
    // Each field needs a criterion of its own, so more fields than criteria can never be
    // satisfied.
    if (sourceFields.empty() || sourceFields.size() > criteria.size()) selectionMismatch();
    // A set drops repeats: fields a, b, a give a set of 2 against 3 entries and are refused.
    if (std::set<std::string>(sourceFields.begin(), sourceFields.end()).size() != sourceFields.size()) {
        selectionMismatch();
    }
    std::map<std::string, NativeCanonicalJSON> values;
    for (const auto& field : sourceFields) {
        const NativeAgentAcceptanceCriterion* match = nullptr;
        for (const auto& criterion : criteria) {
            if (criterion.artifactID != field) continue;
            // The loop does not stop at the first match, so that a second criterion with the same
            // artifact id is found and refused as ambiguous.
            if (match) selectionMismatch();
            match = &criterion;
        }
        if (!match || !selectedPaths.contains(match->criterionID)) selectionMismatch();
        // Copies the expected value, not file content. That is sound only because the values are
        // returned after a "pass", which means each file equalled its expected value.
        values.emplace(field, match->expected);
    }
    auto receipt = verify(contract, expectedAcceptanceSHA256, root, selectedPaths);
    // The status spans the whole contract, so a criterion outside the source fields that fails or
    // was not selected also blocks the snapshot.
    if (receipt.status != "pass") artifactVerificationInvalidRequest();
    return {std::move(receipt), std::move(values)};
}

NativeArtifactVerificationReceipt verifyRequest(ByteView request, const std::filesystem::path& root) {
    const std::string_view text(reinterpret_cast<const char*>(request.data()), request.size());
    // The size limits come first, so the UTF-8 check and the nesting scan run over at most 65,536
    // bytes.
    if (text.empty() || text.size() > maximumRequestBytes || !unicode::isValidUtf8(text))
        artifactVerificationInvalidRequest();
    // Must precede the parse below, so that the depth is bounded before any JSON tree is built.
    if (!NativeAgentWorkflowScan::nestingWithin(text, maximumRequestDepth)) artifactVerificationInvalidRequest();
    const auto object = NativeHandoffJSON::object(Bytes(request.begin(), request.end()));
    if (!exactKeys(object, artifactVerificationRequestKeys)) artifactVerificationInvalidRequest();
    const auto& schema = object.at("schema");
    // get_ref throws nlohmann's own type error on a non-string, so the type is tested first to
    // report invalidRequest instead. The at() calls cannot miss a key once exactKeys has passed.
    if (!schema.is_string() ||
        schema.get_ref<const std::string&>() != "tavrix.native_artifact_verification_request.v1") {
        artifactVerificationInvalidRequest();
    }
    const auto& criteriaJSON = object.at("criteria");
    if (!criteriaJSON.is_array() || criteriaJSON.size() > NativeAgentAcceptanceContract::maximumCriteria) {
        artifactVerificationInvalidRequest();
    }
    // Every entry's shape is checked before any is converted, so a malformed last criterion is
    // reported before the typed reading starts.
    for (const auto& entry : criteriaJSON) {
        if (!exactKeys(entry, artifactVerificationCriterionKeys)) artifactVerificationInvalidRequest();
    }

    const auto runID = JSONDecoding::requiredString(object, "run_id");
    const auto roleID = JSONDecoding::requiredString(object, "role_id");
    const auto acceptanceSHA256 = JSONDecoding::requiredString(object, "acceptance_sha256");
    std::vector<NativeAgentAcceptanceCriterion> criteria;
    for (const auto& entry : criteriaJSON)
        criteria.push_back(NativeAgentAcceptanceCriterion::fromJSON(entry));
    const auto& pathsJSON = JSONDecoding::object(JSONDecoding::required(object, "selected_paths"));
    SelectedPaths selectedPaths;
    for (const auto& [criterionID, path] : pathsJSON.items()) {
        selectedPaths.emplace(criterionID, JSONDecoding::string(path, "selected_paths"));
    }
    // The contract is built from the request's own criteria, and observe then compares its digest
    // with the request's acceptance_sha256. Criteria that do not belong to that digest end in
    // selectionMismatch before any file is read.
    const NativeAgentAcceptanceContract contract(runID, roleID, std::move(criteria));
    return verify(contract, acceptanceSHA256, root, selectedPaths);
}

} // namespace NativeArtifactVerificationRuntime
} // namespace tavrix
