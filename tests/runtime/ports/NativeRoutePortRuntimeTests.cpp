// The route port: candidate reduction, clarifying questions, the scope draft and each reason code
// in its check order; and the read-only boundary receipt over the fixed samples.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/ports/NativeReadOnlyPortBoundaryReceipt.hpp"
#include "runtime/ports/NativeRoutePortRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

using JSON = nlohmann::json;

// The text is plain ASCII and 61 characters long, which the span limits further down rely on.
const std::string routeRequestText = "Create a local route proposal for the Tavrix source contract.";

// The result is a list holding one span, [[0, end]]. The end is exclusive, so routeSpans(10)
// covers "Create a l".
JSON routeSpans(int end) { return JSON::array({JSON::array({0, end})}); }

// A request whose five fields are all backed by a span, with the scope keys valid.
JSON validRouteRequest() {
    // The goal has blanks at both ends so that trimming can be observed, and prohibited_actions is
    // empty although it has a span. The same span backs all five fields: the port checks that a
    // span exists and fits the text, not that its words match the value.
    return {{"request_id", "req-1"},
            {"project_id", "Project-7"},
            {"request_text", routeRequestText},
            {"candidate",
             {{"goal", " Create local route "},
              {"deliverables", {"route receipt"}},
              {"target", "tavrix"},
              {"prohibited_actions", JSON::array()},
              {"success_signal", "receipt"}}},
            {"provenance",
             {{"goal", routeSpans(10)},
              {"deliverables", routeSpans(10)},
              {"target", routeSpans(10)},
              {"prohibited_actions", routeSpans(10)},
              {"success_signal", routeSpans(10)}}},
            {"ambiguities", JSON::array()},
            {"project_root", "root"},
            {"owner", "owner.local"},
            {"host", "host-1"},
            {"created_at", "2026-03-01T09:30:00Z"}};
}

std::string routeRefusal(const JSON& request) {
    // The outcome becomes plain text, either the reason code or "accepted", so one table can hold
    // both kinds of case. Only the port's own error is caught; any other exception fails the test.
    try {
        (void)NativeRoutePortRuntime::route(request);
    } catch (const ::tavrix::Error<NativeRoutePortError>& error) {
        return error.message();
    }
    return "accepted";
}

// The request is taken by value, so the caller's base stays as it was. Writing through a pointer
// also creates a missing last key, which is how cases add "/allow" or "/candidate/extra".
JSON routeWith(JSON request, const JSON::json_pointer& pointer, JSON value) {
    request[pointer] = std::move(value);
    return request;
}

// The entry is valid as it stands: its field is one of the five candidate fields and it has two
// different choices. Cases spoil one part of it.
JSON routeAmbiguity(JSON choices = {"a", "b"}) {
    return {{"field", "target"}, {"question", "Which target?"}, {"choices", std::move(choices)}};
}

TEST(NativeRoutePort, RouteCandidateReceipt) {
    auto request = validRouteRequest();
    // An extra key is tolerated at the top level, whereas one inside the candidate is refused, as
    // the table of codes below shows.
    request["eleventh"] = "ignored";
    const auto receipt = NativeRoutePortRuntime::route(request);
    // The exact size makes an added or dropped key fail, even one that no line here names.
    EXPECT_EQ(receipt.size(), 12U);
    EXPECT_EQ(receipt.at("schema"), "tavrix.route_port.v1");
    EXPECT_EQ(receipt.at("status"), "route_candidate");
    // The receipt holds a digest in place of the text, so it can be matched to its request without
    // repeating it.
    EXPECT_EQ(receipt.at("source_request_sha256"), sha256Hex(routeRequestText));
    for (const char* flag : {"instruction_is_grant", "raw_request_persisted", "execution_started", "planning_started"})
        EXPECT_EQ(receipt.at(flag), false) << flag;
    EXPECT_EQ(receipt.at("authority"), "none");
    EXPECT_EQ(receipt.dump().find(routeRequestText), std::string::npos) << "the raw request stays out of the receipt";
    EXPECT_EQ(receipt.dump().find("eleventh"), std::string::npos);

    const auto& intake = receipt.at("intake");
    // The intake is counted as strictly as the outer receipt.
    EXPECT_EQ(intake.size(), 14U);
    EXPECT_EQ(intake.at("status"), "draft_candidate");
    // The blanks around the goal are gone, so the digest of the draft below is taken over trimmed
    // values.
    EXPECT_EQ(intake.at("draft").at("goal"), "Create local route");
    EXPECT_EQ(intake.at("source_spans").at("goal"), routeSpans(10));
    EXPECT_EQ(intake.at("source_spans").at("prohibited_actions"), JSON::array()) << "an empty value drops its spans";
    EXPECT_EQ(intake.at("source_request_sha256"), receipt.at("source_request_sha256"));

    const auto& scope = receipt.at("scope");
    EXPECT_EQ(scope.size(), 18U);
    // The scope is tied to the draft of this very intake; a change in any drafted value changes
    // this digest.
    EXPECT_EQ(scope.at("intent_candidate_sha256"), PlatformJSON::compactSortedSHA256(intake.at("draft")));
    // A digest cannot cover itself, so its key is removed from a copy before the rest is hashed.
    // The hash uses sorted keys, so the order in which fields were added does not matter.
    auto unsealed = scope;
    unsealed.erase("scope_digest");
    EXPECT_EQ(scope.at("scope_digest"), PlatformJSON::compactSortedSHA256(unsealed));
    EXPECT_EQ(scope.at("owner_host_identity"), "unverified");
    EXPECT_EQ(scope.at("symlink_safety"), "not_inspected");
    // The second run leaves out the eleventh key and still gives an equal receipt, so nothing in
    // it depends on the clock or on chance.
    EXPECT_EQ(NativeRoutePortRuntime::route(validRouteRequest()), receipt) << "an unnamed key changes nothing";
}

