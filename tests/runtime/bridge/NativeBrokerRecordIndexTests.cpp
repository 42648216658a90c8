// Broker records: the rules of each kind and its file name, the index over a folder's records and
// the newest fresh observation of each host session.
#include "runtime/bridge/NativeBrokerRecordIndex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/SessionBridgeRepository.hpp"
#include "support/TestSandbox.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace tavrix::NativeBrokerRecordIndexTests {
namespace {

namespace Index = NativeBrokerRecordIndex;
using Invalid = Index::Invalid;
using Repo = test::SessionBridgeRepository;
using Value = NativeBrokerJSON::Value;
using nlohmann::json;

// The record travels through text, so the number form a test writes reaches the parser: a double
// 1000 is dumped as 1000.0 and an integer as 1000, and the canonical form and digests depend on
// that difference.
Value value(const json& record) { return NativeBrokerJSON::parse(toBytes(record.dump())); }
// Order and repeats are kept, because the index tests pass the same offer twice and list records
// out of their natural order.
std::vector<Value> values(const std::vector<json>& records) {
    std::vector<Value> result;
    for (const json& record : records)
        result.push_back(value(record));
    return result;
}
// The name comes from the fixture to suit the record's kind, so a refusal seen through this helper
// is expected to be Invalid::record and not Invalid::fileName.
void check(const json& record) { Index::validateRecord(value(record), Repo::recordName(record, std::string(24, 'a'))); }

// The digest of the fixture's default offer. Repo::offer(1000.0) must give the same bytes, since
// the index tests look that offer up under this value; a change to the fixture's fields means
// changing this and the claim key below.
const std::string offerSHA256 = "33bf54d47d62497a501c765718d28796a5b29e248a0a5db682b6fb6829ecf847";

// A valid observation has exactly these eight keys. The time is a double here, so a row that needs
// an integer or a string time replaces the field afterwards.
json observation(std::string_view host, std::string_view event, double at,
                 std::string_view session = std::string(64, 'a'), std::string_view cwd = std::string(64, 'c')) {
    return {{"schema", "tavrix.bridge_observation.v1"},
            {"host", host},
            {"event", event},
            {"session_sha256", session},
            {"cwd_sha256", cwd},
            {"observed_at", at},
            {"auth_status", "unverified"},
            {"source_claim_untrusted", true}};
}

// The offer's canonical form keeps "1000.0" and its digest names it; its claim carries the key of
// target host, session and offer digest.
TEST(NativeBrokerRecordIndexTest, OfferDigestAndClaimKey) {
    const std::string canonical = NativeBrokerJSON::canonicalText(value(Repo::offer()));
    EXPECT_NE(canonical.find(R"("offered_at":1000.0,)"), std::string::npos) << canonical;
    EXPECT_EQ(Index::offerDigest(value(Repo::offer())), offerSHA256);
    EXPECT_EQ(Repo::recordSHA256(Repo::offer()), offerSHA256);
    const std::string key = "55c9b2213093bfe9b010caba6884d5f57a99f4b6860ef199fee8d1b5382c7c36";
    // The host and the 64 fours must equal the target fields of the fixture's offer, because the
    // claim made from that offer is compared with this key below.
    EXPECT_EQ(Index::claimKey("claude", std::string(64, '4'), offerSHA256), key);

    const json claim = Repo::claim(Repo::offer(), 1000);
    EXPECT_EQ(claim["idempotency_key"], key);
    EXPECT_NO_THROW(Index::validateRecord(value(claim), "claim-" + key + ".json"));
    // The file is named after the same wrong key, so name and record agree with each other. The
    // refusal has to come from working the key out again from the claim's own target and offer
    // digest.
    json other = claim;
    other["idempotency_key"] = Index::claimKey("claude", std::string(64, '3'), offerSHA256);
    EXPECT_THROW_CASE(
        Index::validateRecord(value(other), "claim-" + other["idempotency_key"].get<std::string>() + ".json"),
        Invalid::record);
}

// Each kind's rules, named rows.
TEST(NativeBrokerRecordIndexTest, RecordRules) {
    // Takes the record by value, so the shared base record stays unchanged and each row differs
    // from it in one field only.
    const auto with = [](json record, const char* key, json v) {
        record[key] = std::move(v);
        return record;
    };
    json ninth = observation("codex", "Stop", 5);
    ninth["extra"] = 1;
    json missing = Repo::offer();
    missing.erase("cwd_sha256");
    const json good = observation("codex", "Stop", 5);
    // Events belong to hosts: Stop is good for codex but not for gemini, and BeforeAgent the other
    // way round. Types are strict too, so the integer 1 does not pass for true, nor the string "1"
    // for a time.
    const std::vector<std::pair<const char*, json>> refused = {
        {"gemini Stop", observation("gemini", "Stop", 5)},
        {"codex BeforeAgent", observation("codex", "BeforeAgent", 5)},
        {"ninth key", ninth},
        {"observed_at -1", with(good, "observed_at", -1)},
        {"observed_at string", with(good, "observed_at", "1")},
        {"upper-case digest", with(good, "session_sha256", std::string(64, 'A'))},
        {"unknown host", with(good, "host", "Codex")},
        {"auth claimed", with(good, "auth_status", "verified")},
        {"untrusted as 1", with(good, "source_claim_untrusted", 1)},
        {"unknown schema", with(good, "schema", "tavrix.bridge_observation.v2")},
        {"offer without key", missing},
        {"offer received", with(Repo::offer(), "host_received", true)},
        {"offer ref not string", with(Repo::offer(), "handoff_ref", 1)},
        {"claim confirmed", with(Repo::claim(Repo::offer(), 1000), "delivery_unconfirmed", false)},
    };
    for (const auto& [label, record] : refused) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE(check(record), Invalid::record);
    }
    // The name is malformed as well, since x is not 24 or 64 hex digits, yet the expected error is
    // the record's: a value that is not an object is reported as such first.
    EXPECT_THROW_CASE(Index::validateRecord(Value(Value::Array{Value(1)}), "event-x.json"), Invalid::record);
    // Zero is the lowest time accepted, and negative zero counts as zero although its text has a
    // minus sign. Integer and floating-point times are both valid.
    for (const auto& [label, record] :
         {std::pair<const char*, json>{"gemini BeforeAgent", observation("gemini", "BeforeAgent", 5)},
          {"observed_at 0", with(good, "observed_at", 0)},
          {"observed_at -0.0", with(good, "observed_at", -0.0)},
          {"integer time", with(good, "observed_at", 1765836000)},
          {"offer", Repo::offer()}}) {
        SCOPED_TRACE(label);
        EXPECT_NO_THROW(check(record));
    }
}

