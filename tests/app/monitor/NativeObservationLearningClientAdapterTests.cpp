/*
 * Checks the adapter that turns monitor operations into service requests: the fields it fixes,
 * that requests run one at a time, and that cancellation and errors reach the caller. Most tests
 * give it a recorder's function in place of the service, then compare what was sent with what came
 * back. Two later tests use the service itself in a sandbox folder and read its ledger. Key
 * endings are random, so tests match their shape or copy them from the recorded request.
 */
#include "app/monitor/NativeObservationLearningClientAdapter.hpp"
#include "support/TestSandbox.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace tavrix {
namespace {

// Stands in for the service: keeps every request it is given and answers with a response that
// names the request's key, noting whether two requests ever ran at once.
struct ObservationAdapterRecorder {
    // Guards requests only. It is not held for the whole handler, since that would itself put
    // requests in a row and hide an overlap.
    std::mutex mutex;
    // Tests read this without the lock, which is fine only after the calls have returned and their
    // threads are joined.
    std::vector<nlohmann::json> requests;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    // Time spent inside the handler; set it before threads start. A longer stay gives an
    // overlapping request more chance to be seen.
    std::chrono::milliseconds hold{0};

    // The returned function keeps a pointer to this recorder, so the recorder must outlive the
    // adapter; tests declare it first for that reason.
    NativeObservationLearningClientAdapter::Runtime runtime() {
        return [this](const NativeObservationLearningClientRequest& request) {
            // fetch_add returns the old count: 0 means nobody else is inside. A second request
            // arriving before the first leaves would get 1 and set the flag, which is never
            // cleared.
            if (running.fetch_add(1) != 0) overlapped = true;
            std::this_thread::sleep_for(hold);
            nlohmann::json previous = nullptr;
            {
                // Reading the last key and adding the new request happen under one lock, so the
                // recorded order and the previous links agree. The first request gets null, the
                // second the first one's key.
                const std::lock_guard<std::mutex> lock(mutex);
                if (!requests.empty()) previous = requests.back()["idempotency_key"];
                // Kept in encoded form, so tests can tell an absent member from one written as
                // null.
                requests.push_back(request.encode());
            }
            running.fetch_sub(1);
            // Echoing the key lets a test match an answer to its request, even when two threads
            // ask at once.
            return nlohmann::json{{"schema", "tavrix.native_observation_learning_api.v1"},
                                  {"status", "recorded"},
                                  {"receipt", {{"key", request.idempotency_key}, {"previous", previous}}},
                                  {"situations", nlohmann::json::array({{{"n", 1}, {"score", 0.5}}})}};
        };
    }
};

// An automatic request carries the fixed class, key shape, correlation, subject and the digest
// of its input, and nothing a read or an explicit request would add.
TEST(NativeObservationLearningClientAdapterTests, AutomaticRequestHasItsFixedShape) {
    ObservationAdapterRecorder recorder;
    NativeObservationLearningClientAdapter adapter(recorder.runtime());
    const auto answer = adapter.automatic("monitor.automatic_cycle", std::string("w1"), "");
    ASSERT_EQ(recorder.requests.size(), 1U);
    const auto& request = recorder.requests[0];
    EXPECT_EQ(request["schema"], "tavrix.native_observation_learning_api.v1");
    EXPECT_EQ(request["operation"], "monitor.automatic_cycle");
    EXPECT_EQ(request["execution_class"], "automatic_same_trust_bounded");
    // The dot in the operation became a hyphen while its underscore stayed, and a lower-case UUID
    // of 8-4-4-4-12 hex digits follows.
    EXPECT_TRUE(std::regex_match(request["idempotency_key"].get<std::string>(),
                                 std::regex("^native-observation-monitor-automatic_cycle-[0-9a-f]{8}-[0-9a-f]{4}-"
                                            "[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")))
        << request["idempotency_key"];
    EXPECT_EQ(request["correlation_id"], "tavrix-native-observation-learning");
    EXPECT_EQ(request["subject_id"], "w1");
    // The digest is taken from the third argument of automatic().
    EXPECT_EQ(request["payload_digest"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // contains() is also true for a null member, so this shows that the keys are left out
    // altogether.
    EXPECT_FALSE(request.contains("explicit_user_confirmed"));
    EXPECT_FALSE(request.contains("limit"));
    // Stops the test here if there is no receipt, since the next line follows the pointer.
    ASSERT_NE(answer["receipt"], nullptr);
    EXPECT_EQ(*(*answer["receipt"])["key"]->string(), request["idempotency_key"].get<std::string>());

    // The static builder makes a request without sending it, so the recorder is not involved. A
    // missing subject must leave the key out.
    const auto withoutSubject =
        NativeObservationLearningClientAdapter::automaticRequest("monitor.automatic_cycle", std::nullopt, "{}");
    EXPECT_FALSE(withoutSubject.encode().contains("subject_id"));
    EXPECT_EQ(withoutSubject.payload_digest, "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
}

// A read carries its limit and no subject or digest; the answer is the whole response.
TEST(NativeObservationLearningClientAdapterTests, ReadCarriesItsLimitAndAnswersWithTheWholeResponse) {
    ObservationAdapterRecorder recorder;
    NativeObservationLearningClientAdapter adapter(recorder.runtime());
    const auto answer = adapter.read("situation.recent", 20);
    const auto second = adapter.read("pattern.monitor.all", std::nullopt);
    ASSERT_EQ(recorder.requests.size(), 2U);
    const auto& request = recorder.requests[0];
    const auto key = request["idempotency_key"].get<std::string>();
    // rfind with position 0 can match only at the start, so a result of 0 means the key begins
    // with this text.
    EXPECT_EQ(key.rfind("native-observation-situation-recent-", 0), 0U) << key;
    // 36 is the length of a UUID in text: 32 hex digits and 4 hyphens.
    EXPECT_EQ(key.size(), std::string("native-observation-situation-recent-").size() + 36);
    EXPECT_EQ(request["execution_class"], "automatic_read_only");
    EXPECT_EQ(request["limit"], 20);
    EXPECT_FALSE(request.contains("subject_id"));
    EXPECT_FALSE(request.contains("payload_digest"));
    EXPECT_FALSE(request.contains("explicit_user_confirmed"));
    // A read without a limit leaves the member out instead of sending null or a default.
    EXPECT_FALSE(recorder.requests[1].contains("limit"));
    EXPECT_NE(recorder.requests[1]["idempotency_key"], request["idempotency_key"]);

    // The key is copied from the recorded request because its ending is random; previous is null
    // because this was the first request.
    const nlohmann::json expected = {{"schema", "tavrix.native_observation_learning_api.v1"},
                                     {"status", "recorded"},
                                     {"receipt", {{"key", key}, {"previous", nullptr}}},
                                     {"situations", nlohmann::json::array({{{"n", 1}, {"score", 0.5}}})}};
    EXPECT_EQ(answer.toJSON(), expected);
    const auto& situation = (*answer["situations"]).array()->at(0);
    // The kinds are checked apart from the comparison above, which would accept 1.0 for 1.
    EXPECT_EQ(situation["n"]->kind(), MonitorJSONValue::Kind::integer);
    EXPECT_EQ(situation["score"]->kind(), MonitorJSONValue::Kind::real);
    EXPECT_EQ(second["status"]->asString(), "recorded");
}

// Requests from two threads run one after the other, each seeing the one before it.
TEST(NativeObservationLearningClientAdapterTests, ConcurrentRequestsRunOneAtATime) {
    ObservationAdapterRecorder recorder;
    recorder.hold = std::chrono::milliseconds(30);
    NativeObservationLearningClientAdapter adapter(recorder.runtime());
    // Sized in advance so that each thread writes only its own slot and needs no lock; the slots
    // are read after both joins.
    std::vector<MonitorJSONValue> answers(2);
    std::thread first([&] { answers[0] = adapter.automatic("monitor.automatic_cycle", std::string("w1"), "a"); });
    std::thread second([&] { answers[1] = adapter.automatic("monitor.automatic_cycle", std::string("w2"), "b"); });
    first.join();
    second.join();
    EXPECT_FALSE(recorder.overlapped.load());
    ASSERT_EQ(recorder.requests.size(), 2U);
    // Whichever ran second was served after the first had been recorded, and names it.
    const auto receiptOf = [&](std::size_t index) -> const MonitorJSONValue& { return *answers[index]["receipt"]; };
    // Either thread may have gone first. The answer with a null previous belongs to the earlier
    // request, so if that is answer 0, the later one is 1.
    const std::size_t later = receiptOf(0)["previous"]->isNull() ? 1 : 0;
    ASSERT_TRUE(receiptOf(1 - later)["previous"]->isNull());
    // The later request saw the earlier one already recorded, so they ran in turn and neither was
    // lost.
    EXPECT_EQ(*receiptOf(later)["previous"]->string(), *receiptOf(1 - later)["key"]->string());
}

// A cancelled caller is refused after the admission gate and before anything is sent.
TEST(NativeObservationLearningClientAdapterTests, CancelledCallerSendsNothing) {
    ObservationAdapterRecorder recorder;
    CancellationSource source;
    int admitted = 0;
    // The second constructor argument is the gate that automatic() passes before sending. The
    // lambda refers to admitted and source, so both are declared before the adapter.
    NativeObservationLearningClientAdapter adapter(recorder.runtime(), [&] {
        ++admitted;
        // The token was not yet stopped when automatic() was called, so the refusal shows that it
        // is looked at again after the gate.
        source.request_stop(); // cancelled while waiting at the gate
    });
    EXPECT_THROW_CASE((void)adapter.automatic("monitor.automatic_cycle", std::string("w1"), "", source.get_token()),
                      CancellationError::cancelled);
    EXPECT_EQ(admitted, 1);
    // The same source has been stopped by now, so the read is refused as well.
    EXPECT_THROW_CASE((void)adapter.read("cue.recent", 5, source.get_token()), CancellationError::cancelled);
    EXPECT_EQ(admitted, 1); // reads pass no gate
    EXPECT_TRUE(recorder.requests.empty());
}

// The service's errors reach the caller unchanged, and the executor is free again afterwards.
TEST(NativeObservationLearningClientAdapterTests, ServiceErrorsPassThroughUnchanged) {
    int calls = 0;
    NativeObservationLearningClientAdapter adapter(
        [&](const NativeObservationLearningClientRequest&) -> nlohmann::json {
            // Only the first call fails; the second one answers with an empty object.
            if (++calls == 1) fail(JSONDecodingError::keyNotFound, "from the service");
            return nlohmann::json::object();
        });
    EXPECT_THROW_MESSAGE((void)adapter.read("monitor.receipts", 3), JSONDecodingError::keyNotFound, "from the service");
    // The same adapter must still answer after the error. If the failed call had kept its turn,
    // this one could not run.
    EXPECT_EQ(adapter.read("monitor.receipts", 3).kind(), MonitorJSONValue::Kind::object);
}

// Over the service itself: the automatic request is recorded once with the fields the adapter
// fixed, and a read of the monitor's receipts lists that record without adding one.
TEST(NativeObservationLearningClientAdapterTests, TheServiceRecordsTheAutomaticRequestOnce) {
    // Declared first so that it outlives the service, whose folder lies inside it.
    test::TestSandbox sandbox;
    const auto service = std::make_shared<const NativeObservationLearningRuntime>(sandbox.work() / "observation");
    NativeObservationLearningClientAdapter adapter(service);
    const auto answer = adapter.automatic("monitor.automatic_cycle", std::string("w1"), "");
    // Read from the service's ledger rather than from the answer, so the checks below cover what
    // was stored.
    const auto records = service->ledgerRecords();
    ASSERT_EQ(records.size(), 1U);
    const auto& record = records[0];
    EXPECT_EQ(record.operation, "monitor.automatic_cycle");
    EXPECT_EQ(record.execution_class, "automatic_same_trust_bounded");
    EXPECT_EQ(record.correlation_id, "tavrix-native-observation-learning");
    EXPECT_EQ(record.payload_digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(record.idempotency_key.rfind("native-observation-monitor-automatic_cycle-", 0), 0U)
        << record.idempotency_key;
    // Ties the answer to the stored record: the caller is given the same key that the ledger
    // holds.
    EXPECT_EQ(*answer["idempotency_key"]->string(), record.idempotency_key);

    const auto listed = adapter.read("monitor.receipts", 20);
    // Still one record: the read was answered without being written to the ledger.
    EXPECT_EQ(service->ledgerRecords().size(), 1U);
    EXPECT_EQ(*listed["execution_class"]->string(), "automatic_read_only");
    const auto* receipts = listed["monitor_receipts"]->array();
    // Ends the test if the member is not an array, before the pointer is used.
    ASSERT_NE(receipts, nullptr);
    ASSERT_EQ(receipts->size(), 1U);
    // The receipts are listed as plain record ids, not as whole records.
    EXPECT_EQ(*receipts->at(0).string(), record.record_id);
}

// Over the service itself: two automatic requests from two threads both land, the later
// record chained to the earlier; a cancelled caller leaves the service's folder unmade.
TEST(NativeObservationLearningClientAdapterTests, ConcurrentRequestsChainInTheServiceLedger) {
    test::TestSandbox sandbox;
    const auto folder = sandbox.work() / "observation";
    const auto service = std::make_shared<const NativeObservationLearningRuntime>(folder);
    NativeObservationLearningClientAdapter adapter(service);

    // Stopped before either call. The folder check has to come before the two successful requests
    // below, because those write to it; it also shows that creating the service and the adapter
    // makes no folder.
    CancellationSource source;
    source.request_stop();
    EXPECT_THROW_CASE((void)adapter.automatic("monitor.automatic_cycle", std::string("w0"), "", source.get_token()),
                      CancellationError::cancelled);
    EXPECT_THROW_CASE((void)adapter.read("situation.recent", 20, source.get_token()), CancellationError::cancelled);
    EXPECT_FALSE(std::filesystem::exists(folder));

    // The inputs "a" and "b" differ so that each stored record can be traced to its request by
    // digest.
    std::thread first([&] { (void)adapter.automatic("monitor.automatic_cycle", std::string("w1"), "a"); });
    std::thread second([&] { (void)adapter.automatic("monitor.automatic_cycle", std::string("w2"), "b"); });
    first.join();
    second.join();
    const auto records = service->ledgerRecords();
    ASSERT_EQ(records.size(), 2U);
    // The first record has nothing before it; the second carries the first one's digest, which
    // holds only if the two were written in turn.
    EXPECT_FALSE(records[0].previous_record_digest.has_value());
    EXPECT_EQ(records[1].previous_record_digest, records[0].record_digest);
    // A set, because which thread comes first is not fixed. If one request were stored twice and
    // the other lost, it would hold a single digest.
    std::set<std::string> digests;
    for (const auto& record : records) {
        EXPECT_EQ(record.execution_class, "automatic_same_trust_bounded");
        digests.insert(record.payload_digest);
    }
    EXPECT_EQ(digests, (std::set<std::string>{NativeObservationLearningClientAdapter::digest("a"),
                                              NativeObservationLearningClientAdapter::digest("b")}));
}

// Digests are lower-case SHA-256 of the UTF-8 bytes; dots in the operation become hyphens.
TEST(NativeObservationLearningClientAdapterTests, DigestAndKeyShapes) {
    // The widely published SHA-256 result for "abc", so the digest is checked against a value not
    // made by the adapter.
    EXPECT_EQ(NativeObservationLearningClientAdapter::digest("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A character of three UTF-8 bytes still gives 64 hex digits, since the result is 32 bytes
    // whatever the input length.
    EXPECT_EQ(NativeObservationLearningClientAdapter::digest("가").size(), 64U);
    // An operation with two dots shows that each of them is replaced, not just the first.
    const auto key = NativeObservationLearningClientAdapter::idempotencyKey("skill.monitor.all");
    EXPECT_EQ(key.rfind("native-observation-skill-monitor-all-", 0), 0U) << key;
}

} // namespace
} // namespace tavrix
