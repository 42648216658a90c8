/*
 * Drives a runtime that records decisions and feedback in a JSON ledger file, and checks its
 * responses, its typed errors and the exact contents of the folder it writes to. A new decide
 * appends a receipt entry and then a result entry. The same request under the same key is answered
 * from the ledger without changing a byte, and feedback must name a decision already recorded
 * there. The fixture gives each test a sandbox path for the folder, the ledger and its lock file,
 * while the helpers build valid requests for a test to alter and read the ledger back as a list of
 * operations. Later tests plant links and oversized files, inject faults, kill calls and run two
 * processes at once.
 */
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/rpd/NativeRPDLLMRuntime.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;
using test::expectThrowCase;
using test::readFile;
using test::writeFile;

// Valid baseline that the tests alter one member at a time. The schema and operation values are
// deliberately not the ones the runtime writes, so decoding this document also shows that they are
// ignored.
JSON rpdDecideDocument() {
    return JSON::parse(R"({"schema":"x","operation":"y","idempotency_key":"decide-0001","cues":["a"],
        "constraints":[],"prior_context_feedback":[],"risk_level":"normal","min_recognition_score":0.5,
        "candidates":[{"pattern_id":"pattern-0001","pattern_type":"fixed","triggers":["a"],"context_signals":[],
        "confidence_score":0.9,"expected_outcomes":[],"abort_conditions":[]}]})");
}

NativeRPDDecideRequest rpdDecideRequest() { return rpdDecideDocument().get<NativeRPDDecideRequest>(); }

// Fills the aggregate by position, in the order the JSON document above uses: id, type, triggers,
// context signals, confidence, expected outcomes, abort conditions. Reordering the struct's
// members would silently swap lists of the same type here.
NativeRPDLLMCandidate rpdCandidate(std::string id, std::vector<std::string> triggers, double confidence) {
    return NativeRPDLLMCandidate{std::move(id), "fixed", std::move(triggers), {}, confidence, {}, {}};
}

// Initialised by position too: the strings and the two numbers would change places without a
// compile error if members of the same type were reordered.
NativeRPDFeedbackRequest rpdFeedbackRequest(std::string key, std::string decision, std::string pattern) {
    return NativeRPDFeedbackRequest{
        std::move(key), std::move(decision), std::move(pattern), "feedback_pass", 0.9, 1, "tests passed", "ci"};
}

// Returns the operations in file order, so a comparison checks order as well as count. Parsing
// throws on a ledger that is not whole JSON, and at() throws on an entry without an operation, so
// a damaged ledger fails the calling test.
std::vector<std::string> rpdLedgerOperations(const fs::path& ledger) {
    std::vector<std::string> operations;
    for (const auto& entry : JSON::parse(readFile(ledger)))
        operations.push_back(entry.at("operation"));
    return operations;
}

unsigned rpdMode(const fs::path& path) {
    struct stat st {};
    // lstat reports on a link itself, so a link in place of the file cannot pass by borrowing its
    // target's mode. If the call fails, the zeroed struct makes the function return 0.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // The mask keeps the setuid, setgid and sticky bits along with the permissions, so a
    // comparison with 0600 also fails if one of those is set.
    return st.st_mode & 07777;
}

std::vector<std::string> rpdFolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order, so the names are sorted before they are compared
    // with a fixed list. Dot files are included, which is how a leftover temporary becomes
    // visible.
    std::sort(names.begin(), names.end());
    return names;
}

// Members are initialised in declaration order, and the ledger path, the lock path and the runtime
// all use root, so root must stay first. Building the fixture does not create the folder: it
// appears with the first call that gets past validation.
class NativeRPDLLMRuntimeTest : public test::SandboxTest {
  protected:
    fs::path root = sandbox.work() / "data" / "Tavrix";
    fs::path ledger = root / "native-rpd-llm-ledger.json";
    fs::path lock = root / "native-rpd-llm-ledger.json.lock";
    NativeRPDLLMRuntime runtime{root, NativeLLMExecutors(), NativeConnectionDetector{sandbox.home(), {}, {}}};
};

