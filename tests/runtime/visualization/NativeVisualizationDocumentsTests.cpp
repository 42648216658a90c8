/*
 * Pins the rules for visualization documents: how a widget's id, kind and theme are derived, which
 * packets are valid, and how packets, requests, ledger records and responses turn into JSON and
 * back. The packet helper derives id and mode from the title and code it is given, so a test can
 * break one rule and leave the rest intact. Literal ids and whole JSON texts are used as
 * expectations, because stored files and digests depend on the exact bytes. Invalid packets give
 * false, while unknown themes and unreadable texts throw.
 */
#include "runtime/foundation/Sha256.hpp"
#include "runtime/visualization/NativeVisualizationDocuments.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tavrix::NativeVisualizationDocumentsTests {
namespace {

namespace Rules = NativeVisualizationRules;
namespace JSONForm = NativeVisualizationJSON;

// Fields not set here keep their defaults, and those must pass isValid for the valid rows to hold.
NativeVisualizationWidget packet(std::string title, std::string code) {
    NativeVisualizationWidget widget;
    // Both derived fields read title and code before these are moved away; moving either one
    // earlier would derive the id or the mode from a moved-from string.
    widget.widget_id = Rules::widgetID(title, code);
    widget.title = std::move(title);
    widget.mode = Rules::contentKind(code);
    widget.widget_code = std::move(code);
    return widget;
}

// The id is "vw_" and the first 12 hex digits of SHA-256(title LF code), and nothing else enters it.
TEST(VisualizationDocuments, WidgetIDComesFromTitleAndCode) {
    // The literal catches a change to the formula itself, which the recomputed value below would
    // miss if the hashing changed along with it.
    EXPECT_EQ(Rules::widgetID("chart_1", "<svg></svg>"), "vw_5c7330fcdb59");
    EXPECT_EQ(Rules::widgetID("chart_1", "<svg></svg>"),
              "vw_" + sha256Hex(std::string("chart_1\n<svg></svg>")).substr(0, 12));
    EXPECT_NE(Rules::widgetID("chart_2", "<svg></svg>"), Rules::widgetID("chart_1", "<svg></svg>"));
    // One blank inside the code is enough for another id, so the code is hashed as it stands,
    // without trimming or folding.
    EXPECT_NE(Rules::widgetID("chart_1", "<svg> </svg>"), Rules::widgetID("chart_1", "<svg></svg>"));
}

// Four names resolve, compared exactly; anything else is invalidRequest.
TEST(VisualizationDocuments, ThemeResolution) {
    EXPECT_EQ(Rules::resolveTheme("publication"), "publication");
    EXPECT_EQ(Rules::resolveTheme("carbon"), "publication");
    EXPECT_EQ(Rules::resolveTheme("signal"), "signal");
    EXPECT_EQ(Rules::resolveTheme("vivid"), "signal");
    // These are near misses of valid names: neither case nor a trailing blank is forgiven, and an
    // empty name does not fall back to a default.
    for (const char* name : {"Vivid", "SIGNAL", "", "publication "}) {
        SCOPED_TRACE(name);
        EXPECT_THROW_CASE((void)Rules::resolveTheme(name), NativeVisualizationError::invalidRequest);
    }
}

// The packet table: each row changes one field of a valid packet.
TEST(VisualizationDocuments, PacketValidity) {
    struct Row {
        const char* label;
        std::string title;
        std::string code;
        bool valid;
    };
    // The prefix "<svg>" takes 5 bytes, so the code in the row at the limit is 5 + 524,283 =
    // 524,288 bytes long, and the row after it has 524,289.
    const std::string big(524288 - 5, 'x');
    const Row rows[] = {
        {"plain", "chart_1", "<div>x</div>", true},
        {"hangul", "차트_1", "<div>x</div>", true},
        {"capital", "Chart", "<div>x</div>", false},
        {"leading underscore", "_x", "<div>x</div>", false},
        {"80 characters", std::string(80, 'a'), "<div>x</div>", true},
        {"81 characters", std::string(81, 'a'), "<div>x</div>", false},
        {"80 hangul",
         [] {
             // Each of these characters takes three bytes in UTF-8, so the title is 240 bytes long
             // and still valid: the bound of 80 counts characters, not bytes.
             std::string s;
             for (int i = 0; i < 80; ++i)
                 s += "차";
             return s;
         }(),
         "<p>x</p>", true},
        {"blank code", "chart", " \n\t ", false},
        {"upper doctype", "chart", "<!DOCTYPE html><p>x</p>", false},
        {"spaced html", "chart", "  <HTML><body></body></HTML>", false},
        {"head element", "chart", "<head></head>", true},
        {"not UTF-8", "chart", "<p>\xFF</p>", false},
        {"exactly the limit", "chart", "<svg>" + big, true},
        {"one byte over", "chart", "<svg>" + big + "x", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The helper computes id and mode for the row's own title and code, so these two agree
        // with the row and a refusal comes from the title or code rules.
        EXPECT_EQ(Rules::isValid(packet(row.title, row.code)), row.valid);
    }
}

// The content kind trims and folds case; a mode that disagrees with the code is invalid.
TEST(VisualizationDocuments, ContentKind) {
    EXPECT_EQ(Rules::contentKind("  <SVG viewBox=\"0 0 1 1\"></SVG>"), "svg");
    EXPECT_EQ(Rules::contentKind("\n<svg/>"), "svg");
    // What the code starts with decides; an svg element further inside leaves it html.
    EXPECT_EQ(Rules::contentKind("<div><svg></svg></div>"), "html");
    auto widget = packet("chart", "  <SVG></SVG>");
    EXPECT_EQ(widget.mode, "svg");
    EXPECT_TRUE(Rules::isValid(widget));
    // The id depends on title and code alone and still matches, so the changed mode is the one
    // thing that can fail.
    widget.mode = "html";
    EXPECT_FALSE(Rules::isValid(widget));
}

// Loading messages: at most four, none blank, each at most 120 user-perceived characters.
TEST(VisualizationDocuments, LoadingMessages) {
    // The result is 120 visible characters, 240 scalars and 360 bytes. That it passes shows that
    // the bound counts neither scalars nor bytes.
    std::string long120;
    for (int i = 0; i < 120; ++i)
        long120 += "e\xCC\x81"; // e + combining acute: one character, two scalars
    struct Row {
        const char* label;
        std::optional<std::vector<std::string>> messages;
        bool valid;
    };
    // An absent list and an empty one are both valid. Five messages fail by their number alone,
    // since each text would pass on its own.
    const Row rows[] = {
        {"absent", std::nullopt, true},
        {"empty", std::vector<std::string>{}, true},
        {"four", std::vector<std::string>{"a", "b", "c", "d"}, true},
        {"five", std::vector<std::string>{"a", "b", "c", "d", "e"}, false},
        {"blank entry", std::vector<std::string>{"   "}, false},
        {"120 graphemes", std::vector<std::string>{long120}, true},
        {"121 graphemes", std::vector<std::string>{long120 + "x"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto widget = packet("chart", "<p>x</p>");
        widget.loading_messages = row.messages;
        EXPECT_EQ(Rules::isValid(widget), row.valid);
    }
}

// Stored themes resolve like requested ones; the other fixed fields are checked in order.
TEST(VisualizationDocuments, PacketFixedFields) {
    auto widget = packet("chart", "<p>x</p>");
    // A packet may hold the alias itself; it need not have been replaced by "signal" before the
    // check.
    widget.theme = "vivid";
    EXPECT_TRUE(Rules::isValid(widget));
    widget.theme = "neon";
    EXPECT_FALSE(Rules::isValid(widget));
    // Each check below starts from a new packet, or the fault planted before it would hide whether
    // the next one is noticed.
    widget = packet("chart", "<p>x</p>");
    widget.ok = false;
    EXPECT_FALSE(Rules::isValid(widget));
    widget = packet("chart", "<p>x</p>");
    widget.schema = "tavrix.visualize_widget.packet.v2";
    EXPECT_FALSE(Rules::isValid(widget));
    widget = packet("chart", "<p>x</p>");
    // The shape is right, "vw_" and twelve hex digits, but it is not the id that this title and
    // code give.
    widget.widget_id = "vw_000000000000";
    EXPECT_FALSE(Rules::isValid(widget));
}

// The request always carries the interface schema; its JSON leaves empty optionals out.
TEST(VisualizationDocuments, RequestJSON) {
    // The arguments go by position: the 5 is the eighth and must come out as the limit. The schema
    // is not among them.
    const NativeVisualizationRequest request("visualization.widgets.list", "automatic_read_only", "idem-0001", "c",
                                             std::nullopt, std::nullopt, std::nullopt, 5, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(request.schema, "tavrix.native_visualization_api.v1");
    EXPECT_EQ(
        JSONForm::toJSON(request).dump(),
        R"({"schema":"tavrix.native_visualization_api.v1","operation":"visualization.widgets.list",)"
        R"("execution_class":"automatic_read_only","idempotency_key":"idem-0001","correlation_id":"c","limit":5})");
    // The canonical form sorts the keys by name, so correlation_id comes first, while the plain
    // form above keeps field order.
    EXPECT_EQ(JSONForm::canonical(JSONForm::toJSON(request)),
              R"({"correlation_id":"c","execution_class":"automatic_read_only","idempotency_key":"idem-0001",)"
              R"("limit":5,"operation":"visualization.widgets.list","schema":"tavrix.native_visualization_api.v1"})");
}

// A widget and a ledger line survive encode and decode; "/" and non-ASCII stay as they are.
TEST(VisualizationDocuments, RoundTrips) {
    auto widget = packet("차트", "<a href=\"x/y\">링크</a>");
    widget.theme = "signal";
    widget.loading_messages = std::vector<std::string>{"잠시만요"};
    widget.created_at = "2026-12-19T09:00:00Z";
    const std::string text = JSONForm::canonical(JSONForm::toJSON(widget));
    EXPECT_NE(text.find("x/y"), std::string::npos);
    EXPECT_NE(text.find("링크"), std::string::npos);
    EXPECT_EQ(JSONForm::decodeWidget(text), widget);

    NativeVisualizationReceiptRecord record;
    record.receipt_id = "r";
    record.idempotency_key = "k";
    record.operation = "o";
    record.correlation_id = "c";
    record.request_digest = "d";
    record.widget_id = "vw_000000000000";
    record.content_digest = "e";
    record.relative_handle = "state/visualize-widgets/vw_000000000000.json";
    // The digest comes last because it covers the fields filled in above; one changed after it
    // would no longer match. The previous digest stays unset, as in the first line of a ledger.
    record.record_digest = JSONForm::canonicalDigest(JSONForm::toJSON(record.unsignedForm()));
    EXPECT_EQ(JSONForm::decodeReceiptRecord(JSONForm::canonical(JSONForm::toJSON(record))), record);
}

// Decoding refuses missing keys, wrong types, trailing bytes, deep nesting and bytes that are not
// UTF-8 with corruptRecord.
TEST(VisualizationDocuments, DecodeFailures) {
    const std::string good = JSONForm::canonical(JSONForm::toJSON(packet("chart", "<p>x</p>")));
    // The 100,000 brackets are never closed. The decoder has to end with its own error here, not
    // recurse until the stack runs out.
    std::string deep = "{\"x\":";
    for (int i = 0; i < 100000; ++i)
        deep += "[";
    // Many parsers accept a repeated key and keep one of the values, so that row needs a check of
    // its own. The trailing row is a good text with a single byte added.
    const struct {
        const char* label;
        std::string text;
    } rows[] = {
        {"not json", "nope"},
        {"array", "[]"},
        {"missing title", R"({"schema":"s","ok":true,"widget_id":"w","mode":"html","widget_code":"c"})"},
        {"ok as text", R"({"schema":"s","ok":"true","widget_id":"w","title":"t","mode":"html","widget_code":"c"})"},
        {"messages not strings",
         R"({"schema":"s","ok":true,"widget_id":"w","title":"t","mode":"html","widget_code":"c","loading_messages":[1]})"},
        {"trailing", good + "x"},
        {"repeated key",
         R"({"schema":"s","ok":true,"widget_id":"w","title":"t","title":"u","mode":"html","widget_code":"c"})"},
        {"deep", deep},
        {"not UTF-8", "\xEF\xEF" + good},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)JSONForm::decodeWidget(row.text), NativeVisualizationError::corruptRecord);
    }
    EXPECT_THROW_CASE((void)JSONForm::decodeReceiptRecord(R"({"schema":"s"})"),
                      NativeVisualizationError::corruptRecord);
    EXPECT_THROW_CASE((void)JSONForm::decodeReceiptRecord("\xEF{\"schema\":\"s\"}"),
                      NativeVisualizationError::corruptRecord);
}

// A response holds no null: only the operation's payload field, the five false flags and the boundary.
TEST(VisualizationDocuments, ResponseJSONHasNoNull) {
    NativeVisualizationResponse response;
    response.operation = "visualization.widgets.list";
    response.execution_class = "automatic_read_only";
    response.status = "widget_catalog_listed";
    response.idempotency_key = "idem-0001";
    response.correlation_id = "c";
    // The list is present but empty, so it must be written as []; leaving it out would look like
    // an operation without a payload.
    response.widget_catalog = std::vector<NativeVisualizationWidgetSummary>{};
    const auto json = JSONForm::toJSON(response);
    // The flags and the boundary are not set above, so their values here are the defaults. The
    // payload stands between the flags and the boundary.
    EXPECT_EQ(
        json.dump(),
        R"({"schema":"tavrix.native_visualization_api.v1","operation":"visualization.widgets.list",)"
        R"("execution_class":"automatic_read_only","status":"widget_catalog_listed","idempotency_key":"idem-0001",)"
        R"("correlation_id":"c","legacy_sidecar_fallback":false,"network_called":false,"credential_accessed":false,)"
        R"("provider_called":false,"upstream_mutated":false,"widget_catalog":[],"claim_boundary":)"
        R"({"local_visualization_only":true,"external_publication_proven":false,"provider_effect_proven":false,)"
        R"("human_outcome_proven":false}})");
}

} // namespace
} // namespace tavrix::NativeVisualizationDocumentsTests
