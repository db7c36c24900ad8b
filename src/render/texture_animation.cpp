// Texture animations: reads the "Animations" definitions, creates, advances, steps, saves and
// loads the per-surface states. Called by the start-up type loading, the scene engine's instances
// and cameras, the natives and the save game. Never reads a definition, frame or byte it does not
// have; the movie streams are reached only through the hooks the movie layer registers.
#include "render/texture_animation.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/byte_order.h"
#include "core/data_reader.h"
#include "core/file_object.h"
#include "core/fixed_math.h"
#include "core/memory.h"
#include "core/system_block.h"
#include "core/type_files.h"
#include "render/material_table.h"
#include "render/texture_table.h"

// The shared definition table, filled by ReadTextureAnimationSection and emptied by
// FreeTextureAnimations; states index it through their anim field.
TextureAnimation* gTextureAnimations = nullptr;
// Stays in 1..INT16_MAX while the table exists and is 0 otherwise, because the section reader
// rejects larger counts.
int16_t gTextureAnimationCount = 0;

namespace {

constexpr const char* kAnimationsFile = "Animations";
// Every block allocated in this file uses these flags, so each MemFree call here passes the same
// flags its block was allocated with.
constexpr uint32_t kAnimMemFlags = MemCategoryFlags(kMemCatMaterial);
// One full turn in radians, used to turn a fraction of a spin period into an angle.
constexpr float kFullTurn = 6.2831855f;
// Frames one definition may carry; a larger count is a broken file.
constexpr int32_t kMaxFrames = 65535;
// Set by the single length byte in front of a saved texture name; the load buffer is one byte
// larger, so the name always ends in a zero.
constexpr size_t kMaxNameBytes = 255;

// Maps the kind names of the text form to the TAT_ constants that ReadEnum returns.
const DataKeyword kAnimTypes[] = {
    {"TAT_LOOP", TAT_LOOP},
    {"TAT_PINGPONG", TAT_PINGPONG},
    {"TAT_ONESHOT", TAT_ONESHOT},
    {"TAT_MOVIE", TAT_MOVIE},
    {"TAT_TAGLOOP", TAT_TAGLOOP},
    {"TAT_TAGPINGPONG", TAT_TAGPINGPONG},
    {"TAT_TAGONESHOT", TAT_TAGONESHOT},
    {"TAT_TAGCOLLECTION", TAT_TAGCOLLECTION},
    {"TAT_TAGONESHOT_REINIT", TAT_TAGONESHOT_REINIT},
    {"TAT_SINGLESTEP", TAT_SINGLESTEP},
    {"TAT_TAGSINGLESTEP", TAT_TAGSINGLESTEP},
    {"TAT_TAGARRAYSINGLESTEP", TAT_TAGARRAYSINGLESTEP},
    {"", 0},
};
// "NULL" is the name of the empty flag word, so a definition or frame with no flags still has a
// word to read.
const DataKeyword kDefinitionFlags[] = {{"NULL", 0}, {"TADF_COORDS", TADF_COORDS}, {"", 0}};
const DataKeyword kFrameFlags[] = {{"NULL", 0}, {"TATF_REINITLOOP", TATF_REINITLOOP}, {"TATF_COORDS", TATF_COORDS}, {"", 0}};

// Starts with every hook null, so each media call below does nothing until the movie layer
// registers its hooks.
MediaStreamHooks gMediaHooks{};

// The game clock in milliseconds, narrowed to 32 bits, or 0 before the system block exists.
int32_t Now() { return gSystem ? static_cast<int32_t>(gSystem->gameTime) : 0; }

// Tries once more after the low-memory handler has run, and returns null if the second try also
// fails.
void* AllocRetry(size_t bytes, uint32_t flags) {
  void* p = MemAlloc(bytes, flags);
  if (!p) {
    CallLowMemoryHandler();
    p = MemAlloc(bytes, flags);
  }
  return p;
}

// The frames union holds full frames only for kinds other than the two tag kinds that use their
// own smaller records.
bool HasFullFrames(const TextureAnimation& a) {
  return a.frameCount > 0 && a.frames.full && a.type != TAT_TAGCOLLECTION && a.type != TAT_TAGSINGLESTEP;
}

// This must match the size ReadFrames allocated, because FreeTextureAnimations passes the same
// byte count back to MemFree.
size_t FrameBytes(int32_t type) {
  if (type == TAT_TAGCOLLECTION) return sizeof(TexAnimTagFrame);
  if (type == TAT_TAGSINGLESTEP) return sizeof(int32_t);
  return sizeof(TexAnimFrame);
}

// The definition of a non-immediate state, or null when its index has none.
const TextureAnimation* DefinitionOf(const TexAnimState& s) {
  // An immediate state keeps a negated texture id in anim, so it has no definition to look up.
  if (s.flags & kTexAnimImmediate) return nullptr;
  if (!gTextureAnimations || s.anim < 0 || s.anim >= gTextureAnimationCount) return nullptr;
  return &gTextureAnimations[s.anim];
}

// Durations are already clamped at read time; this guard also covers frames whose durations were
// never read.
int32_t FrameDuration(const TexAnimFrame& f) { return f.duration < 0 ? 0 : f.duration; }

// A frame without TATF_COORDS shows with no offset instead of keeping the offset of the previous
// frame.
void FrameOffset(UvTransform* uv, const TexAnimFrame& f) {
  if (f.flags & TATF_COORDS) {
    UvTransformInit(uv, f.offsetU, f.offsetV);
  } else {
    UvTransformInit(uv, 0, 0);
  }
}

// 16.16 words wrap as the hardware would; loaded states may hold any values.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Computes a*b/c with a 128-bit product so large 16.16 spans times milliseconds cannot overflow
// before the division; a zero divisor gives 0 instead of trapping.
int32_t MulDiv(int64_t a, int64_t b, int64_t c) {
  return c == 0 ? 0 : Wrap(static_cast<int64_t>(static_cast<__int128>(a) * b / c));
}

void ToMatrix(const UvTransform& t, FixedMatrix* m) {
  // Zeroing first clears every matrix entry that the three-column copy does not set.
  std::memset(m, 0, sizeof *m);
  for (int j = 0; j < 3; ++j) m->m[0][j] = t.row0[j], m->m[1][j] = t.row1[j], m->m[2][j] = t.row2[j];
}

void FromMatrix(const FixedMatrix& m, UvTransform* t) {
  // The fourth word of rows 0 and 1 has no matrix entry, so it comes back as zero.
  std::memset(t, 0, sizeof *t);
  for (int j = 0; j < 3; ++j) t->row0[j] = m.m[0][j], t->row1[j] = m.m[1][j], t->row2[j] = m.m[2][j];
}

void Multiply(UvTransform* out, const UvTransform& a, const UvTransform& b) {
  FixedMatrix ma;
  FixedMatrix mb;
  FixedMatrix r;
  ToMatrix(a, &ma);
  ToMatrix(b, &mb);
  MatrixMultiply(&r, &ma, &mb);
  FromMatrix(r, out);
}

// Returns 0 when the reader has failed, and the texture index truncated to 16 bits otherwise.
uint16_t ReadTextureName(DataReader* reader) {
  const std::string name = ReadString(reader);
  if (reader->error) return 0;
  return static_cast<uint16_t>(FindTextureByName(name.c_str(), 0));
}

// Stores the frame count and the block before reading any frame, so a frame read that fails
// partway still leaves a block that FreeTextureAnimations can release.
void ReadFrames(DataReader* reader, TextureAnimation& a) {
  const int32_t count = ReadInt(reader);
  // A zero or negative count leaves the definition without frames; callers then treat it as a
  // texture range.
  if (reader->error || count <= 0) return;
  // Every frame takes at least one byte of input, so a count beyond what is left is a broken file.
  const bool tooMany = count > kMaxFrames || (reader->limit && count > reader->limit - reader->cursor);
  if (tooMany) {
    reader->error = 1;
    return;
  }
  // The three frame layouts differ in size, so the block size comes from the kind; the memset
  // below leaves offsets and tag values zero wherever input stops early.
  const size_t bytes = FrameBytes(a.type) * static_cast<size_t>(count);
  void* frames = AllocRetry(bytes, kAnimMemFlags);
  if (!frames) {
    reader->error = 1;
    return;
  }
  std::memset(frames, 0, bytes);
  a.frames.full = static_cast<TexAnimFrame*>(frames);
  a.frameCount = count;
  for (int32_t i = 0; i < count && !reader->error; ++i) {
    if (a.type == TAT_TAGCOLLECTION) {
      TexAnimTagFrame& f = a.frames.tag[i];
      f.values[0] = static_cast<int16_t>(ReadTextureName(reader));
      // Slots 1 to 6 keep the six integers of the text form, cut to 16 bits.
      for (int k = 1; k < 7; ++k) f.values[k] = static_cast<int16_t>(ReadInt(reader));
    } else if (a.type == TAT_TAGSINGLESTEP) {
      a.frames.ids[i] = ReadTextureName(reader);
    } else {
      TexAnimFrame& f = a.frames.full[i];
      f.flags = ReadShortEnum(reader, kFrameFlags);
      f.texture = ReadTextureName(reader);
      const int32_t duration = ReadInt(reader);
      // Clamped into the int16 field, so a read of 40000 becomes 32767 and a read of -5 becomes 0.
      f.duration = static_cast<int16_t>(duration < 0 ? 0 : duration > INT16_MAX ? INT16_MAX : duration);
      if (f.flags & TATF_COORDS) {
        f.offsetU = ReadFixed(reader);
        f.offsetV = ReadFixed(reader);
      }
      // The total starts at -1 and turns into the plain sum on the first frame, so frames of 100
      // and 200 ms give a duration of 300.
      a.duration = (a.duration < 0 ? 0 : a.duration) + f.duration;
    }
  }
}

void ReadDefinition(DataReader* reader, TextureAnimation& a) {
  // The flags are read for every kind; the four coordinates follow only when TADF_COORDS is set.
  a.type = ReadEnum(kAnimTypes, reader);
  a.flags = ReadShortEnum(reader, kDefinitionFlags);
  a.firstTexture = ReadTextureName(reader);
  a.lastTexture = ReadTextureName(reader);
  // -1 marks a duration that is still unset; ReadFrames replaces it when it reads full frames.
  a.duration = -1;
  if (a.flags & TADF_COORDS) {
    a.startU = ReadFixed(reader);
    a.startV = ReadFixed(reader);
    a.endU = ReadFixed(reader);
    a.endV = ReadFixed(reader);
  }
  // A movie definition ends with its stream id and six parameters. Its duration stays -1, which
  // TexAnimUpdate tells apart from 0 so that movies still reach the stream claim.
  if (a.type == TAT_MOVIE) {
    a.movieStream = ReadInt(reader);
    for (int32_t& p : a.movieParams) p = ReadInt(reader);
    return;
  }
  ReadFrames(reader, a);
  if (reader->error) {
    // Cut short: never advanced by time.
    if (a.duration < 0) a.duration = 0;
    return;
  }
  // The closing duration; the end of the input counts as 0, and a negative one as 0.
  const int32_t closing = ReadInt(reader);
  if (a.duration == -1) a.duration = closing < 0 ? 0 : closing;
}

// t milliseconds into the period: the frame of a full-frame definition.
int32_t FindFrame(const TextureAnimation& a, int32_t t, bool backwards) {
  int64_t sum = 0;
  if (!backwards) {
    for (int32_t i = 0; i < a.frameCount; ++i) {
      sum += FrameDuration(a.frames.full[i]);
      if (sum >= t) return i;
    }
    return a.frameCount - 1;
  }
  for (int32_t i = a.frameCount - 1; i >= 0; --i) {
    sum += FrameDuration(a.frames.full[i]);
    if (sum >= t) return i;
  }
  return 0;
}

// Moves an immediate state: a linear scroll from uvStart to uvEnd over period ms, optionally
// rotated about spinCentre once every |spinPeriod| ms, where a negative spinPeriod turns the other
// way.
void UpdateImmediate(TexAnimState& s, int32_t now) {
  const int32_t p = s.period;
  const int64_t spin = std::llabs(static_cast<int64_t>(s.spinPeriod));
  // A clock that has gone back before the stored start resets the start, so the time into the
  // period is never negative.
  if (p != 0 && now < s.cycleStart) s.cycleStart = now;
  if (spin != 0 && now < s.spinStart) s.spinStart = now;
  // Skips forward by whole periods. With period 1000, cycleStart 0 and now 2500, cycleStart
  // becomes 2000 and the scroll is 500 ms, or halfway, into its period.
  if (p > 0 && static_cast<int64_t>(now) >= static_cast<int64_t>(s.cycleStart) + p) {
    s.cycleStart = Wrap(s.cycleStart + (static_cast<int64_t>(now) - s.cycleStart) / p * p);
  }
  if (spin != 0 && static_cast<int64_t>(now) >= static_cast<int64_t>(s.spinStart) + spin) {
    s.spinStart = Wrap(s.spinStart + (static_cast<int64_t>(now) - s.spinStart) / spin * spin);
  }
  const int64_t intoPeriod = static_cast<int64_t>(now) - s.cycleStart;
  if (spin != 0) {
    // The fraction of the current turn; with spinPeriod -4000 and 1000 ms into the turn, the angle
    // is -0.25 of a full turn.
    const float turn = static_cast<float>(static_cast<int64_t>(now) - s.spinStart) / static_cast<float>(spin);
    const float angle = turn * (s.spinPeriod < 0 ? -1.0f : 1.0f) * kFullTurn;
    int32_t du = 0;
    int32_t dv = 0;
    if (p != 0) {
      du = MulDiv(static_cast<int64_t>(s.uvEnd[0]) - s.uvStart[0], intoPeriod, p);
      dv = MulDiv(static_cast<int64_t>(s.uvEnd[1]) - s.uvStart[1], intoPeriod, p);
    }
    // Moves the centre to the origin, rotates there, then moves back to the centre plus the scroll
    // offset, so the texture turns about spinCentre while it scrolls.
    UvTransform toCentre;
    UvTransform rotation;
    UvTransform back;
    UvTransformInit(&toCentre, Wrap(-static_cast<int64_t>(s.spinCentre[0])), Wrap(-static_cast<int64_t>(s.spinCentre[1])));
    UvTransformRotation(&rotation, angle);
    UvTransformInit(&back, Wrap(static_cast<int64_t>(s.spinCentre[0]) + du), Wrap(static_cast<int64_t>(s.spinCentre[1]) + dv));
    UvTransform turned;
    Multiply(&turned, toCentre, rotation);
    Multiply(&s.uv, turned, back);
  } else if (p != 0) {
    UvTransformInit(&s.uv, Wrap(s.uvStart[0] + int64_t{MulDiv(static_cast<int64_t>(s.uvEnd[0]) - s.uvStart[0], intoPeriod, p)}),
                    Wrap(s.uvStart[1] + int64_t{MulDiv(static_cast<int64_t>(s.uvEnd[1]) - s.uvStart[1], intoPeriod, p)}));
  }
}

// Reports an end once: true on the call that reaches it.
bool ReportEnd(TexAnimState& s) {
  // The flag keeps a finished animation from reporting on every later update; restarting at a
  // reinit frame clears it.
  if (s.flags & kTexAnimEndReported) return false;
  s.flags |= kTexAnimEndReported;
  return true;
}

// Steps a frame-by-frame state by at most one frame per call. elapsedFrames holds the summed
// durations of the frames already passed, measured from cycleStart.
bool UpdateFrameByFrame(TexAnimState& s, const TextureAnimation& a, int32_t now) {
  if (!HasFullFrames(a) || s.frame < 0 || s.frame >= a.frameCount) return false;
  const int32_t f = s.frame;
  const TexAnimFrame& current = a.frames.full[f];
  // The frame stays while the elapsed time has not passed its end. With frames of 100 and 200 ms
  // at frame 0, 150 ms since cycleStart moves to frame 1 and raises elapsedFrames to 100.
  if (static_cast<int64_t>(FrameDuration(current)) + s.elapsedFrames >= static_cast<int64_t>(now) - s.cycleStart) {
    return false;
  }
  // A restart request is acted on only when the current frame carries TATF_REINITLOOP; playback
  // then goes back to frame 0 and a later end can be reported again.
  if ((s.flags & kTexAnimRestartAtReinit) && (current.flags & TATF_REINITLOOP)) {
    s.frame = 0;
    s.flags &= ~(kTexAnimRestartAtReinit | kTexAnimEndReported);
  } else if (f + 1 >= a.frameCount) {
    // At the last frame the state stays put, and true is returned only on the first call that gets
    // here.
    return ReportEnd(s);
  } else {
    // Passing a reinit frame is recorded with its time, so the caller can later set the restart
    // flag.
    if (current.flags & TATF_REINITLOOP) {
      s.flags |= kTexAnimReinitPassed;
      s.reinitTime = now;
    }
    s.frame = f + 1;
  }
  s.elapsedFrames = Wrap(int64_t{s.elapsedFrames} + FrameDuration(current));
  const TexAnimFrame& next = a.frames.full[s.frame];
  s.texture = next.texture;
  FrameOffset(&s.uv, next);
  return false;
}

// Drives every timed kind from cycleStart and the definition's duration. TexAnimUpdate has already
// ruled out durations of zero or below, so the divisions here have a positive divisor.
bool UpdateTimed(TexAnimState& s, const TextureAnimation& a, int32_t now) {
  const int64_t d = a.duration;
  if (now < s.cycleStart) s.cycleStart = now;
  if (static_cast<int64_t>(now) >= s.cycleStart + d) {
    // k counts the whole periods after the first that have gone by. With d 1000, cycleStart 0 and
    // now 3500, k is 2 and a loop restarts at 3000 with t 500.
    const int64_t k = (static_cast<int64_t>(now) - s.cycleStart - d) / d;
    switch (a.type) {
      case TAT_LOOP:
      case TAT_TAGLOOP:
        s.cycleStart = static_cast<int32_t>(s.cycleStart + d + k * d);
        break;
      case TAT_PINGPONG:
      case TAT_TAGPINGPONG:
        s.cycleStart = static_cast<int32_t>(s.cycleStart + d + k * d);
        // Three periods in all have passed when k is 2, and each odd total reverses the direction;
        // k 1 means two periods, so the direction is the same as at the start.
        if (k % 2 == 0) s.flags ^= kTexAnimBackwards;
        break;
      default:
        // One-shots stop on their last image, which is the last frame for a tag one-shot with
        // frames and lastTexture for every other one, and then report their end.
        if (a.type == TAT_TAGONESHOT && HasFullFrames(a)) {
          s.frame = a.frameCount - 1;
          s.texture = a.frames.full[s.frame].texture;
          FrameOffset(&s.uv, a.frames.full[s.frame]);
        } else {
          s.frame = std::abs(a.lastTexture - a.firstTexture);
          s.texture = a.lastTexture;
          UvTransformInit(&s.uv, a.endU, a.endV);
        }
        return ReportEnd(s);
    }
  }
  const int64_t t = static_cast<int64_t>(now) - s.cycleStart;
  const bool backwards = s.flags & kTexAnimBackwards;
  // Full-frame kinds pick the frame by time; tag collections and definitions without frames fall
  // through to the texture range.
  if (HasFullFrames(a) && a.type != TAT_TAGCOLLECTION) {
    s.frame = FindFrame(a, static_cast<int32_t>(t), backwards);
    s.texture = a.frames.full[s.frame].texture;
    FrameOffset(&s.uv, a.frames.full[s.frame]);
    return false;
  }
  // A texture range: the frame counts steps away from where the playback starts, in either
  // direction, so it is never negative.
  const int32_t from = backwards ? a.lastTexture : a.firstTexture;
  const int32_t to = backwards ? a.firstTexture : a.lastTexture;
  // Spreads |to - from| + 1 textures evenly over the period. For textures 10 to 13, d 1000 and t
  // 500, the frame is 2 and the texture 12; because t stays below d, the frame never passes 3.
  s.frame = MulDiv(std::abs(to - from) + 1, t, d);
  s.texture = static_cast<uint16_t>(to >= from ? from + s.frame : from - s.frame);
  if (a.flags & TADF_COORDS) {
    if (!backwards) {
      UvTransformInit(&s.uv, MulDiv(static_cast<int64_t>(a.endU) - a.startU, t, d),
                      MulDiv(static_cast<int64_t>(a.endV) - a.startV, t, d));
    } else {
      UvTransformInit(&s.uv, MulDiv(static_cast<int64_t>(a.startU) - a.endU, t, d),
                      MulDiv(static_cast<int64_t>(a.startV) - a.endV, t, d));
    }
  }
  return false;
}

// These kinds move only when TexAnimFindRecord steps them, so TexAnimUpdate leaves them alone.
bool IsSteppedKind(int32_t type) {
  return type == TAT_SINGLESTEP || type == TAT_TAGSINGLESTEP || type == TAT_TAGARRAYSINGLESTEP;
}

// The movie definition of a state whose strip has more than one texture, or null.
const TextureAnimation* MovieStrip(const TexAnimState& s) {
  const TextureAnimation* a = DefinitionOf(s);
  return a && a->type == TAT_MOVIE && a->firstTexture != a->lastTexture ? a : nullptr;
}

// Gives 2^32 / x, which for a 16.16 value is its 16.16 reciprocal: 16384, a quarter, gives 262144,
// which is 4.0. A zero input gives 0.
int32_t Reciprocal(int32_t x) { return x == 0 ? 0 : static_cast<int32_t>((int64_t{1} << 32) / x); }

}  // namespace

