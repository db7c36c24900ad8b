// Which layout the sections of the save being read were written in. The save container finds it
// before the sections are read (the version word of its key-counter chunk, or kSaveLayoutBase for
// a save with nothing behind its end marker) and sets it for the length of the load; the section
// readers that changed layout read older saves by it. Outside a load it names the layout the
// writers write.
#pragma once

#include <cstdint>

// Sections as the first releases wrote them: the engine section's light and linked-part words in
// other places, and the universe's docking-place rows with seven plain reservation words.
constexpr uint32_t kSaveLayoutEarly = 1;
// The fixed section layout.
constexpr uint32_t kSaveLayoutFixed = 2;
// The fixed layout, and the simulation chunk carrying a beam's or carried shot's laser, aim and
// attach time.
constexpr uint32_t kSaveLayoutShotLinks = 3;
// As 3, with the engine section's collision mode in the instance block's word 75, where the
// section's readers look for it, and no longer in a reserved word.
constexpr uint32_t kSaveLayoutCollisionWord = 4;
// As 4, with the objects' flash timers in a chunk of their own behind the end marker.
constexpr uint32_t kSaveLayoutFlashTimers = 5;
// As 5, with an engine instance's script receiver (who hears its cut events) in the instance
// block's word 117, and the word that stood there in reserved word 103. The layout every writer
// writes now; the readers take every layout up to it.
constexpr uint32_t kSaveLayoutScriptReceiver = 6;
constexpr uint32_t kSaveLayoutCurrent = kSaveLayoutScriptReceiver;
// A save that names no layout: the container's chunks alone, nothing behind the end marker. Its
// sections hold only the words the container's own table defines (the light parameter in the
// instance block's word 64, the collision mode in word 75, the instance's last word in 117); its
// reserved words carry no value and are not read. No writer of this game writes it: it is the
// plain container every reader of the format must take, and what is left of one of our saves cut
// at its end marker.
constexpr uint32_t kSaveLayoutBase = 0;

inline uint32_t gSaveLayout = kSaveLayoutCurrent;

// Sets the layout for one load and puts the current one back however the load ends.
class ScopedSaveLayout {
 public:
  explicit ScopedSaveLayout(uint32_t layout) { gSaveLayout = layout; }
  ~ScopedSaveLayout() { gSaveLayout = kSaveLayoutCurrent; }
  ScopedSaveLayout(const ScopedSaveLayout&) = delete;
  ScopedSaveLayout& operator=(const ScopedSaveLayout&) = delete;
};
