// The Codex event-stream decoder accepts exactly one shape of stream and names the first
// violation; the Drumo digest helpers check their texts exactly.
#include "runtime/drumo/NativeDrumoCodexExecDecoder.hpp"
#include "runtime/drumo/NativeDrumoModelBytes.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using DecoderFailure = NativeDrumoCodexExecDecoderError;

// Feeds hand-built event streams to the decoder and checks either the decoded output or the exact
// error, then checks the digest and identifier helpers. The constants are the four lines of the
// smallest accepted stream: thread start, turn start, one completed agent message, turn end. The
// helpers join such lines, add a line ending to each and pad a stream to a chosen size. Refused
// streams are mostly made by changing one thing in that minimal sequence, so these constants must
// stay valid for the rows to test what their labels say.
const std::string kDecoderThreadStarted = R"({"type":"thread.started","thread_id":"t1"})";
const std::string kDecoderTurnStarted = R"({"type":"turn.started"})";
// The backslashes are real characters in this raw string, because the text is pasted inside a JSON
// string. After parsing they are gone, and the message reads {"artifact":{},"review":null}.
const std::string kDecoderMessageText = R"({\"artifact\":{},\"review\":null})";
// Uses the id i1, which the row that completes an id twice relies on.
const std::string kDecoderMessage =
    R"({"type":"item.completed","item":{"id":"i1","type":"agent_message","text":")" + kDecoderMessageText + R"("}})";
const std::string kDecoderTurnCompleted = R"({"type":"turn.completed"})";

// The ending is added after the last line too, so a stream without a final line break has to be
// cut by the caller.
std::string decoderStream(const std::vector<std::string>& lines, const std::string& ending = "\n") {
    std::string text;
    for (const auto& line : lines)
        text += line + ending;
    return text;
}

std::string decoderMinimal(const std::string& ending = "\n") {
    return decoderStream({kDecoderThreadStarted, kDecoderTurnStarted, kDecoderMessage, kDecoderTurnCompleted}, ending);
}

// The text is pasted in as it stands, so quotes in it must already be escaped for a JSON string.
// Otherwise the line would fail as bad JSON and not for the message under test.
std::string decoderAgentMessage(const std::string& id, const std::string& escapedText) {
    return R"({"type":"item.completed","item":{"id":")" + id + R"(","type":"agent_message","text":")" + escapedText +
           R"("}})";
}

// A stream whose reasoning item is padded so that the whole stream is `size` bytes.
std::string decoderStreamOfSize(std::size_t size) {
    // The padded reasoning item goes between the turn start and the message, where an item is
    // allowed, so size is the only thing that varies.
    const auto head = decoderStream({kDecoderThreadStarted, kDecoderTurnStarted});
    const auto tail = decoderStream({kDecoderMessage, kDecoderTurnCompleted});
    const std::string open = R"({"type":"item.completed","item":{"id":"r1","type":"reasoning","text":")";
    const std::string close = "\"}}\n";
    // The fixed parts come to 278 bytes: 67 for the head, 137 for the tail, 70 for the opening and
    // 4 for the close. For 65,536 bytes the padding is therefore 65,258 characters. The size asked
    // for must be at least 278, since the subtraction below is unsigned.
    const auto fixed = head.size() + tail.size() + open.size() + close.size();
    return head + open + std::string(size - fixed, 'x') + close + tail;
}