TEST(NativeRoutePort, ClarificationHoldsTheScope) {
    // A value without a span: emptied, a generated question, and bad scope keys never looked at.
    auto request = routeWith(validRouteRequest(), "/provenance/deliverables"_json_pointer, JSON::array());
    // Either value would be refused once the scope is built, as invalid_scope_identity and
    // invalid_paths. Getting a held receipt instead shows that an open question stops the work
    // before that step.
    request["host"] = 5;
    request["allow"] = "src";
    const auto receipt = NativeRoutePortRuntime::route(request);
    EXPECT_EQ(receipt.at("status"), "held_for_clarification");
    // The key stays in the receipt with a null value, so readers must test for null and not for
    // absence.
    EXPECT_TRUE(receipt.at("scope").is_null());
    const auto& intake = receipt.at("intake");
    EXPECT_EQ(intake.at("status"), "needs_user_input");
    // A value that no span supports is not carried into the draft, even though the candidate
    // supplied one.
    EXPECT_EQ(intake.at("draft").at("deliverables"), JSON::array());
    EXPECT_EQ(intake.at("source_spans").at("deliverables"), JSON::array());
    // The question and its two choices are generated by the port, and their exact wording is part
    // of what is checked.
    EXPECT_EQ(intake.at("clarifying_questions"),
              JSON::array(
                  {{{"field", "deliverables"},
                    {"question", "이 항목을 요청에서 확인할 수 없습니다. 값을 정하거나 미지정으로 둘지 선택해 주세요."},
                    {"choices", {"사용자가 값 지정", "미지정으로 유지"}}}}));

    // A blank goal asks; an empty target with spans does not, and its spans are dropped.
    auto blankGoal = routeWith(validRouteRequest(), "/candidate/goal"_json_pointer, "   ");
    blankGoal["candidate"]["target"] = "";
    // The result is held by value, so the intake does not depend on how long the returned receipt
    // lives.
    const auto goalReceipt = NativeRoutePortRuntime::route(blankGoal).at("intake");
    EXPECT_EQ(goalReceipt.at("draft").at("goal"), "");
    // Only the goal asks, although target and prohibited_actions are empty too; an empty value is
    // a question for some fields and an accepted answer for others.
    EXPECT_EQ(goalReceipt.at("clarifying_questions").size(), 1U);
    EXPECT_EQ(goalReceipt.at("clarifying_questions")[0].at("field"), "goal");
    EXPECT_EQ(goalReceipt.at("source_spans").at("target"), JSON::array());

    // A valid ambiguity entry is the only question, kept unchanged.
    auto asked = validRouteRequest();
    // The five values keep their spans, so no question is generated and the given entry alone
    // holds the request.
    asked["ambiguities"] = JSON::array({routeAmbiguity()});
    asked["owner"] = "none";
    const auto askedReceipt = NativeRoutePortRuntime::route(asked);
    EXPECT_EQ(askedReceipt.at("status"), "held_for_clarification");
    EXPECT_EQ(askedReceipt.at("intake").at("clarifying_questions"), JSON::array({routeAmbiguity()}));
}

