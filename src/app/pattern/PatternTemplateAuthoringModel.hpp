#pragma once
// The state of the pattern template authoring page and its operations: the template form and its
// registration in the local pattern catalog, the procedure card being imported (inspected, then
// saved as an unadopted candidate) and the list of stored procedure-card candidates.
//
// The catalog lives in the default folder (<data root>/pattern-catalog) unless a folder is given.
// Registering a template, saving a card and reading the stored cards run on the shared worker
// pool, each coming back in one queued call (dropped once the model is gone); the GUI thread never
// waits on the catalog's files or lock. Inspecting a card is pure and runs inline. Every state
// change emits `changed`. GUI thread only.

#include "app/pattern/ProcedureCardImportDraft.hpp"

#include <QObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

namespace tavrix {

class PatternTemplateAuthoringModel final : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* registeredSuffix = "'이 로컬 카탈로그에 성공적으로 등록되었습니다.";
    static constexpr const char* cardSavedMessage = "미채택 후보로 저장했습니다. 실행하거나 승격하지 않았습니다.";
    static constexpr const char* registerFailedPrefix = "템플릿 등록 실패: ";
    static constexpr const char* inspectFailedPrefix = "카드 검사 실패: ";
    static constexpr const char* saveFailedPrefix = "후보 저장 실패: ";
    static constexpr const char* readFailedPrefix = "저장된 후보를 읽지 못했습니다: ";

    // The form's text fields.
    enum class Field {
        templateID,
        intent,
        cueSchema,
        actionScript,
        stopRules,
        verifier,
        sanitizedExample,
        promotionRule
    };

    explicit PatternTemplateAuthoringModel(std::optional<std::filesystem::path> catalogFolder = std::nullopt,
                                           QObject* parent = nullptr);

    // A multi-line field as a list: split at every line feed and comma (a CR LF pair is one
    // character and splits nothing), each piece trimmed of white space and line breaks, empty
    // pieces dropped, duplicates kept.
    [[nodiscard]] static QStringList parseLines(const QString& text);
    // "case(payload)" of a catalog failure: a text payload quoted, a list as ["a", "b"], a case
    // without payload its bare name; any other error its what().
    [[nodiscard]] static QString describe(const std::exception& error);

    [[nodiscard]] const QString& field(Field which) const;
    void setField(Field which, const QString& value);
    [[nodiscard]] bool localAdaptationRequired() const noexcept { return localAdaptationRequired_; }
    void setLocalAdaptationRequired(bool on);
    // The input a registration sends: the single-line fields trimmed of spaces and tabs, the
    // multi-line ones through parseLines, template type "pattern_template".
    [[nodiscard]] NativePatternTemplateAuthoringInput authoringInput() const;

    [[nodiscard]] bool busy() const noexcept { return busy_; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const noexcept { return errorMessage_; }
    [[nodiscard]] const std::optional<QString>& successMessage() const noexcept { return successMessage_; }
    [[nodiscard]] const std::optional<NativePatternTemplateEntry>& savedTemplate() const noexcept {
        return savedTemplate_;
    }
    [[nodiscard]] const ProcedureCardImportDraft& procedureDraft() const noexcept { return draft_; }
    [[nodiscard]] const std::vector<NativePatternTemplateEntry>& storedProcedureCards() const noexcept {
        return storedCards_;
    }
    [[nodiscard]] const std::optional<QString>& procedureReadError() const noexcept { return readError_; }
    [[nodiscard]] bool procedureExpanded() const noexcept { return procedureExpanded_; }
    void setProcedureExpanded(bool on);
    [[nodiscard]] bool readbackExpanded() const noexcept { return readbackExpanded_; }
    void setReadbackExpanded(bool on);

    [[nodiscard]] bool canRegister() const;
    [[nodiscard]] bool canInspect() const;
    [[nodiscard]] bool canSaveCard() const { return !busy_ && draft_.preview().has_value(); }

    // The card editor's text changed: the preview and both banners go.
    void setProcedureText(const QString& text);

    void saveTemplate();
    void fillSample();
    void clearForm();
    void inspectCard();
    void saveCard();
    void cancelInspection();
    void reloadProcedureCards();

  Q_SIGNALS:
    void changed();

  private:
    std::optional<std::filesystem::path> catalogFolder_;
    QString fields_[8];
    bool localAdaptationRequired_ = true;
    bool busy_ = false;
    std::optional<QString> errorMessage_;
    std::optional<QString> successMessage_;
    std::optional<NativePatternTemplateEntry> savedTemplate_;
    ProcedureCardImportDraft draft_;
    std::vector<NativePatternTemplateEntry> storedCards_;
    std::optional<QString> readError_;
    bool procedureExpanded_ = false;
    bool readbackExpanded_ = false;
    // Each reload's number; an older answer is not applied over a newer one.
    unsigned reloadGeneration_ = 0;
};

} // namespace tavrix
