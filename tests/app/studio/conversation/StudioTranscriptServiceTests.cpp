// Transcript excerpts: a selection becomes a proposal only within the excerpt rules, and an
// approval of that proposal reads its ranges afresh and returns the excerpt script's packet.
#include "app/studio/conversation/StudioTranscriptModel.hpp"
#include "app/studio/conversation/StudioTranscriptService.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "support/TestSandbox.hpp"

#include <QSignalSpy>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrix::StudioTranscriptServiceTests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using NativeOwnedPythonRuntime::TranscriptHost;
using test::writeFile;

// A stand-in for the product's excerpt script: it answers the packet the runner expects and
// counts its starts beside itself.
constexpr const char* transcriptExcerptScript = R"PY(
import base64, hashlib, json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "starts"), "a") as starts:
    starts.write("x")
request = json.loads(sys.stdin.buffer.read())
header = base64.b64decode(request["header_base64"])
excerpt = base64.b64decode(request["excerpt_base64"])
print(json.dumps({
    "schema": "tavrix.transcript_excerpt.v1",
    "host": request["host"],
    "session_id": request["session_id"],
    "header_sha256": hashlib.sha256(header).hexdigest(),
    "excerpt_sha256": hashlib.sha256(excerpt).hexdigest(),
    "byte_start": request["byte_start"],
    "byte_end": request["byte_start"] + len(excerpt),
    "project_hash": hashlib.sha256(request["cwd"].encode()).hexdigest(),
    "instruction_is_grant": False,
    "source_binding_verified": False,
}))
)PY";

// Asks the python3 on PATH for its own executable and returns that path with symlinks resolved. If
// python3 cannot be run nothing is reported, and fs::canonical throws on the empty path, so the
// test stops here instead of later with a product root that has no interpreter.
fs::path transcriptSystemPython() {
    std::string reported;
    if (FILE* pipe = ::popen("python3 -c 'import sys; print(sys.executable)'", "r")) {
        char buffer[4096];
        // fgets hands over at most 4095 characters at a time, so a longer path arrives in pieces
        // that are joined here.
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            reported += buffer;
        ::pclose(pipe);
    }
    // print() ends its output with a newline. Left in place it would count as part of the file
    // name and canonical would find no such file.
    while (!reported.empty() && reported.back() == '\n')
        reported.pop_back();
    return fs::canonical(reported);
}

