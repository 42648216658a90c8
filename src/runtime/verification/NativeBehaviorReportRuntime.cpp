/*
 * Judges a report against a plan in one pass of `assess`, which gathers error codes in the order
 * its checks run and hands them to `result` to build the document. Identity is compared in a
 * chain, planned with contract and then actual with planned. A contract digest mismatch or an
 * instruction that counts as a grant ends the pass early; the later checks keep going, so one call
 * can show several problems. The lookup helpers return pointers into `plan` and `report` instead
 * of copies, so both documents must stay unchanged while the pass runs.
 */
#include "runtime/verification/NativeBehaviorReportRuntime.hpp"

#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tavrix::NativeBehaviorReportRuntime {

namespace {

using Json = nlohmann::json;

// Lives for the whole program, so `objectMember` and `assess` can hand out a reference to it in
// place of a missing object without it dangling.
const Json& emptyObject() {
    static const Json empty = Json::object();
    return empty;
}

// The member `key` of an object, or nothing (also when `object` is not an object).
const Json* member(const Json& object, std::string_view key) {
    // Testing the type first lets a scalar or array found where an object was expected read as a
    // missing member, which the lenient reading relies on. The pointer returned refers into
    // `object` and lives no longer than it does.
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A member of another type gives the same null as a missing one, so callers have a single absent
// case to handle.
const std::string* stringMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The member as an object; anything else counts as an empty object.
const Json& objectMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_object() ? *value : emptyObject();
}

// Needs the JSON boolean itself: the string "true" or the number 1 reads as false here.
bool isTrue(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// An array of strings; an array holding anything else, or no array, counts as empty.
std::vector<const std::string*> strings(const Json& object, std::string_view key) {
    std::vector<const std::string*> out;
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_array()) return out;
    out.reserve(value->size());
    for (const Json& element : *value) {
        // Drops what was gathered so far: ["local_complete", 3] gives an empty list, not one
        // claim.
        if (!element.is_string()) return {};
        out.push_back(&element.get_ref<const std::string&>());
    }
    return out;
}

// Two values read only as strings: both absent agree, one absent disagrees, two strings agree
// when canonically equivalent.
bool agree(const std::string* a, const std::string* b) {
    // With either side null, comparing the pointers is true exactly when both are null. An
    // identity field missing from both contract and plan therefore gives no mismatch code;
    // `validateIdentity` has already reported it for each.
    if (a == nullptr || b == nullptr) return a == b;
    return unicode::canonicallyEqual(*a, *b);
}

// An absent value never matches, so a receipt without a "status" fails the same way as one with
// the wrong status.
bool equalsText(const std::string* value, std::string_view expected) {
    return value != nullptr && unicode::canonicallyEqual(*value, expected);
}

bool isDigest(const std::string* value) { return value != nullptr && isSha256Hex(*value); }

// An internet date-time with a whole second: the fraction the parser also takes is refused.
bool isObservationTime(const std::string* value) {
    if (value == nullptr || !iso8601::parse(*value)) return false;
    // "YYYY-MM-DDThh:mm:ss" fills positions 0 to 18, so position 19 holds the first character
    // after the seconds: a zone passes, a "." starts a fraction and is refused. The size test
    // keeps the index inside the text.
    return value->size() <= 19 || (*value)[19] != '.';
}

// The receipt filed under `id`: the key itself, else a canonically equivalent one.
const Json* receiptFor(const Json& evidence, const std::string& id) {
    // The exact key goes first so that it wins over an equivalent spelling and the scan over the
    // keys is needed only when it is missing.
    const auto found = evidence.find(id);
    if (found != evidence.end()) return &*found;
    for (const auto& [key, value] : evidence.items()) {
        if (unicode::canonicallyEqual(key, id)) return &value;
    }
    return nullptr;
}

// Adds one code per missing, non-string or blank field: a contract without "target" gives
// "invalid_contract_identity:target".
void validateIdentity(const Json& object, std::string_view label, std::vector<std::string>& errors) {
    for (const std::string_view field : identity) {
        const std::string* value = stringMember(object, field);
        if (value == nullptr || unicode::isBlank(*value)) {
            errors.push_back("invalid_" + std::string(label) + "_identity:" + std::string(field));
        }
    }
}

// Checks one receipt in three steps: its binding to the contract, then its kind, status and
// subject, then its metadata. A binding mismatch is recorded without stopping, so it can appear
// beside a code from a later step; the other two steps each return on failure, so at most one of
// their codes is added.
void verify(const Json& receipt, const std::string& requirementID, const std::string& kind, const Json& contract,
            std::vector<std::string>& errors, Json& checked) {
    for (const std::string_view field : {std::string_view("task_id"), std::string_view("target")}) {
        if (!agree(stringMember(receipt, field), stringMember(contract, field))) {
            errors.push_back("receipt_binding_mismatch:" + requirementID + ":" + std::string(field));
        }
    }
    // The subject must name the requirement itself, so a receipt filed under one id but written
    // for another is refused.
    if (!equalsText(stringMember(receipt, "kind"), kind) || !equalsText(stringMember(receipt, "status"), "pass") ||
        !equalsText(stringMember(receipt, "subject"), requirementID)) {
        errors.push_back("receipt_kind_status_subject_mismatch:" + requirementID);
        return;
    }
    const std::string* observer = stringMember(receipt, "observer");
    const std::string* digest = stringMember(receipt, "sha256");
    if (observer == nullptr || unicode::isBlank(*observer) ||
        !isObservationTime(stringMember(receipt, "observed_at")) || !isDigest(digest)) {
        errors.push_back("receipt_metadata_invalid:" + requirementID);
        return;
    }
    checked.push_back({{"id", requirementID}, {"kind", kind}, {"sha256", *digest}});
}

// True when `value` holds at least `levels` arrays and objects nested in one another (the
// walk goes no deeper than that).
bool nestsAtLeast(const Json& value, std::size_t levels) {
    // Counts down one level per container: for [[1]] and 2 levels, the outer array asks its
    // element for 1, and the inner array answers true at once without looking at the number. An
    // empty array or object still counts as a level.
    if (levels == 0) return true;
    if (!value.is_structured()) return false;
    if (levels == 1) return true;
    for (const Json& element : value) {
        if (nestsAtLeast(element, levels - 1)) return true;
    }
    return false;
}

// SHA-256 of the compact sorted form of {"plan": plan, "report": report}; nothing when the
// writer refuses the pair (a number that is not finite, nesting beyond its depth). The two
// documents are written one after the other into the digest rather than copied into a pair.
std::optional<std::string> bindingDigest(const Json& plan, const Json& report) {
    // Inside the pair each document sits one level deeper than on its own.
    if (nestsAtLeast(plan, PlatformJSON::maximumDepth) || nestsAtLeast(report, PlatformJSON::maximumDepth)) {
        // The writer sees each document alone and would not count the enclosing pair, so a
        // document that already uses the full depth has to be turned away here.
        return std::nullopt;
    }
    try {
        // "plan" sorts before "report", so these fixed pieces around the two sorted texts give the
        // same bytes as writing the pair whole: two empty objects hash as {"plan":{},"report":{}}.
        Sha256Hasher hasher;
        hasher.update(asBytes(R"({"plan":)"));
        hasher.update(asBytes(PlatformJSON::compactSorted(plan)));
        hasher.update(asBytes(R"(,"report":)"));
        hasher.update(asBytes(PlatformJSON::compactSorted(report)));
        hasher.update(asBytes("}"));
        return hexLower(hasher.finish());
    } catch (const Error<PlatformJSONError>&) {
        return std::nullopt;
    }
}

// Builds the document for the early exits and the normal end alike. The completion flag is derived
// from `status`, so the two cannot disagree, and "binding_digest" is left out when there is none.
Json result(std::string_view status, std::vector<std::string> errors, Json checked,
            const std::optional<std::string>& binding) {
    Json document = {{"schema", std::string(schema)},
                     {"status", std::string(status)},
                     {"errors", std::move(errors)},
                     {"checked_receipts", std::move(checked)},
                     {"completion_claim_allowed", status == "contract_checks_passed"},
                     {"authority", "none"},
                     {"execution_started", false},
                     {"effect_verified", false},
                     {"host_interception", false},
                     {"provider_outcome_verified", false}};
    if (binding) document["binding_digest"] = *binding;
    return document;
}

} // namespace

