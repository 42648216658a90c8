#pragma once
// The Studio's right-hand inspector: a column as wide as the store's inspectorWidth with four
// tab buttons over the chosen tab's content. The chosen tab is the store's activeInspectorTab;
// a tab's content is built anew each time another tab is chosen (so the concept tab's term field
// starts empty), and the tabs show the shared store and the given connotation engine.
//
//   지식  KnowledgeMapInspectorTab   the knowledge graph's nodes; the selected one's content, a
//                                    JSON copy and a deliberation request
//   개념  ConnotationInspectorTab    dictionary lookup that keeps unknown terms as review
//                                    candidates, the engine's particles as chips, the selected
//                                    particle's five knowledge boxes and its JSON copy
//   기록  RealtimeLedgerInspectorTab not connected: a title and a notice
//   근거  DpeFactInspectorTab        the inspected saved task's canonical record and what was
//                                    verified about it, artifact receipts; else a notice in a box
//
// Copies clear the clipboard, then set one plain text. GUI thread only; nothing here waits on a
// file or a lock (the concept tab's lookups run on the engine's worker).

#include "app/kit/StudioViewKit.hpp"
#include "app/store/StudioKnowledgeGraph.hpp"
#include "app/store/StudioTypes.hpp"
#include "runtime/dictionary/ConnotationParticle.hpp"
#include "runtime/studio/NativeStudioTaskRecord.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tavrix {

class TavrixConnotationEngine;
class TavrixStudioStore;

// The node as the knowledge tab copies it: twelve lines of a fixed template, keys in the order
// id, what, how, when_why, externalizability {elicit, represent, transfer, reproduce}; texts
// escaped as JSON strings ("/" left as is), scores in decimal, no line break at the end.
[[nodiscard]] std::string knowledgeNodeJSON(const KnowledgeNode& node);
// The last piece of a source path split at "/" (the whole path without one; "" after a final "/").
[[nodiscard]] std::string knowledgeSourceFileName(const std::string& sot);

// The particle as the concept tab copies it: eight text members (cognitive, conditional,
// declarative, dictionary_status ("legacy" when absent), procedural, sha256, source_context,
// term), pretty-printed with sorted keys and "/" written "\/"; nothing when it cannot be written.
[[nodiscard]] std::optional<std::string> connotationClipboardJSON(const ConnotationParticle& particle);
// "SHA-256: " + the digest's first 12 characters + "…".
[[nodiscard]] QString connotationDigestFooter(const std::string& sha256Hash);
// What a knowledge box shows: the content, or "아직 등록된 내용이 없습니다." when it is blank.
[[nodiscard]] QString connotationBoxText(const std::string& content);
// The purpose box's content: purposeRationale, or its fixed text when that is empty.
[[nodiscard]] std::string connotationPurposeContent(const std::string& purposeRationale);
// The cognitive box's content: cognitive, or its fixed text when that is empty.
[[nodiscard]] std::string connotationCognitiveContent(const std::string& cognitive);

class KnowledgeMapInspectorTab : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.inspector.knowledge";
    static constexpr const char* nodeIdentifierPrefix = "tavrix.studio.inspector.knowledge.node.";
    static constexpr const char* copyIdentifier = "tavrix.studio.inspector.knowledge.copy";
    static constexpr const char* deliberateIdentifier = "tavrix.studio.inspector.knowledge.deliberate";
    static constexpr const char* emptyIdentifier = "tavrix.studio.inspector.knowledge.empty";
    static constexpr const char* title = "지식 지도";
    static constexpr const char* hint = "노드를 선택하세요";
    static constexpr const char* emptySymbol = "🕸️";
    static constexpr const char* emptyHint = "노드를 선택하면 내용과 활용 가능성을 볼 수 있습니다.";
    static constexpr const char* contentTitle = "지식 내용";
    static constexpr const char* measurementTitle = "활용 가능성";
    static constexpr const char* measurementNotice = "측정 결과가 연결되지 않았습니다.";
    static constexpr const char* copyTitle = "JSON 복사";
    static constexpr const char* deliberateTitle = "숙의 요청";
    static constexpr const char* deliberationPrefix = "노드 심층 분석 요청: ";
    static constexpr int listHeight = 180;

    explicit KnowledgeMapInspectorTab(TavrixStudioStore& store, QWidget* parent = nullptr);

    // Node rows in list order.
    [[nodiscard]] QList<QAbstractButton*> nodeRows() const;
    // The selected node's detail (null without a selection).
    [[nodiscard]] QWidget* detail() const { return detail_; }

  private:
    void rebuildRows();
    void markRows();
    void rebuildDetail();
    [[nodiscard]] QWidget* makeDetail(const KnowledgeNode& node);
    void copy(const KnowledgeNode& node);
    void deliberate(const KnowledgeNode& node);

    QPointer<TavrixStudioStore> store_;
    StudioViewKit::Tints tints_;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowLayout_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QPointer<QWidget> detail_;
};