// Exposes the keyword tables for the text form without exposing the anonymous-namespace arrays
// themselves.
const DataKeyword* const kTexAnimTypeNames = kAnimTypes;
const DataKeyword* const kTexAnimDefinitionFlagNames = kDefinitionFlags;
const DataKeyword* const kTexAnimFrameFlagNames = kFrameFlags;

// The hooks are copied in, so the caller's struct need not outlive this call; a null pointer
// restores the empty set.
void TexAnimSetMediaHooks(const MediaStreamHooks* hooks) { gMediaHooks = hooks ? *hooks : MediaStreamHooks{}; }

void MediaStreamClaim(int32_t streamId, int32_t owner, const int32_t params[6], int32_t flags) {
  (void)flags;
  const MediaStreamHooks& h = gMediaHooks;
  // A claim needs all four hooks; if any is missing, the stream is neither opened nor played.
  if (!h.find || !h.open || !h.connect || !h.play) return;
  uint32_t streamFlags = 0;
  int32_t holder = 0;
  // A stream missing from the list is opened and looked up again, and the claim stops if it is
  // still missing.
  if (!h.find(streamId, &streamFlags, &holder)) {
    h.open(streamId, 0);
    if (!h.find(streamId, &streamFlags, &holder)) return;
  }
  h.connect(streamId, owner);
  h.play(streamId, params);
}