// The four-line minimal stream decodes to its thread id, message and digests, with LF or CRLF.
TEST(NativeDrumoCodexExecDecoderTest, MinimalStreamDecodes) {
    for (const std::string ending : {"\n", "\r\n"}) {
        // Traces the length, 1 for LF and 2 for CRLF, because the characters themselves would not
        // show in the output.
        SCOPED_TRACE(ending.size());
        const auto input = decoderMinimal(ending);
        const auto output = NativeDrumoCodexExecDecoder::decode(input);
        EXPECT_EQ(output.threadID, "t1");
        EXPECT_EQ(output.finalMessage, R"({"artifact":{},"review":null})");
        // The same digest is expected for both endings, as it depends on the message and not on
        // how the lines are broken.
        EXPECT_EQ(output.finalMessageSHA256, "40ed043a046c375cff2b2ed208d245139040b0b98ecb8e5364799c844077632a");
        // In contrast, this digest covers the input bytes as given, line endings included, so it
        // differs between the two passes.
        EXPECT_EQ(output.rawStreamSHA256, NativeDrumoModelBytes::sha256(std::string_view(input)));
        // Nothing in these events names a model, and decoding alone is not reported as proof that
        // a provider ran.
        EXPECT_FALSE(output.observedModel().has_value());
        EXPECT_FALSE(output.providerExecutionProven());
    }
    // No final line break, and a reasoning item that starts, updates and completes.
    const auto unterminated = decoderMinimal();
    // Cuts just the last line feed, so the turn.completed line ends with the input and must still
    // be read.
    EXPECT_EQ(NativeDrumoCodexExecDecoder::decode(unterminated.substr(0, unterminated.size() - 1)).threadID, "t1");
    // The three events share the id r and the type reasoning. The text member appears in the
    // update alone, which shows that a reasoning item may leave it out.
    const std::string reasoning = R"({"type":"item.started","item":{"id":"r","type":"reasoning"}})";
    const std::string updated = R"({"type":"item.updated","item":{"id":"r","type":"reasoning","text":"x"}})";
    const std::string completed = R"({"type":"item.completed","item":{"id":"r","type":"reasoning"}})";
    EXPECT_EQ(
        NativeDrumoCodexExecDecoder::decode(decoderStream({kDecoderThreadStarted, kDecoderTurnStarted, reasoning,
                                                           updated, completed, kDecoderMessage, kDecoderTurnCompleted}))
            .finalMessage,
        R"({"artifact":{},"review":null})");
}

// The size bound is exact and every line must be an event.
TEST(NativeDrumoCodexExecDecoderTest, SizeAndLineBounds) {
    const auto exact = decoderStreamOfSize(NativeDrumoCodexExecDecoder::maximumStreamBytes);
    // Pins the limit as a number, so a changed constant fails here, and also proves that the
    // padding helper hits its target.
    ASSERT_EQ(exact.size(), 65536u);
    EXPECT_EQ(NativeDrumoCodexExecDecoder::decode(exact).threadID, "t1");

    std::vector<std::string> lines{kDecoderThreadStarted, kDecoderTurnStarted};
    // Starts from two lines and fills up to 510, which adds 508 items with the ids r2 to r509. The
    // two lines after the loop make 512, the largest accepted count. The ids come from the line
    // index because a repeated completed id is refused. The stream is about 34,000 bytes, so the
    // size limit plays no part.
    while (lines.size() < 510) {
        lines.push_back(R"({"type":"item.completed","item":{"id":"r)" + std::to_string(lines.size()) +
                        R"(","type":"reasoning"}})");
    }
    lines.push_back(kDecoderMessage);
    lines.push_back(kDecoderTurnCompleted);
    EXPECT_EQ(NativeDrumoCodexExecDecoder::decode(decoderStream(lines)).threadID, "t1");
}

