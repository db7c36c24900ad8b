// The demo's bodies in the text body form: a cube and a body of two parts, each a complete text
// body file as the parser reads it. Shared by mkbodies (the demo data), the fuzz seeds and the
// tests, so all three hold the same files.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bodytool {

// A unit cube of six quads with one red material; every face smoothed on its own.
std::string CubeBodyText();
// The same cube with an own material that names `texture` instead of its red colour: full
// diffuse strength, specular strength 0.4 with power 21; a named light map is the material's too.
std::string TexturedCubeBodyText(const std::string& texture, const std::string& lightMap = "");
// The textured cube drawn out along its forward axis into a bar: `half_width` across, `half_length`
// ahead and behind (the demo's shot bolt and missile).
std::string StretchedCubeBodyText(const std::string& texture, int half_width, int half_length);
// Two crossed triangles plated with `texture`: one spanning `half_width` to either side, one
// `half_height` up and down, both meeting in a tip `length` behind the origin; the shape a
// shot's type gives its contact model, as a body.
std::string CrossedTrianglesBodyText(const std::string& texture, int half_width, int half_height, int length);
// `shown` with the meshes of `second` (a body text of the same materials) appended as a further
// level whose switch distance is 0, so the renderer never picks it while a collision setting that
// names that level builds the body's contact model from it.
std::string WithUndrawnLevel(const std::string& shown, const std::string& second);
// A hull and a fin: two parts, a kind-6 effect material with typed parameters, bones and weights,
// and a second, coarser mesh.
std::string TwoPartBodyText();
// The HUD's icon body: a quad plated with `texture` (hud_body.cpp).
std::string HudIconBodyText(const std::string& texture);
// A screen quad of 2 x `half` pixels plated with `texture` (hud_body.cpp), and the tooltip's body:
// a 256-pixel quad plated with the tooltip's texture.
std::string HudScreenBodyText(const std::string& name, int half, const std::string& texture);
std::string TooltipBodyText();
// A plate `width` by `height` in shape, 2 x `half` along its longer side, plated with `texture`;
// the status read-out's tiles (the status texture) and the radar's plate (the radar texture).
std::string HudPlateBodyText(const std::string& name, int width, int height, int half, const std::string& texture);
std::string HudStatusTileBodyText();
std::string HudRadarPlateBodyText(int half);
// The galaxy map's sector look `look` (0 to 5).
std::string GalaxyMapSectorBodyText(int look);
std::string GalaxyMapGateBodyText();
// The stardust's body, "environments/others/dust".
std::string DustBodyText();
// The camera objects' body: one triangle a unit across at the camera's own point, inside the near
// end of any view, so a camera object has a body and shows nothing.
std::string CameraBodyText();
// The message panel's bodies by id: its text panel, frame and back plate.
std::vector<std::pair<int, std::string>> HudMessagePanelBodies();

}  // namespace bodytool