TEST(NativeRoutePort, RequestCodesInCheckOrder) {
    const auto base = validRouteRequest();
    auto withoutHost = base;
    withoutHost.erase("host");
    // It stands for one character in the length limit: 3999 letters plus this cluster make 4000
    // and pass, while 4000 letters plus it make 4001. Counting scalars or bytes would refuse the
    // first case as well.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"; // 7 scalars, one cluster
    // The numbered items differ from one another, so a list of 33 is refused for its length and
    // not for a repetition.
    const auto strings = [](std::size_t count, const std::string& prefix) {
        auto list = JSON::array();
        for (std::size_t i = 0; i < count; ++i)
            list.push_back(prefix + std::to_string(i));
        return list;
    };
    // The spans of the base end at 10, so they still fit the 32768-byte text, and the size alone
    // separates that case from the one a byte longer.
    const auto textOf = [&](std::string text) {
        return routeWith(base, "/request_text"_json_pointer, std::move(text));
    };
    // A goal may be a string or a list of up to 32 different strings. Numbers are refused, alone
    // or inside a list.
    const auto goalOf = [&](JSON value) { return routeWith(base, "/candidate/goal"_json_pointer, std::move(value)); };
    // Two codes are kept apart. A list that is too long or holds something other than integer
    // spans gives invalid_source_spans; integers that do not form a proper range, including three
    // of them, give source_span_out_of_range. The range is checked even when an empty goal is
    // going to drop the span.
    const auto goalSpans = [&](JSON value) {
        return routeWith(base, "/provenance/goal"_json_pointer, std::move(value));
    };
    // With n at 61, [0,61] passes, [61,61] is empty and refused, and [0,62] runs past the text.
    const auto n = static_cast<int>(routeRequestText.size());
    // Each of the 17 spans is valid by itself, so the refusal comes from their number.
    auto manySpans = JSON::array();
    for (int i = 0; i < 17; ++i)
        manySpans.push_back({0, 1});
    // Sixteen equal entries are accepted, so repetition is no reason for refusal and the
    // seventeenth entry exceeds the limit. Too many entries make the whole request invalid, while
    // one bad entry has its own code.
    auto manyAmbiguities = JSON::array();
    for (int i = 0; i < 17; ++i)
        manyAmbiguities.push_back(routeAmbiguity());
    auto extraKeyAmbiguity = routeAmbiguity();
    // An entry must have exactly its three keys; a fourth one is refused although the rest is
    // valid.
    extraKeyAmbiguity["note"] = "x";

    // Each row changes the valid base and names the code it must give. Where a row breaks two
    // rules, the code shows which check comes first: a bad time together with the goal 5 gives
    // invalid_route_request, while a number as goal alone gives invalid_candidate_value. The scope
    // rows come last because identity and paths are examined only after the intake has passed.
    // Path refusals also have two codes: invalid_paths for a bad list and invalid_scope_path for a
    // bad entry in it.
    const std::vector<std::tuple<const char*, JSON, const char*>> cases = {
        {"eleven keys", base, "accepted"},
        {"no host", withoutHost, "invalid_route_request"},
        {"not an object", JSON::array(), "invalid_route_request"},
        {"32768 bytes", textOf(std::string(32768, 'x')), "accepted"},
        {"32769 bytes", textOf(std::string(32769, 'x')), "invalid_route_request"},
        {"blank text", textOf(" \n \t"), "invalid_route_request"},
        {"date only", routeWith(base, "/created_at"_json_pointer, "2026-03-01"), "invalid_route_request"},
        {"fraction", routeWith(base, "/created_at"_json_pointer, "2026-03-01T09:30:00.123Z"), "invalid_route_request"},
        {"offset", routeWith(base, "/created_at"_json_pointer, "2026-03-01T18:30:00+09:00"), "accepted"},
        {"month 13", routeWith(base, "/created_at"_json_pointer, "2026-13-01T09:30:00Z"), "invalid_route_request"},
        {"time before candidate", routeWith(goalOf(5), "/created_at"_json_pointer, "x"), "invalid_route_request"},
        {"id None", routeWith(base, "/request_id"_json_pointer, "None"), "invalid_route_request"},
        {"id UNKNOWN", routeWith(base, "/project_id"_json_pointer, "UNKNOWN"), "invalid_route_request"},
        {"id unassigned", routeWith(base, "/request_id"_json_pointer, "unassigned"), "invalid_route_request"},
        {"id -x", routeWith(base, "/request_id"_json_pointer, "-x"), "invalid_route_request"},
        {"id 128", routeWith(base, "/request_id"_json_pointer, std::string(128, 'a')), "accepted"},
        {"id 129", routeWith(base, "/request_id"_json_pointer, std::string(129, 'a')), "invalid_route_request"},
        {"candidate extra key", routeWith(base, "/candidate/extra"_json_pointer, "x"), "invalid_route_request"},
        {"provenance missing key",
         [&] {
             // The key is erased from a copy, since the other rows still need the complete base.
             auto r = base;
             r["provenance"].erase("goal");
             return r;
         }(),
         "invalid_route_request"},
        {"16 ambiguities", routeWith(base, "/ambiguities"_json_pointer, JSON(std::vector<JSON>(16, routeAmbiguity()))),
         "accepted"},
        {"17 ambiguities", routeWith(base, "/ambiguities"_json_pointer, manyAmbiguities), "invalid_route_request"},
        {"4000 graphemes", goalOf(std::string(3999, 'g') + family), "accepted"},
        {"4001 graphemes", goalOf(std::string(4000, 'g') + family), "invalid_candidate_value"},
        {"32 items", goalOf(strings(32, "item")), "accepted"},
        {"33 items", goalOf(strings(33, "item")), "invalid_candidate_value"},
        {"repeated item", goalOf({"a", "a"}), "invalid_candidate_value"},
        {"number value", goalOf(3), "invalid_candidate_value"},
        {"list with a number", goalOf({"a", 1}), "invalid_candidate_value"},
        {"span [0,n]", goalSpans({{0, n}}), "accepted"},
        {"span [n,n]", goalSpans({{n, n}}), "source_span_out_of_range"},
        {"span [-1,2]", goalSpans({{-1, 2}}), "source_span_out_of_range"},
        {"span [0,n+1]", goalSpans({{0, n + 1}}), "source_span_out_of_range"},
        {"span of three", goalSpans({{1, 2, 3}}), "source_span_out_of_range"},
        {"17 spans", goalSpans(manySpans), "invalid_source_spans"},
        {"span list with a string", goalSpans({{0, 1}, "x"}), "invalid_source_spans"},
        {"span of reals", goalSpans({{0.0, 1.0}}), "invalid_source_spans"},
        {"dropped spans still checked", routeWith(goalOf(""), "/provenance/goal"_json_pointer, JSON::array({{5, 1}})),
         "source_span_out_of_range"},
        {"one choice", routeWith(base, "/ambiguities"_json_pointer, {routeAmbiguity({"a"})}),
         "invalid_ambiguity_entry"},
        {"nine choices", routeWith(base, "/ambiguities"_json_pointer, {routeAmbiguity(strings(9, "c"))}),
         "invalid_ambiguity_entry"},
        {"equal choices", routeWith(base, "/ambiguities"_json_pointer, {routeAmbiguity({"a", "a"})}),
         "invalid_ambiguity_entry"},
        {"unknown field",
         routeWith(base, "/ambiguities"_json_pointer, {routeWith(routeAmbiguity(), "/field"_json_pointer, "scope")}),
         "invalid_ambiguity_entry"},
        {"blank question",
         routeWith(base, "/ambiguities"_json_pointer, {routeWith(routeAmbiguity(), "/question"_json_pointer, " \n")}),
         "invalid_ambiguity_entry"},
        {"extra entry key", routeWith(base, "/ambiguities"_json_pointer, {extraKeyAmbiguity}),
         "invalid_ambiguity_entry"},
        {"host None", routeWith(base, "/host"_json_pointer, "None"), "invalid_scope_identity"},
        {"owner number", routeWith(base, "/owner"_json_pointer, 1), "invalid_scope_identity"},
        {"allow string", routeWith(base, "/allow"_json_pointer, "src"), "invalid_paths"},
        {"allow number", routeWith(base, "/allow"_json_pointer, {1}), "invalid_paths"},
        {"deny twice", routeWith(base, "/deny"_json_pointer, {"a", "a"}), "invalid_paths"},
        {"absolute", routeWith(base, "/allow"_json_pointer, {"/etc/hosts"}), "invalid_scope_path"},
        {"parent", routeWith(base, "/read_set"_json_pointer, {"a/../b"}), "invalid_scope_path"},
        {"backslash", routeWith(base, "/write_set"_json_pointer, {"a\\b"}), "invalid_scope_path"},
        {"wildcard", routeWith(base, "/deny"_json_pointer, {"src/*.c"}), "invalid_scope_path"},
        {"empty path", routeWith(base, "/allow"_json_pointer, {""}), "invalid_scope_path"},
        {"two dots in a name", routeWith(base, "/allow"_json_pointer, {"a..b"}), "invalid_scope_path"},
    };
    // The label is attached to any failure, because the codes repeat and would not tell the rows
    // apart.
    for (const auto& [label, request, expected] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(routeRefusal(request), expected);
    }

    // A string and the same string with a leading blank are two elements, equal once trimmed.
    const auto twins = NativeRoutePortRuntime::route(goalOf({"a", " a"}));
    // The list { "a", "a" } is refused above, yet this one passes and ends up with two equal
    // items. Repetition is therefore checked before trimming, and a reader of the draft must not
    // assume that its items differ.
    EXPECT_EQ(twins.at("intake").at("draft").at("goal"), JSON({"a", "a"}));
}

