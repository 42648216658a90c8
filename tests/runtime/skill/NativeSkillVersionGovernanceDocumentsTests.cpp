// Skill version governance documents: text rules, state and request validation, JSON forms, digests.
#include "NativeSkillVersionGovernanceTestSupport.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace tavrix::NativeSkillVersionGovernanceDocumentsTests {
namespace {

using nlohmann::json;
using test::baseState;
using test::rebound;
using test::requestFor;
using test::VersionError;
using test::versionRecord;
using test::VersionRuntime;
using E = VersionError;

// Stable identifiers, digests and version texts accept exactly their forms.
TEST(SkillVersionDocumentsTest, TextRules) {
    // The rule is held as a std::function so that one table can drive three checks. The rows sit
    // in pairs around each limit: an identifier of 2 bytes is refused and one of 3 accepted, 128
    // accepted and 129 refused, and a digest of 63 or 65 digits fails where 64 passes. A change of
    // a limit should move both rows of its pair.
    struct Case {
        const char* label;
        std::function<bool(std::string_view)> rule;
        std::string text;
        bool valid;
    } const cases[] = {
        {"id abc", VersionRuntime::validStableID, "abc", true},
        {"id ab", VersionRuntime::validStableID, "ab", false},
        {"id Abc", VersionRuntime::validStableID, "Abc", false},
        {"id 1bc", VersionRuntime::validStableID, "1bc", false},
        {"id abC", VersionRuntime::validStableID, "abC", false},
        {"id with . : _ - digits", VersionRuntime::validStableID, "a.:_-09", true},
        {"id of 128 bytes", VersionRuntime::validStableID, std::string(128, 'a'), true},
        {"id of 129 bytes", VersionRuntime::validStableID, std::string(129, 'a'), false},
        {"digest", VersionRuntime::validDigest, std::string(64, 'f'), true},
        {"upper-case digest", VersionRuntime::validDigest, std::string(64, 'F'), false},
        {"63 digits", VersionRuntime::validDigest, std::string(63, '0'), false},
        {"65 digits", VersionRuntime::validDigest, std::string(65, '0'), false},
        {"letter after f", VersionRuntime::validDigest, std::string(63, '0') + "g", false},
        {"version 1.2.3", VersionRuntime::validVersion, "1.2.3", true},
        {"version 01.2.3-rc.1", VersionRuntime::validVersion, "01.2.3-rc.1", true},
        {"version with build", VersionRuntime::validVersion, "1.2.3+Build-7.x", true},
        {"version 1.2", VersionRuntime::validVersion, "1.2", false},
        {"version v1.2.3", VersionRuntime::validVersion, "v1.2.3", false},
        {"version 1.2.3-", VersionRuntime::validVersion, "1.2.3-", false},
        {"version 1.2.3 ", VersionRuntime::validVersion, "1.2.3 ", false},
        {"version 1.2.3_x", VersionRuntime::validVersion, "1.2.3-a_b", false},
    };
    // All rows share one expectation line, so the trace label is what tells which row failed.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.rule(row.text), row.valid);
    }
}

