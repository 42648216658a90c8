// The product port registry panel and the four evidence panels of the fixture surfaces: what
// each shows before and after a press, how receipt values become row texts, and the launch
// surface reading the registry off the GUI thread.
#include "app/design/AccessibleActionButton.hpp"
#include "app/evidence/ContractEvidencePanel.hpp"
#include "app/evidence/EvidencePanelFrame.hpp"
#include "app/evidence/HostObservationEvidencePanel.hpp"
#include "app/evidence/LocalHealthPressureEvidencePanel.hpp"
#include "app/evidence/ProductPortRegistryPanel.hpp"
#include "app/evidence/SkillPeerIdentityEvidencePanel.hpp"
#include "app/shell/TavrixAppLaunchSurface.hpp"
#include "app/shell/TavrixTestSurface.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "support/TestSandbox.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>

namespace tavrix::EvidencePanelsTests {
namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;
using Rows = std::vector<std::string>;

// Each test gets its own sandbox paths from the base fixture. What this class adds is a sweep of
// leftover windows, so a widget one test leaves behind cannot be seen by the next.
class EvidencePanelsTest : public test::SandboxTest {
  protected:
    // This runs after the test body has returned, so panels held as locals or in a unique_ptr are
    // already gone and have left Qt's top-level list. What remains is unowned, and deleting it
    // here cannot destroy a widget twice.
    void TearDown() override {
        // topLevelWidgets() returns its list by value, so deleting widgets does not disturb the
        // list being walked.
        for (QWidget* widget : QApplication::topLevelWidgets())
            delete widget;
    }
};

// The values come back in the order of panel.rows(), so one comparison with a Rows literal checks
// the number of rows, their order and their texts together.
Rows rowValues(const EvidencePanelFrame& panel) {
    Rows values;
    for (const EvidenceRow* row : panel.rows())
        values.push_back(row->value().toStdString());
    return values;
}

// The same walk for the label column. It is kept apart from the values because the tests compare
// labels once, before a press, and values again after each press.
Rows rowLabels(const EvidencePanelFrame& panel) {
    Rows labels;
    for (const EvidenceRow* row : panel.rows())
        labels.push_back(row->label().toStdString());
    return labels;
}

// A label that does not exist yields "<missing>" rather than a null dereference, so the comparison
// fails with a readable text and the test goes on. The search is by object name and covers all
// descendants.
QString labelText(const QWidget& root, const char* identifier) {
    const auto* label = root.findChild<QLabel*>(QString::fromLatin1(identifier));
    return label ? label->text() : QStringLiteral("<missing>");
}

// For labels the tests do not address by object name, such as the title and the count line. The
// whole text has to match; a label that merely contains it does not count.
bool hasLabelText(const QWidget& root, const QString& text) {
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (label->text() == text) return true;
    }
    return false;
}

// Returns null when no such button exists. Callers that click it dereference the result at once,
// so a renamed identifier ends in a crash unless the test asserts on the pointer first.
AccessibleActionButton* button(const QWidget& root, const char* identifier) {
    return root.findChild<AccessibleActionButton*>(QString::fromLatin1(identifier));
}

// Builds a projection in memory, with no registry file. The port count is taken as given and is
// not derived from the ids, so the caller has to pass a pair that fits together, such as 1 with
// {"F1.1"}.
NativeProductPortEvidenceProjection projectionOf(std::int64_t ports, std::vector<std::string> ids) {
    NativeProductPortEvidenceProjection projection;
    projection.schema = std::string(NativeProductPortEvidenceReader::schema);
    projection.status = std::string(NativeProductPortEvidenceReader::loadedStatus);
    projection.portCount = ports;
    projection.functionIDs = std::move(ids);
    projection.claimBoundary = std::string(NativeProductPortEvidenceReader::claimBoundary);
    return projection;
}

