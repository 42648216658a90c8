// Contract blocks and handoff packets: finding a block exactly once, the block rules, the contract
// digest, the packet checks of both versions and the evidence binding.
#include "runtime/bridge/NativeTaskExecutionSnapshot.hpp"
#include "runtime/bridge/NativeTaskHandoffPacket.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "support/SessionBridgeRepository.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tavrix::NativeTaskHandoffPacketTests {
namespace {

namespace Packet = NativeTaskHandoffPacket;
using Failure = NativeTaskHandoff::Failure;
using Repo = test::SessionBridgeRepository;
using nlohmann::json;

// The smallest work contract that passes: BlockRules removes each of these three keys in turn and
// expects a refusal. More keys are allowed, as the shipped contract shows.
const json W = json::parse(
    R"({"schema":"tavrix.work_contract.v1","authority":"existing_scope_grants_only","instruction_is_grant":false})");
// Gemini is left out on purpose of the tests below: BlockRules first expects a refusal for the
// unlisted host and then adds it.
const json H = json::parse(
    R"({"authority":"existing_scope_grants_only","hosts":{"codex":{"hook_event":"UserPromptSubmit"},"claude":{"hook_event":"UserPromptSubmit"}}})");

// Failures come in three kinds, which the tests keep apart: Failure::invalidContract when the
// fenced section cannot be found exactly once, NativeJSONSettingError when its body is not an
// acceptable object, and NativeHandoffJSONInvalid for a number form that is not supported.
json block(const std::string& text, std::string_view name) { return Packet::block(asBytes(text), name); }

// The digest of the two blocks read from their files; order and text outside them do not count.
TEST(NativeTaskHandoffPacket, ContractDigest) {
    // A fixed value, not one computed by the code under test, so a change in the canonical form
    // shows up here. Editing W or H means working it out anew.
    const std::string expected = "46c907b378e8d1165eec95d9de210c0f686f4c3fe8109c5977a44aa5b3d01f1f";
    const json work = block(Repo::contractText("tavrix-work-contract", W), "tavrix-work-contract");
    const json hosts = block(Repo::contractText("tavrix-host-integration", H), "tavrix-host-integration");
    EXPECT_EQ(Packet::contractDigest(work, hosts), expected);

    // The same three keys in another order, with extra blanks and a line break, between unrelated
    // lines of which one ends in CRLF. An equal digest shows that it is taken over the parsed
    // value and not over the file's text.
    const std::string reordered = "Other words.\r\n\n```tavrix-work-contract\n"
                                  R"({ "instruction_is_grant" : false,
  "authority":"existing_scope_grants_only",   "schema":"tavrix.work_contract.v1" })"
                                  "\n```\ntrailing text\n";
    EXPECT_EQ(Packet::contractDigest(block(reordered, "tavrix-work-contract"), hosts), expected);

    // The digest covers the whole block, so even a key that no check reads makes it another
    // contract.
    json more = W;
    more["extra"] = 1;
    EXPECT_NE(Packet::contractDigest(more, hosts), expected);
    // A nested value in the second block counts as well; the digest binds both blocks, not just
    // the work contract.
    json edited = H;
    edited["hosts"]["claude"]["hook_event"] = "Stop";
    EXPECT_NE(Packet::contractDigest(W, edited), expected);
}

