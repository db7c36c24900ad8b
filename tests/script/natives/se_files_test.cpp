// The SE_ file, folder, debugging and signature natives over a temporary game folder (the
// current folder, with a catalog) and a temporary user folder: whole-file reads with their type
// lists and fill byte, plain and packed writes read back, sizes (-2 for a folder), times,
// moves and removals, folder searches, open files written through handles and closed by the
// unload, the debug output file name, the engine's facts and task list, and data signatures
// with the built-in key pair.
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/catalog_builder.h"
#include "core/file_object.h"
#include "core/memory.h"
#include "core/signature.h"
#include "core/system_block.h"
#include "script/natives/se_files.h"
#include "script/natives/se_fixture.h"
#include "support/catalog_world.h"
#include "support/scoped_env.h"
#include "support/script_runner.h"
#include "support/temp_dir.h"

namespace {

// Finds a native's number by its name with a linear search of kSENativeNames. An unknown name
// records a test failure and gives -1, which then reaches Call as the function number.
int32_t Fn(const char* name) {
  for (int32_t n = 0; n < kSENativeCount; ++n) {
    if (std::strcmp(kSENativeNames[n], name) == 0) return n;
  }
  ADD_FAILURE() << "no native " << name;
  return -1;
}

// The user data folder is worked out once per process, so every test here shares one
// documents folder, set before the first test runs.
class DocumentsEnvironment : public ::testing::Environment {
 public:
  // Points the documents variable at a folder inside a fresh temporary directory before any test
  // runs; setenv's third argument 1 replaces any value the process already had.
  void SetUp() override {
    documents_ = new TempDir();
    setenv("XDG_DOCUMENTS_DIR", documents_->File("Docs").c_str(), 1);
  }
  // This runs once, after every test in the process, so the shared folder lasts through all of
  // them.
  void TearDown() override {
    delete documents_;
    documents_ = nullptr;
  }
  // The member is static so that UserFolder can reach it without a fixture.
  static TempDir* documents_;
};
TempDir* DocumentsEnvironment::documents_ = nullptr;
::testing::Environment* const kDocuments = ::testing::AddGlobalTestEnvironment(new DocumentsEnvironment);

// A script value the test owns, released when it goes out of scope.
struct Owned {
  // Copying is deleted so that no value is ever released twice by two Owned objects.
  ScriptValue v{};
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { ReleaseValue(&v); }
};

// The user folder the engine derives beneath that documents folder. Tests write and read there
// directly to check the natives' user-folder flag.
std::string UserFolder() { return DocumentsEnvironment::documents_->File("Docs/Korvane/VexaNL"); }

// Reads a host file whole, in binary, 4096 bytes at a time. A file that cannot be opened gives
// "<missing>", so a missing file fails its comparison instead of matching the empty text.
std::string ReadHostFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

class SEFilesTest : public SENativeTest {
 protected:
  void SetUp() override {
    SENativeTest::SetUp();
    // Each test gets a game folder with one catalog holding PACKED\INSIDE.TXT, and setup stops
    // unless AddCatalog answers 1.
    world_ = new CatalogWorld(3);
    ASSERT_EQ(world_->AddCatalog(0, "01.cat", {{"PACKED\\INSIDE.TXT", "from the catalog"}}), 1);
    // The user folder is created here so that user-folder writes and opens find it already there.
    std::filesystem::create_directories(UserFolder());
  }
  void TearDown() override {
    // Frees any debug output file name a test set, so the next test starts without one.
    if (gSystem) gSystem->outputFileName = FreeString(gSystem->outputFileName);
    delete world_;
    SENativeTest::TearDown();
  }

  const TempDir& Game() const { return world_->dir(); }

  // Checks that the dispatcher took the call (1), that the native answered and that the answer is
  // an integer, then gives that integer.
  int32_t IntCall(const char* name, const std::vector<Arg>& args) {
    EXPECT_EQ(Call(Fn(name), args), 1) << name;
    EXPECT_TRUE(answered_) << name;
    EXPECT_EQ(answer_.type, kValueInt) << name;
    return AnswerInt();
  }
  // The text answer, or "<int N>" for an integer answer.
  std::string TextCall(const char* name, const std::vector<Arg>& args) {
    EXPECT_EQ(Call(Fn(name), args), 1) << name;
    // This lets case tables compare text answers and integer failure answers with one string each.
    if (answer_.type == kValueInt) return "<int " + std::to_string(answer_.i) + ">";
    return AnswerText();
  }