// Either reader failure shows only the unavailability line.
TEST_F(EvidencePanelsTest, RegistryPanelFailureShowsOnlyUnavailability) {
    for (const auto failure :
         {NativeProductPortEvidenceFailure::resourceMissing, NativeProductPortEvidenceFailure::invalidRegistry}) {
        SCOPED_TRACE(std::string(tavrixCaseName(failure)));
        // The constructor takes the same result that read() returns, so a failure wrapped as an
        // exception_ptr puts the panel in its error state without touching the file system.
        ProductPortRegistryPanel panel(std::make_exception_ptr(Error<NativeProductPortEvidenceFailure>(failure)));
        EXPECT_EQ(labelText(panel, "product-ports.unavailable"),
                  QStringLiteral("registry를 읽지 못했습니다. 기능 활성화나 재시도를 시작하지 않았습니다."));
        EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("product-ports.unavailable"))->accessibleName(),
                  QStringLiteral("product-ports.unavailable"));
        // A null lookup shows that the label was never created, which is stronger than finding it
        // empty or hidden.
        EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("product-ports.function-ids")), nullptr);
        EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("product-ports.claim-boundary")), nullptr);
        EXPECT_TRUE(hasLabelText(panel, QStringLiteral("Tavrix 제품 포트 registry")));
    }
    // A read that fails for any reason at all is an error too.
    const auto missing = ProductPortRegistryPanel::read(std::nullopt);
    EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(missing));
}

