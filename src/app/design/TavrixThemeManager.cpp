#include "app/design/TavrixThemeManager.hpp"

namespace tavrix {

namespace TavrixThemes {

std::string_view rawValue(TavrixTheme theme) {
    switch (theme) {
    case TavrixTheme::editorial:
        return "Swiss Editorial Print";
    case TavrixTheme::platinum:
        return "Clean Studio Platinum";
    case TavrixTheme::slate:
        return "Modern Slate";
    case TavrixTheme::dark:
        return "Vavar Adiv";
    case TavrixTheme::carbon:
        return "IBM Carbon";
    }
    return "Swiss Editorial Print";
}

std::optional<TavrixTheme> fromRawValue(std::string_view raw) {
    for (const TavrixTheme theme : allCases) {
        if (rawValue(theme) == raw) return theme;
    }
    return std::nullopt;
}

} // namespace TavrixThemes

TavrixThemeManager::TavrixThemeManager(TavrixUserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults) {}

TavrixThemeManager& TavrixThemeManager::shared() {
    static TavrixThemeManager* manager = new TavrixThemeManager(TavrixUserDefaults::standard());
    return *manager;
}

TavrixTheme TavrixThemeManager::currentTheme() const {
    const auto stored = defaults_.string(defaultsKey);
    if (!stored) return TavrixTheme::editorial;
    return TavrixThemes::fromRawValue(*stored).value_or(TavrixTheme::editorial);
}

void TavrixThemeManager::setCurrentTheme(TavrixTheme theme) {
    emit themeWillChange();
    defaults_.setString(defaultsKey, std::string(TavrixThemes::rawValue(theme)));
}

} // namespace tavrix