  CatalogWorld* world_ = nullptr;
};

TEST_F(SEFilesTest, ReadFileLooksUpTheTypesOfItsName) {
  Game().Write("notes.txt", "plain notes");
  Game().Write("notes.xml", "<notes/>");
  Game().Write("only.dat", "data");
  // The length 4 is needed: a string built from the literal alone would stop at the first NUL and
  // hold only "a".
  Game().Write("nul.txt", std::string("a\0b\0", 4));
  Game().Write("dotted.name.cfg", "configuration");
  std::filesystem::create_directories(UserFolder());
  std::ofstream(UserFolder() + "/mine.txt") << "in the user folder";

  struct Case {
    std::vector<Arg> args;
    const char* expected;
  };
  // The second argument 1 reads only the user folder; without it, only the game folder and its
  // catalog are searched. The third argument is the fill byte.
  const Case kCases[] = {
      {{T("notes")}, "plain notes"},                 // no dot: pck, txt
      {{T("notes.xml")}, "<notes/>"},                // pck, xml
      {{T("NOTES.TXT")}, "plain notes"},             // any case
      {{T("only")}, "<int 0>"},                      // dat is not among pck, txt
      {{T("only.dat")}, "data"},
      {{T("dotted.name.cfg")}, "configuration"},     // cut at the last dot
      {{T("packed\\inside")}, "from the catalog"},
      {{T("nul")}, "a"},                             // a text ends at its first NUL
      {{T("nul"), I(0), I(32)}, "a b "},             // unless the fill byte replaces them
      {{T("nul"), I(0), I(0x120)}, "a b "},          // only the fill's low byte counts
      {{T("mine"), I(1)}, "in the user folder"},
      {{T("mine")}, "<int 0>"},                      // not in the game folder
      {{T("notes"), I(1)}, "<int 0>"},               // the user folder does not see game files
      {{T("missing")}, "<int 0>"},
      {{I(3)}, "<int 0>"},
      {{}, "<int 0>"},
  };
  for (const Case& c : kCases) {
    // Failures are labelled with the first argument's text, or with "no arguments".
    std::string what = c.args.empty() ? "no arguments" : c.args[0].text;
    EXPECT_EQ(TextCall("SE_ReadFile", c.args), c.expected) << what;
  }
}

TEST_F(SEFilesTest, WrittenFilesReadBackPlainAndPacked) {
  // WriteFile answers the number of data bytes written, 5 for "hello", and creates the file in the
  // game folder.
  EXPECT_EQ(IntCall("SE_WriteFile", {T("out.txt"), T("hello")}), 5);
  EXPECT_EQ(Game().Read("out.txt"), "hello");
  EXPECT_EQ(TextCall("SE_ReadFile", {T("out.txt")}), "hello");

  const std::string text = "packed text, packed text, packed text";
  // The fourth argument 1 packs the file. The answer is still the unpacked length, and ReadFile
  // gives back the original text, so it unpacks the stored stream.
  EXPECT_EQ(IntCall("SE_WriteFile", {T("packed.txt"), T(text), I(0), I(1)}), int32_t(text.size()));
  std::string stored = Game().Read("packed.txt");
  ASSERT_GE(stored.size(), 2u);
  EXPECT_EQ(uint8_t(stored[0]), 0x1F);  // a gzip stream
  EXPECT_EQ(uint8_t(stored[1]), 0x8B);
  EXPECT_EQ(TextCall("SE_ReadFile", {T("packed.txt")}), text);

  // The third argument 1 writes into the user folder instead; 12 is the length of "for the user".
  EXPECT_EQ(IntCall("SE_WriteFile", {T("user.txt"), T("for the user"), I(1)}), 12);
  EXPECT_EQ(ReadHostFile(UserFolder() + "/user.txt"), "for the user");
  EXPECT_EQ(TextCall("SE_ReadFile", {T("user"), I(1)}), "for the user");

  // Empty data, a path through folders that do not exist, and a name or data that is not a text
  // all answer 0. The integer-data case creates no file.
  EXPECT_EQ(IntCall("SE_WriteFile", {T("empty.txt"), T("")}), 0);
  EXPECT_EQ(IntCall("SE_WriteFile", {T("no\\such\\folder\\x.txt"), T("x")}), 0);
  EXPECT_EQ(IntCall("SE_WriteFile", {I(5), T("x")}), 0);
  EXPECT_EQ(IntCall("SE_WriteFile", {T("int.txt"), I(5)}), 0);
  EXPECT_FALSE(std::filesystem::exists(Game().File("int.txt")));
}

TEST_F(SEFilesTest, SizesTimesMovesAndRemovals) {
  Game().Write("sized.txt", "12345");
  std::filesystem::create_directories(Game().File("folder"));
  std::ofstream(UserFolder() + "/u.txt") << "abc";

  // SE_FSize answers -1 for a missing file or a non-text name, -2 for a folder, and the byte count
  // otherwise. The catalog entry's 16 is the length of "from the catalog".
  EXPECT_EQ(IntCall("SE_FSize", {T("sized.txt")}), 5);
  EXPECT_EQ(IntCall("SE_FSize", {T("missing.txt")}), -1);
  EXPECT_EQ(IntCall("SE_FSize", {T("folder")}), -2);
  EXPECT_EQ(IntCall("SE_FSize", {T("u.txt"), I(1)}), 3);
  EXPECT_EQ(IntCall("SE_FSize", {T("packed\\inside.txt")}), 16);  // the catalog's entry
  EXPECT_EQ(IntCall("SE_FSize", {I(0)}), -1);

  // The file was just written, so its time is checked against now with 60 seconds of slack. A
  // missing file or a non-text name answers 0.
  int32_t now = int32_t(std::time(nullptr));
  EXPECT_NEAR(IntCall("SE_FTime", {T("sized.txt")}), now, 60);
  EXPECT_EQ(IntCall("SE_FTime", {T("missing.txt")}), 0);
  EXPECT_EQ(IntCall("SE_FTime", {I(1)}), 0);
  EXPECT_NEAR(IntCall("SE_Time", {}), now, 60);

  // A move answers 1 and leaves no file under the old name. Moving again from that name answers 0,
  // as does a non-text target, and a third argument 1 moves within the user folder.
  EXPECT_EQ(IntCall("SE_MoveFile", {T("sized.txt"), T("moved.txt")}), 1);
  EXPECT_EQ(Game().Read("moved.txt"), "12345");
  EXPECT_FALSE(std::filesystem::exists(Game().File("sized.txt")));
  EXPECT_EQ(IntCall("SE_MoveFile", {T("sized.txt"), T("again.txt")}), 0);
  EXPECT_EQ(IntCall("SE_MoveFile", {T("moved.txt"), I(0)}), 0);
  EXPECT_EQ(IntCall("SE_MoveFile", {T("u.txt"), T("v.txt"), I(1)}), 1);
  EXPECT_EQ(ReadHostFile(UserFolder() + "/v.txt"), "abc");

  // A second delete of the same name answers 0, because the first one removed the file.
  EXPECT_EQ(IntCall("SE_DeleteFile", {T("moved.txt")}), 1);
  EXPECT_EQ(IntCall("SE_DeleteFile", {T("moved.txt")}), 0);
  EXPECT_EQ(IntCall("SE_DeleteFile", {T("v.txt"), I(1)}), 1);
  EXPECT_EQ(IntCall("SE_DeleteFile", {I(2)}), 0);
}

TEST_F(SEFilesTest, FolderSearchesMakeAndChangeFolders) {
  Game().Write("dir/b.txt", "b");
  Game().Write("dir/A.txt", "a");
  Game().Write("dir/c.dat", "c");
  // GetDir answers only the matching names, without the folder, and in the order shown, "A.txt"
  // before "b.txt".
  Call(Fn("SE_GetDir"), {T("*.txt"), T("dir")});
  EXPECT_EQ(Elements(&answer_), (std::vector<std::string>{"A.txt", "b.txt"}));
  Call(Fn("SE_GetDir"), {T("*.*"), T("dir")});
  EXPECT_EQ(Elements(&answer_), (std::vector<std::string>{"A.txt", "b.txt", "c.dat"}));
  // No match, a missing folder or a pattern that is not a text answers integer 0 rather than an
  // empty array.
  EXPECT_EQ(IntCall("SE_GetDir", {T("*.none"), T("dir")}), 0);
  EXPECT_EQ(IntCall("SE_GetDir", {T("*.txt"), T("nowhere")}), 0);
  EXPECT_EQ(IntCall("SE_GetDir", {I(0), T("dir")}), 0);

  // MakeDir creates its folder in the user folder, not the game folder.
  EXPECT_EQ(IntCall("SE_MakeDir", {T("made")}), 1);
  EXPECT_TRUE(std::filesystem::is_directory(UserFolder() + "/made"));
  std::ofstream(UserFolder() + "/made/s1.sav") << "1";
  std::ofstream(UserFolder() + "/made/s2.sav") << "2";
  // A folder that is not a text is no folder: the flag after it still counts.
  Call(Fn("SE_GetDir"), {T("made\\*.sav"), I(0), I(1)});
  EXPECT_EQ(Elements(&answer_), (std::vector<std::string>{"s1.sav", "s2.sav"}));
  EXPECT_EQ(IntCall("SE_MakeDir", {I(4)}), 0);

  // ChangeDir changes the process's current folder, which is the game folder here, so the test
  // restores it. Without that, later steps and tests would look for game files inside dir.
  std::string before = std::filesystem::current_path().string();
  EXPECT_EQ(IntCall("SE_ChangeDir", {T("dir")}), 1);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(Game().File("dir")));
  EXPECT_EQ(IntCall("SE_ChangeDir", {T("nowhere")}), 0);
  EXPECT_EQ(IntCall("SE_ChangeDir", {I(0)}), 0);
  std::filesystem::current_path(before);
}