// One port with one id: the counts, the id alone without separator, the boundary lines.
TEST_F(EvidencePanelsTest, RegistryPanelShowsProjection) {
    ProductPortRegistryPanel one(projectionOf(1, {"F1.1"}));
    EXPECT_TRUE(hasLabelText(one, QStringLiteral("1개 source port · 1개 기능")));
    EXPECT_EQ(labelText(one, "product-ports.function-ids"), QStringLiteral("F1.1"));
    EXPECT_EQ(labelText(one, "product-ports.claim-boundary"),
              QStringLiteral("runtime=false · provider=false · human=false"));
    // fromUtf8 receives a bare pointer here and reads up to a terminating zero, so the constant
    // has to stay zero-terminated.
    EXPECT_TRUE(hasLabelText(one, QString::fromUtf8(NativeProductPortEvidenceReader::claimBoundary.data())));
    EXPECT_EQ(one.findChild<QLabel*>(QStringLiteral("product-ports.unavailable")), nullptr);
    const QFont idFont = one.findChild<QLabel*>(QStringLiteral("product-ports.function-ids"))->font();
    EXPECT_EQ(idFont.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_EQ(idFont.pixelSize(), 10);

    // 64 ports and 1,024 ids, as read from a file, all on the one line in numeric order.
    JSON ports = JSON::array();
    // Ports are written in descending order: pass 0 writes the ids of F63 and pass 63 those of F0.
    // The ids within a port descend as well, so the ascending order expected below cannot come
    // from the file's own order.
    for (int port = 0; port < 64; ++port) {
        JSON ids = JSON::array();
        // Sixteen ids for each of 64 ports give the 1,024 of the count line.
        for (int id = 15; id >= 0; --id)
            ids.push_back("F" + std::to_string(63 - port) + "." + std::to_string(id));
        // Each inner pair starts with a string, so the JSON library builds an object from the
        // outer list, while a one-element list such as {"s"} becomes an array.
        ports.push_back({{"function_ids", ids},
                         {"status", "pass_source_port"},
                         {"sources", {"s"}},
                         {"tests", {"t"}},
                         {"invariants", {"i"}},
                         {"claim_boundary", "c"}});
    }
    const fs::path file = sandbox.work() / "registry.json";
    test::writeFile(file, JSON{{"schema", "tavrix.product_port_evidence.v1"}, {"ports", ports}}.dump());
    // Going through read() covers parsing, ordering and display in one pass, unlike the hand-built
    // projection above.
    ProductPortRegistryPanel full(ProductPortRegistryPanel::read(file));
    EXPECT_TRUE(hasLabelText(full, QStringLiteral("64개 source port · 1024개 기능")));
    const QStringList shown = labelText(full, "product-ports.function-ids").split(QStringLiteral(" · "));
    // The size is asserted, not just expected, because the indexed reads below need a list of at
    // least 16 entries.
    ASSERT_EQ(shown.size(), 1024);
    EXPECT_EQ(shown.front(), QStringLiteral("F0.0"));
    // Index 15 tells numeric order from text order. Sorted as text, F0.10 to F0.15 would come
    // right after F0.1, and index 15 would hold F0.9.
    EXPECT_EQ(shown.at(15), QStringLiteral("F0.15"));
    // Text order would also fail here, since it would place the ids of F9 after those of F63.
    EXPECT_EQ(shown.back(), QStringLiteral("F63.15"));
}

// Before a press: the unchecked rows, the first notice and button 2 disabled; then check,
// judge without read-back, and check again, which clears the verdict.
TEST_F(EvidencePanelsTest, ContractPanelSequence) {
    ContractEvidencePanel panel;
    EXPECT_EQ(rowLabels(panel), (Rows{"계약 binding", "보고 판정", "판정 근거", "행동 경계"}));
    // The boundary row is expected to read the same in every step below, because no press grants
    // any of these four capabilities.
    const std::string boundary = "planning=false · execution=false · provider=false · host_config=false";
    EXPECT_EQ(rowValues(panel), (Rows{"not_checked", "not_run", "not_run", boundary}));
    EXPECT_EQ(panel.notice(), QStringLiteral("계획과 보고는 아직 검사하지 않았습니다."));
    // Asserted because both pointers are dereferenced from here on.
    ASSERT_NE(button(panel, "contract-evidence.check"), nullptr);
    ASSERT_NE(button(panel, "contract-evidence.report-without-readback"), nullptr);
    EXPECT_TRUE(button(panel, "contract-evidence.check")->isEnabled());
    EXPECT_FALSE(button(panel, "contract-evidence.report-without-readback")->isEnabled());
    EXPECT_EQ(button(panel, "contract-evidence.check")->text(), QStringLiteral("1. 계약 binding 검사"));
    EXPECT_NE(panel.findChild<QWidget*>(QStringLiteral("contract-evidence.summary")), nullptr);

    // click() runs the connected slots before it returns, and the rows are compared straight away,
    // so this check has to finish inside the press. Moving it to a worker would require a wait
    // here.
    button(panel, "contract-evidence.check")->click();
    EXPECT_EQ(rowValues(panel), (Rows{"contract_checked · authority=none", "not_run", "not_run", boundary}));
    EXPECT_EQ(panel.notice(), QStringLiteral("계획과 보고의 identity·계약 digest·evidence binding이 일치합니다. 이 "
                                             "결과는 실행 권한이 아닙니다."));
    // This matters for the next step too: click() on a disabled button does nothing, so the
    // verdict rows would stay at not_run.
    EXPECT_TRUE(button(panel, "contract-evidence.report-without-readback")->isEnabled());

    button(panel, "contract-evidence.report-without-readback")->click();
    // The report fills the second and third rows and leaves the binding row from the first press
    // as it was.
    EXPECT_EQ(rowValues(panel), (Rows{"contract_checked · authority=none", "unknown · completion_claim_allowed=false",
                                      "missing_target_readback", boundary}));
    EXPECT_EQ(panel.notice(), QStringLiteral("독립 target readback이 없으므로 상태를 unknown으로 남겼습니다. "
                                             "완료·효과를 주장할 수 없습니다."));

    button(panel, "contract-evidence.check")->click();
    EXPECT_EQ(rowValues(panel), (Rows{"contract_checked · authority=none", "not_run", "not_run", boundary}));
    // The stored verdict has to go as well as its texts; otherwise the panel would hold a
    // judgement made against an earlier check.
    EXPECT_FALSE(panel.verdict().has_value());
}

// Receipt values become row texts only with the exact JSON type; anything else falls back.
TEST_F(EvidencePanelsTest, ContractAndHostSummaries) {
    // One receipt per case is fed to all three helpers, so a case shows how a good field and a bad
    // one fare side by side. In "boolean true" the numeric status reads as "invalid", while the
    // authority and the verdict origin still come through. In "string true" the text "true" does
    // not count as permission and the claim stays false.
    const struct {
        const char* label;
        std::optional<JSON> receipt;
        const char* binding;
        const char* report;
        const char* origin;
    } contract[] = {
        {"absent", std::nullopt, "not_checked", "not_run", "not_run"},
        {"no authority", JSON{{"status", "contract_checked"}}, "contract_checked · authority=unknown",
         "contract_checked · completion_claim_allowed=false", "not_run"},
        {"string true", JSON{{"status", "verified"}, {"completion_claim_allowed", "true"}, {"verdict_origin", 3}},
         "verified · authority=unknown", "verified · completion_claim_allowed=false", "not_run"},
        {"boolean true",
         JSON{{"status", 1},
              {"authority", "none"},
              {"completion_claim_allowed", true},
              {"verdict_origin", "independent_readback"}},
         "invalid · authority=none", "invalid · completion_claim_allowed=true", "independent_readback"},
    };
    for (const auto& row : contract) {
        SCOPED_TRACE(row.label);
        // The helpers are called on the class, without a panel, so odd receipts can be tried that
        // a press would not produce.
        EXPECT_EQ(ContractEvidencePanel::bindingSummary(row.receipt).toStdString(), row.binding);
        EXPECT_EQ(ContractEvidencePanel::reportSummary(row.receipt).toStdString(), row.report);
        EXPECT_EQ(ContractEvidencePanel::verdictOrigin(row.receipt).toStdString(), row.origin);
    }
    // The fallbacks differ from the contract panel's: a status of the wrong type reads "not_run"
    // here, not "invalid", and a missing authority reads "none", not "unknown". The execution and
    // provider parts stay false even when the authority changes to "delegated".
    const struct {
        const char* label;
        std::optional<JSON> receipt;
        Rows values;
    } host[] = {
        {"absent", std::nullopt, {"not_run", "false", "false", "authority=none · execution=false · provider=false"}},
        {"no authority, host_received a string",
         JSON{{"status", "host_metadata_observed"}, {"host_received", "true"}, {"ui_noninterference_verified", 1}},
         {"host_metadata_observed", "false", "false", "authority=none · execution=false · provider=false"}},
        {"booleans true",
         JSON{
             {"status", 2}, {"host_received", true}, {"ui_noninterference_verified", true}, {"authority", "delegated"}},
         {"not_run", "true", "true", "authority=delegated · execution=false · provider=false"}},
    };
    for (const auto& row : host) {
        SCOPED_TRACE(row.label);
        // The four texts are gathered in the order of the panel's rows, so a single comparison
        // covers the whole case.
        EXPECT_EQ((Rows{HostObservationEvidencePanel::observationStatus(row.receipt).toStdString(),
                        HostObservationEvidencePanel::hostReceived(row.receipt).toStdString(),
                        HostObservationEvidencePanel::noninterferenceSummary(row.receipt).toStdString(),
                        HostObservationEvidencePanel::authorityExecutionSummary(row.receipt).toStdString()}),
                  row.values);
    }
}

// The host panel before and after its press, which can be repeated with the same result.
TEST_F(EvidencePanelsTest, HostPanelObserves) {
    HostObservationEvidencePanel panel;
    EXPECT_EQ(rowLabels(panel), (Rows{"관찰 상태", "host 수신", "화면 비간섭", "권한·실행"}));
    EXPECT_EQ(rowValues(panel),
              (Rows{"not_run", "false", "false", "authority=none · execution=false · provider=false"}));
    EXPECT_EQ(panel.notice(),
              QStringLiteral("호스트 event를 받지 않았습니다. fixture metadata만 아직 준비하지 않았습니다."));
    // The second pass starts from the state the first one left, so a press that toggled or
    // accumulated something would fail here. Host receipt stays false after both: the press
    // observes metadata and does not stand for a received event.
    for (int press = 0; press < 2; ++press) {
        button(panel, "host-observation.check")->click();
        EXPECT_EQ(rowValues(panel), (Rows{"host_metadata_observed", "false", "true",
                                          "authority=none · execution=false · provider=false"}));
        EXPECT_EQ(panel.notice(),
                  QStringLiteral("비간섭 metadata만 관찰했습니다. host 수신·provider 효과·실행은 여전히 "
                                 "확인하지 않았습니다."));
    }
    EXPECT_NE(panel.findChild<QWidget*>(QStringLiteral("host-observation.summary")), nullptr);
}

// The summary box and rows of the shared frame: padding, spacing, the 90-point label column
// and the monospaced 10-point face.
TEST_F(EvidencePanelsTest, FrameGeometry) {
    LocalHealthPressureEvidencePanel panel;
    auto* box = panel.findChild<QWidget*>(QStringLiteral("local-health-pressure.summary"));
    // Asserted because the box and its layout are dereferenced below.
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->accessibleName(), QStringLiteral("local-health-pressure.summary"));
    EXPECT_EQ(box->layout()->contentsMargins(), QMargins(16, 16, 16, 16));
    EXPECT_EQ(box->layout()->spacing(), 8);
    // findChildren lists siblings in the order they were added, so front() is the label and back()
    // the value. Creating the value first in a row would swap the two in these checks.
    const auto labels = panel.rows().front()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    // Equal minimum and maximum widths fix the column, so the values of all rows start at the same
    // place whatever the label text.
    EXPECT_EQ(labels.front()->minimumWidth(), 90);
    EXPECT_EQ(labels.front()->maximumWidth(), 90);
    for (const QLabel* label : labels) {
        EXPECT_EQ(label->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        EXPECT_EQ(label->font().pixelSize(), 10);
    }
    // This panel sets no notice, and the frame then reports an empty string.
    EXPECT_EQ(panel.notice(), QString());

    // Wrapping values and registry lines take the width they are given, not a narrow hint.
    ContractEvidencePanel contract;
    // The size is set before show(), and the widths are read after the window is exposed, because
    // child widths are not final until the layout has run.
    contract.resize(1000, 800);
    contract.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&contract));
    // The last row holds the boundary text, the longest value of this panel, and its last label is
    // the value.
    const QLabel* boundary = contract.rows().back()->findChildren<QLabel*>().back();
    // With 16 points of padding on each side and a 90-point label column, at most 878 of the 1,000
    // remain. A wrapping label left at its own size hint would be far narrower than 600.
    EXPECT_GT(boundary->width(), 600);
    ProductPortRegistryPanel registry(projectionOf(1, {"F1.1"}));
    registry.resize(1000, 400);
    registry.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&registry));
    EXPECT_GT(registry.findChild<QLabel*>(QStringLiteral("product-ports.claim-boundary"))->width(), 600);
}

