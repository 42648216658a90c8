/*
 * Converts session snapshots to and from JSON values, as a plain reference for the store's own
 * reader and writer. Writing nests from snapshotJSON down to records and conversations, and
 * decodedSnapshot takes the same path back, checking the set of keys before it reads values. A
 * document has one of two shapes, with or without conversations, and both directions keep to them.
 * Shape errors end in corruptStore, raised directly or after decodedRecord returns nothing.
 */
#pragma once
// The session file read and written through JSON documents: the values the records stand for
// and their decoding from a parsed document after the strict settings check. The tests hold the
// store's one-pass reader and direct writer to these, byte for byte and verdict for verdict.

#include "runtime/json/StrictJSONFields.hpp"
#include "runtime/studio/NativeStudioTaskRecord.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::test::document {

namespace fields = StrictJSONFields;
using NativeStudioSessionFile::schemaVersion;

// Keys a record must have; together with the optional ones below they are the full set that
// hasRecordKeys accepts. A member added to recordJSON must also be added to one of these lists, or
// records written with it will be rejected on reading.
inline constexpr std::array<std::string_view, 8> kRequiredRecordKeys{"context",  "id",        "prompt", "provider",
                                                                     "response", "startedAt", "state",  "updatedAt"};
inline constexpr std::array<std::string_view, 3> kOptionalRecordKeys{"localReceipt", "receipt", "tokenUsage"};

// Being noreturn, this lets the decoders dereference their optionals right after a failed check
// has called it.
[[noreturn]] inline void corrupt() { fail(NativeStudioSessionStoreError::corruptStore); }

