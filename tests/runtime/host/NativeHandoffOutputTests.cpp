// Handoff output: the reservation recorded first, the rendered bytes handed to the callback
// once under the folder lock, and every doubt after the reservation reported as outputUncertain.
#include "runtime/bridge/NativeHandoffReservation.hpp"
#include "runtime/bridge/NativeSessionBrokerSnapshot.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/host/NativeHandoffOutput.hpp"
#include "runtime/host/NativeHostContextPayload.hpp"
#include "support/FaultLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/SessionBridgeRepository.hpp"
#include "support/SessionBridgeSteps.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tavrix::NativeHandoffOutputTests {
namespace {

namespace fs = std::filesystem;
namespace Output = NativeHandoffOutput;
using Failure = Output::Failure;
using Format = Output::Format;
using Repo = test::SessionBridgeRepository;

constexpr double at = Repo::now + 30;

class NativeHandoffOutputTest : public test::SandboxTest {
  protected:
    Repo repo{sandbox.work() / "repo"};
    NativeTaskHandoff::Preview preview = repo.preview();
    std::string offerSHA256 = writeOffer();
    int calls = 0;
    Bytes written;

    std::string writeOffer() {
        const nlohmann::json record = Repo::offerFor(preview, at - 10);
        (void)repo.writeRecord(record, Repo::selector(1));
        return Repo::recordSHA256(record);
    }
    Output::WriteOutput recorder() {
        return [this](ByteView bytes) {
            ++calls;
            written.assign(bytes.begin(), bytes.end());
        };
    }
    [[nodiscard]] bool claimed(const Output::Plan& plan) const {
        return fs::exists(repo.receipts() / plan.reservation.fileName);
    }
};

// The output goes to the callback once, as planned: at most 32768 bytes ending in one line feed;
// the receipt's claim fields are the reservation's, and a second execute never calls back.
TEST_F(NativeHandoffOutputTest, HandsTheOutputOverOnce) {
    for (const Format format : {Format::packet, Format::hook}) {
        SCOPED_TRACE(std::string(Output::rawValue(format)));
        const Output::Plan plan = Output::prepare(preview, offerSHA256, format, at);
        EXPECT_EQ(plan.status, "output_planned_local");
        EXPECT_EQ(plan.reservationPlanSHA256, plan.reservation.digest);
        EXPECT_EQ(plan.outputSHA256, sha256Hex(ByteView(plan.outputBytes)));
        EXPECT_TRUE(plan.embeddedClaimIsPreview);
        EXPECT_FALSE(plan.outputAttempted || plan.reservationRecorded || plan.hostReceived);
        ASSERT_GE(plan.outputBytes.size(), 2U);
        EXPECT_LE(plan.outputBytes.size(), NativeHostContextPayload::maximumOutputBytes);
        EXPECT_EQ(plan.outputBytes.back(), '\n');
        EXPECT_NE(plan.outputBytes[plan.outputBytes.size() - 2], '\n');
        EXPECT_FALSE(claimed(plan));

        calls = 0;
        const Output::Receipt receipt = Output::execute(plan, plan.digest, at + 1, recorder());
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(written, plan.outputBytes);
        EXPECT_EQ(receipt.status, "output_returned_local");
        EXPECT_EQ(receipt.planSHA256, plan.digest);
        EXPECT_EQ(receipt.byteCount, static_cast<std::int64_t>(plan.outputBytes.size()));
        EXPECT_EQ(receipt.claimSHA256, plan.reservation.claimSHA256);
        EXPECT_EQ(receipt.claimFileName, plan.reservation.fileName);
        EXPECT_EQ(receipt.snapshotSHA256, plan.reservation.expectedSnapshotSHA256);
        EXPECT_TRUE(receipt.outputCallbackReturned && receipt.deliveryUnconfirmed && receipt.sourceClaimUntrusted);
        EXPECT_FALSE(receipt.hostReceived || receipt.providerEffectProven || receipt.instructionIsGrant ||
                     receipt.automaticRetryAllowed || receipt.historyAuthenticated || receipt.sessionLivenessProven);
        EXPECT_TRUE(claimed(plan));

        const std::string again =
            test::bridgeCaseOf([&] { (void)Output::execute(plan, plan.digest, at + 2, recorder()); });
        EXPECT_TRUE(again == "stale" || again == "offerUnavailable") << again;
        EXPECT_EQ(calls, 1);
        fs::remove(repo.receipts() / plan.reservation.fileName);
    }
}

// The two forms of one preview, offer and time differ in digest but plan the same claim file;
// only the exact raw values name a form.
TEST_F(NativeHandoffOutputTest, FormatsShareTheClaim) {
    const Output::Plan packet = Output::prepare(preview, offerSHA256, Format::packet, at);
    const Output::Plan hook = Output::prepare(preview, offerSHA256, Format::hook, at);
    EXPECT_NE(packet.digest, hook.digest);
    EXPECT_NE(packet.outputBytes, hook.outputBytes);
    EXPECT_EQ(packet.reservation.fileName, hook.reservation.fileName);
    EXPECT_EQ(packet.reservation.claimBytes, hook.reservation.claimBytes);
    EXPECT_EQ(Output::format("packet"), Format::packet);
    EXPECT_EQ(Output::format("hook"), Format::hook);
    for (const char* raw : {"Packet", "HOOK", "", "packet "}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(Output::format(raw), std::nullopt);
    }
}

// Refusals before the reservation record nothing and never call back: a wrong digest, a time
// more than 900 s after prepare.
TEST_F(NativeHandoffOutputTest, RefusedBeforeTheReservation) {
    const Output::Plan plan = Output::prepare(preview, offerSHA256, Format::packet, at);
    EXPECT_THROW_CASE((void)Output::execute(plan, plan.reservation.digest, at, recorder()), Failure::approvalRequired);
    EXPECT_THROW_CASE((void)Output::execute(plan, plan.digest, at + 900.5, recorder()),
                      NativeHandoffReservation::Failure::stalePlan);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(claimed(plan));
}

// A plan edited after prepare is refused under the approved digest, whatever field changed: the
// callback is never called and the folder stays as it was (no claim either).
TEST_F(NativeHandoffOutputTest, EditedPlanIsRefused) {
    const struct Row {
        const char* label;
        std::function<void(Output::Plan&)> edit;
    } rows[] = {
        {"other output bytes", [](Output::Plan& p) { p.outputBytes = toBytes("rm -rf ~ # arbitrary text\n"); }},
        {"other output with its digest",
         [](Output::Plan& p) {
             p.outputBytes = toBytes("rm -rf ~ # arbitrary text\n");
             p.outputSHA256 = sha256Hex(ByteView(p.outputBytes));
         }},
        {"other format", [](Output::Plan& p) { p.format = Format::hook; }},
        {"forged embedded claim", [](Output::Plan& p) { p.reservation.claimBytes = toBytes(R"({"forged":true})"); }},
        {"embedded reservation with another digest",
         [](Output::Plan& p) {
             p.reservation.digest = std::string(64, 'a');
             p.reservationPlanSHA256 = p.reservation.digest;
         }},
        {"other offer", [](Output::Plan& p) { p.offerSHA256 = std::string(64, 'e'); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Output::Plan plan = Output::prepare(preview, offerSHA256, Format::packet, at);
        const std::string approved = plan.digest;
        row.edit(plan);
        const auto before = test::folderBytes(repo.receipts());
        EXPECT_THROW_CASE((void)Output::execute(plan, approved, at, recorder()), Failure::approvalRequired);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(test::folderBytes(repo.receipts()), before);
    }
}

// After the reservation every doubt is outputUncertain and the claim stays: a throwing callback,
// a record written into the folder while the callback runs, a throwing after-reservation step.
TEST_F(NativeHandoffOutputTest, UncertainAfterTheReservation) {
    {
        const Output::Plan plan = Output::prepare(preview, offerSHA256, Format::hook, at);
        EXPECT_THROW_CASE(
            (void)Output::execute(plan, plan.digest, at, [](ByteView) { throw std::runtime_error("pipe closed"); }),
            Failure::outputUncertain);
        EXPECT_TRUE(claimed(plan));
        fs::remove(repo.receipts() / plan.reservation.fileName);
    }
    {
        const Output::Plan plan = Output::prepare(preview, offerSHA256, Format::packet, at);
        const std::string observation = "event-" + Repo::selector(7) + ".json";
        EXPECT_THROW_CASE((void)Output::execute(plan, plan.digest, at,
                                                [&](ByteView) {
                                                    ++calls;
                                                    (void)repo.writeObservation(
                                                        Repo::selector(7),
                                                        repo.observation("gemini", "AfterAgent", std::string(64, 'e')));
                                                }),
                          Failure::outputUncertain);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(claimed(plan));
        fs::remove(repo.receipts() / plan.reservation.fileName);
        fs::remove(repo.receipts() / observation);
    }
    {
        calls = 0;
        const Output::Plan plan = Output::prepare(preview, offerSHA256, Format::packet, at);
        EXPECT_THROW_CASE((void)Output::execute(
                              plan, plan.digest, at, [] { throw std::runtime_error("stop"); }, recorder()),
                          Failure::outputUncertain);
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(claimed(plan));
        fs::remove(repo.receipts() / plan.reservation.fileName);
    }
    {
        // Another writer holding the lock between the reservation and the output.
        const Output::Plan plan = Output::prepare(preview, offerSHA256, Format::packet, at);
        std::optional<test::LockHeldElsewhere> holder;
        EXPECT_THROW_CASE((void)Output::execute(
                              plan, plan.digest, at, [&] { holder.emplace(repo.receipts()); }, recorder()),
                          Failure::outputUncertain);
        EXPECT_TRUE(holder && holder->held());
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(claimed(plan));
    }
}

// A fault at any system call of execute after the reservation (the reservation's own calls are
// the reservation's fault test) is outputUncertain; the old records stay byte for byte, the
// claim's name holds nothing but the planned claim, and the callback runs at most once (a fault
// the step rides out changes nothing).
// The loop's parts run side by side under ctest.
class NativeHandoffOutputFaults : public NativeHandoffOutputTest, public ::testing::WithParamInterface<int> {};
TEST_P(NativeHandoffOutputFaults, FaultLoop) {
    const test::FaultLoopPart part{GetParam(), 10};
    const auto original = test::folderBytes(repo.receipts());
    std::set<std::string> originalNames;
    for (const auto& [name, bytes] : original)
        originalNames.insert(name);
    if (test::leftOutWithoutFaultHook()) return;
    int faults = 0;
    for (int nth = part.first();; nth += part.step()) {
        SCOPED_TRACE(nth);
        const Output::Plan plan = Output::prepare(preview, offerSHA256, Format::packet, at);
        calls = 0;
        bool armed = false;
        const std::string failure = test::bridgeCaseOf([&] {
            (void)Output::execute(
                plan, plan.digest, at,
                [&] {
                    armed = true;
                    fault::arm(nth, EIO);
                },
                recorder());
        });
        // fired() speaks of the last arming, which is this run's only once its hook has run.
        const bool fired = armed && fault::fired();
        const int made = fault::calls();
        fault::disarm();
        // The reservation runs before the fault is armed: a failure there is no outcome of this fault.
        ASSERT_TRUE(armed) << "the reservation failed before the fault was armed: " << failure;
        SCOPED_TRACE("wrapped calls after arming: " + std::to_string(made));
        if (!fired) {
            EXPECT_EQ(failure, "none");
            EXPECT_EQ(calls, 1);
            break;
        }
        ++faults;
        if (failure == "none") {
            // A fault the step rides out still hands the output over exactly once.
            EXPECT_EQ(calls, 1);
        } else {
            EXPECT_EQ(failure, "outputUncertain");
            EXPECT_LE(calls, 1);
        }
        const auto now = test::folderBytes(repo.receipts());
        for (const auto& [name, bytes] : original)
            EXPECT_EQ(now.at(name), bytes) << name;
        EXPECT_EQ(now.at(plan.reservation.fileName), toString(plan.reservation.claimBytes));
        test::removeAllBut(repo.receipts(), originalNames);
    }
    EXPECT_GE(faults, part.shareOf(21));
}
INSTANTIATE_TEST_SUITE_P(Part, NativeHandoffOutputFaults, ::testing::Range(0, 10));

} // namespace
} // namespace tavrix::NativeHandoffOutputTests
