/*
 * Sends observation-learning requests to a runtime callback and returns the answers as
 * MonitorJSONValue. read() and automatic() share one sequence: take the mutex, check for
 * cancellation, build the request, call the runtime, convert the response. automatic() also waits
 * at the admission gate before the cancellation check. The static builders touch no shared state
 * and need no lock.
 */
#include "app/monitor/NativeObservationLearningClientAdapter.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/JSONEncoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

namespace tavrix {

NativeObservationLearningClientAdapter::NativeObservationLearningClientAdapter(Runtime runtime,
                                                                               Admission automaticAdmission)
    : runtime_(std::move(runtime)), automaticAdmission_(std::move(automaticAdmission)) {}

NativeObservationLearningClientAdapter::NativeObservationLearningClientAdapter(
    std::shared_ptr<const NativeObservationLearningRuntime> service, Admission automaticAdmission)
    : NativeObservationLearningClientAdapter(
          [service = std::move(service)](const NativeObservationLearningClientRequest& request) {
              // The callback holds a share of the service, keeping it alive as long as the
              // adapter. `service` must not be empty, as it is dereferenced on each request.
              return service->request(request).encode();
          },
          std::move(automaticAdmission)) {}

std::string NativeObservationLearningClientAdapter::idempotencyKey(std::string_view operation) {
    std::string key(keyPrefix);
    // With "situation.recent" the key begins "native-observation-situation-recent-", and the UUID
    // follows. Each call gives a new key, so repeating a request does not reuse the earlier one.
    for (const char c : operation)
        key.push_back(c == '.' ? '-' : c);
    key += '-';
    key += Uuid::random().lowercaseString();
    return key;
}

std::string NativeObservationLearningClientAdapter::digest(std::string_view text) { return sha256Hex(text); }

NativeObservationLearningClientRequest
NativeObservationLearningClientAdapter::readRequest(std::string_view operation, std::optional<std::int64_t> limit) {
    NativeObservationLearningClientRequest request;
    request.operation = std::string(operation);
    request.execution_class = std::string(readExecutionClass);
    request.idempotency_key = idempotencyKey(operation);
    request.correlation_id = std::string(correlationID);
    request.limit = limit;
    return request;
}

NativeObservationLearningClientRequest NativeObservationLearningClientAdapter::automaticRequest(
    std::string_view operation, const std::optional<std::string>& subject, std::string_view input) {
    NativeObservationLearningClientRequest request;
    request.operation = std::string(operation);
    request.execution_class = std::string(automaticExecutionClass);
    request.idempotency_key = idempotencyKey(operation);
    request.correlation_id = std::string(correlationID);
    request.subject_id = subject;
    // Only the digest of the input goes into the request, not the text itself.
    request.payload_digest = digest(input);
    return request;
}

MonitorJSONValue NativeObservationLearningClientAdapter::json(const nlohmann::json& response) {
    // Going through text lets the written form decide the number kinds: a double the writer prints
    // without fraction or exponent comes back as an integer if it fits 64 bits.
    return MonitorJSONValue::parse(PlatformJSON::compactSorted(response));
}

MonitorJSONValue NativeObservationLearningClientAdapter::read(std::string_view operation,
                                                              std::optional<std::int64_t> limit,
                                                              const CancellationToken& cancellation) {
    // Taken before the cancellation check, so a caller cancelled while waiting its turn is still
    // stopped. The mutex is not recursive: the runtime and the admission gate must not call back
    // into read() or automatic() on this adapter.
    const std::lock_guard<std::mutex> serial(executor_);
    throwIfCancelled(cancellation);
    return json(runtime_(readRequest(operation, limit)));
}

MonitorJSONValue NativeObservationLearningClientAdapter::automatic(std::string_view operation,
                                                                   const std::optional<std::string>& subject,
                                                                   std::string_view input,
                                                                   const CancellationToken& cancellation) {
    const std::lock_guard<std::mutex> serial(executor_);
    // The gate is optional and runs with the mutex held, so while it blocks, reads wait as well.
    // Cancellation is checked after it to catch a cancel that came during the wait. If the gate
    // throws, nothing is sent.
    if (automaticAdmission_) automaticAdmission_();
    throwIfCancelled(cancellation);
    return json(runtime_(automaticRequest(operation, subject, input)));
}

} // namespace tavrix
