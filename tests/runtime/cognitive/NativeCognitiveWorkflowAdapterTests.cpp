// The cognitive workflow adapter: missing capabilities, the checks after each injected
// operation, the stages and fields a stopped run carries, and the PNG container check on
// pictures built here with an independent CRC-32.
#include "runtime/cognitive/NativeCognitiveWorkflowAdapter.hpp"
#include "runtime/foundation/Sha256.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

namespace tavrix {
namespace {

using Stage = NativeCognitiveWorkflowStage;
using Status = NativeCognitiveWorkflowStatus;
using PNG = NativeCognitivePNGValidation;
using Adapter = NativeCognitiveWorkflowAdapter;

// CRC-32 as the PNG standard defines it, bit by bit: an oracle apart from zlib.
std::uint32_t referenceCRC(const std::string& bytes) {
    // Starts with all bits set and inverts at the end, so empty input gives 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    // The bytes are read as unsigned because plain char may be signed: 0x89 would otherwise widen
    // to 0xFFFFFF89 and upset the upper bits of the sum.
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        // Works from the lowest bit up. If that bit is 1, 0u - 1u wraps to all ones and the
        // polynomial is applied; if it is 0, the mask is 0 and only the shift remains. Unsigned
        // arithmetic makes the wrap well defined.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// PNG stores numbers with the highest byte first: 512 is 0x00000200 and becomes the bytes 00 00 02
// 00. The braces list four characters, so zero bytes stay in the string.
std::string be32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// The length counts only the data, while the CRC covers the kind and the data but not the length.
// A chunk without data is therefore 12 bytes long.
std::string chunk(const std::string& kind, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + kind + data + be32(referenceCRC(kind + data));
}

// The five bytes after the sides are bit depth 8, colour type 6 and three zeros for compression,
// filter and interlace. Their count is passed explicitly, since a plain literal would end at the
// first zero. The data is 13 bytes and the whole chunk 25.
std::string header(std::uint32_t width, std::uint32_t height) {
    return chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5));
}

// Its size of 8 is also the offset of the first chunk, which ImageUnavailable uses to reach into
// IHDR.
const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// The IDAT data is plain text and not a compressed stream. It passes because the check looks at
// the container and does not decode pixels.
std::string pngBytes(std::uint32_t width = 512, std::uint32_t height = 256) {
    return kSignature + header(width, height) + chunk("tEXt", "k\0v") + chunk("IDAT", "compressed-pixels") +
           chunk("IEND", "");
}

// The declared sides are separate from those in IHDR. The defaults match pngBytes, and a test gets
// a mismatch by changing only one of the two.
NativeCognitiveGeneratedImage image(const std::string& bytes, std::int64_t width = 512, std::int64_t height = 256,
                                    std::string mediaType = "image/png") {
    return {Bytes(bytes.begin(), bytes.end()), std::move(mediaType), width, height};
}

// Returns a new plan that passes the check, so a test can change one field of its copy.
NativeCognitivePublicPlan validPlan() {
    return {
        {"입력을 확인합니다", "그림을 그립니다"}, "지금은 입력을 확인합니다.", "두 상자가 이어진 장면", "synthetic"};
}

// The injected operations hold this and read the members when they are called, so a test changes
// behaviour by setting members, before or after it builds the adapter. The adapter must not
// outlive the fixture. Each operation logs itself in calls before it can throw, so failed
// operations are counted as well.
class WorkflowAdapterTest : public ::testing::Test {
  protected:
    Adapter adapter(std::set<std::string> enabled = {"codex"}) {
        return Adapter(
            std::move(enabled),
            [this](const std::string& provider, const std::string& task) {
                calls.push_back("plan:" + provider + ":" + task);
                if (planThrows) throw std::runtime_error("plan");
                return plan;
            },
            [this](const std::string& provider, const std::string& scene, const std::string& role) {
                // Scene and role are logged as they arrive, which lets FullPass check that they
                // come from the plan and not from the task.
                calls.push_back("image:" + provider + ":" + scene + ":" + role);
                if (imageThrows) throw std::runtime_error("image");
                return picture;
            },
            [this](const NativeCognitiveGeneratedImage& seen, const std::string& digest) {
                calls.push_back("audit:" + digest);
                // The auditor must be shown the very picture the image operation returned, with
                // its bytes, media type and sides.
                EXPECT_EQ(seen, picture);
                if (auditThrows) throw std::runtime_error("audit");
                NativeCognitiveVisualAudit result = audit;
                // A test that leaves the digest empty gets the one the adapter handed over, so the
                // audit names the right picture. A digest set by the test is kept, which is how
                // the "other digest" row fails.
                if (result.imageSHA256.empty()) result.imageSHA256 = digest;
                return result;
            },
            [this](const std::string& provider, const std::string& task, const NativeCognitiveGeneratedImage& seen,
                   const std::string& summary) {
                // The read-back gets the original task and the plan's verbal summary, so both are
                // in the log.
                calls.push_back("reread:" + provider + ":" + task + ":" + summary);
                EXPECT_EQ(seen, picture);
                if (rereadThrows) throw std::runtime_error("reread");
                return answer;
            });
    }
    // Computed from the current picture at each call, so it stays right when a test replaces the
    // picture.
    std::string digest() const { return sha256Hex(ByteView(picture.bytes)); }