void MediaStreamRelease(int32_t streamId, int32_t owner) {
  const MediaStreamHooks& h = gMediaHooks;
  if (!h.find || !h.stop || !h.disconnect) return;
  uint32_t streamFlags = 0;
  int32_t holder = 0;
  // Stops playback only when the stream is marked owned and held by this owner, so a stream taken
  // over by another texture keeps playing; the detach below runs whenever the hooks exist.
  if (h.find(streamId, &streamFlags, &holder) && (streamFlags & kMediaStreamOwned) && holder == owner) h.stop(streamId);
  h.disconnect(streamId, owner);
}

bool MediaStreamState(int32_t streamId, uint32_t* flags, int32_t* owner) {
  *flags = 0;
  *owner = 0;
  return gMediaHooks.find && gMediaHooks.find(streamId, flags, owner);
}

void UvTransformInit(UvTransform* t, int32_t u, int32_t v) { UvTransformInitAt(t, kFixedOne, u, v, kFixedOne); }

// Builds a scale with a translation in row 2 and a 1.0 in the last corner, with no shear.
void UvTransformInitAt(UvTransform* t, int32_t su, int32_t u, int32_t v, int32_t sv) {
  std::memset(t, 0, sizeof *t);
  t->row0[0] = su;
  t->row1[1] = sv;
  t->row2[0] = u;
  t->row2[1] = v;
  t->row2[2] = kFixedOne;
}

