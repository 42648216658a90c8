#pragma once
// The block that describes one selected skill: heading with its name and source, the path of
// its SKILL.md, that file's SHA-256, the skill's id, and a note on what the attachment means.
// It only shows the selection it is given; it reads no file and computes no digest. Every line
// wraps and can be selected.
//
// Object names: "tavrix.skill-selection.path", ".sha256" and ".id" for rows 2 to 4.

#include "app/kit/StudioViewKit.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"

#include <QString>
#include <QWidget>

class QLabel;

namespace tavrix {

class StudioSkillSourceDetails : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* pathIdentifier = "tavrix.skill-selection.path";
    static constexpr const char* sha256Identifier = "tavrix.skill-selection.sha256";
    static constexpr const char* idIdentifier = "tavrix.skill-selection.id";
    static constexpr const char* noteText =
        "첨부와 이 해시는 SKILL.md 선택 정보입니다. 전체 참조의 현재 내용과 지원 경로는 실행 준비 때 다시 "
        "검사합니다. 설치·실행 승인이나 결과 검증을 뜻하지 않습니다.";

    explicit StudioSkillSourceDetails(const NativeSkillCatalog::Selection& selection, QWidget* parent = nullptr);

    void setSelection(const NativeSkillCatalog::Selection& selection);
    [[nodiscard]] const NativeSkillCatalog::Selection& selection() const { return selection_; }

    // "제품 포함", "Tavrix 저장소" or "설정한 경로".
    [[nodiscard]] static QString sourceLabel(NativeSkillCatalog::Kind kind);
    // "선택한 스킬: " + name + " · " + source label.
    [[nodiscard]] static QString heading(const NativeSkillCatalog::Selection& selection);
    // The file-system path of the skill folder with one "SKILL.md" component appended, however
    // many separators the folder ends in; a folder text that is no file URL is used as it is.
    [[nodiscard]] static QString skillDocumentPath(const NativeSkillCatalog::Selection& selection);

  private:
    void applyTheme();

    NativeSkillCatalog::Selection selection_;
    StudioViewKit::Tints tints_;
    QLabel* heading_ = nullptr;
    StudioViewKit::WrappingText* path_ = nullptr;
    StudioViewKit::WrappingText* sha256_ = nullptr;
    StudioViewKit::WrappingText* id_ = nullptr;
};

} // namespace tavrix
