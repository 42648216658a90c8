#include "app/archive/SkillVaultStore.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/settings/TavrixSkillSources.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/visualization/NativeVisualAuthoringPluginRuntime.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>
#include <algorithm>
#include <array>
#include <bitset>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

namespace tavrix {

namespace fs = std::filesystem;
using NativeSkillCatalog::Kind;

namespace SkillCategories {

const char* rawValue(SkillCategory category) noexcept {
    switch (category) {
    case SkillCategory::all:
        return "전체";
    case SkillCategory::cognition:
        return "인지/DPE";
    case SkillCategory::writing:
        return "글쓰기/소통";
    case SkillCategory::visual:
        return "시각/다이어그램";
    case SkillCategory::engineering:
        return "엔지니어링/코드";
    case SkillCategory::data:
        return "데이터/RAG";
    case SkillCategory::governance:
        return "거버넌스/보안";
    }
    return "";
}

std::optional<SkillCategory> fromRaw(std::string_view raw) noexcept {
    for (const auto category : allCases) {
        if (raw == rawValue(category)) return category;
    }
    return std::nullopt;
}

const char* icon(SkillCategory category) noexcept {
    switch (category) {
    case SkillCategory::all:
        return "square.grid.2x2";
    case SkillCategory::cognition:
        return "brain.head.profile";
    case SkillCategory::writing:
        return "pencil.line";
    case SkillCategory::visual:
        return "paintpalette";
    case SkillCategory::engineering:
        return "chevron.left.forwardslash.chevron.right";
    case SkillCategory::data:
        return "cylinder.split.1x2";
    case SkillCategory::governance:
        return "shield.checkered";
    }
    return "";
}

} // namespace SkillCategories

const char* SkillVaultItem::sourceLabel() const noexcept {
    switch (sourceKind) {
    case Kind::bundled:
        return "제품 포함";
    case Kind::owned:
        return "Tavrix 저장소";
    case Kind::configured:
        return "설정한 경로";
    }
    return "";
}

namespace {

// The keywords tested in order; the first found decides.
struct Keyword {
    std::string_view text;
    SkillCategory category;
};
constexpr Keyword categoryKeywords[] = {
    {"visual", SkillCategory::visual},
    {"diagram", SkillCategory::visual},
    {"slide", SkillCategory::visual},
    {"carbon", SkillCategory::visual},
    {"image", SkillCategory::visual},
    {"writer", SkillCategory::writing},
    {"korean", SkillCategory::writing},
    {"speech", SkillCategory::writing},
    {"dialogic", SkillCategory::writing},
    {"debate", SkillCategory::writing},
    {"unfolding", SkillCategory::writing},
    {"펼침", SkillCategory::writing},
    {"cognit", SkillCategory::cognition},
    {"dpe", SkillCategory::cognition},
    {"decision", SkillCategory::cognition},
    {"mcii", SkillCategory::cognition},
    {"rpd", SkillCategory::cognition},
    {"retrospective", SkillCategory::cognition},
    {"learning", SkillCategory::cognition},
    {"database", SkillCategory::data},
    {"rag", SkillCategory::data},
    {"vossel", SkillCategory::data},
    {"query", SkillCategory::data},
    {"particle", SkillCategory::data},
    {"halvo", SkillCategory::governance},
    {"guard", SkillCategory::governance},
    {"gate", SkillCategory::governance},
    {"security", SkillCategory::governance},
    {"governance", SkillCategory::governance},
    {"linkage", SkillCategory::governance},
    {"clean", SkillCategory::governance},
};

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Appends the text lower-cased as QString lowers it. ASCII, the usual case, is lowered byte by
// byte, which is what QString does with it; anything else goes through QString. Texts compared
// lower-cased are kept as UTF-8: for valid text a substring match of the UTF-8 bytes is a
// substring match of the scalars.
void appendLowered(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out.append(text);
    for (std::size_t at = start; at < out.size(); ++at) {
        char& c = out[at];
        if (static_cast<unsigned char>(c) >= 0x80) {
            out.resize(start);
            out += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
            return;
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// "-" becomes a space; each word's first letter upper case, the rest lower case. Takes the name
// already lower-cased (lowering leaves "-" as it is and makes none).
std::string titled(std::string_view loweredName) {
    if (isASCII(loweredName)) {
        // QChar's spaces below 0x80: U+0009 to U+000D and U+0020.
        std::string text(loweredName);
        bool wordStart = true;
        for (char& c : text) {
            if (c == '-') c = ' ';
            if (c == ' ' || (c >= '\t' && c <= '\r')) {
                wordStart = true;
            } else if (wordStart) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                wordStart = false;
            }
        }
        return text;
    }
    QString text = QString::fromUtf8(loweredName.data(), static_cast<qsizetype>(loweredName.size()));
    text.replace(QLatin1Char('-'), QLatin1Char(' '));
    bool wordStart = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            text[i] = text[i].toUpper();
            wordStart = false;
        }
    }
    return text.toStdString();
}

// True for an absolute path that lexical normalisation leaves as it is: no empty component inside
// (no "//") and none that is "." or "..". A last separator may follow the last component.
bool alreadyNormal(std::string_view path) {
    if (!path.starts_with('/')) return false;
    std::size_t start = 1;
    while (start < path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, slash - start);
        if (component.empty() || component == "." || component == "..") return false;
        start = slash + 1;
    }
    return true;
}

// The path of a catalog directory URL: "file://" and an absolute path with nothing to decode and
// nothing to normalise. Anything else has no plain path.
std::optional<std::string_view> plainPath(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (!url.starts_with(scheme)) return std::nullopt;
    const std::string_view text = url.substr(scheme.size());
    for (const char c : text) {
        if (c == '%' || c == '?' || c == '#') return std::nullopt;
    }
    if (!alreadyNormal(text)) return std::nullopt;
    return text;
}

// A path less its separator at the end, the root excepted.
std::size_t withoutLastSeparator(std::string_view path) {
    return path.size() > 1 && path.ends_with('/') ? path.size() - 1 : path.size();
}

// The folder path of a directory URL, without the trailing separator.
std::string folderPath(const std::string& directoryURL) {
    if (const auto text = plainPath(directoryURL)) return std::string(text->substr(0, withoutLastSeparator(*text)));
    const auto decoded = FileURL::decode(directoryURL);
    if (!decoded) return {};
    if (const std::string& text = decoded->native(); alreadyNormal(text)) {
        return text.substr(0, withoutLastSeparator(text));
    }
    auto path = decoded->lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path.native();
}

// The same, taking the URL's own buffer when its path is plain.
std::string folderPath(std::string&& directoryURL) {
    const auto text = plainPath(directoryURL);
    if (!text) return folderPath(std::as_const(directoryURL));
    const std::size_t size = withoutLastSeparator(*text);
    directoryURL.erase(0, static_cast<std::size_t>(text->data() - directoryURL.data()));
    directoryURL.resize(size);
    return std::move(directoryURL);
}

// True when no component on the way from "/" to `path` is a symbolic link (a component that does
// not exist has nothing to resolve, nor has anything below it).
bool reachedWithoutLinks(const fs::path& path) {
    fs::path walked;
    for (const auto& component : path.lexically_normal()) {
        walked /= component;
        std::error_code ec;
        const auto status = fs::symlink_status(walked, ec);
        if (ec || status.type() == fs::file_type::not_found) return true;
        if (status.type() == fs::file_type::symlink) return false;
    }
    return true;
}

// The files of the plug-in source, relative to the skill folder.
constexpr std::array<const char*, 3> pluginFiles{"SKILL.md", "plugin/plugin.json", "scripts/ffd_visual_engine.py"};

// The physical check of the plug-in source: the folder itself, links not followed.
SkillVaultStore::PluginBinding inspectPhysically(const fs::path& folder) {
    const auto binding = NativeVisualAuthoringPluginRuntime::inspectPhysical(folder);
    return {binding.version, binding.skill_sha256, binding.source_verified};
}

NativeSkillCatalog::Snapshot scanSources(const SkillVaultStore::Sources& sources, const std::stop_token&) {
    return NativeSkillCatalog::scan(sources);
}

} // namespace