// Each row names the error of the first violation.
TEST(NativeDrumoCodexExecDecoderTest, RefusedStreams) {
    std::vector<std::string> tooMany{kDecoderThreadStarted, kDecoderTurnStarted};
    // One more item than in the accepted case: 511 lines here and two below make 513, one over the
    // limit.
    while (tooMany.size() < 511) {
        tooMany.push_back(R"({"type":"item.completed","item":{"id":"r)" + std::to_string(tooMany.size()) +
                          R"(","type":"reasoning"}})");
    }
    tooMany.push_back(kDecoderMessage);
    tooMany.push_back(kDecoderTurnCompleted);
    // Opens an item that no later event in these rows completes. It serves as the open item at the
    // end of a turn, as the item after the turn and as the start before a mismatched update.
    const std::string reasoningStarted = R"({"type":"item.started","item":{"id":"r","type":"reasoning"}})";
    // The body is inserted as raw JSON, not quoted, so a row can give an item any type or text
    // value.
    const auto item = [](const std::string& event, const std::string& body) {
        return R"({"type":")" + event + R"(","item":)" + body + "}";
    };
    struct Row {
        const char* label;
        std::string input;
        DecoderFailure expected;
    };
    // The rows are grouped by error. Many invalidItem rows stop without turn.completed, yet do not
    // report invalidLifecycle: a bad item is named before the missing end is noticed. The
    // completed-twice row gives a reasoning item the message's id i1, so ids are unique across
    // item types. A reasoning item may lack its text, but an agent message without one is an
    // invalidFinalMessage, while a null or numeric text is an invalidItem.
    const std::vector<Row> rows{
        {"empty", "", DecoderFailure::invalidStream},
        {"65,537 bytes", decoderStreamOfSize(65537), DecoderFailure::invalidStream},
        {"513 lines", decoderStream(tooMany), DecoderFailure::invalidStream},
        {"blank line",
         decoderStream({kDecoderThreadStarted, kDecoderTurnStarted, "", kDecoderMessage, kDecoderTurnCompleted}),
         DecoderFailure::invalidStream},
        {"leading line feed", "\n" + decoderMinimal(), DecoderFailure::invalidStream},
        {"carriage return line", decoderStream({kDecoderThreadStarted, "\r", kDecoderTurnStarted}),
         DecoderFailure::invalidStream},
        {"invalid UTF-8", decoderMinimal() + "\xff", DecoderFailure::invalidStream},
        {"not JSON", decoderStream({kDecoderThreadStarted, "{"}), DecoderFailure::invalidStream},
        {"array line", decoderStream({"[]"}), DecoderFailure::invalidStream},
        {"type not text", decoderStream({R"({"type":1})"}), DecoderFailure::invalidStream},
        {"turn.failed after the message",
         decoderStream({kDecoderThreadStarted, kDecoderTurnStarted, kDecoderMessage, R"({"type":"turn.failed"})"}),
         DecoderFailure::invalidStream},
        {"error event", decoderStream({kDecoderThreadStarted, R"({"type":"error"})"}), DecoderFailure::invalidStream},
        {"thread.started on line 2",
         decoderStream({kDecoderTurnStarted, kDecoderThreadStarted, kDecoderMessage, kDecoderTurnCompleted}),
         DecoderFailure::invalidLifecycle},
        {"257-byte thread id",
         decoderStream({R"({"type":"thread.started","thread_id":")" + std::string(257, 'a') + "\"}",
                        kDecoderTurnStarted, kDecoderMessage, kDecoderTurnCompleted}),
         DecoderFailure::invalidLifecycle},
        {"blank thread id",
         decoderStream({R"({"type":"thread.started","thread_id":"  "})", kDecoderTurnStarted, kDecoderMessage,
                        kDecoderTurnCompleted}),
         DecoderFailure::invalidLifecycle},
        {"no turn.completed", decoderStream({kDecoderThreadStarted, kDecoderTurnStarted, kDecoderMessage}),
         DecoderFailure::invalidLifecycle},
        {"second turn",
         decoderStream(
             {kDecoderThreadStarted, kDecoderTurnStarted, kDecoderMessage, kDecoderTurnCompleted, kDecoderTurnStarted}),
         DecoderFailure::invalidLifecycle},
        {"item after the turn",
         decoderStream(
             {kDecoderThreadStarted, kDecoderTurnStarted, kDecoderMessage, kDecoderTurnCompleted, reasoningStarted}),
         DecoderFailure::invalidLifecycle},
        {"turn completed with an open item",
         decoderStream(
             {kDecoderThreadStarted, kDecoderTurnStarted, reasoningStarted, kDecoderMessage, kDecoderTurnCompleted}),
         DecoderFailure::invalidLifecycle},
        {"tool_call item",
         decoderStream(
             {kDecoderThreadStarted, kDecoderTurnStarted, item("item.started", R"({"id":"x","type":"tool_call"})")}),
         DecoderFailure::invalidItem},
        {"id completed twice",
         decoderStream({kDecoderThreadStarted, kDecoderTurnStarted,
                        item("item.completed", R"({"id":"i1","type":"reasoning"})"), kDecoderMessage}),
         DecoderFailure::invalidItem},
        {"null text",
         decoderStream({kDecoderThreadStarted, kDecoderTurnStarted,
                        item("item.completed", R"({"id":"r","type":"reasoning","text":null})")}),
         DecoderFailure::invalidItem},
        {"number text",
         decoderStream({kDecoderThreadStarted, kDecoderTurnStarted,
                        item("item.completed", R"({"id":"r","type":"reasoning","text":3})")}),
         DecoderFailure::invalidItem},
        {"update before start",
         decoderStream(
             {kDecoderThreadStarted, kDecoderTurnStarted, item("item.updated", R"({"id":"r","type":"reasoning"})")}),
         DecoderFailure::invalidItem},
        {"update with another type",
         decoderStream({kDecoderThreadStarted, kDecoderTurnStarted, reasoningStarted,
                        item("item.updated", R"({"id":"r","type":"agent_message"})")}),
         DecoderFailure::invalidItem},
        {"two agent messages",
         decoderStream({kDecoderThreadStarted, kDecoderTurnStarted, kDecoderMessage,
                        decoderAgentMessage("i2", kDecoderMessageText), kDecoderTurnCompleted}),
         DecoderFailure::invalidFinalMessage},
        {"artifact array",
         decoderStream({kDecoderThreadStarted, kDecoderTurnStarted,
                        decoderAgentMessage("i1", R"({\"artifact\":[],\"review\":null})"), kDecoderTurnCompleted}),
         DecoderFailure::invalidFinalMessage},
        {"artifact only",
         decoderStream({kDecoderThreadStarted, kDecoderTurnStarted, decoderAgentMessage("i1", R"({\"artifact\":{}})"),
                        kDecoderTurnCompleted}),
         DecoderFailure::invalidFinalMessage},
        {"third member",
         decoderStream({kDecoderThreadStarted, kDecoderTurnStarted,
                        decoderAgentMessage("i1", R"({\"artifact\":{},\"review\":1,\"x\":2})"), kDecoderTurnCompleted}),
         DecoderFailure::invalidFinalMessage},
        {"message is an array",
         decoderStream(
             {kDecoderThreadStarted, kDecoderTurnStarted, decoderAgentMessage("i1", "[]"), kDecoderTurnCompleted}),
         DecoderFailure::invalidFinalMessage},
        {"message without text",
         decoderStream({kDecoderThreadStarted, kDecoderTurnStarted,
                        item("item.completed", R"({"id":"i1","type":"agent_message"})")}),
         DecoderFailure::invalidFinalMessage},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Checks the exact error case, so a stream refused for another reason than its label fails
        // the row. The cast discards the result that would otherwise go unused.
        EXPECT_THROW_CASE(static_cast<void>(NativeDrumoCodexExecDecoder::decode(row.input)), row.expected);
    }
}