// The fixed members are written, never read, and the digest covers their fixed values.
TEST_F(NativeRPDLLMRuntimeTest, DecideRecordsReceiptThenResult) {
    // Removing the two fixed members changes nothing in the decoded request, and writing that
    // request puts the real values back.
    const auto request = rpdDecideRequest();
    JSON document = rpdDecideDocument();
    document.erase("schema");
    document.erase("operation");
    EXPECT_EQ(document.get<NativeRPDDecideRequest>(), request);
    EXPECT_EQ(JSON(request)["schema"], "tavrix.native_rpd_llm_api.v1");
    EXPECT_EQ(JSON(request)["operation"], "rpd.decide");
    // Pinned so that a change in how a request is serialised shows up here. Such a change matters
    // beyond this test: a ledger entry whose digest no longer matches its key's request is
    // answered with a conflict instead of a replay. The decision and receipt ids below end in the
    // first 24 characters of this value.
    const std::string digest = "ec226cd3c6d0582b0b386bedaa45f2be841b09a96e4313dfe3a16207b06a309e";
    EXPECT_EQ(NativeRPDLLMRuntime::digest(request), digest);

    const auto response = runtime.decide(request);
    EXPECT_EQ(response.status, "decision_recorded");
    EXPECT_EQ(response.request_digest, digest);
    EXPECT_EQ(response.rpd_decision_id, "decision-ec226cd3c6d0582b0b386bed");
    ASSERT_TRUE(response.receipt && response.decision);
    EXPECT_EQ(response.receipt->receipt_id, "receipt-ec226cd3c6d0582b0b386bed");
    EXPECT_EQ(response.decision->status, "ready_to_execute");
    EXPECT_EQ(response.decision->adaptation_decision, "promote_to_routinery");
    // The fallback of -1 makes an absent score fail the comparison instead of reading an empty
    // optional.
    EXPECT_DOUBLE_EQ(response.decision->next_confidence_score.value_or(-1), 0.93);
    const JSON written = response;
    EXPECT_EQ(written["provider_or_network_called"], false);
    EXPECT_EQ(written["claim_boundary"]["native_implementation"], "native_linux");
    // Sections that a decide does not fill are left out altogether. A null member would still
    // count as contained and fail here.
    for (const char* absent :
         {"feedback", "route", "provider", "completion", "providers", "external_dispatch_authorized"}) {
        EXPECT_FALSE(written.contains(absent)) << absent;
    }

    // Folder and files are open to their owner alone. The lock file stays behind after the call
    // and stays empty, since it exists to be locked and not to hold data.
    EXPECT_EQ(rpdMode(root), 0700u);
    EXPECT_EQ(rpdMode(lock), 0600u);
    EXPECT_EQ(fs::file_size(lock), 0u);
    EXPECT_EQ(rpdMode(ledger), 0600u);
    const JSON entries = JSON::parse(readFile(ledger));
    EXPECT_EQ(rpdLedgerOperations(ledger), (std::vector<std::string>{"rpd.decide.receipt", "rpd.decide"}));
    // The receipt entry names the decision and the pattern but carries no response. The full
    // response sits in the result entry, and it must decode to exactly what the caller got,
    // because a replay returns it.
    EXPECT_FALSE(entries[0].contains("response"));
    EXPECT_EQ(entries[0]["decision"], "decision-ec226cd3c6d0582b0b386bed");
    EXPECT_EQ(entries[0]["pattern"], "pattern-0001");
    EXPECT_EQ(entries[1]["response"].get<NativeRPDLLMResponse>(), response);

    // The bytes are compared, not just the entries, so rewriting the ledger with the same contents
    // in another layout would fail as well.
    const std::string bytes = readFile(ledger);
    EXPECT_EQ(runtime.decide(request), response);
    EXPECT_EQ(readFile(ledger), bytes);
    // Same key, other contents: the call is refused instead of replaying the old answer or
    // recording a second decision under one key.
    auto changed = request;
    changed.cues = {"b"};
    expectThrowCase([&] { (void)runtime.decide(changed); }, NativeRPDLLMError::idempotencyConflict, std::nullopt);
    EXPECT_EQ(readFile(ledger), bytes);
    EXPECT_EQ(rpdFolderNames(root),
              (std::vector<std::string>{"native-rpd-llm-ledger.json", "native-rpd-llm-ledger.json.lock"}));
}

TEST_F(NativeRPDLLMRuntimeTest, ScoringAndChoice) {
    // Each case needs a key of its own, because all of them share one ledger and a reused key with
    // an altered request would be a conflict.
    const auto decided = [&](const char* key, auto edit) {
        auto request = rpdDecideRequest();
        request.idempotency_key = key;
        edit(request);
        return *runtime.decide(request).decision;
    };
    auto decision = decided("score-0001", [](auto& r) {
        r.candidates = {rpdCandidate("pattern-0001", {"a", "a"}, 0.9)};
    });
    EXPECT_DOUBLE_EQ(decision.recognition_score, 0.9); // ratio 1: both triggers hit
    decision = decided("score-0002", [](auto& r) {
        r.cues = {"a", "a"};
        r.candidates = {rpdCandidate("pattern-0001", {"a"}, 0.9)};
    });
    // Two equal cues against a single trigger score 2, so repeated cues are not collapsed into
    // one, and the cue score may go above 1.
    EXPECT_DOUBLE_EQ(decision.cue_score, 2);
    decision = decided("score-0003", [](auto& r) {
        // The trigger "z" matches no cue and the confidence is 0, so the score can come from the
        // context signals alone. Fifty matching signals still give exactly 1.0, the top of the
        // range.
        r.prior_context_feedback = {"c"};
        auto candidate = rpdCandidate("pattern-0001", {"z"}, 0);
        candidate.context_signals.assign(50, "c");
        r.candidates = {candidate};
    });
    EXPECT_DOUBLE_EQ(decision.recognition_score, 1.0);
    decision = decided("score-0004", [](auto& r) {
        // Both candidates score the same, so the id decides: "pattern-a" wins although it is
        // listed second. Without a fixed rule for ties, the order of the candidates would leak
        // into the decision.
        r.candidates = {rpdCandidate("pattern-b", {"a"}, 0.9), rpdCandidate("pattern-a", {"a"}, 0.9)};
    });
    EXPECT_EQ(decision.pattern_id, "pattern-a");
    // The risk level is compared with case: "Normal" is not "normal". The request is not refused
    // for it but gets a decision on hold, which has no next confidence score, and the JSON omits
    // that member.
    decision = decided("score-0005", [](auto& r) { r.risk_level = "Normal"; });
    EXPECT_EQ(decision.status, "hold_for_evidence");
    EXPECT_EQ(decision.simulation_verdict, "needs_evidence");
    EXPECT_EQ(decision.adaptation_decision, "hold_adaptive");
    EXPECT_FALSE(decision.next_confidence_score);
    EXPECT_FALSE(JSON(decision).contains("next_confidence_score"));

    const std::string bytes = readFile(ledger);
    // The baseline candidate does not reach a minimum of 0.95. This is thrown as an error and not
    // recorded, unlike the hold above, so the ledger must stay as it was.
    auto below = rpdDecideRequest();
    below.idempotency_key = "score-0006";
    below.min_recognition_score = 0.95;
    expectThrowCase([&] { (void)runtime.decide(below); }, NativeRPDLLMError::policyRejected, std::nullopt);
    EXPECT_EQ(readFile(ledger), bytes);
    // In a new folder the same refusal leaves the lock file but no ledger. The policy is therefore
    // judged after the lock is taken and before anything is written, while an invalid request does
    // not even create the folder.
    const fs::path fresh = sandbox.work() / "fresh";
    const NativeRPDLLMRuntime freshRuntime(fresh, NativeLLMExecutors(), NativeConnectionDetector{});
    expectThrowCase([&] { (void)freshRuntime.decide(below); }, NativeRPDLLMError::policyRejected, std::nullopt);
    EXPECT_EQ(rpdFolderNames(fresh), std::vector<std::string>{"native-rpd-llm-ledger.json.lock"});
}