struct SkillVaultStore::Loaded {
    NativeSkillCatalog::Snapshot snapshot;
    std::map<std::string, PluginBinding> bindings;
    // Built on the worker from the snapshot: one item per entry, and beside each its name and
    // description lower-cased for the search, all in one text.
    std::vector<SkillVaultItem> items;
    std::string searchText;
    std::vector<SearchSpan> searchSpans;
    bool cancelled = false;
};

SkillVaultStore::SkillVaultStore(SourceProvider sourceProvider, Loader loader, PluginInspector pluginInspector,
                                 bool autoLoad, QObject* parent)
    : QObject(parent),
      sourceProvider_(sourceProvider ? std::move(sourceProvider) : SourceProvider(&TavrixSkillSources::defaultSources)),
      loader_(loader ? std::move(loader) : Loader(&scanSources)),
      pluginInspector_(pluginInspector ? std::move(pluginInspector) : PluginInspector(&inspectPhysically)) {
    if (autoLoad) reloadSkills();
}

SkillVaultStore::~SkillVaultStore() = default;

SkillVaultStore& SkillVaultStore::shared() {
    static auto* instance = new SkillVaultStore(nullptr, nullptr, nullptr, true, QCoreApplication::instance());
    return *instance;
}

namespace {

// For each first byte, the keywords that begin with it, in table order; and which pairs of
// bytes begin a keyword (every keyword has at least two bytes), to pass over most places at once.
struct KeywordTable {
    std::array<std::vector<std::uint8_t>, 256> byFirst;
    std::bitset<65536> beginsKeyword;

