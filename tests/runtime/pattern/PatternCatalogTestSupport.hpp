#pragma once
// What the pattern catalog tests share: a catalog on a sandbox folder, its two files, an
// authoring input, and a check of a typed catalog failure with its payload.

#include "runtime/pattern/NativePatternCatalogRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix {
namespace {

class PatternCatalogTest : public test::SandboxTest {
  protected:
    [[nodiscard]] std::filesystem::path catalogFolder() const { return sandbox.base() / "catalog" / "pattern-catalog"; }
    [[nodiscard]] std::filesystem::path templatesFile() const {
        return catalogFolder() / "pattern-catalog-templates.json";
    }
    [[nodiscard]] std::filesystem::path lifecycleFile() const {
        return catalogFolder() / "pattern-catalog-lifecycle.json";
    }
    [[nodiscard]] NativePatternCatalogRuntime catalog() const { return NativePatternCatalogRuntime(catalogFolder()); }
    // The names in the folder other than the two catalog files (temporaries left behind).
    [[nodiscard]] std::vector<std::string> strayCatalogNames() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(catalogFolder())) return names;
        for (const auto& entry : std::filesystem::directory_iterator(catalogFolder())) {
            const std::string name = entry.path().filename().string();
            if (name != "pattern-catalog-templates.json" && name != "pattern-catalog-lifecycle.json") {
                names.push_back(name);
            }
        }
        return names;
    }
};

NativePatternTemplateAuthoringInput patternAbcInput(std::string id = "abc") {
    NativePatternTemplateAuthoringInput input;
    input.template_id = std::move(id);
    input.template_type = "pattern_template";
    input.intent = "do x";
    input.cue_schema = {"c1", "c2"};
    input.action_script_template = {"a1"};
    input.stop_rules = {"s1"};
    input.verifier_template = "v";
    return input;
}

NativePatternCatalogFailure patternFailure(NativePatternCatalogError code, std::string text = {}) {
    return NativePatternCatalogFailure(code, std::move(text));
}

// `body` throws the catalog failure `expected`, case and payload.
template <class F>
void expectPatternFailure(const NativePatternCatalogFailure& expected, F&& body) {
    try {
        (void)body();
        ADD_FAILURE() << "nothing thrown, expected " << expected.what();
    } catch (const NativePatternCatalogFailure& failure) {
        EXPECT_TRUE(failure == expected) << "got " << failure.what() << ", expected " << expected.what();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "got " << other.what() << ", expected " << expected.what();
    }
}

} // namespace
} // namespace tavrix