void UvTransformScale(UvTransform* t, int32_t su, int32_t sv) { UvTransformInitAt(t, su, 0, 0, sv); }

void UvTransformRotation(UvTransform* t, float angle) {
  // Converts cosine and sine to 16.16, so an angle of 0 gives 65536 and 0, the identity.
  const int32_t c = static_cast<int32_t>(std::cos(angle) * 65536.0f);
  const int32_t s = static_cast<int32_t>(std::sin(angle) * 65536.0f);
  UvTransformInit(t, 0, 0);
  t->row0[0] = c;
  t->row0[1] = -s;
  t->row1[0] = s;
  t->row1[1] = c;
}

void UvTransformToMatrix(const UvTransform* t, float m[3][3]) {
  for (int r = 0; r < 3; ++r) {
    // Starts from the identity, which is also what a null transform returns.
    for (int c = 0; c < 3; ++c) m[r][c] = r == c ? 1.0f : 0.0f;
  }
  if (!t) return;
  const int32_t* rows[3] = {t->row0, t->row1, t->row2};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[r][c] = static_cast<float>(rows[r][c]) / 65536.0f;
  }
}

void PreloadAnimationTextures(int32_t anim, uint32_t flags) {
  if (!gTextureAnimations || anim < 0 || anim >= gTextureAnimationCount) return;
  const TextureAnimation& a = gTextureAnimations[anim];
  // flags is captured by reference, so with 0 the first texture that has a material record fixes
  // the word used for every texture after it.
  auto preload = [&flags](int32_t id) {
    // Ids of zero or below are skipped, so a definition with no first or last texture loads
    // nothing for that slot.
    if (id <= 0) return;
    if (flags == 0 && gMaterialTable && id < gMaterialCount) flags = gMaterialTable[id].flags;
    SetTextureFlags(id, flags);
    TextureGetLoaded(id);
  };
  preload(a.firstTexture);
  preload(a.lastTexture);
  for (int32_t i = 0; i < a.frameCount && a.frames.full; ++i) {
    if (a.type == TAT_TAGCOLLECTION) {
      preload(a.frames.tag[i].values[0]);
    } else if (a.type == TAT_TAGSINGLESTEP) {
      preload(a.frames.ids[i]);
    } else {
      preload(a.frames.full[i].texture);
    }
  }
}

