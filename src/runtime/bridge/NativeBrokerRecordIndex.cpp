/*
 * Decides whether parsed JSON values are proper bridge records and whether a whole set of them
 * fits together. Control enters through validateRecord for one record and its file name, or
 * through validate for a set; both go through validateShape, which picks the checks by the
 * record's "schema". A failed check throws out of require, so code further down dereferences
 * members that an earlier check has proved present and of the right type, and the order of the
 * checks matters. validate files the records in maps keyed by offer digest, and latestObservations
 * then reads the observations of that result.
 */
#include "runtime/bridge/NativeBrokerRecordIndex.hpp"

#include "runtime/files/ExclusivePublication.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace tavrix::NativeBrokerRecordIndex {

namespace {

using Keys = std::vector<std::string>;

// hasKeys compares position by position, so the names are sorted here and can be listed above in a
// readable order. A list left unsorted would make proper records fail.
Keys keySet(std::initializer_list<const char*> keys) {
    Keys sorted(keys.begin(), keys.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// The list is built on the first call and shared afterwards; C++ makes the initialization of a
// local static safe against concurrent first calls. The other key lists work the same way.
const Keys& observationKeys() {
    static const Keys keys = keySet({"schema", "host", "event", "session_sha256", "cwd_sha256", "observed_at",
                                     "auth_status", "source_claim_untrusted"});
    return keys;
}

const Keys& offerKeys() {
    static const Keys keys =
        keySet({"schema", "status", "handoff_ref", "handoff_sha256", "contract_sha256", "task_id_sha256", "source_host",
                "source_session_sha256", "target_host", "target_session_sha256", "cwd_sha256", "offered_at",
                "auth_status", "host_received", "provider_effect_proven"});
    return keys;
}

const Keys& claimKeys() {
    static const Keys keys =
        keySet({"schema", "status", "offer_sha256", "idempotency_key", "target_host", "target_session_sha256",
                "claimed_at", "auth_status", "host_received", "provider_effect_proven", "delivery_unconfirmed"});
    return keys;
}

const Keys& planKeys() {
    static const Keys keys =
        keySet({"schema", "intent", "root", "receipt_dir", "snapshot_sha256", "original_offer", "original_claim",
                "replacement_offer", "approval_kind", "host_received", "provider_effect_proven",
                "human_identity_verified", "quiescence_verified", "instruction_is_grant", "plan_sha256"});
    return keys;
}

const Keys& replacementKeys() {
    static const Keys keys =
        keySet({"schema", "status", "plan", "approved_plan_sha256", "acknowledge_duplicate_delivery_risk",
                "quiescent_delivery_confirmed", "host_received", "provider_effect_proven", "instruction_is_grant"});
    return keys;
}

[[noreturn]] void refuse(Invalid invalid) { fail(invalid); }

// Returns only when the condition holds. Callers rely on this and dereference members without a
// further null test.
void require(bool condition, Invalid invalid = Invalid::record) {
    if (!condition) refuse(invalid);
}

// Equal size plus equal names at each position means the exact key set: an observation with a
// ninth member already fails on the size, and a value that is no object fails at once. This proves
// that members exist, not what type they have.
bool hasKeys(const Value& value, const Keys& keys) {
    const Value::Object* members = value.objectMembers();
    if (members == nullptr || members->size() != keys.size()) return false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if ((*members)[i].first != keys[i]) return false;
    }
    return true;
}

// Null means either that the member is absent or that it is not a string; callers treat both
// alike.
const std::string* string(const Value& record, std::string_view key) {
    const Value* member = record[key];
    return member == nullptr ? nullptr : member->string();
}

std::string stringOrEmpty(const Value& record, std::string_view key) {
    const std::string* text = string(record, key);
    return text == nullptr ? std::string() : *text;
}

using ExclusivePublication::isLowerHex;

bool digest(const Value& record, std::string_view key) {
    const std::string* text = string(record, key);
    return text != nullptr && isSha256Hex(*text);
}

// The time as a double when it is a finite number not below zero.
std::optional<double> stampValue(const Value& record, std::string_view key) {
    const Value* member = record[key];
    if (member == nullptr) return std::nullopt;
    double seconds = 0;
    // An integer and a real are both accepted as a time. Integers beyond 2^53 can be rounded by
    // the cast, so times of two records are compared through compareMembers on the values
    // themselves.
    if (const auto integer = member->integer()) {
        seconds = static_cast<double>(*integer);
    } else if (const auto real = member->real()) {
        seconds = *real;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
    return seconds;
}

bool stamp(const Value& record, std::string_view key) { return stampValue(record, key).has_value(); }

bool has(const Value& record, std::string_view key, std::string_view text) {
    const std::string* value = string(record, key);
    return value != nullptr && *value == text;
}

// An absent or non-boolean member fails for either expected value, so a record has to state a
// denial such as "host_received": false explicitly.
bool flag(const Value& record, std::string_view key, bool expected) {
    const Value* member = record[key];
    const auto value = member == nullptr ? std::nullopt : member->boolean();
    return value.has_value() && *value == expected;
}

bool isHost(const Value& record, std::string_view key) {
    return has(record, key, "codex") || has(record, key, "claude") || has(record, key, "gemini");
}

// Components between "/" that are none of "", "." and "..".
bool cleanComponents(std::string_view text) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        const std::string_view part =
            text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // The rest after the last slash is tested too: "a/b" passes, while "a//b", "a/" and the
        // empty text each yield an empty part and fail.
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// The text is compared with its composed form, not converted, so a path in another Unicode
// spelling is refused and cannot stand beside its composed twin. A text that cannot be composed is
// refused as well.
bool isNFCWithoutNul(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;
    const auto composed = unicode::nfc(text);
    return composed.has_value() && *composed == text;
}

bool path(const Value& record, std::string_view key) {
    const std::string* text = string(record, key);
    if (text == nullptr || text->empty() || text->front() != '/' || !isNFCWithoutNul(*text)) return false;
    // The root alone needs its own case, because cutting off the leading slash leaves an empty
    // text, which cleanComponents refuses. "/a/b" is checked as "a/b".
    return *text == "/" || cleanComponents(std::string_view(*text).substr(1));
}

// The relative counterpart of path. With ".." refused, the text itself cannot climb out of the
// folder it is later joined to.
bool ref(const Value& record, std::string_view key) {
    const std::string* text = string(record, key);
    if (text == nullptr || text->empty() || text->front() == '/' || !isNFCWithoutNul(*text)) return false;
    return cleanComponents(*text);
}

std::string hashOf(const Value& value) { return sha256Hex(ByteView(NativeBrokerJSON::canonical(value))); }

// Works on a claim and on an offer, since both carry "target_host" and "target_session_sha256";
// validate uses this to compute the key from the offer's side.
std::string claimKeyOf(const Value& record, std::string_view offerSHA256) {
    return claimKey(stringOrEmpty(record, "target_host"), stringOrEmpty(record, "target_session_sha256"), offerSHA256);
}

// Less, equal or greater; nothing when either is not a comparable number.
std::optional<std::strong_ordering> compareMembers(const Value& a, std::string_view aKey, const Value& b,
                                                   std::string_view bKey) {
    // An empty result equals none of the orderings: a caller testing "!= less" accepts it, one
    // testing "== greater" refuses it. The callers therefore check both times with stamp
    // beforehand.
    const Value* first = a[aKey];
    const Value* second = b[bKey];
    if (first == nullptr || second == nullptr) return std::nullopt;
    return first->compareNumbers(*second);
}

// The value must be an object, as its member list is dereferenced unchecked. The remaining members
// keep their order.
Value without(const Value& object, std::string_view key) {
    std::vector<Value::Member> members;
    for (const auto& member : *object.objectMembers()) {
        if (member.first != key) members.push_back(member);
    }
    return Value::object(std::move(members));
}

void validateObservation(const Value& record) {
    const bool gemini = has(record, "host", "gemini");
    require(hasKeys(record, observationKeys()));
    require(isHost(record, "host"));
    // The event names depend on the host: "Stop" is valid for codex and claude, but a gemini
    // record has to say "AfterAgent" for it to pass.
    require(gemini ? (has(record, "event", "BeforeAgent") || has(record, "event", "AfterAgent"))
                   : (has(record, "event", "UserPromptSubmit") || has(record, "event", "Stop")));
    require(digest(record, "session_sha256") && digest(record, "cwd_sha256"));
    require(stamp(record, "observed_at"));
    require(has(record, "auth_status", "unverified") && flag(record, "source_claim_untrusted", true));
}

void validateOffer(const Value& record) {
    require(hasKeys(record, offerKeys()));
    require(has(record, "status", "offered_local"));
    require(has(record, "auth_status", "unverified"));
    require(flag(record, "host_received", false) && flag(record, "provider_effect_proven", false));
    require(isHost(record, "source_host") && isHost(record, "target_host"));
    require(stamp(record, "offered_at"));
    // Any string is enough at this point; the stricter path rules of ref are applied to the two
    // offers inside a replacement plan.
    require(string(record, "handoff_ref") != nullptr);
    for (const char* key : {"handoff_sha256", "contract_sha256", "task_id_sha256", "source_session_sha256",
                            "target_session_sha256", "cwd_sha256"}) {
        require(digest(record, key));
    }
}

void validateClaim(const Value& record) {
    require(hasKeys(record, claimKeys()));
    require(has(record, "status", "render_reserved_local"));
    require(isHost(record, "target_host"));
    require(has(record, "auth_status", "unverified"));
    require(flag(record, "host_received", false) && flag(record, "provider_effect_proven", false));
    require(flag(record, "delivery_unconfirmed", true));
    require(stamp(record, "claimed_at"));
    // These checks have to precede the key comparison below, which dereferences two of the three
    // strings.
    require(digest(record, "offer_sha256") && digest(record, "idempotency_key") &&
            digest(record, "target_session_sha256"));
    // The key is recomputed from the claim's own host, session and offer digest, so changing one
    // of them without the key invalidates the record.
    require(*string(record, "idempotency_key") == claimKeyOf(record, *string(record, "offer_sha256")));
}

// Needed because validateReplacement checks its embedded records through validateShape, which in
// turn calls validateReplacement.
void validateShape(const Value& record);

void validateReplacement(const Value& record) {
    require(hasKeys(record, replacementKeys()));
    require(has(record, "status", "replacement_offered_local"));
    require(flag(record, "acknowledge_duplicate_delivery_risk", true) &&
            flag(record, "quiescent_delivery_confirmed", true));
    for (const char* key : {"host_received", "provider_effect_proven", "instruction_is_grant"}) {
        require(flag(record, key, false));
    }
    const Value* planMember = record["plan"];
    // The exact key set comes first: it guarantees that the plan members dereferenced below exist.
    require(planMember != nullptr && hasKeys(*planMember, planKeys()));
    const Value& plan = *planMember;
    require(has(plan, "schema", planSchema) && has(plan, "intent", "replace_delivery_unconfirmed") &&
            has(plan, "approval_kind", "explicit_local_caller_confirmation"));
    for (const char* key : {"host_received", "provider_effect_proven", "human_identity_verified", "quiescence_verified",
                            "instruction_is_grant"}) {
        require(flag(plan, key, false));
    }
    require(path(plan, "root") && path(plan, "receipt_dir"));
    const std::string& root = *string(plan, "root");
    // The added slash stops a mere name prefix from matching: with root "/a" the prefix is "/a/",
    // so "/a/x" passes while "/ab/x" and "/a" itself fail. For root "/" a second slash would match
    // no valid path.
    const std::string prefix = root == "/" ? root : root + "/";
    require(string(plan, "receipt_dir")->starts_with(prefix));
    require(digest(plan, "snapshot_sha256") && digest(plan, "plan_sha256") && digest(record, "approved_plan_sha256"));
    // Together with the digest check at the end, this ties the approval to the complete plan
    // content: a changed plan needs a new digest and thus a new approval.
    require(*string(record, "approved_plan_sha256") == *string(plan, "plan_sha256"));
    const Value& originalOffer = *plan["original_offer"];
    const Value& originalClaim = *plan["original_claim"];
    const Value& replacementOffer = *plan["replacement_offer"];
    // Fixing the three schemas before the calls below keeps the recursion one level deep, since a
    // replacement cannot contain another one, and stops a claim from standing in an offer's place.
    require(has(originalOffer, "schema", offerSchema) && has(originalClaim, "schema", claimSchema) &&
            has(replacementOffer, "schema", offerSchema));
    validateShape(originalOffer);
    validateShape(originalClaim);
    validateShape(replacementOffer);
    require(ref(originalOffer, "handoff_ref") && ref(replacementOffer, "handoff_ref"));
    const std::string originalDigest = hashOf(originalOffer);
    require(*string(originalClaim, "offer_sha256") == originalDigest);
    require(*string(originalClaim, "target_host") == *string(originalOffer, "target_host") &&
            *string(originalClaim, "target_session_sha256") == *string(originalOffer, "target_session_sha256"));
    // Equal times are allowed: an offer made at 100 may be claimed at 100, but not at 99.
    require(compareMembers(originalClaim, "claimed_at", originalOffer, "offered_at") != std::strong_ordering::less);
    // The replacement must concern the same task, source host and contract. The target, the
    // sessions and the handoff are not compared and may differ.
    for (const char* key : {"task_id_sha256", "source_host", "contract_sha256"}) {
        require(*string(replacementOffer, key) == *string(originalOffer, key));
    }
    // Strictly later, unlike the claim above: after a claim at 100 a replacement offer at 100 is
    // refused.
    require(compareMembers(replacementOffer, "offered_at", originalClaim, "claimed_at") ==
            std::strong_ordering::greater);
    require(hashOf(replacementOffer) != originalDigest);
    // The limit applies to the canonical form of the whole plan, its own digest member included,
    // and not to the text as it was stored.
    require(NativeBrokerJSON::canonical(plan).size() <= maximumPlanBytes);
    // A digest cannot cover itself, so that member is taken out before hashing. Whoever creates a
    // plan must hash it without "plan_sha256" and add the member afterwards.
    require(hashOf(without(plan, "plan_sha256")) == *string(plan, "plan_sha256"));
}

// The single place where a schema selects its checks. An unknown schema is refused, which lets
// validateRecord and validate treat their last branch as a replacement.
void validateShape(const Value& record) {
    const std::string* schema = string(record, "schema");
    require(record.objectMembers() != nullptr && schema != nullptr);
    if (*schema == observationSchema) {
        validateObservation(record);
    } else if (*schema == offerSchema) {
        validateOffer(record);
    } else if (*schema == claimSchema) {
        validateClaim(record);
    } else if (*schema == replacementSchema) {
        validateReplacement(record);
    } else {
        refuse(Invalid::record);
    }
}

// Dereferences without a test, so it is only for records whose time has already passed stamp.
double seconds(const Value& record, std::string_view key) { return *stampValue(record, key); }

} // namespace

std::string offerDigest(const Value& offer) { return hashOf(offer); }

// The NUL separators keep the field borders in the hash: without them "ab" + "c" and "a" + "bc"
// would give the same key. For "codex" and two digests the text is 5 + 64 + 64 + 2 = 135 bytes
// long.
std::string claimKey(std::string_view targetHost, std::string_view targetSessionSHA256, std::string_view offerSHA256) {
    std::string text;
    text.reserve(targetHost.size() + targetSessionSHA256.size() + offerSHA256.size() + 2);
    text.append(targetHost).push_back('\0');
    text.append(targetSessionSHA256).push_back('\0');
    text.append(offerSHA256);
    return sha256Hex(text);
}

void validateRecord(const Value& record, std::string_view fileName) {
    validateShape(record);
    const std::string& schema = *string(record, "schema");
    std::string_view prefix;
    std::size_t digits = 64;
    if (schema == observationSchema) {
        prefix = "event-";
        // For observations and offers only the form of these digits is checked; they are not
        // compared with the content.
        digits = 24;
    } else if (schema == offerSchema) {
        prefix = "offer-";
        digits = 24;
    } else if (schema == claimSchema) {
        prefix = "claim-";
    } else {
        prefix = "replacement-";
    }
    constexpr std::string_view suffix = ".json";
    // The exact length makes the cut below yield just the digits and rules out extra characters:
    // an offer name has 6 + 24 + 5 = 35 characters, a claim name 6 + 64 + 5 = 75.
    require(fileName.starts_with(prefix) && fileName.ends_with(suffix) &&
                fileName.size() == prefix.size() + digits + suffix.size(),
            Invalid::fileName);
    const std::string_view stem = fileName.substr(prefix.size(), digits);
    require(isLowerHex(stem, digits), Invalid::fileName);
    if (schema == claimSchema) {
        require(stem == *string(record, "idempotency_key"), Invalid::fileName);
    } else if (schema == replacementSchema) {
        // The name comes from the claim being replaced, so two replacements of one claim would
        // need the same file name.
        require(stem == *string(*(*record["plan"])["original_claim"], "idempotency_key"), Invalid::fileName);
    }
}

Index validate(const std::vector<Value>& records) {
    Index index;
    std::vector<const Value*> replacements;
    for (const Value& record : records) {
        validateShape(record);
        const std::string& schema = *string(record, "schema");
        if (schema == observationSchema) {
            index.observations.push_back(record);
        } else if (schema == offerSchema) {
            // Offers with equal canonical bytes share one entry, and counts remembers how many
            // there were: two equal records give one offer with count 2.
            const std::string d = hashOf(record);
            index.offers.insert_or_assign(d, record);
            ++index.counts[d];
        } else if (schema == claimSchema) {
            // An offer can be claimed once; a second claim for it is refused even when it is
            // identical to the first.
            const bool fresh = index.claims.emplace(*string(record, "offer_sha256"), record).second;
            require(fresh, Invalid::index);
        } else {
            // validateReplacement has proved this digest to be that of the plan's original offer,
            // so the key names the replaced offer. A second replacement of the same offer is
            // refused.
            const std::string& k = *string(*(*record["plan"])["original_claim"], "offer_sha256");
            require(index.replacements.emplace(k, record).second, Invalid::index);
        }
    }
    // Runs after all records are filed, so input order has no influence. A replacement offer must
    // not also exist as its own record, nor come from two replacements.
    for (const auto& [k, replacement] : index.replacements) {
        const Value& offer = *(*replacement["plan"])["replacement_offer"];
        const std::string d = hashOf(offer);
        require(!index.offers.contains(d), Invalid::index);
        index.offers.emplace(d, offer);
        index.counts[d] = 1;
    }
    // Has to follow the loop above, because a claim may refer to an offer that exists only inside
    // a replacement.
    for (const auto& [k, claim] : index.claims) {
        const auto offer = index.offers.find(k);
        require(offer != index.offers.end(), Invalid::index);
        require(*string(claim, "target_host") == stringOrEmpty(offer->second, "target_host") &&
                    *string(claim, "target_session_sha256") == stringOrEmpty(offer->second, "target_session_sha256"),
                Invalid::index);
        require(*string(claim, "idempotency_key") == claimKeyOf(offer->second, k), Invalid::index);
        const auto order = compareMembers(claim, "claimed_at", offer->second, "offered_at");
        require(order != std::strong_ordering::less, Invalid::index);
    }
    // The copies inside the plan must match the filed records. Chains work: offer A is claimed and
    // replaced by B, B is claimed in turn, and a further replacement finds B among the offers.
    for (const auto& [k, replacement] : index.replacements) {
        const Value& plan = *replacement["plan"];
        const auto offer = index.offers.find(k);
        const auto claim = index.claims.find(k);
        require(offer != index.offers.end() && offer->second.semanticEquals(*plan["original_offer"]), Invalid::index);
        require(claim != index.claims.end() && claim->second.semanticEquals(*plan["original_claim"]), Invalid::index);
    }
    return index;
}

std::vector<Value> latestObservations(const Index& index, double now) {
    if (!std::isfinite(now) || now < 0) refuse(Invalid::time);
    std::map<std::string, const Value*> latest;
    // Keeps all fresh observations of a session, not just the newest: with times 10, 20 and 10
    // again, the third must still be compared with the first to find a conflict. The pointers
    // refer into the index, which stays unchanged during the call.
    std::map<std::string, std::vector<const Value*>> groups;
    for (const Value& observation : index.observations) {
        const double t = seconds(observation, "observed_at");
        const double age = now - t;
        // Both ends count as fresh: at a `now` of 1000, times from 100 to 1000 are kept, while 99
        // is too old and 1001 lies in the future.
        if (!(age >= 0 && age <= freshSeconds)) continue;
        const std::string key = *string(observation, "host") + '\0' + *string(observation, "session_sha256");
        auto& group = groups[key];
        for (const Value* other : group) {
            if (compareMembers(*other, "observed_at", observation, "observed_at") == std::strong_ordering::equal) {
                const std::string* cwd = string(*other, "cwd_sha256");
                require(cwd != nullptr && *cwd == stringOrEmpty(observation, "cwd_sha256"), Invalid::conflict);
            }
        }
        group.push_back(&observation);
        const auto stored = latest.find(key);
        if (stored == latest.end()) {
            latest.emplace(key, &observation);
            continue;
        }
        const auto order = compareMembers(observation, "observed_at", *stored->second, "observed_at");
        if (order == std::strong_ordering::greater) {
            stored->second = &observation;
        } else if (order == std::strong_ordering::equal) {
            const Bytes mine = NativeBrokerJSON::canonical(observation);
            const Bytes theirs = NativeBrokerJSON::canonical(*stored->second);
            // On equal times the smaller canonical bytes win, so the result does not depend on the
            // order of the input.
            if (std::lexicographical_compare(mine.begin(), mine.end(), theirs.begin(), theirs.end())) {
                stored->second = &observation;
            }
        }
    }
    std::vector<Value> result;
    result.reserve(latest.size());
    for (const auto& [key, observation] : latest) {
        result.push_back(*observation);
    }
    return result;
}

} // namespace tavrix::NativeBrokerRecordIndex