// The skill audit runs on a worker: the fixture file compared with itself passes the path
// preflight with explicit peers; a missing one is blocked; a panel closed meanwhile drops it.
TEST_F(EvidencePanelsTest, SkillPanelAuditsOnWorker) {
    // The file does not exist yet, which is what makes the first press end as blocked.
    const fs::path source = sandbox.root() / "u05-fixture" / "SKILL.md";
    // Held by pointer so that the panel can be destroyed in the middle of a check at the end of
    // the test.
    auto panel = std::make_unique<SkillPeerIdentityEvidencePanel>(source);
    EXPECT_EQ(rowLabels(*panel), (Rows{"검사 상태", "peer 범위", "host load", "행동 경계"}));
    const std::string boundary = "host_skill_slot_written=false · vault_scanned=false";
    EXPECT_EQ(rowValues(*panel), (Rows{"not_run", "not_requested", "unknown", boundary}));

    button(*panel, "skill-peer-identity.check")->click();
    // The press has to raise pending() before click() returns, or this wait would end at once with
    // the rows still at their first values. qWaitFor keeps the event loop turning, which the
    // worker's answer needs to reach the panel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->pending() == 0; }, 10000));
    EXPECT_EQ(rowValues(*panel), (Rows{"blocked", "explicit_arguments_only", "unknown", boundary}));

    // The file appears at the path the panel already holds. The next press passes without a new
    // panel, so the path has to be examined at each press and not once at construction.
    test::writeFile(source, "---\nname: u05\n---\nfixture skill\n");
    button(*panel, "skill-peer-identity.check")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->pending() == 0; }, 10000));
    EXPECT_EQ(rowValues(*panel), (Rows{"pass_path_preflight_only", "explicit_arguments_only", "unknown", boundary}));
    ASSERT_TRUE(panel->result().has_value());
    EXPECT_EQ(panel->result()->at("schema"), "tavrix.skill_peer_identity.v1");

    button(*panel, "skill-peer-identity.check")->click();
    // The panel goes away while its check may still be running.
    panel.reset();
    // Gives the worker time to finish and post its answer. There is no expectation after this: the
    // test passes if delivering that answer does not touch the destroyed panel.
    QTest::qWait(200);
    QCoreApplication::processEvents();
}

