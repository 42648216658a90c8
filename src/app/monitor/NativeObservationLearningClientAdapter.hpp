#pragma once
// The application's way into the observation-learning service: it fills in the request fields
// the application always sends, runs every request one at a time, and hands each answer back
// as a MonitorJSONValue.
//
// Requests: the idempotency key is "native-observation-", the operation with every "." made
// "-", "-" and a fresh lower-case random UUID, so the service never replays a stored answer to
// the application; the correlation id is always "tavrix-native-observation-learning". Reads go
// out as "automatic_read_only" with an optional limit and nothing else; automatic requests as
// "automatic_same_trust_bounded" with the given subject and the SHA-256 of the input text as
// payload digest, never with a limit or a user confirmation.
//
// Serial execution: one mutex is held for the whole of each request (admission gate, request,
// conversion), so at most one request runs at a time, in the order the callers got the mutex.
// Calls block on the service's files and locks: workers call them, never the GUI thread. A
// caller's cancellation is checked once the request holds the executor and has passed the
// admission gate, before the request is built; a cancelled call sends nothing and throws
// CancellationError::cancelled. The service's own errors reach the caller unchanged, and an
// answer that cannot be read back as a MonitorJSONValue is a JSONDecodingError.

#include "app/monitor/MonitorJSONValue.hpp"
#include "runtime/foundation/Cancellation.hpp"
#include "runtime/observation/NativeObservationLearningRuntime.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// One request to the observation-learning service: the service's own request, so the adapter
// builds exactly what the service reads.
using NativeObservationLearningClientRequest = NativeObservationLearningRequest;

class NativeObservationLearningClientAdapter {
  public:
    static constexpr std::string_view keyPrefix = "native-observation-";
    static constexpr std::string_view correlationID = "tavrix-native-observation-learning";
    static constexpr std::string_view readExecutionClass = "automatic_read_only";
    static constexpr std::string_view automaticExecutionClass = "automatic_same_trust_bounded";

    // Serves one request and answers with the JSON encoding of the service's response; throws
    // the service's errors.
    using Runtime = std::function<nlohmann::json(const NativeObservationLearningClientRequest&)>;
    // Waited on before every automatic request; may block.
    using Admission = std::function<void()>;

    explicit NativeObservationLearningClientAdapter(Runtime runtime, Admission automaticAdmission = {});
    // Served by `service` in this process.
    explicit NativeObservationLearningClientAdapter(std::shared_ptr<const NativeObservationLearningRuntime> service,
                                                    Admission automaticAdmission = {});
    NativeObservationLearningClientAdapter(const NativeObservationLearningClientAdapter&) = delete;
    NativeObservationLearningClientAdapter& operator=(const NativeObservationLearningClientAdapter&) = delete;

    // A read of `operation` ("situation.recent", "monitor.receipts", ...), bounded by `limit`
    // when given; the whole response as a value.
    [[nodiscard]] MonitorJSONValue read(std::string_view operation, std::optional<std::int64_t> limit,
                                        const CancellationToken& cancellation = {});
    // An automatic request of `operation` about `subject` whose payload is `input`.
    [[nodiscard]] MonitorJSONValue automatic(std::string_view operation, const std::optional<std::string>& subject,
                                             std::string_view input, const CancellationToken& cancellation = {});

    // The encoded response written and read back as one value: every member, the kinds of its
    // numbers as the writer gives them.
    [[nodiscard]] static MonitorJSONValue json(const nlohmann::json& response);
    // SHA-256 of the text's UTF-8 bytes, 64 lower-case hexadecimal characters.
    [[nodiscard]] static std::string digest(std::string_view text);
    // A fresh key for `operation` (see above).
    [[nodiscard]] static std::string idempotencyKey(std::string_view operation);
    [[nodiscard]] static NativeObservationLearningClientRequest readRequest(std::string_view operation,
                                                                            std::optional<std::int64_t> limit);
    [[nodiscard]] static NativeObservationLearningClientRequest
    automaticRequest(std::string_view operation, const std::optional<std::string>& subject, std::string_view input);

  private:
    Runtime runtime_;
    Admission automaticAdmission_;
    std::mutex executor_;
};

} // namespace tavrix