// File names: prefix, 24 or 64 lower-case hex digits, ".json"; a claim is named by its key.
TEST(NativeBrokerRecordIndexTest, FileNames) {
    const Value offer = value(Repo::offer());
    const json claimRecord = Repo::claim(Repo::offer(), 1000);
    const Value claim = value(claimRecord);
    // Both records are valid, so only the name can fail. The first row has 64 well-formed digits,
    // but they are the offer's digest where the claim's key must stand.
    for (const auto& [label, record, name] : std::vector<std::tuple<const char*, Value, std::string>>{
             {"claim by offer digest", claim, "claim-" + offerSHA256 + ".json"},
             {"upper-case offer", offer, "offer-" + std::string(24, 'A') + ".json"},
             {"23 digits", offer, "offer-" + std::string(23, 'a') + ".json"},
             {"no suffix", offer, "offer-" + std::string(24, 'a')},
             {"offer as event", offer, "event-" + std::string(24, 'a') + ".json"}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE(Index::validateRecord(record, name), Invalid::fileName);
    }
    EXPECT_NO_THROW(
        Index::validateRecord(claim, "claim-" + claimRecord["idempotency_key"].get<std::string>() + ".json"));
    // An offer's digits are free: these 24 are not taken from its digest, unlike a claim's, which
    // must repeat its key.
    EXPECT_NO_THROW(Index::validateRecord(offer, "offer-0123456789abcdef01234567.json"));
}

// Replacements: the plan's rules, its size bound and the root prefix of "receipt_dir".
TEST(NativeBrokerRecordIndexTest, ReplacementRules) {
    // The times run in the order a replacement needs: offered at 1000, claimed at 1500, offered
    // again at 1600 to another session.
    const json offer = Repo::offer(1000.0);
    const json claim = Repo::claim(offer, 1500);
    json later = Repo::offer(1600.0);
    later["target_session_sha256"] = std::string(64, '7');
    EXPECT_NO_THROW(check(Repo::replacement(offer, claim, later)));
    // A root of "/" accepts itself as the receipt directory, while any longer root is refused as
    // its own directory in the rows below.
    EXPECT_NO_THROW(check(Repo::replacement(offer, claim, later, "/", "/")));
    EXPECT_NO_THROW(check(Repo::replacement(offer, claim, later, "/", "/x")));

    // Equal to the claim's time of 1500, so the row shows that the new offer must be strictly
    // later than the claim.
    json sameTime = later;
    sameTime["offered_at"] = 1500;
    json otherTask = later;
    otherTask["task_id_sha256"] = std::string(64, '9');
    json absoluteRef = later;
    absoluteRef["handoff_ref"] = "/runs/handoff.json";
    // The plan's contents change after its digest was made, and the approval is set to that same
    // old digest. The two digests agree, so only hashing the plan again shows the mismatch.
    json tampered = Repo::replacement(offer, claim, later);
    tampered["plan"]["snapshot_sha256"] = std::string(64, '8');
    tampered["approved_plan_sha256"] = tampered["plan"]["plan_sha256"];
    // In the path rows the root comes first. "/a/bc" begins with the text "/a/b" but is not inside
    // it, so a plain prefix comparison would wrongly accept it.
    const std::vector<std::pair<const char*, json>> refused = {
        {"replacement at claim time", Repo::replacement(offer, claim, sameTime)},
        {"same offer", Repo::replacement(offer, claim, offer)},
        {"other task", Repo::replacement(offer, claim, otherTask)},
        {"absolute ref", Repo::replacement(offer, claim, absoluteRef)},
        {"sibling of root", Repo::replacement(offer, claim, later, "/a/b", "/a/bc")},
        {"root itself", Repo::replacement(offer, claim, later, "/a/b", "/a/b")},
        {"trailing slash", Repo::replacement(offer, claim, later, "/a/b", "/a/b/runs/")},
        {"dot component", Repo::replacement(offer, claim, later, "/a/b", "/a/b/./runs")},
        {"plan digest", tampered},
    };
    for (const auto& [label, record] : refused) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE(check(record), Invalid::record);
    }

    // The canonical plan may be 12288 bytes, not one more.
    const auto sized = [&](std::size_t planBytes) {
        json padded = later;
        padded["handoff_ref"] = "x";
        // Measures the plan with a one-character reference. Each further x adds one byte: if the
        // base were 1000, a plan of 12288 would need 1 + 12288 - 1000 = 11289 characters. The
        // subtraction is unsigned, so planBytes must not be smaller than the base.
        const std::size_t base =
            NativeBrokerJSON::canonical(value(Repo::replacement(offer, claim, padded)["plan"])).size();
        padded["handoff_ref"] = std::string(1 + planBytes - base, 'x');
        json record = Repo::replacement(offer, claim, padded);
        // Proves the padding hit the wanted size; otherwise the two bound checks could pass on
        // plans of some other length.
        EXPECT_EQ(NativeBrokerJSON::canonical(value(record["plan"])).size(), planBytes);
        return record;
    };
    EXPECT_NO_THROW(check(sized(12288)));
    EXPECT_THROW_CASE(check(sized(12289)), Invalid::record);
}