    NativeCognitivePublicPlan plan = validPlan();
    NativeCognitiveGeneratedImage picture = image(pngBytes());
    // The values of a passing audit: this exact auditor name, exit code 0 and index 0. The digest
    // is filled in during the call.
    NativeCognitiveVisualAudit audit{"FixedVisualLinter.audit()", "", 0, 0.0};
    std::string answer = "두 상자가 보입니다.";
    // Each flag makes one operation throw after it has logged its call.
    bool planThrows = false, imageThrows = false, auditThrows = false, rereadThrows = false;
    std::vector<std::string> calls;
};

// A full pass runs the four operations in order and carries the plan, digest and answer.
TEST_F(WorkflowAdapterTest, FullPass) {
    const auto result = adapter().run("codex", "그림으로 설명해 주세요");
    // The stages are listed in the order they were passed, and the digest is that of the picture's
    // bytes.
    EXPECT_EQ(result, (NativeCognitiveWorkflowResult{Status::succeeded,
                                                     "codex",
                                                     {Stage::plan, Stage::image, Stage::audit, Stage::reread},
                                                     plan,
                                                     digest(),
                                                     answer,
                                                     false}));
    // The raw value is not the enumerator's name, so code that stores or compares the text depends
    // on this spelling.
    EXPECT_EQ(rawValue(result.status), "native_seam_pass");
    // The log fixes both the order and the hand-over: the task goes to the plan and the read-back,
    // the scene and role go to the image, and the picture's digest goes to the audit.
    EXPECT_EQ(calls, (std::vector<std::string>{"plan:codex:그림으로 설명해 주세요",
                                               "image:codex:두 상자가 이어진 장면:synthetic", "audit:" + digest(),
                                               "reread:codex:그림으로 설명해 주세요:지금은 입력을 확인합니다."}));
}

// A provider not enabled, or any missing operation, stops before anything is called.
TEST_F(WorkflowAdapterTest, CapabilityUnavailable) {
    std::vector<std::pair<const char*, Adapter>> rows;
    // The first two rows have all four operations, so the enabled set alone stops them.
    rows.emplace_back("provider not enabled", adapter({"claude"}));
    rows.emplace_back("no providers", adapter({}));
    // From here on codex is enabled and each row passes nullptr for one of the four operations.
    // The lambdas beside it only satisfy the signatures and return default values.
    rows.emplace_back("no plan",
                      Adapter(
                          {"codex"}, nullptr, [](auto&, auto&, auto&) { return NativeCognitiveGeneratedImage{}; },
                          [](auto&, auto&) { return NativeCognitiveVisualAudit{}; },
                          [](auto&, auto&, auto&, auto&) { return std::string(); }));
    rows.emplace_back("no image", Adapter(
                                      {"codex"}, [](auto&, auto&) { return NativeCognitivePublicPlan{}; }, nullptr,
                                      [](auto&, auto&) { return NativeCognitiveVisualAudit{}; },
                                      [](auto&, auto&, auto&, auto&) { return std::string(); }));
    rows.emplace_back("no audit", Adapter(
                                      {"codex"}, [](auto&, auto&) { return NativeCognitivePublicPlan{}; },
                                      [](auto&, auto&, auto&) { return NativeCognitiveGeneratedImage{}; }, nullptr,
                                      [](auto&, auto&, auto&, auto&) { return std::string(); }));
    rows.emplace_back("no reread", Adapter(
                                       {"codex"}, [](auto&, auto&) { return NativeCognitivePublicPlan{}; },
                                       [](auto&, auto&, auto&) { return NativeCognitiveGeneratedImage{}; },
                                       [](auto&, auto&) { return NativeCognitiveVisualAudit{}; }, nullptr));
    for (const auto& [label, subject] : rows) {
        SCOPED_TRACE(label);
        // The requested provider is named in the result although it could not be used, and the
        // stage list is empty.
        EXPECT_EQ(subject.run("codex", "과제"),
                  (NativeCognitiveWorkflowResult{
                      Status::capabilityUnavailable, "codex", {}, std::nullopt, std::nullopt, std::nullopt, false}));
    }
    EXPECT_TRUE(calls.empty());
}

// Blank or oversized tasks, failing plans and refused plans carry no stage and no plan.
TEST_F(WorkflowAdapterTest, TaskAndPlanStage) {
    // Each variant changes one field of a valid plan, so the refusal can come only from that
    // field.
    auto sixMilestones = validPlan();
    sixMilestones.milestones = {"a", "b", "c", "d", "e", "f"};
    auto longMilestone = validPlan();
    longMilestone.milestones = {std::string(241, 'm')};
    auto blankSummary = validPlan();
    blankSummary.verbalSummary = " \n";
    auto longScene = validPlan();
    longScene.scenePrompt = std::string(1201, 's');
    auto otherRole = validPlan();
    otherRole.sceneSourceRole = "photo";
    // setUp prepares the fixture for the row. calls is the number of operations reached: 0 when
    // the task is refused, 1 when the run ends at the plan.
    struct Row {
        const char* label;
        std::string task;
        std::function<void()> setUp;
        Status status;
        std::size_t calls;
    };
    // A task of 32769 bytes is one over the limit; the run at the end of this test succeeds with
    // 32768.
    for (const auto& row : std::vector<Row>{
             {"blank task", " \n\t", [] {}, Status::invalidTask, 0},
             {"task of 32769 bytes", std::string(32'769, 't'), [] {}, Status::invalidTask, 0},
             {"plan throws", "과제", [this] { planThrows = true; }, Status::planFailed, 1},
             {"six milestones", "과제", [&] { plan = sixMilestones; }, Status::invalidPublicPlan, 1},
             {"milestone of 241 bytes", "과제", [&] { plan = longMilestone; }, Status::invalidPublicPlan, 1},
             {"blank summary", "과제", [&] { plan = blankSummary; }, Status::invalidPublicPlan, 1},
             {"scene of 1201 bytes", "과제", [&] { plan = longScene; }, Status::invalidPublicPlan, 1},
             {"other role", "과제", [&] { plan = otherRole; }, Status::invalidPublicPlan, 1},
         }) {
        SCOPED_TRACE(row.label);
        plan = validPlan();
        planThrows = false;
        calls.clear();
        // Has to follow the resets above, which would otherwise undo what the row prepared.
        row.setUp();
        // The plan stage is recorded only once the plan has passed its check, so a refused plan
        // shows up neither as a stage nor as a plan.
        EXPECT_EQ(
            adapter().run("codex", row.task),
            (NativeCognitiveWorkflowResult{row.status, "codex", {}, std::nullopt, std::nullopt, std::nullopt, false}));
        EXPECT_EQ(calls.size(), row.calls);
    }
    // An evidence-bound plan passes the plan check.
    plan = validPlan();
    // The adapter accepts this role, while the reply form of the cognitive public plan takes only
    // synthetic.
    plan.sceneSourceRole = "evidence_bound";
    EXPECT_EQ(adapter().run("codex", std::string(32'768, 't')).status, Status::succeeded);
}

// Pictures that fail the container check stop after the plan with the plan kept.
TEST_F(WorkflowAdapterTest, ImageUnavailable) {
    std::string brokenCRC = pngBytes();
    // Eight signature bytes, four of length and four of kind come first, so offset 16 is the first
    // byte of the width. The stored CRC is left alone and no longer fits the data.
    brokenCRC[kSignature.size() + 8] ^= 0x01; // a byte of IHDR's data
    const std::string noData = kSignature + header(512, 256) + chunk("IEND", "");
    std::string tooShort = kSignature + header(512, 256);
    // The signature and IHDR take 33 bytes, and zeros fill up to 44. That is one less than the 45
    // needed for a signature (8), IHDR (25) and an empty IEND (12).
    tooShort.resize(44);
    // "IHDR not first" has all the required chunks with correct CRCs, so only their order is
    // wrong. In the media type row the bytes are a good PNG and only the label differs.
    for (const auto& [label, candidate] : std::vector<std::pair<const char*, NativeCognitiveGeneratedImage>>{
             {"44 bytes", image(tooShort)},
             {"broken CRC", image(brokenCRC)},
             {"no IDAT", image(noData)},
             {"bytes after IEND", image(pngBytes() + "x")},
             {"IHDR 512x512 declared 512x256", image(pngBytes(512, 512), 512, 256)},
             {"media type", image(pngBytes(), 512, 256, "image/jpeg")},
             {"IHDR not first", image(kSignature + chunk("IDAT", "p") + header(512, 256) + chunk("IEND", ""))},
         }) {
        SCOPED_TRACE(label);
        picture = candidate;
        calls.clear();
        // No digest is reported, because the picture did not pass the check. The plan had passed
        // and is kept.
        EXPECT_EQ(adapter().run("codex", "과제"),
                  (NativeCognitiveWorkflowResult{
                      Status::imageUnavailable, "codex", {Stage::plan}, plan, std::nullopt, std::nullopt, false}));
        EXPECT_EQ(calls.size(), 2u);
    }
    // picture still holds the last refused one, but the throw comes first, so the status tells a
    // failed operation from an unusable picture.
    imageThrows = true;
    EXPECT_EQ(adapter().run("codex", "과제"),
              (NativeCognitiveWorkflowResult{
                  Status::imageGenerationFailed, "codex", {Stage::plan}, plan, std::nullopt, std::nullopt, false}));
}

// An audit by anyone else, of another picture, with a non-zero exit or index fails; a throw is an audit error.
TEST_F(WorkflowAdapterTest, AuditStage) {
    struct Row {
        const char* label;
        NativeCognitiveVisualAudit audit;
        bool throws;
        Status status;
    };
    // The auditor's name must match to the last character: without its parentheses it is refused.
    // An index of 0.01 already fails. The last row has passing values, so only the throw can cause
    // its audit error.
    for (const auto& row : std::vector<Row>{
             {"other auditor", {"FixedVisualLinter.audit", "", 0, 0.0}, false, Status::imageAuditFailed},
             {"other digest",
              {"FixedVisualLinter.audit()", std::string(64, 'a'), 0, 0.0},
              false,
              Status::imageAuditFailed},
             {"exit 1", {"FixedVisualLinter.audit()", "", 1, 0.0}, false, Status::imageAuditFailed},
             {"index 0.01", {"FixedVisualLinter.audit()", "", 0, 0.01}, false, Status::imageAuditFailed},
             {"audit throws", {"FixedVisualLinter.audit()", "", 0, 0.0}, true, Status::imageAuditError},
         }) {
        SCOPED_TRACE(row.label);
        audit = row.audit;
        auditThrows = row.throws;
        calls.clear();
        // The picture had passed, so its stage and digest are kept. The audit stage is missing
        // both when the audit fails and when it throws.
        EXPECT_EQ(adapter().run("codex", "과제"),
                  (NativeCognitiveWorkflowResult{
                      row.status, "codex", {Stage::plan, Stage::image}, plan, digest(), std::nullopt, false}));
        // Plan, image and audit were called. The read-back is not asked about a picture that
        // failed its audit.
        EXPECT_EQ(calls.size(), 3u);
    }
}

// An empty, blank or oversized answer, or a throwing read-back, fails after three stages with no answer.
TEST_F(WorkflowAdapterTest, RereadStage) {
    // U+2028, the line separator, counts as blank here. The throwing row has a usable text, so its
    // failure comes from the exception alone.
    for (const auto& [label, text, throws] :
         std::vector<std::tuple<const char*, std::string, bool>>{{"empty", "", false},
                                                                 {"blank", "\n \u2028", false},
                                                                 {"32769 bytes", std::string(32'769, 'a'), false},
                                                                 {"throws", "답", true}}) {
        SCOPED_TRACE(label);
        answer = text;
        rereadThrows = throws;
        EXPECT_EQ(adapter().run("codex", "과제"),
                  (NativeCognitiveWorkflowResult{Status::imageRereadFailed,
                                                 "codex",
                                                 {Stage::plan, Stage::image, Stage::audit},
                                                 plan,
                                                 digest(),
                                                 std::nullopt,
                                                 false}));
    }
    // Exactly at the answer limit, and returned in full.
    answer = std::string(32'768, 'a');
    // The last row left this set, and the run below would fail without the reset.
    rereadThrows = false;
    EXPECT_EQ(adapter().run("codex", "과제").answer, answer);
}

// Each container rule has its own outcome.
TEST(NativeCognitivePNGValidationTest, Outcomes) {
    const auto text = chunk("tEXt", "k\0v");
    const auto data = chunk("IDAT", "pixels");
    const auto end = chunk("IEND", "");
    // The length is one more than 8 MiB, which is 8388608. Zeros bring the 41 bytes up to 64, so
    // this picture is not also as short as the one ImageUnavailable refuses.
    std::string hugeLength = kSignature + header(4, 4) + be32(8'388'609) + "IDAT";
    hugeLength.resize(64, '\0');
    // The rows also fix which outcome wins. Zero bytes past 8 MiB give invalidContainer and not
    // invalidEnd, and an IHDR width of 4097 gives invalidHeader although it also differs from the
    // declared 8. With a second IHDR of 9x9 the first one still sets the size.
    for (const auto& [label, candidate, expected] :
         std::vector<std::tuple<const char*, NativeCognitiveGeneratedImage, PNG>>{
             {"valid", image(pngBytes()), PNG::validImage},
             {"smallest sides", image(kSignature + header(1, 1) + data + end, 1, 1), PNG::validImage},
             {"largest sides", image(kSignature + header(4096, 4096) + data + end, 4096, 4096), PNG::validImage},
             {"a second IHDR is skipped", image(kSignature + header(8, 8) + header(9, 9) + data + end, 8, 8),
              PNG::validImage},
             {"declared width 0", image(pngBytes(), 0, 256), PNG::invalidContainer},
             {"declared height 4097", image(pngBytes(), 512, 4097), PNG::invalidContainer},
             {"no signature", image("\x89PNX" + pngBytes().substr(4)), PNG::invalidContainer},
             {"over 8 MiB", image(pngBytes() + std::string(8'388'608, '\0')), PNG::invalidContainer},
             {"chunk longer than the bytes", image(kSignature + header(8, 8) + be32(1000) + "IDATabcd" + end, 8, 8),
              PNG::invalidChunk},
             {"chunk length over 8 MiB", image(hugeLength, 4, 4), PNG::invalidChunk},
             {"IHDR of 12 bytes", image(kSignature + chunk("IHDR", std::string(12, '\1')) + data + end, 8, 8),
              PNG::invalidHeader},
             {"IHDR width 4097", image(kSignature + header(4097, 8) + data + end, 8, 8), PNG::invalidHeader},
             {"IHDR height 0", image(kSignature + header(8, 0) + data + end, 8, 8), PNG::invalidHeader},
             {"no IEND", image(kSignature + header(8, 8) + data + text, 8, 8), PNG::invalidEnd},
             {"IEND with data", image(kSignature + header(8, 8) + data + chunk("IEND", "x"), 8, 8), PNG::invalidEnd},
             {"bytes after IEND", image(pngBytes() + "x"), PNG::invalidEnd},
             {"no IDAT", image(kSignature + header(8, 8) + text + end, 8, 8), PNG::missingImageData},
             {"other size", image(pngBytes(512, 512)), PNG::dimensionMismatch},
         }) {
        SCOPED_TRACE(label);
        // Called on the class itself, so the container rules are tested without any injected
        // operation.
        EXPECT_EQ(Adapter::validatePNG(candidate), expected);
    }
}

} // namespace
} // namespace tavrix
