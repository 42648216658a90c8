// Audit packet check: a passing packet and its safe summary, the identity and chain failures with
// the group that reports them, and the packet's JSON form ("previousDigest" absent or null).
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/verification/NativeAuditObservabilityRuntime.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace Audit = NativeAuditObservabilityRuntime;
using AuditError = NativeAuditObservabilityError;
using JSON = nlohmann::json;

// One character repeated 64 times makes a digest that can be told from the others at a glance. 'a'
// gives a well-formed lower-case hex digest, while 'F' or 'D' gives one that the failure table
// uses as badly formed.
std::string auditDigest(char c) { return std::string(64, c); }

// Four stages and five events (the tool family twice), every link in place.
JSON auditPacketJSON() {
    // Stage digests are built from '0' to '3' and event digests below from '5' to '9', so no stage
    // digest equals an event digest. For i = 2 the stage holds 2...2 and points back at 1...1, the
    // digest of the stage before it.
    JSON stages = JSON::array();
    const char* names[] = {"definition", "preview", "authorization", "artifact"};
    for (int i = 0; i < 4; ++i) {
        JSON stage = {{"stage", names[i]},
                      {"sequence", i + 1},
                      {"subjectDigest", auditDigest('a')},
                      {"stageDigest", auditDigest(static_cast<char>('0' + i))}};
        // The first stage writes its missing link as an explicit null, whereas the first event
        // leaves the member out. The fixture therefore takes both readings through fromJSON.
        if (i == 0)
            stage["previousDigest"] = nullptr;
        else
            stage["previousDigest"] = auditDigest(static_cast<char>('0' + i - 1));
        stages.push_back(stage);
    }
    JSON events = JSON::array();
    const char* families[] = {"tool", "session", "model", "tool", "code"};
    for (int j = 0; j < 5; ++j) {
        JSON event = {{"eventID", "event-" + std::to_string(j + 1)},
                      {"family", families[j]},
                      {"sequence", j + 1},
                      {"summaryHandle", "summary." + std::to_string(j + 1)},
                      {"evidenceDigest", auditDigest('e')},
                      {"eventDigest", auditDigest(static_cast<char>('5' + j))}};
        if (j > 0) event["previousDigest"] = auditDigest(static_cast<char>('5' + j - 1));
        events.push_back(event);
    }
    // verify needs "terminal" to be true and "externalGap" to hold an entry. The other two
    // boundary lists are filled here but may be empty, as the last row of the failure table shows.
    return {{"rootCorrelationID", "run:root-1"},
            {"stages", stages},
            {"verification",
             {{"verifierHandle", "verifier.local"},
              {"verifierDigest", auditDigest('b')},
              {"runHandle", "run-7"},
              {"runDigest", auditDigest('c')},
              {"terminal", true}}},
            {"claimBoundary",
             {{"provenSourceLocal", {"stage chain"}},
              {"proxy", {"model output"}},
              {"externalGap", {"provider_side_retention"}}}},
            {"provenance", events}};
}

// Each call parses a new packet, so a test can alter its copy without touching another's.
NativeAuditObservabilityPacket auditPacket() { return NativeAuditObservabilityPacket::fromJSON(auditPacketJSON()); }

// Turns the outcome of verify into a value that can be compared: nullopt for a pass, otherwise the
// error code. An exception of another type is not caught here and fails the test that called it.
std::optional<AuditError> auditFailure(const NativeAuditObservabilityPacket& packet) {
    try {
        Audit::verify(packet);
        return std::nullopt;
    } catch (const Error<AuditError>& error) {
        return error.code();
    }
}

TEST(NativeAuditObservabilityRuntime, PassingPacketAndItsSummary) {
    const auto packet = auditPacket();
    EXPECT_FALSE(packet.stages[0].previousDigest.has_value());
    EXPECT_EQ(auditFailure(packet), std::nullopt);
    // The whole object is compared, so an added member would fail as much as a missing one. The
    // families keep the order of the events and the repeated "tool". No digest and no summary
    // handle appears in the result.
    EXPECT_EQ(Audit::safeSummary(packet), (JSON{{"root_correlation_id", "run:root-1"},
                                                {"stage_count", 4},
                                                {"provenance_families", {"tool", "session", "model", "tool", "code"}},
                                                {"verifier_handle", "verifier.local"},
                                                {"run_handle", "run-7"},
                                                {"external_gap", {"provider_side_retention"}},
                                                {"sidecar_removable", false}}));
    EXPECT_FALSE(Audit::sidecarRemovable);
}

