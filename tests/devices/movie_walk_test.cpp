// The frame's movie update when the end it tells runs a script: the slot music plays to its end,
// the game's script hears "MovieNotify" from inside the update's walk over the movies, and its
// handler frees movies or plays others. Every movie that ran when the update began still steps
// once in that frame (one the handler freed not at all), and one the handler started waits for
// the next frame. Steps are counted on fake decoders: a video-only stream asks its decoder for one
// frame per step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/game_services.h"
#include "app/game_wiring.h"
#include "core/deferred_frees.h"
#include "core/system_block.h"
#include "devices/media_stream.h"
#include "devices/movie.h"
#include "devices/sound.h"
#include "devices/sound_channels.h"
#include "devices/sound_module.h"
#include "script/script_calls.h"
#include "support/script_runner.h"
#include "support/temp_dir.h"

namespace {

constexpr int32_t kMusic = 42;
constexpr uint32_t kMusicEndWord = 0x71AB5124;

// One opened file: the frames it was asked for, and whether it has ended.
struct Decoder {
  std::string path;
  int frames = 0;
  bool ended = false;
};

struct Media {
  std::deque<Decoder> decoders;
  uint32_t now = 1000;
  int rings = 0;
};
Media* gMedia = nullptr;
int gRingTokens[64];

void* Open(const char* path, uint32_t, uint32_t) { return &gMedia->decoders.emplace_back(Decoder{path}); }
uint32_t Parts(void*) { return kMediaPartVideo | kMediaPartAudio; }
bool Seek(void*, int32_t) { return true; }
MediaReadResult NextAudio(void* decoder, MediaAudioBlock*) {
  return static_cast<Decoder*>(decoder)->ended ? kMediaReadEnd : kMediaReadPending;
}
MediaReadResult NextFrame(void* decoder, int64_t, MediaVideoFrame*) {
  auto* d = static_cast<Decoder*>(decoder);
  ++d->frames;
  return d->ended ? kMediaReadEnd : kMediaReadPending;
}
void Close(void*) {}
uint32_t AudioRate() { return 1000; }
void* CreateRing(uint32_t, uint32_t) { return &gRingTokens[gMedia->rings++ % 64]; }
void ReleaseRing(void*) {}
bool Done(void*) { return true; }
bool SetRingVolume(void*, int32_t) { return true; }
bool SetRingPosition(void*, uint32_t) { return true; }
// The ring plays as fast as it is written: whatever was written has been heard.
bool RingPosition(void*, uint32_t* play, uint32_t* write) { return *play = *write = 0, true; }
uint32_t Now() { return gMedia->now; }

std::string Number(int32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%05d", id);
  return text;
}

class MovieWalk : public ScriptRunTest {
 protected:
  static inline const char* const kNoNames[] = {nullptr};
  static int32_t NoDispatch(int32_t, ScriptTask* task, int32_t, int32_t, ScriptValue*) {
    ReturnInt(task, gScriptEngine, 0);
    return 1;
  }

  void SetUp() override {
    ScriptRunTest::SetUp();
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    for (int32_t id : {kMusic, 501, 502, 503, 504, 505, 506, 509, 800}) dir_.Write("mov/" + Number(id) + ".dat", "clip");
    system_.musicVolume = 200;
    system_.voiceVolume = 100;
    system_.masterVolume = 255;
    system_.language = 44;
    gSystem = &system_;
    gMedia = &media_;
    backend_ = *MediaStreamSystemBackend();
    backend_.open = Open;
    backend_.parts = Parts;
    backend_.seek = Seek;
    backend_.nextAudio = NextAudio;
    backend_.nextFrame = NextFrame;
    backend_.close = Close;
    backend_.audioRate = AudioRate;
    backend_.createRing = CreateRing;
    backend_.releaseRing = ReleaseRing;
    backend_.stopRing = Done;
    backend_.playRing = Done;
    backend_.setRingVolume = SetRingVolume;
    backend_.setRingPosition = SetRingPosition;
    backend_.ringPosition = RingPosition;
    backend_.nowMs = Now;
    backend_.damaged = nullptr;
    SetMediaStreamBackend(&backend_);
    // Natives a script calls answer through the engine's own module, which wakes the task.
    engine_->seModuleIndex = RegisterNativeModule(engine_, NoDispatch, kNoNames, SEResumeInt, SEResumeString, SEResumeValue);
    BindGameServices();
    ASSERT_NE(InitSound(0), nullptr);
    ASSERT_NE(InitSoundModule(), nullptr);
    ASSERT_NE(InitMovieModule(), nullptr);
  }

