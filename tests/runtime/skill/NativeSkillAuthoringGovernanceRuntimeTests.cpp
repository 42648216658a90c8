// Skill authoring governance: record validation codes, projections, drafts and proposal documents.
#include "runtime/foundation/Sha256.hpp"
#include "runtime/skill/NativeSkillAuthoringGovernanceRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::NativeSkillAuthoringGovernanceRuntimeTests {
namespace {

using Runtime = NativeSkillAuthoringGovernanceRuntime;
using AuthoringE = NativeSkillAuthoringGovernanceError;
using nlohmann::json;

// Builds skill requests and records by hand, runs them through the governance runtime and compares
// the proposal text, projection, draft or error code that comes back. One example request is the
// base for the tests: a test copies it, changes one thing, and expects either acceptance or one
// exact code. recordOf closes the loop by pairing a request's fields with the markdown the runtime
// generates from them, so record calls such as project, draft, list and detail can be tested on
// documents known to match. The tests share no state, since the helpers return fresh values.
NativeSkillAuthoringDraftRequest exampleRequest() {
    return {"tavrix.example-skill",
            "Release notes",
            "ops.team",
            {"repo:main", "doc:changelog"},
            "Summarise merged changes."};
}

// The fields are filled by position, so their order here must follow the record's declaration. The
// markdown is generated from the same request, which makes the record consistent; a test that
// wants a mismatch edits the record afterwards.
NativeSkillAuthoringRecord recordOf(const NativeSkillAuthoringDraftRequest& request) {
    return {request.skillID, request.displayName, request.ownerHandle, request.assetHandles,
            Runtime::proposalMarkdown(request)};
}

// Splits at each newline and keeps empty parts: "a\n\nb" gives "a", "", "b", and a text ending in
// a newline gives a last empty string. The expected proposal ends with an asset line, so comparing
// through this helper also proves that no newline follows it.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// The remainder makes names repeat once distinctCount is used up: handles(65, 64) gives asset-0 to
// asset-63 and then asset-0 again, which is 65 handles but 64 different ones. distinctCount must
// not be zero.
std::vector<std::string> handles(int count, int distinctCount) {
    std::vector<std::string> out;
    for (int index = 0; index < count; ++index)
        out.push_back("asset-" + std::to_string(index % distinctCount));
    return out;
}

// The worked example gives its eleven lines, its digest, its draft and sorted distinct handles.
TEST(SkillAuthoringGovernanceTest, ExampleRequestGivesTheProposalAndDraft) {
    const auto request = exampleRequest();
    EXPECT_EQ(
        lines(Runtime::proposalMarkdown(request)),
        (std::vector<std::string>{"---", "name: tavrix.example-skill", "owner: ops.team", "---", "# Release notes", "",
                                  "Summarise merged changes.", "", "## Assets", "- repo:main", "- doc:changelog"}));
    // Both results come from one call and carry the same source digest. The assets differ in
    // order: the proposal lists repo:main first, as requested, while the projection sorts
    // doc:changelog before it.
    const auto [projection, draft] = Runtime().governedDraft(request);
    EXPECT_EQ(draft.json(), (json{{"handoff_handle", "global:generate-skill"},
                                  {"draft_id", "draft.tavrix.example-skill"},
                                  {"source_digest", "c0405d0af3f60f898a59d9a34832f4d1c2c307c2ee11698b8ee0a775ac3f4343"},
                                  {"canonical_mutation", false}}));
    EXPECT_EQ(projection.json(), (json{{"skill_id", "tavrix.example-skill"},
                                       {"display_name", "Release notes"},
                                       {"owner_handle", "ops.team"},
                                       {"asset_handles", {"doc:changelog", "repo:main"}},
                                       {"source_digest", draft.sourceDigest}}));
    // Drafting from a finished record must equal drafting from the request, because recordOf holds
    // the very markdown the request produces.
    EXPECT_EQ(Runtime().draft(recordOf(request)), draft);
    EXPECT_EQ(Runtime::schema, "tavrix.skill_authoring_governance.v1");
    EXPECT_EQ(Runtime::digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Each rule refuses with its own code, in the stated order; the neighbouring accepted cases pass.
TEST(SkillAuthoringGovernanceTest, RecordRulesGiveTheirCodes) {
    using Edit = std::function<void(NativeSkillAuthoringDraftRequest&)>;
    // One row changes one part of the valid example, so a refusal can be traced to that part. An
    // empty expected means the request must be accepted, and code is then not looked at.
    struct Case {
        const char* label;
        Edit edit;
        std::optional<AuthoringE> expected;
        std::string_view code;
    } const cases[] = {
        {"two characters after the dot", [](auto& r) { r.skillID = "tavrix.ab"; }, AuthoringE::invalidSkillID,
         "invalid_skill_id"},
        {"three characters after the dot", [](auto& r) { r.skillID = "tavrix.abc"; }, std::nullopt, ""},
        {"upper case id", [](auto& r) { r.skillID = "tavrix.Abc"; }, AuthoringE::invalidSkillID, "invalid_skill_id"},
        {"underscore in id", [](auto& r) { r.skillID = "tavrix.a_bc"; }, AuthoringE::invalidSkillID,
         "invalid_skill_id"},
        {"owner of three letters", [](auto& r) { r.ownerHandle = "abc"; }, std::nullopt, ""},
        {"owner starting with a digit", [](auto& r) { r.ownerHandle = "1ab"; }, AuthoringE::missingOwnerHandle,
         "missing_owner_handle"},
        {"blank name", [](auto& r) { r.displayName = "   "; }, AuthoringE::invalidSkillDocument,
         "invalid_skill_document"},
        {"129-character name", [](auto& r) { r.displayName = std::string(129, 'n'); }, AuthoringE::invalidSkillDocument,
         "invalid_skill_document"},
        {"128-character name", [](auto& r) { r.displayName = std::string(128, 'n'); }, std::nullopt, ""},
        {"128 clusters of two scalars each",
         [](auto& r) {
             // The old name has to be cleared first, or its 13 characters would count too. Each
             // round adds an e and a combining accent: 3 bytes, 2 scalars, 1 visible character.
             // The result has 384 bytes and 256 scalars but 128 clusters, so acceptance shows that
             // the limit of 128 counts clusters.
             r.displayName.clear();
             for (int i = 0; i < 128; ++i)
                 r.displayName += "e\xCC\x81";
         },
         std::nullopt, ""},
        {"no assets", [](auto& r) { r.assetHandles.clear(); }, AuthoringE::missingAssetHandle, "missing_asset_handle"},
        {"65 distinct assets", [](auto& r) { r.assetHandles = handles(65, 65); }, AuthoringE::missingAssetHandle,
         "missing_asset_handle"},
        {"65 assets reducing to 64", [](auto& r) { r.assetHandles = handles(65, 64); }, std::nullopt, ""},
        {"short asset handle", [](auto& r) { r.assetHandles = {"ab"}; }, AuthoringE::missingAssetHandle,
         "missing_asset_handle"},
        {"API_KEY in the goal", [](auto& r) { r.goal = "Keep the API_KEY handy."; }, AuthoringE::unsafeSource,
         "unsafe_source"},
        {"bearer token", [](auto& r) { r.goal = "Send Bearer abc."; }, AuthoringE::unsafeSource, "unsafe_source"},
        {"parent path", [](auto& r) { r.goal = "Read ../notes."; }, AuthoringE::unsafeSource, "unsafe_source"},
        {"/private", [](auto& r) { r.goal = "See /private/var."; }, AuthoringE::unsafeSource, "unsafe_source"},
        {"/PRIVATE", [](auto& r) { r.goal = "See /PRIVATE/var."; }, std::nullopt, ""},
        {"blank goal", [](auto& r) { r.goal = " \n"; }, AuthoringE::invalidSkillDocument, "invalid_skill_document"},
        {"1000-character goal with spaces around", [](auto& r) { r.goal = "  " + std::string(1000, 'g') + "  "; },
         std::nullopt, ""},
        {"1001-character goal", [](auto& r) { r.goal = std::string(1001, 'g'); }, AuthoringE::invalidSkillDocument,
         "invalid_skill_document"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        // A fresh request for each row keeps one row's edit from leaking into the next.
        auto request = exampleRequest();
        row.edit(request);
        if (!row.expected) {
            const auto [projection, draft] = Runtime().governedDraft(request);
            // The expected digest is computed with sha256Hex directly, not with the runtime's own
            // digest, so the two are checked against each other.
            EXPECT_EQ(projection.sourceDigest, sha256Hex(std::string_view(Runtime::proposalMarkdown(request))));
            // The goal must appear unchanged in the proposal. For the goal with two spaces on each
            // side this means all 1004 characters are kept, although it passes a limit that
            // refuses 1001 letters.
            EXPECT_NE(Runtime::proposalMarkdown(request).find(request.goal), std::string::npos);
            continue;
        }
        try {
            (void)Runtime().governedDraft(request);
            // Reached when nothing was thrown. ADD_FAILURE records the failure without leaving the
            // test, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const Error<AuthoringE>& error) {
            EXPECT_EQ(error.code(), *row.expected);
            // The enum value and its text are checked separately, since a right error could still
            // be mapped to a wrong string.
            EXPECT_EQ(code(error.code()), row.code);
        }
    }
}

// Hand-written documents: the front matter, heading and asset list are checked as written.
TEST(SkillAuthoringGovernanceTest, DocumentFormRules) {
    const auto base = recordOf(exampleRequest());
    // Works on a copy of base and changes the first match. The searched text must occur in the
    // document: if find returned npos, replace would throw std::out_of_range instead of leaving
    // the record as it was.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        auto record = base;
        record.skillMarkdown.replace(record.skillMarkdown.find(from), from.size(), to);
        return record;
    };
    auto crlf = base;
    std::string text;
    for (const char c : base.skillMarkdown)
        text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    crlf.skillMarkdown = text;
    auto prefixed = base;
    // The added newline moves the opening marker to the second line, where it no longer counts as
    // the start of the front matter.
    prefixed.skillMarkdown = "\n" + base.skillMarkdown;
    auto unclosed = base;
    // This text also leaves out doc:changelog, which the record still names. The expected code is
    // nevertheless the one for the document, so the form is judged before the asset list.
    unclosed.skillMarkdown =
        "---\nname: tavrix.example-skill\nowner: ops.team\n# Release notes\n## Assets\n- repo:main";
    struct Case {
        const char* label;
        NativeSkillAuthoringRecord record;
        std::optional<AuthoringE> expected;
    } const cases[] = {
        {"as generated", base, std::nullopt},
        {"CRLF lines", crlf, AuthoringE::invalidSkillDocument},
        {"no opening line", prefixed, AuthoringE::invalidSkillDocument},
        {"no closing line", unclosed, AuthoringE::invalidSkillDocument},
        {"two spaces after name", replaced("name: ", "name:  "), AuthoringE::invalidSkillDocument},
        {"trailing space on owner", replaced("owner: ops.team", "owner: ops.team "), AuthoringE::invalidSkillDocument},
        {"other heading", replaced("# Release notes", "# Release"), AuthoringE::invalidSkillDocument},
        {"no assets section", replaced("## Assets", "## Files"), AuthoringE::invalidSkillDocument},
        {"asset missing from the list", replaced("- doc:changelog", "- doc:other"), AuthoringE::missingAssetHandle},
        {"longer handle covers a prefix", replaced("- repo:main", "- repo:main-old"), std::nullopt},
        {"credential in the body", replaced("Summarise", "Credential"), AuthoringE::unsafeSource},
        {"file URL", replaced("Summarise", "file://x"), AuthoringE::unsafeSource},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        if (!row.expected) {
            // The digest covers the markdown as given, so the row with repo:main-old expects the
            // digest of the edited text.
            EXPECT_EQ(Runtime().project(row.record).sourceDigest, Runtime::digest(row.record.skillMarkdown));
            continue;
        }
        // project and draft must both refuse the record with the same code; neither may let
        // through what the other rejects.
        test::expectThrowCase<AuthoringE>([&] { (void)Runtime().project(row.record); }, *row.expected, std::nullopt);
        test::expectThrowCase<AuthoringE>([&] { (void)Runtime().draft(row.record); }, *row.expected, std::nullopt);
    }
}

// list sorts by id keeping input order among equal ids and fails as a whole; detail finds the first match.
TEST(SkillAuthoringGovernanceTest, ListAndDetail) {
    const Runtime runtime;
    EXPECT_TRUE(runtime.list({}).empty());
    // The request is reused and changed step by step. That is fine because recordOf copies its
    // values, so zeta keeps its id after the request becomes alpha.
    auto request = exampleRequest();
    request.skillID = "tavrix.zeta";
    const auto zeta = recordOf(request);
    request.skillID = "tavrix.alpha";
    const auto alpha = recordOf(request);
    request.displayName = "Second alpha";
    const auto alphaTwo = recordOf(request);
    // zeta goes in first, so the sort has to move it. Both alphas share an id, and only their
    // display names show whether their input order survived.
    const auto listed = runtime.list({zeta, alpha, alphaTwo});
    ASSERT_EQ(listed.size(), 3U);
    EXPECT_EQ(listed[0].displayName, "Release notes");
    EXPECT_EQ(listed[1].displayName, "Second alpha");
    EXPECT_EQ(listed[2].skillID, "tavrix.zeta");

    // The markdown still names the valid owner, so the record now disagrees with its document as
    // well. The owner code is expected, which places that rule before the document check.
    auto broken = zeta;
    broken.ownerHandle = "1ab";
    test::expectThrowCase<AuthoringE>(
        [&] {
            (void)runtime.list({alpha, broken});
        },
        AuthoringE::missingOwnerHandle, std::nullopt);
    EXPECT_EQ(runtime.detail("tavrix.alpha", {zeta, alpha, alphaTwo}).displayName, "Release notes");
    test::expectThrowCase<AuthoringE>(
        [&] {
            (void)runtime.detail("tavrix.beta", {zeta, alpha});
        },
        AuthoringE::notFound, std::nullopt);
    // The wanted record exists but is invalid, so its own failure must come out and not notFound.
    test::expectThrowCase<AuthoringE>(
        [&] {
            (void)runtime.detail("tavrix.zeta", {alpha, broken});
        },
        AuthoringE::missingOwnerHandle, std::nullopt);
}

} // namespace
} // namespace tavrix::NativeSkillAuthoringGovernanceRuntimeTests
