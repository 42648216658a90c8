#pragma once
// Remembers which side panels the person keeps open across launches: the store's rail and
// inspector flags, kept in the user defaults under "tavrix_studio_rail_visible" and
// "tavrix_studio_inspector_visible". `attach` puts the stored flags into the store (nothing
// stored: the store's own start, both closed) and then records every change of either flag,
// except while focus mode hides the panels: focus mode is not remembered, and leaving it brings
// back what was recorded before. The panel widths are the store's fixed ones and need no record.
// A flag that cannot be written is left unrecorded (logged); the panels still follow. GUI thread
// only.

class QObject;

namespace tavrix {

class TavrixStudioStore;
class TavrixUserDefaults;

namespace StudioPanelMemory {

inline constexpr const char* railKey = "tavrix_studio_rail_visible";
inline constexpr const char* inspectorKey = "tavrix_studio_inspector_visible";

// `defaults` outlives the store.
void attach(TavrixStudioStore& store, TavrixUserDefaults& defaults);

} // namespace StudioPanelMemory
} // namespace tavrix
