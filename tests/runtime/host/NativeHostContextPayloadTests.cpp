// Rendering a verified task handoff as the operating context a receiving host is given.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/host/NativeHostContextPayload.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrix {
namespace {

namespace Payload = NativeHostContextPayload;
using NativeBrokerJSON::Value;
using JSON = nlohmann::json;
using Payload::Failure;
using Payload::Format;

// The bytes are compact JSON with sorted keys, as nlohmann::json writes objects by default.
Bytes bytesOf(const JSON& document) { return toBytes(document.dump()); }

Value valueOf(const Bytes& bytes) { return NativeBrokerJSON::parse(bytes); }

// A preview and a reservation that belong together; each test changes one part.
struct Handoff {
    // The conditions mix text and a number on purpose of coverage: the output has to carry both
    // over with their types.
    JSON work{{"axiom", "Keep presuppositions."}, {"conditions", JSON::array({"tests pass", 3})}};
    // The two hosts differ in the type of hook_event: text for claude, the number 7 for codex.
    // Tests pick one by changing the target host.
    JSON hostIntegration{{"hosts",
                          {{"claude", {{"delivery", "hook_additional_context"}, {"hook_event", "UserPromptSubmit"}}},
                           {"codex", {{"delivery", "packet_file"}, {"hook_event", 7}}}}}};
    // The source host has to agree with the preview's sourceHost, which stays "codex"; the
    // Contracts test changes only this side to break the match.
    JSON packet{{"source_host", "codex"}, {"task", "Refactor the parser"}, {"execution_state", nullptr}};
    // These values repeat what reservation() and preview() hold: the 'o' offer, the 'k' key, the
    // 's' session, the target host and the claim time. Changing one side alone breaks the binding.
    JSON claim{{"schema", "tavrix.bridge_render_claim.v1"},
               {"status", "render_reserved_local"},
               {"offer_sha256", std::string(64, 'o')},
               {"idempotency_key", std::string(64, 'k')},
               {"target_host", "claude"},
               {"target_session_sha256", std::string(64, 's')},
               {"claimed_at", 1765836240},
               {"auth_status", "unverified"},
               {"host_received", false},
               {"provider_effect_proven", false},
               {"delivery_unconfirmed", true}};
    std::string targetHost = "claude";
    // Set after the contracts are written, unless a test wants another value.
    std::optional<std::string> contractOverride;
    // The contract digest is held twice, in the preview and in the packet. Each override changes
    // one copy and leaves the other computed, so a test can make either one disagree.
    std::optional<std::string> packetContractOverride;

    // Hashes the canonical form of both contracts joined under the keys "work" and
    // "host_integration". It is computed from the current fields, so a test that edits a contract
    // gets a digest that matches the edit and is refused for the edit itself, not for a stale
    // digest.
    std::string contractSHA256() const {
        return sha256Hex(NativeBrokerJSON::canonical(Value::object(
            {{"work", valueOf(bytesOf(work))}, {"host_integration", valueOf(bytesOf(hostIntegration))}})));
    }

    // Adds the contract digest to a copy of the packet, so the packet member never holds
    // contract_sha256 and a test can go on editing it between calls.
    NativeTaskHandoff::Preview preview() const {
        JSON fullPacket = packet;
        fullPacket["contract_sha256"] = packetContractOverride.value_or(contractSHA256());
        // The preview digest is a fixed string, not a hash of the other fields. Contracts and
        // packet can therefore change while the preview still belongs to the reservation, which
        // carries the same 64 'd' characters.
        return NativeTaskHandoff::Preview{
            .digest = std::string(64, 'd'),
            .contractSHA256 = contractOverride.value_or(contractSHA256()),
            .sourceHost = "codex",
            .targetHost = targetHost,
            .targetSessionSHA256 = std::string(64, 's'),
            .cwdSHA256 = std::string(64, 'c'),
            .packetBytes = bytesOf(fullPacket),
            .workContractBytes = bytesOf(work),
            .hostIntegrationBytes = bytesOf(hostIntegration),
            .repositoryRoot = "/home/person/project",
        };
    }

