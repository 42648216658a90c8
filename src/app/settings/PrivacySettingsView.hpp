#pragma once
// The privacy page (company-data protection) of the settings window, shown on the aiServices
// page: the protection mode as three radio buttons, the protection feedback, three disclosure
// groups that start closed (A: local and brevonn server models, the login, the test prompt;
// B: the protected values; C: substitution and restoration on this device) and a button that
// reads the stored settings again. Every control is one call of PrivacySettingsModel; the login
// button and its caption follow AuthManager. Hiding the page clears the preview. The panel's
// colours follow the stored theme, again after each switch.
//
// Object names: "settings.privacy.mode", "settings.privacy.feedback" and
// "settings.privacy.save-values" as named; every other control "settings.privacy." + its name
// (see the identifiers below). GUI thread only.

#include "app/settings/PrivacySettingsModel.hpp"

#include <QPointer>
#include <QWidget>
#include <memory>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tavrix {

class AuthManager;

class PrivacySettingsView : public QWidget {
    Q_OBJECT

  public:
    static constexpr const char* identifier = "settings.privacy";
    // Says what "zendry" and "brevonn" are, once, under the protection note.
    static constexpr const char* serviceNamesNote =
        "zendry는 Tavrix 계정으로 로그인해 모델 계정에 이어 주는 중계 서비스이고, brevonn은 그 서비스가 직접 운영하는 "
        "서버 모델입니다.";

    // Without a model: one over the default privacy settings file, the built-in client and the
    // standard user defaults. Without a login manager: AuthManager::shared().
    explicit PrivacySettingsView(PrivacySettingsModel* model = nullptr, AuthManager* auth = nullptr,
                                 QWidget* parent = nullptr);

    [[nodiscard]] PrivacySettingsModel& model() const { return *model_; }
    // The page's token provider: the access token while the login is live, else nothing.
    [[nodiscard]] PrivacySettingsModel::TokenProvider tokenProvider() const;
    // "brevonn · " + the host of the proxy service's origin.
    [[nodiscard]] static QString serverHeading(const std::string& issuer);

  protected:
    void hideEvent(QHideEvent* event) override;

  private:
    // The panel's ground, text and secondary captions in the colours of the theme stored now.
    void applyColours();
    QWidget* makeDisclosure(QVBoxLayout* column, const QString& name, const QString& title, QWidget* content);
    QWidget* makeModelsSection();
    QWidget* makeValuesSection();
    QWidget* makeCheckSection();
    void refresh();
    void refreshAuth();

    QPointer<PrivacySettingsModel> model_;
    QPointer<AuthManager> auth_;

    QButtonGroup* modes_ = nullptr;
    QLabel* feedback_ = nullptr;
    QPushButton* discoverLocal_ = nullptr;
    QWidget* localModels_ = nullptr;
    QPushButton* login_ = nullptr;
    QPushButton* discoverServer_ = nullptr;
    QLabel* loginCaption_ = nullptr;
    QWidget* brevonnModels_ = nullptr;
    QWidget* serverControls_ = nullptr;
    QComboBox* serverConnection_ = nullptr;
    QLineEdit* serverModel_ = nullptr;
    QLabel* connectionFeedback_ = nullptr;
    QLabel* selected_ = nullptr;
    QPlainTextEdit* prompt_ = nullptr;
    QPushButton* send_ = nullptr;
    QLabel* reply_ = nullptr;
    QPlainTextEdit* values_ = nullptr;
    QPlainTextEdit* source_ = nullptr;
    QWidget* result_ = nullptr;
    QLabel* protectedText_ = nullptr;
    QPlainTextEdit* protectedReply_ = nullptr;
    QLabel* restoredText_ = nullptr;
    std::vector<std::string> shownLocal_, shownBrevonn_;
    std::vector<PrivacyServerConnection> shownConnections_;
};

} // namespace tavrix