// Gives each test one transcript file in its own sandbox. The product root beside it is built only
// when a test first asks for it.
class TranscriptServiceTest : public test::SandboxTest {
  protected:
    // The directory is created before canonical(), which throws on a missing path. The transcript
    // grows past 200,000 bytes so that the largest accepted range, 0 to 131072, lies inside the
    // file. Its lines are numbered, so a range read from the wrong offset would not hash the same.
    void SetUp() override {
        fs::create_directories(sandbox.work());
        work = fs::canonical(sandbox.work());
        std::string text;
        for (int line = 0; text.size() < 200'000; ++line)
            text += "{\"line\":" + std::to_string(line) + "}\n";
        writeFile(work / "sessions" / "t.jsonl", text);
    }

    // The product root: a copy of the real interpreter (it finds its library by its prefix) and
    // the stand-in script.
    fs::path productRoot() {
        const fs::path root = work / "product";
        // Built once per test and then reused: copy_file would fail on an existing target, and the
        // script's start counter lives in this tree.
        if (!fs::exists(root)) {
            fs::create_directories(root / "python" / "bin");
            fs::copy_file(transcriptSystemPython(), root / "python" / "bin" / "python3");
            // Read, write and execute for the owner and nothing for anybody else, whatever mode
            // the system's interpreter had; the copy has to be executable.
            fs::permissions(root / "python" / "bin" / "python3", fs::perms::owner_all, fs::perm_options::replace);
            writeFile(root / "semantic" / "observe" / "transcript_excerpt.py", transcriptExcerptScript);
        }
        return root;
    }
    // The script appends one byte per start, so the size of its counter file is the number of
    // starts. No file means that it has not run yet, which counts as 0.
    std::size_t scriptStarts() {
        const fs::path starts = productRoot() / "semantic" / "observe" / "starts";
        return fs::exists(starts) ? fs::file_size(starts) : 0;
    }

    // A selection that differs only in host and offsets. The offsets stay strings, so prepare()
    // does the parsing and the tests can hand it malformed numbers. The values are positional and
    // have to follow the field order of StudioTranscriptSelection. The expiry is taken from the
    // system clock, so a test with a clock of its own sets it again.
    StudioTranscriptSelection selection(TranscriptHost host, std::string headerEnd, std::string start,
                                        std::string end) const {
        return {host,
                (work / "sessions" / "t.jsonl").native(),
                "session-1",
                "/home/u/project",
                "review",
                std::move(headerEnd),
                std::move(start),
                std::move(end),
                std::chrono::system_clock::now() + 10min};
    }

    // Canonical path of the sandbox's work directory, set in SetUp(); the transcript and the
    // product root are both below it.
    fs::path work;
};

TEST_F(TranscriptServiceTest, PrepareRefusesSelectionsOutsideTheExcerptRules) {
    // One selection and its verdict. A path or cwd left at nullopt keeps the absolute default that
    // selection() fills in.
    struct Row {
        const char* name;
        TranscriptHost host;
        std::string headerEnd, start, end;
        bool accepted;
        std::optional<std::string> path = std::nullopt, cwd = std::nullopt;
    };
    // The rows sit on both sides of each limit. An excerpt holds 1 to 131072 bytes: 0 to 131072
    // passes, 0 to 131073 and 5 to 5 do not. For codex and gemini the header end must be a number
    // from 1 to 65536 and the excerpt may not start before it: with a header end of 100, a start
    // of 100 passes and 99 fails. For claude the header end is not looked at, so even "xyz"
    // passes.
    const std::vector<Row> rows{
        {"claude ignores a nonsense header end", TranscriptHost::claude, "xyz", "0", "100", true},
        {"claude ignores an empty header end", TranscriptHost::claude, "", "10", "20", true},
        {"an excerpt of the largest size", TranscriptHost::claude, "", "0", "131072", true},
        {"an excerpt one byte too long", TranscriptHost::claude, "", "0", "131073", false},
        {"an empty range", TranscriptHost::claude, "", "5", "5", false},
        {"a reversed range", TranscriptHost::claude, "", "6", "5", false},
        {"a negative start", TranscriptHost::claude, "", "-3", "5", false},
        {"a leading plus sign", TranscriptHost::claude, "", "+1", "5", true},
        {"a blank before the number", TranscriptHost::claude, "", " 1", "5", false},
        {"a fraction", TranscriptHost::claude, "", "1.0", "5", false},
        {"an empty start", TranscriptHost::claude, "", "", "5", false},
        {"a relative path", TranscriptHost::claude, "", "0", "5", false, "sessions/t.jsonl"},
        {"a relative cwd", TranscriptHost::claude, "", "0", "5", false, std::nullopt, "project"},
        {"codex at the header's end", TranscriptHost::codex, "100", "100", "200", true},
        {"codex one byte inside the header", TranscriptHost::codex, "100", "99", "200", false},
        {"codex with the largest header", TranscriptHost::codex, "65536", "65536", "65600", true},
        {"gemini with a header one byte too long", TranscriptHost::gemini, "65537", "65537", "65600", false},
        {"codex with a header one byte too long", TranscriptHost::codex, "65537", "65537", "65600", false},
        {"gemini with an empty header", TranscriptHost::gemini, "0", "10", "20", false},
        {"codex with an empty header", TranscriptHost::codex, "0", "10", "20", false},
        {"gemini one byte inside the header", TranscriptHost::gemini, "100", "99", "200", false},
        {"gemini at the header's end", TranscriptHost::gemini, "100", "100", "200", true},
        {"codex without a header end", TranscriptHost::codex, "xyz", "10", "20", false},
    };
    StudioTranscriptService service(productRoot());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto chosen = selection(row.host, row.headerEnd, row.start, row.end);
        if (row.path) chosen.path = *row.path;
        if (row.cwd) chosen.cwd = *row.cwd;
        if (!row.accepted) {
            EXPECT_THROW_CASE((void)service.prepare(chosen), NativeScopedFileReadError::invalidScope);
            // Decided before the runtime is asked: the runtime would find no such file.
            if (!row.path) {
                // The same bad numbers with a missing file must still give invalidScope; a service
                // that looked at the file first would give unsafeFilesystem, as the check after
                // the loop shows. Rows with their own path are left out, since replacing a
                // relative path with this absolute one would remove the very thing that gets them
                // refused.
                chosen.path = (work / "sessions" / "missing.jsonl").native();
                EXPECT_THROW_CASE((void)service.prepare(chosen), NativeScopedFileReadError::invalidScope);
            }
            continue;
        }
        const auto proposal = service.prepare(chosen);
        // Codex and gemini proposals carry a header range beside the excerpt, claude proposals
        // carry none. approve() relies on this pairing.
        EXPECT_EQ(proposal.header.has_value(), row.host != TranscriptHost::claude);
        // The end typed by the user becomes the exclusive upper bound: 0 to 100 covers bytes 0
        // through 99.
        EXPECT_EQ(proposal.excerpt.byteRange().upper, std::stoll(row.end));
        EXPECT_EQ(proposal.excerpt.purpose(), "review");
        EXPECT_EQ(proposal.excerpt.projectID(), "/home/u/project");
        EXPECT_EQ(proposal.cwd, "/home/u/project");
    }
    // The numbers are within the rules here, so prepare() gets as far as the file and reports it
    // with the other error.
    auto missing = selection(TranscriptHost::codex, "100", "100", "200");
    missing.path = (work / "sessions" / "missing.jsonl").native();
    EXPECT_THROW_CASE((void)service.prepare(missing), NativeScopedFileReadError::unsafeFilesystem);
    // Preparing does not run the script, whether the selection is accepted or refused.
    EXPECT_EQ(scriptStarts(), 0u);
}