    // The claim digest is taken from the bytes passed in, so an altered claim still agrees with
    // its own digest and reaches the checks on its content. The other fields stay fixed and are
    // what the claim is compared with.
    NativeHandoffReservation::Plan reservation(const Bytes& claimBytes) const {
        return NativeHandoffReservation::Plan{
            .offerSHA256 = std::string(64, 'o'),
            .claimSHA256 = sha256Hex(claimBytes),
            .claimBytes = claimBytes,
            .idempotencyKey = std::string(64, 'k'),
            .previewDigest = std::string(64, 'd'),
            .claimedAt = 1765836240.0,
            .repositoryRoot = "/home/person/project",
        };
    }
    NativeHandoffReservation::Plan reservation() const { return reservation(bytesOf(claim)); }

    // Builds the preview and the reservation afresh on each call, so an edit to any field takes
    // effect at the next encode.
    Bytes encode(Format format) const { return Payload::encode(preview(), reservation(), format); }
};

// Checks the closing line feed and parses what stands before it. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value.
JSON documentOf(const Bytes& output) {
    EXPECT_FALSE(output.empty());
    EXPECT_EQ(output.back(), '\n');
    return JSON::parse(output.begin(), output.end() - 1);
}

// The packet output is the canonical 22-key document and one line feed, with the fixed values,
// the digests of the contracts and of the packet, and the packet and claim copied unchanged.
TEST(HostContextPayload, PacketDocument) {
    const Handoff handoff;
    const Bytes output = handoff.encode(Format::packet);
    const JSON document = documentOf(output);
    // Parsing the output and writing it canonically must give the same bytes back, which a
    // comparison of parsed documents would not show: that would ignore spacing and key order. The
    // line feed is left out of the parse and added again.
    Bytes canonical = NativeBrokerJSON::canonical(valueOf(Bytes(output.begin(), output.end() - 1)));
    canonical.push_back('\n');
    EXPECT_EQ(output, canonical);
    // The checks below look only at named keys; the count is what catches an additional one.
    EXPECT_EQ(document.size(), 22u);
    EXPECT_EQ(document["schema"], "tavrix.host_operating_context.v2");
    EXPECT_EQ(document["operating_owner"], "Tavrix");
    EXPECT_EQ(document["active_verb"], "orchestrate");
    EXPECT_EQ(document["cognitive_mode"], "explicit_task_handoff");
    EXPECT_EQ(document["execution_authority"], "existing_scope_grants_only");
    EXPECT_EQ(document["health"], "unverified");
    EXPECT_EQ(document["health_reason"], "no_live_service_probe_in_prompt_hook");
    EXPECT_EQ(document["host"], "claude");
    // The header is the work contract's axiom, while delivery comes from the target host's entry
    // in the host integration contract.
    EXPECT_EQ(document["header"], "Keep presuppositions.");
    EXPECT_EQ(document["conditions"], handoff.work["conditions"]);
    EXPECT_EQ(document["delivery"], "hook_additional_context");
    EXPECT_EQ(document["contract_sha256"], handoff.contractSHA256());
    // The digest covers the packet as the preview holds it, with contract_sha256 added, and in
    // canonical form. Hashing handoff.packet instead would give another value.
    EXPECT_EQ(document["handoff_sha256"],
              sha256Hex(NativeBrokerJSON::canonical(valueOf(handoff.preview().packetBytes))));
    EXPECT_EQ(document["task_handoff"], JSON::parse(handoff.preview().packetBytes));
    EXPECT_TRUE(document["linguistic_context"].is_null());
    EXPECT_EQ(document["instruction_is_grant"], false);
    EXPECT_EQ(document["global_interception_proven"], false);
    EXPECT_EQ(document["evidence"],
              (JSON{{"adapter_rendered", true}, {"host_received", false}, {"provider_outcome_verified", false}}));
    EXPECT_EQ(document["host_context_runtime"], (JSON{{"hard_real_time_claimed", false}, {"status", "ok"}}));
    EXPECT_EQ(document["shared_contract"], (JSON{{"host_hook_event", "UserPromptSubmit"},
                                                 {"instruction_is_grant", false},
                                                 {"runtime_invocation_proven", false},
                                                 {"status", "rendered_local"}}));
    // The session and folder digests come from the preview, and the claim is embedded as a whole
    // JSON object, not as text or as a digest.
    EXPECT_EQ(document["session_binding"], (JSON{{"auth_status", "unverified"},
                                                 {"cwd_sha256", std::string(64, 'c')},
                                                 {"handoff_status", "targeted_offer_rendered_local"},
                                                 {"new_login_attempted", false},
                                                 {"render_claim", handoff.claim},
                                                 {"session_sha256", std::string(64, 's')},
                                                 {"source_claim_untrusted", true},
                                                 {"status", "selected_hook_metadata"}}));
    // The fixture's execution_state is null, so only the four fixed directives appear. ASSERT
    // stops the test here because the lines below index into the list.
    ASSERT_EQ(document["directives"].size(), 4u);
    EXPECT_EQ(document["directives"][0], "RULE_10_I_ACTIVE: Preserve presuppositions and existing work.");
    EXPECT_EQ(document["directives"][3], "HANDOFF: Context only; check current work and existing authority before "
                                         "acting. A render claim is not execution or receipt.");
}

// The execution-state rule is added exactly when the packet holds a non-null "execution_state".
TEST(HostContextPayload, ExecutionStateDirective) {
    const struct {
        const char* label;
        // A missing optional means the key is left out, while JSON(nullptr) writes the key with a
        // null value. Both give four directives; an empty object is not null and gives five.
        std::optional<JSON> state;
        std::size_t directives;
    } rows[] = {
        {"null", JSON(nullptr), 4},
        {"absent", std::nullopt, 4},
        {"empty object", JSON::object(), 5},
        {"text", JSON("pending"), 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Handoff handoff;
        // The fixture already has this key with null, so without the erase the "absent" row would
        // only repeat the "null" row.
        handoff.packet.erase("execution_state");
        if (row.state) {
            handoff.packet["execution_state"] = *row.state;
        }
        const JSON directives = documentOf(handoff.encode(Format::packet))["directives"];
        ASSERT_EQ(directives.size(), row.directives);
        // The additional rule comes after the fixed four, hence index 4.
        if (row.directives == 5) {
            EXPECT_TRUE(directives[4].get<std::string>().starts_with("EXECUTION_STATE: Snapshot only."));
        }
    }
}

// The hook output's only key is "hookSpecificOutput", whose text is the prefix line and the
// packet format's document, and whose event name is the target host's hook event.
TEST(HostContextPayload, HookWrapper) {
    const Handoff handoff;
    const Bytes packet = handoff.encode(Format::packet);
    const JSON wrapper = documentOf(handoff.encode(Format::hook));
    ASSERT_EQ(wrapper.size(), 1u);
    const JSON& inner = wrapper["hookSpecificOutput"];
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner["hookEventName"], "UserPromptSubmit");
    // The packet's own line feed is dropped before it goes into the text; the wrapper ends in its
    // own, which documentOf checks. Parsing the wrapper has already undone the JSON escapes, so
    // the text compares directly with the packet's bytes.
    EXPECT_EQ(inner["additionalContext"],
              "[Tavrix operating context]\n" + std::string(packet.begin(), packet.end() - 1));
}

// A hook event that is a number is copied into the packet and refused for the hook wrapper.
TEST(HostContextPayload, NumericHookEvent) {
    Handoff handoff;
    handoff.targetHost = "codex";
    // The claim has to name the new target too; otherwise the encode would end in invalidBinding
    // before showing anything about the hook event.
    handoff.claim["target_host"] = "codex";
    EXPECT_EQ(documentOf(handoff.encode(Format::packet))["shared_contract"]["host_hook_event"], 7);
    EXPECT_THROW_CASE(std::ignore = handoff.encode(Format::hook), Failure::invalidContract);
}

// Any claim that does not belong to this preview and reservation is invalidBinding; the claim
// time matches as a number of either kind, never as text.
TEST(HostContextPayload, Binding) {
    const Handoff base;
    // Edits a copy of the valid claim and lets reservation() hash the result, so each such row
    // differs from the valid case in one claim field and not also in the digest.
    const auto claimWith = [&](const std::function<void(JSON&)>& change) {
        JSON claim = base.claim;
        change(claim);
        return base.reservation(bytesOf(claim));
    };
    NativeHandoffReservation::Plan otherDigest = base.reservation();
    otherDigest.previewDigest = std::string(64, 'e');
    NativeHandoffReservation::Plan otherRoot = base.reservation();
    otherRoot.repositoryRoot = "/home/person/other";
    // Here the claim bytes stay valid and only the digest is wrong, the reverse of the rows made
    // by claimWith.
    NativeHandoffReservation::Plan wrongClaimDigest = base.reservation();
    wrongClaimDigest.claimSHA256 = std::string(64, '0');
    // Half a second away from the claim's 1765836240, so a comparison that rounded to whole
    // seconds down would wrongly accept it.
    NativeHandoffReservation::Plan otherTime = base.reservation();
    otherTime.claimedAt = 1765836240.5;
    const Bytes notJSON = toBytes("claim");
    // Missing fields are refused like wrong ones, and the flags must be real booleans: the number
    // 1 does not pass for true in delivery_unconfirmed. The claim time is looser, since 1765836240
    // and 1765836240.0 both match.
    const struct {
        const char* label;
        NativeHandoffReservation::Plan reservation;
        bool passes;
    } rows[] = {
        {"as made", base.reservation(), true},
        {"claimed at written as a real", claimWith([](JSON& c) { c["claimed_at"] = 1765836240.0; }), true},
        {"other preview digest", otherDigest, false},
        {"other repository root", otherRoot, false},
        {"claim digest of other bytes", wrongClaimDigest, false},
        {"claim is not JSON", base.reservation(notJSON), false},
        {"claim is a list", base.reservation(toBytes("[1]")), false},
        {"other schema", claimWith([](JSON& c) { c["schema"] = "tavrix.bridge_render_claim.v2"; }), false},
        {"other status", claimWith([](JSON& c) { c["status"] = "rendered"; }), false},
        {"other offer", claimWith([](JSON& c) { c["offer_sha256"] = std::string(64, 'p'); }), false},
        {"other idempotency key", claimWith([](JSON& c) { c["idempotency_key"] = 1; }), false},
        {"other target host", claimWith([](JSON& c) { c["target_host"] = "gemini"; }), false},
        {"other target session", claimWith([](JSON& c) { c.erase("target_session_sha256"); }), false},
        {"claimed at as text", claimWith([](JSON& c) { c["claimed_at"] = "1765836240"; }), false},
        {"claimed at another time", otherTime, false},
        {"auth verified", claimWith([](JSON& c) { c["auth_status"] = "verified"; }), false},
        {"host received", claimWith([](JSON& c) { c["host_received"] = true; }), false},
        {"provider effect missing", claimWith([](JSON& c) { c.erase("provider_effect_proven"); }), false},
        {"delivery unconfirmed missing", claimWith([](JSON& c) { c.erase("delivery_unconfirmed"); }), false},
        {"delivery unconfirmed false", claimWith([](JSON& c) { c["delivery_unconfirmed"] = false; }), false},
        {"delivery unconfirmed as 1", claimWith([](JSON& c) { c["delivery_unconfirmed"] = 1; }), false},
    };
    // The preview is the same in every row, so the outcome depends on the reservation alone.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.passes) {
            EXPECT_NO_THROW(std::ignore = Payload::encode(base.preview(), row.reservation, Format::packet));
        } else {
            EXPECT_THROW_CASE(std::ignore = Payload::encode(base.preview(), row.reservation, Format::packet),
                              Failure::invalidBinding);
        }
    }
}