    static std::size_t pair(unsigned char first, unsigned char second) { return std::size_t{first} << 8 | second; }

    KeywordTable() {
        for (std::size_t index = 0; index < std::size(categoryKeywords); ++index) {
            const std::string_view text = categoryKeywords[index].text;
            const auto first = static_cast<unsigned char>(text[0]);
            byFirst[first].push_back(static_cast<std::uint8_t>(index));
            beginsKeyword.set(pair(first, static_cast<unsigned char>(text[1])));
        }
    }
};

// The category of a skill from its name, one space and its description, lower-cased: the first
// keyword in table order that the text holds decides.
SkillCategory categoryOfLowered(std::string_view text) {
    static const KeywordTable table;
    std::size_t best = std::size(categoryKeywords);
    for (std::size_t at = 0; at + 1 < text.size() && best > 0; ++at) {
        const auto unit = static_cast<unsigned char>(text[at]);
        if (!table.beginsKeyword.test(KeywordTable::pair(unit, static_cast<unsigned char>(text[at + 1])))) continue;
        for (const std::size_t index : table.byFirst[unit]) {
            if (index >= best) break;
            if (text.substr(at).starts_with(categoryKeywords[index].text)) best = index;
        }
    }
    return best < std::size(categoryKeywords) ? categoryKeywords[best].category : SkillCategory::engineering;
}

// Appends the lower-cased name, one space and the lower-cased description to `text`; answers
// the sizes of the two lowered parts.
std::pair<std::size_t, std::size_t> appendSearchText(std::string& text, std::string_view name,
                                                     std::string_view description) {
    const std::size_t start = text.size();
    appendLowered(text, name);
    const std::size_t nameSize = text.size() - start;
    text.push_back(' ');
    appendLowered(text, description);
    return {nameSize, text.size() - start - nameSize - 1};
}

// Fills `item` from the entry, its texts moved out when the entry is given as an rvalue.
template <class E>
void fillItem(SkillVaultItem& item, E&& entry, std::string_view loweredName, SkillCategory category) {
    item.title = titled(loweredName);
    item.hasScripts = entry.hasScripts;
    item.hasReferences = entry.hasReferences;
    item.sourceKind = entry.sourceKind;
    item.category = category;
    item.directoryPath = folderPath(std::forward<E>(entry).directoryURL);
    item.id = std::forward<E>(entry).id;
    item.name = std::forward<E>(entry).name;
    item.description = std::forward<E>(entry).description;
    item.rawMarkdown = std::forward<E>(entry).markdown;
    item.skillSHA256 = std::forward<E>(entry).sha256;
}

} // namespace

SkillCategory SkillVaultStore::categorizeSkill(const std::string& name, const std::string& description) {
    std::string text;
    appendSearchText(text, name, description);
    return categoryOfLowered(text);
}