TEST_F(SEFilesTest, OpenFilesAreWrittenThroughTheirHandles) {
  // Memory counters are read before the open, so the open file's record shows up as growth in
  // currentBytes.
  const uint32_t bytesBefore = gMemCounters.currentBytes;
  int32_t log = IntCall("SE_FOpen", {T("log.txt"), T("w")});
  EXPECT_EQ(log, 2);  // the registry's first key
  // The open file's record is counted while it is open, and the close gives it back.
  EXPECT_GE(gMemCounters.currentBytes - bytesBefore, sizeof(FileObject));
  // FPrintf answers the characters it wrote: 7 and "x" through "%d-%s|" give "7-x|", 4 characters.
  // The second call writes 2, and the file ends up as "7-x|ba". An empty format or one that is not
  // a text writes nothing and answers 0.
  EXPECT_EQ(IntCall("SE_FPrintf", {I(log), T("%d-%s|"), I(7), T("x")}), 4);
  EXPECT_EQ(IntCall("SE_FPrintf", {I(log), T("%!1s%s"), T("a"), T("b")}), 2);
  EXPECT_EQ(IntCall("SE_FPrintf", {I(log), T("")}), 0);
  EXPECT_EQ(IntCall("SE_FPrintf", {I(log), I(3)}), 0);
  const uint32_t bytesOpen = gMemCounters.currentBytes;
  // Close answers 0 even when it closes the file. The effect is seen only through currentBytes,
  // compared by unsigned difference, and through the file's contents.
  EXPECT_EQ(IntCall("SE_FClose", {I(log)}), 0);
  EXPECT_GE(bytesOpen - gMemCounters.currentBytes, sizeof(FileObject));
  EXPECT_EQ(Game().Read("log.txt"), "7-x|ba");
  EXPECT_EQ(IntCall("SE_FPrintf", {I(log), T("late")}), 0);
  EXPECT_EQ(IntCall("SE_FClose", {I(log)}), 0);
  EXPECT_EQ(IntCall("SE_FClose", {I(12345)}), 0);

  // A missing file opened for reading, a non-text name and a non-text mode each answer 0, and the
  // last one creates no file.
  EXPECT_EQ(IntCall("SE_FOpen", {T("missing.txt"), T("r")}), 0);
  EXPECT_EQ(IntCall("SE_FOpen", {I(1), T("w")}), 0);
  EXPECT_EQ(IntCall("SE_FOpen", {T("x.txt"), I(1)}), 0);
  EXPECT_FALSE(std::filesystem::exists(Game().File("x.txt")));

  // Files left open are written out and closed by the unload.
  int32_t user = IntCall("SE_FOpen", {T("open.txt"), T("w"), I(1)});
  ASSERT_NE(user, 0);
  EXPECT_EQ(IntCall("SE_FPrintf", {I(user), T("kept %d"), I(1)}), 6);
  EXPECT_EQ(HashCount(engine_->openFiles), 1u);
  // FreeScriptFilesAndExpressions empties openFiles, and the text printed through the handle is on
  // disk afterwards. The old handle then answers 0.
  FreeScriptFilesAndExpressions(engine_);
  EXPECT_EQ(HashCount(engine_->openFiles), 0u);
  EXPECT_EQ(ReadHostFile(UserFolder() + "/open.txt"), "kept 1");
  EXPECT_EQ(IntCall("SE_FPrintf", {I(user), T("after")}), 0);
}