TEST_F(TranscriptServiceTest, ApproveReturnsTheScriptsPacketForEachApproval) {
    StudioTranscriptService service(productRoot());
    const auto claude = service.prepare(selection(TranscriptHost::claude, "", "0", "100"));
    const auto first = service.approve(claude);
    const auto second = service.approve(claude); // every approval confirms and reads anew
    // Equal because the file did not change between the approvals and the packet holds nothing
    // that varies from run to run, such as a time.
    EXPECT_EQ(first, second);
    const auto packet = nlohmann::json::parse(first);
    EXPECT_EQ(packet["host"], "claude");
    EXPECT_EQ(packet["byte_end"], 100);
    // A claude proposal has no header, so the script receives an empty one and reports the hash of
    // zero bytes.
    EXPECT_EQ(packet["header_sha256"], sha256Hex(Bytes{}));
    const std::string text = test::readFile(work / "sessions" / "t.jsonl");
    EXPECT_EQ(packet["excerpt_sha256"], sha256Hex(text.substr(0, 100)));

    // Header and excerpt meet without a gap: the header is bytes 0 to 64, the excerpt bytes 64 to
    // 164. The second argument of substr below is a length, hence 100 and not 164.
    const auto codex = service.prepare(selection(TranscriptHost::codex, "64", "64", "164"));
    const auto paired = nlohmann::json::parse(service.approve(codex));
    EXPECT_EQ(paired["host"], "codex");
    EXPECT_EQ(paired["byte_start"], 64);
    EXPECT_EQ(paired["session_id"], "session-1");
    EXPECT_EQ(paired["header_sha256"], sha256Hex(text.substr(0, 64)));
    EXPECT_EQ(paired["excerpt_sha256"], sha256Hex(text.substr(64, 100)));
    // Two approvals of the claude proposal and one of the codex proposal. Each approval starts the
    // script once, and nothing is answered from an earlier run.
    EXPECT_EQ(scriptStarts(), 3u);
}

