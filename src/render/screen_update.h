// The screen update that ends every frame and its frame statistics line. Called by the game
// loop, the display's flush and the display-list flush (for every surface it draws); the
// statistics only ever append to the status text, bounded and terminated.
#pragma once

#include <cstdint>

struct DisplaySurface;

// DisplayObject flag bits the screen update reads.
constexpr uint32_t kDisplayBackBuffer = 0x20;
constexpr uint32_t kDisplayWindowOnly = 0x2000;
constexpr uint32_t kDisplayFlipState = 0x100000;

// Appends the frame statistics for `surface` (the surface just drawn, or none).
void DrawFrameStats(DisplaySurface* surface);
