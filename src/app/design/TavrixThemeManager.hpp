#pragma once
// The five themes and the one theme setting. The theme lives only in the user defaults under
// "tavrix_theme_mode" (its raw value); the manager keeps no copy, so a value written there by
// other means shows at the next repaint. Setting a theme announces the change first
// (themeWillChange), then stores it; the defaults write it behind, and when the write that
// carries it fails the manager says so on the GUI thread (themeSaveFailed), until a later write
// has it.

#include "app/base/TavrixUserDefaults.hpp"

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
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
    ~TavrixThemeManager() override;
    // Over TavrixUserDefaults::standard(), created on first use.
    [[nodiscard]] static TavrixThemeManager& shared();

    // The stored theme; editorial when nothing is stored or the text names no theme.
    [[nodiscard]] TavrixTheme currentTheme() const;
    // Announces, then stores in memory at once (the file follows behind); throws
    // TavrixUserDefaultsError when the store cannot be read (unreadableStore).
    void setCurrentTheme(TavrixTheme theme);
    [[nodiscard]] TavrixUserDefaults& defaults() const { return defaults_; }

  Q_SIGNALS:
    void themeWillChange();
    // The write that carried the newest theme failed (the theme stays chosen in memory).
    void themeSaveFailed();

  private:
    void landWrite(const TavrixUserDefaults::WriteOutcome& outcome);

    TavrixUserDefaults& defaults_;
    int writeListener_ = 0;
    std::uint64_t themeChange_ = 0; // the change that stored the newest theme, 0 once it is written
};

// Runs `restyle` after every change of the shared theme, once the new theme is stored (one turn
// of the event loop after themeWillChange), for as long as `receiver` lives: the one way a part
// that takes colours from the tokens when it is made keeps them in the theme shown.
void followTheme(QObject* receiver, std::function<void()> restyle);

} // namespace tavrix