TEST(NativeRoutePort, DenyTakesPrecedence) {
    // Only the lists a case names are set; the others are absent from the request and come out as
    // empty arrays. The result is the outer scope object, whose inner "scope" key holds the four
    // path lists.
    const auto scopeOf = [](JSON lists) {
        auto request = validRouteRequest();
        for (auto& [key, value] : lists.items())
            request[key] = value;
        return NativeRoutePortRuntime::route(request).at("scope");
    };
    const auto allowed = scopeOf({{"deny", {"src"}}, {"allow", {"src/app", "docs"}}});
    // src/app lies below the denied src, so it leaves the allow list and is reported as
    // overridden, while docs stays.
    EXPECT_EQ(allowed.at("deny_overrides"), JSON({"src/app"}));
    EXPECT_EQ(
        allowed.at("scope"),
        JSON({{"allow", {"docs"}}, {"deny", {"src"}}, {"read_set", JSON::array()}, {"write_set", JSON::array()}}));

    // Denial also works upwards. The denied file lies inside src/app, so write access to the whole
    // folder is withdrawn, not just to the file, and lib remains.
    const auto written = scopeOf({{"deny", {"src/app/main.c"}}, {"write_set", {"src/app", "lib"}}});
    EXPECT_EQ(written.at("deny_overrides"), JSON({"src/app"}));
    EXPECT_EQ(written.at("scope").at("write_set"), JSON({"lib"}));

    // srcx begins with the same letters as src but is a different component, so a plain prefix
    // comparison would wrongly remove it.
    const auto apart = scopeOf({{"deny", {"src"}}, {"read_set", {"srcx"}}});
    EXPECT_EQ(apart.at("deny_overrides"), JSON::array());
    EXPECT_EQ(apart.at("scope").at("read_set"), JSON({"srcx"}));

    // The spelling of a folder does not step around its denial: paths are compared by their
    // components, and every list keeps the paths as they were written.
    struct Spelling {
        // One denied and one requested path, each as a caller might write it, and whether the
        // denial reaches the request.
        const char* deny;
        const char* allow;
        bool overridden;
    };
    // Trailing slashes, a leading "./" and doubled slashes do not count as components. "src/app/"
    // against "src" is the upward case again, and "." has no components left, so it covers docs.
    // The two false rows share a beginning but differ in a whole component.
    const Spelling spellings[] = {
        {"src/", "src/app", true},        {"src", "./src/app", true}, {"./src", "src//app/", true},
        {"src/app/", "src", true},        {".", "docs", true},        {"src/", "srcx/", false},
        {"./src/app", "src/apps", false},
    };
    for (const auto& c : spellings) {
        SCOPED_TRACE(std::string(c.deny) + " / " + c.allow);
        const auto scope = scopeOf({{"deny", {c.deny}}, {"allow", {c.allow}}});
        // The override is reported in the caller's spelling, for example "src//app/", not in the
        // reduced form used for the comparison.
        EXPECT_EQ(scope.at("deny_overrides"), c.overridden ? JSON({c.allow}) : JSON::array());
        EXPECT_EQ(scope.at("scope").at("allow"), c.overridden ? JSON::array() : JSON({c.allow}));
        // The deny list keeps its entry whether or not it removed anything.
        EXPECT_EQ(scope.at("scope").at("deny"), JSON({c.deny}));
    }

    const auto one = scopeOf({{"allow", {"b", "a/c", "d"}}});
    const auto other = scopeOf({{"allow", {"d", "b", "a/c"}}});
    // The lists come out sorted, whatever order the caller used.
    EXPECT_EQ(one.at("scope").at("allow"), JSON({"a/c", "b", "d"}));
    // The whole scopes are equal, including the digest they contain, so reordering a list does not
    // produce a different scope.
    EXPECT_EQ(one, other);
}