void FreeTextureAnimations() {
  if (!gTextureAnimations) {
    gTextureAnimationCount = 0;
    return;
  }
  // Frame blocks are freed with the byte count their kind gave when they were allocated.
  for (int32_t i = 0; i < gTextureAnimationCount; ++i) {
    TextureAnimation& a = gTextureAnimations[i];
    if (a.frames.full && a.frameCount > 0) {
      MemFree(a.frames.full, FrameBytes(a.type) * static_cast<size_t>(a.frameCount), kAnimMemFlags);
    }
  }
  MemFree(gTextureAnimations, sizeof(TextureAnimation) * static_cast<size_t>(gTextureAnimationCount), kAnimMemFlags);
  gTextureAnimations = nullptr;
  gTextureAnimationCount = 0;
}

void ReadTextureAnimationSection(DataReader* reader) {
  // Reading replaces the whole table, so the old frame blocks are freed before the new count is
  // read.
  FreeTextureAnimations();
  const int32_t count = ReadInt(reader);
  // The count must fit the int16 count global, so values above INT16_MAX leave the table empty.
  if (reader->error || count <= 0 || count > INT16_MAX) return;
  const size_t bytes = sizeof(TextureAnimation) * static_cast<size_t>(count);
  gTextureAnimations = static_cast<TextureAnimation*>(AllocRetry(bytes, kAnimMemFlags));
  if (!gTextureAnimations) return;
  std::memset(gTextureAnimations, 0, bytes);
  gTextureAnimationCount = static_cast<int16_t>(count);
  // A broken definition ends the reading; the definitions after it stay zero and never animate.
  for (int32_t i = 0; i < count && !reader->error; ++i) {
    ReadDefinition(reader, gTextureAnimations[i]);
  }
}

