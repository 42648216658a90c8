/*
 * Copies the two stored panel flags into the navigation, then listens to its change signals and
 * writes each differing value back to the defaults.
 */
#include "app/studio/frame/StudioPanelMemory.hpp"

#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/StudioNavigation.hpp"

#include <spdlog/spdlog.h>

namespace tavrix::StudioPanelMemory {

void attach(StudioNavigation& navigation, TavrixUserDefaults& defaults) {
    // Restored before the signals are connected, so restoring does not trigger a write.
    if (const auto rail = defaults.boolean(railKey)) navigation.setRailVisible(*rail);
    if (const auto inspector = defaults.boolean(inspectorKey)) navigation.setInspectorVisible(*inspector);
    const auto record = [&navigation, &defaults](const char* key, bool (StudioNavigation::*flag)() const) {
        return [&navigation, &defaults, key, flag] {
            if (navigation.isZenMode()) return;
            const bool value = (navigation.*flag)();
            // With nothing stored, the empty optional equals neither true nor false, so the first
            // change is written.
            if (defaults.boolean(key) == value) return;
            // Caught here because an exception must not leave a slot and pass through Qt's signal
            // delivery.
            try {
                defaults.setBool(key, value);
            } catch (const std::exception& error) {
                spdlog::warn("[StudioPanelMemory] {} not recorded: {}", key, error.what());
            }
        };
    };
    QObject::connect(&navigation, &StudioNavigation::isRailVisibleChanged, &navigation,
                     record(railKey, &StudioNavigation::isRailVisible));
    QObject::connect(&navigation, &StudioNavigation::isInspectorVisibleChanged, &navigation,
                     record(inspectorKey, &StudioNavigation::isInspectorVisible));
}

} // namespace tavrix::StudioPanelMemory