// The assessment runs inline: no scan list needs an update and scans read as not available.
TEST_F(EvidencePanelsTest, LocalHealthPanelAssesses) {
    LocalHealthPressureEvidencePanel panel;
    EXPECT_EQ(rowLabels(panel), (Rows{"판정", "scan 입력", "system health", "행동 경계"}));
    const std::string boundary = "process_terminated=false · configuration_written=false";
    EXPECT_EQ(rowValues(panel), (Rows{"not_run", "false", "unknown", boundary}));
    button(panel, "local-health-pressure.check")->click();
    // Compared without a wait, as the press does its work before returning. Just the verdict row
    // changes; the scan and health rows keep their first values.
    EXPECT_EQ(rowValues(panel), (Rows{"needs_update", "false", "unknown", boundary}));
    EXPECT_EQ(panel.packet()->at("schema"), "tavrix.local_health_pressure.v1");

    // JSON("true") is a string holding that word, not parsed JSON. Together with 1 and null it
    // shows that values which look true, or are absent in effect, still read as "false".
    for (const JSON& odd : {JSON("true"), JSON(1), JSON(nullptr)}) {
        SCOPED_TRACE(odd.dump());
        EXPECT_EQ(LocalHealthPressureEvidencePanel::scanAvailability(JSON{{"scan_available", odd}}),
                  QStringLiteral("false"));
    }
    EXPECT_EQ(LocalHealthPressureEvidencePanel::scanAvailability(JSON{{"scan_available", true}}),
              QStringLiteral("true"));
    // A boolean is not an accepted health value, so even an explicit false reads as "unknown" and
    // not as a bad state.
    EXPECT_EQ(LocalHealthPressureEvidencePanel::systemHealth(JSON{{"system_health", false}}),
              QStringLiteral("unknown"));
}