void ReadTextureAnimations() {
  // The reader belongs to this function: its load buffer is released and the reader struct freed
  // once the section has been read.
  DataReader* reader = OpenTypeFile(kAnimationsFile, nullptr, 0);
  if (!reader) return;
  ReadTextureAnimationSection(reader);
  ReleaseLoadBuffer(reader);
  MemFree(reader, sizeof(DataReader), 0);
}

TexAnimState* TexAnimCreateRecords(int32_t n, const int32_t* ids, const int32_t* uvStarts, const int32_t* uvEnds,
                                   const int32_t* periods, const int32_t* centres, const int32_t* spinPeriods) {
  // Every state starts at the current game time, so a fresh animation plays from its beginning.
  if (n < 1) return nullptr;
  const size_t bytes = sizeof(TexAnimState) * static_cast<size_t>(n);
  auto* states = static_cast<TexAnimState*>(AllocRetry(bytes, kAnimMemFlags));
  if (!states) return nullptr;
  std::memset(states, 0, bytes);
  const int32_t now = Now();
  for (int32_t i = 0; i < n; ++i) {
    TexAnimState& s = states[i];
    s.cycleStart = now;
    s.spinStart = now;
    if (ids) s.anim = ids[i];
    // A negative id makes an immediate state: id -42 shows texture 42 and draws its motion from
    // the arrays, which hold pairs at 2i and 2i+1 and singles at i.
    if (s.anim < 0) {
      s.flags |= kTexAnimImmediate;
      if (uvStarts) s.uvStart[0] = uvStarts[2 * i], s.uvStart[1] = uvStarts[2 * i + 1];
      if (uvEnds) s.uvEnd[0] = uvEnds[2 * i], s.uvEnd[1] = uvEnds[2 * i + 1];
      if (periods) s.period = periods[i];
      if (centres) s.spinCentre[0] = centres[2 * i], s.spinCentre[1] = centres[2 * i + 1];
      if (spinPeriods) s.spinPeriod = spinPeriods[i];
      UvTransformInit(&s.uv, s.uvStart[0], s.uvStart[1]);
      s.texture = static_cast<uint16_t>(-static_cast<int64_t>(s.anim));
      continue;
    }
    // Defined states start on their first image, either frame 0 with its offset or firstTexture at
    // the start coordinates; an unknown index keeps texture 0 and no offset.
    const TextureAnimation* a = DefinitionOf(s);
    if (!a) {
      UvTransformInit(&s.uv, 0, 0);
    } else if (HasFullFrames(*a)) {
      UvTransformInit(&s.uv, a->frames.full[0].offsetU, a->frames.full[0].offsetV);
      s.texture = a->frames.full[0].texture;
    } else {
      UvTransformInit(&s.uv, a->startU, a->startV);
      s.texture = a->firstTexture;
    }
  }
  return states;
}

void TexAnimFreeRecords(int32_t n, TexAnimState* states) {
  // Must be given the same n the block was created with, because the byte count passed to MemFree
  // comes from it.
  if (!states || n < 1) return;
  MemFree(states, sizeof(TexAnimState) * static_cast<size_t>(n), kAnimMemFlags);
}

// Rebuilds texture from anim, frame and direction alone; the load path relies on this because
// texture is not saved.
void TexAnimValue(TexAnimState* state) {
  TexAnimState& s = *state;
  if (s.flags & kTexAnimImmediate) {
    s.texture = static_cast<uint16_t>(-static_cast<int64_t>(s.anim));
    return;
  }
  const TextureAnimation* a = DefinitionOf(s);
  if (!a) {
    s.texture = 0;
    return;
  }
  // Definitions with frames read the texture from the frame record, and a frame outside the frames
  // gives texture 0.
  if (a->frameCount > 0 && a->frames.full) {
    if (s.frame < 0 || s.frame >= a->frameCount) {
      s.texture = 0;
    } else if (a->type == TAT_TAGCOLLECTION) {
      s.texture = static_cast<uint16_t>(a->frames.tag[s.frame].values[0]);
    } else if (a->type == TAT_TAGSINGLESTEP) {
      s.texture = static_cast<uint16_t>(a->frames.ids[s.frame]);
    } else {
      s.texture = a->frames.full[s.frame].texture;
    }
    return;
  }
  const bool backwards = s.flags & kTexAnimBackwards;
  const int32_t from = backwards ? a->lastTexture : a->firstTexture;
  const int32_t to = backwards ? a->firstTexture : a->lastTexture;
  // Texture ranges count frame steps away from the starting end, matching UpdateTimed.
  s.texture = static_cast<uint16_t>(to >= from ? int64_t{from} + s.frame : int64_t{from} - s.frame);
}

