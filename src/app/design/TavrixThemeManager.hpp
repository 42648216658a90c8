#pragma once
// The five themes and the one theme setting. The theme lives only in the user defaults under
// "tavrix_theme_mode" (its raw value); the manager keeps no copy, so a value written there by
// other means shows at the next repaint. Setting a theme announces the change first
// (themeWillChange), then stores it.

#include "app/base/TavrixUserDefaults.hpp"

#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <string_view>

namespace tavrix {

enum class TavrixTheme { editorial, platinum, slate, dark, carbon };

namespace TavrixThemes {
inline constexpr std::array<TavrixTheme, 5> allCases = {TavrixTheme::editorial, TavrixTheme::platinum,
                                                        TavrixTheme::slate, TavrixTheme::dark, TavrixTheme::carbon};
[[nodiscard]] std::string_view rawValue(TavrixTheme theme);
// Exactly one of the five raw values (case-sensitive, whole text), else nothing.
[[nodiscard]] std::optional<TavrixTheme> fromRawValue(std::string_view raw);
} // namespace TavrixThemes

class TavrixThemeManager : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* defaultsKey = "tavrix_theme_mode";

    explicit TavrixThemeManager(TavrixUserDefaults& defaults, QObject* parent = nullptr);
    // Over TavrixUserDefaults::standard(), created on first use.
    [[nodiscard]] static TavrixThemeManager& shared();

    // The stored theme; editorial when nothing is stored or the text names no theme.
    [[nodiscard]] TavrixTheme currentTheme() const;
    // Announces, then stores; throws TavrixUserDefaultsError when the store cannot be written.
    void setCurrentTheme(TavrixTheme theme);
    [[nodiscard]] TavrixUserDefaults& defaults() const { return defaults_; }

  signals:
    void themeWillChange();

  private:
    TavrixUserDefaults& defaults_;
};

} // namespace tavrix
