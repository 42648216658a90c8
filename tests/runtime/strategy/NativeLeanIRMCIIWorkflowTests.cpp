// The staged strategy workflow: complete reading of the skill, a full run with fake stage
// callbacks, and every way a run stops.
#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/skill/NativeSkillSourceBinding.hpp"
#include "runtime/strategy/NativeLeanIRMCIISource.hpp"
#include "runtime/strategy/NativeLeanIRMCIIWorkflow.hpp"
#include "support/LeftOutRows.hpp"
#include "support/OpenDescriptors.hpp"
#include "support/TestSandbox.hpp"
#include "support/strategy/StrategyReplies.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
namespace Source = NativeLeanIRMCIISource;
using JSON = nlohmann::json;
using namespace test::strategy;
using Workflow = NativeLeanIRMCIIWorkflow;

// Writes a small skill folder into a sandbox, runs the staged strategy workflow on it with fake
// callbacks, and checks the final state and the JSON record held in the completion's text. The map
// of documents is the source for both the files on disk and the expected digests, so a change made
// on disk alone looks to the workflow like an edited skill. Tests steer a run by changing the
// documents or by replacing the hooks for preparation, approval and completion before they call
// run(). The table tests put documents and hooks back before each row, because rows alter both.
constexpr const char* blockedReading = "공유 스킬 원문을 안전하게 읽지 못했습니다.";
// One text for two stops: an approval callback that throws, and a skill that changed while the
// approval was pending.
constexpr const char* approvalReason = "단계 입력 준비·승인 또는 승인 후 원문 확인을 통과하지 못했습니다.";
// Expected when the skill changes after a reply has arrived, in contrast to a change during the
// approval.
constexpr const char* changedReason = "공유 스킬이 실행 중 바뀌었습니다.";

// Builds one manifest entry. The default condition suits required documents; a conditional entry
// passes its own.
JSON row(const std::string& id, const std::string& path, const std::string& when = "every stage") {
    return JSON{{"id", id}, {"path", path}, {"when", when}, {"purpose", "read it"}, {"read_policy", "complete_file"}};
}

// Builds a manifest that the reader accepts; the reading table breaks it one value at a time.
JSON standardManifest() {
    JSON required = JSON::array();
    required.push_back(row("skill", "SKILL.md"));
    // SKILL.md was added by hand with its own id, so the loop starts at index 2 and names its
    // entries doc2, doc3 and so on.
    for (std::size_t index = 2; index < Source::documents.size(); ++index) {
        const std::string path(Source::documents[index]);
        required.push_back(row("doc" + std::to_string(index), path));
    }
    // Types matter as much as values: the version is a string and the flag a real boolean. The
    // reading table swaps in 1.0 and 1 and expects both to be refused.
    return JSON{{"schema_version", "1.0"},
                {"protocol", "complete_reading_v1"},
                {"partial_reading_forbidden", true},
                {"required_documents", std::move(required)},
                {"conditional_documents", JSON::array()}};
}

// Goes through the real parser, so the mode must be one it accepts; otherwise parse throws before
// there is a result to dereference. The blanks around the bars are trimmed from the fields.
NativeLeanIRMCIICommand command(const std::string& mode = "analysis") {
    return *NativeLeanIRMCIICommand::parse("/lean-ir-mcii " + mode +
                                           " | 투자자 | 시드 유치 | 우리 앱은 동네 빵집을 묶습니다.");
}

// Picks the good reply by the ending of the stage id, such as T-canvas or T-ir; any other id gets
// the mcii reply.
std::string replyFor(const std::string& stageTaskID, bool slides) {
    if (stageTaskID.ends_with("-canvas")) return canvasReply().dump();
    if (stageTaskID.ends_with("-ir")) return irReply().dump();
    return mciiReply(slides).dump();
}

