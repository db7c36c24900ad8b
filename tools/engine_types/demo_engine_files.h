// The demo's engine type files and its cut, as field lists and a cut description: what
// mkenginetypes writes into the demo data, what the type-file tests load in both forms, and what
// seeds the fuzz targets.
#pragma once

#include <string>
#include <vector>

#include "engine_types/cut_writer.h"
#include "engine_types/type_file_writer.h"

namespace typetool {

struct TypeFile {
  const char* name;  // under "types\"
  Fields fields;
  const DataSectionRow* sections = nullptr;
  uint32_t sectionCount = 0;
};

// BodyData, CutData, LightTypes, Particles3, Lensflares, BodyDummies, IconData and Skins.
std::vector<TypeFile> DemoTypeFiles();
// The HUD's "icontypes" (demo_hud_files.cpp).
TypeFile DemoIconTypesFile();
// The size of the HUD's icon sheet (mkimages draws it), and the overlay's marks on it
// (demo_hud_files.cpp): the border marks and frame corners of the overlay icons in each colour
// state, and the lead markers, as entries of the icon table's GUI set.
constexpr int32_t kHudSheetWidth = 512;
constexpr int32_t kHudSheetHeight = 256;
int32_t HudOverlayIconCount();
void AppendHudOverlayIcons(Fields* fields);
int32_t HudTypeIconCount();
// The demo ship's cockpit interior: the radar's plate.
CutContent DemoCockpitCut();
// The message panel's cut (each of 800, 801 and 802): its three bodies, standing still.
CutContent DemoMessagePanelCut();
// The galaxy map's layout cut (749): the demo universe's three sectors and their labels.
CutContent DemoGalaxyMapCut();
void AppendHudTypeIcons(Fields* fields);
// The demo's cut: two paths (the cube and the two-part body) with names, notes, a constraint,
// flags and key blocks. Cut 1 of the demo is its text form, cut 2 its binary form.
CutContent DemoCut();
// The scene stretch's cut 3: the take's camera circling the station in four seconds, and a
// white lens-flare light far off.
CutContent DemoSceneCut();
// The sector stretch's cut 5: two still paths naming the ship type's search body, the first
// the main entry; a ship decoupled along it leaves a main ship and one attached to it.
CutContent DemoDecoupleCut();
// The flight's cut 7, played by a take in the first sector: a plain instance standing still for
// 400 ms, with the note "event beacon lit" at 200 ms.
CutContent DemoEventCut();

}  // namespace typetool