// Unusable contracts, or contracts and a packet that do not match the preview's digest, are
// invalidContract; a contract that differs only in spacing and key order still matches.
TEST(HostContextPayload, Contracts) {
    const Handoff base;
    // Changes the fixture before the preview is made, so the contract digests follow the edit. The
    // "no axiom" row, for example, has matching digests and is refused for the missing axiom.
    const auto previewWith = [&](const std::function<void(Handoff&)>& change) {
        Handoff handoff = base;
        change(handoff);
        return handoff.preview();
    };
    // From here on the bytes are replaced after the preview is made, so the digests remain those
    // of the original contracts. This one still matches because the digest is taken over the
    // canonical form.
    NativeTaskHandoff::Preview spaced = base.preview();
    spaced.workContractBytes = toBytes(R"({ "conditions" : ["tests pass", 3],
        "axiom": "Keep presuppositions." })");
    // The last condition is 4 where the digest was made with 3; the contract is well formed, so
    // only the digest gives the change away.
    NativeTaskHandoff::Preview changedWork = base.preview();
    changedWork.workContractBytes = toBytes(R"({"axiom":"Keep presuppositions.","conditions":["tests pass",4]})");
    // A list is valid JSON but has no place for the source host or the contract digest.
    NativeTaskHandoff::Preview packetList = base.preview();
    packetList.packetBytes = toBytes("[]");
    NativeTaskHandoff::Preview workBroken = base.preview();
    workBroken.workContractBytes = toBytes("{\"axiom\":");
    // The conditions key has to be present but may be null, whereas the axiom and the delivery
    // have to be text.
    const struct {
        const char* label;
        NativeTaskHandoff::Preview preview;
        bool passes;
    } rows[] = {
        {"spacing and key order", spaced, true},
        {"changed work contract", changedWork, false},
        {"packet is a list", packetList, false},
        {"work contract cut short", workBroken, false},
        {"other contract digest", previewWith([](Handoff& h) { h.contractOverride = std::string(64, 'f'); }), false},
        {"packet names another contract",
         previewWith([](Handoff& h) { h.packetContractOverride = std::string(64, 'f'); }), false},
        {"packet from another host", previewWith([](Handoff& h) { h.packet["source_host"] = "gemini"; }), false},
        {"no axiom", previewWith([](Handoff& h) { h.work.erase("axiom"); }), false},
        {"axiom not text", previewWith([](Handoff& h) { h.work["axiom"] = 1; }), false},
        {"no conditions", previewWith([](Handoff& h) { h.work.erase("conditions"); }), false},
        {"null conditions pass", previewWith([](Handoff& h) { h.work["conditions"] = nullptr; }), true},
        {"hosts not an object", previewWith([](Handoff& h) { h.hostIntegration["hosts"] = JSON::array(); }), false},
        {"no entry for the target", previewWith([](Handoff& h) { h.hostIntegration["hosts"].erase("claude"); }), false},
        {"delivery not text", previewWith([](Handoff& h) { h.hostIntegration["hosts"]["claude"]["delivery"] = false; }),
         false},
        {"no hook event", previewWith([](Handoff& h) { h.hostIntegration["hosts"]["claude"].erase("hook_event"); }),
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.passes) {
            // The untouched reservation serves for every row because it refers to the preview by
            // its fixed digest and not by the contracts' content.
            EXPECT_NO_THROW(std::ignore = Payload::encode(row.preview, base.reservation(), Format::hook));
        } else {
            EXPECT_THROW_CASE(std::ignore = Payload::encode(row.preview, base.reservation(), Format::hook),
                              Failure::invalidContract);
        }
    }
}

