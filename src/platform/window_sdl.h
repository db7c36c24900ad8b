// Inside the platform layer: the SDL side of the game window, for the GPU device's OpenGL
// backend. Nothing outside src/platform includes this header.
#pragma once

#include <SDL.h>

#include "platform/window.h"

// Starts SDL's video (offscreen when headless or when no display opens); false when even the
// offscreen driver fails.
bool OsStartVideo();
// The SDL window behind a window; null for a null window.
SDL_Window* OsWindowSdl(OsWindow* window);
// Makes an OpenGL window: a core 3.3 context's framebuffer with 8 bits of each colour and of
// alpha, a 24-bit depth buffer and 8 stencil bits, so the GPU device can draw the frame straight
// into it; where no such framebuffer is offered, the system's plain one. Contexts made for the
// window take the attributes of OsSetGlAttributes, which gives the same choice.
SDL_Window* OsCreateGlSdlWindow(const char* title, int x, int y, int width, int height, uint32_t sdlFlags);
void OsSetGlAttributes();
// A point in an SDL window's pixels to its client area's (toClient) or back: a full-screen
// window's client area is smaller or larger than the monitor it covers.
void OsScaleWindowPoint(SDL_Window* sdl, int* x, int* y, bool toClient);
// Keeps the GL driver modules loaded now resident until the process ends, so the leak checker
// still sees the blocks they hold (an unloaded module's blocks look leaked).
void OsKeepGlDriverResident();
