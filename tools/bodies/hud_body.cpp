// The demo HUD's icon body, "effects/menugfx/GUI/gui_master": one two-sided quad plated with the
// HUD's icon sheet. The cockpit's marks show it in screen space, each scaled to its icon's size
// and with the icon's cell of the sheet as its texture.
#include "bodies/body_text_writer.h"

namespace bodytool {

// The points are read as fractions of the farthest coordinate and the instance's scale (the
// icon's size in pixels) stretches that to the size: a point that no face uses stands twice as
// far as the quad's corners, so the quad spans half the size each way around the mark's place
// and an icon covers exactly its own pixels.
std::string HudIconBodyText(const std::string& texture) {
  std::string text =
      "NAME: gui_master;\n"
      "MATERIAL6: 1; MPF_2SIDED|MPF_ALPHATEST; " + texture +
      "; 255;255;255; 255;255;255; 0;0;0; 255;255;255;0; 0; 0;0; 100; NULL;0; NULL;0; NULL;0; NULL;0; NULL;0;\n"
      "BODIES:\n"
      "1;\n"
      "POINTS:\n"
      "-1;-1;0; 1;-1;0; 1;1;0; -1;1;0; 0;0;2;\n"
      "-1;-1;-1;\n"
      "PARTS:\n"
      "0; 0;1;2;3; -24; 1; 0;1.0; 1.0;1.0; 1.0;0; 0;0;\n"
      "-99; 0;\n-99;\n0;\n";
  return text;
}

// A plate of (2 x half) by (2 x half x height / width) pixels (or units, for a plate in a scene)
// around its place, plated with `texture`, its top-left corner at the texture's first pixel (its
// points are read as fractions of the largest, so the size makes the pixels). It glows in exactly
// its texture's colours (a glow of 100 on a white diffuse colour), whatever the lights: the HUD
// draws its texts and read-outs into these textures in the colours they are to show.
namespace {

std::string PlateText(const std::string& name, int width, int height, int half, const std::string& texture,
                      const std::string& colour) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  return "NAME: " + name + ";\n"
         "MATERIAL6: 1; MPF_2SIDED|MPF_ALPHATEST; " + texture + "; " + colour + "; " + colour +
         "; 0;0;0; 0; 100; 0;0; 0; 0;0; 100; NULL;0; NULL;0; NULL;0; NULL;0; NULL;0;\n"
         "BODIES:\n" + std::to_string(half) + ";\n"
         "POINTS:\n"
         "-" + w + ";-" + h + ";0; " + w + ";-" + h + ";0; " + w + ";" + h + ";0; -" + w + ";" + h + ";0;\n"
         "-1;-1;-1;\n"
         "PARTS:\n"
         "0; 0;1;2;3; -24; 1; 0;1.0; 1.0;1.0; 1.0;0; 0;0;\n"
         "-99; 0;\n-99;\n0;\n";
}

// A plate of plain colour, without a texture: lit by itself (its material's further value 200
// makes its colour its glow, which the default grey image halves back to the colour itself), so
// it shows its colour whatever the lights.
std::string PlainPlateText(const std::string& name, int half, const std::string& colour) {
  const std::string text = PlateText(name, 1, 1, half, "NULL", colour);
  const std::string read = "; 0;0;0; 0; 100; 0;0; 0; 0;0; 100;";
  return text.substr(0, text.find(read)) + "; 0;0;0; 0; 200; 0;0; 0; 0;0; 100;" +
         text.substr(text.find(read) + read.size());
}

}  // namespace

std::string HudPlateBodyText(const std::string& name, int width, int height, int half, const std::string& texture) {
  return PlateText(name, width, height, half, texture, "255;255;255");
}

std::string HudScreenBodyText(const std::string& name, int half, const std::string& texture) {
  return HudPlateBodyText(name, 1, 1, half, texture);
}

// The status read-out's tiles, "effects/menugfx/hud_target_text": 64 x 16 screen pixels plated
// with the status texture (15), of which each tile shows a quarter-height band.
std::string HudStatusTileBodyText() { return HudPlateBodyText("hud_target_text", 4, 1, 32, "15"); }

// The radar's plate in the cockpit's interior: a square of 2 x `half` units plated with the radar
// texture (66).
std::string HudRadarPlateBodyText(int half) { return HudPlateBodyText("radar", 1, 1, half, "66"); }

// The galaxy map's sector looks 0 to 5, "effects/menugfx/galaxy_map_sector_%d": plates of 2 x 150
// units plated with a disc, look 0 (the player's sector) amber, the others blue.
std::string GalaxyMapSectorBodyText(int look) {
  return HudPlateBodyText("galaxy_map_sector_" + std::to_string(look), 1, 1, 150,
                          look == 0 ? "galaxyhere" : "galaxysector");
}

// The galaxy map's gate (551): a plate of 2 x 40 units plated with a green disc.
std::string GalaxyMapGateBodyText() { return HudPlateBodyText("galaxy_map_gate", 1, 1, 40, "galaxygate"); }

// The message panel's three bodies (the nav map's too), which its cuts stand in the cockpit below
// and right of the view: the text panel (258) plated with the message texture (61), 1:1 at the cut's
// distance; a frame (60) a little larger behind it and a back plate (482) behind both, plates of
// plain colour.
std::vector<std::pair<int, std::string>> HudMessagePanelBodies() {
  return {{258, HudPlateBodyText("message_text", 1, 1, 250, "61")},
          {60, PlainPlateText("message_frame", 262, "90;170;255")},
          {482, PlainPlateText("message_back", 276, "20;30;60")}};
}

// The tooltip's body, "effects/menugfx/gui/tooltip": 256 x 256 screen pixels plated with the
// texture the tooltip box is drawn into (fixed texture 1230). The tooltip stands it at the box's
// place plus 128.
std::string TooltipBodyText() { return HudScreenBodyText("tooltip", 128, "1230"); }

// The stardust's body, "environments/others/dust": a two-sided plate plated with the stardust's
// pale disc.
std::string DustBodyText() { return HudPlateBodyText("dust", 1, 1, 500, "stardust"); }

}  // namespace bodytool