// Each state and request rule refuses with its case; the first failing rule decides.
TEST(SkillVersionDocumentsTest, RequestAndStateRules) {
    using Edit = std::function<void(NativeSkillVersionGovernanceRequest&)>;
    // Wraps an edit of the state so that the request is bound to the edited state again. Without
    // the rebinding a row such as sequences 1, 5, 9, which must pass, would stop at the stale
    // digest instead. The edit is captured by copy because the returned function outlives this
    // call.
    const auto onState = [](std::function<void(NativeSkillVersionState&)> edit) -> Edit {
        return [edit](NativeSkillVersionGovernanceRequest& request) {
            edit(request.state);
            request = rebound(request);
        };
    };
    // The numbers are padded to five digits because dependents must be sorted by identifier. Text
    // order then equals number order, as in agent-00009 before agent-00010, while unpadded
    // agent-10 would sort before agent-9 and the 1024 row would fail for its order and not test
    // the count.
    const auto dependents = [](int count) {
        std::vector<NativeSkillDependentAgent> out;
        for (int index = 0; index < count; ++index) {
            char name[24];
            std::snprintf(name, sizeof name, "agent-%05d", index);
            out.push_back({name, "disabled"});
        }
        return out;
    };
    // The edit runs on a fresh request for the action. An empty expected value means that
    // validation must return without throwing.
    struct Case {
        const char* label;
        std::string action;
        Edit edit;
        std::optional<E> expected;
    } const cases[] = {
        {"valid", "retire", [](auto&) {}, std::nullopt},
        {"pinned None", "retire", onState([](auto& s) { s.pinnedVersion = "None"; }), E::invalidHistory},
        {"sequences 1, 5, 9", "retire", onState([](auto& s) {
             // Sequences have to rise but may leave gaps. The last record keeps version 1.1.0, the
             // active version of the base state, so the replaced list still contains it.
             s.versions = {versionRecord("1.0.0", 1), versionRecord("1.0.1", 5), versionRecord("1.1.0", 9)};
         }),
         std::nullopt},
        {"sequences 2, 1", "retire", onState([](auto& s) {
             // The records keep their places and only their numbers trade, giving 2 then 1. The
             // order of the list itself is judged, and validation does not sort it first.
             s.versions[0].sequence = 2;
             s.versions[1].sequence = 1;
         }),
         E::invalidHistory},
        {"sequences 1, 1", "retire", onState([](auto& s) { s.versions[1].sequence = 1; }), E::invalidHistory},
        {"no history", "retire", onState([](auto& s) { s.versions.clear(); }), E::invalidHistory},
        {"257 records", "retire", onState([](auto& s) {
             // One record past the limit of 256. Versions run from 1.0.0 to 1.0.256 with sequences
             // 1 to 257, so the order rule holds and the count is what is wrong.
             s.versions.clear();
             for (int i = 0; i < 257; ++i)
                 s.versions.push_back(versionRecord("1.0." + std::to_string(i), i + 1));
             // The base state's active version 1.1.0 is not in the new list. Naming its first
             // record keeps a missing active version from being the reason for the refusal.
             s.activeVersion = "1.0.0";
         }),
         E::invalidHistory},
        {"repeated content digest", "retire",
         onState([](auto& s) { s.versions[1].contentDigest = s.versions[0].contentDigest; }), E::invalidHistory},
        {"active version failed", "retire", onState([](auto& s) { s.versions[1].postflightStatus = "failed"; }),
         E::invalidHistory},
        {"pinned names no record", "retire", onState([](auto& s) { s.pinnedVersion = "9.9.9"; }), E::invalidHistory},
        {"revision 0", "retire", onState([](auto& s) { s.revision = 0; }), E::invalidHistory},
        {"not explicitly installed", "retire", onState([](auto& s) { s.explicitFirstInstall = false; }),
         E::invalidHistory},
        {"record not immutable", "retire", onState([](auto& s) { s.versions[0].verifiedImmutable = false; }),
         E::invalidHistory},
        {"1024 dependents", "retire", onState([&](auto& s) { s.dependentAgents = dependents(1024); }), std::nullopt},
        {"1025 dependents", "retire", onState([&](auto& s) { s.dependentAgents = dependents(1025); }),
         E::invalidDependencySnapshot},
        {"unsorted dependents", "retire",
         onState([](auto& s) { std::swap(s.dependentAgents[0], s.dependentAgents[1]); }), E::invalidDependencySnapshot},
        {"repeated dependent", "retire", onState([](auto& s) { s.dependentAgents[1].agentID = "agent.active"; }),
         E::invalidDependencySnapshot},
        {"capitalised dependency state", "retire",
         onState([](auto& s) { s.dependentAgents[0].dependencyState = "Active"; }), E::invalidDependencySnapshot},
        {"bad history and unsorted dependents", "retire", onState([](auto& s) {
             // Two faults at once: sequences 1, 1 and swapped dependents. The history error must
             // win, which fixes that the history is judged before the dependents.
             s.versions[1].sequence = 1;
             std::swap(s.dependentAgents[0], s.dependentAgents[1]);
         }),
         E::invalidHistory},
        {"wrong expected digest", "retire", [](auto& r) { r.expectedStateDigest = std::string(64, '0'); },
         E::staleState},
        {"invalid state and wrong digest", "retire",
         [](auto& r) {
             // This row edits the request directly, without rebinding, so that both the pin and
             // the digest are wrong. The expected history error shows that the state rules run
             // before the digest comparison. The pin is refused for its capital, since the text
             // for no pin is the lower-case none.
             r.state.pinnedVersion = "None";
             r.expectedStateDigest = std::string(64, '0');
         },
         E::invalidHistory},
        {"other skill id", "retire", [](auto& r) { r.skillID = "tavrix.beta"; }, E::invalidRequest},
        {"other schema", "retire", [](auto& r) { r.schema = "tavrix.skill_version_governance.v2"; }, E::invalidRequest},
        {"unknown action", "retire", [](auto& r) { r.action = "delete"; }, E::invalidRequest},
        {"bad idempotency key", "retire", [](auto& r) { r.idempotencyKey = "Key"; }, E::invalidRequest},
        {"update without candidate", "update", [](auto& r) { r.candidate.reset(); }, E::invalidRequest},
        {"pin with candidate", "pin", [](auto& r) { r.candidate = versionRecord("1.2.0", 3); }, E::invalidRequest},
        {"pin of none", "pin", [](auto& r) { r.selectedVersion = "none"; }, E::invalidRequest},
        {"unpin with a version", "unpin", [](auto& r) { r.selectedVersion = "1.0.0"; }, E::invalidRequest},
        {"update confirmed", "update", [](auto& r) { r.explicitUserConfirmed = true; }, E::invalidRequest},
        {"retire claiming same trust", "retire", [](auto& r) { r.sameTrustVerified = true; }, E::invalidRequest},
        {"rollback as automatic", "rollback", [](auto& r) { r.executionClass = "automatic_same_trust_bounded"; },
         E::invalidRequest},
    };
    // A request is built anew for each row, so no edit carries over into the next one.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        auto request = requestFor(row.action);
        row.edit(request);
        if (row.expected) {
            test::expectVersionError([&] { VersionRuntime::validate(request); }, *row.expected);
        } else {
            EXPECT_NO_THROW(VersionRuntime::validate(request));
        }
    }
}