// The four evidence surfaces carry their panels and no placeholder; product-ports shows the
// shipped registry once the worker's read is back.
TEST_F(EvidencePanelsTest, LaunchSurfacesShowPanels) {
    const fs::path root = sandbox.root();
    // Each surface is paired with the object names of its summary box and its button, both of
    // which must exist as soon as make() returns.
    const struct {
        TavrixTestSurface surface;
        std::vector<const char*> identifiers;
    } surfaces[] = {
        {TavrixTestSurface::productPorts(), {"contract-evidence.summary", "contract-evidence.check"}},
        {TavrixTestSurface::hostObservation(), {"host-observation.summary", "host-observation.check"}},
        {TavrixTestSurface::skillPeerIdentity(root), {"skill-peer-identity.summary", "skill-peer-identity.check"}},
        {TavrixTestSurface::localHealthPressure(), {"local-health-pressure.summary", "local-health-pressure.check"}},
    };
    for (const auto& row : surfaces) {
        SCOPED_TRACE(std::string(row.surface.environmentValue()));
        // The unique_ptr takes over the returned widget, so each surface is torn down before the
        // next one is built.
        std::unique_ptr<QWidget> content(TavrixAppLaunchSurface::make(row.surface, {}));
        ASSERT_NE(content, nullptr);
        for (const char* identifier : row.identifiers) {
            EXPECT_NE(content->findChild<QWidget*>(QString::fromLatin1(identifier)), nullptr) << identifier;
        }
        // All descendants are checked by name prefix, so a placeholder nested anywhere inside the
        // surface is caught.
        for (const QWidget* child : content->findChildren<QWidget*>()) {
            EXPECT_FALSE(child->objectName().startsWith(QStringLiteral("tavrix.test-surface.placeholder")))
                << child->objectName().toStdString();
        }
        // This surface is the one built from a path, so the test also checks that the sandbox root
        // reached the panel with the fixture's relative path added.
        if (row.surface.kind == TavrixTestSurface::Kind::skillPeerIdentity) {
            auto* panel = content->findChild<SkillPeerIdentityEvidencePanel*>();
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(panel->source(), root / "u05-fixture" / "SKILL.md");
        }
        if (row.surface.kind == TavrixTestSurface::Kind::productPorts) {
            // The registry part arrives later than the contract panel. A failed read shows the
            // unavailability line and never creates this label, so it ends here as a timeout.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return content->findChild<QLabel*>(QStringLiteral("product-ports.function-ids")) != nullptr; },
                10000));
            // The trailing separator shows that more ids follow the first one.
            EXPECT_TRUE(labelText(*content, "product-ports.function-ids").startsWith(QStringLiteral("F1.1 · ")));
            EXPECT_EQ(labelText(*content, "product-ports.claim-boundary"),
                      QStringLiteral("runtime=false · provider=false · human=false"));
        }
    }
}

