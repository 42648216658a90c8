// Local health pressure, action preview and owner route: findings and status, the sealed
// preview and its validation, the single-owner route and its catalog digest.
#include "runtime/ports/NativeActionPreviewPortRuntime.hpp"
#include "runtime/ports/NativeLocalHealthPressureRuntime.hpp"
#include "runtime/ports/NativeOwnerRoutePortRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using JSON = nlohmann::json;
using LocalScan = NativeLocalHealthPressureRuntime::Scan;
using RouteOwner = NativeOwnerRoutePortRuntime::Owner;

// Fixes two of the statuses, the product-check flag and a limit of 300, leaving the scans, the
// ignore statuses and the skill status to the test. An absent optional means that no scan took
// place; an empty vector means that one ran and found no processes.
JSON assessPressure(const std::optional<std::vector<LocalScan>>& scans,
                    const std::vector<std::string>& ignores = {"present"}, const std::string& skill = "present") {
    return NativeLocalHealthPressureRuntime::assess("present", skill, "present", scans, ignores, false, 300);
}

TEST(NativeLocalHealthPressure, StatusFollowsScansAndStatuses) {
    // A scan that did not happen must not look like a clean one: the findings are an empty array
    // in either case, so scan_available and the status carry the difference.
    auto receipt = assessPressure(std::nullopt);
    EXPECT_EQ(receipt.size(), 15U);
    EXPECT_EQ(receipt.at("schema"), "tavrix.local_health_pressure.v1");
    EXPECT_EQ(receipt.at("status"), "needs_update");
    EXPECT_EQ(receipt.at("scan_available"), false);
    EXPECT_EQ(receipt.at("scan_findings"), JSON::array());
    EXPECT_EQ(receipt.at("system_health"), "unknown");
    EXPECT_EQ(receipt.at("tavrix_product_checks_included"), false);

    receipt = assessPressure(std::vector<LocalScan>{});
    EXPECT_EQ(receipt.at("status"), "observed");
    EXPECT_EQ(receipt.at("scan_available"), true);

    // Statuses are compared with their letter case, so Present does not count as present.
    EXPECT_EQ(assessPressure(std::vector<LocalScan>{}, {"present"}, "Present").at("status"), "needs_update");
    // One missing entry is enough to change the status. The findings list keeps both entries in
    // input order, including the one that is present.
    receipt = assessPressure(std::vector<LocalScan>{}, {"present", "missing"});
    EXPECT_EQ(receipt.at("status"), "needs_update");
    EXPECT_EQ(receipt.at("ignore_findings"), JSON({"present", "missing"}));
    // Called directly because the helper always passes false for this flag. The receipt records
    // the request separately from tavrix_product_checks_included.
    EXPECT_EQ(NativeLocalHealthPressureRuntime::assess("present", "present", "present", std::vector<LocalScan>{}, {},
                                                       true, 300)
                  .at("tavrix_product_checks_requested"),
              true);
}

TEST(NativeLocalHealthPressure, ScanFindings) {
    // The first value comes back as pid, the second is measured against the limit of 300, and the
    // third is the command text that is searched for broad file discovery.
    const std::vector<LocalScan> scans{
        {11, 300, "rg pattern", "S"},           // at the limit: nothing
        {12, 301, "rg --files .", "R"},         // both reasons
        {13, 5, "finder", "S"},                 // no space after find
        {14, 5, "Find .", "S"},                 // case-sensitive
        {15, 5, "find . -name '*.swift'", "S"}, // broad
        {16, 301, "sleep 1000", "S"},           // long only
    };
    const auto receipt = assessPressure(scans);
    EXPECT_EQ(receipt.at("status"), "needs_update");
    // Findings keep the order of the scans and leave out processes without a reason. For pid 12,
    // 301 exceeds 300 and the command lists files, so both reasons appear, with the long run
    // first; pid 11 at exactly 300 is absent.
    EXPECT_EQ(receipt.at("scan_findings"),
              JSON::parse(R"([{"pid":12,"reasons":["long_running_scan","broad_file_discovery"]},
                              {"pid":15,"reasons":["broad_file_discovery"]},
                              {"pid":16,"reasons":["long_running_scan"]}])"));
    // These are pids 11, 13 and 14, the ones without a finding. Having scans in the list does not
    // raise the status by itself.
    EXPECT_EQ(assessPressure(std::vector<LocalScan>{scans[0], scans[2], scans[3]}).at("status"), "observed");
}

