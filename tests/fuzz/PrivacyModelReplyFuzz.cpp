// The privacy page's model client reading one HTTP reply body (status 200, from the URL asked),
// whatever the exchange:
//  - the local model lists never fail; the proxy's connection and model lists and a completion
//    refuse only with unavailable or invalidResponse, and a completion under substitution also
//    with the privacy session's own cases for a reply it cannot restore;
//  - every model found passes validate, and the models, connections and answer, written again
//    as that server's reply, read back as the same (read -> write -> read -> write,
//    byte-identical);
//  - under substitution the answer holds no token (no "tavrix_" in any letter case): tokens of
//    the request are put back, anything else that looks like one is refused. The fake server
//    puts the request's token wherever the reply has "{{token}}".
#include "FuzzSupport.hpp"
#include "runtime/broker/NativePrivacyPolicyStore.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/privacy/PrivacyModelClient.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using tavrix::NativePrivacyMode;
using tavrix::NativePrivacyPolicyError;
using tavrix::PrivacyModelClient;
using tavrix::PrivacyModelClientError;
using tavrix::PrivacyModelSelection;
namespace fuzz = tavrix::fuzz;

const std::string accessToken = "fuzz-access-token";
const std::string protectedName = "Acme Corp";
const std::string prompt = "Acme Corp 분기 보고서를 요약해 주세요.";

// The first token in `text` ("[[TAVRIX_...]]"), or nothing.
std::string firstToken(const std::string& text) {
    const auto start = text.find("[[TAVRIX_");
    if (start == std::string::npos) return {};
    const auto end = text.find("]]", start);
    return end == std::string::npos ? std::string() : text.substr(start, end + 2 - start);
}

// A fake server answering every request with `body`, "{{token}}" replaced by the request's token.
struct Server {
    std::string body;
    PrivacyModelClient::Transport transport() const {
        return [this](const tavrix::PrivacyHTTPRequest& request, const tavrix::CancellationToken&) {
            std::string reply = body;
            const std::string token = firstToken(request.body);
            for (auto at = reply.find("{{token}}"); at != std::string::npos; at = reply.find("{{token}}", at)) {
                reply.replace(at, 9, token);
                at += token.size();
            }
            return tavrix::PrivacyHTTPExchange{std::move(reply), {200, request.url}};
        };
    }
};

std::vector<std::string> models(const std::vector<PrivacyModelSelection>& found, std::string_view source) {
    std::vector<std::string> names;
    for (const auto& selection : found) {
        if (selection.source == source) names.push_back(selection.model);
    }
    return names;
}

// The local servers' lists: Ollama's {"models":[{"name":...}]}, the others' {"data":[{"id":...}]}.
std::string localList(const std::vector<std::string>& names, bool ollama) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& name : names)
        list.push_back({{ollama ? "name" : "id", name}});
    return tavrix::PlatformJSON::compactSorted({{ollama ? "models" : "data", list}});
}

std::string connectionList(const std::vector<tavrix::PrivacyServerConnection>& connections) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& connection : connections)
        list.push_back({{"capabilities", {"llm.infer"}}, {"id", connection.id}, {"provider", connection.provider}});
    return tavrix::PlatformJSON::compactSorted({{"connections", list}, {"ok", true}});
}

std::string brevonnList(const std::vector<PrivacyModelSelection>& found) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& selection : found)
        list.push_back({{"capabilities", {"infer"}}, {"id", selection.model}});
    return tavrix::PlatformJSON::compactSorted({{"models", list}, {"ok", true}});
}

// An answer as each source's server gives it.
std::string answerReply(const PrivacyModelSelection& selection, const std::string& answer) {
    if (selection.source == "local-ollama")
        return tavrix::PlatformJSON::compactSorted({{"message", {{"content", answer}}}});
    if (selection.source.starts_with("local-"))
        return tavrix::PlatformJSON::compactSorted({{"choices", {{{"message", {{"content", answer}}}}}}});
    return tavrix::PlatformJSON::compactSorted({{"inference", {{"output_text", answer}}}, {"ok", true}});
}

// Inside a catch block: a list refused as an exchange that gave nothing usable.
void expectListRefusal() {
    fuzz::expectRefusal({PrivacyModelClientError::unavailable, PrivacyModelClientError::invalidResponse});
}

