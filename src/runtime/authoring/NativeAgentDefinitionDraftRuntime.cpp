/*
 * Keeps agent definition drafts as chains of digest-linked envelopes in one bounded JSON file
 * under the data root. Creating or replacing a draft builds an envelope, hashes its canonical
 * text, adds it to the chain, proves that chain again and replaces the file. Reads and writes both
 * run under a process-wide mutex and then a lock file, and share one in-memory store that is
 * reused while the file's identity mark is unchanged. A strict direct reader handles text in the
 * form written here, and general JSON reading decides whatever it declines.
 */
#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"

#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/JSONLexing.hpp"
#include "runtime/json/JSONStringDecoding.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace tavrix {

namespace fs = std::filesystem;
using Runtime = NativeAgentDefinitionDraftRuntime;
using Envelope = NativeAgentDefinitionDraftEnvelope;
using Input = NativeAgentDefinitionDraftInput;
using Revision = NativeAgentDefinitionDraftRevision;
using Store = NativeAgentDefinitionDraftStore;
using AgentDefinitionDraftFailure = NativeAgentDefinitionDraftRuntimeError;
namespace D = JSONDecoding;
namespace Rules = NativeAgentDefinitionRules;

namespace {

using JSON = nlohmann::json;

// Bound on nesting for the general JSON reading. Reading one envelope at a time allows each part
// what remains of it: three levels lie above an envelope, which leaves 32 - 3 = 29.
constexpr std::size_t maximumStoreDepth = 32;

// Every runtime value of the process takes turns on this one lock; it is not reentrant.
std::mutex& agentDefinitionDraftProcessLock() {
    static std::mutex lock;
    return lock;
}

// Absent text becomes an explicit null and the key stays, matching the null that CanonicalWriter
// writes for the same field.
JSON nullable(const std::optional<std::string>& text) { return text ? JSON(*text) : JSON(nullptr); }

// Only null means absent here. Any other value has to pass as a string, and an empty string is not
// turned into an absent one.
std::optional<std::string> nullableString(const JSON& object, const char* key) {
    const JSON& value = D::present(object, key);
    if (value.is_null()) return std::nullopt;
    return D::string(value, key);
}

// Each item goes through the from_json of its type, so one malformed item fails the whole list.
// The key is passed along to name the faulty member.
template <class T>
std::vector<T> listAt(const JSON& object, const char* key) {
    const JSON& list = D::required(object, key);
    if (!list.is_array()) D::corrupted(key, "not an array");
    std::vector<T> out;
    out.reserve(list.size());
    for (const JSON& item : list)
        out.push_back(item.get<T>());
    return out;
}

template <class T>
JSON listOf(const std::vector<T>& items) {
    // Starting from an explicit array makes an empty vector come out as [] rather than null, which
    // listAt would refuse.
    JSON out = JSON::array();
    for (const T& item : items)
        out.push_back(item);
    return out;
}

// Undoes oneBlock: a single element comes back as it was and no elements give empty text. A stored
// list of several, such as ["a", "b"], is read as the one text "a\nb".
std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

// The text is kept whole, line breaks included: "a\nb" becomes one element, not two. Empty text
// becomes an empty list rather than a list with an empty string in it.
std::vector<std::string> oneBlock(const std::string& text) {
    if (text.empty()) return {};
    return {text};
}

// The envelope's eleven keys without "draft_digest".
JSON unsignedEnvelope(const Envelope& e) {
    const auto& c = e.authorContract;
    JSON contract{{"display_name", c.displayName},
                  {"owner_handle", c.ownerHandle},
                  {"goal", c.goal},
                  {"success_criteria", c.successCriteria},
                  {"constraints", c.constraints},
                  {"stop_rule", c.stopRule},
                  {"input_contracts", listOf(c.inputContracts)},
                  {"output_contracts", listOf(c.outputContracts)},
                  {"collaboration", c.collaboration},
                  {"permission_manifest_digest", c.permissionManifestDigest}};
    // Stays null unless the draft came from a template, so the key is present in either case.
    JSON provenance = nullptr;
    if (e.templateProvenance) {
        provenance = JSON{{"template_id", e.templateProvenance->templateID},
                          {"template_version", e.templateProvenance->templateVersion},
                          {"source_digest", e.templateProvenance->sourceDigest}};
    }
    // The order of the pairs here has no effect: the default nlohmann object keeps its keys
    // sorted. CanonicalWriter has to repeat that order by hand, so a field added here needs its
    // counterpart there.
    return JSON{{"schema", e.schema},
                {"schema_version", e.schemaVersion},
                {"canonical_profile", e.canonicalProfile},
                {"draft_id", e.draftID},
                {"revision", e.revision},
                {"prior_revision_digest", nullable(e.priorRevisionDigest)},
                {"author_contract", std::move(contract)},
                {"template_provenance", std::move(provenance)},
                {"platform_targets", e.platformTargets},
                {"definition", e.definition ? JSON(*e.definition) : JSON(nullptr)},
                {"created_at", e.createdAt}};
}

// The canonical text of an envelope (keys sorted at every level, compact, "/" unescaped, the
// platform writer's escaping), written directly: every load re-hashes every envelope of the store
// and every save writes them all, so no document is built for either.
class CanonicalWriter {
  public:
    explicit CanonicalWriter(std::string& out) : out_(out) {}