// A candidate that collides with the history is refused, one that breaks the record rules is a history fault.
TEST(SkillVersionDocumentsTest, CandidateRules) {
    // Validation of a candidate has two kinds of refusal: a clash with the records already held
    // gives invalidCandidate, while a record that is malformed by itself gives invalidHistory, the
    // same error as a malformed record inside the state.
    struct Case {
        const char* label;
        NativeSkillVersionRecord candidate;
        std::optional<E> expected;
    } const cases[] = {
        {"new version", versionRecord("1.2.0", 3), std::nullopt},
        {"repeated version",
         [] {
             // The record is built as 1.2.0 and renamed afterwards, so it keeps the content digest
             // of 1.2.0 and clashes with the history by its version alone.
             auto r = versionRecord("1.2.0", 3);
             r.version = "1.0.0";
             return r;
         }(),
         E::invalidCandidate},
        {"repeated content",
         [] {
             // The reverse of the row before: the version is new, but the content digest is the
             // one of the first record in the history.
             auto r = versionRecord("1.2.0", 3);
             r.contentDigest = versionRecord("1.0.0", 1).contentDigest;
             return r;
         }(),
         E::invalidCandidate},
        {"sequence equal to the largest", versionRecord("1.2.0", 2), E::invalidCandidate},
        {"upper-case digest",
         [] {
             // Version and sequence are both new, so nothing clashes. The digest breaks the
             // lower-case form, which makes this a fault of the record and not a collision.
             auto r = versionRecord("1.2.0", 3);
             for (auto& c : r.contentDigest)
                 c = static_cast<char>(std::toupper(c));
             return r;
         }(),
         E::invalidHistory},
        {"unknown channel",
         versionRecord("1.2.0", 3, "passed", {"tavrix.publisher", "tavrix.local", "skill.read", "beta"}),
         E::invalidHistory},
    };
    // Refused candidates are tried twice, directly and through a whole update, and must give the
    // same error both ways.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        if (row.expected) {
            test::expectVersionError([&] { VersionRuntime::validateCandidate(row.candidate, baseState()); },
                                     *row.expected);
            // Replacing the candidate needs no rebinding, since the expected digest covers only
            // the state. The request still claims the same trust, yet the row with channel beta
            // must report its record fault, so the candidate's rules have to be checked before the
            // trust claim.
            auto request = requestFor("update");
            request.candidate = row.candidate;
            test::expectVersionError([&] { (void)VersionRuntime().evaluate(request); }, *row.expected);
        } else {
            EXPECT_NO_THROW(VersionRuntime::validateCandidate(row.candidate, baseState()));
        }
    }
}

