#include "app/studio/frame/StudioPanelMemory.hpp"

#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/TavrixStudioStore.hpp"

#include <spdlog/spdlog.h>

namespace tavrix::StudioPanelMemory {

void attach(TavrixStudioStore& store, TavrixUserDefaults& defaults) {
    if (const auto rail = defaults.boolean(railKey)) store.setRailVisible(*rail);
    if (const auto inspector = defaults.boolean(inspectorKey)) store.setInspectorVisible(*inspector);
    const auto record = [&store, &defaults](const char* key, bool (TavrixStudioStore::*flag)() const) {
        return [&store, &defaults, key, flag] {
            if (store.isZenMode()) return;
            const bool value = (store.*flag)();
            if (defaults.boolean(key) == value) return;
            try {
                defaults.setBool(key, value);
            } catch (const std::exception& error) {
                spdlog::warn("[StudioPanelMemory] {} not recorded: {}", key, error.what());
            }
        };
    };
    QObject::connect(&store.navigation(), &StudioNavigation::isRailVisibleChanged, &store,
                     record(railKey, &TavrixStudioStore::isRailVisible));
    QObject::connect(&store.navigation(), &StudioNavigation::isInspectorVisibleChanged, &store,
                     record(inspectorKey, &TavrixStudioStore::isInspectorVisible));
}

} // namespace tavrix::StudioPanelMemory