// The registry is read off the GUI thread: while the read is held up the event loop keeps
// turning and the contract panel is already there; a FIFO at the name ends in the
// unavailability line instead of a hang.
TEST_F(EvidencePanelsTest, RegistryReadNeverBlocksGuiThread) {
    // Opening a FIFO for reading normally blocks until a writer appears, and no writer ever comes
    // here. The test can therefore finish only if the reader turns the file down without waiting
    // on it.
    const fs::path fifo = sandbox.work() / "product-port-evidence.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Shared with the worker, which may outlive this test's frame by a moment.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Set by the worker once the lookup has begun, so the checks below run while the read is known
    // to be held, not before it has started.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    // A failed ASSERT returns from the test early. The destructor sets the flag on that way out
    // too; without it the worker would go on polling for good.
    const struct ReleaseOnExit {
        std::shared_ptr<std::atomic<bool>> flag;
        ~ReleaseOnExit() { *flag = true; }
    } releaseOnExit{release};
    TavrixAppLaunchSurface::Options options;
    // The captures are copies: two shared pointers and the path. Nothing refers to the test's
    // stack, so the lookup can still run after the test has returned.
    options.productPortRegistry = [release, entered, fifo]() -> std::optional<fs::path> {
        *entered = true;
        // Holds the read until the test lets go, polling every 5 milliseconds.
        while (!*release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return fifo;
    };
    // Reaching the next line is itself a check: the flag is set further down on this thread, so a
    // lookup made inside make() would never return.
    std::unique_ptr<QWidget> content(TavrixAppLaunchSurface::make(TavrixTestSurface::productPorts(), {}, options));
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered->load(); }, 30'000));
    // The read is held on its worker; the GUI thread (this one) is here and runs queued calls.
    EXPECT_TRUE(test::eventLoopTurns());
    // While the read is held the contract panel exists and the registry panel does not, so the
    // surface does not wait for the registry before showing the rest.
    EXPECT_NE(content->findChild<ContractEvidencePanel*>(), nullptr);
    EXPECT_EQ(content->findChild<ProductPortRegistryPanel*>(), nullptr);
    *release = true;
    // The registry panel is created once the outcome is back, for a failure as well as for a
    // success, so its appearance marks the end of the read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return content->findChild<ProductPortRegistryPanel*>() != nullptr; }, 10000));
    EXPECT_EQ(labelText(*content, "product-ports.unavailable"),
              QStringLiteral("registry를 읽지 못했습니다. 기능 활성화나 재시도를 시작하지 않았습니다."));
}

} // namespace
} // namespace tavrix::EvidencePanelsTests