// The state's text written straight from the record is its JSON form's canonical text, for
// any field values, and both refuse text that is not UTF-8 alike.
TEST(SkillVersionDocumentsTest, StateTextMatchesItsJSONForm) {
    // Covers what a hand-written JSON writer can get wrong: quote, backslash, slash, newline, a
    // control byte, and UTF-8 characters of two, three and four bytes. The slash is there because
    // some writers escape it.
    auto escaped = baseState();
    escaped.skillID = "q\"u\\o/te\n\x01";
    escaped.versions[0].trustTuple.publisherID = "\xC3\xA1\xE2\x82\xAC";
    escaped.dependentAgents.push_back({"agent.\xF0\x9F\x98\x80", "paused"});
    // Takes the other values of the fields: a set pin, a false flag, the lowest 64-bit revision, a
    // negative sequence and a failed record. Validation would refuse such a state, but rendering
    // and digesting do not apply those rules and must still give exact text.
    auto pinned = baseState();
    pinned.pinnedVersion = "1.0.0";
    pinned.explicitFirstInstall = false;
    pinned.revision = std::numeric_limits<std::int64_t>::min();
    pinned.versions.push_back(versionRecord("1.2.0", -3, "failed"));
    const struct {
        const char* label;
        NativeSkillVersionState state;
    } rows[] = {{"empty", NativeSkillVersionState{}}, {"base", baseState()}, {"escaped", escaped}, {"pinned", pinned}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The dependents' text is returned beside the whole text so that it can be passed back to
        // stateText. Both results have to equal the text made from the JSON form, byte for byte,
        // or digests taken by the two routes would differ.
        const auto rendered = VersionRuntime::renderedState(row.state);
        EXPECT_EQ(rendered.text, NativeHandoffJSON::render(row.state.json()));
        EXPECT_EQ(rendered.dependents, NativeHandoffJSON::render(row.state.json()["dependent_agents"]));
        EXPECT_EQ(VersionRuntime::stateText(row.state, rendered.dependents), rendered.text);
        EXPECT_EQ(VersionRuntime::stateDigest(row.state), VersionRuntime::canonicalDigest(row.state.json()));
    }
    // The byte C3 opens a two-byte UTF-8 character and nothing follows it. The direct writer must
    // refuse it with the same error as the JSON renderer and not pass the byte on into a digest.
    auto broken = baseState();
    broken.versions[1].trustTuple.trustDomain = "\xC3";
    EXPECT_THROW_CASE((void)NativeHandoffJSON::render(broken.json()), NativeHandoffJSONInvalid::json);
    EXPECT_THROW_CASE((void)VersionRuntime::stateDigest(broken), NativeHandoffJSONInvalid::json);
}

// Canonical forms: sorted keys, stable digests that cover every state field.
TEST(SkillVersionDocumentsTest, CanonicalDigests) {
    // Keys come out in alphabetical order and without spaces, so authority_scope is first here
    // although the drift lists start with publisher_id. Digests are taken over this text, so a
    // change of spacing or order would change them all.
    EXPECT_EQ(
        NativeHandoffJSON::render(test::sameTrust().json()),
        R"({"authority_scope":"skill.read","publisher_id":"tavrix.publisher","trust_domain":"tavrix.local","update_channel":"stable"})");
    const auto state = baseState();
    const std::string digest = VersionRuntime::stateDigest(state);
    EXPECT_TRUE(VersionRuntime::validDigest(digest));
    EXPECT_EQ(VersionRuntime::stateDigest(baseState()), digest);
    // Ties the state digest to a plain SHA-256 in hex over the rendered text, so it can be
    // computed again from the JSON alone.
    EXPECT_EQ(digest, sha256Hex(std::string_view(NativeHandoffJSON::render(state.json()))));
    // The smallest possible change, revision 7 to 8, must already give another digest.
    auto raised = state;
    raised.revision += 1;
    EXPECT_NE(VersionRuntime::stateDigest(raised), digest);
    EXPECT_EQ(VersionRuntime::schema, "tavrix.skill_version_governance.v1");
    // The whole object is compared, so an added, missing or flipped flag fails the test. The JSON
    // library reads a braced list of pairs that start with a string as an object.
    EXPECT_EQ(NativeSkillVersionNoEffect().json(), (json{{"local_overlay_projection_only", true},
                                                         {"persistent_state_written", false},
                                                         {"upstream_skill_mutated", false},
                                                         {"native_host_skill_slot_written", false},
                                                         {"network_called", false},
                                                         {"credential_accessed", false},
                                                         {"provider_called", false},
                                                         {"process_started", false},
                                                         {"package_downloaded", false},
                                                         {"catalog_mutated", false},
                                                         {"legacy_sidecar_fallback_used", false},
                                                         {"sidecar_removable", false}}));
}