// The set of keys present must be exactly `keys`.
inline bool hasExactKeys(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
    // With equal sizes and each listed key present, no room is left for an extra one, as long as
    // the list has no duplicates. For {"revision", "records"}, a document with a third member
    // already fails on its size.
    if (!object.is_object() || object.size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

inline bool hasRecordKeys(const nlohmann::json& object) {
    if (!object.is_object()) return false;
    for (const auto key : kRequiredRecordKeys) {
        if (!object.contains(key)) return false;
    }
    // The first loop finds missing keys, this one unknown keys. The eight required keys plus
    // "receipt" pass; the same eight plus "note" do not.
    for (const auto& [key, value] : object.items()) {
        const bool known =
            std::find(kRequiredRecordKeys.begin(), kRequiredRecordKeys.end(), key) != kRequiredRecordKeys.end() ||
            std::find(kOptionalRecordKeys.begin(), kOptionalRecordKeys.end(), key) != kOptionalRecordKeys.end();
        if (!known) return false;
    }
    return true;
}

inline nlohmann::json conversationJSON(const NativeStudioConversation& conversation) {
    return {
        {"id", conversation.id},
        {"title", conversation.title},
        {"modelRoute", conversation.modelRoute},
        {"createdAt", fields::referenceDateValue(conversation.createdAt)},
        {"updatedAt", fields::referenceDateValue(conversation.updatedAt)},
        {"taskIds", conversation.taskIds},
    };
}

inline NativeStudioConversation decodedConversation(const nlohmann::json& object) {
    if (!hasExactKeys(object, {"id", "title", "modelRoute", "createdAt", "updatedAt", "taskIds"})) corrupt();
    NativeStudioConversation conversation;
    const auto id = fields::string(fields::member(object, "id"));
    const auto title = fields::string(fields::member(object, "title"));
    const auto route = fields::string(fields::member(object, "modelRoute"));
    const auto created = fields::referenceDate(fields::member(object, "createdAt"));
    const auto updated = fields::referenceDate(fields::member(object, "updatedAt"));
    const auto* taskIds = fields::member(object, "taskIds");
    // A missing member and one of the wrong type are treated alike: either leaves its value empty
    // and rejects the conversation.
    if (!id || !title || !route || !created || !updated || taskIds == nullptr || !taskIds->is_array()) corrupt();
    conversation.id = *id;
    conversation.title = *title;
    conversation.modelRoute = *route;
    conversation.createdAt = *created;
    conversation.updatedAt = *updated;
    conversation.taskIds.reserve(taskIds->size());
    for (const auto& taskID : *taskIds) {
        // One identifier that is not a string rejects the whole document; it is not skipped.
        if (!taskID.is_string()) corrupt();
        conversation.taskIds.push_back(taskID.get<std::string>());
    }
    return conversation;
}

inline NativeStudioConversationState decodedConversationState(const nlohmann::json& object) {
    if (!hasExactKeys(object, {"sessions", "selectedSessionID"})) corrupt();
    const auto& sessions = object.at("sessions");
    if (!sessions.is_array()) corrupt();
    NativeStudioConversationState state;
    state.sessions.reserve(sessions.size());
    for (const auto& session : sessions)
        state.sessions.push_back(decodedConversation(session));
    const auto& selected = object.at("selectedSessionID");
    // The key must be present, as checked above, but its value may be null, which leaves the
    // selection unset.
    if (!selected.is_null()) {
        if (!selected.is_string()) corrupt();
        state.selectedSessionID = selected.get<std::string>();
    }
    return state;
}

inline nlohmann::json recordJSON(const NativeStudioTaskRecord& record) {
    nlohmann::json object = {
        {"id", record.id},
        {"prompt", record.prompt},
        {"provider", record.provider},
        {"context", record.context},
        {"state", record.state},
        {"startedAt", fields::referenceDateValue(record.startedAt)},
        {"updatedAt", fields::referenceDateValue(record.updatedAt)},
        {"response", record.response},
    };
    // Absent parts are omitted rather than written as null, which is why hasRecordKeys treats
    // these three keys as optional.
    if (record.receipt) object["receipt"] = record.receipt->toJSON();
    if (record.localReceipt) object["localReceipt"] = record.localReceipt->toJSON();
    if (record.tokenUsage) object["tokenUsage"] = record.tokenUsage->toJSON();
    return object;
}

inline nlohmann::json snapshotJSON(const NativeStudioSessionSnapshot& snapshot) {
    nlohmann::json records = nlohmann::json::array();
    for (const auto& record : snapshot.records)
        records.push_back(recordJSON(record));
    nlohmann::json document = {{"records", std::move(records)}, {"revision", snapshot.revision}};
    // Without conversations the document has just "records" and "revision". With them,
    // "schemaVersion" and "conversations" are added together, because decodedSnapshot refuses one
    // without the other.
    if (snapshot.conversations) {
        nlohmann::json sessions = nlohmann::json::array();
        for (const auto& session : snapshot.conversations->sessions)
            sessions.push_back(conversationJSON(session));
        document["schemaVersion"] = schemaVersion;
        document["conversations"] = {
            {"sessions", std::move(sessions)},
            {"selectedSessionID", snapshot.conversations->selectedSessionID
                                      ? nlohmann::json(*snapshot.conversations->selectedSessionID)
                                      : nlohmann::json(nullptr)},
        };
    }
    return document;
}

// Reports failure by returning nothing instead of calling corrupt; decodedSnapshot turns that into
// corruptStore. Unknown keys are not noticed here, so callers need hasRecordKeys first.
inline std::optional<NativeStudioTaskRecord> decodedRecord(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto member = [&](std::string_view key) { return fields::member(object, key); };
    NativeStudioTaskRecord record;
    const auto id = fields::string(member("id"));
    const auto prompt = fields::string(member("prompt"));
    const auto provider = fields::string(member("provider"));
    const auto context = fields::string(member("context"));
    const auto state = fields::string(member("state"));
    const auto started = fields::referenceDate(member("startedAt"));
    const auto updated = fields::referenceDate(member("updatedAt"));
    const auto response = fields::string(member("response"));
    if (!id || !prompt || !provider || !context || !state || !started || !updated || !response) return std::nullopt;
    record.id = *id;
    record.prompt = *prompt;
    record.provider = *provider;
    record.context = *context;
    record.state = *state;
    record.startedAt = *started;
    record.updatedAt = *updated;
    record.response = *response;
    if (const auto* receipt = member("receipt")) {
        // This receipt's decoder reports bad input by throwing, while the two below return an
        // empty optional. The catch brings all three to the same result.
        try {
            record.receipt = NativeTaskExecutionReceipt::fromJSON(*receipt);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (const auto* local = member("localReceipt")) {
        record.localReceipt = NativeStudioLocalLLMReceipt::fromJSON(*local);
        // The key was present, so an empty result means undecodable content and fails the record;
        // it must not pass for a record without a local receipt.
        if (!record.localReceipt) return std::nullopt;
    }
    if (const auto* usage = member("tokenUsage")) {
        record.tokenUsage = NativeStudioTokenUsage::fromJSON(*usage);
        if (!record.tokenUsage) return std::nullopt;
    }
    return record;
}

inline NativeStudioSessionSnapshot decodedSnapshot(const nlohmann::json& document) {
    if (!document.is_object()) corrupt();
    NativeStudioSessionSnapshot snapshot;
    // Either key alone commits the document to the four-key shape. One with "revision", "records"
    // and "schemaVersion" but no "conversations" has three members and is rejected.
    if (document.contains("schemaVersion") || document.contains("conversations")) {
        if (!hasExactKeys(document, {"revision", "records", "schemaVersion", "conversations"})) corrupt();
        // The comparison is with an optional, and an empty one differs from any number, so a
        // version that cannot be read as an integer is rejected along with a wrong one.
        if (fields::int64(fields::member(document, "schemaVersion")) != schemaVersion) corrupt();
        snapshot.conversations = decodedConversationState(document.at("conversations"));
    } else if (!hasExactKeys(document, {"revision", "records"})) {
        corrupt();
    }
    const auto& records = document.at("records");
    if (!records.is_array()) corrupt();
    snapshot.records.reserve(records.size());
    for (const auto& object : records) {
        // Keys are checked before decoding because decodedRecord would let an unknown member
        // through unnoticed. A single bad record rejects the whole document.
        if (!hasRecordKeys(object)) corrupt();
        auto record = decodedRecord(object);
        if (!record) corrupt();
        snapshot.records.push_back(std::move(*record));
    }
    const auto revision = fields::int64(fields::member(document, "revision"));
    if (!revision) corrupt();
    snapshot.revision = *revision;
    return snapshot;
}

} // namespace tavrix::test::document