TEST_F(TranscriptServiceTest, ProposalsBelongToTheServiceThatPreparedThem) {
    StudioTranscriptService preparing(productRoot());
    // Both services have the same product root, so the refusal below can only come from which
    // service prepared the proposal.
    StudioTranscriptService other(productRoot());
    const auto proposal = preparing.prepare(selection(TranscriptHost::claude, "", "0", "100"));
    EXPECT_THROW_CASE((void)other.approve(proposal), NativeScopedFileReadError::staleScope);

    // A claude proposal carrying a header, or a codex one without, is not one prepare makes.
    auto withHeader = proposal;
    // The header is a genuine one from the same service. Only its pairing with a claude excerpt is
    // wrong, which is why the error is invalidScope and not staleScope.
    withHeader.header = preparing.prepare(selection(TranscriptHost::codex, "64", "64", "100")).header;
    EXPECT_THROW_CASE((void)preparing.approve(withHeader), NativeScopedFileReadError::invalidScope);
    // The opposite case: gemini needs a header, and the proposal loses it after a valid prepare().
    auto headless = preparing.prepare(selection(TranscriptHost::gemini, "64", "64", "100"));
    headless.header.reset();
    EXPECT_THROW_CASE((void)preparing.approve(headless), NativeScopedFileReadError::invalidScope);
    // All three proposals were turned down before the script was started.
    EXPECT_EQ(scriptStarts(), 0u);
}

TEST_F(TranscriptServiceTest, ExpiredProposalIsNotConfirmed) {
    auto clock = std::chrono::system_clock::now();
    // The service reads the time through this function. It captures the variable by reference, so
    // moving the variable moves the service's clock and the test needs no sleep.
    StudioTranscriptService service(productRoot(), {}, [&] { return clock; });
    auto chosen = selection(TranscriptHost::claude, "", "0", "100");
    // Replaces the default of ten minutes, which would still lie ahead after the jump. With one
    // minute to live and a clock two minutes on, the proposal is one minute past its end.
    chosen.expires = clock + 1min;
    const auto proposal = service.prepare(chosen);
    clock += 2min;
    EXPECT_THROW_CASE((void)service.approve(proposal), NativeScopedFileReadError::staleScope);
    EXPECT_EQ(scriptStarts(), 0u);
}

TEST_F(TranscriptServiceTest, AnUnresolvableProductRootFailsTheApproval) {
    // No fixed root, only a resolver that throws. prepare() still succeeds because it does not
    // need the root; approve() does, and the resolver's exception reaches its caller unchanged in
    // type.
    StudioTranscriptService service(std::nullopt, []() -> fs::path { throw std::runtime_error("no checkout"); });
    const auto proposal = service.prepare(selection(TranscriptHost::claude, "", "0", "100"));
    EXPECT_THROW((void)service.approve(proposal), std::runtime_error);
}

TEST_F(TranscriptServiceTest, ModelPublishesEachFieldOnce) {
    StudioTranscriptModel model(std::make_shared<StudioTranscriptService>(productRoot()));
    QSignalSpy selectionSpy(&model, &StudioTranscriptModel::selectionChanged);
    QSignalSpy busySpy(&model, &StudioTranscriptModel::busyChanged);
    QSignalSpy proposalSpy(&model, &StudioTranscriptModel::proposalChanged);
    const auto chosen = selection(TranscriptHost::claude, "", "0", "100");
    model.setSelection(chosen);
    // Setting an equal value again must not emit. The same holds for the second setBusy(true), so
    // each spy ends at one signal for two calls.
    model.setSelection(chosen);
    model.setBusy(true);
    model.setBusy(true);
    // Goes through the model's own service and selection, so the proposal comes from the values
    // that were just set.
    model.setProposal(model.service()->prepare(model.selection()));
    EXPECT_EQ(selectionSpy.count(), 1);
    EXPECT_EQ(busySpy.count(), 1);
    EXPECT_EQ(proposalSpy.count(), 1);
    ASSERT_TRUE(model.proposal());
    const Uuid before = model.generation();
    model.setGeneration(Uuid::random());
    EXPECT_NE(model.generation(), before);
}

} // namespace
} // namespace tavrix::StudioTranscriptServiceTests
