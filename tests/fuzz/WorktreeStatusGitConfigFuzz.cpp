// git's config listings as the worktree audit reads them before it runs `git status`:
//  - the filter listing ("filter.<driver>.<variable>\n<value>" records, NUL-ended) never throws and
//    gives, for each driver once, its clean, smudge and process commands emptied and
//    "required" false; those overrides, read back as a listing of their own keys, give the same
//    overrides (read -> write -> read -> write, byte-identical);
//  - the .gitmodules listing ("submodule.<name>.path\n<path>" records) never throws and names
//    each populated submodule once, a UTF-8 path that holds ".git" in the planted checkout;
//    written again as a listing, the paths read back as the same, in the same order.
// The first byte chooses the listing; the rest is git's output.
#include "FuzzSupport.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/scopedfile/NativeWorktreeStatusAuditRuntime.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace Audit = tavrix::NativeWorktreeStatusAuditRuntime;
namespace fuzz = tavrix::fuzz;
using Overrides = std::vector<std::pair<std::string, std::string>>;

tavrix::ByteView view(const std::string& text) { return tavrix::asBytes(text); }

// The overrides' keys as git lists them, each record with a value.
std::string filterListing(const Overrides& overrides) {
    std::string text;
    for (const auto& [key, value] : overrides) {
        text += key + "\n" + (value.empty() ? std::string("cat") : value);
        text.push_back('\0');
    }
    return text;
}

std::string submoduleListing(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& path : paths) {
        text += "submodule." + path + ".path\n" + path;
        text.push_back('\0');
    }
    return text;
}

void checkFilters(const std::string& output) {
    Overrides overrides;
    try {
        overrides = Audit::filterOverrides(view(output));
    } catch (...) {
        fuzz::broken("reading the filter listing threw");
    }
    fuzz::require(overrides.size() % 4 == 0, "a driver without all four overrides");
    std::vector<std::string> drivers;
    for (std::size_t i = 0; i < overrides.size(); i += 4) {
        const auto& key = overrides[i].first;
        fuzz::require(key.starts_with("filter.") && key.ends_with(".clean"), "a driver's overrides out of order");
        const std::string driver = key.substr(7, key.size() - 7 - 6);
        fuzz::require(!driver.empty(), "an override for a driver without a name");
        fuzz::require(std::find(drivers.begin(), drivers.end(), driver) == drivers.end(), "a driver named twice");
        drivers.push_back(driver);
        const Overrides expected{{"filter." + driver + ".clean", ""},
                                 {"filter." + driver + ".smudge", ""},
                                 {"filter." + driver + ".process", ""},
                                 {"filter." + driver + ".required", "false"}};
        fuzz::require(std::equal(expected.begin(), expected.end(), overrides.begin() + static_cast<std::ptrdiff_t>(i)),
                      "a driver's commands are not all emptied");
        fuzz::require(output.find("filter." + driver + ".") != std::string::npos, "a driver the listing never named");
    }
    const std::string first = filterListing(overrides);
    const auto again = Audit::filterOverrides(view(first));
    fuzz::require(again == overrides, "the overrides' own keys read back otherwise");
    fuzz::require(filterListing(again) == first, "a filter listing written again changed");
}

void checkSubmodules(const std::string& output) {
    const auto& folder = fuzz::FuzzFolder::shared();
    const auto root = folder.path() / "checkout";
    std::vector<std::string> paths;
    try {
        paths = Audit::populatedSubmodules(root, view(output));
    } catch (...) {
        fuzz::broken("reading the submodule listing threw");
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        fuzz::require(!paths[i].empty() && tavrix::unicode::isValidUtf8(paths[i]), "a path that is not UTF-8 text");
        fuzz::require(std::find(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(i), paths[i]) ==
                          paths.begin() + static_cast<std::ptrdiff_t>(i),
                      "a submodule named twice");
        fuzz::require(output.find(paths[i]) != std::string::npos, "a path the listing never named");
    }
    const std::string first = submoduleListing(paths);
    const auto again = Audit::populatedSubmodules(root, view(first));
    fuzz::require(again == paths, "written submodule paths read back otherwise");
    fuzz::require(submoduleListing(again) == first, "a submodule listing written again changed");
}

// A checkout with two populated submodules (one a folder with a .git folder, one with a .git
// file), one that is not populated, and one whose .git is a link; made once per process.
void plantCheckout() {
    static const bool planted = [] {
        const auto& folder = fuzz::FuzzFolder::shared();
        folder.clear();
        folder.makeFolders(folder.path() / "checkout" / "libs" / "core" / ".git");
        folder.write("checkout/vendor/tool/.git", "gitdir: ../../.git/modules/tool\n");
        folder.makeFolders(folder.path() / "checkout" / "empty");
        folder.makeFolders(folder.path() / "checkout" / "linked");
        std::error_code ignored;
        std::filesystem::create_directory_symlink(folder.path() / "checkout" / "libs" / "core" / ".git",
                                                  folder.path() / "checkout" / "linked" / ".git", ignored);
        return true;
    }();
    (void)planted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    plantCheckout();
    const std::string output(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        checkFilters(output);
    } else {
        checkSubmodules(output);
    }
    return 0;
}