TEST(NativeReadOnlyPortBoundaryReceipt, FixedSamplesKeepTheBoundary) {
    // No input is passed: the samples are built in, which is why exact values can be expected
    // below.
    const auto receipt = NativeReadOnlyPortBoundaryReceipt::inspect();
    EXPECT_EQ(receipt.size(), 8U);
    EXPECT_EQ(receipt.at("schema"), "tavrix.read_only_port_boundary_receipt.v1");
    EXPECT_EQ(receipt.at("status"), "read_only_port_boundary_checked");
    EXPECT_EQ(receipt.at("receipt_scope"), "fixed_non_sensitive_samples_only");
    EXPECT_EQ(receipt.at("authority"), "none");
    for (const char* flag : {"execution_started", "network_called", "credential_accessed"})
        EXPECT_EQ(receipt.at(flag), false) << flag;
    const auto& receipts = receipt.at("receipts");
    // The five are route, connection, health, session and archive, each read by name below.
    EXPECT_EQ(receipts.size(), 5U);
    const auto& route = receipts.at("route");
    EXPECT_EQ(route.at("status"), "route_candidate");
    // The digest is written out and not computed here, so a change to the sample text is noticed
    // even if code and test share the same hash function.
    EXPECT_EQ(route.at("source_request_sha256"), "940fa8ad93b466302d625b90886caa3d34bb0bd963a6f079538f8d4fe1841bb2");
    // This one also depends on the draft's values and on how JSON is serialised before hashing, so
    // a change in either shows up here.
    EXPECT_EQ(route.at("scope").at("intent_candidate_sha256"),
              "4dbf522815032e5f465a82be1c0dab7003b8dc4b136c0b4ee81a4a9f8edb46b7");
    EXPECT_EQ(route.at("scope").at("scope").at("read_set"), JSON({"contracts"}));
    EXPECT_EQ(receipts.at("connection").at("registration_state"), "not_configured");
    EXPECT_EQ(receipts.at("connection").at("provider"), "codex");
    EXPECT_EQ(receipts.at("health").at("status"), "diagnostic_observed");
    EXPECT_EQ(receipts.at("session").at("status"), "metadata_observed");
    EXPECT_EQ(receipts.at("archive").at("status"), "proposal_only");
    EXPECT_EQ(receipts.at("archive").at("approval_required"), true);
    // A second inspection must give an equal receipt, so nothing that varies between runs may
    // enter it.
    EXPECT_EQ(NativeReadOnlyPortBoundaryReceipt::inspect(), receipt);
}

