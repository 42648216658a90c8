#pragma once
// Sample Studio task records and conversations for the session file and store tests.

#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/studio/NativeStudioTaskRecord.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrix::test {

// A fixed moment with a fraction, so dates exercise their fractional form.
inline WallTime sampleTime(double offsetSeconds = 0) {
    return fromSecondsSinceReferenceDate(800'000'000.25 + offsetSeconds);
}

// A finished command-line-route record without receipts.
inline NativeStudioTaskRecord finishedRecord(const std::string& id, const std::string& response = "done") {
    NativeStudioTaskRecord record;
    record.id = id;
    record.prompt = "Summarise src/app/main.cpp";
    record.provider = "codex";
    record.context = "";
    record.state = "succeeded";
    record.startedAt = sampleTime();
    record.updatedAt = sampleTime(1.5);
    record.response = response;
    return record;
}

// A finished command-line run with the broker's receipt.
inline NativeStudioTaskRecord brokerRecord(const std::string& id, const std::string& output = "done") {
    NativeStudioTaskRecord record = finishedRecord(id);
    NativeTaskExecutionReceipt receipt;
    receipt.taskID = receipt.correlationID = receipt.idempotencyKey = id;
    receipt.command.executable = "/usr/bin/codex";
    receipt.state = NativeTaskExecutionState::succeeded;
    receipt.startedAt = sampleTime();
    receipt.updatedAt = sampleTime(1);
    receipt.exitCode = 0;
    receipt.stdout_.text = output;
    record.receipt = receipt;
    return record;
}

// A successful local model run whose receipt carries `requestSHA256`.
inline NativeStudioTaskRecord localRecord(const std::string& id, const std::string& context,
                                          const std::string& requestSHA256) {
    NativeStudioTaskRecord record = finishedRecord(id, "로컬 답변");
    record.provider = "local-qwen";
    record.context = context;
    NativeStudioLocalLLMReceipt receipt;
    receipt.receiptID = "local-llm-receipt-00000000-0000-4000-8000-000000000001";
    receipt.taskID = receipt.correlationID = receipt.idempotencyKey = id;
    receipt.endpoint = "http://127.0.0.1:11434";
    receipt.serviceKind = NativeStudioLocalLLMServiceKind::ollama;
    receipt.protocolKind = NativeStudioLocalLLMProtocol::ollama;
    receipt.model = "qwen2.5:7b";
    receipt.state = "succeeded";
    receipt.startedAt = sampleTime(0.125);
    receipt.updatedAt = sampleTime(1.25);
    receipt.httpStatus = 200;
    receipt.healthVerified = receipt.modelVerified = receipt.inferenceSucceeded = true;
    receipt.requestSHA256 = requestSHA256;
    receipt.responseSHA256 = sha256Hex(record.response);
    receipt.serverTerminationConfirmed = true;
    record.localReceipt = receipt;
    return record;
}

// A local run as the coordinator makes it: the receipt digests the policy-wrapped prompt.
inline NativeStudioTaskRecord wrappedLocalRecord(const std::string& id, const std::string& context = "용어 A") {
    auto record = localRecord(id, context, "");
    record.localReceipt->requestSHA256 = sha256Hex(
        NativeCanonicalBundle::executionPrompt(record.effectivePrompt(), NativeCanonicalBundle::informationPolicy()));
    return record;
}

inline NativeStudioConversation conversation(const std::string& id, std::vector<std::string> taskIds) {
    return NativeStudioConversation{id, "첫 대화", "auto", sampleTime(), sampleTime(2), std::move(taskIds)};
}

// One conversation holding every record, selected.
inline NativeStudioConversationState oneConversation(const std::vector<NativeStudioTaskRecord>& records) {
    std::vector<std::string> ids;
    for (const auto& record : records)
        ids.push_back(record.id);
    return NativeStudioConversationState{{conversation("session-1", ids)}, "session-1"};
}

// The names in a folder, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tavrix::test
