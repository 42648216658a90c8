// The catalog's state document: decoding from a JSON value, encoding, and decoding stored bytes.
// Stored bytes are read with the strict pull reader, straight into the records, without building a
// document first: a state of 10,000 skills is listed on every monitor refresh. Agents and skills are
// read member by member; receipts, responses and snapshots (few, and read only by changes) go
// through their JSON decoders. Both paths fail with the same JSONDecodingError cases: a missing
// required key is keyNotFound, a null one valueNotFound, a wrong JSON type typeMismatch, a number
// that does not fit dataCorrupted. Text that is not JSON anywhere (or nests deeper than the
// settings reader allows, or repeats a key inside a member read whole: a receipt, response,
// snapshot or unknown object) is
// dataCorrupted, whatever an earlier member held. A leading UTF-8 byte-order mark is skipped.
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/StrictJSONReader.hpp"
#include "runtime/json/StrictJSONScan.hpp"

#include <array>
#include <cmath>

namespace tavrix {

namespace {

namespace D = JSONDecoding;
using AgentSkillState = NativeAgentSkillRuntime::State;
using AgentSkillStateKind = StrictJSONReader::Kind;

template <class T>
std::vector<T> agentSkillStateOptionalList(const nlohmann::json& object, std::string_view key) {
    if (const auto* member = D::optional(object, key)) return NativeAgentSkillCatalog::decodeList<T>(*member, key);
    return {};
}

template <class T>
std::map<std::string, T> optionalTable(const nlohmann::json& object, std::string_view key) {
    std::map<std::string, T> table;
    const auto* member = D::optional(object, key);
    if (!member) return table;
    if (!member->is_object()) fail(JSONDecodingError::typeMismatch, std::string(key) + ": Expected a dictionary");
    for (const auto& [name, value] : member->items())
        table.insert_or_assign(name, value.template get<T>());
    return table;
}

template <class T>
nlohmann::json table(const std::map<std::string, T>& entries) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, value] : entries)
        object[name] = value;
    return object;
}

[[noreturn]] void failAt(JSONDecodingError code, std::string_view key, std::string_view description) {
    std::string message(key);
    message += ": ";
    message += description;
    fail(code, std::move(message));
}

// Member readers over the pull reader, with the typed decoder's cases.
class Members {
  public:
    explicit Members(StrictJSONReader& reader) : reader_(reader) {}

    // False (and the value consumed) for a null.
    bool present() { return !reader_.skipNull(); }

    void expect(AgentSkillStateKind kind, std::string_view key, std::string_view description) {
        if (reader_.peek() != kind) failAt(JSONDecodingError::typeMismatch, key, description);
    }

    void string(std::string& out, std::string_view key) {
        if (!present()) failAt(JSONDecodingError::valueNotFound, key, "Expected a value but found null");
        expect(AgentSkillStateKind::string, key, "Expected a string");
        reader_.readString(out);
    }

    void optionalString(std::optional<std::string>& out, std::string_view key) {
        if (!present()) return out.reset();
        expect(AgentSkillStateKind::string, key, "Expected a string");
        reader_.readString(out.emplace());
    }

    bool boolean(std::string_view key) {
        if (!present()) failAt(JSONDecodingError::valueNotFound, key, "Expected a value but found null");
        expect(AgentSkillStateKind::boolean, key, "Expected a boolean");
        return reader_.boolean();
    }

