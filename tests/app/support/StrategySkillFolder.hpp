#pragma once
// The strategy skill as the catalog and the strategy workflow read it: every document of the
// skill in `folder`, a short heading and body each, and its manifest asking for all of them to
// be read whole at every stage.

#include "runtime/json/PlatformJSON.hpp"
#include "runtime/strategy/NativeLeanIRMCIISource.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrix::test {

inline void writeStrategySkill(const std::filesystem::path& folder) {
    const auto row = [](const std::string& id, const std::string& path) {
        return nlohmann::json{{"id", id},
                              {"path", path},
                              {"when", "every stage"},
                              {"purpose", "read it"},
                              {"read_policy", "complete_file"}};
    };
    auto required = nlohmann::json::array({row("skill", "SKILL.md")});
    for (std::size_t index = 2; index < NativeLeanIRMCIISource::documents.size(); ++index)
        required.push_back(row("doc" + std::to_string(index), std::string(NativeLeanIRMCIISource::documents[index])));
    const nlohmann::json manifest{{"schema_version", "1.0"},
                                  {"protocol", "complete_reading_v1"},
                                  {"partial_reading_forbidden", true},
                                  {"required_documents", std::move(required)},
                                  {"conditional_documents", nlohmann::json::array()}};
    for (const std::string_view path : NativeLeanIRMCIISource::documents) {
        const auto text = path == NativeLeanIRMCIISource::manifestPath ? PlatformJSON::prettySorted(manifest)
                                                                       : "# " + std::string(path) + "\n본문\n";
        writeFile(folder / path, text);
    }
}

} // namespace tavrix::test
