// The demo HUD's icon body, "effects/menugfx/GUI/gui_master": one two-sided quad plated with the
// HUD's icon sheet. The cockpit's marks show it in screen space, each scaled to its icon's size
// and with the icon's cell of the sheet as its texture.
#include "bodies/body_text_writer.h"

namespace bodytool {

std::string HudIconBodyText(const std::string& texture) {
  std::string text =
      "NAME: gui_master;\n"
      "MATERIAL6: 1; MPF_2SIDED|MPF_ALPHATEST; " + texture +
      "; 255;255;255; 255;255;255; 0;0;0; 255;255;255;0; 0; 0;0; 100; NULL;0; NULL;0; NULL;0; NULL;0; NULL;0;\n"
      "BODIES:\n"
      "1;\n"
      "POINTS:\n"
      "-1;-1;0; 1;-1;0; 1;1;0; -1;1;0;\n"
      "-1;-1;-1;\n"
      "PARTS:\n"
      "0; 0;1;2;3; -24; 1; 0;1.0; 1.0;1.0; 1.0;0; 0;0;\n"
      "-99; 0;\n-99;\n0;\n";
  return text;
}

// A quad of (2 x half) screen pixels around its place, plated with `texture`, its top-left corner at
// the texture's first pixel (its points are read as fractions of the largest, so the size makes the
// pixels).
std::string HudScreenBodyText(const std::string& name, int half, const std::string& texture) {
  return "NAME: " + name + ";\n"
         "MATERIAL6: 1; MPF_2SIDED|MPF_ALPHATEST; " + texture +
         "; 255;255;255; 255;255;255; 0;0;0; 255;255;255;0; 0; 0;0; 100; NULL;0; NULL;0; NULL;0; NULL;0; NULL;0;\n"
         "BODIES:\n" + std::to_string(half) + ";\n"
         "POINTS:\n"
         "-1;-1;0; 1;-1;0; 1;1;0; -1;1;0;\n"
         "-1;-1;-1;\n"
         "PARTS:\n"
         "0; 0;1;2;3; -24; 1; 0;1.0; 1.0;1.0; 1.0;0; 0;0;\n"
         "-99; 0;\n-99;\n0;\n";
}

// The tooltip's body, "effects/menugfx/gui/tooltip": 256 x 256 screen pixels plated with the
// texture the tooltip box is drawn into (fixed texture 1230). The tooltip stands it at the box's
// place plus 128.
std::string TooltipBodyText() { return HudScreenBodyText("tooltip", 128, "1230"); }

}  // namespace bodytool
