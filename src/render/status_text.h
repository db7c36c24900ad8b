// The status text of the SystemBlock on the screen: the statistics lines are appended to it (the
// frame statistics after each present, the quality line at the end of the engine's frame), and
// the frame driver draws what stands there over the finished frame at the top left, one line per
// appended line, with the HUD's font, then empties it, so it never holds more than a frame's
// lines. Called by the screen update, the quality statistics, the frame driver and the GUI
// master (which names the font). Never reads past the text's 255 characters.
#pragma once

#include <cstdint>

// Appends `line` to the status text without passing its 255 characters; the text stays
// terminated and the line starts a line of its own on the screen. Nothing without a SystemBlock.
void AppendStatusText(const char* line);

// The font slot (of the renderer's font table) the status text is drawn with; -1 for none, and
// then the text is emptied each frame without being drawn.
void SetStatusTextFont(int32_t slot);

// Draws the status text over the back buffer at the top left (white letters on a half-dark
// band, one line per appended line, cut at the screen's right edge), in a scene of its own, and
// empties the text. An empty text draws nothing.
void DrawStatusText();