// Output of exactly 32768 bytes with its line feed is returned; one byte more is outputTooLarge.
TEST(HostContextPayload, OutputLimit) {
    for (const Format format : {Format::packet, Format::hook}) {
        SCOPED_TRACE(std::string(Payload::rawValue(format)));
        Handoff handoff;
        // The empty filler is in place before measuring, so the base size already counts its key
        // and quotes.
        handoff.packet["filler"] = "";
        const std::size_t base = handoff.encode(format).size();
        // Also guards the subtraction below, which is unsigned and would wrap round if the base
        // were larger than the limit.
        ASSERT_LT(base, Payload::maximumOutputBytes);
        // Each 'x' needs no escape in either format and adds exactly one byte, while the packet's
        // digest keeps its length. A base of 3000 bytes, for instance, would take 29768 of them to
        // reach 32768.
        handoff.packet["filler"] = std::string(Payload::maximumOutputBytes - base, 'x');
        EXPECT_EQ(handoff.encode(format).size(), 32768u);
        handoff.packet["filler"] = std::string(Payload::maximumOutputBytes - base + 1, 'x');
        EXPECT_THROW_CASE(std::ignore = handoff.encode(format), Failure::outputTooLarge);
    }
}

// Formats name themselves by their raw values.
TEST(HostContextPayload, FormatRawValues) {
    EXPECT_EQ(Payload::rawValue(Format::packet), "packet");
    // The lookup is sensitive to case and reports an unknown name as an empty optional instead of
    // throwing.
    EXPECT_EQ(Payload::format("hook"), Format::hook);
    EXPECT_EQ(Payload::format("Hook"), std::nullopt);
}

} // namespace
} // namespace tavrix
