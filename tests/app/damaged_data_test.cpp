// Damaged data files as a careless or hostile user leaves them: the demo's engine type files (both
// forms), its font (sheet and widths), bodies and cut (both forms) and a settings file, each made by
// the project's own code as the demo makes it, damaged in the usual ways (cut short, emptied,
// garbage, bits flipped, first count made huge, negative or maximal) and run through the game's real
// loaders twice (as start-up and a save load do), each in a child under a time limit. None may
// crash, hang or set off the sanitizers; where the file is broken, one line on standard error names
// it, once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/game_services.h"
#include "app/game_wiring.h"
#include "app/shutdown.h"
#include "bodies/body_text_writer.h"
#include "catalog/catalog_builder.h"
#include "core/catalog.h"
#include "core/data_damage.h"
#include "core/memory.h"
#include "core/signature.h"
#include "core/system_block.h"
#include "devices/sound_banks.h"
#include "devices/sound_device.h"
#include "engine_types/cut_writer.h"
#include "engine_types/demo_engine_files.h"
#include "engine_types/demo_universe_types.h"
#include "images/image_writer.h"
#include "platform/registry.h"
#include "render/fonts.h"
#include "render/material_table.h"
#include "render/render.h"
#include "render/texture_table.h"
#include "scene/body_binary.h"
#include "scene/body_cache.h"
#include "scene/body_text.h"
#include "scene/cut_files.h"
#include "scene/engine_state.h"
#include "scene/engine_types.h"
#include "scene/recording.h"
#include "scene/replay.h"
#include "sound/demo_sounds.h"
#include "support/engine_type_world.h"
#include "support/file_damages.h"
#include "support/recording_world.h"
#include "support/slices.h"
#include "support/temp_dir.h"
#include "support/time_limited_child.h"
#include "types/type_file_writer.h"
#include "universe/effect_definitions.h"
#include "universe/type_loader.h"

namespace {

// Far above any load of these small files, even under the sanitizers: only a hang reaches it.
constexpr unsigned kLoadLimitSeconds = 60;

void LoadEngineTypeFile(const std::string& file, EngineState3D* e) {
  if (file == "BodyData") LoadBodyData();
  if (file == "CutData") LoadCutData();
  if (file == "LightTypes") LoadLightTypes();
  if (file == "Particles3") LoadParticles3();
  if (file == "Lensflares") LoadLensflares(e);
  if (file == "BodyDummies") LoadBodyDummies(e);
  if (file == "IconData") LoadIconData();
  if (file == "Skins") LoadSkins();
}

// The first number of IconData is a width (text) or a table number (binary), where anything goes.
bool FirstNumberIsACount(const std::string& file) { return file != "IconData"; }

class EngineTypeDamage : public Sliced<::testing::Test, 2> {};
TEST_P(EngineTypeDamage, EngineTypeFilesInBothForms) {
  size_t entry = 0;
  for (const typetool::TypeFile& demo : typetool::DemoTypeFiles()) {
    for (bool binary : {false, true}) {
      const std::string relative = std::string("types/") + demo.name + (binary ? ".pck" : ".txt");
      for (Damage damage : Damages(0)) {
        if (!Mine(entry++)) continue;
        if (IsCountDamage(damage) && !FirstNumberIsACount(demo.name))
          damage.broken = false;
        EngineTypeWorld world;
        world.WriteTypeFile(demo.name, demo.fields, binary, demo.sections, demo.sectionCount);
        const std::string good = world.world.dir().Read(relative);
        ASSERT_FALSE(good.empty()) << relative;
        world.WriteLoose(relative, damage.apply(good, binary));
        const ChildOutcome end = RunInChild(
            [&] {
              ForgetReportedFiles();
              // Loaded twice, as start-up and then every save load do.
              for (int round = 0; round < 2; ++round) LoadEngineTypeFile(demo.name, &world.engine());
            },
            kLoadLimitSeconds);
        ExpectHandled(end, std::string("types\\") + demo.name, damage.broken, relative + ": " + damage.what);
      }
    }
  }
}
INSTANTIATE_SLICES(EngineTypeDamage);

// A data file that never answers: a pipe nobody writes into, or a link to a device that gives
// bytes for ever, in the place of a type file the game reads through its common file open. The
// load goes on at once, as for a file it cannot read, and one line names the file.
TEST(DamagedData, ATypeFileThatNeverAnswers) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const Case kCases[] = {
      {"a pipe", [](const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const std::string& file) { std::filesystem::create_symlink("/dev/zero", file); }},
  };
  for (const Case& c : kCases) {
    EngineTypeWorld world;
    world.WriteLoose("types/readme.txt", "");
    c.make(world.world.dir().File("types/BodyData.pck"));
    const ChildOutcome end = RunInChild(
        [&] {
          ForgetReportedFiles();
          for (int round = 0; round < 2; ++round) LoadEngineTypeFile("BodyData", &world.engine());
        },
        kLoadLimitSeconds);
    ExpectHandled(end, "types\\BodyData", true, c.what);
  }
}