// Each row spoils one member of a valid request, so the error can have no other cause. The point
// is the order of work: validation comes before the runtime touches the file system.
TEST_F(NativeRPDLLMRuntimeTest, RefusedBeforeTheLedger) {
    // Keys of 7 and 129 characters are refused here and keys of 8 and 128 are accepted at the end,
    // which pins both limits. The NaN row matters because NaN compares false with every number: a
    // check written as "below 0 or above 1" would let it through.
    const struct {
        const char* label;
        void (*edit)(NativeRPDDecideRequest&);
    } cases[] = {
        {"Fixed", [](NativeRPDDecideRequest& r) { r.candidates[0].pattern_type = "Fixed"; }},
        {"decision", [](NativeRPDDecideRequest& r) { r.candidates[0].pattern_type = "decision"; }},
        {"7-character key", [](NativeRPDDecideRequest& r) { r.idempotency_key = "abcdefg"; }},
        {"129-character key", [](NativeRPDDecideRequest& r) { r.idempotency_key.assign(129, 'a'); }},
        {"upper-case key", [](NativeRPDDecideRequest& r) { r.idempotency_key = "decide-000A"; }},
        {"key with a space", [](NativeRPDDecideRequest& r) { r.idempotency_key = "decide 0001"; }},
        {"non-ASCII key", [](NativeRPDDecideRequest& r) { r.idempotency_key = "decide-0001é"; }},
        {"no cues", [](NativeRPDDecideRequest& r) { r.cues.clear(); }},
        {"no candidates", [](NativeRPDDecideRequest& r) { r.candidates.clear(); }},
        {"no triggers", [](NativeRPDDecideRequest& r) { r.candidates[0].triggers.clear(); }},
        {"minimum NaN", [](NativeRPDDecideRequest& r) { r.min_recognition_score = std::nan(""); }},
        {"confidence 1.1", [](NativeRPDDecideRequest& r) { r.candidates[0].confidence_score = 1.1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto request = rpdDecideRequest();
        c.edit(request);
        expectThrowCase([&] { (void)runtime.decide(request); }, NativeRPDLLMError::invalidRequest, std::nullopt);
    }
    // The two id rows are refused for their form. A well-formed id that is not in the ledger gives
    // unknownDecision instead, so invalidRequest shows that the form is checked before any lookup.
    const struct {
        const char* label;
        void (*edit)(NativeRPDFeedbackRequest&);
    } feedbackCases[] = {
        {"event", [](NativeRPDFeedbackRequest& r) { r.event = "feedback_maybe"; }},
        {"recognition score 1.5", [](NativeRPDFeedbackRequest& r) { r.recognition_score = 1.5; }},
        {"cue score -0.1", [](NativeRPDFeedbackRequest& r) { r.cue_score = -0.1; }},
        {"empty signal", [](NativeRPDFeedbackRequest& r) { r.feedback_signal.clear(); }},
        {"empty surface", [](NativeRPDFeedbackRequest& r) { r.evidence_surface.clear(); }},
        {"decision id", [](NativeRPDFeedbackRequest& r) { r.rpd_decision_id = "Decision-0001"; }},
        {"pattern id", [](NativeRPDFeedbackRequest& r) { r.pattern_id = "short"; }},
    };
    for (const auto& c : feedbackCases) {
        SCOPED_TRACE(c.label);
        auto request = rpdFeedbackRequest("feedback-0001", "decision-00000001", "pattern-0001");
        c.edit(request);
        expectThrowCase([&] { (void)runtime.feedback(request); }, NativeRPDLLMError::invalidRequest, std::nullopt);
    }
    // Has to come before the loop below, whose accepted requests create the folder.
    EXPECT_FALSE(fs::exists(root));
    for (const std::size_t length : {8u, 128u}) {
        auto request = rpdDecideRequest();
        request.idempotency_key.assign(length, 'k');
        EXPECT_NO_THROW((void)runtime.decide(request)) << length;
    }
}

TEST_F(NativeRPDLLMRuntimeTest, FeedbackNamesARecordedDecision) {
    // With no ledger yet the lookup fails in the same way as for an id that was not recorded. The
    // id used is the one the baseline request will get further down, so it is the missing entry
    // that matters and not the id.
    expectThrowCase(
        [&] {
            (void)runtime.feedback(
                rpdFeedbackRequest("feedback-0001", "decision-ec226cd3c6d0582b0b386bed", "pattern-0001"));
        },
        NativeRPDLLMError::unknownDecision, std::nullopt);
    const auto decided = runtime.decide(rpdDecideRequest());
    const std::string decision = *decided.rpd_decision_id;
    // Decision and pattern must match as a pair. The decision exists by now, but it was made for
    // pattern-0001, so naming another pattern counts as unknown.
    expectThrowCase([&] { (void)runtime.feedback(rpdFeedbackRequest("feedback-0001", decision, "pattern-0002")); },
                    NativeRPDLLMError::unknownDecision, std::nullopt);
    // Keys are kept apart by operation: this one already has decide entries with another digest,
    // and still it causes no conflict.
    const auto request = rpdFeedbackRequest("decide-0001", decision, "pattern-0001"); // a decide key may recur
    const auto response = runtime.feedback(request);
    EXPECT_EQ(response.status, "feedback_recorded");
    ASSERT_TRUE(response.feedback && response.receipt);
    EXPECT_EQ(response.receipt->receipt_id, "receipt-" + response.request_digest.substr(0, 24));
    EXPECT_EQ(JSON(*response.feedback)["task_execution_proven"], false);
    EXPECT_EQ(runtime.feedback(request), response);
    // One decision can take several feedbacks, provided each has its own key.
    EXPECT_NO_THROW((void)runtime.feedback(rpdFeedbackRequest("feedback-0002", decision, "pattern-0001")));
    // Two entries for the decide and two for each accepted feedback make six. The two refused
    // calls and the replay added nothing.
    EXPECT_EQ(rpdLedgerOperations(ledger),
              (std::vector<std::string>{"rpd.decide.receipt", "rpd.decide", "rpd.feedback.receipt", "rpd.feedback",
                                        "rpd.feedback.receipt", "rpd.feedback"}));

    // A decision whose result entry was never written cannot receive feedback.
    fs::create_directories(sandbox.work() / "lone");
    // Decision and pattern both match the feedback sent below, so the lookup has to depend on the
    // result entry and not be content with the receipt.
    writeFile(
        sandbox.work() / "lone" / "native-rpd-llm-ledger.json",
        R"([{"operation":"rpd.decide.receipt","key":"decide-0001","digest":"d","decision":"decision-00000001","pattern":"pattern-0001"}])");
    const NativeRPDLLMRuntime lone(sandbox.work() / "lone", NativeLLMExecutors(), NativeConnectionDetector{});
    expectThrowCase(
        [&] { (void)lone.feedback(rpdFeedbackRequest("feedback-0001", "decision-00000001", "pattern-0001")); },
        NativeRPDLLMError::unknownDecision, std::nullopt);
}

TEST_F(NativeRPDLLMRuntimeTest, LedgerFileStates) {
    const auto request = rpdDecideRequest();
    // An object and an empty file are both decoding errors. An empty file is not taken for an
    // empty ledger, although an absent file is, and the bad file is kept rather than overwritten.
    for (const char* text : {"{}", ""}) {
        SCOPED_TRACE(text);
        writeFile(ledger, text);
        EXPECT_THROW((void)runtime.decide(request), Error<JSONDecodingError>);
        EXPECT_EQ(readFile(ledger), text);
    }
    fs::remove(ledger);

    // A null decision and a missing pattern read as absent.
    const auto entries = NativeRPDLLMRuntime::decodeLedger(
        asBytes(R"([{"operation":"rpd.decide","key":"k","digest":"d","decision":null,"extra":1}])"));
    // The unknown member "extra" does not stop the entry from being read.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].decision);
    EXPECT_FALSE(entries[0].pattern);
    EXPECT_FALSE(entries[0].response);

    // The target holds a valid empty ledger, so the refusal can only come from the link and not
    // from the contents behind it.
    const fs::path target = sandbox.work() / "target";
    writeFile(target, "[]");
    fs::create_symlink(target, ledger);
    expectThrowCase([&] { (void)runtime.decide(request); }, NativeRPDLLMError::unsafeFilesystem, std::nullopt);
    EXPECT_EQ(readFile(target), "[]");
    fs::remove(ledger);

    // A link to nothing is treated as an absent ledger: the write puts a regular file in the
    // link's place. The link is not followed, as the target that still does not exist shows.
    fs::create_symlink(sandbox.work() / "missing", ledger);
    EXPECT_NO_THROW((void)runtime.decide(request));
    EXPECT_FALSE(fs::is_symlink(ledger));
    EXPECT_EQ(rpdMode(ledger), 0600u);
    EXPECT_FALSE(fs::exists(sandbox.work() / "missing"));

    // A second link or another owner: refused, untouched.
    const std::string bytes = readFile(ledger);
    fs::create_hard_link(ledger, sandbox.work() / "second");
    // A new key makes this a call that would have to write, and the unchanged bytes show that it
    // did not.
    auto another = request;
    another.idempotency_key = "decide-0002";
    expectThrowCase([&] { (void)runtime.decide(another); }, NativeRPDLLMError::unsafeFilesystem, std::nullopt);
    EXPECT_EQ(readFile(ledger), bytes);
    // Brings the ledger back to a single link. Otherwise the next refusals would be caused by the
    // link count and prove nothing about size or lock.
    fs::remove(sandbox.work() / "second");

    // Past its bound the ledger is refused before it is read, as too large, not as unsafe.
    fs::resize_file(ledger, NativeRPDLLMRuntime::maximumLedgerBytes + 1);
    expectThrowCase([&] { (void)runtime.decide(another); }, NativeRPDLLMError::durabilityFailure, std::nullopt);
    EXPECT_EQ(fs::file_size(ledger), NativeRPDLLMRuntime::maximumLedgerBytes + 1);
    // Growing the file added zero bytes after the old contents, so cutting it to its old size
    // restores them exactly. The comparisons below rely on that.
    fs::resize_file(ledger, bytes.size());

    fs::remove(lock);
    // A lock that links to an existing file counts as unsafe, while one that links to nothing is a
    // lock failure. Unlike the ledger, a dangling lock link is not replaced.
    fs::create_symlink(target, lock);
    expectThrowCase([&] { (void)runtime.decide(another); }, NativeRPDLLMError::unsafeFilesystem, std::nullopt);
    fs::remove(lock);
    fs::create_symlink(sandbox.work() / "missing", lock);
    expectThrowCase([&] { (void)runtime.decide(another); }, NativeRPDLLMError::lockFailure, std::nullopt);
    EXPECT_EQ(readFile(ledger), bytes);

    // A lock file with a second link or another owner: refused before its mode is set, nothing written.
    for (const bool secondLink : {true, false}) {
        SCOPED_TRACE(secondLink ? "lock with a second link" : "lock of another owner");
        // Giving a file to another user needs root, so this variant is left out for an ordinary
        // user while the hard link variant still runs.
        if (!secondLink && test::leftOutUnlessRoot("lock of another owner")) continue;
        fs::remove(lock);
        // The mode differs on purpose from the 0600 the runtime gives its lock. If it still reads
        // 0644 afterwards, the file was refused before being changed.
        writeFile(lock, "", 0644);
        if (secondLink) {
            fs::create_hard_link(lock, sandbox.work() / "second-lock");
        } else {
            ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
        }
        expectThrowCase([&] { (void)runtime.decide(another); }, NativeRPDLLMError::unsafeFilesystem, std::nullopt);
        EXPECT_EQ(rpdMode(lock), 0644u);
        EXPECT_EQ(readFile(ledger), bytes);
        std::error_code ignored;
        fs::remove(sandbox.work() / "second-lock", ignored);
    }
}

// A ledger that is a hard link to an outside file, another user's, 3 GiB or a FIFO, planted after
// a recorded decide, is refused for a replay and for a new decide with the runtime's own case
// (too large as durabilityFailure) and stays as it was.
TEST_F(NativeRPDLLMRuntimeTest, PlantedLedgersAreRefused) {
    const auto request = rpdDecideRequest();
    (void)runtime.decide(request);
    auto another = request;
    another.idempotency_key = "decide-0002";
    // The recorded ledger text is handed to the planting helper, and its entries would answer the
    // replay below.
    const std::string valid = readFile(ledger);
    for (const test::PlantRow& row : test::plantRows()) {
        SCOPED_TRACE(row.label);
        if (test::leftOutUnlessRoot(row)) continue;
        const auto refused = row.plant == test::Plant::sparse3GiB ? NativeRPDLLMError::durabilityFailure
                                                                  : NativeRPDLLMError::unsafeFilesystem;
        const auto watched = test::plant(row.plant, ledger, sandbox.work() / "outside", valid);
        const test::FileSnapshot before = test::snapshotOf(watched);
        // The replay would not need to write anything, yet it must be refused too: an answer taken
        // from a planted ledger would be as wrong as an entry added to it.
        expectThrowCase([&] { (void)runtime.decide(request); }, refused, std::nullopt);
        expectThrowCase([&] { (void)runtime.decide(another); }, refused, std::nullopt);
        EXPECT_EQ(test::snapshotOf(watched), before);
        for (const auto& name : rpdFolderNames(root))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

// The reader's bound is the writer's: a ledger of exactly the bound still replays what it holds,
// and a decide whose entries would take it past the bound is refused as too large, the ledger's
// bytes unchanged.
TEST_F(NativeRPDLLMRuntimeTest, LedgerBoundForReaderAndWriter) {
    const auto request = rpdDecideRequest();
    const auto recorded = runtime.decide(request);
    // Blanks before the array's closing bracket fill the ledger up to exactly the bound.
    std::string bytes = readFile(ledger);
    // The blanks go in front of the last byte, so that byte must be the closing bracket. With a
    // trailing newline they would land after the array.
    ASSERT_EQ(bytes.back(), ']');
    bytes.insert(bytes.size() - 1, NativeRPDLLMRuntime::maximumLedgerBytes - bytes.size(), ' ');
    ASSERT_EQ(bytes.size(), NativeRPDLLMRuntime::maximumLedgerBytes);
    writeFile(ledger, bytes);

    // A new runtime has not read this ledger before, so the replay has to read the full file at
    // the bound.
    NativeRPDLLMRuntime fresh{root, NativeLLMExecutors(), NativeConnectionDetector{sandbox.home(), {}, {}}};
    EXPECT_EQ(fresh.decide(request), recorded);
    auto another = request;
    another.idempotency_key = "decide-0002";
    expectThrowCase([&] { (void)fresh.decide(another); }, NativeRPDLLMError::durabilityFailure, std::nullopt);
    EXPECT_EQ(readFile(ledger), bytes);
    EXPECT_EQ(rpdFolderNames(root),
              (std::vector<std::string>{"native-rpd-llm-ledger.json", "native-rpd-llm-ledger.json.lock"}));
    EXPECT_EQ(fresh.decide(request), recorded); // still replays

    // Room for the receipt entry but not for the result after it: neither is written, so no
    // receipt names a decision that was never given, and the same holds for feedback. Each
    // entry's size is taken from the same call made first on a copy of the ledger.
    const std::string recordedLedger = bytes.substr(0, bytes.find_last_not_of(' ', bytes.size() - 2) + 1) + "]";
    // Names the recorded decision and its pattern, so the feedback passes the lookup and reaches
    // the size check.
    const auto feedback = rpdFeedbackRequest("feedback-0002", *recorded.rpd_decision_id, "pattern-0001");
    struct Row {
        const char* label;
        // std::function is needed because the rows capture local requests, which a plain function
        // pointer cannot do.
        std::function<void(const NativeRPDLLMRuntime&)> call;
    };
    const Row rows[] = {
        {"decide", [&](const NativeRPDLLMRuntime& on) { (void)on.decide(another); }},
        {"feedback", [&](const NativeRPDLLMRuntime& on) { (void)on.feedback(feedback); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const fs::path copy = sandbox.work() / "copy";
        // Rebuilt for each row, so the call starts from the two recorded entries and ends with
        // four. The new receipt is then entry 2 and the new result entry 3.
        fs::remove_all(copy);
        fs::create_directories(copy);
        writeFile(copy / "native-rpd-llm-ledger.json", recordedLedger);
        row.call(NativeRPDLLMRuntime{copy, NativeLLMExecutors(), NativeConnectionDetector{sandbox.home(), {}, {}}});
        const auto entries = NativeRPDLLMRuntime::decodeLedger(asBytes(readFile(copy / "native-rpd-llm-ledger.json")));
        ASSERT_EQ(entries.size(), 4U);
        // Measured on the compact dump, without the comma that joins an entry to the one before
        // it. The fill below adds that comma itself.
        const std::size_t receipt = NativeRPDLLMRuntime::encodeEntry(entries[2]).dump().size();
        const std::size_t result = NativeRPDLLMRuntime::encodeEntry(entries[3]).dump().size();
        ASSERT_GT(result, receipt);

        // Filled so that the receipt would fit and the result would not.
        std::string filled = recordedLedger;
        // Leaves receipt + 1 + result / 2 bytes free. With a receipt of 200 bytes and a result of
        // 600, that is 501: the receipt and its comma take 201, and the remaining 300 cannot hold
        // the result. A runtime that checked the entries one by one would write the receipt here
        // and then fail.
        filled.insert(filled.size() - 1,
                      NativeRPDLLMRuntime::maximumLedgerBytes - filled.size() - (receipt + 1 + result / 2), ' ');
        writeFile(ledger, filled);
        const NativeRPDLLMRuntime bounded{root, NativeLLMExecutors(), NativeConnectionDetector{sandbox.home(), {}, {}}};
        expectThrowCase([&] { row.call(bounded); }, NativeRPDLLMError::durabilityFailure, std::nullopt);
        EXPECT_EQ(readFile(ledger).size(), filled.size());
        EXPECT_EQ(readFile(ledger), filled);
        // The refused call must not damage what the runtime can still answer: the earlier decision
        // replays from the filled ledger.
        EXPECT_EQ(bounded.decide(request), recorded);
    }
}

// What a fresh reading of the ledger text gives: its entries, or the error's message.
std::string rpdFreshReading(const std::string& text) {
    try {
        // Starts as an array, because a default JSON value is null and an empty ledger would then
        // dump as "null" instead of "[]". Encoding the entries again drops the blanks between
        // them, so texts that differ in layout alone give the same result.
        JSON entries = JSON::array();
        for (const auto& entry : NativeRPDLLMRuntime::decodeLedger(asBytes(text))) {
            entries.push_back(NativeRPDLLMRuntime::encodeEntry(entry));
        }
        return entries.dump();
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

// The same reading with the entries of an earlier text taken over where the bytes allow.
std::string rpdReadingAfter(const std::string& text, const NativeRPDLLMRuntime::DecodedLedger& previous) {
    try {
        const auto decoded = NativeRPDLLMRuntime::decodeLedger(Bytes(text.begin(), text.end()), previous);
        // The returned bytes are what a later reading compares against, so they have to be those
        // of the new text and not of the earlier one, even when entries were taken over.
        EXPECT_EQ(std::string(decoded.bytes.begin(), decoded.bytes.end()), text);
        JSON entries = JSON::array();
        for (const auto& entry : decoded.entries)
            entries.push_back(NativeRPDLLMRuntime::encodeEntry(entry));
        // Success and failure both come back as a string of the same form as in the fresh reading,
        // so one comparison covers entries as well as error messages.
        return entries.dump();
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

// Taking over the entries of the ledger read before never changes what a reading gives: every
// text reads as a fresh reading of it would, entries or error, whatever changed since.
TEST_F(NativeRPDLLMRuntimeTest, RememberedLedgerReadsLikeAFreshOne) {
    auto request = rpdDecideRequest();
    for (const char* key : {"decide-0001", "decide-0002", "decide-0003"}) {
        request.idempotency_key = key;
        (void)runtime.decide(request);
    }
    const std::string base = readFile(ledger);
    const std::string open = base.substr(0, base.size() - 1); // without the closing bracket
    const std::string entry = R"({"operation":"rpd.decide.receipt","key":"k","digest":"d"})";
    // Index of the second entry's opening brace. The row that cuts to one entry steps back by one
    // more to drop the comma too.
    const std::size_t secondEntry = base.find(",{") + 1;
    std::string editedEarly = base;
    // The searched text is 10 characters long, so the index lands on the first character of the
    // digest. For decide-0001 this turns "ec22..." into "fc22...": same length, still valid JSON,
    // different entry.
    editedEarly[base.find("\"digest\":\"") + 10] = 'f';
    std::string editedLate = base;
    // Searching from the end finds the last entry's own digest. The opening quote in the pattern
    // keeps it from matching a longer member name that merely ends in "digest".
    editedLate[base.rfind("\"digest\":\"") + 10] = 'f';
    const std::pair<const char*, std::string> rows[] = {
        {"unchanged", base},
        {"appended", open + "," + entry + "]"},
        {"appended with blanks", open + " \n, " + entry + " ]\n"},
        {"blanks before the end", open + "\n ]"},
        {"first entry edited", editedEarly},
        {"last entry edited", editedLate},
        {"cut to one entry", base.substr(0, secondEntry - 1) + "]"},
        {"emptied", "[]"},
        {"dangling comma", open + ",]"},
        {"two commas", open + ",," + entry + "]"},
        {"unfinished entry", open + ",{"},
        {"no closing bracket", open},
        {"text after the end", base + "x"},
        {"a number appended", open + ",1]"},
        {"an entry without a key", open + R"(,{"operation":"rpd.decide","digest":"d"}])"},
        {"empty", ""},
    };
    // An empty previous ledger gives nothing to take over, so this is a full decode. All rows
    // start from this one constant value and cannot influence each other.
    const auto previous = NativeRPDLLMRuntime::decodeLedger(Bytes(base.begin(), base.end()), {});
    // Three decides with two entries each make six, and ends must keep one element per entry.
    ASSERT_EQ(previous.entries.size(), 6u);
    ASSERT_EQ(previous.ends.size(), 6u);
    for (const auto& [label, text] : rows) {
        SCOPED_TRACE(label);
        EXPECT_EQ(rpdReadingAfter(text, previous), rpdFreshReading(text));
    }
}

// A runtime that remembers the ledger sees every change another writer or a hand edit made to it:
// the same responses and the same bytes as a fresh runtime for each call.
TEST_F(NativeRPDLLMRuntimeTest, RememberedLedgerSeesChangesBehindIt) {
    // Returns a runtime with no memory of the ledger, to act as the other writer and as the
    // reference for what should be written.
    const auto fresh = [&] {
        return NativeRPDLLMRuntime(root, NativeLLMExecutors(), NativeConnectionDetector{sandbox.home(), {}, {}});
    };
    auto request = rpdDecideRequest();
    (void)runtime.decide(request);
    // Another writer appends; this runtime replays the other's decision.
    auto other = request;
    other.idempotency_key = "decide-0002";
    const auto written = fresh().decide(other);
    // Compared as JSON, which is stricter than comparing the responses: their equality accepts a
    // completion text in another Unicode form, while JSON strings must match byte for byte.
    EXPECT_EQ(JSON(runtime.decide(other)), JSON(written));
    EXPECT_EQ(rpdLedgerOperations(ledger).size(), 4u);

    // An earlier entry's digest edited in place: the key now conflicts.
    std::string text = readFile(ledger);
    const std::string digest = NativeRPDLLMRuntime::digest(request);
    // Replaces the first occurrence, which is in the receipt entry, with 64 zeros. The file keeps
    // its length, so a change of size cannot give the edit away. The result entry still has the
    // old digest, and the mismatch in the receipt alone is enough for a conflict.
    text.replace(text.find(digest), digest.size(), std::string(64, '0'));
    writeFile(ledger, text);
    expectThrowCase([&] { (void)runtime.decide(request); }, NativeRPDLLMError::idempotencyConflict, std::nullopt);

    // Cut back to its first two entries: the lost decision is made again, with the bytes a fresh
    // runtime writes.
    std::size_t third = 0;
    // The first pass stops at the comma before the second entry and the second pass at the comma
    // before the third, so the cut keeps two entries without a trailing comma. The search relies
    // on object members being written in sorted order, which puts "decision" first in an entry.
    for (int i = 0; i < 2; ++i)
        third = text.find(",{\"decision\"", third + 1);
    const std::string cut = text.substr(0, third);
    ASSERT_EQ(JSON::parse(cut + "]").size(), 2u);
    writeFile(ledger, cut + "]");
    (void)fresh().decide(other);
    // The fresh runtime's bytes serve as the reference, and the ledger is then cut back again for
    // the runtime under test. The comparison can hold only while an entry contains nothing that
    // varies from run to run, such as a time or a random value.
    const std::string byFresh = readFile(ledger);
    writeFile(ledger, cut + "]");
    (void)runtime.decide(other);
    EXPECT_EQ(readFile(ledger), byFresh);

    // Garbage at the end fails as it does for a fresh runtime and is left untouched.
    writeFile(ledger, byFresh + ",");
    EXPECT_THROW((void)runtime.decide(other), Error<JSONDecodingError>);
    EXPECT_EQ(readFile(ledger), byFresh + ",");
}

TEST_F(NativeRPDLLMRuntimeTest, RootThatIsALinkIsRefused) {
    // The target is an ordinary empty folder, so the link is the sole reason to refuse. It must
    // still be empty afterwards, which means that not even a lock file was created through the
    // link.
    const fs::path real = test::makeDirectory(sandbox.work() / "real");
    fs::create_directories(root.parent_path());
    fs::create_symlink(real, root);
    expectThrowCase([&] { (void)runtime.decide(rpdDecideRequest()); }, NativeRPDLLMError::unsafeFilesystem,
                    std::nullopt);
    EXPECT_TRUE(fs::is_empty(real));
}

TEST_F(NativeRPDLLMRuntimeTest, LeftoverTemporaryIsRemovedOnceLocked) {
    fs::create_directories(root);
    // Stands for what a write that was cut short leaves behind. Its text is not valid JSON, and
    // the decide still succeeds, so the leftover is cleared away and not read as a ledger.
    writeFile(root / ".native-rpd-llm-ledger.0F2C6D7E-8A9B-4C1D-9E2F-3A4B5C6D7E8F.tmp", "[");
    (void)runtime.decide(rpdDecideRequest());
    EXPECT_EQ(rpdFolderNames(root),
              (std::vector<std::string>{"native-rpd-llm-ledger.json", "native-rpd-llm-ledger.json.lock"}));
}

// Whatever call fails, the error is typed, the ledger is the old one or a newer one, no temporary
// stays, and a retry completes by appending only what is missing.
TEST_F(NativeRPDLLMRuntimeTest, FaultLoopOverAFirstDecide) {
    if (test::leftOutWithoutFaultHook()) return;
    const auto request = rpdDecideRequest();
    // Just these three error cases are accepted. The check that follows each round then looks at
    // the folder as the fault left it.
    test::forEachInjectedFault<NativeRPDLLMError>(
        {NativeRPDLLMError::unsafeFilesystem, NativeRPDLLMError::lockFailure, NativeRPDLLMError::durabilityFailure},
        [&] { (void)runtime.decide(request); },
        [&](bool) {
            // A fault can strike before the folder exists, and then there are no names to look at.
            if (fs::exists(root)) {
                for (const auto& name : rpdFolderNames(root))
                    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
            }
            std::vector<std::string> before;
            if (fs::exists(ledger)) before = rpdLedgerOperations(ledger);
            // Receipt and result are recorded in two steps, so a fault between them can leave the
            // receipt alone. The retry must then add the result without a second receipt, which
            // the exact list below verifies.
            EXPECT_TRUE(before.empty() || before == std::vector<std::string>{"rpd.decide.receipt"} ||
                        before == (std::vector<std::string>{"rpd.decide.receipt", "rpd.decide"}));
            EXPECT_NO_THROW((void)runtime.decide(request));
            EXPECT_EQ(rpdLedgerOperations(ledger), (std::vector<std::string>{"rpd.decide.receipt", "rpd.decide"}));
            // Makes the next round a first decide again. The runtime object is the same
            // throughout, so it must also cope with the ledger it has seen being gone.
            test::removeTree(root);
        });
}

TEST_F(NativeRPDLLMRuntimeTest, KilledDecideLeavesAParseableLedger) {
    const auto request = rpdDecideRequest();
    (void)test::forEachKilledCall([&] { test::removeTree(root); }, [&] { (void)runtime.decide(request); },
                                  [&] {
                                      // Killed before the first ledger write: there is nothing to
                                      // check, and the next round starts from a removed folder
                                      // anyway.
                                      if (!fs::exists(ledger)) return;
                                      const auto operations = rpdLedgerOperations(ledger);
                                      EXPECT_TRUE(operations == std::vector<std::string>{"rpd.decide.receipt"} ||
                                                  operations ==
                                                      (std::vector<std::string>{"rpd.decide.receipt", "rpd.decide"}));
                                      // Also shows that a lock held by the killed call does not
                                      // outlive it, since this decide has to take the same lock.
                                      EXPECT_NO_THROW((void)runtime.decide(request));
                                      EXPECT_EQ(rpdLedgerOperations(ledger).size(), 2u);
                                  });
}

// Two processes deciding 200 new requests each under the ledger's lock keep all 400: every
// request has its receipt and its result entry, and each replays in a process that saw none.
TEST_F(NativeRPDLLMRuntimeTest, TwoProcessesKeepEveryDecision) {
    constexpr int perProcess = 200;
    // The process number is part of the key, for example "decide-p1-17", so the two processes
    // never share a key and no call can pass as a replay of the other's.
    const auto keyOf = [](int process, int i) {
        return "decide-p" + std::to_string(process) + "-" + std::to_string(i);
    };
    EXPECT_TRUE(test::runProcessesTogether(2, [&](int process) {
        // Built inside the process, so each one has its own view of the ledger and must notice the
        // entries the other adds between its calls.
        NativeRPDLLMRuntime own{root, NativeLLMExecutors(), NativeConnectionDetector{sandbox.home(), {}, {}}};
        for (int i = 0; i < perProcess; ++i) {
            auto request = rpdDecideRequest();
            request.idempotency_key = keyOf(process, i);
            if (own.decide(request).status != "decision_recorded") return 2;
        }
        return 0;
    }));
    // Grouped by key because the entries of the two processes may interleave in the file. Within
    // one key the receipt must still come before the result.
    std::map<std::string, std::vector<std::string>> operationsByKey;
    for (const auto& entry : JSON::parse(readFile(ledger))) {
        operationsByKey[entry.at("key")].push_back(entry.at("operation"));
    }
    // If one process wrote back a ledger it had read before the other's append, keys would be lost
    // and the count would fall below 400.
    EXPECT_EQ(operationsByKey.size(), 2u * perProcess);
    NativeRPDLLMRuntime fresh{root, NativeLLMExecutors(), NativeConnectionDetector{sandbox.home(), {}, {}}};
    const auto before = readFile(ledger);
    for (int process = 0; process < 2; ++process) {
        for (int i = 0; i < perProcess; ++i) {
            SCOPED_TRACE(keyOf(process, i));
            // Looking up a lost key inserts an empty list, so the comparison fails with that key's
            // trace instead of throwing.
            EXPECT_EQ(operationsByKey[keyOf(process, i)],
                      (std::vector<std::string>{"rpd.decide.receipt", "rpd.decide"}));
            auto request = rpdDecideRequest();
            request.idempotency_key = keyOf(process, i);
            EXPECT_EQ(fresh.decide(request).idempotency_key, keyOf(process, i));
        }
    }
    EXPECT_EQ(readFile(ledger), before); // every one was a replay
}

TEST(NativeRPDLLMResponseTest, FixedMembersAreNotRead) {
    NativeRPDLLMResponse response;
    response.operation = "llm.complete";
    response.status = "completion_returned";
    response.idempotency_key = "complete-0001";
    response.request_digest = std::string(64, 'a');
    // The text is an "e" followed by a combining accent. The comparison with the single composed
    // character further down depends on that.
    response.completion = NativeLLMCompletion{"e\u0301", "m", NativeLLMProvider::zendry, 1, 2, true, std::nullopt};
    JSON document = response;
    EXPECT_FALSE(document["completion"].contains("error"));
    // Overwrites two fixed members with wrong values and sets the absent error to null. None of it
    // may reach the decoded response, which still equals the first one and writes the fixed values
    // again.
    document["claim_boundary"] = JSON::object();
    document["legacy_sidecar_fallback"] = true;
    document["completion"]["error"] = nullptr;
    const auto read = document.get<NativeRPDLLMResponse>();
    EXPECT_EQ(read, response);
    EXPECT_EQ(JSON(read)["claim_boundary"], JSON(response)["claim_boundary"]);
    EXPECT_EQ(JSON(read)["legacy_sidecar_fallback"], false);

    auto composed = response;
    composed.completion->content = "\u00e9"; // the same text in NFC
    EXPECT_EQ(composed, response);
    // A token count must be a whole number: 1.5 is refused and not rounded.
    document["completion"]["input_tokens"] = 1.5;
    EXPECT_THROW((void)document.get<NativeRPDLLMResponse>(), Error<JSONDecodingError>);
    // Puts a valid count back, so that the unknown route name is the one remaining reason for the
    // next error.
    document["completion"]["input_tokens"] = 1;
    document["route"] = "elsewhere";
    EXPECT_THROW((void)document.get<NativeRPDLLMResponse>(), Error<JSONDecodingError>);
}

} // namespace
} // namespace tavrix