// Smallest action that the preview accepts, with exactly six keys. Both digests are equal because
// the default effect is a read, which may not change its target.
JSON plannedAction(const std::string& id, const std::string& effect = "read") {
    return {{"action_id", id},
            {"effect_class", effect},
            {"target_ref", "x"},
            {"before_sha256", std::string(64, '0')},
            {"after_sha256", std::string(64, '0')},
            {"change_summary", "s"}};
}

TEST(NativeActionPreviewPort, SealedPreviewInCanonicalOrder) {
    const auto receipt = NativeActionPreviewPortRuntime::preview({plannedAction("a")});
    EXPECT_EQ(receipt.size(), 9U);
    // The pinned digest fixes the serialized form. A renamed key, another key order or a changed
    // derived value in the hashed content would show up here.
    EXPECT_EQ(receipt.at("preview_sha256"), "8d49121f25d11884122651f070402df4dd36876ab2471ea84e2f5aea95635a50");
    const auto& action = receipt.at("actions").at(0);
    // The six input keys grow to nine: the port adds risk, approval_requirement and
    // effect_verified, which the caller does not supply.
    EXPECT_EQ(action.size(), 9U);
    EXPECT_EQ(action.at("risk"), "low");
    EXPECT_EQ(action.at("approval_requirement"), "none");
    EXPECT_EQ(action.at("effect_verified"), false);
    EXPECT_EQ(receipt.at("authority"), "none");

    auto write = plannedAction("b", "local_write");
    write["after_sha256"] = std::string(64, '0'); // equal digests are fine for a write
    // Passed as b, a and returned as a, b: actions are sorted by id, so the order in which a
    // caller lists them does not show in the result.
    const auto ordered = NativeActionPreviewPortRuntime::preview({write, plannedAction("a")});
    EXPECT_EQ(ordered.at("actions").at(0).at("action_id"), "a");
    EXPECT_EQ(ordered.at("actions").at(1).at("action_id"), "b");
    EXPECT_EQ(ordered.at("actions").at(1).at("risk"), "medium");
    // Validation returns an intact receipt unchanged, so it accepts what preview itself produces.
    EXPECT_EQ(NativeActionPreviewPortRuntime::validate(ordered), ordered);

    // The ids run from a0 to a63 and have to differ, because a repeated id would be refused for
    // another reason than the count.
    std::vector<JSON> many;
    for (int i = 0; i < 64; ++i)
        many.push_back(plannedAction("a" + std::to_string(i)));
    EXPECT_EQ(NativeActionPreviewPortRuntime::preview(many).at("actions").size(), 64U);
    // The new id is unique, so the 65th action fails on the count alone. Together with the empty
    // list below, this bounds a preview to between 1 and 64 actions.
    many.push_back(plannedAction("z"));
    EXPECT_THROW_MESSAGE((void)NativeActionPreviewPortRuntime::preview(many), NativeActionPreviewPortError::invalid,
                         "invalid_actions");
    EXPECT_THROW_MESSAGE((void)NativeActionPreviewPortRuntime::preview({}), NativeActionPreviewPortError::invalid,
                         "invalid_actions");
}

