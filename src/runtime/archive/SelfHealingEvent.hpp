#pragma once
// The self-healing ledger: "self-healing-ledger.jsonl" in the data root, one JSON object per
// line, each an automatic repair (a self-healing event). Read only; whatever appends to it owns
// the format. Events come newest first (the last usable line first); nothing is sorted, merged or
// de-duplicated. A line that is not a JSON object is skipped; a field of the wrong type takes its
// default and the rest of the line still counts.
//
// The file is opened relative to the data root, never through a symbolic link and never
// blocking; a link, a FIFO or anything not regular counts as missing. It grows without bound, so
// a file over maximumLedgerBytes is read from the first line that starts within its last
// maximumLedgerBytes. A read failure or text that is not UTF-8 gives no event. A line nested
// deeper than maximumDepth is not JSON here. Stateless; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct SelfHealingEvent {
    std::string eventId = "heal-unknown";
    std::string timestamp;
    std::string faultCategory = "GENERIC";
    std::string rpdPatternId = "RPD-UNKNOWN";
    std::string errorSignature;
    std::string triggerSource = "autonomous_detector";
    std::vector<std::string> actionsTaken;
    std::string result = "SUCCESS";
    std::int64_t reclaimedMs = 0;
    std::int64_t reclaimedBytes = 0;
    std::vector<std::string> evidenceRefs;

    [[nodiscard]] const std::string& id() const { return eventId; }
    // `result` upper-cased is "SUCCESS".
    [[nodiscard]] bool isSuccess() const;
    friend bool operator==(const SelfHealingEvent&, const SelfHealingEvent&) = default;
};

namespace SelfHealingLedger {

inline constexpr std::string_view fileName = "self-healing-ledger.jsonl";
inline constexpr std::string_view allCategories = "전체";
inline constexpr std::size_t maximumLedgerBytes = std::size_t{64} * 1024 * 1024;
inline constexpr std::size_t maximumDepth = 64;

// The event of one line (trimmed of spaces and tabs), or nothing when it is not a JSON object.
[[nodiscard]] std::optional<SelfHealingEvent> parseLine(std::string_view line);
// The events of a whole ledger text, newest first; nothing for text that is not UTF-8.
[[nodiscard]] std::vector<SelfHealingEvent> parse(std::string_view text);
// The events of `dataRoot`/self-healing-ledger.jsonl, newest first; none when it is missing or
// cannot be read.
[[nodiscard]] std::vector<SelfHealingEvent> read(const std::filesystem::path& dataRoot);

// The events whose faultCategory equals `category` ("전체": any) and whose lower-cased event
// id, error signature or RPD pattern id holds `query` (trimmed of spaces and tabs,
// lower-cased; empty: any), in order.
[[nodiscard]] std::vector<SelfHealingEvent> filter(const std::vector<SelfHealingEvent>& events,
                                                   std::string_view category, std::string_view query);
// "전체" and every event's faultCategory, once each, in ascending NFC code-point order.
[[nodiscard]] std::vector<std::string> uniqueCategories(const std::vector<SelfHealingEvent>& events);

} // namespace SelfHealingLedger
} // namespace tavrix
