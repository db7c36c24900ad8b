// Game paths and folders: paths in and outside the user data folder, the folder's creation and
// its "." fallbacks, folder creation, the current folder, and accounted folder searches.
#include "core/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/system_block.h"
#include "platform/volumes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

ProductRecord MakeProduct() {
  ProductRecord product{};
  product.folderName = "VexaNL";
  return product;
}
const ProductRecord kTestProduct = MakeProduct();

// The user data folder is worked out once per process, so every test of this program shares
// one documents folder, set up before the first test runs.
class DocumentsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    documents_ = new TempDir();
    setenv("XDG_DOCUMENTS_DIR", documents_->File("Docs").c_str(), 1);
  }
  void TearDown() override {
    delete documents_;
    documents_ = nullptr;
  }
  static std::string Documents() { return documents_->File("Docs"); }

 private:
  static TempDir* documents_;
};
TempDir* DocumentsEnvironment::documents_ = nullptr;
::testing::Environment* const kDocuments = ::testing::AddGlobalTestEnvironment(new DocumentsEnvironment);

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    block = SystemBlock{};
    block.product = &kTestProduct;
    gSystem = &block;
  }
  void TearDown() override { gSystem = nullptr; }
  std::string UserFolder() const { return DocumentsEnvironment::Documents() + "/Korvane/VexaNL"; }
  SystemBlock block;
};

std::vector<std::string> SearchAll(const char* pattern, const char* folder, int inUserFolder) {
  std::vector<std::string> names;
  FileSearch* search = OpenFileSearch(pattern, folder, inUserFolder);
  if (!search) return names;
  while (const char* name = NextFileSearch(search)) names.push_back(name);
  EXPECT_EQ(NextFileSearch(search), nullptr);  // stays at the end
  CloseFileSearch(search);
  return names;
}

}  // namespace

TEST_F(PathsTest, PathOutsideUserFolderIsTheNameWithBackslashes) {
  struct Case {
    const char* name;
    const char* path;
  };
  const Case kCases[] = {
      {"objects/ships\\a.txt", "objects\\ships\\a.txt"},
      {"plain", "plain"},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : kCases) {
    uint32_t before = MemGetCurrentBytes();
    char* path = MakeFilePath(c.name, 0);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, c.path);
    EXPECT_EQ(MemGetCurrentBytes() - before, std::strlen(c.path) + 1);  // an accounted string
    FreeString(path);
    EXPECT_EQ(MemGetCurrentBytes(), before);
  }
}

TEST_F(PathsTest, UserFolderIsMadeUnderTheDocumentsFolder) {
  char* folder = GetUserDataFolder();
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(std::string(folder), GamePath(UserFolder()));
  EXPECT_TRUE(std::filesystem::is_directory(UserFolder()));
  FreeString(folder);

  char* path = MakeFilePath("save/Ulnar01.sav", 1);
  EXPECT_EQ(std::string(path), GamePath(UserFolder()) + "\\save\\Ulnar01.sav");
  FreeString(path);
}

// Only without a product does the game's own folder serve. A documents folder named but missing
// is made with the folders above it; a documents or user folder that cannot be made (a plain file
// in its place) stays the answer, said on standard error, so what the user's files would hold
// fails to be written instead of going into the game's folder, where loose files override the
// catalogs.
TEST_F(PathsTest, UserFolderNeverFallsBackToTheGameFolderWhileADocumentsFolderIsNamed) {
  TempDir dir;
  struct Case {
    const char* what;
    const char* documents;  // below the test's folder
    const char* plainFile;  // a file written there first, or null
    bool noProduct;
    const char* said;       // what standard error must hold, or null for nothing
  };
  const Case kCases[] = {
      {"documents folder missing with its parents", "gone/deeper/Documents", nullptr, false, nullptr},
      {"a plain file in the documents folder's place", "plain", "plain", false,
       "documents folder %s cannot be made"},
      {"vendor folder cannot be made", "blocked", "blocked/Korvane", false, "Korvane\\VexaNL cannot be made"},
      {"no product", "np", nullptr, true, nullptr},
  };
  for (const Case& c : kCases) {
    const std::string documents = dir.File(c.documents);
    if (c.plainFile) dir.Write(c.plainFile, "a file, not a folder");
    ScopedEnv xdg("XDG_DOCUMENTS_DIR", documents.c_str());
    ScopedEnv home("HOME", nullptr);
    block.product = c.noProduct ? nullptr : &kTestProduct;
    testing::internal::CaptureStderr();
    char* folder = GetUserDataFolder();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(folder, nullptr);
    if (c.noProduct) {
      EXPECT_STREQ(folder, ".") << c.what;
    } else {
      EXPECT_EQ(std::string(folder), GamePath(documents + "/Korvane/VexaNL")) << c.what;
    }
    if (c.said) {
      char expected[512];
      std::snprintf(expected, sizeof expected, c.said, documents.c_str());
      EXPECT_NE(said.find(expected), std::string::npos) << c.what << ": " << said;
    } else {
      EXPECT_EQ(said, "") << c.what;
      if (!c.noProduct) {
        EXPECT_TRUE(std::filesystem::is_directory(documents + "/Korvane/VexaNL")) << c.what;
      }
    }
    FreeString(folder);
  }
}