// The index files every record; canonically equal offers are one entry counted twice.
TEST(NativeBrokerRecordIndexTest, IndexesRecords) {
    EXPECT_EQ(Index::validate({}), Index::Index{});
    EXPECT_TRUE(Index::latestObservations(Index::Index{}, 0).empty());

    const json offer = Repo::offer(1000.0);
    const Index::Index index = Index::validate(values({offer, offer, observation("codex", "Stop", 5)}));
    EXPECT_EQ(index.offers.size(), 1U);
    EXPECT_EQ(index.counts.at(offerSHA256), 2);
    EXPECT_EQ(index.observations.size(), 1U);

    const json claim = Repo::claim(offer, 1000);
    json later = Repo::offer(1600.0);
    later["target_session_sha256"] = std::string(64, '7');
    const json replacement = Repo::replacement(offer, claim, later);
    // The records come in reverse of how they depend on each other, so validation may not rely on
    // an offer being seen before its claim or replacement.
    const Index::Index full = Index::validate(values({replacement, claim, offer}));
    EXPECT_EQ(full.claims.count(offerSHA256), 1U);
    EXPECT_EQ(full.replacements.count(offerSHA256), 1U);
    const std::string laterSHA256 = Repo::recordSHA256(later);
    // The offer carried inside the replacement is indexed as an offer in its own right, counted
    // once, although no separate record of it was given.
    EXPECT_EQ(full.counts.at(laterSHA256), 1);
    EXPECT_TRUE(full.offers.at(laterSHA256).semanticEquals(value(later)));
}