TEST(NativeActionPreviewPort, ActionRefusals) {
    // 341 characters of three bytes make 1023 bytes. Adding ab gives 1025 bytes and a refusal,
    // adding a gives 1024 and is accepted, so the limit counts bytes and not characters.
    std::string threeByte;
    for (int i = 0; i < 341; ++i)
        threeByte += "\xEA\xB0\x80"; // 가
    struct Case {
        const char* name;
        JSON action;
    };
    // Builds a valid action with one key replaced or added, so each case below has a single fault.
    const auto with = [](const char* key, JSON value) {
        auto action = plannedAction("a");
        action[key] = std::move(value);
        return action;
    };
    // The digest is well formed; the fault is that a read claims a different state afterwards. The
    // same difference would not contradict a write.
    auto changedRead = with("after_sha256", std::string(64, '1'));
    auto seventh = with("extra", 1);
    const Case cases[] = {
        {"1025 bytes in 343 characters", with("change_summary", threeByte + "ab")},
        {"empty target", with("target_ref", "")},
        {"read that changes", changedRead},
        {"seventh key", seventh},
        {"upper-case digest", with("before_sha256", std::string(64, 'A'))},
        {"capital id", with("action_id", "Abc")},
        {"digit id", with("action_id", "1bc")},
        {"65-character id", with("action_id", std::string(65, 'a'))},
        {"unknown effect", with("effect_class", "delete")},
        {"invalid UTF-8", with("change_summary", "\xC3")},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // A bad action reports invalid_action in the singular, while a bad number of actions
        // reports invalid_actions.
        EXPECT_THROW_MESSAGE((void)NativeActionPreviewPortRuntime::preview({item.action}),
                             NativeActionPreviewPortError::invalid, "invalid_action");
    }
    // Each action is valid alone; it is the repeated id within one preview that is refused.
    EXPECT_THROW_MESSAGE((void)NativeActionPreviewPortRuntime::preview({plannedAction("a"), plannedAction("a")}),
                         NativeActionPreviewPortError::invalid, "invalid_action");
    // The accepted side of the two length limits: 1024 bytes of summary and an id of 64
    // characters.
    EXPECT_NO_THROW((void)NativeActionPreviewPortRuntime::preview({with("change_summary", threeByte + "a")}));
    EXPECT_NO_THROW((void)NativeActionPreviewPortRuntime::preview({with("action_id", std::string(64, 'a'))}));
}

TEST(NativeActionPreviewPort, ValidationRefusesEditedReceipts) {
    // The delete action is included because its derived risk is not low, which gives the next edit
    // something to falsify.
    const auto sealed =
        NativeActionPreviewPortRuntime::preview({plannedAction("a"), plannedAction("d", "local_delete")});
    auto lowered = sealed;
    // Index 1 is the delete action, since a sorts before d. The risk has to agree with the effect
    // class, so a caller cannot lower it in a finished receipt.
    lowered["actions"][1]["risk"] = "low";
    EXPECT_THROW_MESSAGE((void)NativeActionPreviewPortRuntime::validate(lowered), NativeActionPreviewPortError::invalid,
                         "invalid_preview");
    // A sealed receipt has exactly nine keys, so even a harmless note makes it invalid.
    auto tenth = sealed;
    tenth["note"] = "x";
    EXPECT_THROW_MESSAGE((void)NativeActionPreviewPortRuntime::validate(tenth), NativeActionPreviewPortError::invalid,
                         "invalid_preview");
    auto flagged = sealed;
    // JSON keeps the number 0 and the boolean false apart, so a value that merely reads as false
    // is not accepted here.
    flagged["files_written"] = 0;
    EXPECT_THROW_MESSAGE((void)NativeActionPreviewPortRuntime::validate(flagged), NativeActionPreviewPortError::invalid,
                         "invalid_preview");
    // The new summary is valid text and the shape is intact, so the digest is what exposes the
    // change. That is why the message differs from the three cases above.
    auto edited = sealed;
    edited["actions"][0]["change_summary"] = "edited";
    EXPECT_THROW_MESSAGE((void)NativeActionPreviewPortRuntime::validate(edited), NativeActionPreviewPortError::invalid,
                         "preview_digest_mismatch");
}