// A block is the one fenced section whose opening line is exactly the backticks and the name.
TEST(NativeTaskHandoffPacket, FindingBlocks) {
    // The body is valid JSON on one line, so the refusals in the table come from the text around
    // it.
    const std::string body = W.dump();
    const std::string name = "tavrix-work-contract";
    // Two identical blocks are still refused, since the reader does not choose between them. The
    // name with an added "s" would slip through a mere prefix comparison. In the last row the bad
    // byte follows a complete block, which shows that the whole text must be UTF-8 and not only
    // the block.
    const struct {
        const char* label;
        std::string text;
    } refused[] = {
        {"space after the name", "```" + name + " \n" + body + "\n```\n"},
        {"block twice", "```" + name + "\n" + body + "\n```\n\n```" + name + "\n" + body + "\n```\n"},
        {"no block", "# nothing here\n"},
        {"not at a line start", "x```" + name + "\n" + body + "\n```\n"},
        {"no closing fence", "```" + name + "\n" + body + "\n"},
        {"other name", "```tavrix-work-contracts\n" + body + "\n```\n"},
        {"not UTF-8", "```" + name + "\n" + body + "\n```\n\xff"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)block(row.text, name), Failure::invalidContract);
    }
    // Text before the block is fine, and the closing fence may end the file without a line break.
    EXPECT_EQ(block("intro\n```" + name + "\n" + body + "\n```", name), W);
    // The body ends at the first line that starts with the backticks.
    EXPECT_THROW_CASE((void)block("```" + name + "\n{\n```\n\"a\":1}\n```\n", name), NativeJSONSettingError::invalid);
    // The reader's refusals pass through.
    EXPECT_THROW_CASE((void)block("```" + name + "\n[1]\n```\n", name), NativeJSONSettingError::invalid);
    // 1.5 is valid JSON, yet fractions are not supported here, so this error has a type of its own
    // and is not reported as a malformed body.
    EXPECT_THROW_CASE((void)block("```" + name + "\n{\"a\":1.5}\n```\n", name),
                      NativeHandoffJSONInvalid::unsupportedNumber);
    // Nesting is bounded before anything recurses over it.
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The brackets balance, so this is well-formed JSON and not a syntax error. Code that recursed
    // once per level would need 100000 stack frames for it.
    EXPECT_THROW_CASE((void)block("```" + name + "\n" + deep + "\n```\n", name), NativeJSONSettingError::invalid);
}

// The rules of each block; Gemini's own hook event.
TEST(NativeTaskHandoffPacket, BlockRules) {
    EXPECT_NO_THROW(Packet::checkWorkContract(W));
    // Removing one key at a time from a fresh copy shows that each is required on its own.
    for (const char* key : {"schema", "authority", "instruction_is_grant"}) {
        SCOPED_TRACE(key);
        json missing = W;
        missing.erase(key);
        EXPECT_THROW_CASE(Packet::checkWorkContract(missing), Failure::invalidContract);
    }
    // The number 0 is not the boolean false, so the check has to respect the JSON type and not
    // just whether the value counts as false.
    json zero = W;
    zero["instruction_is_grant"] = 0;
    EXPECT_THROW_CASE(Packet::checkWorkContract(zero), Failure::invalidContract);

    EXPECT_NO_THROW(Packet::checkHostIntegration(H, "codex"));
    EXPECT_THROW_CASE(Packet::checkHostIntegration(H, "gemini"), Failure::invalidContract);
    json gemini = H;
    // The event that is right for Codex is wrong for Gemini, and the Codex case below tests the
    // reverse. The expected event therefore depends on the host asked about, not on a shared list
    // of allowed names.
    gemini["hosts"]["gemini"] = {{"hook_event", "UserPromptSubmit"}};
    EXPECT_THROW_CASE(Packet::checkHostIntegration(gemini, "gemini"), Failure::invalidContract);
    gemini["hosts"]["gemini"]["hook_event"] = "BeforeAgent";
    EXPECT_NO_THROW(Packet::checkHostIntegration(gemini, "gemini"));
    json codex = H;
    codex["hosts"]["codex"]["hook_event"] = "BeforeAgent";
    EXPECT_THROW_CASE(Packet::checkHostIntegration(codex, "codex"), Failure::invalidContract);
    json authority = H;
    // The Codex entry stays valid, so the authority alone causes the refusal.
    authority["authority"] = "all";
    EXPECT_THROW_CASE(Packet::checkHostIntegration(authority, "codex"), Failure::invalidContract);
}

