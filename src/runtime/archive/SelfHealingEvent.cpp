/*
 * Turns the ledger's text into events and answers queries over them. `read` opens the file, takes
 * the whole of it or its last part, and hands the text to `parse`, which runs parseLine on each
 * line and reverses the result. parseLine starts from the defaults in SelfHealingEvent and
 * overwrites a field only when the JSON holds a usable value. `filter` and uniqueCategories work
 * on the resulting list without touching the file.
 */
#include "runtime/archive/SelfHealingEvent.hpp"

#include "runtime/archive/ArchiveReading.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/OutsideJSON.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <utf8proc.h>
#include <utility>

namespace tavrix {

namespace fs = std::filesystem;

bool SelfHealingEvent::isSuccess() const {
    const auto scalars = unicode::decode(result);
    // The length is counted in code points and the text is not trimmed: "Success" passes, while
    // "success " has eight and fails.
    if (!scalars || scalars->size() != 7) return false;
    std::u32string upper;
    for (const char32_t c : *scalars)
        upper += static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
    return upper == U"SUCCESS";
}

namespace SelfHealingLedger {

namespace {

using JSON = nlohmann::json;

// An absent key or a value of another type leaves `field` as it was, which is how the defaults
// survive.
void readString(const JSON& object, const char* key, std::string& field) {
    const auto found = object.find(key);
    if (found != object.end() && found->is_string()) field = found->get_ref<const std::string&>();
}

void readStrings(const JSON& object, const char* key, std::vector<std::string>& field) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return;
    // Values are gathered aside so that one bad element leaves the whole field untouched: ["a", 1]
    // keeps the default list, not ["a"].
    std::vector<std::string> values;
    values.reserve(found->size());
    for (const auto& element : *found) {
        if (!element.is_string()) return;
        values.push_back(element.get_ref<const std::string&>());
    }
    field = std::move(values);
}

// A number with a whole value that fits a signed 64-bit integer (120 and 120.0 alike).
void readInteger(const JSON& object, const char* key, std::int64_t& field) {
    const auto found = object.find(key);
    if (found == object.end()) return;
    // In this library is_number_integer is also true for unsigned values, so they are excluded
    // here and range-checked in the next branch.
    if (found->is_number_integer() && !found->is_number_unsigned()) {
        field = found->get<std::int64_t>();
    } else if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        // 9223372036854775808 is one past the signed maximum, so it leaves the field alone instead
        // of wrapping to a negative number.
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            field = static_cast<std::int64_t>(value);
        }
    } else if (found->is_number_float()) {
        // 120.0 is stored as 120, while 120.5 fails the trunc test. The range test must come
        // before the cast, because converting a double that does not fit is undefined behaviour.
        const double value = found->get<double>();
        // [-2^63, 2^63): both bounds are exact doubles.
        if (std::isfinite(value) && std::trunc(value) == value && value >= -9223372036854775808.0 &&
            value < 9223372036854775808.0) {
            field = static_cast<std::int64_t>(value);
        }
    }
}

} // namespace

std::optional<SelfHealingEvent> parseLine(std::string_view line) {
    line = ArchiveReading::trimSpacesAndTabs(line);
    // Blank lines, arrays and bare values are turned away here, before the cost of a parse.
    if (line.empty() || line.front() != '{') return std::nullopt;
    const JSON object = OutsideJSON::parse(line, maximumDepth);
    if (!object.is_object()) return std::nullopt;
    // An empty object still gives an event: "{}" becomes "heal-unknown" with result "SUCCESS", so
    // isSuccess() is true for it.
    SelfHealingEvent event;
    readString(object, "event_id", event.eventId);
    readString(object, "timestamp", event.timestamp);
    readString(object, "fault_category", event.faultCategory);
    readString(object, "rpd_pattern_id", event.rpdPatternId);
    readString(object, "error_signature", event.errorSignature);
    readString(object, "trigger_source", event.triggerSource);
    readStrings(object, "actions_taken", event.actionsTaken);
    readString(object, "result", event.result);
    readInteger(object, "reclaimed_ms_delay", event.reclaimedMs);
    readInteger(object, "reclaimed_space_bytes", event.reclaimedBytes);
    readStrings(object, "evidence_refs", event.evidenceRefs);
    return event;
}

