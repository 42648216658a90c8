/*
 * Checks the skill source list that sourcesFor builds from a configured path, a home folder,
 * optional resources and a data folder.
 */
#include "app/settings/TavrixSkillSources.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

// The default sources: no configured source for an empty path, "~" from HOME, no bundled
// source without resources.
TEST(TavrixSkillSourcesTest, DefaultSources) {
    namespace Catalog = NativeSkillCatalog;
    using Kind = Catalog::Kind;
    const std::filesystem::path data = "/data/Tavrix";
    const auto none = TavrixSkillSources::sourcesFor("", "/home/u", std::nullopt, data);
    // ASSERT ends the test here on a wrong size, so none[0] is not read from an empty list.
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0], Catalog::Source::folder(Kind::owned, data / "skills"));

    // Comparing whole lists also fixes their order: bundled, owned, configured.
    const auto all = TavrixSkillSources::sourcesFor("~/my-skills", "/home/u", std::filesystem::path("/res"), data);
    EXPECT_EQ(all, (TavrixSkillSources::Sources{Catalog::Source::folder(Kind::bundled, "/res/tavrix-runtime/skills"),
                                                Catalog::Source::folder(Kind::owned, data / "skills"),
                                                Catalog::Source::folder(Kind::configured, "/home/u/my-skills")}));
    // A bare "~" has no slash to split at and gives the home itself; back() picks the configured
    // source, which follows the owned one.
    EXPECT_EQ(TavrixSkillSources::sourcesFor("~", "/home/u", std::nullopt, data).back(),
              Catalog::Source::folder(Kind::configured, "/home/u"));
}

} // namespace
} // namespace tavrix