// The contract files shipped with the runtime hold one valid block each, for every host.
TEST(NativeTaskHandoffPacket, ShippedContractsPass) {
    // Reads the real source tree and not a sandbox, so an edit to the shipped contract files can
    // fail this test.
    const std::filesystem::path folder = std::filesystem::path(TAVRIX_TEST_SOURCE_DIR) / "resources/tavrix-runtime";
    const json hosts = block(test::readFile(folder / "AGENTS.md"), Packet::hostIntegrationBlock);
    const json work = block(test::readFile(folder / "SYSTEM_CONTRACT.md"), Packet::workContractBlock);
    EXPECT_NO_THROW(Packet::checkWorkContract(work));
    for (const char* host : {"codex", "claude", "gemini"}) {
        SCOPED_TRACE(host);
        EXPECT_NO_THROW(Packet::checkHostIntegration(hosts, host));
        // Asks more than the check does: the hosts in H have no "delivery" and still pass. The
        // same goes for "axiom" and "conditions" below, which W lacks.
        EXPECT_TRUE(hosts["hosts"][host]["delivery"].is_string());
    }
    EXPECT_TRUE(work["axiom"].is_string());
    EXPECT_TRUE(work.contains("conditions"));
    // Only the length is compared, so the shipped wording can change without a new expected digest
    // here.
    EXPECT_EQ(Packet::contractDigest(work, hosts).size(), 64U);
}

// Gives each test its own repository inside the sandbox, from which the packets and the expected
// contract digest both come.
class NativeTaskHandoffPacketCheck : public test::SandboxTest {
  protected:
    Repo repo{sandbox.work() / "repo"};
    // A made-up digest in valid form. It is enough because these tests judge the packet alone and
    // never compare it with a file's contents.
    std::map<std::string, std::string> evidence{{"evidence/a.txt", std::string(64, 'e')}};

    // The contract and the source host "codex" are fixed here; the rows "other contract" and
    // "other source host" work by departing from them.
    Packet::Packet check(const json& packet) const { return Packet::check(packet, repo.contractSHA256(), "codex"); }
};

// Both versions give their texts as written; v2 adds the snapshot's task states.
TEST_F(NativeTaskHandoffPacketCheck, BothVersionsPass) {
    // Several freedoms at once: outer spaces in a text are kept, pending may be empty although
    // scope and constraints may not, an unknown key is ignored, and host_received may be present
    // as false, which v2 refuses.
    json v1 = repo.packetV1(evidence);
    v1["goal"] = " goal ";
    v1["pending"] = json::array();
    v1["note"] = "not read";
    v1["host_received"] = false;
    const Packet::Packet first = check(v1);
    EXPECT_EQ(first.version, 1);
    EXPECT_EQ(first.goal, " goal ");
    EXPECT_EQ(first.taskID, "task-1");
    EXPECT_TRUE(first.pending.empty());
    EXPECT_TRUE(first.taskStates.empty());

    // The state comes from the snapshot inside the packet, which is validated on the way; a v1
    // packet has none, hence the empty map above.
    const Packet::Packet second = check(repo.packetV2(evidence));
    EXPECT_EQ(second.version, 2);
    EXPECT_EQ(second.taskStates, (std::map<std::string, std::string>{{"step-1", "pending"}}));
    EXPECT_EQ(second.scope, std::vector<std::string>{"src/parser"});
}

