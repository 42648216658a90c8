/*
 * Checks that the runtime's JSON documents decode into typed values, encode back to the same JSON,
 * and fail with the right error kind and key path. A test starts from a valid literal object,
 * changes one thing, and expects either an equal object back or one given error. Comparing whole
 * encoded objects also catches members that were added, dropped or written as null. Two forms are
 * used: decode() and encode() work on parsed JSON, decodeDocument() and encodeDocument() on text.
 */
#include "app/monitor/ApplicationRuntimeDocuments.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Built anew on each call, so a test may change its copy freely. It leaves out terminal_event and
// retry_of_task_id, which lets it serve as the expected output once those are dropped.
nlohmann::json runtimeDocumentsReceipt() {
    return {{"schema", "tavrix.native_task_execution_receipt.v1"},
            {"ok", true},
            {"operation", "native.task.running"},
            {"task_id", "t1"},
            {"agent", "codex"},
            {"lifecycle_state", "running"},
            {"terminal_persisted", false},
            {"result_available", false},
            {"status", "active_local_receipt"},
            {"claim_boundary", "local receipt only"}};
}

// The object is taken by value, so the erase never reaches the caller's copy. Erasing a key that
// is not there does nothing, so a mistyped key would hand back the full object and the test would
// check the wrong thing.
nlohmann::json runtimeDocumentsWithout(nlohmann::json object, const char* key) {
    object.erase(key);
    return object;
}

// A receipt needs its required members; an optional one may be missing and is then not written.
TEST(ApplicationRuntimeDocumentsTests, ReceiptRequiresItsMembersAndOmitsAbsentOnes) {
    // The message is the key path, a colon and the reason; for a top level member the path is just
    // its name.
    EXPECT_THROW_MESSAGE(
        (void)TaskLifecycleReceipt::decode(runtimeDocumentsWithout(runtimeDocumentsReceipt(), "claim_boundary")),
        JSONDecodingError::keyNotFound, "claim_boundary: No value associated with key");
    // A required member that is present but null is a different error from a missing one:
    // valueNotFound, not keyNotFound.
    auto nulled = runtimeDocumentsReceipt();
    nulled["ok"] = nullptr;
    EXPECT_THROW_CASE((void)TaskLifecycleReceipt::decode(nulled), JSONDecodingError::valueNotFound);
    // Numbers are not taken for booleans: 0 must be refused, not read as false.
    auto numeric = runtimeDocumentsReceipt();
    numeric["terminal_persisted"] = 0;
    EXPECT_THROW_CASE((void)TaskLifecycleReceipt::decode(numeric), JSONDecodingError::typeMismatch);

    // Without status the receipt still decodes, while the same removal of claim_boundary above
    // throws.
    const auto receipt = TaskLifecycleReceipt::decode(runtimeDocumentsWithout(runtimeDocumentsReceipt(), "status"));
    EXPECT_FALSE(receipt.status.has_value());
    EXPECT_FALSE(receipt.retry_of_task_id.has_value());
    EXPECT_EQ(receipt.result_available, false);
    // Comparing the whole object shows that the absent member is left out, not written as null.
    EXPECT_EQ(receipt.encode(), runtimeDocumentsWithout(runtimeDocumentsReceipt(), "status"));
    EXPECT_FALSE(receipt.encode().contains("status"));

    // An unknown key is dropped, and a null in the optional terminal_event counts as absent, so
    // encoding gives back the plain receipt with neither.
    auto withExtra = runtimeDocumentsReceipt();
    withExtra["extra"] = 1;
    withExtra["terminal_event"] = nullptr;
    EXPECT_EQ(TaskLifecycleReceipt::decode(withExtra).encode(), runtimeDocumentsReceipt());
}

// The install status with only its status writes back exactly that one key.
TEST(ApplicationRuntimeDocumentsTests, InstallStatusWithOnlyStatusWritesBackTheSameObject) {
    const auto status = decodeDocument<SDKRuntimeInstallStatus>(R"({"status":"ready"})");
    EXPECT_EQ(status.status, "ready");
    EXPECT_FALSE(status.active.has_value());
    // Comparing text is exact here because a single key leaves no member order to differ.
    EXPECT_EQ(encodeDocument(status), R"({"status":"ready"})");
    // Three failures at three depths: an object without its required key, valid JSON that is not
    // an object, and text that is not complete JSON.
    EXPECT_THROW_CASE((void)decodeDocument<SDKRuntimeInstallStatus>("{}"), JSONDecodingError::keyNotFound);
    EXPECT_THROW_CASE((void)decodeDocument<SDKRuntimeInstallStatus>("[]"), JSONDecodingError::typeMismatch);
    EXPECT_THROW_CASE((void)decodeDocument<SDKRuntimeInstallStatus>("{"), JSONDecodingError::dataCorrupted);
}