class ConnotationChipGrid;

class ConnotationInspectorTab : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.inspector.connotation";
    static constexpr const char* fieldIdentifier = "studio.dictionary.term";
    static constexpr const char* lookupIdentifier = "studio.dictionary.lookup-or-save";
    static constexpr const char* feedbackIdentifier = "studio.dictionary.persistence-feedback";
    static constexpr const char* detailIdentifier = "studio.dictionary.particle";
    static constexpr const char* footerIdentifier = "studio.dictionary.particle.sha256";
    static constexpr const char* copyIdentifier = "studio.dictionary.particle.copy";
    static constexpr const char* title = "공통 사전과 검토 후보";
    static constexpr const char* subtitle = "등록된 정의를 읽고, 미정의 용어는 검토 후보로 저장합니다.";
    static constexpr const char* badge = "후보는 검토 필요";
    static constexpr const char* placeholder = "조회하거나 후보로 남길 용어 (예: RPD, DPE)";
    static constexpr const char* lookupTitle = "조회·후보 저장";
    static constexpr const char* copyTitle = "4D JSON 복사";
    static constexpr const char* manualContext = "Inspector Manual Input";

    explicit ConnotationInspectorTab(TavrixConnotationEngine& engine, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* field() const { return field_; }
    [[nodiscard]] QAbstractButton* lookupButton() const { return lookup_; }
    [[nodiscard]] ConnotationChipGrid* chipGrid() const { return grid_; }
    [[nodiscard]] QScrollArea* scrollArea() const { return scroll_; }
    // The selected particle's detail (null without one).
    [[nodiscard]] QWidget* detail() const { return detail_; }

    // The button's and the field's action: an empty field does nothing; otherwise the engine
    // looks the text up as typed, and when the answer comes a saved or read term empties the
    // field (unless it was edited meanwhile) while an unsaved one stays for another try.
    void lookUp();

  private:
    void refreshFeedback();
    void rebuildDetail();
    [[nodiscard]] QWidget* makeDetail(const ConnotationParticle& particle);

    QPointer<TavrixConnotationEngine> engine_;
    StudioViewKit::Tints tints_;
    QScrollArea* scroll_ = nullptr;
    QLineEdit* field_ = nullptr;
    QAbstractButton* lookup_ = nullptr;
    QLabel* feedback_ = nullptr;
    ConnotationChipGrid* grid_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QPointer<QWidget> detail_;
};

// The engine's particles as chips in adaptive columns (at least 62 wide, 4 apart, rows 4 apart),
// as tall as all rows; only the chips of rows inside the watched viewport (and one row beyond)
// exist as buttons. A chip's button is named "studio.dictionary.chip.<index>".
class ConnotationChipGrid : public QWidget {
    Q_OBJECT
  public:
    static constexpr int minimumChipWidth = 62;
    static constexpr int spacing = 4;

    ConnotationChipGrid(TavrixConnotationEngine& engine, QWidget* parent = nullptr);