// Holds the skill text, the hooks and the logs of a run. The callbacks and the read hook capture
// this object, so a workflow made here must not outlive it.
class StrategyWorkflowTest : public test::SandboxTest {
  protected:
    // Relative path to text. Edits reach the disk through writeSkill(), and the expected digests
    // are computed from here.
    std::map<std::string, std::string> documents;
    // Stage ids in the order approval was asked, including one that is then refused.
    std::vector<std::string> authorized;
    // The prompts as the completion callback received them, so a stage stopped earlier leaves no
    // entry.
    std::vector<std::string> prompts;
    // Paths reported by the workflow after it read a source. The list grows over all workflows of
    // a test until it is cleared.
    std::vector<std::string> reads;
    CancellationSource cancel;
    // Replace these to change one step of a run.
    std::function<std::string(const std::string&)> prepare = [](const std::string& prompt) { return prompt; };
    // Returning means approval; throwing stops the stage.
    std::function<void(const std::string&)> onAuthorize = [](const std::string&) {};
    // Gets the finished completion by reference, so a row can spoil a single field of an otherwise
    // valid answer.
    std::function<void(NativeStudioTaskCompletion&, const std::string&)> onComplete = [](NativeStudioTaskCompletion&,
                                                                                         const std::string&) {};

    fs::path folder() const { return sandbox.work() / "skills" / "lean-ir-mcii-strategy"; }
    std::string url() const { return FileURL::encode(folder() / "SKILL.md"); }

    // Also called by the table tests to restore the standard documents, both in the map and on
    // disk.
    void SetUp() override {
        for (const std::string_view path : Source::documents) {
            documents[std::string(path)] = "# " + std::string(path) + "\n본문\n";
        }
        // Has to follow the loop, which gave the manifest path placeholder text like the other
        // documents.
        documents[std::string(Source::manifestPath)] = PlatformJSON::prettySorted(standardManifest());
        writeSkill();
    }

    // Overwrites the files named in the map and removes nothing else, so links and moved files
    // have to be cleaned up separately.
    void writeSkill() const {
        for (const auto& [path, text] : documents)
            test::writeFile(folder() / path, text);
    }

    // Pads SKILL.md so the seven documents hold `total` bytes together.
    void padTo(std::size_t total) {
        std::size_t used = 0;
        for (const auto& [path, text] : documents)
            used += text.size();
        // The total must not be below what is already used, because the subtraction is unsigned.
        // If the documents held 2,000 bytes, a total of 23,804 would add 21,804 letters.
        documents["SKILL.md"] += std::string(total - used, 'x');
        writeSkill();
    }

    Workflow workflow() {
        Workflow made(url(), std::nullopt);
        // Captures the test object, not the local workflow, so returning the workflow by value
        // leaves the hook valid.
        made.afterSourceRead = [this](std::string_view path) { reads.emplace_back(path); };
        return made;
    }

    // Runs under the task id T; the stages get ids derived from it, such as T-canvas. The
    // callbacks are passed in the order preparation, approval, completion.
    NativeStudioTaskCompletion run(const Workflow& made, const std::string& mode = "analysis") {
        return made.execute(
            "T", command(mode), "codex", [this](const std::string& prompt) { return prepare(prompt); },
            [this](const std::string& stage, const std::string&, const std::string& provider) {
                EXPECT_EQ(provider, "codex");
                // Logged before the hook runs, because the hook may throw.
                authorized.push_back(stage);
                onAuthorize(stage);
            },
            [this, mode](const std::string& stage, const std::string& prompt, const std::string& provider) {
                prompts.push_back(prompt);
                NativeStudioTaskCompletion done;
                done.text = replyFor(stage, mode == "slide_spec");
                done.provider = provider;
                done.state = "succeeded";
                done.taskID = stage;
                NativeTaskExecutionReceipt receipt;
                receipt.taskID = stage;
                // The workflow compares this digest with the prompt it sent, so it must be taken
                // from the prompt received here and not from a fixed text.
                receipt.inputSHA256 = sha256Hex(prompt);
                receipt.declaredModel = "model-d";
                receipt.observedModel = "model-o";
                done.receipt = receipt;
                // Comes last so that a row sees, and can undo, everything set above.
                onComplete(done, stage);
                return done;
            },
            cancel.get_token());
    }

    NativeStudioTaskCompletion run() { return run(workflow()); }

    // Computes the bundle digest independently: path, zero byte, text, zero byte for the documents
    // in the order of Source::documents. The zero bytes keep the end of a path apart from the
    // start of its text.
    std::string expectedBundleDigest() const {
        std::string bytes;
        for (const std::string_view path : Source::documents) {
            bytes += std::string(path) + '\0' + documents.at(std::string(path)) + '\0';
        }
        return sha256Hex(bytes);
    }