// The demo's font: a 1-bit glyph sheet and a width per glyph.
TEST(DamagedData, FontSheetAndWidths) {
  for (const image_tool::NamedFile& file : image_tool::DemoFontFiles()) {
    for (const Damage& damage : Damages(file.name.size() > 4 && file.name.substr(file.name.size() - 4) == ".bmp" ? 18 : 0)) {
      // A width file is one byte a glyph: only a shorter one can be told from a good one.
      const bool widths = file.name.find(".siz") != std::string::npos;
      const bool broken = widths ? std::string(damage.what) == "cut in half" || std::string(damage.what) == "emptied"
                                 : damage.broken;
      TempDir folder;
      for (const image_tool::NamedFile& other : image_tool::DemoFontFiles())
        folder.Write(other.name, std::string(other.bytes.begin(), other.bytes.end()));
      const std::string good(file.bytes.begin(), file.bytes.end());
      folder.Write(file.name, damage.apply(good, true));
      const ChildOutcome end = RunInChild(
          [&] {
            ForgetReportedFiles();
            std::filesystem::current_path(folder.path());
            for (int round = 0; round < 2; ++round) {
              if (FontRecord* font = OpenFont("demo8", 8, 8, 0, 0)) (void)GetTextWidth(font, "Korvane demo", 0);
            }
            ReleaseFonts();
          },
          kLoadLimitSeconds);
      ExpectHandled(end, file.name, broken, file.name + ": " + damage.what);
    }
  }
}

// The demo's bodies in their text and binary forms, through the body cache's real reader: a
// damaged text body ends the game with the malformed-body error naming the file; a damaged binary
// body is an unavailable one, named once, and the game goes on.
TEST(DamagedData, BodiesInBothForms) {
  const std::string text = bodytool::CubeBodyText();
  for (bool binary : {false, true}) {
    for (const Damage& damage : Damages(4)) {
      EngineTypeWorld world;
      world.world.block()->product = &kProductRecord;
      world.WriteLoose("objects/v/00001.bod", text);
      std::string good = text;
      if (binary) {
        // Converted into the product's folder for converted bodies, whence it is put in place.
        std::filesystem::create_directories(world.world.dir().File("vc"));
        BodyRecord* body = world.bodies.ParseText(1, text);
        ASSERT_NE(body, nullptr);
        ASSERT_EQ(WriteBodyBinary(body), 1);
        FreeBody(body);
        good = world.world.dir().Read("vc/00001.bob");
        ASSERT_FALSE(good.empty());
        std::remove(world.world.dir().File("objects/v/00001.bod").c_str());
      }
      const std::string relative = binary ? "objects/v/00001.bob" : "objects/v/00001.bod";
      std::string damaged = damage.apply(good, binary);
      // The binary form is told from the text form by its first bytes; damage past them.
      if (binary && damaged.size() >= 3) damaged.replace(0, 3, "BOB");
      world.WriteLoose(relative, damaged);
      const ChildOutcome end = RunInChild(
          [&] {
            ForgetReportedFiles();
            // The game's own end for a text body that cannot be read: the malformed-body error.
            if (binary) {
              SetBodyReaderFatal([](uint32_t code, const char* file) {
                std::fprintf(stderr, "binary body %s ended the game with error %u\n", file, code);
                std::fflush(stderr);
                _exit(1);
              });
            } else {
              SetBodyReaderFatal([](uint32_t code, const char* file) {
                std::fprintf(stderr, "body %s ended the game with error %u\n", file, code);
                std::fflush(stderr);
                _exit(code == kBodyExitMalformed ? 0 : 1);
              });
            }
            for (int round = 0; round < 2; ++round) {
              if (BodyRecord* body = LoadBody(1)) (void)body->meshCount;
            }
          },
          kLoadLimitSeconds);
      // A damaged body that still reads is a body; one that does not is named with the error, and
      // an emptied one as no body.
      const bool named = end.errors.find("objects\\v\\00001") != std::string::npos;
      ExpectHandled(end, "objects\\v\\00001", damage.broken && damage.what != std::string("bits flipped"),
                    relative + ": " + damage.what);
      if (named && !binary && damage.what != std::string("emptied")) {
        EXPECT_NE(end.errors.find("error 40"), std::string::npos) << end.errors;
      }
    }
  }
}

// The lines of standard error that name `file`.
std::vector<std::string> LinesNaming(const std::string& errors, const std::string& file) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < errors.size();) {
    const size_t stop = std::min(errors.find('\n', start), errors.size());
    const std::string line = errors.substr(start, stop - start);
    if (line.find(file) != std::string::npos) lines.push_back(line);
    start = stop + 1;
  }
  return lines;
}

