#pragma once
// Remembers which side panels the person keeps open across launches: the navigation's rail and
// inspector flags, kept in the user defaults under "tavrix_studio_rail_visible" and
// "tavrix_studio_inspector_visible". `attach` puts the stored flags into the navigation
// (nothing stored: its own start, both closed) and then records every change of either flag,
// except while focus mode hides the panels: focus mode is not remembered, and leaving it brings
// back what was recorded before. The panel widths are the navigation's fixed ones and need no record.
// A flag that cannot be written is left unrecorded (logged); the panels still follow. GUI thread
// only.

class QObject;

namespace tavrix {

class StudioNavigation;
class TavrixUserDefaults;

namespace StudioPanelMemory {

inline constexpr const char* railKey = "tavrix_studio_rail_visible";
inline constexpr const char* inspectorKey = "tavrix_studio_inspector_visible";

// `defaults` outlives the navigation.
void attach(StudioNavigation& navigation, TavrixUserDefaults& defaults);

} // namespace StudioPanelMemory
} // namespace tavrix
