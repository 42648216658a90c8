/*
 * Builds the list of papers from Markdown files and filters it by category and query. `load` reads
 * the reference folder, then the research folder, and walks the bundle's research folder only if
 * those two gave no paper. Each file goes through readPaper, which enforces size and encoding, and
 * then `paper`, which derives title, date and summary with parseWhitepaper and the category with
 * categorize. A file or folder that cannot be used is skipped and the rest still load. The
 * category names and icons are fixed tables beside this.
 */
#include "runtime/archive/WhitepaperItem.hpp"

#include "runtime/archive/ArchiveReading.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/DirectoryNames.hpp"
#include "runtime/foundation/GraphemePrefix.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <utf8proc.h>
#include <utility>

namespace tavrix {

namespace fs = std::filesystem;
using Category = WhitepaperCategory;

namespace WhitepaperCategories {

// fromRaw searches these strings to get back to the category, so they must stay distinct. The
// empty string after the switch answers a value outside the enumerators.
const char* rawValue(WhitepaperCategory category) noexcept {
    switch (category) {
    case Category::all:
        return "전체";
    case Category::reference:
        return "정본 사전/개념망";
    case Category::dpeProblemSolving:
        return "DPE/문제해결";
    case Category::koreanNaturalness:
        return "한국어 커널";
    case Category::visualAuthoring:
        return "시각 저작";
    case Category::llmCapacity:
        return "LLM 메모리/용량";
    case Category::cognitiveIA:
        return "인지 IA/구조";
    case Category::governance:
        return "거버넌스/불변식";
    }
    return "";
}

// The match is exact, byte for byte, and covers just the categories listed in allCases; other text
// gives nothing.
std::optional<WhitepaperCategory> fromRaw(std::string_view raw) noexcept {
    for (const auto category : allCases) {
        if (raw == rawValue(category)) return category;
    }
    return std::nullopt;
}

const char* icon(WhitepaperCategory category) noexcept {
    switch (category) {
    case Category::all:
        return "books.vertical";
    case Category::reference:
        return "character.book.closed.fill";
    case Category::dpeProblemSolving:
        return "brain.head.profile";
    case Category::koreanNaturalness:
        return "character.bubble";
    case Category::visualAuthoring:
        return "paintpalette.fill";
    case Category::llmCapacity:
        return "cpu";
    case Category::cognitiveIA:
        return "square.3.layers.3d";
    case Category::governance:
        return "shield.checkered";
    }
    return "";
}

} // namespace WhitepaperCategories

namespace Whitepapers {

namespace {

constexpr std::string_view extension = ".md";
constexpr std::string_view summaryFallbackPrefix = "morlenn 연구 정본 문서 (";

// `text` is searched for in lower-cased text, so an entry with a capital letter would not match.
// It is found inside longer words too: "token" matches "tokens".
struct Keyword {
    std::string_view text;
    Category category;
};
// Tried in order; the first found decides.
constexpr Keyword keywords[] = {
    {"concept-map", Category::reference},    {"dictionary", Category::reference},
    {"사전", Category::reference},           {"개념망", Category::reference},
    {"korean", Category::koreanNaturalness}, {"naturalness", Category::koreanNaturalness},
    {"번역투", Category::koreanNaturalness}, {"커널", Category::koreanNaturalness},
    {"visual", Category::visualAuthoring},   {"authoring", Category::visualAuthoring},
    {"cliche", Category::visualAuthoring},   {"다이어그램", Category::visualAuthoring},
    {"memory", Category::llmCapacity},       {"stream", Category::llmCapacity},
    {"capacity", Category::llmCapacity},     {"token", Category::llmCapacity},
    {"ia", Category::cognitiveIA},           {"cognitive", Category::cognitiveIA},
    {"mental", Category::cognitiveIA},       {"structure", Category::cognitiveIA},
    {"governance", Category::governance},    {"invariant", Category::governance},
    {"rule", Category::governance},          {"ledger", Category::governance},
};

// Every occurrence of `piece` taken out of `text`.
std::string withoutEvery(std::string_view text, std::string_view piece) {
    // `piece` must not be empty, or `at` would stop advancing and the loop would not end. Text
    // joined by a removal is not searched again: taking ".md" out of "..mdmd" leaves ".md".
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (auto found = text.find(piece); found != std::string_view::npos; found = text.find(piece, at)) {
        out.append(text.substr(at, found - at));
        at = found + piece.size();
    }
    out.append(text.substr(at));
    return out;
}

// An optional sign followed by ASCII digits only (at least one): what the standard integer
// parser accepts.
bool isWholeNumber(std::string_view text) noexcept {
    // One sign at most is dropped, so "+" alone and "--1" both fail.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Each space-separated word's first letter upper case and its other letters lower case.
std::string capitalised(std::string_view text) {
    // Text that cannot be decoded comes back unchanged. Case is mapped one code point at a time,
    // so "LLM memory" becomes "Llm Memory": capitals inside a word are lost.
    const auto scalars = unicode::decode(text);
    if (!scalars) return std::string(text);
    std::u32string out;
    out.reserve(scalars->size());
    bool wordStart = true;
    for (const char32_t c : *scalars) {
        if (unicode::isWhiteSpaceOrNewline(c)) {
            wordStart = true;
            out += c;
            continue;
        }
        const auto scalar = static_cast<utf8proc_int32_t>(c);
        out += static_cast<char32_t>(wordStart ? utf8proc_toupper(scalar) : utf8proc_tolower(scalar));
        wordStart = false;
    }
    return unicode::encode(out);
}

// The text if it is UTF-8 within the bound, read from the regular file `name` in `folder`.
std::optional<std::string> readPaper(int folder, const std::string& name) {
    std::size_t size = 0;
    const auto file = ArchiveReading::openRegularFile(folder, name, size);
    // The size is tested before readRange, which allocates the full length up front.
    if (!file || size > maximumPaperBytes) return std::nullopt;
    auto text = ArchiveReading::readRange(file.get(), 0, size);
    if (!text || !unicode::isValidUtf8(*text)) return std::nullopt;
    return text;
}

// The paper names of one folder, UTF-8 only, in ascending NFC code-point order.
std::vector<std::string> paperNames(int folder) {
    const auto names = directoryNames(folder, maximumFolderNames);
    if (!names) return {};
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const auto& name : *names) {
        // The cap counts accepted names; entries skipped below do not use it up.
        if (keyed.size() == maximumFolderNames) break;
        if (!isPaperName(name) || !unicode::isValidUtf8(name)) continue;
        // Names with equal keys fall back to their raw bytes, which keeps the order the same from
        // run to run.
        keyed.emplace_back(ArchiveReading::sortKey(name), name);
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (auto& each : keyed)
        out.push_back(std::move(each.second));
    return out;
}

WhitepaperItem paper(std::string filename, const fs::path& folderPath, std::string content) {
    // `filename` and `content` are moved into the item only after parsing, categorising and
    // building the path have used them; moving either earlier would leave those steps an
    // unspecified string.
    auto parsed = parseWhitepaper(filename, content);
    WhitepaperItem item;
    item.category = categorize(filename, content);
    item.fullPath = (folderPath / filename).native();
    item.filename = std::move(filename);
    item.title = std::move(parsed.title);
    item.dateString = std::move(parsed.dateString);
    item.summary = std::move(parsed.summary);
    item.rawContent = std::move(content);
    return item;
}

// The papers below the bundle's research folder, in listing order, folders walked as met.
void bundlePapers(int folder, const fs::path& folderPath, std::size_t depth, std::vector<WhitepaperItem>& out) {
    const auto names = directoryNames(folder, maximumFolderNames);
    if (!names) return;
    std::size_t seen = 0;
    for (const auto& name : *names) {
        // Here the cap counts all entries, including those that are neither papers nor folders,
        // unlike paperNames.
        if (++seen > maximumFolderNames) break;
        if (!unicode::isValidUtf8(name)) continue;
        // A name ending in ".md" is tried only as a file. A folder with such a name fails in
        // readPaper and is not entered.
        if (isPaperName(name)) {
            if (auto content = readPaper(folder, name)) out.push_back(paper(name, folderPath, std::move(*content)));
            continue;
        }
        // The starting folder is depth 0, so papers are still read at maximumBundleDepth but its
        // subfolders are not opened. This bounds the recursion, and with it the descriptors held
        // open, one for each level.
        if (depth >= maximumBundleDepth) continue;
        if (const auto child = ArchiveReading::openChildFolder(folder, name)) {
            bundlePapers(child.get(), folderPath / name, depth + 1, out);
        }
    }
}

} // namespace

bool isPaperName(std::string_view name) noexcept {
    // The length test must come first, since the subtraction would wrap on a shorter name. The
    // comparison is case-sensitive, and ".md" by itself counts.
    return name.size() >= extension.size() && name.substr(name.size() - extension.size()) == extension;
}

Parsed parseWhitepaper(std::string_view filename, std::string_view content) {
    Parsed parsed;
    std::string base = withoutEvery(filename, extension);
    // Eight characters that are eight ASCII bytes (a mark joined to the eighth makes it another
    // character); then the character after them goes too, whatever it is.
    const auto first = unicode::graphemePrefix(base, 8);
    // "20240510_token_notes.md" gives the date "20240510" and leaves "token_notes" in `base`. The
    // digits are not checked as a calendar date. The date is stored before the erase changes
    // `base`.
    if (first.size() == 8 && isWholeNumber(first)) {
        parsed.dateString = first;
        base.erase(0, unicode::graphemePrefix(base, 9).size());
    }
    // One pass finds both parts, and the callback's result ends it once both are set. After the
    // title is found, later headings fall to the second test, where the leading '#' keeps them out
    // of the summary.
    unicode::forEachLine(content, [&parsed](std::string_view raw) {
        const auto line = ArchiveReading::trimSpacesAndTabs(raw);
        if (parsed.title.empty() && line.substr(0, 2) == "# ") {
            // Every "# " goes, not just the leading one: "# A # B" gives "A B".
            parsed.title = std::string(ArchiveReading::trimSpacesAndTabs(withoutEvery(line, "# ")));
        } else if (parsed.summary.empty() && !line.empty() && line.front() != '#' && line.substr(0, 3) != "---") {
            parsed.summary = std::string(line);
        }
        return parsed.title.empty() || parsed.summary.empty();
    });
    // Without a heading the title comes from what is left of the file name: "token_notes" becomes
    // "Token Notes".
    if (parsed.title.empty()) {
        std::replace(base.begin(), base.end(), '_', ' ');
        parsed.title = capitalised(base);
    }
    if (parsed.summary.empty()) {
        // The full file name is used here, with its date and extension, not the shortened `base`.
        parsed.summary = std::string(summaryFallbackPrefix) + std::string(filename) + ")";
    }
    return parsed;
}

WhitepaperCategory categorize(std::string_view filename, std::string_view content) {
    std::string text;
    text.reserve(filename.size() + 1 + content.size());
    // The space keeps the end of the name and the start of the content from joining into a
    // keyword.
    text.append(filename).append(" ").append(content);
    const auto lowered = unicode::lowercased(text);
    // Table order decides, not position in the text: "token_rules.md" holds both "token" and
    // "rule" and gets llmCapacity, unless the name or content also holds an earlier keyword such
    // as "dictionary".
    for (const auto& keyword : keywords) {
        if (lowered.find(keyword.text) != std::string::npos) return keyword.category;
    }
    return Category::dpeProblemSolving;
}

std::vector<WhitepaperItem> load(const fs::path& dataRoot, const std::optional<fs::path>& bundleDirectory) {
    std::vector<WhitepaperItem> papers;
    const fs::path references = dataRoot / referenceFolder;
    if (const auto folder = DescriptorWalk::openAbsolute(references.native())) {
        for (auto& name : paperNames(folder.get())) {
            auto content = readPaper(folder.get(), name);
            if (!content) continue;
            auto item = paper(std::move(name), references, std::move(*content));
            // The label only fills a gap; a date taken from the file name stays.
            if (item.dateString.empty()) item.dateString = std::string(referenceDateLabel);
            // Being in this folder settles the category, overriding what categorize chose from the
            // keywords.
            item.category = Category::reference;
            papers.push_back(std::move(item));
        }
    }
    const fs::path research = dataRoot / researchFolder;
    if (const auto folder = DescriptorWalk::openAbsolute(research.native())) {
        auto names = paperNames(folder.get());
        // Names that begin with a date sort oldest first, so reversing puts the newest on top. The
        // reference papers above keep ascending order.
        std::reverse(names.begin(), names.end());
        for (auto& name : names) {
            if (auto content = readPaper(folder.get(), name)) {
                papers.push_back(paper(std::move(name), research, std::move(*content)));
            }
        }
    }
    // The test is on papers loaded, not folders found: folders whose files were all skipped still
    // lead to the bundle.
    if (papers.empty() && bundleDirectory) {
        const fs::path bundled = *bundleDirectory / researchFolder;
        if (const auto folder = DescriptorWalk::openAbsolute(bundled.native()))
            bundlePapers(folder.get(), bundled, 0, papers);
    }
    return papers;
}

std::vector<WhitepaperItem> filter(const std::vector<WhitepaperItem>& papers, WhitepaperCategory category,
                                   std::string_view query) {
    const auto needle = unicode::lowercased(ArchiveReading::trimSpacesAndTabs(query));
    std::vector<WhitepaperItem> out;
    for (const auto& item : papers) {
        if (category != Category::all && item.category != category) continue;
        // The search covers file name, title and summary but not rawContent, so words found only
        // in the body do not match. A blank query leaves the category as the sole test.
        if (!needle.empty() && unicode::lowercased(item.filename).find(needle) == std::string::npos &&
            unicode::lowercased(item.title).find(needle) == std::string::npos &&
            unicode::lowercased(item.summary).find(needle) == std::string::npos) {
            continue;
        }
        out.push_back(item);
    }
    return out;
}

} // namespace Whitepapers
} // namespace tavrix