SkillVaultItem SkillVaultStore::item(const NativeSkillCatalog::Entry& entry) {
    std::string text;
    const auto [nameSize, descriptionSize] = appendSearchText(text, entry.name, entry.description);
    SkillVaultItem item;
    fillItem(item, entry, std::string_view(text).substr(0, nameSize), categoryOfLowered(text));
    return item;
}

std::map<std::string, SkillVaultStore::PluginBinding>
SkillVaultStore::pluginBindings(const NativeSkillCatalog::Snapshot& snapshot, const PluginInspector& inspector,
                                const std::stop_token& token) {
    std::map<std::string, PluginBinding> bindings;
    for (const auto& entry : snapshot.entries) {
        if (entry.name != pluginSkillName) continue;
        if (token.stop_requested()) break;
        const auto folder = FileURL::decode(entry.directoryURL);
        if (!folder) continue;
        const bool direct = std::all_of(pluginFiles.begin(), pluginFiles.end(),
                                        [&](const char* relative) { return reachedWithoutLinks(*folder / relative); });
        if (!direct) continue;
        auto binding = inspector(fs::path(folderPath(entry.directoryURL)));
        if (binding.sourceVerified && binding.skillSHA256 == entry.sha256)
            bindings.emplace(entry.id, std::move(binding));
    }
    return bindings;
}

// --- published fields -------------------------------------------------------------------------

void SkillVaultStore::setSearchQuery(const QString& query) {
    if (query == searchQuery_) return;
    searchQuery_ = query;
    Q_EMIT searchQueryChanged();
}

void SkillVaultStore::setSelectedCategory(SkillCategory category) {
    if (category == selectedCategory_) return;
    selectedCategory_ = category;
    Q_EMIT selectedCategoryChanged();
}

void SkillVaultStore::setSelectedSkill(const std::optional<SkillVaultItem>& item) {
    if (item == selectedSkill_) return;
    selectedSkill_ = item;
    Q_EMIT selectedSkillChanged();
}

void SkillVaultStore::setStatusMessage(const QString& message) {
    if (message == statusMessage_) return;
    statusMessage_ = message;
    Q_EMIT statusMessageChanged();
}

void SkillVaultStore::setIsLoading(bool loading) {
    if (loading == isLoading_) return;
    isLoading_ = loading;
    Q_EMIT isLoadingChanged();
}

// --- loading ------------------------------------------------------------------------------------

void SkillVaultStore::reloadSkills() {
    const auto generation = ++generation_;
    auto earlier = selectedSkill_;
    auto sources = sourceProvider_();
    if (loadCancel_) loadCancel_->request_stop();
    loadCancel_ = std::make_unique<std::stop_source>();
    setSelectedSkill(std::nullopt);
    setIsLoading(true);
    setStatusMessage(QString::fromUtf8(loadingStatus));
    GuiWorker::run(
        this,
        [sources = std::move(sources), loader = loader_, inspector = pluginInspector_,
         token = loadCancel_->get_token()] {
            Loaded loaded;
            loaded.snapshot = loader(sources, token);
            if (token.stop_requested()) {
                loaded.cancelled = true;
                return loaded;
            }
            loaded.bindings = pluginBindings(loaded.snapshot, inspector, token);
            loaded.cancelled = token.stop_requested();
            if (!loaded.cancelled) buildItems(loaded);
            return loaded;
        },
        [this, generation, earlier = std::move(earlier)](Loaded loaded) mutable {
            if (loaded.cancelled || generation != generation_) return;
            publish(std::move(earlier), std::move(loaded));
        });
}

void SkillVaultStore::cancelLoad() {
    if (!isLoading_) return;
    ++generation_;
    if (loadCancel_) loadCancel_->request_stop();
    setIsLoading(false);
    setStatusMessage(QString::fromUtf8(readyStatus));
}