  void TearDown() override {
    // The tasks that wait for a movie hear its release and end.
    ShutdownMovieModule();
    RunAll();
    ShutdownSoundModule();
    ShutdownSound();
    SetMediaStreamBackend(nullptr);
    gMedia = nullptr;
    gSystem = nullptr;
    EXPECT_EQ(chdir(previous_.c_str()), 0);
    ScriptRunTest::TearDown();
  }

  // Video-only movies, each opened at the front of the list; those in `playing` play, from 0 to
  // the end, with nobody waiting.
  static void OpenMovies(const std::vector<int32_t>& ids, const std::vector<int32_t>& playing) {
    for (int32_t id : ids) ASSERT_NE(MovieOpen(id, kMediaKindNoAudio), nullptr) << id;
    for (int32_t id : playing) ASSERT_EQ(MoviePlay(0, 0, id, 0, 0, false), 1) << id;
  }

  // The frames asked of the decoder of `id`'s file so far.
  int FramesOf(int32_t id) const {
    int frames = 0;
    for (const Decoder& d : media_.decoders)
      if (d.path.find(Number(id)) != std::string::npos) frames += d.frames;
    return frames;
  }
  std::map<int32_t, int> Frames(const std::vector<int32_t>& ids) const {
    std::map<int32_t, int> frames;
    for (int32_t id : ids) frames[id] = FramesOf(id);
    return frames;
  }
  void EndMusic() {
    for (Decoder& d : media_.decoders)
      if (d.path.find(Number(kMusic)) != std::string::npos) d.ended = true;
  }

  // One frame's movie update, as the game loop runs it among its frame services.
  void Frame() {
    media_.now += 100;
    {
      ScriptRaiserScope raisers;
      DeferredFreesScope frees;
      gGameServices.updateMovies();
    }
    RunAll();
  }

  TempDir dir_;
  std::string previous_;
  SystemBlock system_{};
  Media media_;
  MediaStreamBackend backend_{};
};

// The handler of the music's end frees movies listed after the music's and plays others. The
// movies are listed music first, then 501 to 504, 509 (open, not playing), 505 and 506; 800 is not
// open (a play opens it at the front of the list, where the memory of one just freed may be).
struct HandlerCase {
  const char* what;
  std::vector<int32_t> frees;
  std::vector<int32_t> plays;
};
const HandlerCase kHandlerCases[] = {
    {"frees the movie listed next", {501}, {}},
    {"frees a later movie", {504}, {}},
    {"frees the last movie", {506}, {}},
    {"frees the next two", {501, 502}, {}},
    {"starts a listed movie further on", {}, {509}},
    {"frees the next and plays a new movie", {501}, {800}},
    {"frees the next and starts one further on", {501}, {509}},
};
void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.what; }

class MovieWalkHandlers : public MovieWalk, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(MovieWalkHandlers, EveryOtherRunningMovieStepsOnceInTheFrameOfTheMusicEnd) {
  const HandlerCase& c = GetParam();
  std::string handler =
      ".class 150\n.method MovieNotify notify params=1\n.end\n"
      "notify:\n  ldl 4\n  pushi 1\n  native T_Log\n  pop\n";
  for (int32_t id : c.frees) handler += "  pushi " + std::to_string(id) + "\n  pushi 1\n  native MOV_FreeMovie\n  pop\n";
  // Each play waits for its movie's end: the handler's task goes on then.
  for (int32_t id : c.plays) handler += "  pushi " + std::to_string(id) + "\n  pushi 1\n  native MOV_PlayMovie\n  pop\n";
  handler += "  push0\n  ret\n";
  ASSERT_TRUE(Load(handler)) << error_;

