// The demo HUD's drawn textures (see hud_materials.h): generated at their size and writeable; most
// with an alpha channel, so what the HUD leaves clear shows the view behind, the radar and the
// message panel opaque. A body whose material names one of these textures takes its flags from
// here: two-sided, unfiltered, and alpha-tested where the texture has alpha.
#include "types/hud_materials.h"

namespace typetool {

namespace {

struct DrawnTexture {
  int id;
  const char* name;
  int32_t width, height;
  bool opaque;
};

constexpr DrawnTexture kDrawn[] = {
    {15, "hudstatus", 64, 64, false},       {61, "hudmessages", 256, 256, true}, {66, "hudradar", 128, 128, true},
    {158, "hudnavmapback", 256, 256, false}, {1230, "hudtooltip", 256, 256, false},
};

MaterialEntry Entry(const char* name, uint16_t textureNumber, uint8_t transparency, uint32_t flags) {
  MaterialEntry e{};
  e.name = name;
  e.record.textureNumber = textureNumber;
  e.record.transparency = transparency;
  e.record.flags = flags;
  return e;
}

constexpr char kTooltipFrame[] = "Interface\\interface_template_quillmarsh_diff";

}  // namespace

void AddDemoHudMaterials(std::vector<MaterialEntry>* materials) {
  for (const DrawnTexture& t : kDrawn) {
    const size_t id = static_cast<size_t>(t.id);
    if (materials->size() <= id) materials->resize(id + 1, Entry("", 0, TRANSP_NONE, MPF_NULL));
    MaterialEntry& e = (*materials)[id];
    // The radar and the message panel are opaque instruments, dark where nothing is drawn: alpha
    // testing would lose the radar's one-pixel rings. The status read-out's tiles stand over the
    // view: the rows it clears (to colour 0, alpha 0) let the view through and only its letters
    // (whose alpha the font's glyphs give) show. Every drawn texture keeps its pixels sharp.
    const uint32_t see = t.opaque ? 0 : MPF_TEXTUREALPHA | MPF_ALPHATEST;
    e = Entry(t.name, static_cast<uint16_t>(t.id), 0,
              MPF_GENERATED | MPF_WRITEABLE | MPF_2SIDED | MPF_NOFILTERING | see);
    e.record.width = t.width;
    e.record.height = t.height;
  }
  // The tooltip's frame source, a picture the HUD copies blocks from: a named texture of the same
  // pixel format as the textures it is copied into (with alpha), which an added texture would not be.
  materials->push_back(Entry(kTooltipFrame, static_cast<uint16_t>(materials->size()), 0,
                             MPF_TEXTUREALPHA | MPF_READABLE | MPF_NOFILTERING));
}

}  // namespace typetool
