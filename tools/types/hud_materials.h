// The demo HUD's drawn textures in the material table (hud_materials.cpp).
#pragma once

#include <vector>

#include "types/type_file_writer.h"

namespace typetool {

// Grows the table to the HUD's fixed texture ids and makes each of them a texture the engine
// draws into: the status read-out (15), the message panel and nav map (61), the radar (66), the
// nav map's background (158) and the tooltip (1230); the ids between stay without a texture. The
// tooltip's frame picture follows them.
void AddDemoHudMaterials(std::vector<MaterialEntry>* materials);

}  // namespace typetool