bool TexAnimUpdate(int32_t n, TexAnimState* states) {
  bool ended = false;
  for (int32_t i = 0; i < n && states; ++i) {
    TexAnimState& s = states[i];
    // The clock is read for each state, so states later in the array may see a later time.
    const int32_t now = Now();
    if (s.flags & kTexAnimImmediate) {
      UpdateImmediate(s, now);
      continue;
    }
    const TextureAnimation* a = DefinitionOf(s);
    // A zero duration means a definition that is never advanced by time, such as one whose reading
    // was cut short.
    if (!a || IsSteppedKind(a->type) || a->duration == 0) continue;
    if (a->type == TAT_MOVIE) {
      // The stream is claimed once, owned by the state's texture; movieStarted records the stream
      // id so later updates skip the claim. Definition 0 never claims.
      if (s.anim > 0 && s.movieStarted == 0) {
        MediaStreamClaim(a->movieStream, s.texture, a->movieParams, 0);
        s.movieStarted = a->movieStream;
      }
      continue;
    }
    if (a->duration < 0) continue;
    if (a->type == TAT_TAGONESHOT_REINIT) {
      ended |= UpdateFrameByFrame(s, *a, now);
    } else {
      ended |= UpdateTimed(s, *a, now);
    }
  }
  return ended;
}

// Only the first state with this definition is stepped; if that definition is not a stepped kind,
// the result is 0 without looking further.
int32_t TexAnimFindRecord(int32_t id, int32_t n, TexAnimState* states, int32_t index) {
  for (int32_t i = 0; i < n && states; ++i) {
    TexAnimState& s = states[i];
    if (s.anim != id) continue;
    const TextureAnimation* a = DefinitionOf(s);
    if (!a || !IsSteppedKind(a->type)) return 0;
    const int32_t last = a->type == TAT_SINGLESTEP ? a->lastTexture - a->firstTexture : a->frameCount - 1;
    // An index outside 0..last resets to frame 0. For textures 20 to 23, last is 3 and index 2
    // shows texture 22.
    s.frame = index < 0 || index > last ? 0 : index;
    if (a->type == TAT_SINGLESTEP) {
      s.texture = static_cast<uint16_t>(a->firstTexture + s.frame);
    } else if (a->frameCount <= 0 || !a->frames.full) {
      s.texture = 0;  // no frames to show
    } else if (a->type == TAT_TAGSINGLESTEP) {
      s.texture = static_cast<uint16_t>(a->frames.ids[s.frame]);
    } else {
      s.texture = a->frames.full[s.frame].texture;
      FrameOffset(&s.uv, a->frames.full[s.frame]);
    }
    return s.texture;
  }
  return 0;
}

// Places movie states on a cell of their strip: clearing the backwards flag makes TexAnimValue
// count from firstTexture, and cell 0 leaves no offset.
void InstTexAnimRecompute(int32_t n, TexAnimState* states, int32_t cell) {
  for (int32_t i = 0; i < n && states; ++i) {
    TexAnimState& s = states[i];
    const TextureAnimation* a = MovieStrip(s);
    if (!a) continue;
    s.flags &= ~kTexAnimBackwards;
    TexAnimValue(&s);
    if (cell == 0) {
      UvTransformInit(&s.uv, 0, 0);
      continue;
    }
    // ru and rv are the 16.16 reciprocals of the cell width and height, and each is 0 when its
    // side is 0; every use below tests for 0 before dividing.
    const int64_t ru = Reciprocal(a->startU);
    const int64_t rv = Reciprocal(a->startV);
    const int64_t q = ru == 0 ? 0 : (static_cast<int64_t>(cell) - 1) / ru;
    const int64_t m = ru == 0 ? 0 : (static_cast<int64_t>(cell) - 1) % ru;
    UvTransform scale;
    UvTransform move;
    UvTransformScale(&scale, Reciprocal(static_cast<int32_t>(ru)), Reciprocal(static_cast<int32_t>(rv)));
    UvTransformInit(&move, ru == 0 ? 0 : static_cast<int32_t>((m << 32) / ru),
                    rv == 0 ? 0 : static_cast<int32_t>((q << 32) / rv));
    Multiply(&s.uv, scale, move);
  }
}