    // With withDigest false this is the text that envelopeDigest hashes, and with true the text
    // that is stored; the digest cannot be part of its own input. Members are written in sorted
    // key order, so a new field belongs at its sorted place. Any change to the text also changes
    // the digests, and envelopes already stored would no longer prove.
    void envelope(const Envelope& e, bool withDigest) {
        const auto& c = e.authorContract;
        out_ += "{\"author_contract\":{\"collaboration\":{\"evidence_closeout_handles\":";
        texts(c.collaboration.evidenceCloseoutHandles);
        key("handoff_action_handle");
        text(c.collaboration.handoffActionHandle);
        key("peer_agent_refs");
        texts(c.collaboration.peerAgentRefs);
        out_ += '}';
        key("constraints");
        texts(c.constraints);
        key("display_name");
        text(c.displayName);
        key("goal");
        text(c.goal);
        key("input_contracts");
        ports(c.inputContracts);
        key("output_contracts");
        ports(c.outputContracts);
        key("owner_handle");
        text(c.ownerHandle);
        key("permission_manifest_digest");
        text(c.permissionManifestDigest);
        key("stop_rule");
        text(c.stopRule);
        key("success_criteria");
        texts(c.successCriteria);
        out_ += '}';
        key("canonical_profile");
        text(e.canonicalProfile);
        key("created_at");
        text(e.createdAt);
        key("definition");
        if (e.definition) {
            definition(*e.definition);
        } else {
            out_ += "null";
        }
        if (withDigest) {
            key("draft_digest");
            text(e.draftDigest);
        }
        key("draft_id");
        text(e.draftID);
        key("platform_targets");
        texts(e.platformTargets);
        key("prior_revision_digest");
        if (e.priorRevisionDigest) {
            text(*e.priorRevisionDigest);
        } else {
            out_ += "null";
        }
        key("revision");
        number(e.revision);
        key("schema");
        text(e.schema);
        key("schema_version");
        number(e.schemaVersion);
        key("template_provenance");
        if (const auto& t = e.templateProvenance) {
            out_ += "{\"source_digest\":";
            text(t->sourceDigest);
            key("template_id");
            text(t->templateID);
            key("template_version");
            number(t->templateVersion);
            out_ += '}';
        } else {
            out_ += "null";
        }
        out_ += '}';
    }

  private:
    // Begins with a comma, so it serves every member but the first of an object, which is written
    // together with its opening brace. The name is not escaped and must therefore be plain text
    // without quotes or backslashes.
    void key(std::string_view name) {
        out_ += ",\"";
        out_ += name;
        out_ += "\":";
    }
    void text(std::string_view value) { PlatformJSON::appendQuoted(out_, value); }
    void number(std::int64_t value) { out_ += std::to_string(value); }
    void boolean(bool value) { out_ += value ? "true" : "false"; }
    void texts(const std::vector<std::string>& values) {
        out_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) out_ += ',';
            text(values[i]);
        }
        out_ += ']';
    }
    void ports(const std::vector<NativeAgentDefinitionTypedPort>& values) {
        out_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) out_ += ',';
            out_ += "{\"name\":";
            text(values[i].name);
            key("required");
            boolean(values[i].required);
            key("type_handle");
            text(values[i].typeHandle);
            out_ += '}';
        }
        out_ += ']';
    }
    void references(const std::vector<NativeAgentPortableReference>& values) {
        out_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) out_ += ',';
            out_ += "{\"capability_id\":";
            text(values[i].capabilityID);
            key("revision");
            number(values[i].revision);
            key("subject_digest");
            text(values[i].subjectDigest);
            out_ += '}';
        }
        out_ += ']';
    }
    // The definition's own digest is written whatever withDigest says, since that flag concerns
    // the envelope alone. The envelope digest therefore covers definition_digest too.
    void definition(const NativeAgentDefinitionDocument& d) {
        out_ += "{\"authority_requirements\":";
        texts(d.authorityRequirements);
        key("canonical_profile");
        text(d.canonicalProfile);
        key("capability_id");
        text(d.capabilityID);
        key("definition_digest");
        text(d.definitionDigest);
        key("definition_id");
        text(d.definitionID);
        key("definition_state");
        text(d.definitionState);
        key("entry_action_handle");
        text(d.entryActionHandle);
        key("max_parallel_tasks");
        number(d.maxParallelTasks);
        key("model_policy_handle");
        text(d.modelPolicyHandle);
        key("portable_mcp_refs");
        references(d.portableMCPRefs);
        key("portable_sdk_refs");
        references(d.portableSDKRefs);
        key("portable_skill_refs");
        references(d.portableSkillRefs);
        key("portable_tool_refs");
        references(d.portableToolRefs);
        key("process_started");
        boolean(d.processStarted);
        key("provider_adapter_created");
        boolean(d.providerAdapterCreated);
        key("revision");
        number(d.revision);
        key("schema");
        text(d.schema);
        key("schema_version");
        number(d.schemaVersion);
        key("timeout_seconds");
        number(d.timeoutSeconds);
        key("uop_root_correlation_id");
        text(d.uopRootCorrelationID);
        out_ += '}';
    }

    // The caller's string, appended to and never cleared, so one writer can add several envelopes
    // in a row and the surrounding punctuation stays with the caller.
    std::string& out_;
};

} // namespace

// ---- JSON forms ----

void to_json(JSON& out, const Envelope& value) {
    out = unsignedEnvelope(value);
    // The digest is copied from the record, not computed: an envelope that was changed must get a
    // new one from envelopeDigest before it is written.
    out["draft_digest"] = value.draftDigest;
}

// Checks shape and types only. Whether the schema, the revision numbers and the digests hold is
// settled later by validateDraft, so a decoded envelope is not yet a proved one. Keys that are not
// asked for here are ignored.
void from_json(const JSON& in, Envelope& e) {
    D::object(in);
    e.schema = D::requiredString(in, "schema");
    e.schemaVersion = D::requiredInt64(in, "schema_version");
    e.canonicalProfile = D::requiredString(in, "canonical_profile");
    e.draftID = D::requiredString(in, "draft_id");
    e.revision = D::requiredInt64(in, "revision");
    e.priorRevisionDigest = nullableString(in, "prior_revision_digest");
    const JSON& contract = D::object(D::required(in, "author_contract"));
    auto& c = e.authorContract;
    c.displayName = D::requiredString(contract, "display_name");
    c.ownerHandle = D::requiredString(contract, "owner_handle");
    c.goal = D::requiredString(contract, "goal");
    c.successCriteria = D::strings(D::required(contract, "success_criteria"), "success_criteria");
    c.constraints = D::strings(D::required(contract, "constraints"), "constraints");
    c.stopRule = D::requiredString(contract, "stop_rule");
    c.inputContracts = listAt<NativeAgentDefinitionTypedPort>(contract, "input_contracts");
    c.outputContracts = listAt<NativeAgentDefinitionTypedPort>(contract, "output_contracts");
    c.collaboration = D::required(contract, "collaboration").get<NativeAgentDefinitionCollaboration>();
    c.permissionManifestDigest = D::requiredString(contract, "permission_manifest_digest");
    const JSON& provenance = D::present(in, "template_provenance");
    if (provenance.is_null()) {
        // Cleared explicitly because the record passed in may already hold a value.
        e.templateProvenance.reset();
    } else {
        D::object(provenance);
        e.templateProvenance = Envelope::TemplateProvenance{D::requiredString(provenance, "template_id"),
                                                            D::requiredInt64(provenance, "template_version"),
                                                            D::requiredString(provenance, "source_digest")};
    }
    e.platformTargets = D::strings(D::required(in, "platform_targets"), "platform_targets");
    const JSON& definition = D::present(in, "definition");
    if (definition.is_null()) {
        e.definition.reset();
    } else {
        e.definition = definition.get<NativeAgentDefinitionDocument>();
    }
    e.createdAt = D::requiredString(in, "created_at");
    e.draftDigest = D::requiredString(in, "draft_digest");
}