const std::string routeDigest(64, '0');

// Fixes the request id, the request digest and the project p1, so the outcome depends on the
// catalog and the capability asked for.
JSON routeOwners(const std::vector<RouteOwner>& catalog, const std::string& capability = "a") {
    return NativeOwnerRoutePortRuntime::route("req.1", routeDigest, "p1", capability, catalog);
}

TEST(NativeOwnerRoutePort, SingleActiveOwnerIsTheCandidate) {
    const auto receipt = routeOwners({{"o1", "p1", {"b", "a"}, "active"}});
    EXPECT_EQ(receipt.size(), 16U);
    EXPECT_EQ(receipt.at("schema"), "tavrix.owner_route_port.v1");
    EXPECT_EQ(receipt.at("status"), "route_candidate");
    EXPECT_EQ(receipt.at("selected_owner"), "o1");
    EXPECT_EQ(receipt.at("selection_reason"), "single_active_capability_match");
    // Pins the catalog digest for an owner whose capabilities are listed as b, a; the same owner
    // with a, b must give this value again, so capabilities are put in order before hashing.
    EXPECT_EQ(receipt.at("catalog_snapshot_sha256"),
              "2adce2e008dfe7a7705b1100854abb69d3520c5d5f871347893d1c80a40088c6");
    EXPECT_EQ(receipt.at("human_owner_review_required"), false);
    EXPECT_TRUE(receipt.at("external_tools_called").is_number_integer());
    EXPECT_EQ(receipt.at("external_tools_called"), 0);
    EXPECT_EQ(receipt.at("catalog_read_only"), true);
    EXPECT_EQ(routeOwners({{"o1", "p1", {"a", "b"}, "active"}}).at("catalog_snapshot_sha256"),
              receipt.at("catalog_snapshot_sha256"));

    // An inactive owner with the right capability is no competitor, so there is still a single
    // match and no review.
    const auto withInactive = routeOwners({{"o1", "p1", {"a"}, "active"}, {"o2", "p1", {"a"}, "inactive"}});
    EXPECT_EQ(withInactive.at("selected_owner"), "o1");
    // The order of owners does count in the digest, unlike the order of capabilities inside one
    // owner.
    const auto swapped = routeOwners({{"o2", "p1", {"a"}, "inactive"}, {"o1", "p1", {"a"}, "active"}});
    EXPECT_NE(swapped.at("catalog_snapshot_sha256"), withInactive.at("catalog_snapshot_sha256"));

    // The owner is active and has the capability but belongs to p2, while the request is for p1.
    // No match is a normal receipt with a null owner, not an error.
    const auto none = routeOwners({{"o1", "p2", {"a"}, "active"}});
    EXPECT_EQ(none.at("status"), "needs_owner_review");
    EXPECT_TRUE(none.at("selected_owner").is_null());
    EXPECT_EQ(none.at("selection_reason"), "no_active_capability_match");
}

TEST(NativeOwnerRoutePort, TiesGoToReview) {
    // The catalog lists b before a, but the matched ids come back sorted. Neither position nor
    // name breaks the tie, so no owner is selected.
    const auto receipt = routeOwners({{"b", "p1", {"a"}, "active"}, {"a", "p1", {"a"}, "active"}});
    EXPECT_EQ(receipt.at("matched_owner_ids"), JSON({"a", "b"}));
    EXPECT_EQ(receipt.at("status"), "needs_owner_review");
    EXPECT_TRUE(receipt.at("selected_owner").is_null());
    EXPECT_EQ(receipt.at("selection_reason"), "multiple_active_capability_matches");
    EXPECT_EQ(receipt.at("human_owner_review_required"), true);
}

