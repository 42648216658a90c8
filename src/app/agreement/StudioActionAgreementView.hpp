#pragma once
// The action agreement sheet's content: a header with close and reload, one status line, the
// request list of the model's folder and the detail column (the workflow strip, then the request
// form while nothing is selected, or the deliberation and edit tabs of the selected request).
// Every read and write goes through StudioActionAgreementModel; the one thing the sheet writes
// elsewhere is the Studio composer's draft, when "디스패치 실행" hands an agreed request over.
// Nothing here starts an action or creates a permission.
//
// Keys: Ctrl+S saves, Ctrl+R reloads (not while a read runs), Ctrl+Return agrees, Escape closes.
// The list and the detail column are rebuilt from the model when its list, selection or folder
// changes and when the tab or the theme changes; the form's fields follow the model's texts both
// ways without a rebuild.

#include "app/kit/StudioViewKit.hpp"
#include "runtime/agreement/NativeActionAgreementSnapshot.hpp"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace tavrix {

class StudioActionAgreementModel;
class StudioConversations;
class StudioNavigation;

class StudioActionAgreementView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "action-agreement.sheet";

    enum class DetailTab { deliberation, edit };
    [[nodiscard]] static QString tabTitle(DetailTab tab);

    // `conversations` receives the handed-over draft as the prompt for the composer, and
    // `navigation` then shows the conversation screen; each may outlive the view or not, or be
    // absent (nothing is handed over).
    StudioActionAgreementView(StudioActionAgreementModel& model, StudioConversations* conversations,
                              StudioNavigation* navigation, QWidget* parent = nullptr);

    [[nodiscard]] DetailTab selectedTab() const { return selectedTab_; }
    void setSelectedTab(DetailTab tab);

    // The text of the status line's colour rule: fail for "실패" or "못했", else textSecondary.
    [[nodiscard]] static QColor feedbackColor(const QString& message);
    // A request row's fill and border.
    [[nodiscard]] static QColor rowFill(bool selected);
    [[nodiscard]] static QColor rowBorder(bool selected);
    // "수정안 <revision> · <status>".
    [[nodiscard]] static QString rowDetail(const NativeActionAgreementSnapshot& snapshot);
    // "• "-prefixed lines, or `empty` for no entries.
    [[nodiscard]] static QString lines(const std::vector<std::string>& entries, const QString& empty);
    [[nodiscard]] static QString participantLabel(const NativeActionAgreementParticipant& participant,
                                                  const QString& selectedActor);
    [[nodiscard]] static QString decisionLabel(const std::string& decision);
    [[nodiscard]] static QString agreementLabel(const std::string& bindingSummary);
    [[nodiscard]] static QString executionText(const std::string& executionSummary);
    // The participant's decision on the snapshot's revision, if any.
    [[nodiscard]] static const NativeActionAgreementDecision*
    currentDecision(const NativeActionAgreementSnapshot& snapshot, const std::string& participantID);
    // The composer draft "디스패치 실행" writes in front of `draft`.
    [[nodiscard]] static QString handoffDraft(const NativeActionAgreementSnapshot& snapshot,
                                              const QString& selectedActor, const QString& draft);

  Q_SIGNALS:
    // Close the sheet (close button, Escape, handoff).
    void dismissRequested();

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* header();
    QWidget* feedbackStatus();
    QWidget* requestList();
    QWidget* requestRow(const NativeActionAgreementSnapshot& snapshot);
    QWidget* detail();
    QWidget* workflow();
    QWidget* workflowStep(int number, const QString& title, bool active);
    QWidget* summary(const NativeActionAgreementSnapshot& snapshot);
    QWidget* revisionNotice(const NativeActionAgreementSnapshot& snapshot);
    QWidget* form();
    QWidget* formHeader();
    QWidget* ownerPair();
    QWidget* tabPicker();
    QWidget* inputRow(const QString& label, const QString& prompt, bool disabled,
                      const QString& (StudioActionAgreementModel::*get)() const,
                      void (StudioActionAgreementModel::*set)(const QString&),
                      void (StudioActionAgreementModel::*changed)());
    QWidget* textArea(const QString& label, const QString& prompt,
                      const QString& (StudioActionAgreementModel::*get)() const,
                      void (StudioActionAgreementModel::*set)(const QString&),
                      void (StudioActionAgreementModel::*changed)());
    QWidget* listArea(const QString& label, const QString& prompt,
                      const QString& (StudioActionAgreementModel::*get)() const,
                      void (StudioActionAgreementModel::*set)(const QString&),
                      void (StudioActionAgreementModel::*changed)());
    QWidget* summaryField(const QString& label, const QString& value);
    QWidget* statusLine(const QString& label, const QString& detail);
    QWidget* feedbackSection(const NativeActionAgreementSnapshot& snapshot);
    QWidget* actorPicker(const NativeActionAgreementSnapshot& snapshot);
    QWidget* decisionSection(const NativeActionAgreementSnapshot& snapshot);
    QWidget* participantDecisions(const NativeActionAgreementSnapshot& snapshot);
    QWidget* handoffSection(const NativeActionAgreementSnapshot& snapshot);
    QWidget* sectionCard(QWidget* content);
    QWidget* disclosure(const QString& title, QWidget* content);
    QLabel* label(const QString& text, qreal size, int weight, QColor (*token)(), bool wrap = true);

    void save();
    void handOff();
    void syncStatus();
    void fitStatus();
    void syncLoading();
    void rebuildList();
    void rebuildDetail();
    void restyle();

    QPointer<StudioActionAgreementModel> model_;
    QPointer<StudioConversations> conversations_;
    QPointer<StudioNavigation> navigation_;
    DetailTab selectedTab_ = DetailTab::deliberation;
    QPushButton* reload_ = nullptr;
    QLabel* symbol_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* statusBox_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QLabel* folder_ = nullptr;
    QScrollArea* detailScroll_ = nullptr;
    // The request id and tab the detail column shows, so a rebuild of the same keeps its place.
    QString shownDetail_;
    // The widgets that live as long as the view follow the theme through tints_.
    StudioViewKit::Tints tints_;
    bool tracking_ = true;
};

} // namespace tavrix