// This form uses camelCase keys and plain texts for criteria and constraints, unlike the stored
// envelope with its snake_case keys and lists. The two forms cannot be read in place of each
// other.
void to_json(JSON& out, const Input& v) {
    out = JSON{{"draftID", v.draftID},
               {"displayName", v.displayName},
               {"ownerHandle", v.ownerHandle},
               {"goal", v.goal},
               {"successCriteria", v.successCriteria},
               {"constraints", v.constraints},
               {"stopRule", v.stopRule},
               {"inputs", listOf(v.inputs)},
               {"outputs", listOf(v.outputs)},
               {"collaboration", v.collaboration},
               {"permissionManifestDigest", v.permissionManifestDigest},
               {"platformTargets", v.platformTargets}};
    // Absent optional members are left out altogether here, where the envelope form writes null.
    if (v.templateProvenance) out["templateProvenance"] = *v.templateProvenance;
    if (v.portableDefinition) out["portableDefinition"] = *v.portableDefinition;
}

void from_json(const JSON& in, Input& v) {
    D::object(in);
    v.draftID = D::requiredString(in, "draftID");
    v.displayName = D::requiredString(in, "displayName");
    v.ownerHandle = D::requiredString(in, "ownerHandle");
    v.goal = D::requiredString(in, "goal");
    v.successCriteria = D::requiredString(in, "successCriteria");
    v.constraints = D::requiredString(in, "constraints");
    v.stopRule = D::requiredString(in, "stopRule");
    v.inputs = listAt<NativeAgentDefinitionTypedPort>(in, "inputs");
    v.outputs = listAt<NativeAgentDefinitionTypedPort>(in, "outputs");
    v.collaboration = D::required(in, "collaboration").get<NativeAgentDefinitionCollaboration>();
    v.permissionManifestDigest = D::requiredString(in, "permissionManifestDigest");
    v.templateProvenance = D::optionalString(in, "templateProvenance");
    v.platformTargets = D::strings(D::required(in, "platformTargets"), "platformTargets");
    // A missing definition clears the field, so a reused Input does not keep the definition of an
    // earlier read.
    if (const JSON* portable = D::optional(in, "portableDefinition")) {
        v.portableDefinition = portable->get<NativeAgentPortableDefinition>();
    } else {
        v.portableDefinition.reset();
    }
}

void to_json(JSON& out, const Revision& v) {
    out = JSON{{"body", v.body}, {"revision", v.revision}, {"revisionDigest", v.revisionDigest}};
    // The first revision has no predecessor, so its JSON lacks this key.
    if (v.previousRevisionDigest) out["previousRevisionDigest"] = *v.previousRevisionDigest;
}

void from_json(const JSON& in, Revision& v) {
    D::object(in);
    v.body = D::required(in, "body").get<Input>();
    v.revision = D::requiredInt64(in, "revision");
    v.previousRevisionDigest = D::optionalString(in, "previousRevisionDigest");
    v.revisionDigest = D::requiredString(in, "revisionDigest");
}

void to_json(JSON& out, const NativeAgentDefinitionValidation& v) {
    out = JSON{{"draftID", v.draftID}, {"revision", v.revision}, {"valid", v.valid}, {"errors", v.errors}};
}

void from_json(const JSON& in, NativeAgentDefinitionValidation& v) {
    D::object(in);
    v.draftID = D::requiredString(in, "draftID");
    v.revision = D::requiredInt64(in, "revision");
    // Taken as it stands: the flag is not compared with the error list that follows.
    v.valid = D::requiredBoolean(in, "valid");
    v.errors = D::strings(D::required(in, "errors"), "errors");
}

namespace {

// One draft's member of the "drafts" object: its id and its envelopes, as encode writes them.
void appendDraft(std::string& out, const std::string& id, const std::vector<Envelope>& envelopes) {
    // Writes the member without a comma before it; the callers put the commas between drafts. Both
    // encode and the kept texts of ProvenStore go through here, which keeps the two ways of
    // producing the file's bytes identical.
    CanonicalWriter writer(out);
    PlatformJSON::appendQuoted(out, id);
    out += ":[";
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        if (i > 0) out += ',';
        writer.envelope(envelopes[i], true);
    }
    out += ']';
}

// Wrapped around the joined drafts by encode and by ProvenStore::bytes alike. An empty store is
// head and tail alone: {"drafts":{}}.
constexpr std::string_view storeHead = "{\"drafts\":{";
constexpr std::string_view storeTail = "}}";

} // namespace

std::string Store::encode() const {
    // std::map orders the ids by their bytes, as the writer sorts keys.
    std::string out(storeHead);
    bool firstDraft = true;
    for (const auto& [id, envelopes] : drafts) {
        if (!firstDraft) out += ',';
        firstDraft = false;
        appendDraft(out, id, envelopes);
    }
    out += storeTail;
    return out;
}

namespace {

// An envelope read straight into its record, for the text this store writes: every key known
// and present once, no key escaped, integers plain. Anything else (an unknown, repeated or
// escaped key, another number form, faulty text) makes it give up and the general reading below
// decides, so what it accepts it reads exactly as that reading would. Nesting is the record's
// own, so no depth bound is needed.
class EnvelopeReader {
  public:
    // Keeps pointers into the text without copying it, so the text has to stay alive and unchanged
    // while the reader is in use.
    explicit EnvelopeReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // Succeeds only if the whole text is one envelope with nothing but whitespace after it. On
    // failure the half-filled record is dropped, and nothing tells the caller why, since the
    // general reading is what reports faults.
    std::optional<Envelope> read() {
        Envelope e;
        if (!envelope(e)) return std::nullopt;
        space();
        if (p_ != end_) return std::nullopt;
        return e;
    }