  const std::vector<int32_t> running = {501, 502, 503, 504, 505, 506};
  ASSERT_NO_FATAL_FAILURE(OpenMovies({506, 505, 509, 504, 503, 502, 501}, running));
  ASSERT_EQ(SFX_LoadMOD(0, 1, "00042"), 1);
  ASSERT_EQ(SFX_PlayMOD(0, 0, 1), 1);
  ASSERT_EQ(FirstMovie(), FindMovie(kMusic)) << "the music is listed first";
  ASSERT_EQ(NextMovie(FirstMovie()), FindMovie(501));

  Frame();
  EndMusic();
  // The music's sound drains from its ring over a few frames; every running movie steps in each.
  std::vector<int32_t> all = running;
  all.push_back(509);
  all.push_back(800);
  for (int frame = 0; frame < 8 && log_.empty(); ++frame) {
    const std::map<int32_t, int> before = Frames(all);
    Frame();
    const std::map<int32_t, int> after = Frames(all);
    if (!log_.empty()) {
      // The frame of the music's end.
      for (int32_t id : running) {
        const bool freed = std::find(c.frees.begin(), c.frees.end(), id) != c.frees.end();
        if (freed) {
          EXPECT_EQ(FindMovie(id), nullptr) << c.what << ": " << id;
          continue;
        }
        EXPECT_EQ(after.at(id) - before.at(id), 1) << c.what << ": movie " << id << " in the frame of the end";
      }
      for (int32_t id : c.plays) {
        EXPECT_EQ(after.at(id) - before.at(id), 0) << c.what << ": movie " << id << " started in the walk";
        ASSERT_NE(FindMovie(id), nullptr) << c.what << ": " << id;
        EXPECT_TRUE(FindMovie(id)->flags & kMovieRunning) << c.what << ": " << id;
      }
      break;
    }
    for (int32_t id : running) EXPECT_EQ(after.at(id) - before.at(id), 1) << c.what << ": movie " << id;
  }
  ASSERT_EQ(log_, (std::vector<std::string>{std::to_string(int32_t(kMusicEndWord))})) << c.what;

  // The next frame steps every movie still running once, those the handler started among them.
  const std::map<int32_t, int> before = Frames(all);
  Frame();
  const std::map<int32_t, int> after = Frames(all);
  for (int32_t id : all) {
    const MovieRecord* movie = FindMovie(id);
    if (!movie || !(movie->flags & kMovieRunning)) continue;
    EXPECT_EQ(after.at(id) - before.at(id), 1) << c.what << ": movie " << id << " in the next frame";
  }
}

INSTANTIATE_TEST_SUITE_P(Handlers, MovieWalkHandlers, ::testing::ValuesIn(kHandlerCases));

// The handler of the music's end plays the slot again and stops it at once. That stop ends the
// music that had just begun, not one that played to its end: the game's script hears nothing more.
TEST_F(MovieWalk, MusicStoppedInsideTheEndsHandlerTellsNoSecondEnd) {
  ASSERT_TRUE(Load(".global int 0\n"
                   ".class 150\n.method MovieNotify notify params=1\n.end\n"
                   "notify:\n  ldl 4\n  pushi 1\n  native T_Log\n  pop\n"
                   "  ldg 0\n  jt done\n"  // a second end told would not replay: the log shows it
                   "  push1\n  mvg 0\n"
                   "  pushi 1\n  pushi 1\n  native SFX_PlayMOD\n  pop\n"
                   "  push0\n  native SFX_StopMOD\n  pop\n"
                   "done:\n  push0\n  ret\n"))
      << error_;
  ASSERT_EQ(SFX_LoadMOD(0, 1, "00042"), 1);
  ASSERT_EQ(SFX_PlayMOD(0, 0, 1), 1);
  Frame();
  EndMusic();
  for (int frame = 0; frame < 8 && log_.empty(); ++frame) Frame();
  for (int frame = 0; frame < 3; ++frame) Frame();
  EXPECT_EQ(log_, (std::vector<std::string>{std::to_string(int32_t(kMusicEndWord))}));
  EXPECT_EQ(gScriptSound->musicStream, 0) << "the handler stopped the music";
}

}  // namespace