void SkillVaultStore::buildItems(Loaded& loaded) {
    const auto count = loaded.snapshot.entries.size();
    loaded.items.reserve(count);
    loaded.searchSpans.reserve(count);
    std::size_t textSize = 0;
    for (const auto& entry : loaded.snapshot.entries)
        textSize += entry.name.size() + entry.description.size() + 1;
    loaded.searchText.reserve(textSize);
    // The items take the entries' texts over; the lowered search text also serves the category.
    // The texts read here lie wherever the scan left them: those of an entry a few places ahead
    // are fetched while this one is built.
    constexpr std::size_t fetchAhead = 8;
    auto& entries = loaded.snapshot.entries;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (index + fetchAhead < entries.size()) {
            const auto& ahead = entries[index + fetchAhead];
            __builtin_prefetch(ahead.name.data());
            __builtin_prefetch(ahead.description.data());
            __builtin_prefetch(ahead.directoryURL.data());
        }
        auto& entry = entries[index];
        const std::size_t start = loaded.searchText.size();
        const auto [nameSize, descriptionSize] = appendSearchText(loaded.searchText, entry.name, entry.description);
        const std::string_view text = std::string_view(loaded.searchText).substr(start);
        // Built in place: an item is large, and moving it would copy every field.
        auto& next = loaded.items.emplace_back();
        if (!loaded.bindings.empty()) {
            if (const auto found = loaded.bindings.find(entry.id); found != loaded.bindings.end()) {
                next.pluginVersion = found->second.version;
                next.pluginSkillSha256 = found->second.skillSHA256;
            }
        }
        fillItem(next, std::move(entry), text.substr(0, nameSize), categoryOfLowered(text));
        loaded.searchSpans.push_back({start, nameSize, descriptionSize});
    }
    entries.clear();
}

void SkillVaultStore::publish(std::optional<SkillVaultItem> earlier, Loaded loaded) {
    skills_ = std::move(loaded.items);
    searchText_ = std::move(loaded.searchText);
    searchSpans_ = std::move(loaded.searchSpans);
    Q_EMIT skillsChanged();
    issues_ = std::move(loaded.snapshot.issues);
    Q_EMIT issuesChanged();

    // A skill selected while the load ran wins over the one selected before it.
    const auto prior = selectedSkill_ ? selectedSkill_ : earlier;
    std::optional<SkillVaultItem> next;
    if (prior) {
        const auto match = std::find_if(skills_.begin(), skills_.end(), [&](const SkillVaultItem& candidate) {
            return candidate.id == prior->id && candidate.skillSHA256 == prior->skillSHA256;
        });
        if (match != skills_.end()) next = *match;
    } else if (!hasLoaded_ && !skills_.empty()) {
        next = skills_.front();
    }
    setSelectedSkill(next);
    hasLoaded_ = true;
    setIsLoading(false);
    setStatusMessage(QString::number(skills_.size()) + QString::fromUtf8("개 스킬 · 읽기 문제 ") +
                     QString::number(issues_.size()) + QString::fromUtf8("개 · 실행/설치 판정 아님"));
}

// --- derived texts ------------------------------------------------------------------------------

std::vector<SkillVaultItem> SkillVaultStore::filteredSkills() const {
    // Spaces and tabs are trimmed; line breaks stay part of the query.
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    qsizetype end = searchQuery_.size();
    while (start < end && blank(searchQuery_[start]))
        ++start;
    while (end > start && blank(searchQuery_[end - 1]))
        --end;
    const QString query = searchQuery_.mid(start, end - start).toLower();
    // A query that is not valid UTF-16 (a lone surrogate) has no UTF-8 form: it is compared as
    // UTF-16 with each text converted back.
    const bool asUTF8 = QStringView(query).isValidUtf16();
    const std::string needle = asUTF8 ? query.toStdString() : std::string();
    const auto holds = [&](std::string_view text) {
        if (asUTF8) return text.find(needle) != std::string_view::npos;
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).contains(query);
    };
    std::vector<SkillVaultItem> out;
    for (std::size_t index = 0; index < skills_.size(); ++index) {
        const auto& skill = skills_[index];
        if (selectedCategory_ != SkillCategory::all && skill.category != selectedCategory_) continue;
        if (!query.isEmpty()) {
            const auto& span = searchSpans_[index];
            const std::string_view name = std::string_view(searchText_).substr(span.start, span.nameSize);
            const std::string_view description =
                std::string_view(searchText_).substr(span.start + span.nameSize + 1, span.descriptionSize);
            if (!holds(name) && !holds(description)) continue;
        }
        out.push_back(skill);
    }
    return out;
}

