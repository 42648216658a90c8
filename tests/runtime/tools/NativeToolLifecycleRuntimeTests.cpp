// The tool lifecycle runtime: planning, one use through the registered handler as a receipt of
// digests, improvement proposals from receipts and source holds, the approved revision preview,
// routing to an agent and skill review and the review request text.
#include "runtime/tools/NativeToolLifecycleRuntime.hpp"
#include "support/TestSandbox.hpp"
#include "support/tools/ToolLifecycleTestValues.hpp"

#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::NativeToolLifecycleRuntimeTests {
namespace {

namespace Runtime = NativeToolLifecycleRuntime;
using Err = NativeToolLifecycleError;
using Receipt = NativeToolLifecycleReceipt;
using Evidence = NativeToolLifecycleSourceHoldEvidence;
using test::approvedRevision;
using test::panelSpec;

// The constructor sets no upper limit on a revision, so this value is accepted. Adding 1 to it
// overflows a signed integer, which is undefined behaviour in C++, so the runtime must check
// before it counts on.
constexpr std::int64_t kLastRevision = std::numeric_limits<std::int64_t>::max();
// Expected as the output digest of a failed use, where the handler's output did not fit the spec.
const std::string kEmptyMapDigest = "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a";
// The tool digest of panelSpec() with its default arguments, which is revision 1. Changing those
// defaults in the support header breaks every test that uses this value.
const std::string kPanelDigest = "fad95ac8ddc4ae01442460fc03edb53afc8bfa6267ab83b56e0669d9a4722daf";
// The digest of the same spec at revision 2, so it is what an approved change of the panel spec
// must lead to.
const std::string kRevisedDigest = "8c03e805b8697c04c885d66e88eee122b9f9abd0b4036e45fdfd3231209d0c67";

// Built by hand and not through use(), so tests can also give a status such as "Succeeded" that
// differs only in case. Nothing but the status varies.
Receipt receiptWithStatus(const std::string& status) {
    return Receipt::make(status, std::nullopt, "normalize_text", kPanelDigest, std::nullopt, std::nullopt, {});
}

// The argument is the predecessor: approvedRevision() moves it on by one, so the default gives a
// stored revision 2 that fits the plan of revision 1. The digest of "token" has the form routing
// asks for, 64 lower-case hex digits, although it does not come from the proposal's identifier.
NativeToolLifecycleStoredRevision storedRevision(const NativeToolLifecycleSpec& spec = panelSpec()) {
    return NativeToolLifecycleStoredRevision::make(approvedRevision(spec),
                                                   NativeToolLifecycleDigest::approvalToken("token"));
}

// The registered tool with its own request: a receipt of digests, only the handler flag set.
TEST(ToolLifecycleUseTest, RegisteredToolSucceeds) {
    // Capitals, leading blanks and a line feed make sure that the handler has something to change,
    // so an output passed through untouched would give another digest.
    const Receipt receipt = Runtime::use(panelSpec(), {{"text", "  Hello World\n"}});
    EXPECT_EQ(receipt.schema, "tavrix.tool_lifecycle_receipt.v1");
    EXPECT_EQ(receipt.status, "succeeded");
    EXPECT_FALSE(receipt.reason.has_value());
    EXPECT_EQ(receipt.toolID, "normalize_text");
    EXPECT_EQ(receipt.toolDigest, kPanelDigest);
    EXPECT_EQ(receipt.requestDigest, "cefa2114e296e148e02f5b40a773a5307457f2333bd8df1fdd080bc832df4995");
    EXPECT_EQ(receipt.outputDigest, "446cb886f7dad8c257ac521c925fc4b58cbe31239b76b05e8ef7b427f69162ae");
    // The literal above fixes the bytes, and this line shows which output they stand for. The
    // receipt itself holds no text of the request or the result.
    EXPECT_EQ(receipt.outputDigest, NativeToolLifecycleDigest::map({{"normalized", "hello world"}}));
    // The designated initializer leaves the other flags at their defaults, so the comparison also
    // fails if use() sets one of them.
    EXPECT_EQ(receipt.boundary, NativeToolLifecycleBoundary{.registeredHandlerExecuted = true});
}

// Refusals and the failed output, each with the digests and flags its status allows.
TEST(ToolLifecycleUseTest, RefusalsAndFailures) {
    struct Row {
        const char* label;
        NativeToolLifecycleSpec spec;
        NativeToolLifecycleMap request;
        std::string status;
        std::optional<std::string> reason;
        // An empty value means that the request digest must be absent too, which holds for refused
        // uses.
        std::optional<std::string> outputDigest; // nothing: no request or output digest at all
    };
    // The request's keys must be exactly the spec's input fields, with none missing or extra, and
    // are compared as canonically equivalent text. The handler itself reads only "text": a spec
    // with the input field "input" is run, but the handler finds no text and gives an empty
    // "normalized". An output field other than "normalized" fails after the run, and the receipt
    // then carries the digest of an empty map in place of the real output's.
    const Row rows[] = {
        {"another key", panelSpec(), {{"other", "x"}}, "refused", "request_fields_do_not_match_tool_spec", {}},
        {"a key too many",
         panelSpec(),
         {{"text", "x"}, {"more", "y"}},
         "refused",
         "request_fields_do_not_match_tool_spec",
         {}},
        {"no key", panelSpec(), {}, "refused", "request_fields_do_not_match_tool_spec", {}},
        {"another tool", panelSpec(1, "other_tool"), {{"text", "x"}}, "refused", "tool_handler_not_registered", {}},
        {"output field result",
         panelSpec(1, "normalize_text", {"text"}, {"result"}),
         {{"text", "x"}},
         "failed",
         "handler_output_does_not_match_tool_spec",
         kEmptyMapDigest},
        {"input field without text",
         panelSpec(1, "normalize_text", {"input"}),
         {{"input", "X"}},
         "succeeded",
         std::nullopt,
         NativeToolLifecycleDigest::map({{"normalized", ""}})},
        {"keys canonically equal",
         panelSpec(1, "normalize_text", {"caf\u00e9"}),
         {{"cafe\u0301", "X"}},
         "succeeded",
         std::nullopt,
         NativeToolLifecycleDigest::map({{"normalized", ""}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const Receipt receipt = Runtime::use(row.spec, row.request);
        EXPECT_EQ(receipt.status, row.status);
        EXPECT_EQ(receipt.reason, row.reason);
        // The tool digest is present whatever the outcome, so even a refusal can be traced to the
        // exact spec.
        EXPECT_EQ(receipt.toolDigest, NativeToolLifecycleDigest::tool(row.spec));
        EXPECT_EQ(receipt.outputDigest, row.outputDigest);
        // A failed use counts as run: the handler was called and only its output was turned down.
        // So "failed" carries both digests and the handler flag, while "refused" carries neither
        // digest and leaves the flag off.
        const bool ran = row.status != "refused";
        EXPECT_EQ(receipt.requestDigest.has_value(), ran);
        if (ran) {
            EXPECT_EQ(receipt.requestDigest, NativeToolLifecycleDigest::map(row.request));
        }
        EXPECT_EQ(receipt.boundary, NativeToolLifecycleBoundary{.registeredHandlerExecuted = ran});
        // The written form must leave the keys out for a refused use and not write them as null.
        const auto written = receipt.toJSON();
        EXPECT_EQ(written.contains("requestDigest"), ran);
        EXPECT_EQ(written.contains("outputDigest"), ran);
    }
}

// The handler trims the platform's white space and line breaks and lower-cases with the full
// mapping, the same in every locale.
TEST(ToolLifecycleUseTest, HandlerText) {
    // The line separator U+2028 and the next-line control U+0085 lie outside ASCII, so a trim that
    // knows only ASCII blanks would leave them. The space between the two words stays.
    EXPECT_EQ(Runtime::normalizedText("\u2028\t  Hello World\r\n\u0085"), "hello world");
    // The dotted capital U+0130 becomes two scalars, "i" and the combining dot U+0307, so the
    // result can be longer than the input. A mapping of one character to one, or Turkish rules,
    // would give a different text.
    EXPECT_EQ(Runtime::normalizedText("\u00C0\u00C9 \u0130STANBUL \u0130"), "\u00E0\u00E9 i\u0307stanbul i\u0307");
    // The last letter becomes the ordinary small sigma U+03C3 and not the word-final form U+03C2.
    // A library that applies the final-sigma rule would change the text, and with it the output
    // digest.
    EXPECT_EQ(Runtime::normalizedText("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C3");
    // Text of blanks alone gives an empty string and not an error.
    EXPECT_EQ(Runtime::normalizedText(" \n "), "");
}

// A plan is ready exactly for the registered tool and never runs anything.
TEST(ToolLifecyclePlanTest, ReadyOnlyForTheRegisteredTool) {
    const auto ready = Runtime::plan(panelSpec());
    EXPECT_EQ(ready.schema, "tavrix.tool_lifecycle_plan.v1");
    EXPECT_EQ(ready.status, "ready");
    EXPECT_TRUE(ready.registeredHandler);
    EXPECT_EQ(ready.toolDigest, kPanelDigest);
    EXPECT_EQ(ready.tool, panelSpec());
    // A boundary equal to the default one shows that planning leaves the handler flag off, even
    // when the handler is there.
    EXPECT_EQ(ready.executionBoundary, NativeToolLifecycleBoundary{});
    EXPECT_EQ(ready.nextAuthority, "registered_handler_and_bounded_request_required");
    // An unknown tool still gets a plan, marked unavailable, and not an exception. A caller has to
    // look at the status or at registeredHandler.
    const auto other = Runtime::plan(panelSpec(1, "other_tool"));
    EXPECT_EQ(other.status, "unavailable");
    EXPECT_FALSE(other.registeredHandler);
    EXPECT_EQ(other.executionBoundary, NativeToolLifecycleBoundary{});
}

// Receipts into an improvement: no receipts is an error, success only changes nothing, any other
// status proposes the next revision's input contract.
TEST(ToolLifecycleProposeTest, FromReceipts) {
    EXPECT_THROW_CASE((void)Runtime::proposeImprovement(panelSpec(), {}), Err::invalidReceipts);
    // This evidence would bring a proposal if there were a receipt beside it. Evidence adds to
    // receipts and does not replace them, so the empty list is still refused.
    EXPECT_THROW_CASE(
        (void)Runtime::proposeImprovement(panelSpec(), {}, Evidence{"canonical_owner", true, "hold", 0, 0}),
        Err::invalidReceipts);

    const auto unchanged = Runtime::proposeImprovement(panelSpec(), {receiptWithStatus("succeeded")});
    EXPECT_EQ(unchanged.schema, "tavrix.tool_lifecycle_improvement.v1");
    EXPECT_EQ(unchanged.status, "no_change");
    // A use that succeeded leaves nothing to improve, so the proposal is absent and not an empty
    // record.
    EXPECT_FALSE(unchanged.proposal.has_value());
    EXPECT_EQ(unchanged.observedReceiptCount, 1);
    EXPECT_EQ(unchanged.nonSuccessCount, 0);

    // Only the exact text "succeeded" counts as success. Of these three receipts, "refused" and
    // "Succeeded" do not match it, which gives 3 observed and 2 without success.
    const auto improvement = Runtime::proposeImprovement(
        panelSpec(3), {receiptWithStatus("succeeded"), receiptWithStatus("refused"), receiptWithStatus("Succeeded")});
    EXPECT_EQ(improvement.status, "proposal_ready");
    EXPECT_EQ(improvement.toolID, "normalize_text");
    EXPECT_EQ(improvement.observedReceiptCount, 3);
    EXPECT_EQ(improvement.nonSuccessCount, 2);
    EXPECT_EQ(improvement.boundary, NativeToolLifecycleBoundary{});
    // Comparing the optional with a value fails when it is empty, so this checks presence as well.
    // The identifier names the next revision: 3 + 1 gives "r4".
    EXPECT_EQ(improvement.proposal,
              NativeToolLifecycleProposal::make("normalize_text-r4-input-contract", "normalize_text",
                                                "clarify_input_contract", "observed_non_success_receipt"));
}

// Source-hold evidence: a held source proposes even when every use succeeded.
TEST(ToolLifecycleProposeTest, WithSourceHoldEvidence) {
    struct Row {
        const char* label;
        Evidence evidence;
        std::string status;
        // An empty reason means that no proposal is expected at all.
        std::optional<std::string> reason;
    };
    const std::string held = "held_source_route_or_non_success_receipt";
    // A source counts as held only when everything agrees: one of the two accepted routes,
    // clarification required, the exact word "hold", and both counts at zero. Each "no_change" row
    // differs from the first row in one field, so each condition is shown to matter alone.
    const Row rows[] = {
        {"held, clarification route", {"clarification_required", true, "hold", 0, 0}, "proposal_ready", held},
        {"held, owner route", {"canonical_owner", true, "hold", 0, 0}, "proposal_ready", held},
        {"a ledger write", {"clarification_required", true, "hold", 0, 1}, "no_change", {}},
        {"an outside tool", {"clarification_required", true, "hold", 1, 0}, "no_change", {}},
        {"owner record route", {"canonical_owner_record", true, "hold", 0, 0}, "no_change", {}},
        {"no clarification", {"clarification_required", false, "hold", 0, 0}, "no_change", {}},
        {"not held", {"clarification_required", true, "not_requested", 0, 0}, "no_change", {}},
        {"capital Hold", {"clarification_required", true, "Hold", 0, 0}, "no_change", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The single receipt is a success, so a proposal in this loop can only come from the
        // evidence.
        const auto improvement =
            Runtime::proposeImprovement(panelSpec(), {receiptWithStatus("succeeded")}, row.evidence);
        EXPECT_EQ(improvement.status, row.status);
        // A mismatch ends the test here, since the comparison below makes sense only when proposal
        // and reason agree on being present.
        ASSERT_EQ(improvement.proposal.has_value(), row.reason.has_value());
        // Guards the dereference of row.reason below.
        if (!row.reason) continue;
        // With evidence, the identifier ends in "source-and-input-contract" and the kind names the
        // source too.
        EXPECT_EQ(improvement.proposal,
                  NativeToolLifecycleProposal::make("normalize_text-r2-source-and-input-contract", "normalize_text",
                                                    "clarify_input_and_source_contract", *row.reason));
    }
    // Not held, but a use failed.
    const auto failed = Runtime::proposeImprovement(panelSpec(), {receiptWithStatus("failed")},
                                                    Evidence{"clarification_required", true, "hold", 0, 1});
    ASSERT_TRUE(failed.proposal.has_value());
    // One ledger write means that the source is not held, so the reason is the plain one for
    // receipts.
    EXPECT_EQ(failed.proposal->reason, "observed_non_success_receipt");
    // The identifier still has the source form: passing evidence decides the identifier, while the
    // reason follows the actual cause.
    EXPECT_EQ(failed.proposal->proposalID, "normalize_text-r2-source-and-input-contract");
}

// The approved proposal's own identifier, exactly, gives the next revision's preview.
TEST(ToolLifecycleApplyTest, ApprovedRevision) {
    // The spec is at revision 1, so the proposal made for it has to carry "r2".
    const auto spec = panelSpec();
    const auto proposal = NativeToolLifecycleProposal::make("normalize_text-r2-input-contract", "normalize_text",
                                                            "clarify_input_contract", "observed_non_success_receipt");
    struct Row {
        const char* label;
        std::optional<NativeToolLifecycleProposal> proposal;
        std::optional<std::string> token;
    };
    // Every row must fail for want of approval. In the row with another tool's proposal the token
    // equals that proposal's identifier, so a matching token alone is not enough: the proposal
    // must belong to the spec's tool. The last two rows show that the token is compared as given,
    // without folding case or trimming.
    const Row refused[] = {
        {"no proposal", std::nullopt, "normalize_text-r2-input-contract"},
        {"another tool's proposal",
         NativeToolLifecycleProposal::make("other-r2-input-contract", "other", "clarify_input_contract", "x"),
         "other-r2-input-contract"},
        {"no token", proposal, std::nullopt},
        {"token in another case", proposal, "NORMALIZE_TEXT-r2-input-contract"},
        {"token with a space", proposal, "normalize_text-r2-input-contract "},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)Runtime::applyImprovement(spec, row.proposal, row.token), Err::approvalRequired);
    }

    // The same proposal as in the refused rows, now with its identifier repeated exactly.
    const auto revision = Runtime::applyImprovement(spec, proposal, "normalize_text-r2-input-contract");
    EXPECT_EQ(revision.schema, "tavrix.tool_lifecycle_revision.v1");
    EXPECT_EQ(revision.status, "approved_revision_preview");
    EXPECT_EQ(revision.nextAuthority, "owner_may_persist_after_separate_review");
    // The result is only a preview: applying returns a value and leaves the source and the host
    // unchanged.
    EXPECT_FALSE(revision.sourceOrHostMutated);
    EXPECT_EQ(revision.priorToolDigest, kPanelDigest);
    // The two digests link the revision to its predecessor. Routing later compares them with the
    // plan and with the revised tool.
    EXPECT_EQ(revision.revisedToolDigest, kRevisedDigest);
    // Equality with the panel spec at revision 2 shows that only the number moved on; the proposal
    // changes no field, purpose or operation.
    EXPECT_EQ(revision.revisedTool, panelSpec(2));
}

// A tool spec read from JSON is checked on the way: made sorted and trimmed, or refused.
TEST(ToolLifecycleApplyTest, ToolSpecFromJSON) {
    const auto proposal = NativeToolLifecycleProposal::make("normalize_text-r2-input-contract", "normalize_text",
                                                            "clarify_input_contract", "observed_non_success_receipt");
    auto document = panelSpec().toJSON();
    // Out of order on purpose. fromJSON keeps values as they stand, so any sorting seen later must
    // come from applyImprovement.
    document["inputFields"] = nlohmann::json::array({"text", "a"});
    document["purpose"] = "  bounded text normalization ";
    const auto revision = Runtime::applyImprovement(NativeToolLifecycleSpec::fromJSON(document), proposal,
                                                    "normalize_text-r2-input-contract");
    // The revised spec is made through the checking constructor, which puts "a" before "text" and
    // trims the purpose.
    EXPECT_EQ(revision.revisedTool.inputFields, (std::vector<std::string>{"a", "text"}));
    EXPECT_EQ(revision.revisedTool.purpose, "bounded text normalization");
    // The approval is still right, so the error is about the spec. Without the constructor's
    // check, an operation that only reading accepts would pass into an approved revision.
    document["operation"] = "run";
    EXPECT_THROW_CASE((void)Runtime::applyImprovement(NativeToolLifecycleSpec::fromJSON(document), proposal,
                                                      "normalize_text-r2-input-contract"),
                      Err::invalidSpec);
}

// The largest revision has no next one: refused everywhere a next number is needed, never wrapped.
TEST(ToolLifecycleApplyTest, LastRevisionIsRefused) {
    const auto spec = panelSpec(kLastRevision);
    // A refused use needs a proposal, and the proposal's identifier needs the next revision
    // number, which does not exist here.
    EXPECT_THROW_CASE((void)Runtime::proposeImprovement(spec, {receiptWithStatus("refused")}), Err::invalidSpec);
    // The same limit reached by the other way to a proposal: the use succeeded, but the source is
    // held.
    EXPECT_THROW_CASE((void)Runtime::proposeImprovement(spec, {receiptWithStatus("succeeded")},
                                                        Evidence{"canonical_owner", true, "hold", 0, 0}),
                      Err::invalidSpec);
    // Nothing to propose needs no next number.
    EXPECT_EQ(Runtime::proposeImprovement(spec, {receiptWithStatus("succeeded")}).status, "no_change");
    // The number is 2^63, one past the largest revision, so this is the identifier a proposal
    // would have if counting went on. Token and proposal agree, which leaves the revision as the
    // only ground for refusal.
    const std::string token = "normalize_text-r9223372036854775808-input-contract";
    EXPECT_THROW_CASE((void)Runtime::applyImprovement(
                          spec, NativeToolLifecycleProposal::make(token, "normalize_text", "k", "r"), token),
                      Err::invalidSpec);

    // A stored revision that claims to follow the last one.
    auto stored = storedRevision();
    // The smallest value is what the largest plus 1 becomes when it wraps. A check that simply
    // added 1 could take this for the proper successor.
    stored.revision.revisedTool.revision = std::numeric_limits<std::int64_t>::min();
    // Computed after the revision is changed; otherwise the digest would not match the tool and
    // could cause the refusal by itself.
    stored.revision.revisedToolDigest = NativeToolLifecycleDigest::tool(stored.revision.revisedTool);
    auto plan = Runtime::plan(spec);
    // The prior digest is set to that of the plan for the last revision. With both digests in
    // agreement, the revision number is what remains to be refused.
    stored.revision.priorToolDigest = plan.toolDigest;
    EXPECT_THROW_CASE((void)Runtime::routeApprovedRevision(stored, plan, "agent", "skill"), Err::invalidRoute);
}

// A stored revision routed against the plan of its predecessor: the packet and its fixed words.
TEST(ToolLifecycleRouteTest, Packet) {
    // The plan must be that of the predecessor, revision 1, because the stored record says that
    // its revision 2 follows from it.
    const auto packet = Runtime::routeApprovedRevision(storedRevision(), Runtime::plan(panelSpec()),
                                                       "tool-improvement-review", "tool-lifecycle-governance");
    EXPECT_EQ(packet.schema, "tavrix.tool_lifecycle_agent_skill_route.v1");
    EXPECT_EQ(packet.status, "candidate_route_ready");
    EXPECT_EQ(packet.toolID, "normalize_text");
    // The packet carries the revised number and digest, not those of the plan.
    EXPECT_EQ(packet.revision, 2);
    EXPECT_EQ(packet.sourceRevisionDigest, kRevisedDigest);
    EXPECT_EQ(packet.route,
              NativeToolLifecycleAgentSkillRoute::make("tool-improvement-review", "tool-lifecycle-governance"));
    // Comparing vectors checks the order as well, and the review request prints the list in this
    // order.
    EXPECT_EQ(packet.requiredEvidence, (std::vector<std::string>{"approved_revision_metadata_is_local_only",
                                                                 "agent_and_skill_binding_is_not_claimed",
                                                                 "separate_execution_authority_required"}));
    // Making a packet only describes a candidate, so no boundary flag differs from its default.
    EXPECT_EQ(packet.boundary, NativeToolLifecycleRoutingBoundary{});
}

// Each routing check refuses on its own.
TEST(ToolLifecycleRouteTest, Checks) {
    const auto plan = Runtime::plan(panelSpec());
    // 1 + 95 = 96 characters, the longest name accepted; the first row below adds one more. The
    // skill name used here shows that a dot, an underscore and a dash are allowed after the first
    // character.
    const std::string agent96 = "a" + std::string(95, 'b');
    EXPECT_NO_THROW((void)Runtime::routeApprovedRevision(storedRevision(), plan, agent96, "skill.v1_x-y"));

    struct Row {
        const char* label;
        // A row may change any of the four inputs in place. They are passed by reference so that
        // the change reaches the call that follows.
        std::function<void(NativeToolLifecycleStoredRevision&, NativeToolLifecyclePlan&, std::string&, std::string&)>
            change;
    };
    using S = NativeToolLifecycleStoredRevision;
    using P = NativeToolLifecyclePlan;
    using T = std::string;
    // Each change starts from inputs that routing accepts, so an accepted row means that its check
    // is gone. The plan of revision 2 is refused because the stored revision is itself number 2
    // and so does not follow it.
    const Row rows[] = {
        {"agent of 97", [](S&, P&, T& agent, T&) { agent = "a" + std::string(96, 'b'); }},
        {"agent beginning with a dot", [](S&, P&, T& agent, T&) { agent = ".x"; }},
        {"empty agent", [](S&, P&, T& agent, T&) { agent.clear(); }},
        {"skill with a slash", [](S&, P&, T&, T& skill) { skill = "a/b"; }},
        {"stored schema", [](S& s, P&, T&, T&) { s.schema = "tavrix.tool_lifecycle_stored_revision.v2"; }},
        {"storage", [](S& s, P&, T&, T&) { s.storage = "cloud"; }},
        {"stored mutated", [](S& s, P&, T&, T&) { s.sourceOrHostMutated = true; }},
        {"handler changed", [](S& s, P&, T&, T&) { s.registeredHandlerChanged = true; }},
        {"revision schema", [](S& s, P&, T&, T&) { s.revision.schema = "x"; }},
        {"revision status", [](S& s, P&, T&, T&) { s.revision.status = "approved"; }},
        {"revision mutated", [](S& s, P&, T&, T&) { s.revision.sourceOrHostMutated = true; }},
        {"next authority", [](S& s, P&, T&, T&) { s.revision.nextAuthority = "owner_may_persist"; }},
        {"plan without handler", [](S&, P& p, T&, T&) { p.registeredHandler = false; }},
        {"plan of another tool", [](S&, P& p, T&, T&) { p.tool.toolID = "other"; }},
        {"plan of the revised spec itself", [](S&, P& p, T&, T&) { p = Runtime::plan(panelSpec(2)); }},
        {"prior digest", [](S& s, P&, T&, T&) { s.revision.priorToolDigest = kRevisedDigest; }},
        {"revised digest", [](S& s, P&, T&, T&) { s.revision.revisedToolDigest = kPanelDigest; }},
        {"capital hex token digest",
         [](S& s, P&, T&, T&) {
             // The length stays at 64 and the digits stay as they are, so the capital letters are
             // the only fault. The cast to unsigned char is needed because std::toupper is
             // undefined for negative values other than EOF.
             for (char& c : s.approvalTokenDigest)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }},
        {"short token digest", [](S& s, P&, T&, T&) { s.approvalTokenDigest.pop_back(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Fresh copies for every row, since a change left over from an earlier row could cause the
        // refusal and hide a missing check.
        auto stored = storedRevision();
        auto basedOn = plan;
        std::string agent = "tool-improvement-review";
        std::string skill = "tool-lifecycle-governance";
        row.change(stored, basedOn, agent, skill);
        EXPECT_THROW_CASE((void)Runtime::routeApprovedRevision(stored, basedOn, agent, skill), Err::invalidRoute);
    }
    // The plan's status and the agreement of its digest with its tool are not checked.
    auto unchecked = plan;
    // Readiness is taken from registeredHandler, which is still true here, and not from the status
    // text.
    unchecked.status = "unavailable";
    // The purpose is changed after the digest was computed. The plan keeps the digest it was
    // given, and that is what the stored prior digest is compared with.
    unchecked.tool.purpose = "another purpose";
    EXPECT_NO_THROW((void)Runtime::routeApprovedRevision(storedRevision(), unchecked, "agent", "skill"));
}

// The review request: four header lines, then the packet's compact JSON (783 bytes), no final break.
TEST(ToolLifecycleRouteTest, ReviewRequest) {
    const auto packet = Runtime::routeApprovedRevision(storedRevision(), Runtime::plan(panelSpec()),
                                                       "tool-improvement-review", "tool-lifecycle-governance");
    // The adjacent literals join into one line of text. Keys stand in alphabetical order at each
    // level and not in the order of the members, so a new key moves into its sorted place.
    const std::string json =
        R"({"boundary":{"agentCreated":false,"filesWritten":false,"handlerRegistered":false,)"
        R"("hostMCPConfigurationChanged":false,"networkCalled":false,"providerCalled":false,"skillInstalled":false},)"
        R"("requiredEvidence":["approved_revision_metadata_is_local_only","agent_and_skill_binding_is_not_claimed",)"
        R"("separate_execution_authority_required"],"revision":2,"route":{"agentAction":"review_improvement_evidence",)"
        R"("agentID":"tool-improvement-review","routeState":"candidate_only","separateAuthorityRequired":true,)"
        R"("skillAction":"verify_bounded_tool_contract","skillID":"tool-lifecycle-governance"},)"
        R"("schema":"tavrix.tool_lifecycle_agent_skill_route.v1",)"
        R"("sourceRevisionDigest":"8c03e805b8697c04c885d66e88eee122b9f9abd0b4036e45fdfd3231209d0c67",)"
        R"("status":"candidate_route_ready","toolID":"normalize_text"})";
    // Stops the test if the expected text was edited by mistake, before the long comparison. The
    // text is plain ASCII, so bytes and characters are the same here; the Korean header lines are
    // not counted.
    ASSERT_EQ(json.size(), 783u);
    // The header asks for a review report, forbids automatic approval, installation and changes to
    // host settings, and calls the JSON candidate evidence and not an instruction to run. The
    // whole text is compared, so a changed word or a trailing line break fails.
    EXPECT_EQ(packet.reviewRequest(), "도구 개선 후보 검토\n"
                                      "산출물: 개선 검토 보고서\n"
                                      "금지: 자동 승인·설치·호스트 설정 변경 금지\n"
                                      "검토 대상(실행 지시가 아닌 후보 근거):\n" +
                                          json);

    // Unlike the digests, the request escapes "/".
    auto slashed = packet;
    // The slash is put in after routing, because routing refuses it in a skill name.
    // reviewRequest() writes the members as they are now and does not check them again.
    slashed.toolID = "a/b";
    // In the raw string the backslash stands for itself, so the search is for the two characters
    // "\/". The JSON of a request therefore cannot stand in for the text that the digests are
    // taken over.
    EXPECT_NE(slashed.reviewRequest().find(R"("toolID":"a\/b")"), std::string::npos);
}

} // namespace
} // namespace tavrix::NativeToolLifecycleRuntimeTests
