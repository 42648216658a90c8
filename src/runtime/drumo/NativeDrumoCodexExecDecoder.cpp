/*
 * Turns a captured event stream into one result in two passes. The first splits the text into
 * lines and parses each, so a malformed line anywhere is refused before the order of events is
 * looked at. The second walks the events through a small state machine held in the locals of
 * decode: thread, turn, open items, completed items and final message. Each refusal throws through
 * fail, so a caller gets a complete result or none.
 */
#include "runtime/drumo/NativeDrumoCodexExecDecoder.hpp"

#include "runtime/drumo/NativeDrumoModelBytes.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/OutsideJSON.hpp"

#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrix::NativeDrumoCodexExecDecoder {
namespace {

using Failure = NativeDrumoCodexExecDecoderError;

// Deep enough for any event the agent prints; a deeper line is not an event we accept.
constexpr std::size_t kMaximumDepth = 64;

[[noreturn]] void fail(Failure failure) { throw Error<Failure>(failure); }

// Lines end at "\n"; one "\r" before it is dropped; a final unterminated line counts.
std::vector<std::string_view> jsonLines(std::string_view text) {
    // The lines are views into the given text, which must outlive them. "a\r\nb" gives "a" and
    // "b", and "a\n" gives just "a", because start then equals the size and the loop ends.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Runs before the empty check, so a line holding only "\r\n" counts as empty and is
        // refused. An unterminated last line keeps its "\r".
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) fail(Failure::invalidStream);
        lines.push_back(line);
        // Checked after the push, so 512 lines pass and the 513th is refused at once, before the
        // rest is split.
        if (lines.size() > maximumLines) fail(Failure::invalidStream);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (lines.empty()) fail(Failure::invalidStream);
    return lines;
}

// The limit counts bytes, not characters: 256 ASCII letters fit, but of three-byte Hangul
// syllables at most 85.
bool isShortNonBlankText(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return text.size() <= maximumFieldBytes && !unicode::isBlank(text);
}

// The message is a JSON document carried inside a JSON string, so it was only unescaped when its
// line was parsed and needs a parse of its own here.
void validateFinalMessage(const std::string& text) {
    if (unicode::isBlank(text) || text.size() > maximumFinalMessageBytes) fail(Failure::invalidFinalMessage);
    const auto document = OutsideJSON::parse(text, kMaximumDepth);
    if (document.is_discarded() || !document.is_object()) fail(Failure::invalidFinalMessage);
    // Exactly two members with both names present leaves no room for another key. "review" may
    // hold a value of any type, while "artifact" must be an object.
    if (document.size() != 2 || !document.contains("artifact") || !document.contains("review")) {
        fail(Failure::invalidFinalMessage);
    }
    if (!document.at("artifact").is_object()) fail(Failure::invalidFinalMessage);
}

struct Item {
    std::string id;
    std::string type;
    // Empty when the item has no "text" at all, which differs from a present but empty string.
    std::optional<std::string> text;
};

// Two "type" fields are in play: the one on the event names the lifecycle step and is read by
// decode, the one inside "item" names the kind of item and is read here.
Item readItem(const nlohmann::json& event) {
    const auto found = event.find("item");
    if (found == event.end() || !found->is_object()) fail(Failure::invalidItem);
    const auto& item = *found;
    const auto id = item.find("id");
    const auto type = item.find("type");
    if (id == item.end() || type == item.end() || !isShortNonBlankText(*id) || !isShortNonBlankText(*type)) {
        fail(Failure::invalidItem);
    }
    Item result{id->get<std::string>(), type->get<std::string>(), std::nullopt};
    if (const auto text = item.find("text"); text != item.end()) {
        if (!text->is_string()) fail(Failure::invalidItem);
        result.text = text->get<std::string>();
    }
    if (result.type != "reasoning" && result.type != "agent_message") fail(Failure::invalidItem);
    return result;
}

} // namespace

