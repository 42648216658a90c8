/*
 * Checks a ledger scanner by reading each ledger text twice, once through a general JSON parse and
 * once through the runtime, and requiring equal results. Both helpers re-encode the entries they
 * read into sorted compact text, or give the word "error", so two plain strings are all that has
 * to be compared. The scanner's entry function is also called directly, to see whether it takes an
 * entry itself or declines it with its position unmoved. Sample entries come from builder
 * functions, and odd forms are made by replacing a piece of the written text. The tests cover
 * entry forms, string lengths and array punctuation in turn.
 */
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/rpd/NativeRPDLedgerScanner.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix::NativeRPDLedgerScannerTests {
namespace {

using nlohmann::json;
using Entry = NativeRPDLLMRuntime::Entry;
namespace D = JSONDecoding;

// The general reader's reading of a ledger text: one document, each entry decoded from it.
// Its entries in their written form, or "error".
std::string generalReading(const std::string& text) {
    // Parse failures, missing or mistyped members and unknown values all leave by exception, so
    // one bad entry turns the whole ledger into "error" and no partial list is returned.
    try {
        const json document = json::parse(text);
        // A text such as {} parses without complaint, so the array check has to be made
        // separately.
        if (!document.is_array()) return "error";
        json entries = json::array();
        for (const json& element : document) {
            Entry entry;
            entry.operation = D::requiredString(D::object(element), "operation");
            entry.key = D::requiredString(element, "key");
            entry.digest = D::requiredString(element, "digest");
            entry.decision = D::optionalString(element, "decision");
            entry.pattern = D::optionalString(element, "pattern");
            // A null pointer here means there is no response to decode, and the entry keeps its
            // default one.
            if (const json* response = D::optional(element, "response")) {
                entry.response = response->get<NativeRPDLLMResponse>();
            }
            // Encoding the decoded entry again removes blanks, member order and ignored members,
            // so only differences in meaning remain to be compared.
            entries.push_back(NativeRPDLLMRuntime::encodeEntry(entry));
        }
        return PlatformJSON::compactSorted(entries);
    } catch (const std::exception&) {
        // Catches the library's parse and range errors as well as the decoding helpers' own, since
        // for this comparison the kind of failure does not matter.
        return "error";
    }
}

// The runtime's reading of the same text, in the same form.
std::string ledgerReading(const std::string& text) {
    // Just the runtime's decoding error counts as a refusal. Another exception type would escape
    // this helper and fail the test, where a wider catch would let it pass as a matching "error".
    try {
        json entries = json::array();
        for (const Entry& entry : NativeRPDLLMRuntime::decodeLedger(asBytes(text))) {
            entries.push_back(NativeRPDLLMRuntime::encodeEntry(entry));
        }
        return PlatformJSON::compactSorted(entries);
    } catch (const Error<JSONDecodingError>&) {
        return "error";
    }
}

// Fills a decision with text, numbers and a list, so that one entry exercises many value kinds.
// Several rows below search its written form for exact pieces such as "reason one" or the
// decision_recorded status, so changing a value here means changing those rows too.
NativeRPDLLMResponse decideResponse() {
    NativeRPDLLMResponse response;
    response.operation = "rpd.decide";
    response.status = "decision_recorded";
    response.idempotency_key = "decide-0001";
    response.request_digest = std::string(64, 'a');
    response.receipt = NativeRPDLLMReceipt{"receipt-aaaa", "rpd.decide", "decide-0001", std::string(64, 'a')};
    response.rpd_decision_id = "decision-aaaa";
    // One third has no short decimal form, so its written text carries a long run of digits that
    // must be read back to the same double.
    response.decision = NativeRPDDecision{"ready_to_execute",
                                          "execute_safest_unit",
                                          "pattern-0001",
                                          "pattern-0001",
                                          "fixed",
                                          0.93,
                                          1.0 / 3.0,
                                          "pass",
                                          "promote_to_routinery",
                                          0.95,
                                          {"reason one", "reason two"}};
    // Set so that the member is written as false, which the "broken literal" row looks for and
    // cuts to fals.
    response.provider_or_network_called = false;
    return response;
}

// Complements the decide sample: it carries feedback in place of a decision, and a flag that is
// true where the other sets one to false.
NativeRPDLLMResponse feedbackResponse() {
    NativeRPDLLMResponse response;
    response.operation = "rpd.feedback";
    response.status = "feedback_recorded";
    response.idempotency_key = "feedback-0001";
    response.request_digest = std::string(64, 'b');
    response.receipt = NativeRPDLLMReceipt{"receipt-bbbb", "rpd.feedback", "feedback-0001", std::string(64, 'b')};
    response.rpd_decision_id = "decision-aaaa";
    response.feedback =
        NativeRPDFeedbackObservation{"decision-aaaa", "pattern-0001", "feedback_pass", 0.9, 1, "tests passed", "ci"};
    response.external_dispatch_authorized = true;
    return response;
}

std::string written(const Entry& entry) { return PlatformJSON::compactSorted(NativeRPDLLMRuntime::encodeEntry(entry)); }

// A plain entry without a response. It also serves as the well-formed neighbour placed before and
// after the entry under test.
const std::string receiptEntry =
    written(Entry{"rpd.decide.receipt", "decide-0001", std::string(64, 'a'), "decision-aaaa", "pattern-0001", {}});

// A decide result entry with `replace` put in place of the first `find` in its written form.
std::string decideWith(const std::string& find, const std::string& replace) {
    // With two empty arguments, find gives 0 and replacing nothing by nothing leaves the text as
    // it was, which is how the "decide result" row gets the unmodified entry.
    std::string text = written(
        Entry{"rpd.decide", "decide-0001", std::string(64, 'a'), "decision-aaaa", "pattern-0001", decideResponse()});
    // Only the first match is changed, so the sorted member order decides where an edit lands:
    // "request_digest" is met first inside the receipt, which sorts before the response's own
    // digest. The opening quote in "key": keeps the search from stopping inside idempotency_key.
    const auto at = text.find(find);
    // Without this check a search text that no longer occurs would leave the entry unedited, and
    // the row would test something other than its label says.
    EXPECT_NE(at, std::string::npos) << find;
    if (at != std::string::npos) text.replace(at, find.size(), replace);
    return text;
}

// Every entry reads as the general reader reads it, entries or error; the plain forms this
// system writes (in any member order, with blanks and members it ignores) are read directly,
// and every other form is left to the general reader.
TEST(NativeRPDLedgerScanner, ReadsAsTheGeneralReaderDoes) {
    const struct {
        const char* label;
        std::string entry;
        bool direct;
    } rows[] = {
        {"receipt entry", receiptEntry, true},
        {"decide result", decideWith("", ""), true},
        {"feedback result",
         written(Entry{"rpd.feedback", "feedback-0001", std::string(64, 'b'), "decision-aaaa", "pattern-0001",
                       feedbackResponse()}),
         true},
        {"members reordered, blanks, ignored members",
         " {\n \"extra\" : [1, -2.5e3, true, false, null, {\"a\": [[]]}, \"s\"] , \"digest\":\"d\",\t\"key\":\"k\","
         "\"operation\":\"rpd.decide.receipt\", \"more\": {} }",
         true},
        {"nulls for optional members",
         R"({"operation":"rpd.decide","key":"k","digest":"d","decision":null,"response":{"operation":"o",)"
         R"("status":"s","idempotency_key":"k","request_digest":"d","receipt":null,"decision":null,"feedback":null,)"
         R"("route":null,"provider":null,"completion":null,"providers":null,"rpd_decision_id":null,)"
         R"("external_dispatch_authorized":null,"provider_or_network_called":null}})",
         true},
        {"score written as -0", decideWith("\"cue_score\":", "\"cue_score\":-0,\"x\":"), true},
        {"score as an integer", decideWith("\"cue_score\":", "\"cue_score\":12345678901234567890,\"x\":"), true},
        {"score past 64 bits", decideWith("\"cue_score\":", "\"cue_score\":123456789012345678901234,\"x\":"), true},
        {"score with exponent", decideWith("\"cue_score\":", "\"cue_score\":1.5E-2,\"x\":"), true},
        {"negative integer score", decideWith("\"cue_score\":", "\"cue_score\":-9223372036854775809,\"x\":"), true},
        {"escape in a key", decideWith("\"key\":\"decide-0001\"", R"("key":"decide-\u0030001")"), false},
        {"escaped member name", decideWith("\"key\":", R"("k\u0065y":)"), false},
        {"non-ASCII text",
         decideWith("\"reason one\"", "\"r\xc3\xa9"
                                      "ason\""),
         false},
        {"duplicated key", decideWith("\"key\":\"decide-0001\"", R"("key":"first","key":"decide-0001")"), false},
        {"duplicated score", decideWith("\"cue_score\":", "\"cue_score\":1,\"cue_score\":"), false},
        {"route in the response",
         decideWith(",\"rpd_decision_id\":", R"(,"route":"credential_free_local_runtime","rpd_decision_id":)"), false},
        {"route in the receipt (ignored there)",
         decideWith("\"request_digest\":", R"("route":"credential_free_local_runtime","request_digest":)"), true},
        {"unknown route in the response",
         decideWith(",\"rpd_decision_id\":", R"(,"route":"nowhere","rpd_decision_id":)"), false},
        {"deep ignored member",
         decideWith("\"key\":", "\"deep\":" + std::string(20, '[') + std::string(20, ']') + ",\"key\":"), false},
        {"number beyond double", decideWith("\"key\":", "\"big\":1e400,\"key\":"), false},
        {"missing digest", R"({"operation":"rpd.decide.receipt","key":"k"})", false},
        {"null key", R"({"operation":"rpd.decide.receipt","key":null,"digest":"d"})", false},
        {"number as key", R"({"operation":"rpd.decide.receipt","key":5,"digest":"d"})", false},
        {"score as text", decideWith("\"cue_score\":", "\"cue_score\":\"1\",\"x\":"), false},
        {"reason as number", decideWith("\"reason one\"", "1"), false},
        {"response as array", R"({"operation":"rpd.decide","key":"k","digest":"d","response":[]})", false},
        {"missing response member", decideWith(",\"status\":\"decision_recorded\"", ""), false},
        {"leading zero", decideWith("\"cue_score\":", "\"cue_score\":01,\"x\":"), false},
        {"bare point", decideWith("\"cue_score\":", "\"cue_score\":1.,\"x\":"), false},
        {"broken literal", decideWith("\"provider_or_network_called\":false", "\"provider_or_network_called\":fals"),
         false},
        {"control character", decideWith("\"reason one\"", "\"a\tb\""), false},
        {"unclosed", R"({"operation":"rpd.decide.receipt","key":"k","digest":"d")", false},
        {"trailing comma in object", R"({"operation":"rpd.decide.receipt","key":"k","digest":"d",})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::size_t at = 0;
        Entry read;
        const bool direct = NativeRPDLedgerScanner::entry(row.entry, at, read);
        EXPECT_EQ(direct, row.direct);
        if (direct) {
            // The general reading is the entry between brackets, so skipping one character and
            // taking the entry's length leaves just the entry. Had the general reader refused, the
            // cut would yield "rror" and the comparison would fail.
            EXPECT_EQ(written(read), generalReading("[" + row.entry + "]").substr(1, written(read).size()));
            // After a direct read the position stands just past the closing brace, with blanks
            // before and inside the entry consumed and a trailing blank left unread.
            EXPECT_EQ(at, row.entry.size() - (row.entry.back() == ' ' ? 1 : 0));
        } else {
            // A declined entry must leave the position where it began, even if the scan got far
            // into the text before meeting the odd form.
            EXPECT_EQ(at, 0u);
        }
        // Alone, first, between plain entries and last: the same reading as the general reader's.
        for (const std::string& text : {"[" + row.entry + "]", "[" + row.entry + "," + receiptEntry + "]",
                                        "[" + receiptEntry + "," + row.entry + "," + receiptEntry + "]",
                                        "[" + receiptEntry + ",\n" + row.entry + "\n]\n"}) {
            SCOPED_TRACE(text);
            // Neither result is spelled out here: for an invalid entry both sides must be "error"
            // even with good neighbours, and for a duplicated key both must settle on the same
            // value.
            EXPECT_EQ(ledgerReading(text), generalReading(text));
        }
    }
}

// A string is read directly at every length and left to the general reader wherever in it a
// byte that needs the general reader stands (a quote or backslash escape, a control character,
// a byte above 0x7F), including right at the end of a long run.
TEST(NativeRPDLedgerScanner, StringsOfEveryLengthAndStop) {
    // Starts at the empty string and runs past 32, so code that handles bytes in groups of 8, 16
    // or 32 would meet every possible remainder.
    for (std::size_t length = 0; length <= 40; ++length) {
        SCOPED_TRACE(length);
        const std::string plainKey(length, 'k');
        const std::string entry = R"({"operation":"rpd.decide.receipt","key":")" + plainKey + R"(","digest":"d"})";
        std::size_t at = 0;
        Entry read;
        ASSERT_TRUE(NativeRPDLedgerScanner::entry(entry, at, read));
        EXPECT_EQ(read.key, plainKey);
        EXPECT_EQ(ledgerReading("[" + entry + "]"), generalReading("[" + entry + "]"));
        // Four of these must be declined. The byte 0x7F is the counterexample: it is the highest
        // ASCII value and JSON allows it unescaped, so it has to be read directly.
        for (const std::string& stop : {std::string("\\\""), std::string("\\u0041"), std::string("\x7f"),
                                        std::string("\xc3\xa9"), std::string("\t")}) {
            std::string key = plainKey;
            // The stop goes in after the first half of the run: at length 40 it follows 20 plain
            // bytes with 20 more behind it, and at lengths 0 and 1 it opens the string.
            key.insert(length / 2, stop);
            const std::string odd = R"({"operation":"rpd.decide.receipt","key":")" + key + R"(","digest":"d"})";
            at = 0;
            Entry ignored;
            EXPECT_EQ(NativeRPDLedgerScanner::entry(odd, at, ignored), stop == "\x7f") << key;
            // The raw tab is invalid inside a JSON string, so both readings give "error"; the
            // other stops are valid and must decode to the same key.
            EXPECT_EQ(ledgerReading("[" + odd + "]"), generalReading("[" + odd + "]")) << key;
        }
    }
}

// The array around the entries is read as strictly as the general reader reads it.
TEST(NativeRPDLedgerScanner, ArrayPunctuationAsTheGeneralReader) {
    // Only the first two rows are valid ledgers. An empty one must give an empty list and not an
    // error.
    const std::pair<const char*, std::string> rows[] = {
        {"empty array", " [ ] "},
        {"one entry", "[" + receiptEntry + "]"},
        {"dangling comma", "[" + receiptEntry + ",]"},
        {"dangling comma and blank", "[" + receiptEntry + ", ]"},
        {"two commas", "[" + receiptEntry + ",," + receiptEntry + "]"},
        {"missing comma", "[" + receiptEntry + receiptEntry + "]"},
        {"no closing bracket", "[" + receiptEntry},
        {"text after the end", "[" + receiptEntry + "]x"},
        {"object instead of array", "{}"},
        {"a number element", "[" + receiptEntry + ",1]"},
        {"empty", ""},
    };
    for (const auto& [label, text] : rows) {
        SCOPED_TRACE(label);
        // Goes through the whole ledger reading, because brackets, commas and text after the end
        // lie outside what a single entry call sees.
        EXPECT_EQ(ledgerReading(text), generalReading(text));
    }
}

} // namespace
} // namespace tavrix::NativeRPDLedgerScannerTests