// A full install status keeps its nested documents and evidence through a round trip, and a
// failure deep inside names its whole key path.
TEST(ApplicationRuntimeDocumentsTests, FullInstallStatusRoundTripsAndNamesNestedKeyPaths) {
    // Used below as the one entry of required_components, under the name sdk. Its evidence is a
    // string, while the document's own evidence is a free object.
    const nlohmann::json component = {{"required", true}, {"status", "ok"}, {"evidence", "found"}};
    // The evidence object mixes an integer, a fraction, a null and a list, because free JSON must
    // come back as it was; the null in it must survive, unlike a null in an optional member of a
    // receipt. Empty containers are spelled object() since bare braces would make a null.
    const nlohmann::json full = {
        {"status", "activated"},
        {"collection_sha256", std::string(64, 'a')},
        {"active", true},
        {"message", "m"},
        {"detail", "d"},
        {"evidence", {{"n", 1}, {"x", 1.5}, {"nothing", nullptr}, {"list", {1, "a"}}}},
        {"rollback_available", false},
        {"recovery_state", "none"},
        {"last_auto_update", {{"status", "activated"}, {"auto_update", "current"}, {"active", true}}},
        {"operational_readiness",
         {{"schema", "s"},
          {"status", "ready"},
          {"ready_for_today", true},
          {"primary_entry", "studio"},
          {"next_action", "open"},
          {"next_action_label", "열기"},
          {"required_components", {{"sdk", component}}},
          {"optional_components", nlohmann::json::object()},
          {"user_action_required", false},
          {"automatic_work", {"sync"}}}}};
    const auto status = SDKRuntimeInstallStatus::decode(full);
    EXPECT_EQ(status.encode(), full);
    ASSERT_TRUE(status.evidence.has_value());
    EXPECT_TRUE(status.evidence->at("nothing").isNull());
    // The kind is checked on its own because nlohmann's equality treats 1 and 1.0 as equal, so the
    // comparison above would not notice an integer turned into a real.
    EXPECT_EQ(status.evidence->at("n").kind(), MonitorJSONValue::Kind::integer);
    EXPECT_EQ(status.operational_readiness->required_components.at("sdk").evidence, "found");

    // The path runs through each nested member and the map key, and ends with the missing key's
    // own name.
    auto broken = full;
    broken["operational_readiness"]["required_components"]["sdk"].erase("status");
    EXPECT_THROW_MESSAGE((void)SDKRuntimeInstallStatus::decode(broken), JSONDecodingError::keyNotFound,
                         "operational_readiness.required_components.sdk.status: No value associated with key");
    // Start again from the full document, so that the status erased above cannot be the failure
    // reported here.
    broken = full;
    // This makes the list ["a", 2]. Element 0 is a string and passes, so the path names index 1,
    // counted from zero.
    broken["operational_readiness"]["automatic_work"] = {"a", 2};
    EXPECT_THROW_MESSAGE((void)SDKRuntimeInstallStatus::decode(broken), JSONDecodingError::typeMismatch,
                         "operational_readiness.automatic_work[1]: Expected a string");
}

// Skills need their parameter list, which may be empty; corpus items fail their status by path.
TEST(ApplicationRuntimeDocumentsTests, SkillAndCorpusListsAreRequiredButMayBeEmpty) {
    // Has each required member but the parameter list, so the first decode can only fail on that.
    const nlohmann::json skill = {{"id", "s"}, {"label", "L"}, {"category", "c"}, {"description", "d"}};
    EXPECT_THROW_CASE((void)SkillInfo::decode(skill), JSONDecodingError::keyNotFound);
    auto withParams = skill;
    withParams["params"] = nlohmann::json::array();
    EXPECT_TRUE(SkillInfo::decode(withParams).params.empty());
    EXPECT_EQ(SkillInfo::decode(withParams).encode(), withParams);

    const nlohmann::json item = {{"id", "i"}, {"title", "t"}, {"url", "u"}, {"note", "n"}};
    // The same item stands twice in top_additions, so that a failure in the second one shows the
    // index is reported.
    nlohmann::json corpus = {{"schema", "s"},
                             {"ok", true},
                             {"status", "fresh"},
                             {"generated_at", "2026-01-01T00:00:00Z"},
                             {"corpus_focus", "f"},
                             {"merged_unique_items", 3},
                             {"items_added", 1},
                             {"consensus_items_added", 0},
                             {"latest_run_dir", "runs/1"},
                             {"source_runs", {"runs/1"}},
                             {"top_additions", {item, item}},
                             {"gaps", nlohmann::json::array()}};
    EXPECT_EQ(ResearchCorpusStatus::decode(corpus).encode(), corpus);
    corpus["top_additions"][1].erase("url");
    EXPECT_THROW_MESSAGE((void)ResearchCorpusStatus::decode(corpus), JSONDecodingError::keyNotFound,
                         "top_additions[1].url: No value associated with key");
    // Put the url back, so that the next failure comes from items_added alone.
    corpus["top_additions"][1]["url"] = "u";
    // A fraction in an integer member is dataCorrupted rather than typeMismatch: it is a number,
    // but 1.5 must not be cut to 1.
    corpus["items_added"] = 1.5;
    EXPECT_THROW_CASE((void)ResearchCorpusStatus::decode(corpus), JSONDecodingError::dataCorrupted);

    EXPECT_EQ(AgentStatus::decode({{"name", "codex"}, {"available", true}}).id(), "codex");
    // 1.25 has an exact binary form, so the duration can be compared without a tolerance.
    const nlohmann::json response = {{"output", "o"}, {"agent", "codex"}, {"duration_seconds", 1.25},
                                     {"ok", true},    {"task_id", "t"},   {"result_available", true}};
    EXPECT_EQ(TaskResponse::decode(response).encode(), response);
    EXPECT_EQ(TaskResponse::decode(response).duration_seconds, 1.25);
}

} // namespace
} // namespace tavrix
