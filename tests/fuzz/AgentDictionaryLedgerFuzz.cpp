// The dictionary's readers: bytes read as a canonical document decode and re-encode to the same
// document; bytes placed as the person's ledger either load or are refused as corruptedLedger,
// and a ledger that loads is written back (keeping every root key it had), reloads to the same
// ledger, and writes again to the same bytes. The same bytes as an older file preview as
// candidates or legacy particles, or are refused with a decoding error.
#include "FuzzSupport.hpp"
#include "runtime/dictionary/AgentDictionaryLedgerFile.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "runtime/dictionary/ConnotationParticle.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <string_view>

namespace {

constexpr std::string_view canonicalText = R"({"schema":"tavrix.agent-dictionary.v1","version":"1.0",
"core_verbs":["통어하다","기억하다","조율하다","관찰하다","개입하다","표상하다","결속하다"],
"intent_routes":{"fact":["의미","맥락","순서","조건","근거"],"decision":["목적","선택","중요도","자신감"]},
"entries":[{"id":"core.agent","term":"agent","aliases":["에이전트"],"scope":"s","status":"accepted",
"meaning":"m","procedure":"p","condition":"c","purpose_rationale":"r","cognitive":"","bound_verb":"관찰하다",
"intent_route":"의미","state_transition":"t","sources":["x"],"disallowed_meanings":["boss"]}]})";

void documentRoundTrip(std::string_view bytes) {
    using namespace tavrix;
    AgentDictionaryDocument document;
    try {
        document = AgentDictionaryDocument::decode(bytes);
    } catch (const nlohmann::json::exception&) {
        return;
    } catch (...) {
        fuzz::expectRefusal<JSONDecodingError>({JSONDecodingError::keyNotFound, JSONDecodingError::valueNotFound,
                                                JSONDecodingError::typeMismatch, JSONDecodingError::dataCorrupted});
        return;
    }
    fuzz::require(AgentDictionaryDocument::fromJSON(document.toJSON()) == document, "document round trip");
    try {
        AgentDictionary::validate(document);
    } catch (...) {
        fuzz::expectRefusal<AgentDictionaryError>({AgentDictionaryError::invalidSchema,
                                                   AgentDictionaryError::invalidEntry,
                                                   AgentDictionaryError::duplicateHandle});
    }
}

// An older file previews as candidates or is refused with a decoding error; the particle
// reader of the same bytes likewise.
void legacyPreview(const std::filesystem::path& location) {
    using namespace tavrix;
    const auto decodingRefusal = [] {
        try {
            throw;
        } catch (const nlohmann::json::exception&) {
        } catch (...) {
            fuzz::expectRefusal<JSONDecodingError>({JSONDecodingError::keyNotFound, JSONDecodingError::valueNotFound,
                                                    JSONDecodingError::typeMismatch, JSONDecodingError::dataCorrupted});
        }
    };
    try {
        for (const auto& entry : AgentDictionaryStore::readLegacyCandidates(location)) {
            fuzz::require(AgentDictionaryEntry::fromJSON(entry.toJSON()) == entry, "previewed entry round trip");
        }
    } catch (...) {
        decodingRefusal();
    }
    try {
        (void)ConnotationParticle::readLegacyParticles(location);
    } catch (...) {
        decodingRefusal();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrix;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    documentRoundTrip(bytes);

    const auto& folder = fuzz::FuzzFolder::shared();
    folder.clear();
    folder.write("canonical.json", canonicalText);
    folder.write("ledger/agent-dictionary-ledger.json", bytes);
    const auto ledgerPath = folder.path() / "ledger" / "agent-dictionary-ledger.json";
    legacyPreview(ledgerPath);

    std::optional<AgentDictionaryStore> store;
    try {
        store.emplace(folder.path() / "canonical.json", ledgerPath);
    } catch (...) {
        fuzz::expectRefusal<AgentDictionaryError>({AgentDictionaryError::corruptedLedger});
        fuzz::require(folder.read("ledger/agent-dictionary-ledger.json") == bytes, "refused ledger left as it was");
        return 0;
    }
    const AgentDictionaryLedger loaded = store->ledger();
    try {
        store->setSemanticDriftDetectionActive(loaded.semanticDriftDetectionActive);
    } catch (...) {
        // Numbers beyond the double range in keys this version does not know cannot be written back.
        fuzz::expectRefusal<PlatformJSONError>({PlatformJSONError::invalidNumber});
        return 0;
    }
    const std::string first = folder.read("ledger/agent-dictionary-ledger.json");
    fuzz::require(store->ledger() == loaded, "written ledger equals the loaded one");
    const auto before = nlohmann::json::parse(bytes);
    const auto after = nlohmann::json::parse(first);
    for (const auto& [key, value] : before.items())
        fuzz::require(after.contains(key), "root key kept: " + key);

    AgentDictionaryStore reloaded(folder.path() / "canonical.json", ledgerPath);
    fuzz::require(reloaded.ledger() == loaded, "reload gives the same ledger");
    reloaded.setSemanticDriftDetectionActive(loaded.semanticDriftDetectionActive);
    fuzz::require(folder.read("ledger/agent-dictionary-ledger.json") == first, "second write gives the same bytes");
    return 0;
}