    // As JSONDecoding::int64: an integer within 64 bits, or a whole number written with a fraction.
    std::int64_t int64(std::string_view key) {
        if (!present()) failAt(JSONDecodingError::valueNotFound, key, "Expected a value but found null");
        expect(AgentSkillStateKind::number, key, "Expected an integer");
        const auto number = reader_.number();
        if (const auto whole = StrictJSONReader::int64(number)) return *whole;
        const double d = StrictJSONReader::toDouble(number);
        if (!number.integer && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
        failAt(JSONDecodingError::dataCorrupted, key, "Number does not fit");
    }

    std::optional<std::int64_t> optionalInt64(std::string_view key) {
        if (reader_.peek() == AgentSkillStateKind::null) {
            (void)reader_.skipNull();
            return std::nullopt;
        }
        return int64(key);
    }

    // Passes over a member the record does not read.
    void skip() {
        switch (reader_.peek()) {
        case AgentSkillStateKind::string:
            reader_.readString(scratch_);
            return;
        case AgentSkillStateKind::boolean:
            (void)reader_.boolean();
            return;
        case AgentSkillStateKind::number:
            (void)reader_.number();
            return;
        case AgentSkillStateKind::null:
            (void)reader_.skipNull();
            return;
        default:
            (void)reader_.value();
        }
    }

    StrictJSONReader& reader() { return reader_; }

  private:
    StrictJSONReader& reader_;
    std::string scratch_;
};

// Every required member came; the first one missing is keyNotFound.
template <std::size_t N>
void requireAll(const StrictJSONReader::Members<N>& seen) {
    if (const auto key = seen.missing()) failAt(JSONDecodingError::keyNotFound, *key, "No value associated with key");
}

constexpr std::array<std::string_view, 4> sourceKeys{"kind", "provenance_handle", "source_digest", "trust_domain"};

void readSource(Members& m, NativeSkillSource& source) {
    m.expect(AgentSkillStateKind::object, "", "Expected an object");
    auto& reader = m.reader();
    reader.beginObject();
    StrictJSONReader::Members seen(sourceKeys);
    while (const auto key = reader.nextKey()) {
        switch (seen.see(*key).index) {
        case 0:
            m.string(source.kind, "kind");
            break;
        case 1:
            m.string(source.provenance_handle, "provenance_handle");
            break;
        case 2:
            m.string(source.source_digest, "source_digest");
            break;
        case 3:
            m.string(source.trust_domain, "trust_domain");
            break;
        default:
            m.skip();
        }
    }
    requireAll(seen);
}

constexpr std::array<std::string_view, 8> skillKeys{"id",     "lifecycle_state", "installed", "enabled",
                                                    "source", "last_action",     "revision",  "subject_digest"};

void readSkill(Members& m, NativeSkillSubject& skill) {
    m.expect(AgentSkillStateKind::object, "", "Expected an object");
    auto& reader = m.reader();
    reader.beginObject();
    StrictJSONReader::Members seen(skillKeys);
    while (const auto key = reader.nextKey()) {
        switch (seen.see(*key).index) {
        case 0:
            m.string(skill.id, "id");
            break;
        case 1:
            m.string(skill.lifecycle_state, "lifecycle_state");
            break;
        case 2:
            skill.installed = m.boolean("installed");
            break;
        case 3:
            skill.enabled = m.boolean("enabled");
            break;
        case 4:
            if (!m.present()) failAt(JSONDecodingError::valueNotFound, "source", "Expected a value but found null");
            readSource(m, skill.source);
            break;
        case 5:
            m.string(skill.last_action, "last_action");
            break;
        case 6:
            skill.revision = m.int64("revision");
            break;
        case 7:
            m.string(skill.subject_digest, "subject_digest");
            break;
        default:
            m.skip();
        }
    }
    requireAll(seen);
}

// The required keys first, in the order a missing one is reported.
constexpr std::array<std::string_view, 9> agentKeys{
    "id",    "lifecycle_state",  "last_action",        "revision",       "subject_digest",
    "notes", "model_preference", "max_parallel_tasks", "timeout_seconds"};

void readAgent(Members& m, NativeAgentSubject& agent) {
    m.expect(AgentSkillStateKind::object, "", "Expected an object");
    auto& reader = m.reader();
    reader.beginObject();
    StrictJSONReader::Members seen(agentKeys, 5);
    while (const auto key = reader.nextKey()) {
        switch (seen.see(*key).index) {
        case 0:
            m.string(agent.id, "id");
            break;
        case 1:
            m.string(agent.lifecycle_state, "lifecycle_state");
            break;
        case 2:
            m.string(agent.last_action, "last_action");
            break;
        case 3:
            agent.revision = m.int64("revision");
            break;
        case 4:
            m.string(agent.subject_digest, "subject_digest");
            break;
        case 5:
            m.optionalString(agent.notes, "notes");
            break;
        case 6:
            m.optionalString(agent.model_preference, "model_preference");
            break;
        case 7:
            agent.max_parallel_tasks = m.optionalInt64("max_parallel_tasks");
            break;
        case 8:
            agent.timeout_seconds = m.optionalInt64("timeout_seconds");
            break;
        default:
            m.skip();
        }
    }
    requireAll(seen);
}

template <class T, class Read>
void readList(Members& m, std::vector<T>& list, std::string_view key, Read read) {
    list.clear();
    if (!m.present()) return;
    m.expect(AgentSkillStateKind::array, key, "Expected an array");
    m.reader().beginArray();
    while (m.reader().nextElement())
        read(m, list.emplace_back());
}

[[noreturn]] void notJSON() { fail(JSONDecodingError::dataCorrupted, "The given data was not valid JSON."); }

AgentSkillState decodeState(std::string_view text) {
    StrictJSONReader reader(text, NativeJSONSetting::maximumDepth);
    Members m(reader);
    m.expect(AgentSkillStateKind::object, "", "Expected an object");
    reader.beginObject();
    AgentSkillState state;
    while (const auto key = reader.nextKey()) {
        const std::string_view k = *key;
        if (k == "agents") {
            readList(m, state.agents, "agents", readAgent);
        } else if (k == "skills") {
            readList(m, state.skills, "skills", readSkill);
        } else if (k == "receipts" || k == "responses" || k == "rollback_snapshots") {
            const std::string name(k);
            nlohmann::json holder = nlohmann::json::object();
            holder[name] = reader.value();
            if (name == "receipts")
                state.receipts = agentSkillStateOptionalList<NativeAgentSkillReceipt>(holder, name);
            else if (name == "responses")
                state.responses = optionalTable<NativeAgentSkillResponse>(holder, name);
            else
                state.rollbackSnapshots = optionalTable<NativeAgentSkillRollbackSnapshot>(holder, name);
        } else {
            m.skip();
        }
    }
    reader.finish();
    return state;
}

} // namespace

