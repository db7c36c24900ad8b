// The story's XML imports as the demo story runs them: SE_ReadFile of a file, then
// Wilo_XMLImportGalaxy ("types\Universe.xml") or SE_XMLImportText (a language's texts) of its
// text. A document damaged into no XML imports as nothing; the file it came from must be named on
// standard error, once however often it is read again, and a good one names nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_natives.h"
#include "core/data_damage.h"
#include "engine_types/demo_universe_xml.h"
#include "script/natives/se_fixture.h"
#include "support/catalog_world.h"

namespace {

// A native's number by its name.
int32_t Fn(const char* name) {
  for (int32_t n = 0; n < kSENativeCount; ++n) {
    if (std::strcmp(kSENativeNames[n], name) == 0) return n;
  }
  ADD_FAILURE() << "no native " << name;
  return -1;
}

// One bit flipped in the first sector's tag name: "<sector" becomes "<sectnr", no longer the
// name its end tag closes.
std::string FlippedTagName(std::string xml) {
  const size_t at = xml.find("<sector");
  if (at != std::string::npos) xml[at + 5] = static_cast<char>(xml[at + 5] ^ 0x01);
  return xml;
}

// The demo's universe with every sector element written with a prefix no namespace declares.
std::string PrefixedSectors(std::string xml) {
  for (const char* tag : {"<sector", "</sector"}) {
    const std::string from = tag;
    const std::string to = from[1] == '/' ? "</u:sector" : "<u:sector";
    for (size_t at = xml.find(from); at != std::string::npos; at = xml.find(from, at + to.size())) {
      xml.replace(at, from.size(), to);
    }
  }
  return xml;
}

// The demo's universe with its first sector written twice: the same id at the same place.
std::string FirstSectorTwice(std::string xml) {
  const size_t begin = xml.find("  <sector");
  const std::string end = "</sector>\n";
  const size_t stop = xml.find(end, begin) + end.size();
  return xml.insert(stop, xml.substr(begin, stop - begin));
}

// Groups nested `depth` deep in a sector.
std::string NestedGroups(int depth) {
  std::string xml = "<universe><sector t='1'>";
  for (int i = 0; i < depth; ++i) xml += "<o t='23' s='11'>";
  for (int i = 0; i < depth; ++i) xml += "</o>";
  return xml + "</sector></universe>";
}

std::string DemoTexts() {
  std::ifstream file(std::string(KORVANE_SOURCE_DIR) + "/data/demo/texts/44.xml", std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

class XmlTextDamageTest : public SENativeTest {
 protected:
  void SetUp() override {
    SENativeTest::SetUp();
    world_ = new CatalogWorld(3);
    ForgetReportedFiles();
  }
  void TearDown() override {
    ReleaseValue(&imported_);
    delete world_;
    SENativeTest::TearDown();
  }

  // Reads the file as the story does and imports its text (the universe at level 5); answers
  // what standard error showed.
  std::string ReadAndImport(const char* file, bool universe) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Call(Fn("SE_ReadFile"), {T(file)}), 1);
    ReleaseValue(&imported_);
    if (universe) {
      ScriptValue args[2]{};
      CopyValue(&args[0], &answer_);
      SetValueInt(&args[1], 5);
      EXPECT_EQ(DispatchApplicationCommand(kWiloXMLImportGalaxy, args, task_, 2), 1);
      ReleaseValue(&args[0]);
      MoveValue(&imported_, &task_->result);
      task_->hasResult = 0;
    } else {
      ScriptValue text{};
      MoveValue(&text, &answer_);
      EXPECT_EQ(Call(Fn("SE_XMLImportText"), {V(text)}), 1);
      ReleaseValue(&text);
      MoveValue(&imported_, &answer_);
    }
    return testing::internal::GetCapturedStderr();
  }

  CatalogWorld* world_ = nullptr;
  ScriptValue imported_{};
};

TEST_F(XmlTextDamageTest, ADamagedDocumentIsNamedOnce) {
  const std::string universe = typetool::DemoUniverseXml(), texts = DemoTexts();
  ASSERT_GT(texts.size(), 100u);
  struct Case {
    const char* what;
    const char* file;  // as the story names it
    const char* path;  // in the game folder
    bool universe;
    std::string bytes;
    const char* named;  // the start of the line naming the file, or null for a good file
  };
  const Case kCases[] = {
      {"the demo's universe", "types\\Universe.xml", "types/Universe.xml", true, universe, nullptr},
      {"one bit flipped in a tag name", "types\\Universe.xml", "types/Universe.xml", true, FlippedTagName(universe),
       "types\\Universe.xml: damaged universe description, not an XML document (line "},
      {"the demo's texts", "t\\44.xml", "t/44.xml", false, texts, nullptr},
      {"texts cut in half", "t\\44.xml", "t/44.xml", false, texts.substr(0, texts.size() / 2),
       "t\\44.xml: damaged language texts, not an XML document (line "},
      {"texts cut to one byte", "t\\44.xml", "t/44.xml", false, texts.substr(0, 1),
       "t\\44.xml: damaged file (cut short or its packing broken); read as missing"},
  };
  for (const Case& c : kCases) {
    ForgetReportedFiles();
    world_->dir().Write(c.path, c.bytes);
    const std::string errors = ReadAndImport(c.file, c.universe);
    if (!c.named) {
      EXPECT_EQ(errors, "") << c.what;
      if (c.universe) {
        EXPECT_EQ(imported_.type, kValueArray) << c.what;
      }
      continue;
    }
    EXPECT_EQ(imported_.type, kValueInt) << c.what;
    EXPECT_EQ(imported_.i, 0) << c.what;
    EXPECT_EQ(errors.rfind(c.named, 0), 0u) << c.what << ": " << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    // Read and imported again (the story's next run): the file was named already.
    EXPECT_EQ(ReadAndImport(c.file, c.universe), "") << c.what;
  }
}

// A text file too large for any read is named once, with its size, by the read that refuses it: no
// second line then calls it cut short or badly packed.
TEST_F(XmlTextDamageTest, ATextFileTooLargeToReadIsNamedOnceWithItsSize) {
  world_->dir().Write("t/44.xml", "");
  const std::string path = world_->dir().File("t/44.xml");
  std::filesystem::resize_file(path, std::uintmax_t(3) << 30);  // sparse: nothing is written
  const std::string errors = ReadAndImport("t\\44.xml", false);
  std::filesystem::remove(path);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("3221225472 bytes, too large for a game file"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("cut short"), std::string::npos) << errors;
  EXPECT_EQ(imported_.type, kValueInt);
}

// A description that is XML but names what no object can be made of builds another universe than
// it means: it is imported as read, and named once, with what was wrong.
TEST_F(XmlTextDamageTest, WhatNoObjectCanBeMadeOfIsNamed) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* said;
  };
  const Case kCases[] = {
      {"another root", "<galaxy><sector t='1' x='3'/></galaxy>", "its root is <galaxy>, not <universe>"},
      {"an unknown type", "<universe><sector t='1'><o t='99999' x='1'/></sector></universe>",
       "an object of a type no object has: t='99999', left out"},
      {"a gate of type -1", "<universe><sector t='1'><gate t='-1' x='1'/></sector></universe>",
       "an object of a type no object has: t='-1', left out"},
      {"a coordinate nan", "<universe><sector t='1' x='nan'/></universe>",
       "a coordinate that is no whole number in range: x='nan'"},
      {"a coordinate 1e400", "<universe><sector t='1'><ship t='7' y='1e400'/></sector></universe>",
       "a coordinate that is no whole number in range: y='1e400'"},
      {"the lowest whole number", "<universe><sector t='1'><ship t='7' z='-2147483648'/></sector></universe>",
       "a coordinate that is no whole number in range: z='-2147483648'"},
      {"sectors written with a prefix no namespace declares", PrefixedSectors(typetool::DemoUniverseXml()),
       "an element <u:sector> whose prefix 'u' no namespace declares, so no <sector>; left out"},
      {"the first sector twice", FirstSectorTwice(typetool::DemoUniverseXml()),
       "a second sector at the place of an earlier one: x='0' y='0' id='1'"},
      {"two sectors at one place", "<universe><sector t='1' x='2' y='3' id='1'/><sector t='1' x='2' y='3' id='2'/>"
       "</universe>", "a second sector at the place of an earlier one: x='2' y='3' id='2'"},
      {"nesting deeper than the import goes", NestedGroups(70),
       "elements nested deeper than 64 levels; what lies deeper is left out"},
      {"an element the import does not know", "<universe><sector t='1'><station t='5'/></sector></universe>",
       "an element <station> the import does not know, left out"},
      {"a good one", "<universe><sector t='1' x='-2147483647'><ship t='7' y=' 12 '/></sector></universe>", nullptr},
      {"groups nested as deep as the import goes", NestedGroups(62), nullptr},
      {"sectors at different places", "<universe><sector t='1' x='2' y='3' id='1'/><sector t='1' x='3' y='2' id='1'/>"
       "</universe>", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ForgetReportedFiles();
    world_->dir().Write("types/Universe.xml", c.bytes);
    const std::string errors = ReadAndImport("types\\Universe.xml", true);
    if (!c.said) {
      EXPECT_EQ(errors, "");
      continue;
    }
    EXPECT_EQ(errors.rfind("types\\Universe.xml: damaged universe description (", 0), 0u) << errors;
    EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(ReadAndImport("types\\Universe.xml", true), "");
  }
}

// Every class the game has but no description can hold is named as such, not as a type no object
// has.
TEST_F(XmlTextDamageTest, AClassWithoutAnImportLayoutIsNamedAsOne) {
  for (int kind : {0, 19, 22, 25, 27, 29, 30, 31}) {
    SCOPED_TRACE(kind);
    ForgetReportedFiles();
    const std::string t = std::to_string(kind);
    world_->dir().Write("types/Universe.xml", "<universe><sector t='1'><o t='" + t + "'/></sector></universe>");
    const std::string errors = ReadAndImport("types\\Universe.xml", true);
    const std::string said =
        "an object of class " + t + ", a class no description can hold (it has no import layout): t='" + t + "', left out";
    EXPECT_NE(errors.find(said), std::string::npos) << errors;
    EXPECT_EQ(imported_.type, kValueArray);
  }
}

}  // namespace