TEST_F(SEFilesTest, DebugOutputFileIsSetOnceUntilCleared) {
  // A name can be set only while none is set: the second set answers 0 and keeps "debug.txt". An
  // argument of 0, or no argument, clears the name and answers 1.
  EXPECT_EQ(IntCall("SE_SetDebugOutputFile", {T("debug.txt")}), 1);
  ASSERT_NE(gSystem->outputFileName, nullptr);
  EXPECT_STREQ(gSystem->outputFileName, "debug.txt");
  EXPECT_EQ(IntCall("SE_SetDebugOutputFile", {T("other.txt")}), 0);
  EXPECT_STREQ(gSystem->outputFileName, "debug.txt");
  EXPECT_EQ(IntCall("SE_SetDebugOutputFile", {I(0)}), 1);
  EXPECT_EQ(gSystem->outputFileName, nullptr);
  // With the second argument 1, the stored name is the user-folder path passed through GamePath;
  // with 0, it is the name as given.
  EXPECT_EQ(IntCall("SE_SetDebugOutputFile", {T("user.txt"), I(1)}), 1);
  ASSERT_NE(gSystem->outputFileName, nullptr);
  std::string expected = GamePath(UserFolder() + "/user.txt");
  EXPECT_EQ(std::string(gSystem->outputFileName), expected);
  EXPECT_EQ(IntCall("SE_SetDebugOutputFile", {}), 1);
  EXPECT_EQ(gSystem->outputFileName, nullptr);
  EXPECT_EQ(IntCall("SE_SetDebugOutputFile", {T("d.txt"), I(0)}), 1);
  EXPECT_STREQ(gSystem->outputFileName, "d.txt");
}