// Setting the backwards flag makes TexAnimValue count from lastTexture; the cells are laid out on
// a grid derived from cellCount.
void InstTexAnimRebase(int32_t n, TexAnimState* states, int32_t cell, int32_t cellCount) {
  for (int32_t i = 0; i < n && states; ++i) {
    TexAnimState& s = states[i];
    if (!MovieStrip(s)) continue;
    s.flags |= kTexAnimBackwards;
    TexAnimValue(&s);
    if (cell <= 0 || cellCount <= 0) {
      UvTransformInit(&s.uv, 0, 0);
      continue;
    }
    // With 16 cells and 4 columns there are 4 rows; cell 6 is column 1, row 1, scaled by 16384 (a
    // quarter) and moved by 16384 in each direction.
    const int32_t columns = static_cast<int32_t>(IntSqrt(static_cast<uint32_t>(cellCount)));
    const int32_t rows = columns == 0 ? 0 : cellCount / columns;
    const int32_t column = columns == 0 ? 0 : (cell - 1) % columns;
    const int32_t row = columns == 0 ? 0 : (cell - 1) / columns;
    UvTransform scale;
    UvTransform move;
    UvTransformScale(&scale, columns ? kFixedOne / columns : 0, rows ? kFixedOne / rows : 0);
    UvTransformInit(&move, columns ? Wrap(int64_t{column} * kFixedOne / columns) : 0,
                    rows ? Wrap(int64_t{row} * kFixedOne / rows) : 0);
    Multiply(&s.uv, scale, move);
  }
}

bool SaveTexAnimStates(int32_t n, FileObject* file, const TexAnimState* states) {
  for (int32_t i = 0; i < n && states; ++i) {
    const TexAnimState& s = states[i];
    // These 25 big-endian words make up the 100-byte record. texture is left out because loading
    // rebuilds it with TexAnimValue.
    const int32_t words[25] = {s.anim,        s.cycleStart,  s.spinStart,     static_cast<int32_t>(s.flags),
                               s.elapsedFrames, s.reinitTime, s.movieStarted,  s.uvStart[0],
                               s.uvStart[1],  s.uvEnd[0],    s.uvEnd[1],      s.period,
                               s.spinCentre[0], s.spinCentre[1], s.spinPeriod, s.frame,
                               s.uv.row0[0],  s.uv.row0[1],  s.uv.row0[2],    s.uv.row1[0],
                               s.uv.row1[1],  s.uv.row1[2],  s.uv.row2[0],    s.uv.row2[1],
                               s.uv.row2[2]};
    unsigned char record[kTexAnimRecordBytes];
    for (int w = 0; w < 25; ++w) StoreBE32(record + 4 * w, static_cast<uint32_t>(words[w]));
    if (FileWriteBytes(file, record, sizeof record) != sizeof record) return false;
    // Only immediate states are followed by a name, written as one length byte and the name bytes;
    // anim 0 writes a length of 0.
    if (!(s.flags & kTexAnimImmediate)) continue;
    const char* name = s.anim == 0 ? nullptr : TextureNameOf(static_cast<int32_t>(-static_cast<int64_t>(s.anim)));
    const size_t length = name ? std::strlen(name) : 0;
    // One length byte cannot hold a longer name; writing it cut short would load another texture.
    if (length > kMaxNameBytes) return false;
    const unsigned char lengthByte = static_cast<unsigned char>(length);
    if (FileWriteBytes(file, &lengthByte, 1) != 1) return false;
    if (length && FileWriteBytes(file, name, length) != length) return false;
  }
  return true;
}

TexAnimState* LoadTexAnimStates(int32_t n, FileObject* file) {
  if (n < 1) return nullptr;
  const size_t bytes = sizeof(TexAnimState) * static_cast<size_t>(n);
  auto* states = static_cast<TexAnimState*>(AllocRetry(bytes, kAnimMemFlags));
  if (!states) return nullptr;
  std::memset(states, 0, bytes);
  for (int32_t i = 0; i < n; ++i) {
    unsigned char record[kTexAnimRecordBytes];
    // A short read leaves the words zero and ends the load after this record has been filled in.
    bool good = FileReadBytes(file, record, sizeof record) == sizeof record;
    int32_t w[25] = {};
    for (int k = 0; good && k < 25; ++k) w[k] = static_cast<int32_t>(LoadBE32(record + 4 * k));
    TexAnimState& s = states[i];
    s.anim = w[0], s.cycleStart = w[1], s.spinStart = w[2], s.flags = static_cast<uint32_t>(w[3]);
    s.elapsedFrames = w[4], s.reinitTime = w[5], s.movieStarted = w[6];
    s.uvStart[0] = w[7], s.uvStart[1] = w[8], s.uvEnd[0] = w[9], s.uvEnd[1] = w[10], s.period = w[11];
    s.spinCentre[0] = w[12], s.spinCentre[1] = w[13], s.spinPeriod = w[14], s.frame = w[15];
    std::memcpy(s.uv.row0, &w[16], 3 * sizeof(int32_t));
    std::memcpy(s.uv.row1, &w[19], 3 * sizeof(int32_t));
    std::memcpy(s.uv.row2, &w[22], 3 * sizeof(int32_t));
    if (good && (s.flags & kTexAnimImmediate)) {
      unsigned char length = 0;
      char name[kMaxNameBytes + 1] = {};
      good = FileReadBytes(file, &length, 1) == 1 && FileReadBytes(file, name, length) == length;
      // The texture is looked up again by its saved name, so the negated id matches the current
      // texture table; a length of 0 keeps the saved anim.
      if (good && length) s.anim = -static_cast<int32_t>(FindTextureByName(name, 0));
    } else if (good) {
      // A definition the table lacks (the "Animations" file damaged or cut since) is read as
      // creation made it: a state that draws still. Only a negative one was never written.
      good = s.anim >= 0;
    }
    // A failed record frees every state allocated so far and returns null, so a caller never gets
    // a partly loaded array.
    if (!good) {
      TexAnimFreeRecords(n, states);
      return nullptr;
    }
    // Rebuilds the texture field, which the record does not store.
    TexAnimValue(&s);
  }
  return states;
}