// A line nested far deeper than any event is refused as a stream error, not a crash.
TEST(NativeDrumoCodexExecDecoderTest, DeepNestingIsRefused) {
    // The line is 60,000 bytes, below the 65,536 limit, so its size cannot be the reason it is
    // refused. It also has no line break, which makes it a single line nested 30,000 levels deep.
    const auto deep = std::string(30000, '[') + std::string(30000, ']');
    EXPECT_THROW_CASE(static_cast<void>(NativeDrumoCodexExecDecoder::decode(deep)), DecoderFailure::invalidStream);
}

// Digest and identifier texts are matched exactly.
TEST(NativeDrumoModelBytesTest, TextChecks) {
    // A valid digest has exactly 64 lower-case characters; the checks below change the case or the
    // length by one step at a time.
    const std::string digest(64, 'a');
    EXPECT_TRUE(NativeDrumoModelBytes::validSHA256(digest));
    EXPECT_FALSE(NativeDrumoModelBytes::validSHA256(std::string(64, 'A')));
    EXPECT_FALSE(NativeDrumoModelBytes::validSHA256(std::string(63, 'a')));
    EXPECT_FALSE(NativeDrumoModelBytes::validSHA256(std::string(65, 'a')));
    // Shows the punctuation accepted inside an identifier: hyphen, dot, underscore and colon. A
    // dot may not come first, as the check of ".a" shows, and a slash is refused.
    EXPECT_TRUE(NativeDrumoModelBytes::validID("run-1.a_b:c"));
    // 128 characters is the longest accepted length, and the next check goes one over.
    EXPECT_TRUE(NativeDrumoModelBytes::validID(std::string(128, 'a')));
    EXPECT_FALSE(NativeDrumoModelBytes::validID(std::string(129, 'a')));
    EXPECT_FALSE(NativeDrumoModelBytes::validID(".a"));
    EXPECT_FALSE(NativeDrumoModelBytes::validID(""));
    EXPECT_FALSE(NativeDrumoModelBytes::validID("a/b"));
    // Sorted keys, "/" not escaped.
    EXPECT_EQ(NativeDrumoModelBytes::digest(nlohmann::json{{"b", "/"}, {"a", 1}}),
              NativeDrumoModelBytes::sha256(std::string_view(R"({"a":1,"b":"/"})")));
}

} // namespace
} // namespace tavrix