// Requests and responses read back equal from their JSON; an absent candidate is left out, unknown keys are ignored.
TEST(SkillVersionDocumentsTest, JSONRoundTrip) {
    // The two actions cover both sides of the optional members: update carries a candidate and
    // yields a receipt, while retire has no candidate and, being unconfirmed with an active
    // dependent, yields no receipt.
    for (const std::string action : {"update", "retire"}) {
        SCOPED_TRACE(action);
        const auto request = requestFor(action);
        const json written = request.json();
        EXPECT_EQ(written.contains("candidate"), action == "update");
        EXPECT_EQ(NativeSkillVersionGovernanceRequest::fromJSON(written), request);
        // Unknown keys are added at the top and inside the state, because tolerance has to hold at
        // both depths. This request goes through the byte reader, the one above through fromJSON.
        json extended = written;
        extended["comment"] = "ignored";
        extended["state"]["note"] = 1;
        EXPECT_EQ(NativeSkillVersionGovernanceRequest::read(toBytes(extended.dump())), request);
        const auto response = VersionRuntime().evaluate(request);
        EXPECT_EQ(NativeSkillVersionGovernanceResponse::fromJSON(response.json()), response);
        EXPECT_EQ(response.json().contains("receipt"), action == "update");
    }
}

// Bytes that are not a strict integer-only object, or miss a member, are refused by the readers.
TEST(SkillVersionDocumentsTest, ReaderRefusals) {
    // The broken texts start from a request that reads back correctly, so each refusal comes from
    // the one change made to it.
    const std::string good = requestFor("retire").json().dump();
    std::string repeated = good;
    // Inserting at index 1 puts the pair right after the opening brace, so action appears twice,
    // first as pin and later as retire. The JSON library by default would quietly keep the last
    // one, so the reader has to detect the repetition itself.
    repeated.insert(1, R"("action":"pin",)");
    std::string fraction = good;
    // The 12 replaced characters are the key with its quotes, the colon and the digit 7. The
    // search relies on the base revision being 7 and on dump writing no spaces. The value 7.0
    // equals 7 but is still refused, because it is written as a fraction.
    fraction.replace(fraction.find("\"revision\":7"), 12, "\"revision\":7.0");
    json missing = requestFor("retire").json();
    // An absent member and a member of the wrong kind, here text in place of a list, are kept
    // apart as keyNotFound and typeMismatch.
    missing["state"].erase("revision");
    json mistyped = requestFor("retire").json();
    mistyped["state"]["versions"] = "1.0.0";
    // The error type differs with the fault: a repeated key raises the setting error, a fraction
    // the handoff JSON error, and a wrong structure the decoding error. Callers that catch only
    // one of these types will miss the others.
    test::expectThrowCase<NativeJSONSettingError>(
        [&] { (void)NativeSkillVersionGovernanceRequest::read(toBytes(repeated)); }, NativeJSONSettingError::invalid,
        std::nullopt);
    test::expectThrowCase<NativeHandoffJSONInvalid>(
        [&] { (void)NativeSkillVersionGovernanceRequest::read(toBytes(fraction)); },
        NativeHandoffJSONInvalid::unsupportedNumber, std::nullopt);
    test::expectThrowCase<JSONDecodingError>(
        [&] { (void)NativeSkillVersionGovernanceRequest::read(toBytes(missing.dump())); },
        JSONDecodingError::keyNotFound, std::nullopt);
    test::expectThrowCase<JSONDecodingError>(
        [&] { (void)NativeSkillVersionGovernanceRequest::read(toBytes(mistyped.dump())); },
        JSONDecodingError::typeMismatch, std::nullopt);
    // One byte more than maximumBytes must be reported as corrupted data.
    const std::string large(NativeSkillVersionGovernanceRequest::maximumBytes + 1, ' ');
    test::expectThrowCase<JSONDecodingError>([&] { (void)NativeSkillVersionGovernanceRequest::read(toBytes(large)); },
                                             JSONDecodingError::dataCorrupted, std::nullopt);
}

} // namespace
} // namespace tavrix::NativeSkillVersionGovernanceDocumentsTests
