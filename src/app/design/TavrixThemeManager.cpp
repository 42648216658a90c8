#include "app/design/TavrixThemeManager.hpp"

#include <QCoreApplication>
#include <QMetaObject>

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
    : QObject(parent), defaults_(defaults) {
    // Told on the defaults' writer thread; the outcome lands on this object's thread.
    writeListener_ = defaults_.addWriteListener([this](const TavrixUserDefaults::WriteOutcome& outcome) {
        if (QCoreApplication::instance() == nullptr || QCoreApplication::closingDown()) return;
        QMetaObject::invokeMethod(
            this, [this, outcome] { landWrite(outcome); }, Qt::QueuedConnection);
    });
}

TavrixThemeManager::~TavrixThemeManager() { defaults_.removeWriteListener(writeListener_); }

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
    Q_EMIT themeWillChange();
    defaults_.setString(defaultsKey, std::string(TavrixThemes::rawValue(theme)));
    themeChange_ = defaults_.changes();
}

void TavrixThemeManager::landWrite(const TavrixUserDefaults::WriteOutcome& outcome) {
    if (themeChange_ == 0 || outcome.carried < themeChange_) return;
    if (outcome.failure) {
        Q_EMIT themeSaveFailed();
        return;
    }
    themeChange_ = 0;
}

void followTheme(QObject* receiver, std::function<void()> restyle) {
    QObject::connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, receiver, std::move(restyle),
                     Qt::QueuedConnection);
}

} // namespace tavrix