TEST_F(PathsTest, MakeDirectoryCreatesOnceInEitherPlace) {
  TempDir dir;
  std::string game = GamePath(dir.File("made"));
  EXPECT_EQ(MakeDirectory(game.c_str(), 0), 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("made")));
  EXPECT_EQ(MakeDirectory(game.c_str(), 0), 0);  // exists already
  EXPECT_EQ(MakeDirectory(GamePath(dir.File("no/such/parent")).c_str(), 0), 0);

  FreeString(MakeFilePath("", 1));  // the user folder, kept for the process once worked out
  uint32_t before = MemGetCurrentBytes();
  EXPECT_EQ(MakeDirectory("screenshots", 1), 1);
  EXPECT_TRUE(std::filesystem::is_directory(UserFolder() + "/screenshots"));
  EXPECT_EQ(MemGetCurrentBytes(), before);  // the path was freed
  std::filesystem::remove(UserFolder() + "/screenshots");
}

TEST_F(PathsTest, SetCurrentDirTakesGamePaths) {
  TempDir dir;
  dir.Write("Work/x", "");
  auto old = std::filesystem::current_path();
  EXPECT_EQ(SetCurrentDir(GamePath(dir.File("WORK")).c_str()), 1);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir.File("Work")));
  EXPECT_EQ(SetCurrentDir(GamePath(dir.File("elsewhere")).c_str()), 0);
  EXPECT_EQ(SetCurrentDir(nullptr), 0);
  std::filesystem::current_path(old);
}

// The product disc is the mounted volume labelled with the product folder name, the last mount of
// it winning; its mount point comes back as a drive root does, ending with "\". Here a folder
// stands for the mount point, with a mount table and label links of the test's own.
TEST_F(PathsTest, TheDiscDriveIsTheVolumeLabelledWithTheProductFolderName) {
  struct Case {
    const char* what;
    const char* label;
    std::vector<std::string> mounts;  // mount points of the labelled device, in table order
    const char* root;                 // the answer's end, null: none
  };
  const Case kCases[] = {
      {"mounted once", "VexaNL", {"disc"}, "disc\\"},
      {"mounted twice: the last", "VexaNL", {"first", "second"}, "second\\"},
      {"another label", "VexaNL2", {"disc"}, nullptr},
      {"the label in another case", "vexanl", {"disc"}, nullptr},
      {"not mounted", "VexaNL", {}, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir world;
    std::filesystem::create_directories(world.File("labels"));
    std::filesystem::create_symlink("../dev/sr0", world.File("labels") + "/" + c.label);
    std::string table = "sysfs /sys sysfs rw 0 0\n" + world.File("dev/sr1") + " " + world.File("other") + " udf ro 0 0\n";
    for (const std::string& m : c.mounts) table += world.File("dev/sr0") + " " + world.File(m) + " iso9660 ro 0 0\n";
    world.Write("mounts", table);
    OsSetVolumeSources(world.File("mounts").c_str(), world.File("labels").c_str());
    char* root = FindDiscDrive();
    OsSetVolumeSources(nullptr, nullptr);
    ASSERT_EQ(root != nullptr, c.root != nullptr) << (root ? root : "");
    if (root) {
      const std::string text(root);
      EXPECT_EQ(text.substr(text.size() - std::strlen(c.root)), c.root);
      EXPECT_EQ(text.front(), '\\');  // an absolute folder, in the game's separators
    }
    FreeString(root);
  }
}

TEST_F(PathsTest, SearchGivesTheFirstEntryThenTheRest) {
  TempDir dir;
  dir.Write("data/01.cat", "1");
  dir.Write("data/02.dat", "2");
  dir.Write("data/README", "r");
  std::filesystem::create_directories(dir.File("empty"));
  std::string data = GamePath(dir.File("DATA"));
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case kCases[] = {
      {"*.CAT", {"01.cat"}},
      {"*.*", {"01.cat", "02.dat", "README"}},
      {nullptr, {"01.cat", "02.dat", "README"}},  // no pattern: everything
      {"*.txt", {}},
  };
  for (const Case& c : kCases) {
    uint32_t before = MemGetCurrentBytes();
    EXPECT_EQ(SearchAll(c.pattern, data.c_str(), 0), c.names) << (c.pattern ? c.pattern : "null");
    EXPECT_EQ(MemGetCurrentBytes(), before);  // the record is accounted and given back
  }
  EXPECT_EQ(OpenFileSearch("*.*", GamePath(dir.File("missing")).c_str(), 0), nullptr);
  EXPECT_EQ(OpenFileSearch("*.*", GamePath(dir.File("empty")).c_str(), 0), nullptr);
}

TEST_F(PathsTest, SearchInTheUserFolder) {
  std::filesystem::create_directories(UserFolder() + "/save");
  for (const char* name : {"Ulnar02.sav", "ulnar01.SAV", "notes.txt"}) {
    std::filesystem::path file = std::filesystem::path(UserFolder()) / "save" / name;
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fclose(out);
  }
  EXPECT_EQ(SearchAll("ulnar*.sav", "Save", 1), (std::vector<std::string>{"ulnar01.SAV", "Ulnar02.sav"}));
}

TEST_F(PathsTest, SearchRecordHoldsTheRecordAsAccountedMemory) {
  TempDir dir;
  dir.Write("a.txt", "");
  uint32_t before = MemGetCurrentBytes();
  FileSearch* search = OpenFileSearch("*.txt", GamePath(dir.path()).c_str(), 0);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(MemGetCurrentBytes() - before, sizeof(FileSearch));
  EXPECT_STREQ(NextFileSearch(search), "a.txt");
  EXPECT_EQ(NextFileSearch(search), nullptr);
  CloseFileSearch(search);
  EXPECT_EQ(MemGetCurrentBytes(), before);
  CloseFileSearch(nullptr);
  EXPECT_EQ(NextFileSearch(nullptr), nullptr);
}