std::vector<SelfHealingEvent> parse(std::string_view text) {
    std::vector<SelfHealingEvent> events;
    // The check covers the whole text, so one invalid byte loses all the events, not just its own
    // line.
    if (!unicode::isValidUtf8(text)) return events;
    unicode::forEachLine(text, [&events](std::string_view line) {
        if (auto event = parseLine(line)) events.push_back(std::move(*event));
        return true;
    });
    // Order comes from position in the file alone; timestamps are not compared.
    std::reverse(events.begin(), events.end());
    return events;
}

std::vector<SelfHealingEvent> read(const fs::path& dataRoot) {
    const auto root = DescriptorWalk::openAbsolute(dataRoot.native());
    if (!root) return {};
    std::size_t size = 0;
    const auto file = ArchiveReading::openRegularFile(root.get(), std::string(fileName), size);
    if (!file) return {};
    if (size <= maximumLedgerBytes) {
        const auto text = ArchiveReading::readRange(file.get(), 0, size);
        return text ? parse(*text) : std::vector<SelfHealingEvent>{};
    }
    // One byte before the last part tells whether that part starts a line.
    const std::size_t start = size - maximumLedgerBytes - 1;
    // The branch above guarantees that `size` exceeds the bound, so `start` cannot wrap. With a
    // file ten bytes over the bound, `start` is 9 and the read runs from byte 9 to the end.
    const auto tail = ArchiveReading::readRange(file.get(), start, maximumLedgerBytes + 1);
    if (!tail) return {};
    // A break at index 0 means the last part begins a line and is kept whole; otherwise the
    // cut-off line is dropped. Starting after an ASCII break also puts the text on a UTF-8
    // character boundary, without which `parse` could reject all of it.
    const auto lineStart = tail->find_first_of("\n\r\v\f");
    if (lineStart == std::string::npos) return {};
    return parse(std::string_view(*tail).substr(lineStart + 1));
}

std::vector<SelfHealingEvent> filter(const std::vector<SelfHealingEvent>& events, std::string_view category,
                                     std::string_view query) {
    const auto needle = unicode::lowercased(ArchiveReading::trimSpacesAndTabs(query));
    const bool anyCategory = category == allCategories;
    std::vector<SelfHealingEvent> out;
    for (const auto& event : events) {
        if (!anyCategory && event.faultCategory != category) continue;
        // A match in one of the three fields is enough. An empty needle, from a blank query, skips
        // the search.
        if (!needle.empty() && unicode::lowercased(event.eventId).find(needle) == std::string::npos &&
            unicode::lowercased(event.errorSignature).find(needle) == std::string::npos &&
            unicode::lowercased(event.rpdPatternId).find(needle) == std::string::npos) {
            continue;
        }
        out.push_back(event);
    }
    return out;
}

std::vector<std::string> uniqueCategories(const std::vector<SelfHealingEvent>& events) {
    // Pairs order by sort key first, then by the original spelling. `seen` compares raw bytes, so
    // two spellings with the same NFC form both stay.
    std::set<std::pair<std::string, std::string>> keyed;
    std::set<std::string> seen;
    const auto add = [&](const std::string& category) {
        if (seen.insert(category).second) keyed.emplace(ArchiveReading::sortKey(category), category);
    };
    // The "전체" entry is sorted with the others, not pinned to the front: "GENERIC" comes before
    // it.
    add(std::string(allCategories));
    for (const auto& event : events)
        add(event.faultCategory);
    std::vector<std::string> out;
    out.reserve(keyed.size());
    for (const auto& each : keyed)
        out.push_back(each.second);
    return out;
}

} // namespace SelfHealingLedger
} // namespace tavrix