    // Changes the disk but not the map, so repeated calls write the same bytes and the next
    // SetUp() brings the original back.
    void editSkill() const { test::writeFile(folder() / "SKILL.md", documents.at("SKILL.md") + "changed\n"); }
};

// Throws if the text is not JSON, which fails the test that asked for it.
JSON record(const NativeStudioTaskCompletion& completion) { return JSON::parse(completion.text); }

// The first reading decides: a skill that cannot be read whole and safely gives only the
// one-key record, state "blocked"; 23,804 document bytes fit exactly.
TEST_F(StrategyWorkflowTest, ReadingTable) {
    // A setup runs on a freshly written skill and damages it; readable says whether the reading
    // must still succeed.
    struct Row {
        const char* label;
        std::function<void()> setup;
        bool readable;
    };
    const std::vector<Row> rows{
        {"exactly 23,804 bytes", [&] { padTo(23'804); }, true},
        {"one byte more", [&] { padTo(23'805); }, false},
        {"partial_reading_forbidden is 1",
         [&] {
             JSON m = standardManifest();
             m["partial_reading_forbidden"] = 1;
             documents[std::string(Source::manifestPath)] = m.dump();
             writeSkill();
         },
         false},
        {"numeric schema_version",
         [&] {
             JSON m = standardManifest();
             m["schema_version"] = 1.0;
             documents[std::string(Source::manifestPath)] = m.dump();
             writeSkill();
         },
         false},
        {"a required document left out",
         [&] {
             JSON m = standardManifest();
             // The file stays on disk. The manifest's list alone is incomplete, and that is enough
             // to refuse the skill.
             m["required_documents"].erase(m["required_documents"].end() - 1);
             documents[std::string(Source::manifestPath)] = m.dump();
             writeSkill();
         },
         false},
        {"ids differing only by blanks",
         [&] {
             JSON m = standardManifest();
             // Ids are compared without surrounding blanks, so this one collides with the id of
             // the first entry.
             m["required_documents"][1]["id"] = " skill ";
             documents[std::string(Source::manifestPath)] = m.dump();
             writeSkill();
         },
         false},
        {"manifest that is not JSON",
         [&] {
             documents[std::string(Source::manifestPath)] = "{";
             writeSkill();
         },
         false},
        {"a document that is not UTF-8",
         [&] {
             // The first byte announces a two-byte UTF-8 character, but the bracket after it is no
             // continuation byte.
             documents["references/story-bridge.md"] = "\xc3(";
             writeSkill();
         },
         false},
        {"linked SKILL.md",
         [&] {
             fs::rename(folder() / "SKILL.md", sandbox.work() / "real.md");
             // The target holds the same bytes as before, so the link itself is what gets refused.
             fs::create_symlink(sandbox.work() / "real.md", folder() / "SKILL.md");
         },
         false},
        {"hard-linked SKILL.md", [&] { fs::create_hard_link(folder() / "SKILL.md", sandbox.work() / "second.md"); },
         false},
        {"linked references",
         [&] {
             fs::rename(folder() / "references", sandbox.work() / "refs");
             // Here the documents are regular files and a directory on the way to them is the
             // link; that is refused too.
             fs::create_directory_symlink(sandbox.work() / "refs", folder() / "references");
         },
         false},
        {"a conditional row for revising is never read",
         [&] {
             JSON m = standardManifest();
             // No such document is written to disk, so a reader that tried to open it could not
             // succeed.
             m["conditional_documents"].push_back(
                 row("maintenance", "references/nowhere.md", "revising or auditing this skill"));
             documents[std::string(Source::manifestPath)] = m.dump();
             writeSkill();
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Links and moved files from an earlier row must go before the skill is written again; a
        // leftover second.md, for example, would make creating a hard link of that name fail.
        test::removeTree(sandbox.work() / "skills");
        for (const char* leftover : {"real.md", "second.md", "refs"})
            test::removeTree(sandbox.work() / leftover);
        SetUp();
        row.setup();
        reads.clear();
        Workflow made = workflow();
        if (row.readable) {
            const Source::Bundle bundle = Source::read(made, {});
            EXPECT_EQ(bundle.bundleSHA256, expectedBundleDigest());
            // The manifest comes first since it says what else to read, and in one reading no path
            // appears twice.
            EXPECT_EQ(reads, (std::vector<std::string>{"references/reading-manifest.json", "SKILL.md",
                                                       "references/canvas-and-evidence.md",
                                                       "references/story-bridge.md", "references/investor-review.md",
                                                       "references/slide-handoff.md", "references/packet-schema.md"}));
            // Uses a new workflow, so the skill that was just read directly is also shown to carry
            // a complete run.
            EXPECT_EQ(run().state, "succeeded");
        } else {
            // Rows that succeeded before left their stage ids here, and the check below needs an
            // empty list.
            authorized.clear();
            const NativeStudioTaskCompletion done = run(made);
            EXPECT_EQ(done.state, "blocked");
            // Compares the whole record: a first reading that fails gives the reason and none of
            // the other keys of a stopped run.
            EXPECT_EQ(record(done), (JSON{{"reason", blockedReading}}));
            EXPECT_TRUE(authorized.empty());
        }
    }
}

// A successful run asks three approvals in order, reads the skill ten times and returns the
// eleven-key workflow record with a nine-key packet, digests of the material and the bundle.
TEST_F(StrategyWorkflowTest, SuccessfulAnalysisRun) {
    const NativeStudioTaskCompletion done = run();
    EXPECT_EQ(done.state, "succeeded");
    EXPECT_EQ(done.taskID, "T");
    EXPECT_EQ(done.provider, "codex");
    // Receipts belong to the stages; the completion of the whole run carries none, and their
    // digests appear in the evidence.
    EXPECT_FALSE(done.receipt || done.localReceipt || done.tokenUsage);
    EXPECT_EQ(authorized, (std::vector<std::string>{"T-canvas", "T-ir", "T-mcii"}));
    // One reading opens SKILL.md once, so ten entries mean ten readings. Dropping one of the
    // repeated checks between the stages changes the count.
    EXPECT_EQ(std::count(reads.begin(), reads.end(), "SKILL.md"), 10);
    // Parsing and printing again must give the same bytes, which fixes the sorted, indented form
    // of the record.
    EXPECT_EQ(done.text, PlatformJSON::prettySorted(record(done)));

    const JSON out = record(done);
    EXPECT_EQ(out.size(), 11u);
    EXPECT_EQ(out["schema"], "tavrix.lean_ir_mcii_workflow.v1");
    EXPECT_EQ(out["status"], "pass_local_structure");
    // The digest covers the material field after trimming, not the full command line.
    EXPECT_EQ(out["request_sha256"], sha256Hex(command().material()));
    EXPECT_EQ(out["skill_bundle_sha256"], expectedBundleDigest());
    EXPECT_EQ(out["skill_documents_sha256"].size(), 7u);
    EXPECT_EQ(out["skill_documents_sha256"]["SKILL.md"], sha256Hex(documents["SKILL.md"]));
    // Success means that the structure passed local checks. The record must say openly that none
    // of these three was verified.
    for (const char* key : {"source_truth_verified", "provider_outcome_verified", "investor_outcome_verified"}) {
        EXPECT_EQ(out[key], false);
    }
    ASSERT_EQ(out["stage_evidence"].size(), 3u);
    const JSON& first = out["stage_evidence"][0];
    EXPECT_EQ(first.size(), 10u);
    EXPECT_EQ(first["role"], "canvas");
    EXPECT_EQ(first["task_id"], "T-canvas");
    EXPECT_EQ(first["state"], "succeeded");
    EXPECT_EQ(first["prompt_sha256"], sha256Hex(prompts[0]));
    // Equal to the prompt digest above because the receipt was made over the very prompt that was
    // sent.
    EXPECT_EQ(first["receipt_input_sha256"], sha256Hex(prompts[0]));
    // Taken over the raw reply text, before it is parsed.
    EXPECT_EQ(first["output_sha256"], sha256Hex(canvasReply().dump()));
    EXPECT_EQ(first["receipt_present"], true);
    EXPECT_EQ(first["declared_model"], "model-d");
    EXPECT_EQ(first["observed_model"], "model-o");
    EXPECT_EQ(first["receipt_sha256"].get<std::string>().size(), 64u);

    const JSON& packet = out["strategy_packet"];
    EXPECT_EQ(packet.size(), 9u);
    EXPECT_EQ(packet["schema"], "lean-ir-mcii.strategy.v1");
    EXPECT_EQ(packet["mode"], "analysis");
    EXPECT_EQ(packet["audience"], "투자자");
    EXPECT_EQ(packet["sources"],
              JSON::parse(R"([{"id":"S1","kind":"user_statement","locator":"Studio 사용자 입력"}])"));
    EXPECT_EQ(packet["canvas"], canvasReply()["canvas"]);
    EXPECT_EQ(packet["mcii"], mciiReply()["mcii"]);
    EXPECT_EQ(out["investor_questions"], irReply()["investor_questions"]);

    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_TRUE(prompts[0].starts_with("역할: canvas. "));
    // With no earlier results, the material is followed by an empty line and then by the skill
    // text.
    EXPECT_NE(prompts[0].find("[사용자 자료 S1]\n" + command().material() + "\n\n[공유 스킬 정본]\n[SKILL.md]\n"),
              std::string::npos);
    // Earlier results are passed on in compact, sorted form: stage two gets the canvas, stage
    // three the canvas and then the ir result, both placed ahead of the skill text.
    const std::string canvasBlock = "[canvas 결과]\n" + PlatformJSON::compactSorted(canvasReply());
    const std::string irBlock = "[ir 결과]\n" + PlatformJSON::compactSorted(irReply());
    EXPECT_NE(prompts[1].find(command().material() + "\n" + canvasBlock + "\n[공유 스킬 정본]\n"), std::string::npos);
    EXPECT_NE(prompts[2].find(canvasBlock + "\n" + irBlock + "\n[공유 스킬 정본]\n"), std::string::npos);
}

// In the mode "slide_spec" the packet also carries the slides.
TEST_F(StrategyWorkflowTest, SlideSpecPacketHasTenKeys) {
    const NativeStudioTaskCompletion done = run(workflow(), "slide_spec");
    // A stopped run has no packet in its record, so there is nothing to compare after a failure.
    ASSERT_EQ(done.state, "succeeded");
    const JSON packet = record(done)["strategy_packet"];
    // The nine keys of an analysis packet plus slides.
    EXPECT_EQ(packet.size(), 10u);
    EXPECT_EQ(packet["slides"], mciiReply(true)["slides"]);
}

// Every stop returns a six-key failure record (seven with packet errors) with what was gathered
// so far and the state that names the stop.
TEST_F(StrategyWorkflowTest, StopTable) {
    const auto reject = [](const std::string& stage) {
        // A plain exception, not a cancellation, so the run ends as blocked.
        if (stage == "T-canvas") throw std::runtime_error("refused");
    };
    // Describes how a run is disturbed and what its record must then hold. An accepted reply is
    // kept as a parsed object, one that was turned down as its raw text.
    struct Row {
        const char* label;
        std::function<void()> setup;
        std::string state;
        std::string reason;
        std::vector<std::string> evidenceRoles;
        std::vector<std::string> objectCandidates; // roles whose candidate is the parsed object
        std::vector<std::string> rawCandidates;    // roles whose candidate is the raw text
        bool fixture = false;
    };
    const std::vector<Row> rows{
        {"first approval refused", [&] { onAuthorize = reject; }, "blocked", approvalReason, {}, {}, {}},
        {"cancelled while stage two awaits approval",
         [&] {
             onAuthorize = [&](const std::string& stage) {
                 // The canvas stage is let through first. With one stage done the state is
                 // cancelled; with none done it is cancelled_before_start.
                 if (stage != "T-ir") return;
                 cancel.request_stop();
                 fail(CancellationError::cancelled);
             };
         },
         "cancelled",
         "작업이 취소되었습니다.",
         {"canvas"},
         {"canvas"},
         {}},
        {"cancelled before the first approval",
         [&] { onAuthorize = [&](const std::string&) { fail(CancellationError::cancelled); }; },
         "cancelled_before_start",
         "작업이 취소되었습니다.",
         {},
         {},
         {}},
        {"cancelled in the preparation",
         [&] {
             prepare = [&](const std::string& prompt) {
                 // Stops the token but returns the prompt as usual, so the workflow has to notice
                 // the stop by itself.
                 cancel.request_stop();
                 return prompt;
             };
         },
         "cancelled_before_start",
         "작업이 취소되었습니다.",
         {},
         {},
         {}},
        {"SKILL.md edited during an approval",
         [&] { onAuthorize = [&](const std::string&) { editSkill(); }; },
         "blocked",
         approvalReason,
         {},
         {},
         {}},
        {"SKILL.md edited after an accepted reply",
         [&] { onComplete = [&](NativeStudioTaskCompletion&, const std::string&) { editSkill(); }; },
         "blocked",
         changedReason,
         {"canvas"},
         {"canvas"},
         {}},
        {"no receipt",
         [&] { onComplete = [](NativeStudioTaskCompletion& done, const std::string&) { done.receipt.reset(); }; },
         "failed",
         "canvas 단계의 실행 영수증이 없습니다.",
         {"canvas"},
         {},
         {"canvas"}},
        {"receipt over another prompt",
         [&] {
             onComplete = [](NativeStudioTaskCompletion& done, const std::string&) {
                 // The receipt is present and well formed but covers a different text, which
                 // separates this case from the missing receipt.
                 done.receipt->inputSHA256 = sha256Hex("another prompt");
             };
         },
         "failed",
         "canvas 단계의 입력 영수증 해시가 다릅니다.",
         {"canvas"},
         {},
         {"canvas"}},
        {"stage not confirmed terminated",
         [&] {
             onComplete = [](NativeStudioTaskCompletion& done, const std::string& stage) {
                 // The canvas stage stays good and keeps its parsed candidate. The state set here
                 // becomes the state of the whole run.
                 if (stage == "T-ir") done.state = "termination_unconfirmed";
             };
         },
         "termination_unconfirmed",
         "ir 단계가 끝나지 않았습니다.",
         {"canvas", "ir"},
         {"canvas"},
         {"ir"}},
        {"another stage's task id",
         [&] { onComplete = [](NativeStudioTaskCompletion& done, const std::string&) { done.taskID = "T-ir"; }; },
         "failed",
         "canvas 단계의 작업 ID나 provider가 다릅니다.",
         {"canvas"},
         {},
         {"canvas"}},
        {"a reply that is a list",
         [&] { onComplete = [](NativeStudioTaskCompletion& done, const std::string&) { done.text = "[]"; }; },
         "failed",
         "canvas 단계의 JSON 구조나 출처 ID가 잘못되었습니다.",
         {"canvas"},
         {},
         {"canvas"}},
        {"a reply of 4,097 bytes",
         [&] {
             onComplete = [](NativeStudioTaskCompletion& done, const std::string&) {
                 // Trailing blanks keep the reply valid JSON, so its length of 4,097 bytes is the
                 // sole reason for refusal. The good reply must be shorter than that, or the
                 // subtraction would wrap around.
                 done.text += std::string(4'097 - done.text.size(), ' ');
             };
         },
         "failed",
         "canvas 단계의 JSON 구조나 출처 ID가 잘못되었습니다.",
         {"canvas"},
         {},
         {"canvas"}},
        {"prepared prompt of 32,769 bytes",
         [&] { prepare = [](const std::string&) { return std::string(32'769, 'p'); }; },
         "blocked",
         "단계 입력이 실행 한도를 넘었거나 비어 있습니다.",
         {},
         {},
         {}},
        {"fixture without receipt passes",
         [&] { onComplete = [](NativeStudioTaskCompletion& done, const std::string&) { done.receipt.reset(); }; },
         "succeeded",
         "",
         {},
         {},
         {},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A stop request cannot be taken back, so a row that cancelled needs a new source after
        // it.
        cancel = CancellationSource();
        prepare = [](const std::string& prompt) { return prompt; };
        onAuthorize = [](const std::string&) {};
        onComplete = [](NativeStudioTaskCompletion&, const std::string&) {};
        authorized.clear();
        // Writes SKILL.md again after rows that edited it; the row's own setup has to come later
        // or it would be undone.
        SetUp();
        row.setup();
        Workflow made = workflow();
        // Set before the run. The row without a receipt makes the same change with this flag off
        // and expects failed.
        made.allowUnreceiptedFixture = row.fixture;
        const NativeStudioTaskCompletion done = run(made);
        EXPECT_EQ(done.state, row.state);
        const JSON out = record(done);
        if (row.fixture) {
            for (const JSON& entry : out["stage_evidence"]) {
                EXPECT_EQ(entry["receipt_present"], false);
                for (const char* key : {"receipt_sha256", "declared_model", "observed_model", "receipt_input_sha256"}) {
                    // The keys stay in the evidence with empty text when there is no receipt.
                    EXPECT_EQ(entry[key], "");
                }
            }
            // This row succeeded, so its record has another shape and the failure checks below do
            // not apply.
            continue;
        }
        EXPECT_EQ(out.size(), 6u);
        EXPECT_EQ(out["schema"], "tavrix.lean_ir_mcii_workflow.v1");
        EXPECT_EQ(out["reason"], row.reason);
        EXPECT_EQ(out["automatic_retry"], false);
        EXPECT_EQ(out["provider_outcome_verified"], false);
        std::vector<std::string> roles;
        for (const JSON& entry : out["stage_evidence"])
            roles.push_back(entry["role"]);
        EXPECT_EQ(roles, row.evidenceRoles);
        // Together with the type checks below, this rules out candidates for stages the row does
        // not name.
        EXPECT_EQ(out["candidates"].size(), row.objectCandidates.size() + row.rawCandidates.size());
        for (const std::string& role : row.objectCandidates)
            EXPECT_TRUE(out["candidates"][role].is_object());
        for (const std::string& role : row.rawCandidates)
            EXPECT_TRUE(out["candidates"][role].is_string());
        // An oversized prompt must be stopped before anyone is asked to approve it.
        if (std::string(row.label) == "prepared prompt of 32,769 bytes") {
            EXPECT_TRUE(authorized.empty());
        }
    }
}

// Cancelled during the first reading: no stage was asked for.
TEST_F(StrategyWorkflowTest, CancelledBeforeStart) {
    // The stop is requested before the run starts, so the first reading already meets it. The
    // result is the six-key record, not the one-key record of an unreadable skill.
    cancel.request_stop();
    const NativeStudioTaskCompletion done = run();
    EXPECT_EQ(done.state, "cancelled_before_start");
    EXPECT_EQ(record(done).size(), 6u);
    EXPECT_EQ(record(done)["reason"], "작업이 취소되었습니다.");
    EXPECT_TRUE(authorized.empty());
}

// A system call failing anywhere in a reading refuses it with the reader's own typed errors and
// leaves no descriptor open; in the first reading of a run it gives the one-key "blocked" record.
TEST_F(StrategyWorkflowTest, EveryFailingSystemCallRefusesTheReading) {
    if (test::leftOutWithoutFaultHook()) return;
    const Workflow made = workflow();
    // Counted before any fault is set, as the level that each refused reading must return to.
    const std::size_t before = test::openDescriptorCount();
    // Has no upper bound: the loop ends at the first number beyond the calls a reading makes. If a
    // reading made 40 calls, round 41 would fire no fault and leave the loop.
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        bool refused = false;
        {
            // Limited to the inner block so that the fault is no longer in force when the
            // descriptors are counted.
            fault::Scope scope(nth, EIO);
            try {
                (void)Source::read(made, {});
            } catch (const Error<NativeLeanIRMCIIError>&) {
                // These two error types are the accepted ones; anything else leaves the loop as an
                // exception and fails the test.
                refused = true;
            } catch (const Error<ChosenFolderError>&) {
                refused = true;
            }
            if (!fault::fired()) {
                // With no fault fired, the reading must have gone through undisturbed.
                EXPECT_FALSE(refused);
                break;
            }
        }
        EXPECT_TRUE(refused);
        EXPECT_EQ(test::openDescriptorCount(), before);
    }
    NativeStudioTaskCompletion done;
    {
        fault::Scope scope(1, EIO);
        // The first call of a run falls into its first reading. The result is declared outside the
        // block so it can be checked after the fault is gone.
        done = run();
    }
    EXPECT_EQ(done.state, "blocked");
    EXPECT_EQ(record(done), (JSON{{"reason", blockedReading}}));
}

// An attached skill must be the strategy skill at the workflow's URL with the digest read.
TEST_F(StrategyWorkflowTest, AttachedSelectionIsChecked) {
    // The source is the parent directory, in which the strategy skill is one entry.
    const auto sources = std::vector<NativeSkillCatalog::Source>{
        NativeSkillCatalog::Source::folder(NativeSkillCatalog::Kind::configured, sandbox.work() / "skills")};
    // The catalog needs a header that names the skill. It must be on disk before the scan, because
    // the selection keeps what the scan found.
    documents["SKILL.md"] = "---\nname: lean-ir-mcii-strategy\ndescription: d\n---\nbody\n";
    writeSkill();
    const auto snapshot = NativeSkillCatalog::scan(sources);
    ASSERT_EQ(snapshot.entries.size(), 1u);
    const NativeSkillCatalog::Selection selection(snapshot.entries[0]);

    Workflow attached(url(), selection);
    EXPECT_NO_THROW((void)Source::read(attached, {}));
    EXPECT_EQ(run(attached).state, "succeeded");

    NativeSkillCatalog::Selection renamed = selection;
    // Everything else still matches the files, so the name alone causes the refusal.
    renamed.name = "other";
    test::expectThrowCase([&] { (void)Source::read(Workflow(url(), renamed), {}); },
                          NativeLeanIRMCIIError::changedSkill, std::nullopt);
    // The selection was made from the earlier text, so the skill on disk no longer matches it.
    // Read directly this throws; in a run it becomes the blocked record.
    editSkill();
    EXPECT_ANY_THROW((void)Source::read(attached, {}));
    EXPECT_EQ(record(run(attached)), (JSON{{"reason", blockedReading}}));
}

// A skill URL that is not a plain file URL of a standard "SKILL.md" path is missingSkill.
TEST_F(StrategyWorkflowTest, SkillURLMustNameSKILLmd) {
    // In turn: a slash after the file name, another file name, a dot segment in the path, and a
    // scheme other than file.
    for (const std::string& bad : {url() + "/", FileURL::encode(folder() / "README.md"),
                                   FileURL::encode(folder()) + "/./SKILL.md", std::string("https://x/SKILL.md")}) {
        SCOPED_TRACE(bad);
        // The workflow is built inside the function, so the error counts whether it comes from the
        // constructor or from the reading.
        test::expectThrowCase([&] { (void)Source::read(Workflow(bad, std::nullopt), {}); },
                              NativeLeanIRMCIIError::missingSkill, std::nullopt);
    }
}

// The skill shipped with the application is found among the bundled skills, reads whole and
// yields reading options.
TEST(StrategySkillShipped, ReadsWholeAndYieldsReadingOptions) {
    test::TestSandbox sandbox;
    const auto resources = NativeSkillCatalog::applicationResources();
    ASSERT_TRUE(resources);
    const fs::path skills = *resources / "tavrix-runtime" / "skills";
    const fs::path folder = skills / "lean-ir-mcii-strategy";
    const std::vector<NativeSkillCatalog::Source> sources{
        NativeSkillCatalog::Source::folder(NativeSkillCatalog::Kind::bundled, skills)};
    const auto snapshot = NativeSkillCatalog::scan(sources);
    // Expects exactly one skill in the bundled directory; shipping another one means changing this
    // number.
    ASSERT_EQ(snapshot.entries.size(), 1u);
    EXPECT_TRUE(snapshot.issues.empty());
    const NativeSkillCatalog::Selection selection(snapshot.entries[0]);
    EXPECT_EQ(selection.name, "lean-ir-mcii-strategy");

    const Workflow workflow(FileURL::encode(folder / "SKILL.md"), selection);
    const Source::Bundle bundle = Source::read(workflow, {});
    EXPECT_EQ(bundle.documentSHA256.size(), 7u);
    std::size_t total = 0;
    for (const std::string_view path : Source::documents) {
        total += test::readFile(folder / path).size();
    }
    // The shipped documents must fit the same limit that the reading table tests at its edge, so
    // longer texts can break this test.
    EXPECT_LE(total, 23'804u);
    EXPECT_TRUE(bundle.skillText.starts_with("[SKILL.md]\n---\nname: lean-ir-mcii-strategy\n"));

    const auto options = NativeSkillSourceBinding::readingOptions(selection, sources);
    // Two separate routes to the manifest, the workflow's reader and the source binding, must
    // arrive at the same digest.
    EXPECT_EQ(options.manifestSHA256, bundle.documentSHA256.at("references/reading-manifest.json"));
    // The shipped manifest has conditional documents, unlike the standard one built for the
    // sandbox tests.
    EXPECT_FALSE(options.conditionalDocuments.empty());
}

} // namespace
} // namespace tavrix