// Each row spoils a passing packet. Faults in the stage chain or in the events give integrity;
// faults in the stage count, verification, claim boundary or root id give invalid. Replacing the
// only "code" event leaves tool, session and model, which is refused, so a family may repeat but
// none of the four may be absent.
TEST(NativeAuditObservabilityRuntime, FailuresAndTheirGroup) {
    using Change = std::function<void(NativeAuditObservabilityPacket&)>;
    const struct {
        const char* name;
        Change change;
        // nullopt marks a change that must still pass; these rows pin the accepted limits, such as
        // root ids of 3 and of 128 characters beside the refused 2 and 129.
        std::optional<AuditError> expected;
    } rows[] = {
        {"preview before definition", [](auto& p) { std::swap(p.stages[0].stage, p.stages[1].stage); },
         AuditError::integrity},
        {"sequences from 0",
         [](auto& p) {
             // Lowers 1, 2, 3, 4 to 0, 1, 2, 3. The numbers still rise by one, so the start at 1
             // is what this row tests.
             for (auto& s : p.stages)
                 --s.sequence;
         },
         AuditError::integrity},
        {"first previousDigest empty", [](auto& p) { p.stages[0].previousDigest = ""; }, AuditError::integrity},
        {"first event previousDigest", [](auto& p) { p.provenance[0].previousDigest = auditDigest('1'); },
         AuditError::integrity},
        {"link differing in case",
         [](auto& p) {
             // Both ends of one link are replaced, so they name the same hex value and differ in
             // case alone. That is not accepted as a link.
             p.stages[1].stageDigest = auditDigest('d');
             p.stages[2].previousDigest = auditDigest('D');
         },
         AuditError::integrity},
        {"upper-case stageDigest", [](auto& p) { p.stages[3].stageDigest = auditDigest('F'); }, AuditError::integrity},
        {"empty provenance", [](auto& p) { p.provenance.clear(); }, AuditError::integrity},
        {"three families", [](auto& p) { p.provenance[4].family = "tool"; }, AuditError::integrity},
        {"repeated eventID", [](auto& p) { p.provenance[3].eventID = "event-1"; }, AuditError::integrity},
        {"family Model", [](auto& p) { p.provenance[2].family = "Model"; }, AuditError::integrity},
        {"event sequence gap", [](auto& p) { p.provenance[4].sequence = 6; }, AuditError::integrity},
        {"bad summary handle", [](auto& p) { p.provenance[1].summaryHandle = "-x"; }, AuditError::integrity},
        {"three stages", [](auto& p) { p.stages.pop_back(); }, AuditError::invalid},
        {"five stages", [](auto& p) { p.stages.push_back(p.stages.back()); }, AuditError::invalid},
        {"not terminal", [](auto& p) { p.verification.terminal = false; }, AuditError::invalid},
        {"empty externalGap", [](auto& p) { p.claimBoundary.externalGap.clear(); }, AuditError::invalid},
        {"upper-case verifierDigest", [](auto& p) { p.verification.verifierDigest = auditDigest('B'); },
         AuditError::invalid},
        {"short runDigest", [](auto& p) { p.verification.runDigest = auditDigest('c').substr(1); },
         AuditError::invalid},
        {"bad run handle", [](auto& p) { p.verification.runHandle = "r"; }, AuditError::invalid},
        {"root id of 2", [](auto& p) { p.rootCorrelationID = "ab"; }, AuditError::invalid},
        {"root id of 129", [](auto& p) { p.rootCorrelationID = std::string(129, 'r'); }, AuditError::invalid},
        {"root id with a leading dot", [](auto& p) { p.rootCorrelationID = ".root"; }, AuditError::invalid},
        {"root id with a leading hyphen", [](auto& p) { p.rootCorrelationID = "-root"; }, AuditError::invalid},
        {"bad root id and a broken chain",
         [](auto& p) {
             // Either fault alone has a row of its own: a short root id gives invalid, an empty
             // provenance gives integrity. With both present the answer is invalid, so the root id
             // takes precedence over the event chain.
             p.rootCorrelationID = "x";
             p.provenance.clear();
         },
         AuditError::invalid},
        {"root id of 3", [](auto& p) { p.rootCorrelationID = "abc"; }, std::nullopt},
        {"root id of 128", [](auto& p) { p.rootCorrelationID = std::string(128, 'r'); }, std::nullopt},
        {"empty proven and proxy lists",
         [](auto& p) {
             p.claimBoundary.provenSourceLocal.clear();
             p.claimBoundary.proxy.clear();
         },
         std::nullopt},
    };
    for (const auto& row : rows) {
        // A new packet for every row keeps one row's change from leaking into the next.
        auto packet = auditPacket();
        row.change(packet);
        EXPECT_EQ(auditFailure(packet), row.expected) << row.name;
        // safeSummary must refuse what verify refuses, and with the same code, so that a caller
        // who skips verify gets no summary of a failing packet. Rows that expect a pass have no
        // error to compare and are left out.
        if (row.expected) {
            try {
                (void)Audit::safeSummary(packet);
                ADD_FAILURE() << row.name << ": summary of a failing packet";
            } catch (const Error<AuditError>& error) {
                EXPECT_EQ(error.code(), *row.expected) << row.name;
            }
        }
    }
}

