#pragma once
// What the conversation page's approval panel, skill strip, turn bubbles and check-in ribbon
// read of the Studio store and ask of it. The views hold a reference to one model, redraw on
// `changed()` and call its operations on the GUI thread only; they never reach the store
// directly, so a recording model stands in for it in tests.
//
// StudioStoreConversationModel binds one to TavrixStudioStore: the approval, the attached skill,
// the notice, the busy flag and the check-in summary are read from the store and its operations
// run there; the toast, which the store does not carry, comes from a hook its owner sets (a set
// check-in hook takes the store's place).

#include "app/store/TavrixStudioStore.hpp"
#include "runtime/broker/NativeTaskExecutionApprovalScope.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class StudioConversationModel : public QObject {
    Q_OBJECT
  public:
    // The pending command-line run as the approval panel shows it.
    struct Approval {
        std::string id;          // unique per prepared approval
        std::string requestText; // the complete input to be sent, UTF-8
        NativeTaskExecutionApprovalScope scope;
        bool hasPriorStages = false;
        std::optional<NativeSkillCatalog::Selection> skillSelection;

        friend bool operator==(const Approval&, const Approval&) = default;
    };

    struct CheckinService {
        std::string name;
        std::string status;
        bool isReady = false;
        std::string detail;

        friend bool operator==(const CheckinService&, const CheckinService&) = default;
    };

    // The running application and its local services, as the check-in ribbon shows them.
    struct CheckinSummary {
        std::int32_t pid = 0;
        std::string uptimeFormatted;
        std::string buildVersion;
        std::vector<CheckinService> services;

        friend bool operator==(const CheckinSummary&, const CheckinSummary&) = default;
    };

    using QObject::QObject;

    [[nodiscard]] virtual std::optional<Approval> pendingExecutionApproval() const = 0;
    [[nodiscard]] virtual std::optional<std::string> executionNotice() const = 0;
    [[nodiscard]] virtual std::optional<NativeSkillCatalog::Selection> selectedSkillBinding() const = 0;
    [[nodiscard]] virtual bool isExecuting() const = 0;
    [[nodiscard]] virtual std::optional<CheckinSummary> checkinAlertSummary() const = 0;

    // True when the run (or the waiting strategy stage) started; the views ignore it.
    virtual bool approvePendingExecutionApproval(const std::string& approvalID) = 0;
    virtual void cancelPendingExecutionApproval() = 0;
    // False while executing or while an approval is pending; the views ignore it.
    virtual bool clearSelectedSkill() = 0;
    virtual void setActiveToastMessage(std::optional<std::string> message) = 0;
    virtual void refreshLiveCheckinSummary() = 0;
    // True when the prompt was accepted; the views ignore it.
    virtual bool submitPrompt(const std::string& prompt) = 0;

  Q_SIGNALS:
    void changed();
};

class StudioStoreConversationModel final : public StudioConversationModel {
    Q_OBJECT
  public:
    // Values and operations from elsewhere. An absent toast does nothing; absent check-in hooks
    // read and refresh the store's summary.
    struct Hooks {
        std::function<std::optional<CheckinSummary>()> checkinAlertSummary;
        std::function<void(std::optional<std::string>)> setActiveToastMessage;
        std::function<void()> refreshLiveCheckinSummary;
    };

    StudioStoreConversationModel(TavrixStudioStore& store, Hooks hooks, QObject* parent = nullptr);

    // The store's pending approval as the panel shows it: its id, the exact request text, the
    // scope, whether earlier strategy stages ran and the attached skill. An approval without a
    // bound scope has nothing to show.
    [[nodiscard]] std::optional<Approval> pendingExecutionApproval() const override;
    [[nodiscard]] std::optional<std::string> executionNotice() const override;
    [[nodiscard]] std::optional<NativeSkillCatalog::Selection> selectedSkillBinding() const override;
    [[nodiscard]] bool isExecuting() const override;
    [[nodiscard]] std::optional<CheckinSummary> checkinAlertSummary() const override;

    bool approvePendingExecutionApproval(const std::string& approvalID) override;
    void cancelPendingExecutionApproval() override;
    bool clearSelectedSkill() override;
    void setActiveToastMessage(std::optional<std::string> message) override;
    void refreshLiveCheckinSummary() override;
    bool submitPrompt(const std::string& prompt) override;

    // For owners whose hooks publish values the store does not signal.
    void notifyChanged() { Q_EMIT changed(); }

  private:
    TavrixStudioStore& store_;
    Hooks hooks_;
};

} // namespace tavrix