  private:
    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }
    // Consumes the character only on a match. The whitespace before it is skipped either way, so a
    // failed take can be followed by an attempt at another character.
    bool take(char c) {
        space();
        if (p_ >= end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    // Does not look at what follows the literal. In "nullx" the word is accepted, and the x then
    // fails the comma or closing brace that the enclosing object expects.
    bool word(std::string_view literal) {
        space();
        if (static_cast<std::size_t>(end_ - p_) < literal.size() || std::string_view(p_, literal.size()) != literal) {
            return false;
        }
        p_ += literal.size();
        return true;
    }
    bool text(std::string& out) {
        if (!take('"')) return false;
        bool escaped = false;
        // Scans from just after the opening quote and gives the length of the content. Moving on
        // by length + 1 below also steps over the closing quote.
        const std::size_t length = JSONLexing::stringContent(p_, end_, escaped);
        if (length == JSONLexing::refusedString) return false;
        const std::string_view content(p_, length);
        p_ += length + 1;
        // Without escapes the bytes between the quotes are the value and are copied directly; only
        // escaped text pays for decoding.
        if (!escaped) {
            out.assign(content);
            return true;
        }
        auto decoded = JSONStringDecoding::decode(content);
        if (!decoded) return false;
        out = std::move(*decoded);
        return true;
    }
    // Accepts a minus sign and digits only. 1.0 and 1e0 are declined here, and a leading zero as
    // in 012 leaves 12 unread, which fails at the next expected comma or bracket. A number beyond
    // int64, such as 9223372036854775808, fails in from_chars.
    bool integer(std::int64_t& out) {
        space();
        const char* const start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
        }
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        const auto [last, error] = std::from_chars(start, p_, out);
        return error == std::errc() && last == p_;
    }
    bool boolean(bool& out) {
        if (word("true")) {
            out = true;
            return true;
        }
        if (word("false")) {
            out = false;
            return true;
        }
        return false;
    }
    // The element callback must consume exactly one value. After each comma another element is
    // required, so [1,] is refused, while [] returns before the loop.
    template <class Element>
    bool list(Element&& element) {
        if (!take('[')) return false;
        if (take(']')) return true;
        do {
            if (!element()) return false;
        } while (take(','));
        return take(']');
    }
    bool texts(std::vector<std::string>& out) {
        return list([&] { return text(out.emplace_back()); });
    }
    // An object whose member names are exactly `keys`, each once, in any order.
    template <std::size_t N, class Member>
    bool object(const std::array<std::string_view, N>& keys, Member&& member) {
        // Each key owns one bit of the 32-bit seen mask, so more keys than that could not be
        // tracked.
        static_assert(N <= 32);
        if (!take('{')) return false;
        std::uint32_t seen = 0;
        do {
            space();
            if (p_ >= end_ || *p_ != '"') return false;
            const char* const start = ++p_;
            // Stops at a backslash as well as at a quote, and the check below then refuses the
            // name. That way a key is compared by its raw bytes only when these are its real name.
            while (p_ < end_ && *p_ != '"' && *p_ != '\\')
                ++p_;
            if (p_ >= end_ || *p_ != '"') return false;
            const std::string_view name(start, static_cast<std::size_t>(p_ - start));
            ++p_;
            const auto found = std::find(keys.begin(), keys.end(), name);
            if (found == keys.end()) return false;
            const auto index = static_cast<std::size_t>(found - keys.begin());
            // A set bit means that the key came before. Which of two repeated values counts is
            // left to the general reading.
            if ((seen & (1U << index)) != 0) return false;
            seen |= 1U << index;
            if (!take(':') || !member(index)) return false;
        } while (take(','));
        // All bits must be set. For 3 keys the full mask is (1 << 3) - 1 = 7; an object with only
        // the first and third gives 5 and is refused. 32 keys are handled apart because shifting a
        // 32-bit value by 32 is undefined.
        return take('}') && seen == (N == 32 ? ~0U : (1U << N) - 1);
    }
    // The value callback runs only if the next word is not null. The callers create the optional's
    // content inside that callback, so a null leaves the field empty.
    template <class Value>
    bool nullOr(bool& present, Value&& value) {
        present = !word("null");
        return !present || value();
    }

    bool port(NativeAgentDefinitionTypedPort& v) {
        static constexpr std::array<std::string_view, 3> keys{"name", "required", "type_handle"};
        return object(keys, [&](std::size_t i) {
            return i == 0 ? text(v.name) : i == 1 ? boolean(v.required) : text(v.typeHandle);
        });
    }
    bool ports(std::vector<NativeAgentDefinitionTypedPort>& out) {
        return list([&] { return port(out.emplace_back()); });
    }
    bool references(std::vector<NativeAgentPortableReference>& out) {
        static constexpr std::array<std::string_view, 3> keys{"capability_id", "revision", "subject_digest"};
        return list([&] {
            auto& v = out.emplace_back();
            // The callback's index is the position in keys, not the order in the text. Members may
            // therefore arrive in any order and still reach the right field.
            return object(keys, [&](std::size_t i) {
                return i == 0 ? text(v.capabilityID) : i == 1 ? integer(v.revision) : text(v.subjectDigest);
            });
        });
    }
    bool collaboration(NativeAgentDefinitionCollaboration& v) {
        static constexpr std::array<std::string_view, 3> keys{"evidence_closeout_handles", "handoff_action_handle",
                                                              "peer_agent_refs"};
        return object(keys, [&](std::size_t i) {
            return i == 0   ? texts(v.evidenceCloseoutHandles)
                   : i == 1 ? text(v.handoffActionHandle)
                            : texts(v.peerAgentRefs);
        });
    }
    // The case numbers below are positions in this array and default stands for the last one.
    // Adding a key means changing the array, its size and the cases together, along with
    // CanonicalWriter and from_json.
    bool contract(Envelope::AuthorContract& c) {
        static constexpr std::array<std::string_view, 10> keys{
            "collaboration",   "constraints",      "display_name", "goal",
            "input_contracts", "output_contracts", "owner_handle", "permission_manifest_digest",
            "stop_rule",       "success_criteria"};
        return object(keys, [&](std::size_t i) {
            switch (i) {
            case 0:
                return collaboration(c.collaboration);
            case 1:
                return texts(c.constraints);
            case 2:
                return text(c.displayName);
            case 3:
                return text(c.goal);
            case 4:
                return ports(c.inputContracts);
            case 5:
                return ports(c.outputContracts);
            case 6:
                return text(c.ownerHandle);
            case 7:
                return text(c.permissionManifestDigest);
            case 8:
                return text(c.stopRule);
            default:
                return texts(c.successCriteria);
            }
        });
    }
    // All 20 members are required, so a definition with one fewer or one more is not read here but
    // left to the general reading.
    bool definition(NativeAgentDefinitionDocument& d) {
        static constexpr std::array<std::string_view, 20> keys{"authority_requirements",
                                                               "canonical_profile",
                                                               "capability_id",
                                                               "definition_digest",
                                                               "definition_id",
                                                               "definition_state",
                                                               "entry_action_handle",
                                                               "max_parallel_tasks",
                                                               "model_policy_handle",
                                                               "portable_mcp_refs",
                                                               "portable_sdk_refs",
                                                               "portable_skill_refs",
                                                               "portable_tool_refs",
                                                               "process_started",
                                                               "provider_adapter_created",
                                                               "revision",
                                                               "schema",
                                                               "schema_version",
                                                               "timeout_seconds",
                                                               "uop_root_correlation_id"};
        return object(keys, [&](std::size_t i) {
            switch (i) {
            case 0:
                return texts(d.authorityRequirements);
            case 1:
                return text(d.canonicalProfile);
            case 2:
                return text(d.capabilityID);
            case 3:
                return text(d.definitionDigest);
            case 4:
                return text(d.definitionID);
            case 5:
                return text(d.definitionState);
            case 6:
                return text(d.entryActionHandle);
            case 7:
                return integer(d.maxParallelTasks);
            case 8:
                return text(d.modelPolicyHandle);
            case 9:
                return references(d.portableMCPRefs);
            case 10:
                return references(d.portableSDKRefs);
            case 11:
                return references(d.portableSkillRefs);
            case 12:
                return references(d.portableToolRefs);
            case 13:
                return boolean(d.processStarted);
            case 14:
                return boolean(d.providerAdapterCreated);
            case 15:
                return integer(d.revision);
            case 16:
                return text(d.schema);
            case 17:
                return integer(d.schemaVersion);
            case 18:
                return integer(d.timeoutSeconds);
            default:
                return text(d.uopRootCorrelationID);
            }
        });
    }
    bool envelope(Envelope& e) {
        static constexpr std::array<std::string_view, 12> keys{
            "author_contract",  "canonical_profile",     "created_at",
            "definition",       "draft_digest",          "draft_id",
            "platform_targets", "prior_revision_digest", "revision",
            "schema",           "schema_version",        "template_provenance"};
        // Shared by the three nullable members and never examined afterwards; the optionals
        // themselves record what was present.
        bool present = false;
        return object(keys, [&](std::size_t i) {
            switch (i) {
            case 0:
                return contract(e.authorContract);
            case 1:
                return text(e.canonicalProfile);
            case 2:
                return text(e.createdAt);
            case 3:
                return nullOr(present, [&] { return definition(e.definition.emplace()); });
            case 4:
                return text(e.draftDigest);
            case 5:
                return text(e.draftID);
            case 6:
                return texts(e.platformTargets);
            case 7:
                return nullOr(present, [&] { return text(e.priorRevisionDigest.emplace()); });
            case 8:
                return integer(e.revision);
            case 9:
                return text(e.schema);
            case 10:
                return integer(e.schemaVersion);
            default:
                return nullOr(present, [&] {
                    static constexpr std::array<std::string_view, 3> provenanceKeys{"source_digest", "template_id",
                                                                                    "template_version"};
                    // Assigns an empty record first and then fills it through the reference, since
                    // its members can arrive in any order.
                    auto& t = *(e.templateProvenance = Envelope::TemplateProvenance{});
                    return object(provenanceKeys, [&](std::size_t k) {
                        return k == 0 ? text(t.sourceDigest) : k == 1 ? text(t.templateID) : integer(t.templateVersion);
                    });
                });
            }
        });
    }

    const char* p_;
    const char* end_;
};

// The store read envelope by envelope: each envelope's text parsed, decoded and dropped before
// the next, so no document of the whole store is ever built. Nothing when the text is faulty in
// any way or holds a name twice (where the last one counts); the whole-document reading then
// gives the answer.
std::optional<Store> decodedEnvelopeByEnvelope(std::string_view bytes) {
    // Levels above an envelope: the document, "drafts" and the draft's list.
    constexpr std::size_t envelopeDepth = maximumStoreDepth - 3;
    // Takes a key with its quotes and parses it as a small JSON text of its own, so a key written
    // with escapes is compared by the name it stands for.
    const auto name = [](std::string_view literal) -> std::optional<std::string> {
        const JSON key = OutsideJSON::parse(literal, 1);
        if (!key.is_string()) return std::nullopt;
        return key.get<std::string>();
    };
    Store store;
    bool draftsSeen = false;
    try {
        const bool read = OutsideJSON::forEachMember(bytes, [&](std::string_view topKey, std::string_view topValue) {
            const auto top = name(topKey);
            if (!top) return false;
            // Other top-level members have no effect on the store, but they must still be
            // well-formed JSON within the depth left below the document, 32 - 1 = 31. Skipping
            // them unparsed would accept text that the whole-document reading refuses.
            if (*top != "drafts") return !OutsideJSON::parse(topValue, maximumStoreDepth - 1).is_discarded();
            if (draftsSeen) return false;
            draftsSeen = true;
            return OutsideJSON::forEachMember(topValue, [&](std::string_view idKey, std::string_view list) {
                const auto id = name(idKey);
                // Returning false abandons the whole walk. Merging the envelopes of a repeated id
                // into one list would differ from the rule that the last one counts.
                if (!id || store.drafts.contains(*id)) return false;
                // The list is created before its elements are read, so a draft stored as [] ends
                // up with no envelopes; validateDraft refuses that later.
                auto& envelopes = store.drafts[*id];
                return OutsideJSON::forEachElement(list, [&](std::string_view text) {
                    // Tries the direct reader first and parses a document only for an envelope it
                    // declined. A single unusual envelope therefore costs a document for itself
                    // and not for its neighbours.
                    if (auto direct = EnvelopeReader(text).read()) {
                        envelopes.push_back(std::move(*direct));
                        return true;
                    }
                    const JSON envelope = OutsideJSON::parse(text, envelopeDepth);
                    if (envelope.is_discarded()) return false;
                    envelopes.push_back(envelope.get<Envelope>());
                    return true;
                });
            });
        });
        // Needs a walk that ran to its end and a "drafts" member. Otherwise the partly filled
        // store is dropped and the caller starts over from the bytes.
        if (read && draftsSeen) return store;
    } catch (const Error<JSONDecodingError>&) {
        // Drafts that do not decode are no stored drafts.
        noteDroppedError("definition drafts decode");
    } catch (const JSON::exception&) {
        // Drafts that do not decode are no stored drafts.
        noteDroppedError("definition drafts decode");
    }
    return std::nullopt;
}

} // namespace

