// The persistable check of a draft input: limits, forms, the lenient portable check, and the
// unsafe-content scan with its full lower-casing; a refused input never creates the data root.
#include "AuthoringFixtures.hpp"
#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace tavrix {
namespace {

using namespace test::authoring;
using CheckRuntime = NativeAgentDefinitionDraftRuntime;
using CheckFailure = NativeAgentDefinitionDraftRuntimeError;

// The string constructor with a count repeats a single char, so a character of several bytes needs
// this loop.
std::string repeated(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Three code points of four bytes and two joiners of three bytes make 18 bytes. 600 of them are
// 10,800 bytes and still accepted, while 601 are refused, so the text limit counts characters as a
// reader sees them and not bytes or code points.
const std::string familyEmoji =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // one character

struct CheckRow {
    const char* label;
    std::function<void(NativeAgentDefinitionDraftInput&)> change;
    std::optional<CheckFailure> expected; // nothing: accepted
};

// The portable test below uses another suite name because GoogleTest does not allow TEST and
// TEST_F to share one.
class DraftChecks : public test::SandboxTest {};

// Every rule in its place; a refusal leaves no data root behind.
TEST_F(DraftChecks, PersistableTable) {
    using In = NativeAgentDefinitionDraftInput;
    const std::vector<CheckRow> rows{
        {"empty draft", [](In&) {}, std::nullopt},
        {"600 family emoji", [](In& in) { in.displayName = repeated(familyEmoji, 600); }, std::nullopt},
        {"601 family emoji", [](In& in) { in.displayName = repeated(familyEmoji, 601); }, CheckFailure::invalidRequest},
        {"600 letters", [](In& in) { in.stopRule = std::string(600, 'x'); }, std::nullopt},
        {"601 letters", [](In& in) { in.stopRule = std::string(601, 'x'); }, CheckFailure::invalidRequest},
        {"goal with line feed", [](In& in) { in.goal = "a\nb"; }, CheckFailure::invalidRequest},
        {"goal with tab", [](In& in) { in.goal = "a\tb"; }, CheckFailure::invalidRequest},
        {"criteria over lines", [](In& in) { in.successCriteria = "line1\nline2"; }, std::nullopt},
        {"constraints with tab", [](In& in) { in.constraints = "a\tb"; }, CheckFailure::invalidRequest},
        {"constraints with return", [](In& in) { in.constraints = "a\r\nb"; }, CheckFailure::invalidRequest},
        {"delete character", [](In& in) { in.constraints = "a\x7f"; }, CheckFailure::invalidRequest},
        {"C1 control allowed", [](In& in) { in.goal = "a\xC2\x85z"; }, std::nullopt},
        {"password", [](In& in) { in.constraints = "Never print the PASSWORD"; }, CheckFailure::unsafeContent},
        {"passwords", [](In& in) { in.constraints = "no passwords"; }, CheckFailure::unsafeContent},
        {"users path", [](In& in) { in.stopRule = "see /Users/x"; }, CheckFailure::unsafeContent},
        {"tokens= fine", [](In& in) { in.goal = "tokens= fine"; }, std::nullopt},
        {"token=", [](In& in) { in.goal = "token=abc"; }, CheckFailure::unsafeContent},
        {"Output:", [](In& in) { in.goal = "Expected Output: notes"; }, CheckFailure::unsafeContent},
        {"backslash", [](In& in) { in.goal = "a\\b"; }, CheckFailure::unsafeContent},
        {"parent path", [](In& in) { in.successCriteria = "../etc"; }, CheckFailure::unsafeContent},
        {"pem armour", [](In& in) { in.displayName = "-----BEGIN KEY"; }, CheckFailure::unsafeContent},
        {"bearer", [](In& in) { in.goal = "Bearer abc"; }, CheckFailure::unsafeContent},
        {"korean prompt", [](In& in) { in.goal = "프롬프트 보기"; }, CheckFailure::unsafeContent},
        {"marker across texts",
         [](In& in) {
             // Both texts are accepted although they stand side by side in the draft, so the scan
             // does not join one text to the next.
             in.displayName = "api";
             in.goal = "key";
         },
         std::nullopt},
        {"dotted capital I", [](In& in) { in.goal = "TRANSCR\xC4\xB0PT: x"; }, std::nullopt},
        {"transcript", [](In& in) { in.goal = "TRANSCRIPT: x"; }, CheckFailure::unsafeContent},
        {"unscanned owner", [](In& in) { in.ownerHandle = "owner.secret"; }, std::nullopt},
        {"unscanned digest", [](In& in) { in.permissionManifestDigest = "token=secret"; }, std::nullopt},
        {"bad owner", [](In& in) { in.ownerHandle = "Owner"; }, CheckFailure::invalidRequest},
        {"bad id", [](In& in) { in.draftID = "ab"; }, CheckFailure::invalidRequest},
        {"3 targets",
         [](In& in) {
             in.platformTargets = {"linux", "macos", "windows"};
         },
         CheckFailure::invalidRequest},
        {"unknown targets",
         [](In& in) {
             // Two targets are within the limit that three exceed, and a name outside the usual
             // systems is accepted: the check does not compare names with a fixed list.
             in.platformTargets = {"linux", "beos"};
         },
         std::nullopt},
        {"empty template", [](In& in) { in.templateProvenance = ""; }, CheckFailure::invalidRequest},
        {"template", [](In& in) { in.templateProvenance = "template.basic"; }, std::nullopt},
        {"33 inputs", [](In& in) { in.inputs.assign(33, {}); }, CheckFailure::invalidRequest},
        {"32 empty ports", [](In& in) { in.outputs.assign(32, {}); }, std::nullopt},
        {"bad port type",
         [](In& in) {
             // Empty ports pass in the row above, so a port may be left blank while the draft is
             // unfinished. Once a type is filled in, it has to have the right form.
             in.inputs = {{"port.in", "T", false}};
         },
         CheckFailure::invalidRequest},
        {"33 peers", [](In& in) { in.collaboration.peerAgentRefs.assign(33, "agent.peer"); },
         CheckFailure::invalidRequest},
        {"empty peer", [](In& in) { in.collaboration.peerAgentRefs = {""}; }, CheckFailure::invalidRequest},
        {"empty evidence", [](In& in) { in.collaboration.evidenceCloseoutHandles = {""}; },
         CheckFailure::invalidRequest},
        {"bad handoff", [](In& in) { in.collaboration.handoffActionHandle = "x"; }, CheckFailure::invalidRequest},
        {"malformed and unsafe", [](In& in) { in.goal = "password\n"; }, CheckFailure::invalidRequest},
        {"not UTF-8", [](In& in) { in.platformTargets = {"mac\xFF"}; }, CheckFailure::invalidRequest},
        {"zero definition", [](In& in) { in.portableDefinition = NativeAgentPortableDefinition{}; }, std::nullopt},
        {"zero definition, empty authority",
         [](In& in) {
             in.portableDefinition = NativeAgentPortableDefinition{};
             // The list of requirements may be empty, as in the row before, but an entry in it may
             // not.
             in.portableDefinition->authorityRequirements = {""};
         },
         CheckFailure::invalidRequest},
        {"65 empty references",
         [](In& in) {
             in.portableDefinition = NativeAgentPortableDefinition{};
             // Empty references are allowed one by one, so the count is what fails here: 64 is the
             // most, as the portable test below shows.
             in.portableDefinition->portableSkillRefs.assign(65, {});
         },
         CheckFailure::invalidRequest},
        {"process started",
         [](In& in) {
             in.portableDefinition = definitionAlpha();
             // The definition is otherwise a filled-in one, and this flag alone makes it
             // unacceptable: a stored draft may not claim that a process has been started.
             in.portableDefinition->processStarted = true;
         },
         CheckFailure::invalidRequest},
    };
    const auto root = sandbox.work() / "drafts";
    // Building the runtime does not create the directory either, or the check for a missing root
    // would fail at the first refused row.
    const CheckRuntime runtime(root);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto input = emptyDraft();
        row.change(input);
        if (row.expected) {
            EXPECT_THROW_CASE(CheckRuntime::validatePersistable(input), *row.expected);
            // The same refusal is expected from the static check and from createDraft, which shows
            // that creating a draft applies the check before it touches the disk.
            EXPECT_THROW_CASE((void)runtime.createDraft(input), *row.expected);
            EXPECT_FALSE(std::filesystem::exists(root));
        } else {
            // Accepted rows go through the static check alone. A successful createDraft would
            // create the root, and the later refused rows could no longer show that they leave
            // none behind.
            EXPECT_NO_THROW(CheckRuntime::validatePersistable(input));
        }
    }
}

// The lenient portable check takes an all-empty definition and the strict one does not.
TEST(DraftChecksPortable, LenientAgainstStrict) {
    const NativeAgentPortableDefinition zero{};
    EXPECT_TRUE(CheckRuntime::validPortableDraft(zero));
    EXPECT_FALSE(NativeAgentDefinitionRules::validPortableDefinition(zero));
    EXPECT_TRUE(CheckRuntime::validDraftRefs(std::vector<NativeAgentPortableReference>(64)));
    EXPECT_FALSE(CheckRuntime::validDraftRefs(std::vector<NativeAgentPortableReference>(65)));
    // References with all fields empty pass above, so what fails here is a negative number and, in
    // the next line, a third field that is filled in but malformed.
    EXPECT_FALSE(CheckRuntime::validDraftRefs({{"", -1, ""}}));
    EXPECT_FALSE(CheckRuntime::validDraftRefs({{"", 0, "ABC"}}));
}

} // namespace
} // namespace tavrix
