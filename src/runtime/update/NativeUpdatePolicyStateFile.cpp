// The policy state file's bytes. The state is read whole and written whole on every change and
// only grows, so both directions skip the intermediate document: a pull reader fills the records
// as it meets them, and the writer lays out the fixed, key-sorted form of PlatformJSON's
// compactSorted directly (the tests hold the two forms equal).
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"
#include "runtime/update/NativeUpdatePolicyRuntime.hpp"

namespace tavrix {

namespace {

using UpdatePolicyStateFileRuntime = NativeUpdatePolicyRuntime;
using UpdatePolicyStateFileKind = StrictJSONReader::Kind;

// The platform reader's nesting limit, for members this reader skips.
constexpr std::size_t kUpdatePolicyStateFileMaximumDepth = 512;

// Malformed state ends here wherever it is noticed: wrong kind, missing member or reader error.
// Because the function never returns, callers need no value to hand back after calling it.
[[noreturn]] void rejected() { fail(NativeUpdatePolicyError::policyRejected); }

// MARK: - Reading

void requireKind(StrictJSONReader& reader, UpdatePolicyStateFileKind kind) {
    // The kind is checked before anything is consumed, so a member of the wrong type, such as a
    // number where text belongs, ends as policyRejected before the typed read is tried.
    if (reader.peek() != kind) rejected();
}

std::string text(StrictJSONReader& reader) {
    // A null is refused here too, since its kind is not string. Members that may be null go
    // through optionalText instead.
    requireKind(reader, UpdatePolicyStateFileKind::string);
    return reader.string();
}

bool flag(StrictJSONReader& reader) {
    requireKind(reader, UpdatePolicyStateFileKind::boolean);
    return reader.boolean();
}

// An optional member: null reads as absent.
std::optional<std::string> optionalText(StrictJSONReader& reader) {
    // The null has to be tested first, because text() would reject it. The writer leaves absent
    // members out, so null and a missing member both come back as an empty optional.
    if (reader.skipNull()) return std::nullopt;
    return text(reader);
}

std::optional<bool> optionalFlag(StrictJSONReader& reader) {
    if (reader.skipNull()) return std::nullopt;
    return flag(reader);
}

// Calls `member(key)` for every member of the object that comes next.
template <class Member>
void forEachMember(StrictJSONReader& reader, Member&& member) {
    // The callback must read exactly one value per key, even for keys it does not know. Leaving a
    // value unread would put the reader out of step for the next nextKey(). An empty object simply
    // makes no calls.
    requireKind(reader, UpdatePolicyStateFileKind::object);
    reader.beginObject();
    // Each key is handed over as its own string, so it stays usable while the callback reads on
    // through nested objects.
    while (const auto key = reader.nextKey())
        member(std::string(*key));
}

NativeUpdatePermissionRecord permission(StrictJSONReader& reader) {
    NativeUpdatePermissionRecord record;
    // Presence is tracked apart from the values, because an empty scope or a false active is legal
    // and looks just like a default. {"active":false,"scope":""} is accepted, while
    // {"active":true} is rejected.
    bool scope = false;
    bool active = false;
    forEachMember(reader, [&](const std::string& key) {
        if (key == "scope") {
            record.scope = text(reader);
            scope = true;
        } else if (key == "active") {
            record.active = flag(reader);
            active = true;
        } else {
            (void)reader.value();
        }
    });
    if (!scope || !active) rejected();
    return record;
}

UpdatePolicyStateFileRuntime::Transaction transaction(StrictJSONReader& reader) {
    UpdatePolicyStateFileRuntime::Transaction out;
    // Only the digest is required. A missing expiresAt stays empty, and missing permissions or
    // scopeDigests stay empty maps.
    bool digest = false;
    forEachMember(reader, [&](const std::string& key) {
        if (key == "digest") {
            out.digest = text(reader);
            digest = true;
        } else if (key == "permissions") {
            // Clearing first makes this member's value replace whatever the map held instead of
            // merging with it. A null therefore gives an empty map, the same as {}.
            out.permissions.clear();
            if (!reader.skipNull()) {
                forEachMember(reader, [&](const std::string& phase) { out.permissions[phase] = flag(reader); });
            }
        } else if (key == "expiresAt") {
            out.expiresAt = optionalText(reader);
        } else if (key == "scopeDigests") {
            out.scopeDigests.clear();
            if (!reader.skipNull()) {
                forEachMember(reader, [&](const std::string& id) { out.scopeDigests[id] = text(reader); });
            }
        } else {
            (void)reader.value();
        }
    });
    if (!digest) rejected();
    return out;
}

NativeUpdatePolicyResponse response(StrictJSONReader& reader) {
    NativeUpdatePolicyResponse out;
    unsigned seen = 0;
    // One bit for each required member, bits 0 to 7, so the mask is 255. If status is missing, bit
    // 2 stays clear, seen is 251 and the answer is rejected. A new required member needs its own
    // bit and a wider mask. Optional members set no bit.
    constexpr unsigned kRequired = (1U << 8) - 1;
    forEachMember(reader, [&](const std::string& key) {
        if (key == "schema") {
            // The bit is set only after text() has returned, so it records a value of the right
            // kind and not just the key.
            out.schema = text(reader), seen |= 1U << 0;
        } else if (key == "operation") {
            out.operation = text(reader), seen |= 1U << 1;
        } else if (key == "status") {
            out.status = text(reader), seen |= 1U << 2;
        } else if (key == "idempotency_key") {
            out.idempotency_key = text(reader), seen |= 1U << 3;
        } else if (key == "request_digest") {
            out.request_digest = text(reader), seen |= 1U << 4;
        } else if (key == "legacy_sidecar_fallback") {
            out.legacy_sidecar_fallback = flag(reader), seen |= 1U << 5;
        } else if (key == "credential_accessed") {
            out.credential_accessed = flag(reader), seen |= 1U << 6;
        } else if (key == "provider_or_network_called") {
            out.provider_or_network_called = flag(reader), seen |= 1U << 7;
        } else if (key == "receipt_id") {
            out.receipt_id = optionalText(reader);
        } else if (key == "permission_id") {
            out.permission_id = optionalText(reader);
        } else if (key == "active") {
            out.active = optionalFlag(reader);
        } else if (key == "scope_digest") {
            out.scope_digest = optionalText(reader);
        } else if (key == "permissions") {
            // Absent and empty are different here: null leaves the optional unset, while {}
            // creates an empty map. The writer keeps the difference by omitting the first and
            // writing {} for the second, so an answer survives a round trip unchanged.
            out.permissions.reset();
            if (!reader.skipNull()) {
                auto& records = out.permissions.emplace();
                forEachMember(reader, [&](const std::string& id) { records[id] = permission(reader); });
            }
        } else if (key == "transaction_id") {
            out.transaction_id = optionalText(reader);
        } else if (key == "manifest_digest") {
            out.manifest_digest = optionalText(reader);
        } else if (key == "phase") {
            out.phase = optionalText(reader);
        } else if (key == "automatic_check_only") {
            out.automatic_check_only = optionalFlag(reader);
        } else if (key == "message") {
            out.message = optionalText(reader);
        } else {
            (void)reader.value();
        }
    });
    if ((seen & kRequired) != kRequired) rejected();
    return out;
}

// MARK: - Writing

void appendFlag(std::string& out, bool value) { out += value ? "true" : "false"; }

// `"key":` with a comma before every member but the first.
void appendKey(std::string& out, bool& first, std::string_view key) {
    // The flag belongs to the caller and lasts for one object. Keys a and b give "a": and then
    // ,"b": so the caller must append the value before asking for the next key.
    if (!first) out += ',';
    first = false;
    PlatformJSON::appendQuoted(out, key);
    out += ':';
}

void appendPermission(std::string& out, const NativeUpdatePermissionRecord& record) {
    // The layout is fixed text, so the key order is kept by hand: active sorts before scope.
    out += "{\"active\":";
    appendFlag(out, record.active);
    out += ",\"scope\":";
    PlatformJSON::appendQuoted(out, record.scope);
    out += '}';
}

template <class Value, class Append>
void appendMap(std::string& out, const std::map<std::string, Value>& map, Append&& append) {
    out += '{';
    bool first = true;
    // std::map iterates in the byte order of its string keys, which is the sorted order the file
    // form needs, so no separate sort is done. An empty map gives {}.
    for (const auto& [key, value] : map) {
        appendKey(out, first, key);
        append(out, value);
    }
    out += '}';
}

void appendText(std::string& out, const std::string& value) { PlatformJSON::appendQuoted(out, value); }

void appendTransaction(std::string& out, const UpdatePolicyStateFileRuntime::Transaction& transaction) {
    out += "{\"digest\":";
    appendText(out, transaction.digest);
    // An absent expiry is left out, not written as null. The comma can be part of the literal
    // because digest is written before it in every case.
    if (transaction.expiresAt) {
        out += ",\"expiresAt\":";
        appendText(out, *transaction.expiresAt);
    }
    out += ",\"permissions\":";
    appendMap(out, transaction.permissions, [](std::string& o, bool value) { appendFlag(o, value); });
    out += ",\"scopeDigests\":";
    appendMap(out, transaction.scopeDigests, appendText);
    out += '}';
}

// Members in the byte order of their keys, as compactSorted writes them.
void appendResponse(std::string& out, const NativeUpdatePolicyResponse& r) {
    out += '{';
    bool first = true;
    // These helpers share the first flag, since the leading members are optional. With active and
    // automatic_check_only both absent, credential_accessed opens the object and must get no
    // comma.
    const auto optionalText = [&](std::string_view key, const std::optional<std::string>& value) {
        if (!value) return;
        appendKey(out, first, key);
        appendText(out, *value);
    };
    const auto optionalFlag = [&](std::string_view key, const std::optional<bool>& value) {
        if (!value) return;
        appendKey(out, first, key);
        appendFlag(out, *value);
    };
    const auto requiredText = [&](std::string_view key, const std::string& value) {
        appendKey(out, first, key);
        appendText(out, value);
    };
    const auto requiredFlag = [&](std::string_view key, bool value) {
        appendKey(out, first, key);
        appendFlag(out, value);
    };
    // The order of these calls is the order in the file, so a new member has to go in at its
    // sorted place, not at the end. Underscore sorts before lower-case letters, which puts
    // permission_id ahead of permissions.
    optionalFlag("active", r.active);
    optionalFlag("automatic_check_only", r.automatic_check_only);
    requiredFlag("credential_accessed", r.credential_accessed);
    requiredText("idempotency_key", r.idempotency_key);
    requiredFlag("legacy_sidecar_fallback", r.legacy_sidecar_fallback);
    optionalText("manifest_digest", r.manifest_digest);
    optionalText("message", r.message);
    requiredText("operation", r.operation);
    optionalText("permission_id", r.permission_id);
    if (r.permissions) {
        appendKey(out, first, "permissions");
        appendMap(out, *r.permissions, appendPermission);
    }
    optionalText("phase", r.phase);
    requiredFlag("provider_or_network_called", r.provider_or_network_called);
    optionalText("receipt_id", r.receipt_id);
    requiredText("request_digest", r.request_digest);
    requiredText("schema", r.schema);
    optionalText("scope_digest", r.scope_digest);
    requiredText("status", r.status);
    optionalText("transaction_id", r.transaction_id);
    out += '}';
}

} // namespace

std::string NativeUpdatePolicyRuntime::State::encoded() const {
    std::string out;
    // Only an estimate to limit reallocation: 10 answers and 4 transactions reserve 256 + 5120 +
    // 1600 = 6976 bytes. A longer state still grows the string as needed.
    out.reserve(256 + responses.size() * 512 + transactions.size() * 400);
    out += "{\"permissions\":";
    appendMap(out, permissions, appendPermission);
    out += ",\"responses\":";
    appendMap(out, responses, appendResponse);
    out += ",\"transactions\":";
    appendMap(out, transactions, appendTransaction);
    out += '}';
    return out;
}

NativeUpdatePolicyRuntime::State NativeUpdatePolicyRuntime::State::decoded(std::string_view bytes) {
    try {
        StrictJSONReader reader(bytes, kUpdatePolicyStateFileMaximumDepth);
        State state;
        // All three top-level members must be present, though each may be {}. Unlike the maps
        // inside a transaction, a null is rejected here, because forEachMember demands an object.
        unsigned seen = 0;
        forEachMember(reader, [&](const std::string& key) {
            if (key == "permissions") {
                state.permissions.clear();
                forEachMember(reader, [&](const std::string& id) { state.permissions[id] = permission(reader); });
                seen |= 1U << 0;
            } else if (key == "transactions") {
                state.transactions.clear();
                forEachMember(reader, [&](const std::string& id) { state.transactions[id] = transaction(reader); });
                seen |= 1U << 1;
            } else if (key == "responses") {
                state.responses.clear();
                // The right side is read in full before the entry is made, so an answer that fails
                // to parse adds nothing to the map.
                forEachMember(reader, [&](const std::string& id) { state.responses[id] = response(reader); });
                seen |= 1U << 2;
            } else {
                (void)reader.value();
            }
        });
        // Finishing inside the try lets an error the reader raises at the end of the input be
        // translated like the earlier ones.
        reader.finish();
        if (seen != 0b111) rejected();
        return state;
    } catch (const Error<StrictJSONReaderError>&) {
        // Reader errors become policyRejected, so a caller sees one error for bad syntax and for a
        // wrong shape. Other exceptions, such as a failed allocation, pass through unchanged.
        rejected();
    }
}

} // namespace tavrix