// Two attempts over the same bytes: the reading by envelope gives either a full store or nothing,
// and only the second reading raises errors to the caller. The result has the right shape but is
// not proved; load passes it to validateStore.
Store Store::decode(std::string_view bytes) {
    if (auto store = decodedEnvelopeByEnvelope(bytes)) return std::move(*store);
    const JSON document = OutsideJSON::parse(bytes, maximumStoreDepth);
    if (document.is_discarded()) D::corrupted("drafts", "not JSON, or nested too deep");
    D::object(document);
    Store store;
    for (const auto& [id, envelopes] : D::object(D::required(document, "drafts")).items()) {
        if (!envelopes.is_array()) D::corrupted(id, "not an array");
        auto& list = store.drafts[id];
        list.reserve(envelopes.size());
        for (const JSON& envelope : envelopes)
            list.push_back(envelope.get<Envelope>());
    }
    return store;
}

// ---- Envelopes ----

Runtime::NativeAgentDefinitionDraftRuntime(std::optional<fs::path> dataRoot, const Clock& clock, std::size_t storeBound)
    : root_(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::userTavrixRoot()), clock_(&clock),
      storeBound_(storeBound) {}

// The one place both makeEnvelope and validationErrors go through, so a definition is stored and
// validated by the same digest.
std::string Runtime::canonicalDefinitionDigest(const NativeAgentPortableDefinition& portable) {
    return Rules::definitionDigest(portable);
}