NativeDrumoCodexExecDecodedOutput decode(std::string_view stream) {
    if (stream.empty() || stream.size() > maximumStreamBytes || !unicode::isValidUtf8(stream)) {
        fail(Failure::invalidStream);
    }
    const auto lines = jsonLines(stream);
    std::vector<nlohmann::json> events;
    events.reserve(lines.size());
    for (const auto line : lines) {
        auto event = OutsideJSON::parse(line, kMaximumDepth);
        if (event.is_discarded() || !event.is_object()) fail(Failure::invalidStream);
        // Proving here that "type" is a string is what lets the second pass use get_ref without a
        // check of its own.
        const auto type = event.find("type");
        if (type == event.end() || !type->is_string()) fail(Failure::invalidStream);
        events.push_back(std::move(event));
    }

    std::optional<std::string> threadID;
    // Both flags are false before the turn. Completion clears turnOpen, so a later item event or a
    // second "turn.completed" fails the turnOpen test.
    bool turnOpen = false;
    bool turnClosed = false;
    bool previousWasThreadStart = false;
    // Maps each started, unfinished item's id to the type it started with, so later events cannot
    // change the type. Finished ids move to completed and stay there, so an id cannot be used
    // again.
    std::unordered_map<std::string, std::string> openItems;
    std::unordered_set<std::string> completed;
    std::optional<std::string> finalMessage;

    for (std::size_t index = 0; index < events.size(); ++index) {
        const auto& event = events[index];
        const auto& type = event.at("type").get_ref<const std::string&>();
        // Copied and then cleared on each event, so it is true only directly after
        // "thread.started". As that event must have index 0, "turn.started" can only have index 1,
        // which also rules out a second turn.
        const bool afterThreadStart = previousWasThreadStart;
        previousWasThreadStart = false;
        if (type == "thread.started") {
            if (index != 0) fail(Failure::invalidLifecycle);
            const auto id = event.find("thread_id");
            if (id == event.end() || !isShortNonBlankText(*id)) fail(Failure::invalidLifecycle);
            threadID = id->get<std::string>();
            previousWasThreadStart = true;
        } else if (type == "turn.started") {
            if (!afterThreadStart) fail(Failure::invalidLifecycle);
            turnOpen = true;
        } else if (type == "item.started" || type == "item.updated" || type == "item.completed") {
            if (!turnOpen) fail(Failure::invalidLifecycle);
            auto item = readItem(event);
            if (type == "item.started") {
                if (openItems.contains(item.id) || completed.contains(item.id)) fail(Failure::invalidItem);
                openItems.emplace(item.id, item.type);
            } else if (type == "item.updated") {
                const auto open = openItems.find(item.id);
                if (open == openItems.end() || open->second != item.type) fail(Failure::invalidItem);
            } else {
                // An item may complete without having been started. If it was started, the types
                // must agree and it leaves openItems, which has to be empty when the turn
                // completes.
                if (completed.contains(item.id)) fail(Failure::invalidItem);
                if (const auto open = openItems.find(item.id); open != openItems.end()) {
                    const bool sameType = open->second == item.type;
                    openItems.erase(open);
                    if (!sameType) fail(Failure::invalidItem);
                }
                completed.insert(item.id);
                if (item.type == "agent_message") {
                    // Refuses a second agent message as well as one without text. A reasoning item
                    // needs no text, and any it has is not kept.
                    if (finalMessage || !item.text) fail(Failure::invalidFinalMessage);
                    validateFinalMessage(*item.text);
                    finalMessage = std::move(item.text);
                }
            }
        } else if (type == "turn.completed") {
            // The shortest accepted stream has four events: "thread.started", "turn.started", one
            // "item.completed" with the agent message, and "turn.completed".
            if (!turnOpen || !openItems.empty() || !finalMessage) fail(Failure::invalidLifecycle);
            turnOpen = false;
            turnClosed = true;
        } else {
            fail(Failure::invalidStream);
        }
    }
    // Catches a stream that stops early. After only "thread.started" and "turn.started", turnOpen
    // is still true and the stream is refused.
    if (!threadID || turnOpen || !turnClosed || !finalMessage) fail(Failure::invalidLifecycle);
    // Hashed in a statement of its own because the next one moves finalMessage away, and the order
    // in which arguments are evaluated is not fixed.
    auto messageDigest = NativeDrumoModelBytes::sha256(std::string_view(*finalMessage));
    return NativeDrumoCodexExecDecodedOutput(std::move(*threadID), std::move(*finalMessage),
                                             NativeDrumoModelBytes::sha256(stream), std::move(messageDigest));
}

NativeDrumoCodexExecDecodedOutput decode(ByteView stream) {
    // Reinterprets the same bytes without copying, so both overloads give the same digests.
    return decode(std::string_view(reinterpret_cast<const char*>(stream.data()), stream.size()));
}

} // namespace tavrix::NativeDrumoCodexExecDecoder