TEST(NativeOwnerRoutePort, RefusesMalformedRequestsAndCatalogs) {
    const RouteOwner good{"o1", "p1", {"a"}, "active"};
    // These owners are inactive and have another capability, so none matches; the catalog is
    // accepted all the same, which keeps the size rule apart from the matching.
    std::vector<RouteOwner> sixtyFour;
    for (int i = 0; i < 64; ++i)
        sixtyFour.push_back({"o" + std::to_string(i), "p1", {"x"}, "inactive"});
    EXPECT_NO_THROW((void)routeOwners(sixtyFour));
    auto sixtyFive = sixtyFour;
    sixtyFive.push_back(good);
    // An empty catalog is refused, unlike one that merely has no match. Also refused are an id
    // used twice, even if one entry is inactive, a status in other letter case or outside the
    // known words, an empty or repeating capability list, and a blank inside a project id.
    // Inactive owners are checked too.
    const std::vector<std::vector<RouteOwner>> badCatalogs{
        {},
        sixtyFive,
        {good, {"o1", "p1", {"a"}, "inactive"}},
        {{"o1", "p1", {"a"}, "Active"}},
        {{"o1", "p1", {"a"}, "paused"}},
        {{"o1", "p1", {}, "active"}},
        {{"o1", "p1", {"a", "a"}, "active"}},
        {{"o1", "p 1", {"a"}, "inactive"}},
    };
    for (std::size_t i = 0; i < badCatalogs.size(); ++i) {
        // The catalogs have no labels, so the index identifies the failing one.
        SCOPED_TRACE(i);
        EXPECT_THROW_CASE((void)routeOwners(badCatalogs[i]), NativeOwnerRoutePortError::invalid);
    }
    std::string upper(64, 'A');
    EXPECT_THROW_CASE((void)NativeOwnerRoutePortRuntime::route("req.1", upper, "p1", "a", {good}),
                      NativeOwnerRoutePortError::invalid);
    // 128 characters is the longest accepted request id and 129 is refused. Colon, dot, hyphen and
    // underscore are allowed inside an id, but a leading dot or hyphen is not.
    EXPECT_NO_THROW((void)NativeOwnerRoutePortRuntime::route(std::string(128, 'r'), routeDigest, "p1", "a", {good}));
    EXPECT_NO_THROW((void)NativeOwnerRoutePortRuntime::route("a:b.c-d_e", routeDigest, "p1", "a", {good}));
    for (const std::string& id : {std::string(129, 'r'), std::string(".r"), std::string("-r")}) {
        EXPECT_THROW_CASE((void)NativeOwnerRoutePortRuntime::route(id, routeDigest, "p1", "a", {good}),
                          NativeOwnerRoutePortError::invalid);
    }
}

TEST(NativeOwnerRoutePort, OwnerJsonForm) {
    const RouteOwner owner{"o1", "p1", {"b", "a"}, "active"};
    // The conversion keeps the capabilities as b, a. Ordering them belongs to the catalog digest,
    // not to the stored form of an owner.
    const JSON written = owner;
    EXPECT_EQ(written,
              JSON::parse(R"({"owner_id":"o1","project_id":"p1","capabilities":["b","a"],"status":"active"})"));
    // Reading an owner ignores keys it does not know, in contrast to a planned action, where a
    // seventh key is refused.
    auto extra = written;
    extra["note"] = 1;
    const auto read = extra.get<RouteOwner>();
    EXPECT_EQ(read.ownerID, "o1");
    EXPECT_EQ(read.capabilities, (std::vector<std::string>{"b", "a"}));
    // A missing key and a value of the wrong type end in the same owner error, so callers need not
    // handle the JSON library's own exceptions for them.
    auto missing = written;
    missing.erase("status");
    EXPECT_THROW_CASE((void)missing.get<RouteOwner>(), NativeOwnerDecodingError::malformedOwner);
    auto mistyped = written;
    // A bare string is not taken as a list with one capability.
    mistyped["capabilities"] = "a";
    EXPECT_THROW_CASE((void)mistyped.get<RouteOwner>(), NativeOwnerDecodingError::malformedOwner);
}

} // namespace
} // namespace tavrix