// Every packet rule refuses on its own.
TEST_F(NativeTaskHandoffPacketCheck, PacketFaults) {
    // Both helpers change a fresh packet, so no row sees the change of another. The rows edit
    // top-level keys only, which leaves the seal of the embedded v2 snapshot intact.
    const auto v1 = [&](const std::function<void(json&)>& change) {
        json packet = repo.packetV1(evidence);
        change(packet);
        return packet;
    };
    const auto v2 = [&](const std::function<void(json&)>& change) {
        json packet = repo.packetV2(evidence);
        change(packet);
        return packet;
    };
    // An execution_state of null is still refused in v1: its presence is what counts. Texts made
    // up only of spaces, tabs or line breaks count as empty, although outer spaces around real
    // words are kept.
    const struct {
        const char* label;
        json packet;
    } rows[] = {
        {"v2 with host_received false", v2([](json& p) { p["host_received"] = false; })},
        {"v2 without project", v2([](json& p) { p.erase("project_id"); })},
        {"v2 without snapshot", v2([](json& p) { p.erase("execution_state"); })},
        {"v1 with host_received true", v1([](json& p) { p["host_received"] = true; })},
        {"v1 with instruction_is_grant 0", v1([](json& p) { p["instruction_is_grant"] = 0; })},
        {"v1 with execution_state", v1([](json& p) { p["execution_state"] = nullptr; })},
        {"goal of spaces", v1([](json& p) { p["goal"] = "   "; })},
        {"goal of line breaks", v1([](json& p) { p["goal"] = "\n\t"; })},
        {"task id missing", v1([](json& p) { p.erase("task_id"); })},
        {"next action a number", v1([](json& p) { p["next_action"] = 1; })},
        {"empty scope", v1([](json& p) { p["scope"] = json::array(); })},
        {"empty constraints", v1([](json& p) { p["constraints"] = json::array(); })},
        {"blank completed entry", v1([](json& p) { p["completed"] = {" "}; })},
        {"pending not a list", v1([](json& p) { p["pending"] = "x"; })},
        {"other schema", v1([](json& p) { p["schema"] = "tavrix.task_handoff.v3"; })},
        {"other contract", v1([](json& p) { p["contract_sha256"] = std::string(64, '0'); })},
        {"other authority", v1([](json& p) { p["authority"] = "all"; })},
        {"other source host", v1([](json& p) { p["source_host"] = "claude"; })},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)check(row.packet), Failure::invalidPacket);
    }
    // The snapshot's own refusal passes through.
    EXPECT_THROW_CASE((void)check(v2([](json& p) { p["project_id"] = "project-2"; })),
                      NativeTaskExecutionSnapshotError::invalidState);
}

// The packet's evidence must be exactly the selection, 1 to 16 entries with digests.
TEST_F(NativeTaskHandoffPacketCheck, EvidenceBinding) {
    const std::vector<std::string> selected = {"evidence/a.txt"};
    json packet = repo.packetV1(evidence);
    const auto entries = Packet::evidence(packet, selected);
    // An assertion that stops the test, because the next line reads the first entry.
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].path, "evidence/a.txt");

    // A selected path that the packet does not name is a mismatch, even though everything the
    // packet names was selected.
    EXPECT_THROW_CASE((void)Packet::evidence(packet, {"evidence/a.txt", "evidence/b.txt"}), Failure::bindingMismatch);
    EXPECT_THROW_CASE((void)Packet::evidence(packet, {"evidence/b.txt"}), Failure::bindingMismatch);
    // An entry without a path is reported as a mismatch, whereas an entry with a bad digest,
    // below, makes the packet invalid.
    json noPath = packet;
    noPath["evidence"][0].erase("path");
    EXPECT_THROW_CASE((void)Packet::evidence(noPath, selected), Failure::bindingMismatch);
    json badDigest = packet;
    // Upper-case hex is refused and not folded to lower case.
    badDigest["evidence"][0]["sha256"] = std::string(64, 'E');
    EXPECT_THROW_CASE((void)Packet::evidence(badDigest, selected), Failure::invalidPacket);
    json none = packet;
    none.erase("evidence");
    EXPECT_THROW_CASE((void)Packet::evidence(none, selected), Failure::invalidPacket);
    // One entry above the limit of 16. The expected case is that of the count, not the
    // bindingMismatch of a differing selection.
    json seventeen = packet;
    seventeen["evidence"] = json::array();
    for (int i = 0; i < 17; ++i) {
        seventeen["evidence"].push_back({{"path", "evidence/a.txt"}, {"sha256", std::string(64, 'e')}});
    }
    EXPECT_THROW_CASE((void)Packet::evidence(seventeen, selected), Failure::invalidPacket);
    // Packet and selection agree on ".env", so the binding holds and the path rule itself refuses;
    // its ChosenFolderError reaches the caller unchanged.
    json unsafe = packet;
    unsafe["evidence"][0]["path"] = ".env";
    EXPECT_THROW_CASE((void)Packet::evidence(unsafe, {".env"}), ChosenFolderError::unsafePath);
}

} // namespace
} // namespace tavrix::NativeTaskHandoffPacketTests