// Records that contradict each other are `index`.
TEST(NativeBrokerRecordIndexTest, Contradictions) {
    const json offer = Repo::offer(1000.0);
    json otherOffer = Repo::offer(1700.0);
    otherOffer["target_session_sha256"] = std::string(64, '8');
    const json claim = Repo::claim(offer, 1500);
    json later = Repo::offer(1600.0);
    later["target_session_sha256"] = std::string(64, '7');
    // The key is made from host, session and offer digest, not from the time, so this later claim
    // keeps a valid key and clashes only with the first claim on the same offer.
    json secondClaim = claim;
    secondClaim["claimed_at"] = 1700;
    // Valid beside the offer, but claimed at 1550 where the replacement was built from the claim
    // of 1500.
    json storedClaim = claim;
    storedClaim["claimed_at"] = 1550;
    const std::vector<std::pair<const char*, std::vector<json>>> refused = {
        {"claim before offer", {offer, Repo::claim(offer, 999.5)}},
        {"second claim", {offer, claim, secondClaim}},
        {"claim without offer", {claim}},
        {"replacement offer as file", {offer, claim, later, Repo::replacement(offer, claim, later)}},
        {"replacement without claim", {offer, Repo::replacement(offer, claim, later)}},
        {"replacement of other claim", {offer, storedClaim, Repo::replacement(offer, claim, later)}},
        {"two replacements",
         {offer, claim, Repo::replacement(offer, claim, later), Repo::replacement(offer, claim, otherOffer)}},
    };
    for (const auto& [label, records] : refused) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)Index::validate(values(records)), Invalid::index);
    }
    // A claim at the very time of the offer is allowed; 999.5 in the first row above is just too
    // early.
    EXPECT_NO_THROW((void)Index::validate(values({offer, Repo::claim(offer, 1000)})));
}

// Fresh means 0 <= now - observed_at <= 900; per session the newest wins, ties by canonical bytes.
TEST(NativeBrokerRecordIndexTest, LatestObservations) {
    const std::string s1(64, '1');
    // With now at 1000 the ages are 900, 900.5 and -1. The first sits on the bound and stays; the
    // stale one and the future one are left out without an error.
    const Index::Index index =
        Index::validate(values({observation("codex", "Stop", 100, s1), observation("claude", "Stop", 99.5, s1),
                                observation("gemini", "AfterAgent", 1001, s1)}));
    const auto latest = Index::latestObservations(index, 1000);
    ASSERT_EQ(latest.size(), 1U);
    EXPECT_TRUE(latest[0].semanticEquals(value(observation("codex", "Stop", 100, s1))));

    // Same session and same newest time but different cwd digests: canonical order does not settle
    // this. Validation accepts the pair, and the conflict appears only when the latest
    // observations are asked for.
    const auto conflict = Index::validate(values({observation("codex", "Stop", 500, s1, std::string(64, 'c')),
                                                  observation("codex", "Stop", 500.0, s1, std::string(64, 'd'))}));
    EXPECT_THROW_CASE((void)Index::latestObservations(conflict, 1000), Invalid::conflict);

    // For codex, time 10 beats 8, and the two records at 10 share a cwd digest, so the lesser
    // canonical bytes decide. The claude record comes first in the result although it is older and
    // given last.
    const auto ties = Index::validate(
        values({observation("codex", "UserPromptSubmit", 10, s1), observation("codex", "Stop", 10.0, s1),
                observation("codex", "Stop", 8, s1), observation("claude", "Stop", 9, std::string(64, '2'))}));
    const auto newest = Index::latestObservations(ties, 20);
    ASSERT_EQ(newest.size(), 2U);
    EXPECT_EQ(*newest[0]["host"]->string(), "claude");
    EXPECT_EQ(*newest[1]["event"]->string(), "Stop"); // '"S' sorts before '"U'

    // NaN makes every ordered comparison false, so an age check alone could let it through; the
    // time itself has to be refused.
    for (const double now : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0}) {
        EXPECT_THROW_CASE((void)Index::latestObservations(index, now), Invalid::time);
    }
    // Zero is a valid time even though every observation in this index then lies in the future.
    EXPECT_NO_THROW((void)Index::latestObservations(index, 0));
}

} // namespace
} // namespace tavrix::NativeBrokerRecordIndexTests