AgentSkillState AgentSkillState::fromJSON(const nlohmann::json& json) {
    D::object(json);
    AgentSkillState state;
    state.agents = agentSkillStateOptionalList<NativeAgentSubject>(json, "agents");
    state.skills = agentSkillStateOptionalList<NativeSkillSubject>(json, "skills");
    state.receipts = agentSkillStateOptionalList<NativeAgentSkillReceipt>(json, "receipts");
    state.responses = optionalTable<NativeAgentSkillResponse>(json, "responses");
    state.rollbackSnapshots = optionalTable<NativeAgentSkillRollbackSnapshot>(json, "rollback_snapshots");
    return state;
}

nlohmann::json AgentSkillState::toJSON() const {
    return nlohmann::json{{"agents", agents},
                          {"skills", skills},
                          {"receipts", receipts},
                          {"responses", table(responses)},
                          {"rollback_snapshots", table(rollbackSnapshots)}};
}

AgentSkillState AgentSkillState::decode(ByteView bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    try {
        return decodeState(text);
    } catch (const Error<StrictJSONReaderError>&) {
        notJSON();
    } catch (...) {
        // The text is parsed whole before it is decoded: a syntax error anywhere outranks a
        // record's own complaint about an earlier member.
        if (!StrictJSONScan::scan(text, NativeJSONSetting::maximumDepth).syntaxValid) notJSON();
        throw;
    }
}

} // namespace tavrix
