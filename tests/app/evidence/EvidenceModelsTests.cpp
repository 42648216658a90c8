// The evidence scenes' models without their panels: what each port call leaves behind, the
// notice a failure turns into, and a late audit after its model is gone.
#include "app/evidence/ContractEvidenceModel.hpp"
#include "app/evidence/HostObservationEvidenceModel.hpp"
#include "app/evidence/LocalHealthPressureEvidenceModel.hpp"
#include "app/evidence/SkillPeerIdentityEvidenceModel.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <tuple>

namespace tavrix::EvidenceModelsTests {
namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;

class EvidenceModelsTest : public test::SandboxTest {};

// A report that does not match its plan binds nothing: the earlier binding and verdict are
// gone, the notice names what was not made and the port's reason, and nothing can be judged.
TEST_F(EvidenceModelsTest, ContractMismatchClearsBindingAndVerdict) {
    ContractEvidenceModel model;
    EXPECT_FALSE(model.evaluateWithoutReadback());
    const auto plan = ContractEvidenceModel::fixturePacket();
    EXPECT_EQ(model.checkBinding(plan, plan), QStringLiteral("계획과 보고의 identity·계약 digest·evidence binding이 "
                                                             "일치합니다. 이 결과는 실행 권한이 아닙니다."));
    ASSERT_TRUE(model.binding());
    EXPECT_EQ(model.binding()->at("status"), "contract_checked");
    ASSERT_TRUE(model.evaluateWithoutReadback());
    ASSERT_TRUE(model.verdict());

    // A new binding forgets the verdict.
    (void)model.checkBinding(plan, plan);
    EXPECT_TRUE(model.binding());
    EXPECT_FALSE(model.verdict());
    ASSERT_TRUE(model.evaluateWithoutReadback());

    struct Case {
        const char* label;
        const char* key;
        JSON value;
        const char* reason;
    };
    for (const auto& row : {Case{"other task", "task_id", "other-task", "identity_mismatch:task_id"},
                            Case{"other contract", "contract_sha256", std::string(64, 'c'), "contract_digest_mismatch"},
                            Case{"granting report", "instruction_is_grant", true, "authorizing_report_rejected"}}) {
        SCOPED_TRACE(row.label);
        (void)model.checkBinding(plan, plan);
        ASSERT_TRUE(model.evaluateWithoutReadback());
        auto report = plan;
        report[row.key] = row.value;
        const auto notice = model.checkBinding(plan, report);
        EXPECT_TRUE(notice.startsWith(QStringLiteral("계약 binding을 만들지 않았습니다: "))) << notice.toStdString();
        EXPECT_TRUE(notice.contains(QString::fromLatin1(row.reason))) << notice.toStdString();
        EXPECT_FALSE(model.binding());
        EXPECT_FALSE(model.verdict());
        EXPECT_FALSE(model.evaluateWithoutReadback());
    }
}

// The host fixture is observed without anything received; a request the port refuses clears the
// receipt an earlier request made, and the notice says none was made.
TEST_F(EvidenceModelsTest, HostObservationFailureClearsReceipt) {
    HostObservationEvidenceModel fixture;
    EXPECT_FALSE(fixture.receipt());
    EXPECT_EQ(fixture.observe(), QStringLiteral("비간섭 metadata만 관찰했습니다. host 수신·provider 효과·실행은 "
                                                "여전히 확인하지 않았습니다."));
    ASSERT_TRUE(fixture.receipt());
    EXPECT_EQ(fixture.receipt()->at("host_received"), false);

    for (const auto& [label, key, value] : {std::tuple{"received", "host_received", JSON(true)},
                                            std::tuple{"granting", "instruction_is_grant", JSON(true)},
                                            std::tuple{"no host", "host_id", JSON(nullptr)}}) {
        SCOPED_TRACE(label);
        auto request = HostObservationEvidenceModel::fixture();
        request[key] = value;
        HostObservationEvidenceModel model(request);
        EXPECT_TRUE(model.observe().startsWith(QStringLiteral("관찰 영수증을 만들지 않았습니다: ")));
        EXPECT_FALSE(model.receipt());
    }
}

// Each assessment replaces the packet with a fresh one of the same fixed observations.
TEST_F(EvidenceModelsTest, LocalHealthAssessmentReplacesPacket) {
    LocalHealthPressureEvidenceModel model;
    EXPECT_FALSE(model.packet());
    model.assess();
    ASSERT_TRUE(model.packet());
    const JSON first = *model.packet();
    EXPECT_EQ(first.at("schema"), "tavrix.local_health_pressure.v1");
    EXPECT_EQ(first.at("scan_available"), false);
    model.assess();
    EXPECT_EQ(*model.packet(), first);
}

// The audit runs on a worker and lands once per check; an audit still out when its model is
// destroyed is dropped without touching it.
TEST_F(EvidenceModelsTest, SkillAuditLandsOnceAndLateAuditIsDropped) {
    const fs::path source = sandbox.root() / "skill" / "SKILL.md";
    test::writeFile(source, "---\nname: fixture\n---\nfixture skill\n");
    auto model = std::make_unique<SkillPeerIdentityEvidenceModel>(source);
    QSignalSpy applied(model.get(), &SkillPeerIdentityEvidenceModel::resultApplied);
    model->check();
    model->check();
    EXPECT_EQ(model->pending(), 2);
    EXPECT_FALSE(model->result());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->pending() == 0; }, 10000));
    EXPECT_EQ(applied.count(), 2);
    ASSERT_TRUE(model->result());
    EXPECT_EQ(model->result()->at("status"), "pass_path_preflight_only");

    model->check();
    model.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(applied.count(), 2);
}

} // namespace
} // namespace tavrix::EvidenceModelsTests
