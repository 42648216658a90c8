#pragma once
// The research papers of the knowledge archive: Markdown files read from the data root's
// "references" folder (reference documents, every one a `reference`) and its
// "knowledge/research" folder (dated papers, newest first), with the runtime bundle's
// "knowledge/research" papers as the fallback when neither folder yields one. Each file gives a
// title, a date label, a one-line summary and a category.
//
// Read only: nothing is written, renamed or removed. Folders are opened from "/" one component
// at a time and files relative to their folder, never through a symbolic link; a name that is
// not UTF-8 is skipped, dot-names are kept. A paper is a regular file whose name ends in ".md"
// exactly, at most maximumPaperBytes of UTF-8; anything else is skipped without a word. Names
// sort by their NFC code points. Stateless; safe from any thread.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct WhitepaperItem {
    enum class WhitepaperCategory {
        all,
        reference,
        dpeProblemSolving,
        koreanNaturalness,
        visualAuthoring,
        llmCapacity,
        cognitiveIA,
        governance
    };

    std::string filename; // the identity
    std::string title;
    std::string dateString; // the eight-character date prefix, "정본" for an undated reference, else empty
    std::string fullPath;
    std::string summary;
    std::string rawContent;
    WhitepaperCategory category = WhitepaperCategory::dpeProblemSolving;

    [[nodiscard]] const std::string& id() const { return filename; }
    friend bool operator==(const WhitepaperItem&, const WhitepaperItem&) = default;
};

using WhitepaperCategory = WhitepaperItem::WhitepaperCategory;

namespace WhitepaperCategories {
inline constexpr std::array<WhitepaperCategory, 8> allCases{WhitepaperCategory::all,
                                                            WhitepaperCategory::reference,
                                                            WhitepaperCategory::dpeProblemSolving,
                                                            WhitepaperCategory::koreanNaturalness,
                                                            WhitepaperCategory::visualAuthoring,
                                                            WhitepaperCategory::llmCapacity,
                                                            WhitepaperCategory::cognitiveIA,
                                                            WhitepaperCategory::governance};
// The raw value, which is also the label ("전체", "정본 사전/개념망", …).
[[nodiscard]] const char* rawValue(WhitepaperCategory category) noexcept;
[[nodiscard]] std::optional<WhitepaperCategory> fromRaw(std::string_view raw) noexcept;
[[nodiscard]] const char* icon(WhitepaperCategory category) noexcept;
} // namespace WhitepaperCategories

namespace Whitepapers {

inline constexpr std::string_view referenceFolder = "references";
inline constexpr std::string_view researchFolder = "knowledge/research";
inline constexpr std::string_view referenceDateLabel = "정본";
// A larger file is skipped as unreadable.
inline constexpr std::size_t maximumPaperBytes = 4 * 1024 * 1024;
// Names read from one folder; the rest of a larger folder is not looked at.
inline constexpr std::size_t maximumFolderNames = 10'000;
// Folders below the bundle's research folder that are still walked.
inline constexpr std::size_t maximumBundleDepth = 16;

struct Parsed {
    std::string title;
    std::string dateString;
    std::string summary;
    friend bool operator==(const Parsed&, const Parsed&) = default;
};

// Title, date label and summary of a paper from its file name and text.
[[nodiscard]] Parsed parseWhitepaper(std::string_view filename, std::string_view content);
// The keyword rules over the file name and the text, lower-cased; never `all`, and `reference`
// only through its keywords.
[[nodiscard]] WhitepaperCategory categorize(std::string_view filename, std::string_view content);
// A file name that the rules count as a paper (ends in ".md", lower case exactly).
[[nodiscard]] bool isPaperName(std::string_view name) noexcept;

// Every paper: the reference documents, then the research papers, else the bundle's
// (`bundleDirectory` is the runtime bundle's resource folder, when there is one).
[[nodiscard]] std::vector<WhitepaperItem> load(const std::filesystem::path& dataRoot,
                                               const std::optional<std::filesystem::path>& bundleDirectory);

// The papers that pass the category (`all` passes all) and the search (trimmed of spaces and
// tabs, lower-cased; found in the lower-cased file name, title or summary), in order.
[[nodiscard]] std::vector<WhitepaperItem> filter(const std::vector<WhitepaperItem>& papers, WhitepaperCategory category,
                                                 std::string_view query);

} // namespace Whitepapers
} // namespace tavrix