TEST(NativeAuditObservabilityRuntime, JSONForm) {
    // One unknown member is added at each level: the root, a stage, the verification, the claim
    // boundary and an event. The packet must equal the plain one, so unknown members are ignored
    // and leave no trace in it.
    JSON document = auditPacketJSON();
    document["extra"] = true;
    document["stages"][1]["note"] = "x";
    document["verification"]["more"] = 1;
    document["claimBoundary"]["more"] = 1;
    document["provenance"][0]["more"] = 1;
    const auto packet = NativeAuditObservabilityPacket::fromJSON(document);
    EXPECT_EQ(packet, auditPacket());

    // A missing "previousDigest" reads as the null one; absent is never written.
    JSON missing = auditPacketJSON();
    missing["stages"][0].erase("previousDigest");
    EXPECT_EQ(NativeAuditObservabilityPacket::fromJSON(missing), packet);
    const JSON written = packet.json();
    // Presence is tested with contains(), because operator[] on a const nlohmann object requires
    // the key to exist.
    EXPECT_FALSE(written["stages"][0].contains("previousDigest"));
    EXPECT_FALSE(written["provenance"][0].contains("previousDigest"));
    EXPECT_EQ(written["stages"][1]["previousDigest"], auditDigest('0'));
    EXPECT_EQ(NativeAuditObservabilityPacket::fromJSON(written), packet);

    auto changed = packet;
    // The third event's link was 6...6. Clearing it must make the packets unequal, which shows
    // that the equality used above does look at the optional links.
    changed.provenance[2].previousDigest.reset();
    EXPECT_NE(changed, packet);

    // Decoding neither converts types nor fills in required members: the text "1" is no sequence
    // and "true" is no boolean. A link may be absent or null, but a number in its place is an
    // error.
    const struct {
        const char* name;
        std::function<void(JSON&)> change;
    } rows[] = {
        {"sequence as text", [](JSON& d) { d["stages"][0]["sequence"] = "1"; }},
        {"terminal as text", [](JSON& d) { d["verification"]["terminal"] = "true"; }},
        {"previousDigest as number", [](JSON& d) { d["stages"][1]["previousDigest"] = 1; }},
        {"externalGap holding a number", [](JSON& d) { d["claimBoundary"]["externalGap"] = {1}; }},
        {"stages as object", [](JSON& d) { d["stages"] = JSON::object(); }},
        {"missing eventDigest", [](JSON& d) { d["provenance"][0].erase("eventDigest"); }},
        {"missing rootCorrelationID", [](JSON& d) { d.erase("rootCorrelationID"); }},
    };
    for (const auto& row : rows) {
        JSON bad = auditPacketJSON();
        row.change(bad);
        // These failures carry JSONDecodingError, not the audit error codes, so a caller can tell
        // an unreadable document from a packet that was read and then refused.
        EXPECT_THROW((void)NativeAuditObservabilityPacket::fromJSON(bad), Error<JSONDecodingError>) << row.name;
    }
}

} // namespace
} // namespace tavrix