// Leaves out the draftDigest field, so it can run before that field is set, as in makeEnvelope,
// and can check it afterwards, as in validateDraft.
std::string Runtime::envelopeDigest(const Envelope& envelope) {
    std::string text;
    CanonicalWriter(text).envelope(envelope, false);
    return sha256Hex(text);
}

// Builds the envelope without touching the store. The caller supplies the revision and the digest
// of the envelope before it, and has to do so under the locks for the two to match the chain's
// end.
Envelope Runtime::makeEnvelope(const Input& input, std::int64_t revision,
                               std::optional<std::string> priorRevisionDigest) const {
    Envelope e;
    e.schema = std::string(Envelope::schemaName);
    e.schemaVersion = 1;
    e.canonicalProfile = std::string(Rules::canonicalProfile);
    e.draftID = input.draftID;
    e.revision = revision;
    e.priorRevisionDigest = std::move(priorRevisionDigest);
    e.authorContract = Envelope::AuthorContract{input.displayName,
                                                input.ownerHandle,
                                                input.goal,
                                                oneBlock(input.successCriteria),
                                                oneBlock(input.constraints),
                                                input.stopRule,
                                                input.inputs,
                                                input.outputs,
                                                input.collaboration,
                                                input.permissionManifestDigest};
    if (input.templateProvenance) {
        // The input names only a template id. The version is always 1 and the source digest is
        // computed from that id, so two drafts with the same template id carry equal provenance.
        e.templateProvenance =
            Envelope::TemplateProvenance{*input.templateProvenance, 1, Rules::digest(JSON(*input.templateProvenance))};
    }
    e.platformTargets = input.platformTargets;
    // A definition that is not complete, or whose claimed digest is not its own, is dropped.
    if (const auto& portable = input.portableDefinition;
        portable && Rules::validPortableDefinition(*portable) &&
        canonicalDefinitionDigest(*portable) == portable->definitionDigest) {
        e.definition = NativeAgentDefinitionDocument::fromPortable(*portable, portable->definitionDigest);
    }
    // The creation time is part of the hashed text, so it has to be set before the digest is
    // taken. clock_ is a pointer to the clock given to the constructor, and that clock must
    // outlive this runtime.
    e.createdAt = iso8601::format(clock_->now());
    // Must remain the last field set: anything changed after it would make validateDraft reject
    // the envelope.
    e.draftDigest = envelopeDigest(e);
    return e;
}

// The way back from an envelope to the form callers submit. It is not a full inverse: the time,
// the digests of the chain and the template's version and source digest have no place in the
// input, and a definition that makeEnvelope dropped does not return.
Input Runtime::input(const Envelope& e) {
    const auto& c = e.authorContract;
    Input in;
    in.draftID = e.draftID;
    in.displayName = c.displayName;
    in.ownerHandle = c.ownerHandle;
    in.goal = c.goal;
    in.successCriteria = joinedLines(c.successCriteria);
    in.constraints = joinedLines(c.constraints);
    in.stopRule = c.stopRule;
    in.inputs = c.inputContracts;
    in.outputs = c.outputContracts;
    in.collaboration = c.collaboration;
    in.permissionManifestDigest = c.permissionManifestDigest;
    if (e.templateProvenance) in.templateProvenance = e.templateProvenance->templateID;
    in.platformTargets = e.platformTargets;
    if (e.definition) in.portableDefinition = e.definition->portable();
    return in;
}

// The revision's two digests are the envelope's own, so a caller can follow the chain without
// seeing the envelopes.
Revision Runtime::revision(const Envelope& envelope) {
    return Revision{input(envelope), envelope.revision, envelope.priorRevisionDigest, envelope.draftDigest};
}

// ---- Files ----

void Runtime::withExclusiveLock(const std::function<void(int root)>& body) const {
    // The process lock is taken before the lock file, in the same order on every path. Because the
    // mutex is not reentrant, a body must not call createDraft, draftEnvelope or anything else
    // that comes back here on the same thread.
    const std::lock_guard guard(agentDefinitionDraftProcessLock());
    const UniqueFd root = SecureDirectory::openRoot(root_, true, 0700, AgentDefinitionDraftFailure::unsafeFilesystem);
    {
        const FileLock otherProcesses =
            LockFile::acquire(root.get(), std::string(lockFileName), AgentDefinitionDraftFailure::unsafeFilesystem);
        // The body gets the open directory and works relative to it, not by path.
        body(root.get());
        // Checks that the path still leads to the directory that was opened. It runs after the
        // body, so a failure here does not mean that nothing was written.
        if (!SecureDirectory::matchesRoot(root_, root.get())) fail(AgentDefinitionDraftFailure::unsafeFilesystem);
    }
}

