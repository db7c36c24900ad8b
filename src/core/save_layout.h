// Which layout the sections of the save being read were written in. The save container finds it
// before the sections are read (the version word of its key-counter chunk) and sets it for the
// length of the load; the section readers that changed layout read older saves by it. Outside a
// load it names the layout the writers write.
#pragma once

#include <cstdint>

// Sections as the first releases wrote them: the engine section's light and linked-part words in
// other places, and the universe's docking-place rows with seven plain reservation words.
constexpr uint32_t kSaveLayoutEarly = 1;
// The fixed layout every writer writes now.
constexpr uint32_t kSaveLayoutFixed = 2;

inline uint32_t gSaveLayout = kSaveLayoutFixed;

// Sets the layout for one load and puts the fixed one back however the load ends.
class ScopedSaveLayout {
 public:
  explicit ScopedSaveLayout(uint32_t layout) { gSaveLayout = layout; }
  ~ScopedSaveLayout() { gSaveLayout = kSaveLayoutFixed; }
  ScopedSaveLayout(const ScopedSaveLayout&) = delete;
  ScopedSaveLayout& operator=(const ScopedSaveLayout&) = delete;
};
