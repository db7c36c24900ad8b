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

// The tooltip's body, "effects/menugfx/gui/tooltip": a quad of 256 x 256 screen pixels around its
// place (its points are read as fractions of the largest, so the size of 128 makes the pixels), plated with the texture the tooltip box is drawn into (fixed texture 1230), its top-left
// corner at the texture's first pixel. The tooltip stands it at the box's place plus 128.
std::string TooltipBodyText() {
  return "NAME: tooltip;\n"
         "MATERIAL6: 1; MPF_2SIDED|MPF_ALPHATEST; 1230; 255;255;255; 255;255;255; 0;0;0; 255;255;255;0; 0; 0;0; 100; "
         "NULL;0; NULL;0; NULL;0; NULL;0; NULL;0;\n"
         "BODIES:\n"
         "128;\n"
         "POINTS:\n"
         "-1;-1;0; 1;-1;0; 1;1;0; -1;1;0;\n"
         "-1;-1;-1;\n"
         "PARTS:\n"
         "0; 0;1;2;3; -24; 1; 0;1.0; 1.0;1.0; 1.0;0; 0;0;\n"
         "-99; 0;\n-99;\n0;\n";
}

}  // namespace bodytool