// Reads, decodes and proves the whole file. The callers hold the locks and pass the byte bound; a
// store that cannot be decoded or proved is a durabilityFailure and is not treated as an empty
// one, which would let the next save overwrite it.
Store Runtime::load(int root, std::size_t bound) {
    UniqueFd file;
    try {
        file = SecureDirectory::openExistingRegularLeaf(std::string(draftsFileName), root,
                                                        AgentDefinitionDraftFailure::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return {}; // missingLeaf: nothing stored yet
    }
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), AgentDefinitionDraftFailure::unsafeFilesystem);
    const Bytes bytes = SecureDirectory::readBounded(file.get(), bound, AgentDefinitionDraftFailure::durabilityFailure,
                                                     AgentDefinitionDraftFailure::durabilityFailure);
    // The descriptor is not needed any more once the bytes are in memory, so it is given up before
    // the longer work of decoding.
    file.reset();
    Store store;
    try {
        store = Store::decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const Error<JSONDecodingError>&) {
        fail(AgentDefinitionDraftFailure::durabilityFailure);
    } catch (const nlohmann::json::exception&) {
        fail(AgentDefinitionDraftFailure::durabilityFailure); // a value the document model itself refuses to convert
    }
    // Decoding has checked shape only, so this step must come before the store is handed out.
    validateStore(store);
    return store;
}

void Runtime::validateStore(const Store& store) {
    for (const auto& [id, envelopes] : store.drafts)
        validateDraft(id, envelopes);
}

void Runtime::validateDraft(const std::string& id, const std::vector<Envelope>& envelopes) {
    // Other code relies on this: replaceDraft and draftEnvelope call back() on the list without
    // asking whether it is empty.
    if (envelopes.empty()) fail(AgentDefinitionDraftFailure::durabilityFailure);
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        const Envelope& e = envelopes[i];
        // Each envelope must name the digest of the one before it. The first has revision 1 and no
        // prior digest; the second has revision 2 and the first one's draftDigest. Removing,
        // reordering or replacing an earlier envelope breaks the link at the next one.
        const std::optional<std::string> prior =
            i == 0 ? std::nullopt : std::optional<std::string>(envelopes[i - 1].draftDigest);
        bool proved = e.schema == Envelope::schemaName && e.schemaVersion == 1 &&
                      e.canonicalProfile == Rules::canonicalProfile && e.draftID == id &&
                      e.revision == static_cast<std::int64_t>(i + 1) && e.priorRevisionDigest == prior;
        // Hashing runs only for an envelope whose cheap checks have passed. An exception while the
        // text is built counts as not proved.
        if (proved) {
            try {
                proved = envelopeDigest(e) == e.draftDigest;
            } catch (const std::exception&) {
                proved = false;
            }
        }
        if (!proved) fail(AgentDefinitionDraftFailure::durabilityFailure);
    }
    // Stored drafts have to pass the same check that createDraft and replaceDraft apply to new
    // input. It runs over the whole list, older revisions included.
    for (const Envelope& e : envelopes)
        validatePersistable(input(e));
}

namespace {
// Used both for naming the temporaries of a save and for finding leftovers in mutate. Changing it
// in only one of the two places would leave old temporaries unrecognised.
constexpr TemporaryPrefix agentDefinitionDraftTemporaries{".native-agent-definition-drafts-"};
} // namespace

void Runtime::save(const std::string& bytes, int root) const {
    // A store its own reader would refuse is never written.
    if (bytes.size() > storeBound_) fail(AgentDefinitionDraftFailure::durabilityFailure);
    // The file is replaced as a whole, so even a change to one draft needs the text of all of
    // them. A text of exactly storeBound_ bytes still gets this far.
    SecureDirectory::atomicReplace(asBytes(bytes), std::string(draftsFileName), agentDefinitionDraftTemporaries, root,
                                   AgentDefinitionDraftFailure::unsafeFilesystem,
                                   AgentDefinitionDraftFailure::durabilityFailure);
}

namespace {

// The store the process last proved or wrote under both locks, and the file it stands for:
// trusted only while the file's mark is unchanged, with each draft's text in the file as its
// last save wrote it (none until a save needs them). Held under the process lock.
struct ProvenStore {
    // Empty means that the kept store must not be reused. It is cleared before anything that might
    // fail and set again only after success.
    std::optional<FileIdentity> mark;
    NativeAgentDefinitionDraftStore store;
    // Has the same ids as the store's drafts once it is filled. bytes() judges that by comparing
    // the two counts, so whoever adds or removes a draft has to do the same here.
    std::map<std::string, std::string> texts;

    // The store's bytes, the texts of its drafts joined (made for every draft that has none).
    std::string bytes() {
        if (texts.size() != store.drafts.size()) {
            texts.clear();
            for (const auto& [id, envelopes] : store.drafts)
                appendDraft(texts[id], id, envelopes);
        }
        // The last term allows one byte per draft for commas, one more than needed. Two drafts of
        // 100 and 50 bytes reserve 11 + 2 + 2 + 150 = 165 bytes and fill 164.
        std::size_t size = storeHead.size() + storeTail.size() + texts.size();
        for (const auto& [id, text] : texts)
            size += text.size();
        std::string out;
        out.reserve(size);
        out += storeHead;
        bool first = true;
        for (const auto& [id, text] : texts) {
            if (!first) out += ',';
            first = false;
            out += text;
        }
        out += storeTail;
        return out;
    }
};

// One for the whole process, not one per runtime value. Values with different roots or bounds
// share it, so whatever an earlier call left here is used only after proven has compared the mark
// and the size.
ProvenStore& provenStore() {
    static ProvenStore kept;
    return kept;
}

} // namespace

// Returns the kept store by reference, valid only while the locks are held, since the next call
// may replace it. As long as the file's mark is unchanged, the cost is opening and identifying the
// file rather than reading and hashing it.
const Store& Runtime::proven(int root) const {
    ProvenStore& kept = provenStore();
    std::optional<FileIdentity> found;
    try {
        const UniqueFd file = SecureDirectory::openExistingRegularLeaf(std::string(draftsFileName), root,
                                                                       AgentDefinitionDraftFailure::unsafeFilesystem);
        found = FileIdentity::ofDescriptor(file.get());
        if (!found) fail(AgentDefinitionDraftFailure::durabilityFailure);
    } catch (const Error<SecureDirectoryError>&) {
        // missingLeaf: nothing stored yet
        noteDroppedError("definition drafts read");
    }
    // The kept store may have been read under a larger bound.
    if (found && static_cast<std::uintmax_t>(found->size) > storeBound_)
        fail(AgentDefinitionDraftFailure::durabilityFailure);
    // Both marks must exist and be equal. With no file there is no mark to compare, so the code
    // below sets an empty store even if the memory still holds the drafts of a file that has gone.
    if (found && kept.mark && *kept.mark == *found) return kept.store;
    // Cleared before loading: if load throws, the old store is still in memory but no later call
    // can take it for the file's content.
    kept.mark.reset();
    // The texts belong to the former content. They are made again by the next save, so calls that
    // only read do not pay for them.
    kept.texts.clear();
    kept.store = found ? load(root, storeBound_) : Store{};
    kept.mark = found;
    return kept.store;
}

