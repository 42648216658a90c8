#include "runtime/agreement/NativeActionAgreementSnapshot.hpp"

#include <limits>

namespace tavrix {

using Json = nlohmann::json;

namespace NativeActionAgreementMember {

const Json& member(const Json& json, const char* key) {
    if (!json.is_object()) failAgreementInput(key);
    const auto found = json.find(key);
    if (found == json.end()) failAgreementInput(key);
    return *found;
}

std::string text(const Json& json, const char* key) {
    const Json& value = member(json, key);
    if (!value.is_string()) failAgreementInput(key);
    return value.get<std::string>();
}

std::int64_t integer(const Json& json, const char* key) {
    const Json& value = member(json, key);
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() &&
         value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        failAgreementInput(key);
    }
    return value.get<std::int64_t>();
}

std::vector<std::string> texts(const Json& json, const char* key) {
    const Json& value = member(json, key);
    if (!value.is_array()) failAgreementInput(key);
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const Json& element : value) {
        if (!element.is_string()) failAgreementInput(key);
        out.push_back(element.get<std::string>());
    }
    return out;
}

bool flag(const Json& json, const char* key) {
    const Json& value = member(json, key);
    if (!value.is_boolean()) failAgreementInput(key);
    return value.get<bool>();
}

} // namespace NativeActionAgreementMember

namespace {

template <class T, class Decode>
std::vector<T> list(const Json& json, const char* key, Decode decode) {
    using namespace NativeActionAgreementMember;
    const Json& value = member(json, key);
    if (!value.is_array()) failAgreementInput(key);
    std::vector<T> out;
    out.reserve(value.size());
    for (const Json& element : value)
        out.push_back(decode(element));
    return out;
}

template <class T>
Json array(const std::vector<T>& values) {
    Json out = Json::array();
    for (const T& value : values)
        out.push_back(toJSON(value));
    return out;
}

} // namespace

Json toJSON(const NativeActionAgreementSpec& spec) {
    return Json{{"actionID", spec.actionID},
                {"title", spec.title},
                {"need", spec.need},
                {"goal", spec.goal},
                {"owner", spec.owner},
                {"userID", spec.userID},
                {"resources", spec.resources},
                {"allowedEffect", spec.allowedEffect},
                {"alternatives", spec.alternatives},
                {"constraints", spec.constraints},
                {"risks", spec.risks},
                {"rollback", spec.rollback},
                {"successCriteria", spec.successCriteria}};
}

Json toJSON(const NativeActionAgreementParticipant& participant) {
    return Json{{"id", participant.id}, {"role", participant.role}};
}

Json toJSON(const NativeActionAgreementFeedback& feedback) {
    return Json{{"actor", feedback.actor},
                {"kind", feedback.kind},
                {"note", feedback.note},
                {"sourceRef", feedback.sourceRef},
                {"revision", feedback.revision}};
}

Json toJSON(const NativeActionAgreementDecision& decision) {
    return Json{{"actor", decision.actor},
                {"decision", decision.decision},
                {"note", decision.note},
                {"revision", decision.revision}};
}

Json toJSON(const NativeActionAgreementSnapshot& snapshot) {
    return Json{{"proposalID", snapshot.proposalID},
                {"revision", snapshot.revision},
                {"proposalDigest", snapshot.proposalDigest},
                {"recordHash", snapshot.recordHash},
                {"spec", toJSON(snapshot.spec)},
                {"status", snapshot.status},
                {"userIDs", snapshot.userIDs},
                {"participants", array(snapshot.participants)},
                {"feedback", array(snapshot.feedback)},
                {"decisions", array(snapshot.decisions)},
                {"bindingSummary", snapshot.bindingSummary},
                {"executionSummary", snapshot.executionSummary},
                {"markdown", snapshot.markdown}};
}

NativeActionAgreementSpec specFromJSON(const Json& json) {
    using namespace NativeActionAgreementMember;
    return {text(json, "actionID"),
            text(json, "title"),
            text(json, "need"),
            text(json, "goal"),
            text(json, "owner"),
            text(json, "userID"),
            texts(json, "resources"),
            text(json, "allowedEffect"),
            texts(json, "alternatives"),
            texts(json, "constraints"),
            texts(json, "risks"),
            text(json, "rollback"),
            texts(json, "successCriteria")};
}

NativeActionAgreementParticipant participantFromJSON(const Json& json) {
    using namespace NativeActionAgreementMember;
    return {text(json, "id"), text(json, "role")};
}

NativeActionAgreementFeedback feedbackFromJSON(const Json& json) {
    using namespace NativeActionAgreementMember;
    return {text(json, "actor"), text(json, "kind"), text(json, "note"), text(json, "sourceRef"),
            integer(json, "revision")};
}

NativeActionAgreementDecision decisionFromJSON(const Json& json) {
    using namespace NativeActionAgreementMember;
    return {text(json, "actor"), text(json, "decision"), text(json, "note"), integer(json, "revision")};
}

NativeActionAgreementSnapshot snapshotFromJSON(const Json& json) {
    using namespace NativeActionAgreementMember;
    return {text(json, "proposalID"),
            integer(json, "revision"),
            text(json, "proposalDigest"),
            text(json, "recordHash"),
            specFromJSON(member(json, "spec")),
            text(json, "status"),
            texts(json, "userIDs"),
            list<NativeActionAgreementParticipant>(json, "participants", participantFromJSON),
            list<NativeActionAgreementFeedback>(json, "feedback", feedbackFromJSON),
            list<NativeActionAgreementDecision>(json, "decisions", decisionFromJSON),
            text(json, "bindingSummary"),
            text(json, "executionSummary"),
            text(json, "markdown")};
}

} // namespace tavrix