TEST(NativeReadOnlyPortBoundaryReceipt, BrokenReceiptsBreakTheBoundary) {
    // The receipts are copied out of the temporary result; a reference would be left dangling
    // after this statement.
    const auto receipts = NativeReadOnlyPortBoundaryReceipt::inspect().at("receipts");
    // The unchanged receipts have to pass first, otherwise the refusals below would prove nothing
    // about the changes.
    EXPECT_TRUE(NativeReadOnlyPortBoundaryReceipt::preservesNoEffectBoundary(receipts));
    // Each change breaks one receipt in one place. Flags must be real booleans, so 0 does not pass
    // for false nor 1 for true, and a missing flag or a missing receipt counts as broken, not as
    // harmless.
    const std::vector<std::pair<const char*, std::function<void(JSON&)>>> breaks = {
        {"detected", [](JSON& r) { r["connection"]["registration_state"] = "detected_unverified"; }},
        {"authority", [](JSON& r) { r["health"]["authority"] = "all"; }},
        {"flag as number", [](JSON& r) { r["route"]["execution_started"] = 0; }},
        {"missing flag", [](JSON& r) { r["archive"].erase("copy_performed"); }},
        {"approval as number", [](JSON& r) { r["archive"]["approval_required"] = 1; }},
        {"not an object", [](JSON& r) { r["session"] = JSON::array(); }},
        {"missing receipt", [](JSON& r) { r.erase("route"); }},
    };
    for (const auto& [label, change] : breaks) {
        SCOPED_TRACE(label);
        // A new copy for each row keeps one break from carrying over into the next.
        auto broken = receipts;
        change(broken);
        EXPECT_FALSE(NativeReadOnlyPortBoundaryReceipt::preservesNoEffectBoundary(broken));
    }
}

} // namespace
} // namespace tavrix