// Inside a catch block: a completion refused as a reply, or as one the session cannot restore.
void expectCompletionRefusal(bool substituted) {
    try {
        throw;
    } catch (const tavrix::Error<NativePrivacyPolicyError>& error) {
        fuzz::require(substituted, "a completion without substitution refused with a privacy case");
        const auto code = error.code();
        fuzz::require(code == NativePrivacyPolicyError::textLimitExceeded ||
                          code == NativePrivacyPolicyError::malformedToken ||
                          code == NativePrivacyPolicyError::unknownToken,
                      "a reply refused with an unexpected privacy case: " + std::string(error.caseName()));
    } catch (...) {
        expectListRefusal();
    }
}

void checkLists(const std::string& body, const fuzz::FuzzFolder& folder) {
    Server server{body};
    const tavrix::NativePrivacyPolicyStore store(folder.path() / "none" / "privacy-settings.json");
    const PrivacyModelClient client(store, "https://proxy.example", server.transport());

    std::vector<PrivacyModelSelection> local;
    try {
        local = client.localModels();
    } catch (...) {
        fuzz::broken("listing the local models threw");
    }
    for (const auto& selection : local)
        PrivacyModelClient::validate(selection); // aborts through an unexpected exception
    for (const auto source : PrivacyModelClient::localSources) {
        const auto names = models(local, source);
        fuzz::require(names.size() <= PrivacyModelClient::maximumListEntries, "a list past its bound");
        const bool ollama = source == "local-ollama";
        const std::string first = localList(names, ollama);
        server.body = first;
        const auto again = client.localModels();
        fuzz::require(models(again, source) == names, "written local models read back otherwise");
        fuzz::require(localList(models(again, source), ollama) == first, "a local list written again changed");
        server.body = body;
    }

    std::optional<std::vector<tavrix::PrivacyServerConnection>> connections;
    try {
        connections = client.serverConnections(accessToken);
    } catch (...) {
        expectListRefusal();
    }
    if (connections) {
        const std::string first = connectionList(*connections);
        server.body = first;
        const auto again = client.serverConnections(accessToken);
        fuzz::require(again == *connections, "written connections read back otherwise");
        fuzz::require(connectionList(again) == first, "a connection list written again changed");
        server.body = body;
    }

    std::optional<std::vector<PrivacyModelSelection>> hosted;
    try {
        hosted = client.brevonnModels(accessToken);
    } catch (...) {
        expectListRefusal();
    }
    if (hosted) {
        for (const auto& selection : *hosted)
            PrivacyModelClient::validate(selection);
        const std::string first = brevonnList(*hosted);
        server.body = first;
        const auto again = client.brevonnModels(accessToken);
        fuzz::require(again == *hosted, "written hosted models read back otherwise");
        fuzz::require(brevonnList(again) == first, "a hosted model list written again changed");
    }
}

// Completions under the settings in `folder` (none there: mode off).
void checkCompletions(const std::string& body, const std::filesystem::path& folder, bool substituted) {
    Server server{body};
    const tavrix::NativePrivacyPolicyStore store(folder / "privacy-settings.json");
    const PrivacyModelClient client(store, "https://proxy.example", server.transport());
    const PrivacyModelSelection selections[] = {{"local-ollama", "llama3", std::nullopt},
                                                {"local-8080", "qwen2.5-coder:7b", std::nullopt},
                                                {"brevonn", "brevonn-small", std::nullopt},
                                                {"zendry", "gpt-4o", "conn-1"}};
    for (const auto& selection : selections) {
        std::string answer;
        try {
            answer = client.complete(selection, prompt, accessToken);
        } catch (...) {
            expectCompletionRefusal(substituted);
            continue;
        }
        if (substituted) {
            fuzz::require(tavrix::unicode::asciiLowercased(answer).find("tavrix_") == std::string::npos,
                          "a token came back in the answer");
        }
        const auto units = tavrix::unicode::utf16Length(answer);
        fuzz::require(units && *units > 0, "an empty or invalid answer");
        if (substituted) continue; // what came back restored is not what the server sent
        const std::string first = answerReply(selection, answer);
        server.body = first;
        const auto again = client.complete(selection, prompt, accessToken);
        fuzz::require(again == answer, "a written answer reads back otherwise");
        fuzz::require(answerReply(selection, again) == first, "an answer written again changed");
        server.body = body;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const auto& folder = fuzz::FuzzFolder::shared();
    // Nothing writes to the folder but the substitution settings, saved once.
    static const bool saved = [&folder] {
        folder.clear();
        tavrix::NativePrivacyPolicyStore(folder.path() / "substitute" / "privacy-settings.json")
            .save(tavrix::NativePrivacySettings::make(NativePrivacyMode::substitute, {protectedName}));
        return true;
    }();
    (void)saved;
    checkLists(body, folder);
    checkCompletions(body, folder.path() / "off", false);
    checkCompletions(body, folder.path() / "substitute", true);
    return 0;
}
