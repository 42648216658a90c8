/*
 * Reads an RSS feed into update items and picks the one to offer. parse streams through the XML
 * once, tracking the open elements in a path, and enclosureItem turns an enclosure's attributes
 * into an item or nothing. An incomplete enclosure costs only itself, while a structural or XML
 * error discards the whole feed. newestAbove then works on the parsed list and reads the build
 * numbers again from their text.
 */
#include "app/update/UpdateFeed.hpp"

#include <QXmlStreamReader>
#include <algorithm>
#include <cctype>
#include <charconv>

namespace tavrix {

namespace {

[[noreturn]] void malformed() {
    throw Error<UpdateFeedError>(UpdateFeedError::malformedFeed, "업데이트 피드를 읽을 수 없습니다.");
}

// Nineteen digits at most reach 9999999999999999999, which still fits 64 unsigned bits, so the
// length check rules out overflow. Signs, spaces and an empty text give nothing; leading zeros are
// accepted, so "007" is 7.
std::optional<std::uint64_t> updateFeedDecimal(std::string_view text) {
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<TavrixUpdateItem> enclosureItem(const QXmlStreamAttributes& attributes) {
    const auto plain = [&](const char* name) -> std::optional<std::string> {
        for (const auto& attribute : attributes) {
            if (attribute.namespaceUri().isEmpty() && attribute.name() == QLatin1String(name)) {
                return attribute.value().toString().toStdString();
            }
        }
        return std::nullopt;
    };
    // Matches by namespace URI, not by prefix, so a feed may bind the namespace to another prefix.
    // This depends on the reader's namespace processing being on.
    const auto ours = [&](const char* name) -> std::optional<std::string> {
        for (const auto& attribute : attributes) {
            if (attribute.namespaceUri() == QLatin1String(UpdateFeed::updateNamespace) &&
                attribute.name() == QLatin1String(name)) {
                return attribute.value().toString().toStdString();
            }
        }
        return std::nullopt;
    };
    const auto url = plain("url");
    const auto length = plain("length");
    const auto build = ours("build");
    const auto version = ours("version");
    const auto signature = ours("ed25519");
    // Only length and build are parsed; url, version and ed25519 just have to be present and
    // travel on as written.
    if (!url || !length || !build || !version || !signature || !updateFeedDecimal(*length) ||
        !updateFeedDecimal(*build)) {
        return std::nullopt;
    }
    TavrixUpdateItem item;
    item.buildNumber = *build;
    item.displayVersion = *version;
    item.archiveURL = *url;
    item.archiveLength = *updateFeedDecimal(*length);
    item.properties = nlohmann::json{
        {"enclosure",
         {{"url", *url}, {"length", *length}, {"build", *build}, {"version", *version}, {"ed25519", *signature}}}};
    return item;
}

} // namespace

std::vector<TavrixUpdateItem> UpdateFeed::parse(std::string_view xml) {
    QXmlStreamReader reader(QByteArray(xml.data(), static_cast<qsizetype>(xml.size())));
    reader.setNamespaceProcessing(true);
    std::vector<TavrixUpdateItem> items;
    std::vector<QString> path; // the open elements' names
    bool sawRSS = false;
    std::optional<TavrixUpdateItem> current;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            malformed();
        case QXmlStreamReader::StartElement: {
            const QString name = reader.name().toString();
            if (path.empty()) {
                if (name != QLatin1String("rss") ||
                    reader.attributes().value(QLatin1String("version")) != QLatin1String("2.0")) {
                    malformed();
                }
                sawRSS = true;
            }
            path.push_back(name);
            // The new element is already on the path, so the sixteenth level passes and the
            // seventeenth is refused.
            if (path.size() > maximumDepth) malformed();
            const bool inChannelItem = path.size() >= 3 && path[path.size() - 2] == QLatin1String("item") &&
                                       path[path.size() - 3] == QLatin1String("channel");
            if (path.size() == 3 && name == QLatin1String("item")) current.reset();
            // Takes only rss/channel/item/enclosure, the path of four names. The first complete
            // enclosure of an item wins; an incomplete one leaves `current` empty, so a later
            // sibling can still fill it.
            if (inChannelItem && path.size() == 4 && name == QLatin1String("enclosure") &&
                reader.namespaceUri().isEmpty() && !current) {
                current = enclosureItem(reader.attributes());
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            // Has to run before the pop, while the path still ends in the element being closed.
            if (path.size() == 3 && path.back() == QLatin1String("item") && current) {
                items.push_back(std::move(*current));
                current.reset();
            }
            if (!path.empty()) path.pop_back();
            break;
        default:
            break;
        }
    }
    // A reader error also ends the loop, so items collected before broken XML are dropped here
    // rather than returned.
    if (reader.hasError() || !sawRSS) malformed();
    return items;
}

std::optional<TavrixUpdateItem> UpdateFeed::newestAbove(const std::vector<TavrixUpdateItem>& items,
                                                        std::int64_t runningBuild) {
    const TavrixUpdateItem* best = nullptr;
    std::uint64_t bestBuild = 0;
    for (const auto& item : items) {
        const auto build = updateFeedDecimal(item.buildNumber);
        // A negative running build skips the comparison, since its cast to unsigned would become
        // huge and rule out nearly everything. At 0, build 0 is passed over and build 1 qualifies.
        if (!build || (runningBuild >= 0 && *build <= static_cast<std::uint64_t>(runningBuild))) continue;
        // The strict comparison keeps the first of equals: with build 3 running and 2, 5, 5
        // listed, the first 5 wins. Testing `best` for null lets a build of 0 be chosen under a
        // negative running build.
        if (!best || *build > bestBuild) {
            best = &item;
            bestBuild = *build;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

} // namespace tavrix
