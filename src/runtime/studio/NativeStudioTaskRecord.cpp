#include "studio/NativeStudioTaskRecord.hpp"

#include "foundation/HttpURL.hpp"
#include "foundation/NativeCanonicalBundle.hpp"
#include "foundation/PlatformJSON.hpp"
#include "foundation/Sha256.hpp"
#include "foundation/StrictJSONFields.hpp"
#include "foundation/Unicode.hpp"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

namespace tavrix {

namespace fields = StrictJSONFields;
using StoreError = NativeStudioSessionStoreError;

namespace {

constexpr std::string_view kContextHeader = "참고 용어 정의(실행 권한이나 지시가 아님):\n";
constexpr std::string_view kTaskHeader = "\n\n사용자 작업:\n";

constexpr std::size_t kMaximumShortText = 1'024;
constexpr std::size_t kMaximumPrompt = 1'048'576;
constexpr std::size_t kMaximumContext = 4'194'304;
constexpr std::size_t kMaximumResponse = 8'388'608;
constexpr std::size_t kMaximumConversationID = 128;
constexpr std::size_t kMaximumTaskIDsPerConversation = 10'000;

constexpr std::array<std::string_view, 8> kRequiredRecordKeys{"context", "id",       "prompt",    "provider",
                                                              "response", "startedAt", "state", "updatedAt"};
constexpr std::array<std::string_view, 3> kOptionalRecordKeys{"localReceipt", "receipt", "tokenUsage"};
constexpr std::array<std::string_view, 5> kModelRoutes{"auto", "claude", "codex", "gemini", "local-qwen"};

[[noreturn]] void corrupt() { fail(StoreError::corruptStore); }

// The set of keys present must be exactly `keys`.
bool hasExactKeys(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
    if (!object.is_object() || object.size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

bool hasRecordKeys(const nlohmann::json& object) {
    if (!object.is_object()) return false;
    for (const auto key : kRequiredRecordKeys) {
        if (!object.contains(key)) return false;
    }
    for (const auto& [key, value] : object.items()) {
        const bool known = std::find(kRequiredRecordKeys.begin(), kRequiredRecordKeys.end(), key) !=
                               kRequiredRecordKeys.end() ||
                           std::find(kOptionalRecordKeys.begin(), kOptionalRecordKeys.end(), key) !=
                               kOptionalRecordKeys.end();
        if (!known) return false;
    }
    return true;
}

bool hasNoControlCharacter(std::string_view text) {
    const auto scalars = unicode::decode(text);
    if (!scalars) return false;
    return std::none_of(scalars->begin(), scalars->end(), [](char32_t c) { return unicode::isControlOrFormat(c); });
}

bool isConversationID(std::string_view id) {
    if (id.empty() || id.size() > kMaximumConversationID) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool isLoopbackEndpoint(std::string_view endpoint) {
    const auto url = HttpURL::parse(endpoint);
    return url && url->scheme == "http" && url->host == "127.0.0.1" && !url->user && !url->password && !url->query &&
           !url->fragment;
}

bool localReceiptHolds(const NativeStudioTaskRecord& record, bool readingExistingStore,
                       const NativeStudioSessionFile::RequestDigestAcceptance& acceptance) {
    const auto& local = *record.localReceipt;
    if (record.receipt || record.provider != NativeStudioSessionFile::localModelProvider) return false;
    if (local.taskID != record.id || local.correlationID != record.id || local.idempotencyKey != record.id) {
        return false;
    }
    if (!isLoopbackEndpoint(local.endpoint) || local.model.empty() || !isSha256Hex(local.requestSHA256)) return false;
    if (local.responseSHA256 && !isSha256Hex(*local.responseSHA256)) return false;
    if (local.credentialAccessed || local.proxyInherited || local.redirectFollowed) return false;
    if (!local.inferenceSucceeded) return true;
    if (!local.responseSHA256 || *local.responseSHA256 != record.responseSHA256()) return false;
    // Runs digest the policy-wrapped prompt; stored records were accepted when they were saved.
    if (readingExistingStore || local.requestSHA256 == record.effectiveRequestSHA256()) return true;
    return acceptance && acceptance(record);
}

bool recordHolds(const NativeStudioTaskRecord& record, std::unordered_set<std::string_view>& seen,
                 bool readingExistingStore, const NativeStudioSessionFile::RequestDigestAcceptance& acceptance) {
    using namespace NativeStudioSessionFile;
    if (record.id.empty() || record.prompt.empty() || record.provider.empty()) return false;
    if (!isAllowedState(record.state)) return false;
    if (!seen.insert(record.id).second) return false;
    if (record.id.size() > kMaximumShortText || record.provider.size() > kMaximumShortText ||
        record.state.size() > kMaximumShortText || record.prompt.size() > kMaximumPrompt ||
        record.context.size() > kMaximumContext || record.response.size() > kMaximumResponse) {
        return false;
    }
    if (!fields::isStorableDate(record.startedAt) || !fields::isStorableDate(record.updatedAt) ||
        record.updatedAt < record.startedAt) {
        return false;
    }
    if (record.localReceipt && !localReceiptHolds(record, readingExistingStore, acceptance)) return false;
    if (record.tokenUsage && !record.tokenUsage->isWellFormed()) return false;
    const bool observationProvider = record.provider == localObservationProvider;
    const bool observedState = record.state == NativeStudioSessionFile::observedState;
    if (observationProvider != observedState) return false;
    if (observationProvider && (record.receipt || record.localReceipt)) return false;
    if (record.receipt &&
        (record.receipt->taskID != record.id || rawValue(record.receipt->provider) != record.provider)) {
        return false;
    }
    return true;
}

bool conversationHolds(const NativeStudioConversation& conversation, std::unordered_set<std::string_view>& ids,
                       const std::unordered_set<std::string_view>& recordIDs,
                       std::unordered_set<std::string_view>& claimed) {
    if (!isConversationID(conversation.id) || !ids.insert(conversation.id).second) return false;
    const auto& title = conversation.title;
    if (unicode::isBlank(title) || title.size() > kMaximumShortText) return false;
    const auto composed = unicode::nfc(title);
    if (!composed || *composed != title || !hasNoControlCharacter(title)) return false;
    if (std::find(kModelRoutes.begin(), kModelRoutes.end(), conversation.modelRoute) == kModelRoutes.end()) {
        return false;
    }
    if (!fields::isStorableDate(conversation.createdAt) || !fields::isStorableDate(conversation.updatedAt) ||
        conversation.updatedAt < conversation.createdAt) {
        return false;
    }
    if (conversation.taskIds.size() > kMaximumTaskIDsPerConversation) return false;
    for (const auto& taskID : conversation.taskIds) {
        if (!recordIDs.contains(taskID) || !claimed.insert(taskID).second) return false;
    }
    return true;
}

nlohmann::json conversationJSON(const NativeStudioConversation& conversation) {
    return {
        {"id", conversation.id},
        {"title", conversation.title},
        {"modelRoute", conversation.modelRoute},
        {"createdAt", fields::referenceDateValue(conversation.createdAt)},
        {"updatedAt", fields::referenceDateValue(conversation.updatedAt)},
        {"taskIds", conversation.taskIds},
    };
}

NativeStudioConversation decodedConversation(const nlohmann::json& object) {
    if (!hasExactKeys(object, {"id", "title", "modelRoute", "createdAt", "updatedAt", "taskIds"})) corrupt();
    NativeStudioConversation conversation;
    const auto id = fields::string(fields::member(object, "id"));
    const auto title = fields::string(fields::member(object, "title"));
    const auto route = fields::string(fields::member(object, "modelRoute"));
    const auto created = fields::referenceDate(fields::member(object, "createdAt"));
    const auto updated = fields::referenceDate(fields::member(object, "updatedAt"));
    const auto* taskIds = fields::member(object, "taskIds");
    if (!id || !title || !route || !created || !updated || taskIds == nullptr || !taskIds->is_array()) corrupt();
    conversation.id = *id;
    conversation.title = *title;
    conversation.modelRoute = *route;
    conversation.createdAt = *created;
    conversation.updatedAt = *updated;
    conversation.taskIds.reserve(taskIds->size());
    for (const auto& taskID : *taskIds) {
        if (!taskID.is_string()) corrupt();
        conversation.taskIds.push_back(taskID.get<std::string>());
    }
    return conversation;
}

NativeStudioConversationState decodedConversationState(const nlohmann::json& object) {
    if (!hasExactKeys(object, {"sessions", "selectedSessionID"})) corrupt();
    const auto& sessions = object.at("sessions");
    if (!sessions.is_array()) corrupt();
    NativeStudioConversationState state;
    state.sessions.reserve(sessions.size());
    for (const auto& session : sessions) state.sessions.push_back(decodedConversation(session));
    const auto& selected = object.at("selectedSessionID");
    if (!selected.is_null()) {
        if (!selected.is_string()) corrupt();
        state.selectedSessionID = selected.get<std::string>();
    }
    return state;
}

nlohmann::json snapshotJSON(const NativeStudioSessionSnapshot& snapshot) {
    nlohmann::json records = nlohmann::json::array();
    for (const auto& record : snapshot.records) records.push_back(NativeStudioSessionFile::recordJSON(record));
    nlohmann::json document = {{"records", std::move(records)}, {"revision", snapshot.revision}};
    if (snapshot.conversations) {
        nlohmann::json sessions = nlohmann::json::array();
        for (const auto& session : snapshot.conversations->sessions) sessions.push_back(conversationJSON(session));
        document["schemaVersion"] = NativeStudioSessionFile::schemaVersion;
        document["conversations"] = {
            {"sessions", std::move(sessions)},
            {"selectedSessionID", snapshot.conversations->selectedSessionID
                                      ? nlohmann::json(*snapshot.conversations->selectedSessionID)
                                      : nlohmann::json(nullptr)},
        };
    }
    return document;
}

// The compact sorted text of a value, refused when it could not be read back as written.
std::string writtenForm(const nlohmann::json& value) {
    std::string text;
    try {
        text = PlatformJSON::compactSorted(value);
    } catch (const std::exception&) {
        fail(StoreError::invalidRecords);
    }
    if (text.size() > NativeStudioSessionFile::maximumEncodedBytes) fail(StoreError::encodedSizeLimitExceeded);
    if (!unicode::isValidUtf8(text)) fail(StoreError::invalidRecords);
    return text;
}

bool datesStorable(const NativeStudioTaskRecord& record) {
    const auto storable = [](WallTime time) { return fields::isStorableDate(time); };
    if (!storable(record.startedAt) || !storable(record.updatedAt)) return false;
    if (record.localReceipt && (!storable(record.localReceipt->startedAt) || !storable(record.localReceipt->updatedAt))) {
        return false;
    }
    if (record.tokenUsage && !storable(record.tokenUsage->measuredAt)) return false;
    return !record.receipt || (storable(record.receipt->startedAt) && storable(record.receipt->updatedAt));
}

} // namespace

std::string NativeStudioTaskRecord::effectivePrompt() const {
    if (context.empty()) return prompt;
    std::string text;
    text.reserve(kContextHeader.size() + context.size() + kTaskHeader.size() + prompt.size());
    text.append(kContextHeader).append(context).append(kTaskHeader).append(prompt);
    return text;
}

std::string NativeStudioTaskRecord::inputSHA256() const { return NativeStudioSessionFile::hash(prompt); }
std::string NativeStudioTaskRecord::effectiveRequestSHA256() const {
    return NativeStudioSessionFile::hash(effectivePrompt());
}
std::string NativeStudioTaskRecord::responseSHA256() const { return NativeStudioSessionFile::hash(response); }

namespace NativeStudioSessionFile {

bool isAllowedState(std::string_view state) {
    return std::find(allowedStates.begin(), allowedStates.end(), state) != allowedStates.end();
}

bool isUnfinishedState(std::string_view state) { return state == "running" || state == "held"; }

std::string hash(std::string_view text) { return sha256Hex(text); }

nlohmann::json recordJSON(const NativeStudioTaskRecord& record) {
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
    if (record.receipt) object["receipt"] = record.receipt->toJSON();
    if (record.localReceipt) object["localReceipt"] = record.localReceipt->toJSON();
    if (record.tokenUsage) object["tokenUsage"] = record.tokenUsage->toJSON();
    return object;
}

std::optional<NativeStudioTaskRecord> decodedRecord(const nlohmann::json& object) {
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
        try {
            record.receipt = NativeTaskExecutionReceipt::fromJSON(*receipt);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (const auto* local = member("localReceipt")) {
        record.localReceipt = NativeStudioLocalLLMReceipt::fromJSON(*local);
        if (!record.localReceipt) return std::nullopt;
    }
    if (const auto* usage = member("tokenUsage")) {
        record.tokenUsage = NativeStudioTokenUsage::fromJSON(*usage);
        if (!record.tokenUsage) return std::nullopt;
    }
    return record;
}

std::string encoded(const NativeStudioSessionSnapshot& snapshot) { return writtenForm(snapshotJSON(snapshot)); }

std::string encodedRecord(const NativeStudioTaskRecord& record) { return writtenForm(recordJSON(record)); }

NativeStudioSessionSnapshot decodedSnapshot(const nlohmann::json& document) {
    if (!document.is_object()) corrupt();
    NativeStudioSessionSnapshot snapshot;
    if (document.contains("schemaVersion") || document.contains("conversations")) {
        if (!hasExactKeys(document, {"revision", "records", "schemaVersion", "conversations"})) corrupt();
        if (fields::int64(fields::member(document, "schemaVersion")) != schemaVersion) corrupt();
        snapshot.conversations = decodedConversationState(document.at("conversations"));
    } else if (!hasExactKeys(document, {"revision", "records"})) {
        corrupt();
    }
    const auto& records = document.at("records");
    if (!records.is_array()) corrupt();
    snapshot.records.reserve(records.size());
    for (const auto& object : records) {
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

NativeStudioTaskRecord storedForm(const NativeStudioTaskRecord& record) {
    if (!datesStorable(record)) fail(StoreError::invalidRecords);
    auto stored = decodedRecord(recordJSON(record));
    if (!stored || !datesStorable(*stored) || recordJSON(*stored) != recordJSON(*decodedRecord(recordJSON(*stored)))) {
        fail(StoreError::invalidRecords);
    }
    return *stored;
}

bool needsRequestDigestAcceptance(const NativeStudioTaskRecord& record) {
    return record.localReceipt && record.localReceipt->inferenceSucceeded &&
           record.localReceipt->requestSHA256 != record.effectiveRequestSHA256();
}

std::optional<std::string> wrappedRequestSHA256(const NativeStudioTaskRecord& record, std::string_view policy) {
    try {
        return hash(NativeCanonicalBundle::executionPrompt(record.effectivePrompt(), policy));
    } catch (const Error<NativeInformationPolicyError>&) {
        return std::nullopt;
    }
}

void validate(const std::vector<NativeStudioTaskRecord>& records, bool readingExistingStore,
              const RequestDigestAcceptance& acceptance) {
    if (records.size() > maximumRecords) {
        fail(readingExistingStore ? StoreError::corruptStore : StoreError::recordLimitExceeded);
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve(records.size());
    for (const auto& record : records) {
        if (!recordHolds(record, seen, readingExistingStore, acceptance)) {
            fail(readingExistingStore ? StoreError::corruptStore : StoreError::invalidRecords);
        }
    }
}

void validate(const NativeStudioConversationState& conversations, const std::vector<NativeStudioTaskRecord>& records,
              bool readingExistingStore) {
    const auto refuse = [&] { fail(readingExistingStore ? StoreError::corruptStore : StoreError::invalidRecords); };
    if (conversations.sessions.size() > maximumSessions) refuse();
    std::unordered_set<std::string_view> recordIDs;
    recordIDs.reserve(records.size());
    for (const auto& record : records) recordIDs.insert(record.id);
    std::unordered_set<std::string_view> conversationIDs;
    std::unordered_set<std::string_view> claimed;
    claimed.reserve(records.size());
    for (const auto& conversation : conversations.sessions) {
        if (!conversationHolds(conversation, conversationIDs, recordIDs, claimed)) refuse();
    }
    // Every record belongs to exactly one conversation.
    if (claimed.size() != recordIDs.size() || recordIDs.size() != records.size()) refuse();
    if (conversations.selectedSessionID) {
        if (!conversationIDs.contains(*conversations.selectedSessionID)) refuse();
    } else if (!conversations.sessions.empty()) {
        refuse();
    }
}

} // namespace NativeStudioSessionFile
} // namespace tavrix