// The store passed to the body must not be kept past the call; whatever is needed has to be copied
// out inside it.
void Runtime::read(const std::function<void(const Store&)>& body) const {
    withExclusiveLock([&](int root) { body(proven(root)); });
}

// Hands the body a copy of one draft, empty if the id is unknown, and stores what the body leaves
// in it. A body that throws changes nothing, neither in the file nor in the kept store.
void Runtime::mutate(const std::string& draftID, const std::function<void(Draft&)>& body) const {
    withExclusiveLock([&](int root) {
        // Every writer holds the locks while its temporary exists: whatever matches now was left
        // by a writer that was killed. Tidying is best effort.
        (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(root, agentDefinitionDraftTemporaries);
        (void)proven(root);
        // The call above was made for its effect: after it the kept store matches the file, and it
        // is this object that gets changed.
        ProvenStore& kept = provenStore();
        // The iterator is used again after the body has run. It stays valid because nothing is
        // added to or removed from the map in between.
        const auto found = kept.store.drafts.find(draftID);
        Draft draft;
        if (found != kept.store.drafts.end()) draft = found->second;
        body(draft);
        if (!draft) return; // nothing to store
        // What was proved stays proved: only the draft the change touched is proved again.
        validateDraft(draftID, *draft);
        // The store with the changed draft in place is saved; a failed save takes the draft back
        // out, and the file is read again by the next call.
        kept.mark.reset(); // until the new file is in place and marked
        std::string text;
        // Made while the draft still holds its envelopes; they are moved into the store further
        // down.
        appendDraft(text, draftID, *draft);
        // Has to come before the change goes in. Then textBefore holds the draft's real old text,
        // and bytes() finds the counts equal and only joins texts instead of writing out every
        // draft again.
        if (kept.texts.size() != kept.store.drafts.size()) (void)kept.bytes(); // every draft's text, once
        Draft before;
        std::optional<std::string> textBefore;
        // Stays empty when the draft is new, and so tells the rollback whether to put an old
        // version back or to erase the entry.
        if (found != kept.store.drafts.end()) {
            before = std::move(found->second);
            found->second = std::move(*draft);
            // Puts the new text in and takes the old one out in one step. Store and texts change
            // together so that both describe the same drafts.
            textBefore = std::exchange(kept.texts[draftID], std::move(text));
        } else {
            kept.store.drafts.emplace(draftID, std::move(*draft));
            kept.texts.emplace(draftID, std::move(text));
        }
        try {
            save(kept.bytes(), root);
        } catch (...) {
            if (before) {
                // Restores both halves, the envelopes and their text. The mark stays empty after a
                // failure, so the next call reads the file again whatever the failed save left
                // there.
                kept.store.drafts[draftID] = std::move(*before);
                kept.texts[draftID] = std::move(*textBefore);
            } else {
                kept.store.drafts.erase(draftID);
                kept.texts.erase(draftID);
            }
            throw;
        }
        // Taken while both locks are still held, so no other writer that uses them can replace the
        // file between the save and this line. With the mark set, the next call can use the store
        // in memory without reading back what was just written.
        kept.mark = FileIdentity::ofName(root, std::string(draftsFileName).c_str());
    });
}

// ---- Operations ----

Revision Runtime::createDraft(const Input& input) const {
    // Refuses bad input before any lock is taken or any file is opened.
    validatePersistable(input);
    std::optional<Revision> made;
    mutate(input.draftID, [&](Draft& draft) {
        // An id that exists already is a conflict and is never overwritten; later revisions go
        // through replaceDraft.
        if (draft) fail(AgentDefinitionDraftFailure::revisionConflict);
        Envelope envelope = makeEnvelope(input, 1, std::nullopt);
        // The result is built first because the next line moves the envelope away.
        made = revision(envelope);
        draft.emplace(std::vector<Envelope>{std::move(envelope)});
    });
    // Always filled at this point: mutate either runs the body to its end or throws past this
    // line. A revision is therefore returned only after it has been saved.
    return std::move(*made);
}

// The expected revision guards against lost updates. If the latest is 3 and two callers both pass
// 3, the first one stores revision 4 and the second then gets revisionConflict instead of
// replacing work it has not seen.
Revision Runtime::replaceDraft(const std::string& draftID, std::int64_t expectedRevision, const Input& input) const {
    if (draftID != input.draftID) fail(AgentDefinitionDraftFailure::invalidRequest);
    validatePersistable(input);
    std::optional<Revision> made;
    mutate(draftID, [&](Draft& draft) {
        if (!draft) fail(AgentDefinitionDraftFailure::draftNotFound);
        auto& envelopes = *draft;
        if (envelopes.back().revision != expectedRevision) fail(AgentDefinitionDraftFailure::revisionConflict);
        // The number and the prior digest both come from the current last envelope, which is what
        // validateDraft demands of the new one. Earlier envelopes stay in the list, so the stored
        // text grows with every replacement until save refuses it at the bound.
        Envelope envelope = makeEnvelope(input, expectedRevision + 1, envelopes.back().draftDigest);
        made = revision(envelope);
        envelopes.push_back(std::move(envelope));
    });
    return std::move(*made);
}

Envelope Runtime::draftEnvelope(const std::string& draftID) const {
    std::optional<Envelope> latest;
    read([&](const Store& store) {
        const auto found = store.drafts.find(draftID);
        if (found == store.drafts.end()) fail(AgentDefinitionDraftFailure::draftNotFound);
        // Copied while the locks are held. A reference into the store could be left dangling by
        // another thread's next load or change.
        latest = found->second.back();
    });
    return std::move(*latest);
}

// Only the latest revision is returned, in the form callers submit; the earlier ones stay in the
// stored chain.
Revision Runtime::currentDraft(const std::string& draftID) const { return revision(draftEnvelope(draftID)); }

} // namespace tavrix