QString SkillVaultStore::emptyStateMessage() const {
    if (isLoading_) return QString::fromUtf8("스킬을 읽고 있습니다.");
    if (!skills_.empty()) {
        return filteredSkills().empty() ? QString::fromUtf8("검색·범주 조건에 맞는 스킬이 없습니다.")
                                        : QString::fromUtf8("좌측 목록에서 출처를 확인하고 스킬을 선택하세요.");
    }
    if (!issues_.empty()) return QString::fromUtf8("스킬을 읽지 못했습니다. 읽기 문제의 경로와 원인을 확인하세요.");
    return QString::fromUtf8("등록된 경로에 스킬이 없습니다.");
}

QStringList SkillVaultStore::issueMessages() const {
    QStringList lines;
    for (const auto& issue : issues_) {
        const auto root = FileURL::decode(issue.source.root);
        std::string path = root ? folderPath(issue.source.root) : issue.source.root;
        if (issue.relativePath) path += "/" + *issue.relativePath;
        lines << QString::fromStdString(std::string(NativeSkillCatalog::text(issue.source.kind)) + ": " + path + " — " +
                                        issue.code);
    }
    return lines;
}

// --- selection and attachment -------------------------------------------------------------------

void SkillVaultStore::requestSelection(const SkillVaultItem& item,
                                       std::function<void(std::optional<NativeSkillCatalog::Selection>)> answer) {
    const auto refuse = [this, &answer] {
        QMetaObject::invokeMethod(
            this, [answer = std::move(answer)] { answer(std::nullopt); }, Qt::QueuedConnection);
    };
    if (isLoading_ || std::find(skills_.begin(), skills_.end(), item) == skills_.end() || selectedSkill_ != item)
        return refuse();
    const fs::path folder(item.directoryPath);
    const auto folderURL = NativeSkillCatalog::directoryURL(folder);
    const auto parentRoot = NativeSkillCatalog::standardRoot(NativeSkillCatalog::directoryURL(folder.parent_path()));
    const auto sources = sourceProvider_();
    const bool sourceListed =
        std::any_of(sources.begin(), sources.end(), [&](const NativeSkillCatalog::Source& source) {
            return source.kind == item.sourceKind && source.root == parentRoot;
        });
    if (!sourceListed) {
        setStatusMessage(QString::fromUtf8(sourceChangedStatus));
        return refuse();
    }
    NativeSkillCatalog::Selection selection(item.id, item.name, folderURL, item.sourceKind, item.skillSHA256);
    // The check reads SKILL.md: on a worker, answered here in one queued call.
    GuiWorker::run(
        this, [selection] { return NativeSkillCatalog::isValid(selection); },
        [this, selection, item, answer = std::move(answer)](bool valid) {
            if (!valid) {
                setStatusMessage(QString::fromUtf8(documentChangedStatus));
                if (selectedSkill_ == item) setSelectedSkill(std::nullopt);
                answer(std::nullopt);
                return;
            }
            answer(selection);
        });
}

void SkillVaultStore::enqueueAttachment(const SkillVaultItem& item, TavrixStudioStore& studio) {
    QPointer<TavrixStudioStore> studioGuard(&studio);
    const auto session = studio.conversations().activeChatSessionId();
    // The conversation shown may change while either check runs; both answers look again.
    const auto conversationChanged = [this, studioGuard, session] {
        if (studioGuard->conversations().activeChatSessionId() == session) return false;
        setStatusMessage(QString::fromUtf8(conversationChangedStatus));
        return true;
    };
    requestSelection(
        item, [this, item, studioGuard, conversationChanged](std::optional<NativeSkillCatalog::Selection> first) {
            if (!first || !studioGuard || conversationChanged()) return;
            requestSelection(item, [this, first, studioGuard,
                                    conversationChanged](std::optional<NativeSkillCatalog::Selection> second) {
                if (!studioGuard || conversationChanged()) return;
                if (!second || *second != *first) return;
                // A refusal, at once or when the Studio's own check lands, shows the Studio's notice.
                const auto refused = [this, studioGuard] {
                    const auto& notice = studioGuard->executionNotice();
                    setStatusMessage(notice ? QString::fromStdString(*notice) : QString::fromUtf8(attachRefusedStatus));
                };
                const QPointer<SkillVaultStore> vault(this);
                if (studioGuard->attachSkill(*first, [vault, studioGuard, refused](bool attached) {
                        if (!attached && vault && studioGuard) refused();
                    }))
                    return;
                refused();
            });
        });
}

} // namespace tavrix