TEST_F(SEFilesTest, NativesWithoutEffectAndEngineFacts) {
  struct Case {
    const char* name;
    std::vector<Arg> args;
    int32_t expected;
  };
  // Known pc and cookie values let SE_GetTaskPC and SE_CallerNumber be checked against 1234 and
  // 77.
  task_->pc = 1234;
  task_->cookie = 77;
  // Most of these natives answer 0 with any arguments. SE_Enable and SE_Disable answer their
  // argument, and SE_GetTaskPC answers 0 for an unknown task id or for none.
  const Case kCases[] = {
      {"SE_Dprintf", {T("%d %s %a"), I(1), T("x"), I(3)}, 0},
      {"SE_DMprintf", {I(0), T("%d"), I(1)}, 0},
      {"SE_DMprintf", {I(4), T("%d"), I(1)}, 0},
      {"SE_DMprintf", {I(4), I(5)}, 0},
      {"SE_Assert", {I(0)}, 0},
      {"SE_Trace", {}, 0},
      {"SE_SetProfiling", {I(1)}, 0},
      {"SE_StackDump", {I(1)}, 0},
      {"SE_CallStackDump", {}, 0},
      {"SE_ShowCallStack", {}, 0},
      {"SE_AutoDoc", {}, 0},
      {"SE_DumpValues", {}, 0},
      {"SE_DumpAllocatedObjects", {}, 0},
      {"SE_SignData", {T("x")}, 0},
      {"SE_UpdateStory", {}, 0},
      {"SE_Enable", {I(7)}, 7},
      {"SE_Disable", {I(-3)}, -3},
      {"SE_Enable", {}, 0},
      {"SE_ExportPrivateInfo", {I(402)}, 5000},
      {"SE_ExportPrivateInfo", {I(401)}, 1},  // the calling task
      {"SE_ExportPrivateInfo", {I(403)}, 0},  // no classes, no instances
      {"SE_ExportPrivateInfo", {I(400)}, 0},
      {"SE_GetTaskPC", {I(task_->id)}, 1234},
      {"SE_GetTaskPC", {I(9999)}, 0},
      {"SE_GetTaskPC", {}, 0},
      {"SE_CallerNumber", {}, 77},
      {"SE_CallerEngine", {}, 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(IntCall(c.name, c.args), c.expected) << c.name;

  // SetMaxOpCount stores 55 as opLimit and sets opCount to 0; called without an argument, it
  // leaves opLimit at 55.
  EXPECT_EQ(IntCall("SE_SetMaxOpCount", {I(55)}), 0);
  EXPECT_EQ(engine_->opLimit, 55);
  EXPECT_EQ(engine_->opCount, 0);
  engine_->opCount = 9;
  EXPECT_EQ(IntCall("SE_SetMaxOpCount", {}), 0);
  EXPECT_EQ(engine_->opLimit, 55);

  // The natives answer int32_t while the counters are unsigned, so each answer is cast to uint32_t
  // for the comparison.
  int32_t current = IntCall("SE_AllocatedMem", {});
  EXPECT_EQ(uint32_t(current), MemGetCurrentBytes());
  EXPECT_EQ(uint32_t(IntCall("SE_AllocatedMemGeneral", {})), MemGetDefaultCategoryBytes());
}

TEST_F(SEFilesTest, MemoryStatisticsAreTheFiguresBeforeTheAnswer) {
  // The figures are copied before the call because building the answer allocates, which would
  // change the live statistics.
  const PoolStatistics before = engine_->statistics;
  Call(Fn("SE_MemStatistics"), {});
  ASSERT_EQ(answer_.type, kValueArray);
  // There is one row per pool kind. Each row holds a first element that Elements renders as empty,
  // then current bytes, peak bytes, current blocks and peak blocks, all as they were before the
  // answer was built.
  ASSERT_EQ(GetArraySize(&answer_), kPoolKindCount);
  for (int32_t k = 0; k < kPoolKindCount; ++k) {
    ScriptValue* row = ArrayElementPtr(&answer_, k);
    ASSERT_NE(row, nullptr);
    std::vector<std::string> expected = {"", std::to_string(before.currentBytes[k]),
                                         std::to_string(before.peakBytes[k]), std::to_string(before.currentBlocks[k]),
                                         std::to_string(before.peakBlocks[k])};
    EXPECT_EQ(Elements(row), expected) << "kind " << k;
  }
}

// ---- Signatures with the built-in key pair ----------------------------------------------------

std::vector<int32_t> PublicKeyBytes() {
  // Unpacks the stored public key blob into bytes with DescrambleKeyBlob, then widens each byte to
  // int32_t, the form a script integer array holds.
  std::vector<uint8_t> blob(kPublicKeyBlobSize);
  DescrambleKeyBlob(kStoredPublicKeyBlob, kPublicKeyBlobSize, blob.data());
  return std::vector<int32_t>(blob.begin(), blob.end());
}

// Signs the data with SignData and copies the length bytes it answers into a string, then frees
// the block. A null block gives the empty text.
std::string Sign(const std::string& data) {
  int32_t length = 0;
  char* block = SignData(data.data(), int32_t(data.size()), &length);
  if (!block) return "";
  std::string signature(block, size_t(length));
  MemFree(block, size_t(length) + 1, 0);
  return signature;
}

// Builds the public key into a script array for each test and can set up a signed story. The
// engine's story pointer points into story_, so TearDown clears it before story_ is destroyed.
class SESignatureTest : public SEFilesTest {
 protected:
  void SetUp() override {
    SEFilesTest::SetUp();
    std::vector<int32_t> bytes = PublicKeyBytes();
    AllocArrayValue(&key_, int32_t(bytes.size()));
    // Elements above a byte count only with their low byte.
    for (size_t k = 0; k < bytes.size(); ++k) ArrayWriteInt(&key_, int32_t(k), bytes[k] + (k % 3 ? 0 : 0x300));
  }
  void TearDown() override {
    ReleaseValue(&key_);
    engine_->storyCopy = nullptr;
    engine_->storyLength = 0;
    SEFilesTest::TearDown();
  }

  // Writes a manifest that signs `story` as the story file, and makes `story` the engine's copy.
  void SignedStory(const std::string& story) {
    story_ = story;
    // The data is a one-entry table pairing the story's path with the story's signature. The whole
    // data part is then signed again for the manifest's signature element.
    std::string data = "<sval type=\"table\" size=\"1\"><sval type=\"string\" val=\"L\\vexastory.obj\" />"
                       "<sval type=\"string\" val=\"" + Sign(story) + "\" /></sval>";
    Game().Write(kManifestName, "<?xml version=\"1.0\"?>\n<vexafiles>\n<data>\n" + data + "\n</data>\n<signature>\n" +
                                    Sign(data) + "\n</signature>\n</vexafiles>\n");
    // The engine's copy points into story_, so changing story_ later changes the bytes the engine
    // checks. Clearing the not-verified flag makes the story count as unmodified.
    engine_->storyCopy = reinterpret_cast<uint8_t*>(story_.data());
    engine_->storyLength = uint32_t(story_.size());
    engine_->flags &= ~kEngineStoryNotVerified;
  }

  ScriptValue key_{};
  std::string story_;
};

TEST_F(SESignatureTest, VerifyDataAnswersTheHashOfSignedData) {
  const std::string data = "hello";
  const std::string signature = Sign(data);
  // A signature is exactly kSignatureTextLength characters. When the data and key match,
  // VerifyData answers the data's hash as text, and one changed letter in the data makes it answer
  // integer 0.
  ASSERT_EQ(signature.size(), size_t(kSignatureTextLength));
  EXPECT_EQ(TextCall("SE_VerifyData", {T(data), T(signature), V(key_)}), "XUFAKrxLKna5cZ2REBfFkg==");  // MD5
  EXPECT_EQ(TextCall("SE_VerifyData", {T("hellO"), T(signature), V(key_)}), "<int 0>");

  Owned shortKey;
  AllocArrayValue(&shortKey.v, 1);
  ArrayWriteInt(&shortKey.v, 0, 6);
  Owned emptyKey;
  AllocArrayValue(&emptyKey.v, 0);
  struct Case {
    const char* what;
    std::vector<Arg> args;
  };
  // Each case breaks one condition: two or four arguments instead of three, empty or non-text
  // data, an empty signature, a key that is not an array, an empty or one-element key, or a
  // signature that is not Base64.
  const Case kCases[] = {
      {"two arguments", {T(data), T(signature)}},
      {"four arguments", {T(data), T(signature), V(key_), I(0)}},
      {"empty data", {T(""), T(signature), V(key_)}},
      {"empty signature", {T(data), T(""), V(key_)}},
      {"data not a text", {I(1), T(signature), V(key_)}},
      {"key not an array", {T(data), T(signature), I(3)}},
      {"empty key", {T(data), T(signature), V(emptyKey.v)}},
      {"short key", {T(data), T(signature), V(shortKey.v)}},
      {"signature not Base64", {T(data), T("!!!!"), V(key_)}},
  };
  for (const Case& c : kCases) EXPECT_EQ(TextCall("SE_VerifyData", c.args), "<int 0>") << c.what;
}

TEST_F(SESignatureTest, GameStatsAreSignedOnlyForTheSignedStory) {
  // No story copy: the empty text.
  EXPECT_EQ(TextCall("SE_SignGameStats", {T("score 10")}), "");

  SignedStory("story bytes of the game");
  // With a signed story, the answer is a signature of the stats text alone, so VerifyData with the
  // public key accepts "score 10" and rejects "score 11".
  std::string signature = TextCall("SE_SignGameStats", {T("score 10")});
  ASSERT_EQ(signature.size(), size_t(kSignatureTextLength)) << signature;
  // What it signed verifies with the public key, through the script natives too.
  EXPECT_EQ(TextCall("SE_VerifyData", {T("score 10"), T(signature), V(key_)}).size(), size_t(kHashTextLength));
  EXPECT_EQ(TextCall("SE_VerifyData", {T("score 11"), T(signature), V(key_)}), "<int 0>");

  // Empty, non-text or extra arguments answer integer 0, unlike the story checks below, which
  // answer the empty text.
  EXPECT_EQ(TextCall("SE_SignGameStats", {T("")}), "<int 0>");
  EXPECT_EQ(TextCall("SE_SignGameStats", {I(4)}), "<int 0>");
  EXPECT_EQ(TextCall("SE_SignGameStats", {T("a"), T("b")}), "<int 0>");

  // A story marked modified, or one that is not what the manifest signed, signs nothing.
  engine_->flags |= kEngineStoryNotVerified;
  EXPECT_EQ(TextCall("SE_SignGameStats", {T("score 10")}), "");
  engine_->flags &= ~kEngineStoryNotVerified;
  // Flipping one bit of story_ changes the bytes the engine holds, so they no longer match what
  // the manifest signed.
  story_[0] ^= 1;
  EXPECT_EQ(TextCall("SE_SignGameStats", {T("score 10")}), "");
}

// ---- The task list over a loaded script ---------------------------------------------------------

class SETaskListTest : public ScriptRunTest {
 protected:
  // Registers the SE module so that DispatchSENative can be called with engine_->seModuleIndex, as
  // the task list test does.
  void SetUp() override {
    ScriptRunTest::SetUp();
    engine_->seModuleIndex =
        RegisterNativeModule(engine_, SE_Dispatch, kSENativeNames, SEResumeInt, SEResumeString, SEResumeValue);
  }

  // Makes a task on the given object with its pc set, then puts it on the wait list or the run
  // list. The order of these calls sets the order within each list.
  ScriptTask* Parked(ObjectInstance* object, uint32_t pc, bool waiting) {
    ScriptTask* task = NewTask(engine_, 32);
    task->thisObject = object;
    task->pc = pc;
    if (waiting) MakeTaskWait(engine_, task);
    else StartTask(engine_, task);
    return task;
  }

  // Gives the address the assembler assigned to a label. An unknown label records a failure and
  // gives 0.
  uint32_t Label(const char* name) const {
    auto found = asm_.labels.find(name);
    if (found != asm_.labels.end()) return found->second;
    ADD_FAILURE() << "no label " << name;
    return 0;
  }
};

// Class 21 inherits from 20 and adds Fly. pad comes before every method, so a pc there belongs to
// none of them.
const char* const kClassesScript = R"(
.class 20
.method Run run frame=4
.method Stop stop frame=4
.end
.class 21 super=20
.method Fly fly frame=4
.end
pad:
  nop
run:
  push0
  ret
stop:
  push0
  ret
fly:
  push0
  ret
)";

TEST_F(SETaskListTest, TasksAreListedWithObjectClassAndMethod) {
  ASSERT_TRUE(Load(kClassesScript)) << error_;
  ObjectInstance* base = FindScriptObject(engine_, 20);
  ObjectInstance* derived = FindScriptObject(engine_, 21);
  ASSERT_NE(base, nullptr);
  ASSERT_NE(derived, nullptr);
  // A pc one past a label still falls inside that label's method.
  Parked(base, Label("run") + 1, false);
  Parked(derived, Label("stop"), true);     // inherited method, found in the super class
  Parked(derived, Label("fly") + 1, false);
  Parked(nullptr, Label("run"), false);
  Parked(base, Label("pad"), true);         // before every method

  // The caller is never started or made to wait, so it is not one of the five listed tasks, and
  // its answer lands in caller->result.
  ScriptTask* caller = NewTask(engine_, 32);
  ScriptValue noArgs{};
  ASSERT_EQ(DispatchSENative(engine_, engine_->seModuleIndex, caller, Fn("SE_TaskList"), 0, &noArgs), 1);
  ASSERT_EQ(caller->result.type, kValueArray);
  ScriptValue* lists = &caller->result;
  auto column = [&](int32_t k) {
    std::vector<std::string> out;
    ScriptValue* list = ArrayElementPtr(lists, k);
    for (int32_t i = 0; list && i < GetArraySize(list); ++i) {
      ScriptValue* e = ArrayElementPtr(list, i);
      if (e->type == kValueInt) out.push_back(std::to_string(e->i));
      else out.push_back(GetValueString(e) ? GetValueString(e) : "<null>");
    }
    return out;
  };
  // The run list first, then the wait list, each in its order.
  EXPECT_EQ(column(0), (std::vector<std::string>{"20", "21", "0", "21", "20"}));
  // Column 0 reads 20, 21 or 0 for the base object, the derived object or none. The inherited Stop
  // task shows its object as 21 but 20 in column 1, the class that declares Stop, while the pad
  // task keeps its object's 20.
  EXPECT_EQ(column(1), (std::vector<std::string>{"20", "21", "0", "20", "20"}));
  // A task without an object is named "unknown object", and a pc outside every method is named
  // "unknown function".
  EXPECT_EQ(column(2),
            (std::vector<std::string>{"Run", "Fly", "unknown object", "Stop", "unknown function"}));
  // The answer and the caller are freed by hand, because no fixture owns them.
  ReleaseValue(&caller->result);
  FreeTask(engine_, caller);
}

}  // namespace
