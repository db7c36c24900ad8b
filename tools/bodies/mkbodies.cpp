// mkbodies FOLDER: writes the demo's bodies under FOLDER: as text body files named as the engine
// looks bodies up, "objects/v/00001.bod" (the cube, plated with the texture "vexahull") and
// "objects/v/00002.bod" (two parts), and converted by the engine's own parser and writer into the
// binary form (written to the conversion folder "vc/", then moved) beside them, where the loader
// reads them, "objects/v/00001.bob" and "objects/v/00002.bob"; then the scene stretch's bodies
// (ship, station, planet, lens-flare sprites and probe, the 3D text's characters) the same two
// ways, and "00020", a copy of the cube under a body id of its own: the sector stretch's decoupled
// ships find their type by it, and look like every other ship; "00021", the bolt the shots fly
// with; "00027", the missiles' body; the HUD's bodies (its icon quad, the tooltip, the status
// read-out's tiles), "00030", the radar's plate in the cockpit, "00174", the camera objects' body
// (showing nothing), the message panel's "00258", "00060" and "00482", the galaxy map's six sector
// looks and its gate "00551".
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/game_wiring.h"
#include "bodies/body_convert.h"
#include "bodies/demo_scene_bodies.h"
#include "bodies/body_text_writer.h"

namespace {

bool WriteText(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::perror(path.c_str());
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// The binary form is written relative to the current folder into the conversion folder, as the
// game's conversion does, and then put beside the text form, where the loader reads it.
bool WriteBinary(const std::filesystem::path& root, int id, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(root / "objects" / "v", error);
  std::filesystem::create_directories(root / "vc", error);
  std::filesystem::current_path(root, error);
  if (error) {
    std::fprintf(stderr, "mkbodies: cannot enter %s\n", root.c_str());
    return false;
  }
  bodytool::PrepareBodyConversion();
  if (!bodytool::ConvertTextBody(id, text)) {
    std::fprintf(stderr, "mkbodies: body %d was not converted\n", id);
    return false;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%05d.bob", id);
  std::filesystem::rename(root / bodytool::BinaryBodyPath(id), root / "objects" / "v" / name, error);
  if (error) {
    std::fprintf(stderr, "mkbodies: cannot put body %d in place\n", id);
    return false;
  }
  return true;
}

constexpr int kRadarPlateHalf = 160;

}  // namespace

int main(int argc, char** argv) {
  // The engine's own parser converts the bodies, as the game would.
  BindGameServices();
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkbodies FOLDER\n");
    return 2;
  }
  const std::filesystem::path root = std::filesystem::absolute(argv[1]);
  const std::filesystem::path folder = root / "objects" / "v";
  const std::string cube = bodytool::TexturedCubeBodyText("vexahull");
  const std::string skiff = bodytool::TwoPartBodyText();
  const bool ok = WriteText(folder / "00001.bod", cube) && WriteText(folder / "00002.bod", skiff) &&
                  WriteText(root / "objects" / "effects" / "menugfx" / "GUI" / "gui_master.bod",
                            bodytool::HudIconBodyText("effects\\menugfx\\gui_master")) &&
                  WriteText(root / "objects" / "effects" / "menugfx" / "gui" / "tooltip.bod",
                            bodytool::TooltipBodyText()) &&
                  WriteText(root / "objects" / "effects" / "menugfx" / "hud_target_text.bod",
                            bodytool::HudStatusTileBodyText()) &&
                  WriteText(root / "objects" / "environments" / "others" / "dust.bod", bodytool::DustBodyText()) &&
                  WriteBinary(root, 1, cube) && WriteBinary(root, 2, skiff);
  if (!ok) return 1;
  if (!WriteText(folder / "00020.bod", cube) || !WriteBinary(root, 20, cube)) return 1;
  // The body the demo's shots fly with, a needle 2 units thick and 1000 long plated with a hot red,
  // so a bolt reads as a thin streak along its flight from any side, and the one every missile
  // flies with, a short plated bar. A shot's contact model is the two crossed triangles its type
  // spans; a game read back from a save builds it from the body's meshes instead, at the level
  // the bolt's BodyData row names: an undrawn second level of those same triangles (its tip as
  // far as a body's points reach, half the type's), so hits come at the same frames before a save
  // and after it whatever the bolt looks like.
  const std::string bolt = bodytool::WithUndrawnLevel(bodytool::StretchedCubeBodyText("vexabolt", 1, 500),
                                                      bodytool::CrossedTrianglesBodyText("vexabolt", 200, 100, 400));
  const std::string missile = bodytool::StretchedCubeBodyText("vexahull", 30, 90);
  if (!WriteText(folder / "00021.bod", bolt) || !WriteBinary(root, 21, bolt)) return 1;
  if (!WriteText(folder / "00027.bod", missile) || !WriteBinary(root, 27, missile)) return 1;
  // The radar's plate, which the interior cut of the demo ship's cockpit stands below and left of
  // the view.
  const std::string radar = bodytool::HudRadarPlateBodyText(kRadarPlateHalf);
  if (!WriteText(folder / "00030.bod", radar) || !WriteBinary(root, 30, radar)) return 1;
  for (int look = 0; look < 6; ++look) {
    const std::string name = "galaxy_map_sector_" + std::to_string(look) + ".bod";
    if (!WriteText(root / "objects" / "effects" / "menugfx" / name, bodytool::GalaxyMapSectorBodyText(look))) return 1;
  }
  const std::string camera = bodytool::CameraBodyText();
  if (!WriteText(folder / "00174.bod", camera) || !WriteBinary(root, 174, camera)) return 1;
  const std::string gate = bodytool::GalaxyMapGateBodyText();
  if (!WriteText(folder / "00551.bod", gate) || !WriteBinary(root, 551, gate)) return 1;
  for (const auto& [id, text] : bodytool::HudMessagePanelBodies()) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.bod", id);
    if (!WriteText(folder / name, text) || !WriteBinary(root, id, text)) return 1;
  }
  for (const bodytool::DemoBody& body : bodytool::DemoSceneBodies()) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.bod", static_cast<int>(body.id));
    if (!WriteText(folder / name, body.text) || !WriteBinary(root, body.id, body.text)) return 1;
  }
  // The emptied conversion folder is no part of the demo's data.
  std::error_code error;
  std::filesystem::remove(root / "vc", error);
  return 0;
}