// Runs `load` in a child under the time limit with the game's services and the game's own end for
// a body the reader cannot read, no file yet named. The test's world owns the block the game would
// free on its way out.
ChildOutcome RunAsTheGame(const std::function<void()>& load) {
  return RunInChild(
      [&] {
        ForgetReportedFiles();
        BindGameServices();
        gGameServices.freeSystemBlock = [](uint32_t) {};
        SetBodyReaderFatal(nullptr);
        load();
      },
      kLoadLimitSeconds);
}

// A binary body whose first bytes are damaged is still the binary body the lookup chose: it is
// named as a damaged binary body, once, and left out like any other, and the game goes on. Read
// as a text body it would end the game naming a text body.
TEST(DamagedData, ABinaryBodyDamagedAtItsStartIsNamedAsOne) {
  const std::string text = bodytool::CubeBodyText();
  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;
  };
  const Case kCases[] = {
      {"its mark in lower case", [](std::string b) { return b.replace(0, 3, "bob"); }},
      {"its mark zeroed", [](std::string b) { return b.replace(0, 3, std::string(3, '\0')); }},
      {"cut to two bytes", [](std::string b) { return b.substr(0, 2); }},
      {"its first bytes text", [&](std::string b) { return b.replace(0, 8, text.substr(0, 8)); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EngineTypeWorld world;
    world.world.block()->product = &kProductRecord;
    std::filesystem::create_directories(world.world.dir().File("vc"));
    BodyRecord* body = world.bodies.ParseText(1, text);
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(WriteBodyBinary(body), 1);
    FreeBody(body);
    const std::string good = world.world.dir().Read("vc/00001.bob");
    ASSERT_EQ(good.substr(0, 3), "BOB");
    world.WriteLoose("objects/v/00001.bob", c.damage(good));
    const ChildOutcome end = RunAsTheGame([] {
      for (int round = 0; round < 2; ++round) {
        if (LoadBody(1) != nullptr) std::_Exit(3);  // taken as a body
      }
      std::_Exit(2);  // left out, the game going on
    });
    ASSERT_TRUE(end.finished);
    EXPECT_FALSE(end.signalled) << end.errors;
    EXPECT_EQ(end.status, 2) << end.errors;
    const std::vector<std::string> lines = LinesNaming(end.errors, "00001");
    ASSERT_EQ(lines.size(), 1u) << end.errors;
    EXPECT_NE(lines[0].find("damaged binary body file"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("text body"), std::string::npos) << lines[0];
  }
}

// A pipe or a device in the place of the demo font's widths or its glyph sheet: the font's reader
// goes on at once as for a missing file of that kind (without widths the sheet is a grid of equal
// cells; without a sheet there is no font), and one line names the file and says what it is.
TEST(DamagedData, AFontFileThatIsNoPlainFile) {
  struct Case {
    const char* file;
    bool fontOpens;
  };
  const Case kCases[] = {{"demo8.siz", true}, {"demo8.bmp", false}};
  for (const Case& c : kCases) {
    for (const NotPlainFile& standIn : NotPlainFiles()) {
      TempDir folder;
      for (const image_tool::NamedFile& file : image_tool::DemoFontFiles())
        if (file.name != c.file) folder.Write(file.name, std::string(file.bytes.begin(), file.bytes.end()));
      const std::vector<int> kept = standIn.make(folder.File(c.file));
      const ChildOutcome end = RunInChild(
          [&] {
            ForgetReportedFiles();
            std::filesystem::current_path(folder.path());
            for (int round = 0; round < 2; ++round) {
              FontRecord* font = OpenFont("demo8", 8, 8, 0, 0);
              if ((font != nullptr) != c.fontOpens) std::_Exit(3);
              if (font) (void)GetTextWidth(font, "Korvane demo", 0);
            }
            ReleaseFonts();
          },
          kLoadLimitSeconds);
      CloseAll(kept);
      const std::string trace = std::string(c.file) + ": " + standIn.what;
      ExpectHandled(end, c.file, true, trace);
      for (const std::string& line : LinesNaming(end.errors, c.file)) {
        EXPECT_EQ(line, std::string(c.file) + ": not a plain file (a pipe, a device or a socket); read as missing")
            << trace;
      }
    }
  }
}

// A text body the game cannot read ends it with the malformed-body error, as before, and the one
// line of its end names the file, what was wrong and on which line, through the game's own end.
TEST(DamagedData, ADamagedTextBodySaysWhatAndWhere) {
  const std::string good = bodytool::CubeBodyText();
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    return text.replace(text.find(from), from.size(), to);
  };
  struct Case {
    const char* what;
    std::string text;
    const char* said;
  };
  const Case kCases[] = {
      {"the ';' after the body's size gone", replaced("200;\n", "200\n"),
       "damaged text body, line 5: a mesh's first number cannot be read at \"POINTS:\""},
      {"a coordinate nan", replaced("-100;-100;-100; 100", "nan;-100;-100; 100"),
       "damaged text body, line 6: a point cannot be read at \"nan;-100;-100; 1\""},
      {"a byte order mark", "\xEF\xBB\xBF" + good,
       "damaged text body, line 1: a byte order mark before the text (a body file is plain text without one)"},
      {"five corners in a face", replaced("-99; 0;\n-99;", "1; 0;1;2;3;4; -1;\n-99; 0;\n-99;"),
       "a face with more than 4 corners"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EngineTypeWorld world;
    world.world.block()->product = &kProductRecord;
    world.WriteLoose("objects/v/00001.bod", c.text);
    const ChildOutcome end = RunAsTheGame([] {
      (void)LoadBody(1);
      std::_Exit(2);  // the body was taken
    });
    ASSERT_TRUE(end.finished);
    EXPECT_FALSE(end.signalled) << end.errors;
    EXPECT_EQ(end.status, ShutdownExitStatus(kBodyExitMalformed)) << end.errors;
    EXPECT_EQ(end.errors.find("runtime error"), std::string::npos) << end.errors;
    const std::vector<std::string> lines = LinesNaming(end.errors, "00001");
    EXPECT_EQ(lines.size(), 1u) << end.errors;
    for (const std::string& line : lines) EXPECT_NE(line.find(c.said), std::string::npos) << line;
  }
}

// A damaged "effects" file keeps the rows read before the damage, and one line names it; the file
// as written names nothing.
TEST(DamagedData, EffectsFileInBothForms) {
  const typetool::TypeFile demo = typetool::DemoEffectsFile();
  std::vector<Damage> damages = Damages(8, 2);  // the count damages reach the first row's entry count
  damages.insert(damages.begin(), Damage{"as written", [](const std::string& b, bool) { return b; }, false});
  for (bool binary : {false, true}) {
    const std::string relative = std::string("types/effects") + (binary ? ".pck" : ".txt");
    for (const Damage& damage : damages) {
      EngineTypeWorld world;
      world.world.block()->product = &kProductRecord;
      world.WriteTypeFile(demo.name, demo.fields, binary);
      const std::string good = world.world.dir().Read(relative);
      ASSERT_FALSE(good.empty());
      world.WriteLoose(relative, damage.apply(good, binary));
      const ChildOutcome end = RunInChild(
          [&] {
            ForgetReportedFiles();
            // Once for the game loop, once more as a save load resets the effects.
            for (int round = 0; round < 2; ++round) ResetObjectEffects();
            FreeEffectDefinitions();
            world.FreeCuts();
          },
          kLoadLimitSeconds);
      ExpectHandled(end, "types\\effects", damage.broken, relative + ": " + damage.what);
      if (std::string(damage.what) == "as written") {
        EXPECT_EQ(end.errors, "") << relative;
      }
    }
  }
}

// The demo's "Materials" file in both forms, damaged also into random bytes of its length and, in
// text form, into UTF-16: the game goes on with the records before the damage, and one line names
// the file.
TEST(DamagedData, MaterialsFileInBothForms) {
  std::vector<Damage> damages = Damages(0);
  damages.insert(damages.begin(), Damage{"as written", [](const std::string& b, bool) { return b; }, false});
  damages.push_back({"random bytes of its length",
                     [](const std::string& b, bool) {
                       std::string out(b.size(), '\0');
                       uint32_t state = 0x2545F491u;
                       for (char& c : out) {
                         state = state * 1664525u + 1013904223u;
                         c = static_cast<char>(state >> 24);
                       }
                       return out;
                     },
                     true});
  damages.push_back({"its UTF-16 form",
                     [](const std::string& b, bool binary) {
                       if (binary) return b;
                       std::string out = "\xFF\xFE";
                       for (char c : b) out += std::string{c, '\0'};
                       return out;
                     },
                     true});
  for (bool binary : {false, true}) {
    const std::string relative = std::string("types/Materials") + (binary ? ".pck" : ".txt");
    for (Damage damage : damages) {
      if (binary && std::string(damage.what) == "its UTF-16 form") continue;
      CatalogWorld world;
      world.WriteLoose("types/.keep", "");
      ASSERT_TRUE(typetool::WriteMaterialsFile(world.dir().File(relative), binary, typetool::DemoMaterials()));
      const std::string good = world.dir().Read(relative);
      ASSERT_FALSE(good.empty());
      world.WriteLoose(relative, damage.apply(good, binary));
      const ChildOutcome end = RunInChild(
          [&] {
            ForgetReportedFiles();
            for (int round = 0; round < 2; ++round) ReadMaterials();
            FreeMaterialTable();
            FreeTextureTables();
          },
          kLoadLimitSeconds);
      ExpectHandled(end, "types\\Materials", damage.broken, relative + ": " + damage.what);
      if (std::string(damage.what) == "as written") {
        EXPECT_EQ(end.errors, "") << relative;
      }
    }
  }
}

// A packed class file of the right length made of zero bytes reads as version 0 with no rows: it
// is named as damaged as an empty or cut one is, and the start goes on without its rows.
TEST(DamagedData, PackedClassFilesOfZeroBytes) {
  EngineTypeWorld world;
  world.world.block()->product = &kProductRecord;
  for (const typetool::TypeFile& f : typetool::DemoUniverseAuxFiles()) world.WriteTypeFile(f.name, f.fields, true);
  for (const typetool::TypeFile& f : typetool::DemoUniverseClassFiles()) world.WriteTypeFile(f.name, f.fields, true);
  for (const char* name : {"", "TShips", "TDocks", "TGates"}) {
    SCOPED_TRACE(*name ? name : "every file as written");
    const std::string relative = std::string("types/") + name + ".pck";
    const std::string good = *name ? world.world.dir().Read(relative) : std::string();
    if (*name) {
      ASSERT_FALSE(good.empty());
      world.WriteLoose(relative, std::string(good.size(), '\0'));
    }
    const ChildOutcome end = RunInChild(
        [&] {
          ForgetReportedFiles();
          if (LoadTypes(nullptr) == 0) std::_Exit(3);
          FreeTypes();
          world.FreeCuts();
        },
        kLoadLimitSeconds);
    if (!*name) {
      EXPECT_TRUE(end.Clean()) << end.errors;
      EXPECT_EQ(end.errors, "");
      continue;
    }
    world.WriteLoose(relative, good);
    ExpectHandled(end, std::string("types\\") + name, true, relative);
    for (const std::string& line : LinesNaming(end.errors, std::string("types\\") + name)) {
      EXPECT_NE(line.find("damaged type file (data after the last of the rows its count names, as in a file of zero "
                          "bytes); only what came before is used"),
                std::string::npos)
          << line;
    }
  }
}

// The demo's cut in its text and binary forms: a damaged cut is left out, and one line names it.
TEST(DamagedData, CutsInBothForms) {
  const typetool::CutContent demo = typetool::DemoCut();
  for (bool binary : {false, true}) {
    const std::string good = binary ? typetool::CutBinary(demo) : typetool::CutText(demo);
    const std::string relative = binary ? "objects/cut/00001.pbb" : "objects/cut/00001.pbd";
    for (const Damage& damage : Damages(4)) {
      EngineTypeWorld world;
      world.world.block()->product = &kProductRecord;
      std::string damaged = damage.apply(good, binary);
      // The binary form is told from the text form by its first bytes; damage past them.
      if (binary && damaged.size() >= 3) damaged.replace(0, 3, "CUT");
      world.WriteLoose(relative, damaged);
      const ChildOutcome end = RunInChild(
          [&] {
            ForgetReportedFiles();
            SetBodyReaderFatal([](uint32_t, const char*) {});
            for (int round = 0; round < 2; ++round) (void)J3D_LoadCut(1);
          },
          kLoadLimitSeconds);
      // An emptied file cannot be told from a missing one, which a story may merely be asking about.
      const bool broken = damage.broken && damage.what != std::string("emptied") &&
                          !IsCountDamage(damage);
      ExpectHandled(end, "objects\\cut\\00001", broken, relative + ": " + damage.what);
    }
  }
}

// The universe's type files, each damaged in turn among the demo's good others. The auxiliary files
// are damaged in both forms and loaded twice with a reset between, as start-up and a save load do.
// The class files share one opening and one row reader, each class with fields of its own: each is
// damaged in one form and loaded once; the first two in every way (a class file's first number is
// its version, so the count after it is changed), the others cut short and with bits flipped,
// which reach their own fields.
// Each damage is a child's whole start: the damages are shared out between slices that run as
// tests of their own.
class UniverseTypeDamage : public Sliced<::testing::Test, 6> {};
TEST_P(UniverseTypeDamage, UniverseTypeFilesInBothForms) {
  size_t entry = 0;
  const std::vector<typetool::TypeFile> auxFiles = typetool::DemoUniverseAuxFiles();
  const std::vector<typetool::TypeFile> classFiles = typetool::DemoUniverseClassFiles();
  std::vector<typetool::TypeFile> files = auxFiles;
  files.insert(files.end(), classFiles.begin(), classFiles.end());
  for (bool binary : {false, true}) {
    EngineTypeWorld world;
    world.world.block()->product = &kProductRecord;
    for (const typetool::TypeFile& f : files) world.WriteTypeFile(f.name, f.fields, binary);
    for (size_t which = 0; which < files.size(); ++which) {
      const typetool::TypeFile& demo = files[which];
      const bool classFile = which >= auxFiles.size();
      const size_t classIndex = which - auxFiles.size();
      if (classFile && (classIndex % 2 == 1) != binary) continue;
      const std::string relative = std::string("types/") + demo.name + (binary ? ".pck" : ".txt");
      const std::string good = world.world.dir().Read(relative);
      ASSERT_FALSE(good.empty()) << relative;
      for (Damage damage : Damages(classFile ? 4 : 0, classFile ? 1 : 0)) {
        if (!Mine(entry++)) continue;
        const bool countDamage = IsCountDamage(damage);
        const std::string what = damage.what;
        const bool throughOwnFields = what == "cut in half" || what == "bits flipped";
        if (classFile && classIndex >= 2 && !throughOwnFields) continue;
        // Files of sections have no count first: the first number is a count of one section only.
        const std::string name = demo.name;
        const bool sections = name == "Dummies" || name == "Bodies" || name == "Components" || name == "Matches";
        if (countDamage && sections) damage.broken = false;
        // The text "Bodies" cut in half ends inside its last body name, which reads as a shorter
        // name: the last field of a text needs no terminator.
        if (!binary && name == "Bodies" && what == "cut in half") damage.broken = false;
        world.WriteLoose(relative, damage.apply(good, binary));
        const ChildOutcome end = RunInChild(
            [&] {
              ForgetReportedFiles();
              for (int round = 0; round < (classFile ? 1 : 2); ++round) {
                // A required file that is not usable ends the start (with its name) there.
                if (LoadTypes(nullptr) == 0) std::_Exit(0);
                FreeTypes();
                world.FreeCuts();
              }
            },
            kLoadLimitSeconds);
        ExpectHandled(end, std::string("types\\") + demo.name, damage.broken, relative + ": " + damage.what);
      }
      world.WriteLoose(relative, good);
    }
  }
}
INSTANTIATE_SLICES(UniverseTypeDamage);

// The demo's sound table and its first sample through the sound bank and wave loaders (the other
// samples are made the same way).
TEST(DamagedData, SoundTableAndSample) {
  for (const sound_tool::SoundFile& file : sound_tool::DemoSoundFiles()) {
    const bool wave = file.name.find(".wav") != std::string::npos;
    if (wave && file.name != "S/100.wav") continue;
    for (Damage damage : Damages(wave ? 4 : 0)) {
      // A wave's header words are sizes and tags after the "RIFF" word; the table's first number
      // is its bank count, which only says whether there are banks at all.
      if (!wave && IsCountDamage(damage)) damage.broken = false;
      EngineTypeWorld world;
      for (const sound_tool::SoundFile& other : sound_tool::DemoSoundFiles()) world.WriteLoose(other.name, other.bytes);
      world.WriteLoose(file.name, damage.apply(file.bytes, wave));
      const ChildOutcome end = RunInChild(
          [&] {
            ForgetReportedFiles();
            for (int round = 0; round < 2; ++round) {
              LoadSoundTable();
              (void)GetSoundFlags(100);
              if (SoundSample* sample = LoadWaveFile("S\\100", 0)) FreeSoundSample(sample);
            }
            FreeSoundBanks();
          },
          kLoadLimitSeconds);
      const std::string named = wave ? "S\\100" : "types\\Sounds";
      ExpectHandled(end, named, damage.broken, file.name + ": " + damage.what);
    }
  }
}

// A recording the engine's recorder made of a small scene over three frames, damaged as it lies
// unpacked (the replay reads both forms), replayed to its end twice as a story may. The first count
// is the head's body name count.
TEST(DamagedData, Recordings) {
  RecordingWorld w;
  w.Build();
  ASSERT_EQ(B3D_InitRecording("good"), 1);
  for (uint32_t t : {1000u, 1500u, 2000u}) {
    w.world.block_.gameTime = t;
    w.instance->position = FixedVector{int32_t(t), 2, 3, 0};
    RecordFrame();
  }
  B3D_ExitRecording();
  const std::vector<uint8_t> packed = TextureWorld::ReadGzip("good.rec");
  const std::string good(packed.begin(), packed.end());
  ASSERT_GT(good.size(), 40u);
  w.FreeScenes();
  for (const Damage& damage : Damages(16)) {
    w.world.dir_.Write("damaged.rec", damage.apply(good, true));
    const ChildOutcome end = RunInChild(
        [&] {
          ForgetReportedFiles();
          for (int round = 0; round < 2; ++round) {
            w.world.block_.gameTime = 5000;
            if (!B3D_InitReplay("damaged", 0, 0, 0x10000, 0, 0x10000)) continue;
            // An unknown tag ends a frame without moving the clock: the frames are bounded.
            for (int frame = 0; frame < 4096 && w.engine().replay; ++frame) {
              w.world.block_.gameTime = w.engine().replay->dueTime;
              ReplayFrame();
            }
            B3D_ExitReplay();
            w.FreeScenes();
          }
        },
        kLoadLimitSeconds);
    ExpectHandled(end, "damaged.rec", damage.broken, std::string("recording: ") + damage.what);
  }
}

// The peak of the process's resident memory, in KiB.
int64_t PeakResidentKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  int64_t peak = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::strtoll(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return peak;
}

// A file of `size` zero bytes that takes no disk: a hole.
void MakeSparse(const std::string& file, int64_t size) {
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << file;
  ASSERT_EQ(ftruncate(fd, off_t(size)), 0) << file;
  close(fd);
}

// Gigabytes of zeros in the place of a data file: every reader that takes its file whole refuses
// it by its size before it allocates or reads a byte (its memory stays where it was), says so in
// one line naming the file and its size, and goes on as without the file.
TEST(DamagedData, AFileTooLargeToBeGameDataIsRefusedAtOnce) {
  constexpr int64_t kHuge = int64_t(3) << 30;
  // The largest member a catalog index can list.
  constexpr int64_t kHugeMember = 2147483000;
  struct Case {
    const char* what;
    const char* file;   // made huge, below the game folder
    int64_t size;
    const char* named;  // as the line names it
    std::function<void(EngineTypeWorld&)> prepare;  // the rest of the data, in the parent
    std::function<void(EngineTypeWorld&)> load;     // the game's own reader, in the child
  };
  const auto none = [](EngineTypeWorld&) {};
  const Case kCases[] = {
      {"an engine type file", "types/BodyData.pck", kHuge, "types\\BodyData", none,
       [](EngineTypeWorld& w) { LoadEngineTypeFile("BodyData", &w.engine()); }},
      {"the effects file", "types/effects.pck", kHuge, "types\\effects", none,
       [](EngineTypeWorld& w) {
         ResetObjectEffects();
         FreeEffectDefinitions();
         w.FreeCuts();
       }},
      {"the materials", "types/Materials.pck", kHuge, "types\\Materials", none,
       [](EngineTypeWorld&) {
         ReadMaterials();
         FreeMaterialTable();
         FreeTextureTables();
       }},
      {"a universe class file", "types/TShips.pck", kHuge, "types\\TShips",
       [](EngineTypeWorld& w) {
         for (const typetool::TypeFile& f : typetool::DemoUniverseAuxFiles()) w.WriteTypeFile(f.name, f.fields, true);
         for (const typetool::TypeFile& f : typetool::DemoUniverseClassFiles()) w.WriteTypeFile(f.name, f.fields, true);
       },
       [](EngineTypeWorld& w) {
         (void)LoadTypes(nullptr);
         FreeTypes();
         w.FreeCuts();
       }},
      {"a body", "objects/v/00001.bob", kHuge, "objects\\v\\00001", none,
       [](EngineTypeWorld&) {
         SetBodyReaderFatal([](uint32_t code, const char* file) {
           std::fprintf(stderr, "body %s ended the game with error %u\n", file, code);
           std::_Exit(1);
         });
         if (LoadBody(1)) std::_Exit(2);
       }},
      {"a cut", "objects/cut/00001.pbb", kHuge, "objects\\cut\\00001", none,
       [](EngineTypeWorld&) {
         SetBodyReaderFatal([](uint32_t, const char*) {});
         if (J3D_LoadCut(1)) std::_Exit(2);
       }},
      {"a sound", "S/100.wav", kHuge, "S\\100",
       [](EngineTypeWorld& w) {
         for (const sound_tool::SoundFile& f : sound_tool::DemoSoundFiles()) w.WriteLoose(f.name, f.bytes);
       },
       [](EngineTypeWorld&) {
         if (SoundSample* sample = LoadWaveFile("S\\100", 0)) {
           FreeSoundSample(sample);
           std::_Exit(2);
         }
       }},
      {"a font sheet", "demo8.bmp", kHuge, "demo8.bmp",
       [](EngineTypeWorld& w) {
         for (const image_tool::NamedFile& f : image_tool::DemoFontFiles())
           w.WriteLoose(f.name, std::string(f.bytes.begin(), f.bytes.end()));
       },
       [](EngineTypeWorld&) {
         if (FontRecord* font = OpenFont("demo8", 8, 8, 0, 0)) (void)GetTextWidth(font, "Korvane", 0);
         ReleaseFonts();
       }},
      {"the signed manifest", "vexafiles.xml", kHuge, "vexafiles.xml", none,
       [](EngineTypeWorld&) {
         if (VerifyStoryFileSignature("story", 5)) std::_Exit(2);
       }},
      {"a catalog index", "01.cat", kHuge, "01.cat", none,
       [](EngineTypeWorld&) {
         if (MountCatalog(0, "01.cat", true) != 0) std::_Exit(2);
       }},
      {"a catalog member", "01.dat", kHugeMember, "big",
       [&](EngineTypeWorld& w) {
         w.WriteLoose("01.cat", catalog_tool::ScrambleIndex("01.dat\nbig.txt " + std::to_string(kHugeMember) + "\n"));
       },
       [](EngineTypeWorld&) {
         if (MountCatalog(0, "01.cat", true) != 1) std::_Exit(3);
         if (char* data = LoadGameFile("big", "txt", false)) {
           MemFree(data, gLastReadSize, 0);
           std::_Exit(2);
         }
       }},
  };
  for (const Case& c : kCases) {
    EngineTypeWorld world;
    world.world.block()->product = &kProductRecord;
    c.prepare(world);
    MakeSparse(world.world.dir().File(c.file), c.size);
    const ChildOutcome end = RunInChild(
        [&] {
          ForgetReportedFiles();
          const int64_t before = PeakResidentKiB();
          // Twice, as start-up and then a save load read it: named once.
          for (int round = 0; round < 2; ++round) c.load(world);
          // Nothing of the file was taken into memory.
          if (PeakResidentKiB() - before > 64 * 1024) {
            std::fprintf(stderr, "peak memory grew by %lld KiB\n", static_cast<long long>(PeakResidentKiB() - before));
            std::_Exit(4);
          }
        },
        kLoadLimitSeconds);
    ExpectHandled(end, c.named, true, c.what);
    const std::vector<std::string> lines = LinesNaming(end.errors, c.named);
    ASSERT_EQ(lines.size(), 1u) << c.what << "\n" << end.errors;
    EXPECT_NE(lines[0].find(std::to_string(c.size) + " bytes, too large for a game file"), std::string::npos)
        << c.what << ": " << lines[0];
  }
}

// A file the game goes on without when it is not there: one line names it, however often it is
// asked for.
TEST(DamagedData, AMissingFileIsNamedOnce) {
  struct Case {
    const char* what;
    const char* named;
    std::function<void()> askThrice;
  };
  const Case kCases[] = {
      {"a body", "objects\\v\\00077",
       [] {
         EngineTypeWorld world;
         world.world.block()->product = &kProductRecord;
         for (int round = 0; round < 3; ++round) {
           if (LoadBody(77)) std::_Exit(2);
         }
       }},
      {"a recording", "absent.rec",
       [] {
         RecordingWorld w;
         w.Build();
         for (int round = 0; round < 3; ++round) {
           if (B3D_InitReplay("absent", 0, 0, 0x10000, 0, 0x10000)) std::_Exit(2);
         }
       }},
  };
  for (const Case& c : kCases) {
    const ChildOutcome end = RunInChild(
        [&] {
          ForgetReportedFiles();
          c.askThrice();
        },
        kLoadLimitSeconds);
    ExpectHandled(end, c.named, true, c.what);
  }
}

// The settings file: whatever is wrong with it, the game starts with defaults, the damaged file is
// kept aside, and one line says so.
TEST(DamagedData, SettingsFile) {
  TempDir source;
  RegistrySetFilePath(source.File("registry.xml").c_str());
  RegistryKey* key = nullptr;
  ASSERT_EQ(RegistryCreateKey("Software\\KORVANE\\VexaNL", &key), kRegOk);
  const uint32_t width = 1280;
  ASSERT_EQ(RegistrySetValue(key, "VideoWidth", kRegDword, &width, 4), kRegOk);
  ASSERT_EQ(RegistrySetValue(key, "CaptureFolder", kRegSz, "shots", 6), kRegOk);
  ASSERT_EQ(RegistryCloseKey(key), kRegOk);
  RegistrySetFilePath(nullptr);
  const std::string good = source.Read("registry.xml");
  ASSERT_FALSE(good.empty());
  for (const Damage& damage : Damages(0)) {
    TempDir folder;
    const std::string file = folder.File("registry.xml");
    const std::string damaged = damage.apply(good, false);
    folder.Write("registry.xml", damaged);
    const ChildOutcome end = RunInChild(
        [&] {
          RegistrySetFilePath(file.c_str());
          for (const char* name : {"VideoWidth", "CaptureFolder"}) {
            RegistryKey* k = nullptr;
            if (RegistryOpenKey("Software\\KORVANE\\VexaNL", kRegKeyRead, &k) != kRegOk) continue;
            uint8_t buffer[64];
            uint32_t size = sizeof buffer;
            (void)RegistryQueryValue(k, name, nullptr, buffer, &size);
            RegistryCloseKey(k);
          }
        },
        kLoadLimitSeconds);
    // XML that still parses as a registry after a flipped bit or a changed number is a registry.
    const bool broken = damage.what == std::string("cut in half") || damage.what == std::string("emptied") ||
                        damage.what == std::string("garbage");
    ExpectHandled(end, file, broken, std::string("registry.xml: ") + damage.what);
    if (broken) {
      EXPECT_EQ(folder.Read("registry.xml.damaged"), damaged) << damage.what;
    }
  }
}

}  // namespace