    // The scroll area's viewport whose visible part decides which chips are built.
    void watch(QWidget* viewport);
    // Builds the chips now visible and drops the others.
    void updateChips();
    // The same, once, when control returns to the event loop.
    void scheduleUpdate();
    [[nodiscard]] int columnCount() const;
    [[nodiscard]] int chipHeight() const;
    // The chip buttons built now, by particle index.
    [[nodiscard]] const std::map<int, QPointer<QAbstractButton>>& builtChips() const { return chips_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void particlesChanged();
    void markSelection();
    [[nodiscard]] QRect cell(int index) const;
    [[nodiscard]] int neededHeight(int width) const;

    TavrixConnotationEngine& engine_;
    QPointer<QWidget> viewport_;
    std::map<int, QPointer<QAbstractButton>> chips_;
    bool updateQueued_ = false;
};

class RealtimeLedgerInspectorTab : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.inspector.ledger";
    static constexpr const char* title = "원장 상태";
    static constexpr const char* notice = "현재 원장 검증 결과가 연결되지 않았습니다.";

    // The evidence rows of the selected (else the newest) saved task, as the store last read
    // them ("tavrix.studio.inspector.ledger.row.<n>"); the notice while the store has none.
    // Follows the store's flows.
    explicit RealtimeLedgerInspectorTab(TavrixStudioStore* store = nullptr, QWidget* parent = nullptr);

  private:
    void rebuild();

    QPointer<TavrixStudioStore> store_;
    QVBoxLayout* rows_ = nullptr;
    StudioViewKit::Tints tints_;
};

class DpeFactInspectorTab : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.inspector.sot";
    static constexpr const char* title = "정본과 검증";
    static constexpr const char* notice = "현재 검증 결과와 정본 경로가 연결되지 않았습니다.";
    static constexpr const char* sourceIdentifier = "tavrix.studio.inspector.sot.source";
    static constexpr const char* pathIdentifier = "tavrix.studio.inspector.sot.path";
    static constexpr const char* verificationIdentifier = "tavrix.studio.inspector.sot.verification";
    static constexpr const char* rowIdentifierPrefix = "tavrix.studio.inspector.sot.row.";
    static constexpr const char* sourceTitle = "정본";
    static constexpr const char* verificationTitle = "검증";
    // The rows of a saved task's flow that say what was checked about it.
    static constexpr std::array<std::string_view, 11> verificationLabels{
        "연결 계약", "종료 코드",      "입력 SHA-256", "전달 요청 SHA-256", "보고서 SHA-256", "증거 조회",
        "증거 출처", "실행 요청 결속", "실행 관찰",    "종료 관찰",         "목표 검증"};

    // For the selected (else the newest) saved task: its canonical record (the session file
    // named from the data root, the task and its state, the answer's digest) and what was
    // verified about it (the local receipt's checks, the flow's verification rows), in boxes
    // "…sot.source" and "…sot.verification"; then the artifact verification receipts the store
    // holds, one box per role ("tavrix.studio.inspector.sot.receipt.<role>"). The notice while
    // there is neither. Follows the store's flows and receipts.
    explicit DpeFactInspectorTab(TavrixStudioStore* store = nullptr, QWidget* parent = nullptr);

    // The verification lines shown for a flow and its saved task (null when the store no
    // longer holds it): "label: value", the receipt's checks first.
    [[nodiscard]] static std::vector<std::string> verificationLines(const NativeStudioTaskRecord* record,
                                                                    const InteractionFlowRecord& flow);

  private:
    void rebuild();

    QPointer<TavrixStudioStore> store_;
    QVBoxLayout* rows_ = nullptr;
    StudioViewKit::Tints tints_;
};

class StudioInspectorView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.inspector";
    static constexpr const char* tabIdentifierPrefix = "tavrix.studio.inspector.tab.";

    StudioInspectorView(TavrixStudioStore& store, TavrixConnotationEngine& engine, QWidget* parent = nullptr);

    [[nodiscard]] static QString label(StudioInspectorTab tab);
    // The tab buttons in order (knowledge, connotation, ledger, sot).
    [[nodiscard]] const std::vector<QAbstractButton*>& tabButtons() const { return tabs_; }
    // The content shown now.
    [[nodiscard]] QWidget* content() const { return content_; }
    [[nodiscard]] StudioInspectorTab shownTab() const { return shownTab_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void showTab();

    QPointer<TavrixStudioStore> store_;
    TavrixConnotationEngine& engine_;
    std::vector<QAbstractButton*> tabs_;
    QWidget* leadingLine_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QPointer<QWidget> content_;
    StudioInspectorTab shownTab_ = StudioInspectorTab::knowledge;
};

} // namespace tavrix
