#pragma once
// The Studio top bar's way into the action agreements: a plain button "추가 요청 협의" that
// opens the agreement sheet as a window-modal dialog. The entry owns its model for its whole
// life, so the folder, the list, the selection, the form and the last message survive closing
// and reopening; each opening makes a new sheet on the deliberation tab.

#include <QPointer>
#include <QPushButton>

class QDialog;

namespace tavrix {

class StudioActionAgreementModel;
class StudioActionAgreementView;
class StudioConversations;
class StudioNavigation;

class StudioActionAgreementEntry : public QPushButton {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "action-agreement.open";
    static constexpr const char* dialogIdentifier = "action-agreement.dialog";

    // Takes `model` over (a model on the default folder when none is given); `conversations`
    // receives a handed-over draft and `navigation` shows it (StudioActionAgreementView).
    StudioActionAgreementEntry(StudioActionAgreementModel* model, StudioConversations* conversations,
                               StudioNavigation* navigation, QWidget* parent = nullptr);
    // An open sheet goes with the entry (it would have no model left).
    ~StudioActionAgreementEntry() override;

    [[nodiscard]] StudioActionAgreementModel& model() const { return *model_; }
    [[nodiscard]] bool isPresented() const { return sheet_ != nullptr; }
    [[nodiscard]] QDialog* sheet() const { return sheet_.data(); }

    void present();
    void dismiss();

  private:
    void restyle();

    StudioActionAgreementModel* model_;
    QPointer<StudioConversations> conversations_;
    QPointer<StudioNavigation> navigation_;
    QPointer<QDialog> sheet_;
};

} // namespace tavrix
