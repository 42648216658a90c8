#pragma once
// The values callers pass to the action agreement store and read back from it. Plain records,
// compared member by member. Their JSON form (toJSON/fromJSON) uses the member names as keys;
// it is not the record form and the store never writes it.
//
//   NativeActionAgreementSpec         a proposal as entered (texts not yet normalised)
//   NativeActionAgreementParticipant  one participant: id and role ("user", "owner", "reviewer")
//   NativeActionAgreementFeedback     the snapshot's view of a feedback row
//   NativeActionAgreementDecision     the snapshot's view of a decision entry
//   NativeActionAgreementSnapshot     the read view of one validated record: its identity and
//                                     digests, the spec, the derived status, the participants,
//                                     feedback and decisions (by actor), two summaries and the
//                                     Markdown review text

#include "runtime/agreement/NativeActionAgreementError.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrix {

struct NativeActionAgreementSpec {
    std::string actionID;
    std::string title;
    std::string need;
    std::string goal;
    std::string owner;
    std::string userID;
    std::vector<std::string> resources;
    std::string allowedEffect;
    std::vector<std::string> alternatives;
    std::vector<std::string> constraints;
    std::vector<std::string> risks;
    std::string rollback;
    std::vector<std::string> successCriteria;

    friend bool operator==(const NativeActionAgreementSpec&, const NativeActionAgreementSpec&) = default;
};

struct NativeActionAgreementParticipant {
    std::string id;
    std::string role;

    friend bool operator==(const NativeActionAgreementParticipant&, const NativeActionAgreementParticipant&) = default;
};

struct NativeActionAgreementFeedback {
    std::string actor;
    std::string kind;
    std::string note;
    std::string sourceRef;
    std::int64_t revision = 0;

    friend bool operator==(const NativeActionAgreementFeedback&, const NativeActionAgreementFeedback&) = default;
};

struct NativeActionAgreementDecision {
    std::string actor;
    std::string decision;
    std::string note;
    std::int64_t revision = 0;

    friend bool operator==(const NativeActionAgreementDecision&, const NativeActionAgreementDecision&) = default;
};

struct NativeActionAgreementSnapshot {
    std::string proposalID;
    std::int64_t revision = 0;
    std::string proposalDigest;
    std::string recordHash;
    NativeActionAgreementSpec spec;
    std::string status;
    std::vector<std::string> userIDs;
    std::vector<NativeActionAgreementParticipant> participants;
    std::vector<NativeActionAgreementFeedback> feedback;
    std::vector<NativeActionAgreementDecision> decisions; // sorted by actor
    std::string bindingSummary;
    std::string executionSummary;
    std::string markdown;

    friend bool operator==(const NativeActionAgreementSnapshot&, const NativeActionAgreementSnapshot&) = default;
};

// The member-name JSON forms. Decoding wants every member with its type (other keys are
// ignored); a missing or mistyped member gives invalidInput naming it.
[[nodiscard]] nlohmann::json toJSON(const NativeActionAgreementSpec& spec);
[[nodiscard]] nlohmann::json toJSON(const NativeActionAgreementParticipant& participant);
[[nodiscard]] nlohmann::json toJSON(const NativeActionAgreementFeedback& feedback);
[[nodiscard]] nlohmann::json toJSON(const NativeActionAgreementDecision& decision);
[[nodiscard]] nlohmann::json toJSON(const NativeActionAgreementSnapshot& snapshot);
[[nodiscard]] NativeActionAgreementSpec specFromJSON(const nlohmann::json& json);
[[nodiscard]] NativeActionAgreementParticipant participantFromJSON(const nlohmann::json& json);
[[nodiscard]] NativeActionAgreementFeedback feedbackFromJSON(const nlohmann::json& json);
[[nodiscard]] NativeActionAgreementDecision decisionFromJSON(const nlohmann::json& json);
[[nodiscard]] NativeActionAgreementSnapshot snapshotFromJSON(const nlohmann::json& json);

// The member readers of those decoders, for other member-name JSON forms built on these
// records: each wants `key` in an object with the given type and fails invalidInput(key).
namespace NativeActionAgreementMember {
[[nodiscard]] const nlohmann::json& member(const nlohmann::json& json, const char* key);
[[nodiscard]] std::string text(const nlohmann::json& json, const char* key);
[[nodiscard]] std::int64_t integer(const nlohmann::json& json, const char* key); // fits int64
[[nodiscard]] std::vector<std::string> texts(const nlohmann::json& json, const char* key);
[[nodiscard]] bool flag(const nlohmann::json& json, const char* key);
} // namespace NativeActionAgreementMember

} // namespace tavrix