// `assess` tests digests through `isDigest`, not through this pattern, so changing the pattern
// does not change which digests it accepts.
const Regex& sha256() {
    static const Regex pattern("^[0-9a-f]{64}$");
    return pattern;
}

// The order of the checks is visible to callers, because "errors" lists the codes in the order
// they were added.
Json assess(const Json& plan, const Json& report) {
    const Json& contract = objectMember(plan, "contract");
    const Json& planned = objectMember(plan, "planned");
    const Json& actual = objectMember(report, "actual");
    std::vector<std::string> errors;

    validateIdentity(contract, "contract", errors);
    validateIdentity(planned, "plan", errors);
    validateIdentity(actual, "report", errors);
    for (const std::string_view field : identity) {
        if (!agree(stringMember(planned, field), stringMember(contract, field))) {
            errors.push_back("request_plan_mismatch:" + std::string(field));
        }
    }
    // Compared with the plan, not the contract: if the contract says "a" while plan and report
    // both say "b", only the request and plan mismatch is reported.
    for (const std::string_view field : identity) {
        if (!agree(stringMember(actual, field), stringMember(planned, field))) {
            errors.push_back("delivered_artifact_differs_from_plan:" + std::string(field));
        }
    }

    const std::string* planDigest = stringMember(plan, "contract_sha256");
    const std::string* reportDigest = stringMember(report, "contract_sha256");
    // The plan's digest must have the right shape before the report's is compared with it, so two
    // equal but malformed values still fail. The early result keeps the identity codes found above
    // but has no receipts and no binding digest.
    if (!isDigest(planDigest) || reportDigest == nullptr || !unicode::canonicallyEqual(*reportDigest, *planDigest)) {
        errors.emplace_back("contract_digest_mismatch");
        return result("blocked", std::move(errors), Json::array(), std::nullopt);
    }
    if (isTrue(plan, "instruction_is_grant") || isTrue(report, "instruction_is_grant")) {
        errors.emplace_back("authorizing_instruction_rejected");
        return result("blocked", std::move(errors), Json::array(), std::nullopt);
    }

    if (!strings(plan, "claims").empty()) errors.emplace_back("plan_cannot_claim_completion");
    const std::vector<const std::string*> claims = strings(report, "claims");
    bool productionClaimed = false;
    for (const std::string* claim : claims) {
        // One code stands for any number of unsupported claims, hence the `break`.
        if (!equalsText(claim, "local_complete") && !equalsText(claim, "production_ready")) {
            errors.emplace_back("unsupported_claim");
            break;
        }
    }
    // A loop of its own, since the one above may stop early: in ["done", "production_ready"] the
    // second claim must still be seen.
    for (const std::string* claim : claims) {
        productionClaimed = productionClaimed || equalsText(claim, "production_ready");
    }

    const Json* listed = member(contract, "requirements");
    bool requirementsReadable = listed != nullptr && listed->is_array() && !listed->empty();
    if (requirementsReadable) {
        for (const Json& requirement : *listed) {
            if (!requirement.is_object()) {
                // One entry that is not an object makes the whole list unreadable. No receipt is
                // then checked and `kinds` stays empty, so a production claim also gets its own
                // error below.
                requirementsReadable = false;
                break;
            }
        }
    }
    if (!requirementsReadable) errors.emplace_back("requirements_missing");

    const Json* evidenceValue = member(report, "evidence");
    bool evidenceReadable = evidenceValue != nullptr && evidenceValue->is_object();
    if (evidenceReadable) {
        for (const Json& receipt : *evidenceValue) {
            if (!receipt.is_object()) {
                // One receipt that is not an object makes the whole evidence count as empty. There
                // is no separate code for this; it shows as "missing_evidence" for each
                // well-formed requirement.
                evidenceReadable = false;
                break;
            }
        }
    }
    const Json& evidence = evidenceReadable ? *evidenceValue : emptyObject();

    Json checked = Json::array();
    std::vector<const std::string*> kinds;
    if (requirementsReadable) {
        for (const Json& requirement : *listed) {
            const std::string* id = stringMember(requirement, "id");
            const std::string* kind = stringMember(requirement, "kind");
            // Collected before the entry is validated, so the production check below also sees the
            // kind of a requirement that has no usable id.
            if (kind != nullptr) kinds.push_back(kind);
            if (id == nullptr || id->empty() || kind == nullptr || kind->empty()) {
                errors.emplace_back("invalid_requirement");
                continue;
            }
            const Json* receipt = receiptFor(evidence, *id);
            if (receipt == nullptr) {
                // The id is part of the code, and the status decision at the end compares this
                // exact text.
                errors.push_back("missing_evidence:" + *id);
                continue;
            }
            verify(*receipt, *id, *kind, contract, errors, checked);
        }
    }

    // Looks at the kinds the contract requires, not at the receipts; those were judged in the loop
    // above. The first kind not found adds the single code and ends the search.
    if (productionClaimed) {
        for (const std::string_view needed : {"deployment", "external_response", "user_flow"}) {
            bool found = false;
            for (const std::string* kind : kinds) {
                if (equalsText(kind, needed)) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                errors.emplace_back("production_evidence_requirements_missing");
                break;
            }
        }
    }

    std::string_view status = "blocked";
    if (errors.empty()) {
        status = "contract_checks_passed";
    } else {
        // Starting from true is sound because `errors` is not empty here. A missing
        // "target_readback" receipt alone gives "unknown"; together with any other code the status
        // stays "blocked".
        bool onlyTargetReadback = true;
        for (const std::string& error : errors) {
            if (error != "missing_evidence:target_readback") {
                onlyTargetReadback = false;
                break;
            }
        }
        if (onlyTargetReadback) status = "unknown";
    }
    // A pair that cannot be digested only loses its "binding_digest"; status and errors stay as
    // decided.
    return result(status, std::move(errors), std::move(checked), bindingDigest(plan, report));
}

} // namespace tavrix::NativeBehaviorReportRuntime
