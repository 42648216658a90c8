/*
 * Builds, checks, labels and codes one observation of the installation. The constructor and
 * from_json fill the fields without applying the record's rules; validate() applies them, so code
 * that needs a record within the rules calls it after building or decoding. The label and
 * detection methods tolerate values validate() would refuse, falling back to a neutral label or
 * the raw name. to_json and from_json share one set of keys, so a member added to one has to be
 * added to the other.
 */
#include "runtime/bootstrap/NativeBootstrapObservation.hpp"

#include <algorithm>
#include <set>

namespace tavrix {

namespace {

// Applies to connections and resources separately: 16 of either pass validate(), 17 fail.
constexpr std::size_t maximumEntries = 16;

bool isRegistrationStatus(const std::string& value) {
    return value == "configured" || value == "not_configured" || value == "partial" ||
           value == "configuration_unverified";
}

// An empty optional never equals a string, so an absent value drops through to the last label, the
// same one "configuration_unverified" gets.
std::string registrationValueLabel(const std::optional<std::string>& value) {
    if (value == "configured") {
        return "명령·직접 파일 일치";
    }
    if (value == "not_configured") {
        return "일치하는 등록 없음";
    }
    if (value == "partial") {
        return "필수 이벤트 미충족";
    }
    return "미확인";
}

} // namespace

// The fields with no parameter, such as schema and gate_evaluation, keep their defaults, which are
// exactly the values validate() demands.
NativeBootstrapObservation::NativeBootstrapObservation(
    WallTime observedAt, std::vector<NativeConnectionInfo> connections_, std::vector<NativeSourceEvidence> resources_,
    std::string morlennPolicy, std::string tavrixPolicy, bool accessibilityTrusted,
    std::optional<std::map<std::string, std::string>> registrationObservations)
    : observed_at(observedAt), connections(std::move(connections_)), resources(std::move(resources_)),
      morlenn_policy(std::move(morlennPolicy)), tavrix_policy(std::move(tavrixPolicy)),
      accessibility_trusted(accessibilityTrusted), registration_observations(std::move(registrationObservations)) {}

// Stops at the first broken rule. Each rule raises the same error case, so a caller learns that
// the record is invalid but not why.
void NativeBootstrapObservation::validate() const {
    const auto invalid = [] { fail(NativeBootstrapObservationStoreFailure::invalidObservation); };
    // An absent map is valid and means no inspection was recorded; an empty map is refused,
    // because a present one must name all three hosts.
    if (registration_observations) {
        const std::set<std::string> expected = {"codex", "claude", "gemini"};
        std::set<std::string> keys;
        for (const auto& [key, value] : *registration_observations) {
            keys.insert(key);
            if (!isRegistrationStatus(value)) {
                invalid();
            }
        }
        // Set equality catches both directions: codex and claude without gemini fails, and so do
        // all three plus a fourth.
        if (keys != expected) {
            invalid();
        }
    }
    if (schema != schemaID) {
        invalid();
    }
    for (const std::string* field : {&registration, &host_loaded, &host_received, &provider_effect, &overall_health}) {
        if (*field != "unknown") {
            invalid();
        }
    }
    if (gate_evaluation != "not_evaluated") {
        invalid();
    }
    if (morlenn_policy != "unknown" && morlenn_policy != "retain_connection") {
        invalid();
    }
    if (tavrix_policy != "unknown" && tavrix_policy != "keep_detached" && tavrix_policy != "connected") {
        invalid();
    }
    if (connections.size() > maximumEntries || resources.size() > maximumEntries) {
        invalid();
    }
    std::set<std::string> providers;
    for (const NativeConnectionInfo& connection : connections) {
        // insert().second is false when the provider is already in the set, so a second "codex"
        // entry is refused. The match is by exact text.
        if (!providers.insert(connection.provider).second) {
            invalid();
        }
        // A connection may say that configuration was found, but nothing stronger about secrets,
        // authentication or a working runtime.
        if (connection.secret_inspection || connection.runtime_verified || connection.auth_status != "unverified") {
            invalid();
        }
    }
}

std::vector<std::string> NativeBootstrapObservation::configurationDetectedHosts() const {
    std::vector<std::string> hosts;
    for (const NativeConnectionInfo& connection : connections) {
        // One present item is enough: evidence of absent then present counts as detected. The
        // connection's own state text is not consulted.
        const bool detected =
            std::any_of(connection.source_evidence.begin(), connection.source_evidence.end(),
                        [](const NativeSourceEvidence& item) { return item.kind == "host_config" && item.present; });
        if (!detected) {
            continue;
        }
        if (connection.provider == "claude") {
            hosts.emplace_back("Claude");
        } else if (connection.provider == "codex") {
            hosts.emplace_back("Codex");
        } else if (connection.provider == "antigravity") {
            hosts.emplace_back("Antigravity");
        } else {
            // A provider without a display name keeps its raw one, so "zed" is listed as "zed".
            hosts.push_back(connection.provider);
        }
    }
    return hosts;
}

bool NativeBootstrapObservation::localResourcesPresent() const {
    // all_of is true for an empty list, so without the first test a record with no resources would
    // claim they are present.
    return !resources.empty() && std::all_of(resources.begin(), resources.end(),
                                             [](const NativeSourceEvidence& item) { return item.present; });
}

std::string NativeBootstrapObservation::registrationLabel() const {
    if (!registration_observations) {
        return "등록 검사 기록 없음";
    }
    std::string label;
    // The fixed list sets the display order; walking the map would put claude before codex, as its
    // keys are sorted.
    for (const std::string host : {"codex", "claude", "gemini"}) {
        const auto found = registration_observations->find(host);
        // A host missing from the map is still shown, as unconfirmed, so the label has three parts
        // even for a record that was not validated.
        const std::optional<std::string> value =
            found == registration_observations->end() ? std::nullopt : std::optional<std::string>(found->second);
        // The separator goes before each part but the first: "codex: 미확인 · claude: 미확인 · gemini:
        // 미확인" for an empty map.
        if (!label.empty()) {
            label += " · ";
        }
        label += host + ": " + registrationValueLabel(value);
    }
    return label;
}

std::string NativeBootstrapObservation::policyLabel() const {
    if (tavrix_policy == "keep_detached") {
        return "연결 해제 유지";
    }
    if (tavrix_policy == "connected") {
        return "연결 선택됨 · 실제 수신 미확인";
    }
    // Both "unknown" and text outside the known policies end here.
    return "미확인";
}

void to_json(nlohmann::json& json, const NativeBootstrapObservation& observation) {
    json = nlohmann::json{{"schema", observation.schema},
                          {"observed_at", iso8601::format(observation.observed_at)},
                          {"connections", observation.connections},
                          {"resources", observation.resources},
                          {"morlenn_policy", observation.morlenn_policy},
                          {"tavrix_policy", observation.tavrix_policy},
                          {"registration", observation.registration},
                          {"host_loaded", observation.host_loaded},
                          {"host_received", observation.host_received},
                          {"provider_effect", observation.provider_effect},
                          {"overall_health", observation.overall_health},
                          {"gate_evaluation", observation.gate_evaluation},
                          {"accessibility_trusted", observation.accessibility_trusted}};
    // Leaving the key out, rather than writing an empty object, lets from_json restore the absent
    // state that validate() accepts.
    if (observation.registration_observations) {
        json["registration_observations"] = *observation.registration_observations;
    }
}

void from_json(const nlohmann::json& json, NativeBootstrapObservation& observation) {
    // Checked ahead of the conversion so that the error names the member. The returned reference
    // points into the input, so nothing is copied.
    const auto requireArray = [&](const char* key) -> const nlohmann::json& {
        const nlohmann::json& value = json.at(key);
        if (!value.is_array()) {
            throw nlohmann::json::type_error::create(302, std::string(key) + " must be an array", &json);
        }
        return value;
    };
    // Decoding fills a local record that is moved out at the end, so an exception on the way
    // leaves the caller's observation as it was.
    NativeBootstrapObservation decoded;
    decoded.schema = json.at("schema").get<std::string>();
    // A missing or non-string date throws the JSON library's exception; a string that does not
    // parse throws invalidDate.
    const auto observedAt = iso8601::parse(json.at("observed_at").get<std::string>());
    if (!observedAt) {
        fail(NativeBootstrapObservationDecodingError::invalidDate);
    }
    decoded.observed_at = *observedAt;
    decoded.connections = requireArray("connections").get<std::vector<NativeConnectionInfo>>();
    decoded.resources = requireArray("resources").get<std::vector<NativeSourceEvidence>>();
    decoded.morlenn_policy = json.at("morlenn_policy").get<std::string>();
    decoded.tavrix_policy = json.at("tavrix_policy").get<std::string>();
    decoded.registration = json.at("registration").get<std::string>();
    decoded.host_loaded = json.at("host_loaded").get<std::string>();
    decoded.host_received = json.at("host_received").get<std::string>();
    decoded.provider_effect = json.at("provider_effect").get<std::string>();
    decoded.overall_health = json.at("overall_health").get<std::string>();
    decoded.gate_evaluation = json.at("gate_evaluation").get<std::string>();
    decoded.accessibility_trusted = json.at("accessibility_trusted").get<bool>();
    const auto found = json.find("registration_observations");
    // An explicit null is read like a missing key. Another non-object is an error, and so is a
    // value that is not a string; host names and statuses are left to validate().
    if (found != json.end() && !found->is_null()) {
        if (!found->is_object()) {
            throw nlohmann::json::type_error::create(302, "registration_observations must be an object", &json);
        }
        decoded.registration_observations = found->get<std::map<std::string, std::string>>();
    }
    observation = std::move(decoded);
}

} // namespace tavrix
