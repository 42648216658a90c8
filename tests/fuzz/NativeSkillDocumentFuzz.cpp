// The two readers of a skill folder's own bytes. SKILL.md front matter: a text either gives a
// name and a description within their limits or is refused as invalid_metadata, and the pair
// written back as quoted front matter reads back the same. The reading manifest: bytes are
// either refused with the reader's own errors, or give rows that, written back as a manifest,
// read back the same rows and write the same bytes again.
#include "FuzzSupport.hpp"
#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"
#include "runtime/skill/NativeSkillSourceBinding.hpp"

#include <string>

namespace {

using namespace tavrix;
namespace Catalog = NativeSkillCatalog;
using Binding = NativeSkillSourceBinding;
using fuzz::require;

// Front matter check: parse once, test the result against fixed limits, then rebuild a minimal
// document from the two values and parse that. Text that is not valid UTF-8 returns early, so the
// reader's answer to it is not tested here.
void checkFrontMatter(const std::string& text) {
    if (!unicode::isValidUtf8(text)) return;
    Catalog::Metadata parsed;
    try {
        parsed = Catalog::metadata(text, "folder");
    } catch (...) {
        fuzz::expectRefusal<Catalog::Failure>({Catalog::Failure::invalidMetadata});
        return;
    }
    // Only the name is tested for blankness; a blank description passes. size() counts bytes, not
    // characters, so a name of exactly 1024 bytes is allowed and one of 1025 is not.
    require(!unicode::isBlank(parsed.name), "blank name accepted");
    require(parsed.name.size() <= 1024, "name over 1024 bytes accepted");
    require(parsed.description.size() <= 8192, "description over 8192 bytes accepted");
    require(parsed.name.find('\0') == std::string::npos && parsed.description.find('\0') == std::string::npos,
            "NUL accepted");
    const auto oneLine = [](const std::string& value) { return value.find_first_of("\r\n") == std::string::npos; };
    // The rebuilt form gives each value a single line, so a value holding a line break cannot be
    // written that way and skips the round trip.
    if (!oneLine(parsed.name) || !oneLine(parsed.description)) return;
    // The values go between the quotes unescaped: a name a"b is written as name: "a"b". The
    // comparison below therefore holds only if the reader takes inner quotes and backslashes
    // literally.
    const std::string written =
        "---\nname: \"" + parsed.name + "\"\ndescription: \"" + parsed.description + "\"\n---\nbody\n";
    // The second argument differs from the first parse, so a result that still depended on it
    // would show up as a difference. No handler surrounds this call: a refusal of the rebuilt text
    // escapes as an exception.
    require(Catalog::metadata(written, "other") == parsed, "front matter written back reads differently");
}

nlohmann::json rows(const std::vector<Binding::ConditionalDocument>& list) {
    // Starting from array() matters for an empty list, which would otherwise be written as null.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& row : list) {
        out.push_back({{"id", row.id},
                       {"path", row.path},
                       {"when", row.when},
                       {"purpose", row.purpose},
                       {"read_policy", "complete_file"}});
    }
    return out;
}

std::string written(const Binding::Manifest& manifest) {
    return PlatformJSON::compactSorted(nlohmann::json{{"schema_version", "1.0"},
                                                      {"protocol", "complete_reading_v1"},
                                                      {"partial_reading_forbidden", true},
                                                      {"required_documents", rows(manifest.required)},
                                                      {"conditional_documents", rows(manifest.conditional)}});
}

void checkManifest(const std::string& bytes) {
    Binding::Manifest manifest;
    try {
        manifest = Binding::parseManifest(asBytes(bytes));
    } catch (const Error<NativeJSONSettingError>& error) {
        // Handlers are picked by error type: this one and the path one also pin the code, while a
        // JSONDecodingError passes with whatever code it has.
        require(error.code() == NativeJSONSettingError::invalid, "settings reader refused unexpectedly");
        return;
    } catch (const Error<JSONDecodingError>&) {
        return;
    } catch (const Error<ChosenFolderError>& error) {
        require(error.code() == ChosenFolderError::unsafePath, "unexpected path refusal");
        return;
    } catch (...) {
        fuzz::expectRefusal<NativeSkillSourceError>({NativeSkillSourceError::invalidManifest});
        return;
    }
    // The limit covers both lists together: 100 required and 28 conditional rows pass, 100 and 29
    // do not.
    require(manifest.required.size() + manifest.conditional.size() <= 128, "more than 128 rows accepted");
    const std::string first = written(manifest);
    const Binding::Manifest again = Binding::parseManifest(asBytes(first));
    require(again == manifest, "manifest written back reads differently");
    require(written(again) == first, "manifest writes differently the second time");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    checkFrontMatter(bytes);
    checkManifest(bytes);
    return 0;
}
