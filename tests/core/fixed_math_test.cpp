// Tests of the 16.16 arithmetic: table spots, rounding and saturation of the scalar operations,
// the angle conversions with their special cases, matrix and quaternion round trips, and the
// flag reads over vectors of record pointers.
#include "core/fixed_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/memory.h"

namespace {

// Every test here reads the math tables, directly or through the conversions, so the fixture fills
// them before any test body runs.
class FixedMath : public ::testing::Test {
 protected:
  // Google Test calls this once, before the suite's first test, so the tables are filled a single
  // time for all the tests below.
  static void SetUpTestSuite() { InitMathTables(); }
};

// Difference of two angles on the circle, in Angle16 units.
int AngleGap(int32_t a, int32_t b) {
  // The subtraction is done unsigned so that wrapping is defined, then cut to 16 bits. For a = 1
  // and b = 65535 this gives (1 - 65535) & 0xFFFF = 2.
  int d = static_cast<int>((static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) & 0xFFFF);
  // Takes the shorter way round, so the gap lies in 0..32768. A raw difference of 40000 becomes
  // 25536.
  return d > 32768 ? 65536 - d : d;
}

// Checks only the first three words of each row. The fourth word, which holds 9 in the singular
// matrix below, is never compared.
void ExpectRows(const FixedMatrix& m, const int32_t (&rows)[3][3], const char* what) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m.m[r][c], rows[r][c]) << what << " [" << r << "][" << c << "]";
  }
}

TEST_F(FixedMath, TableSpotsHoldKnownValues) {
  struct Case {
    const char* table;
    int index;
    int32_t value;
  };
  // A quarter turn is 16384, and 65536 stands for 1.0 in the inverse tables. Sine peaks at 65535,
  // not 65536. The other spots are truncations: at 8192, 65536·0.7071 is 46340.95, giving 46340.
  // asin of 0.5 is a twelfth of a turn, 5461.33, giving 5461. atan of 0.5 gives 4836. sqrt(1 -
  // 0.25)·65536 is 56755.8, giving 56755.
  const Case kCases[] = {
      {"sine", 0, 0},          {"sine", 8192, 46340},  {"sine", 16384, 65535},   {"sine", 4096, 25079},
      {"asin", 0, 0},          {"asin", 32768, 5461},  {"asin", 65536, 16384},   {"atan", 0, 0},
      {"atan", 65536, 8192},   {"atan", 32768, 4836},  {"sqrt1m", 0, 65535},     {"sqrt1m", 65536, 0},
      {"sqrt1m", 32768, 56755},
  };
  // Each case names its table as a string. A name that matches none of the four leaves `got` at 0.
  for (const Case& c : kCases) {
    int32_t got = 0;
    std::string name = c.table;
    if (name == "sine") got = SineTable[c.index];
    if (name == "asin") got = ArcSineTable[c.index];
    if (name == "atan") got = ArcTanTable[c.index];
    if (name == "sqrt1m") got = SqrtOneMinusSquareTable[c.index];
    EXPECT_EQ(got, c.value) << c.table << "[" << c.index << "]";
  }
}

TEST_F(FixedMath, TableSineAndCosineFollowTheQuadrants) {
  struct Case {
    uint32_t angle;
    int32_t sine, cosine;
  };
  // The last case is a quarter turn plus a full turn and gives the same answer as 16384, so only
  // the low 16 bits of the angle count. Opposite quadrants give the same magnitudes with the signs
  // flipped.
  const Case kCases[] = {
      {0, 0, 65535},          {16384, 65535, 0},      {32768, 0, -65535},   {49152, -65535, 0},
      {8192, 46340, 46340},   {24576, 46340, -46340}, {40960, -46340, -46340}, {57344, -46340, 46340},
      {65536 + 16384, 65535, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(TableSine(c.angle), c.sine) << c.angle;
    EXPECT_EQ(TableCosine(c.angle), c.cosine) << c.angle;
  }
}

TEST_F(FixedMath, ScalarOperationsRoundAndSaturate) {
  struct Case {
    const char* op;
    int32_t a, b, expected;
  };
  // Multiplication rounds half toward plus infinity: -0.5 raw becomes 0, -1.5 becomes -1, 0x7FFF·1
  // (just under half) becomes 0 and 0x8000·1 becomes 1. Division truncates toward zero, returns 0
  // for a zero divisor, and clamps to the int32 range rather than trapping. For example,
  // 0x7FFFFFFF divided by 1/65536 clamps to INT32_MAX, while 0x7FFF divided by 1/65536 still fits
  // as 0x7FFF0000. MulScale32767 gives a·b/32767, so 1000·3 gives 0.
  const Case kCases[] = {
      {"mul", 0x18000, 0x18000, 0x24000},
      {"mul", -1, 0x8000, 0},  // -0.5 rounds up to 0
      {"mul", -3, 0x8000, -1},
      {"mul", -0x18000, 0x18000, -0x24000},
      {"mul", 1, 0x7FFF, 0},
      {"mul", 1, 0x8000, 1},
      {"mul", -0x10000, 0x10000, -0x10000},
      {"div", 5, 0, 0},
      {"div", 0x30000, 0x20000, 0x18000},
      {"div", -0x30000, 0x20000, -0x18000},
      {"div", -1, 0x20000, 0},  // truncated toward zero
      {"div", 0x7FFFFFFF, 1, 0x7FFFFFFF},            // saturates, does not trap
      {"div", INT32_MIN, 1, INT32_MIN},              // saturates
      {"div", INT32_MIN, -1, 0x7FFFFFFF},            // saturates
      {"div", 0x7FFF, 1, 0x7FFF0000},
      {"scale", 32767, 100, 100},
      {"scale", -32767, 7, -7},
      {"scale", 1000, 3, 0},
      {"max", 3, -5, 3},
  };
  // Any op other than mul, div or scale falls through to MaxOf3, with 1 as the third operand.
  for (const Case& c : kCases) {
    std::string op = c.op;
    int32_t got = op == "mul" ? FixedMul(c.a, c.b)
                  : op == "div" ? FixedDiv(c.a, c.b)
                  : op == "scale" ? MulScale32767(c.a, c.b)
                                  : MaxOf3(c.a, c.b, 1);
    EXPECT_EQ(got, c.expected) << c.op << "(" << c.a << ", " << c.b << ")";
  }
  EXPECT_EQ(MaxOf3(-9, -2, -4), -2);
  // Three equal minimum values must come back unchanged, with no sign trouble.
  EXPECT_EQ(MaxOf3(INT32_MIN, INT32_MIN, INT32_MIN), INT32_MIN);
}

TEST_F(FixedMath, IntSqrtIsTheFloor) {
  const uint32_t kCases[] = {0, 1, 2, 3, 4, 15, 16, 17, 65535, 65536, 1000000, 0x3FFFFFFF, 0x40000000, 0xFFFFFFFE, 0xFFFFFFFF};
  for (uint32_t n : kCases) {
    // The root is widened to 64 bits so that (root + 1)² does not wrap. For 0xFFFFFFFF the root is
    // 65535, and 65536² is 2^32.
    uint64_t root = IntSqrt(n);
    EXPECT_LE(root * root, n) << n;
    EXPECT_GT((root + 1) * (root + 1), n) << n;
  }
}

TEST_F(FixedMath, RandomUpToIncludesBothEnds) {
  // A fixed seed makes the 200000 draws the same on every run, so the check that both ends appear
  // cannot come and go.
  GameSrand(1);
  bool sawZero = false, sawTen = false;
  for (int i = 0; i < 200000; ++i) {
    int32_t r = RandomUpTo(10);
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 10);
    sawZero |= r == 0;
    sawTen |= r == 10;
  }
  EXPECT_TRUE(sawZero);
  EXPECT_TRUE(sawTen);
}

TEST_F(FixedMath, AngleFromXYCoversTheCircle) {
  struct Case {
    int32_t x, y;
    uint32_t angle;
  };
  // (5, -1) lies just below a full turn: atan2 gives -0.1974 rad, and adding 2π gives 0.96858 of a
  // turn, or 63477.1, truncated to 63477. (0x7FFFFFFF, -1) is nearer still and must stay at 65535,
  // not wrap to 0. The origin gives 0.
  const Case kCases[] = {
      {1, 0, 0},          {0, 1, 16384},      {-1, 0, 32768},      {0, -1, 49152},  {0, 0, 0},
      {1, 1, 8192},       {-1, -1, 40960},    {1, -1, 57344},      {5, -1, 63477},
      {0x7FFFFFFF, -1, 65535},  // just below a full turn stays
      {INT32_MIN, 0, 32768},
  };
  for (const Case& c : kCases) EXPECT_EQ(AngleFromXY(c.x, c.y), c.angle) << c.x << ", " << c.y;
}

TEST_F(FixedMath, RotateXYTurnsCounterClockwise) {
  int32_t x = 0, y = 0;
  RotateXY(16384, 1000, 0, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 1000);
  // An angle of a half turn plus a full turn acts as a half turn. y's exact -499.999 is cut toward
  // zero, while x lands on -1000 exactly.
  RotateXY(32768 + 65536, 1000, 500, &x, &y);
  EXPECT_EQ(x, -1000);
  EXPECT_EQ(y, -499);  // -499.99999... truncates toward zero
}

TEST_F(FixedMath, VectorOperationsKeepTheFourthWord) {
  FixedVector a, b, out;
  SetVector(&a, 10, 20, 30);
  EXPECT_EQ(a.w, 0);
  SetVector(&b, 1, 2, 3);
  out.w = 77;
  // The first source is subtracted from the second, so this stores a - b: 10 - 1 = 9 and 30 - 3 =
  // 27.
  SubVector(&out, &b, &a);  // a - b
  EXPECT_EQ(out.x, 9);
  EXPECT_EQ(out.z, 27);
  EXPECT_EQ(out.w, 77);
  AddVector(&out, &a, &b);
  EXPECT_EQ(out.y, 22);
  // SubVectorFrom and AddVectorTo work in place on out. (11, 22, 33) goes to (10, 20, 30) and back
  // to (11, 22, 33), and w is 77 throughout.
  SubVectorFrom(&out, &b);
  EXPECT_EQ(out.x, 10);
  AddVectorTo(&out, &b);
  EXPECT_EQ(out.z, 33);
  EXPECT_EQ(out.w, 77);

  SetVector(&a, 0x20000, -0x10000, 3);
  // Multiplies every element by the fixed 0.5. The raw z value 3 gives 1.5, which rounds up to 2,
  // as FixedMul does.
  MulVectorFixed(&out, 0x8000, &a);
  EXPECT_EQ(out.x, 0x10000);
  EXPECT_EQ(out.y, -0x8000);
  EXPECT_EQ(out.z, 2);  // 1.5 rounds up
  SetVector(&b, 0x10000, 0x30000, 0x8000);
  // Multiplies element by element: 2.0·1.0 and -1.0·3.0, with z again 3·0.5 rounded up.
  MulVectorsFixed(&out, &a, &b);
  EXPECT_EQ(out.x, 0x20000);
  EXPECT_EQ(out.y, -0x30000);
  // Divides a by 2.0. A zero divisor gives a zero vector, as FixedDiv does. A divisor of 1
  // (1/65536) multiplies by 65536, which leaves the int32 range and clamps to each sign's limit.
  DivVectorFixed(&out, 0x20000, &a);
  EXPECT_EQ(out.x, 0x10000);
  EXPECT_EQ(out.y, -0x8000);
  DivVectorFixed(&out, 0, &a);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, 0);
  EXPECT_EQ(out.z, 0);
  DivVectorFixed(&out, 1, &a);  // quotients beyond 32 bits saturate
  EXPECT_EQ(out.x, INT32_MAX);
  EXPECT_EQ(out.y, INT32_MIN);

  SetVector(&a, 1000, -999, 7);
  // Computes a·3/2 with truncation toward zero: -999·3/2 = -1498.5 gives -1498, and 7·3/2 = 10.5
  // gives 10. A zero divisor on the next call gives 0.
  MulDivVectorFixed(&out, &a, 3, 2);
  EXPECT_EQ(out.x, 1500);
  EXPECT_EQ(out.y, -1498);
  EXPECT_EQ(out.z, 10);
  MulDivVectorScalarFixed(&out, &a, 5, 0);
  EXPECT_EQ(out.x, 0);
  // Scales in place: -999/10 gives -99. Then INT32_MAX·INT32_MAX/1 clamps to INT32_MAX instead of
  // wrapping.
  DivVectorsFixed(&a, 1, 10);
  EXPECT_EQ(a.x, 100);
  EXPECT_EQ(a.y, -99);
  SetVector(&a, INT32_MAX, 0, 0);
  DivVectorsFixed(&a, INT32_MAX, 1);
  EXPECT_EQ(a.x, INT32_MAX);
}

TEST_F(FixedMath, NormalizeScalesToUnitLengthByTruncation) {
  FixedVector v;
  SetVector(&v, 3, 0, 4);
  // (3, 0, 4) has length 5, so x becomes 3/5·65536 = 39321.6 and z becomes 52428.8, both
  // truncated. A zero vector stays zero.
  NormalizeVector(&v);
  EXPECT_EQ(v.x, 39321);
  EXPECT_EQ(v.y, 0);
  EXPECT_EQ(v.z, 52428);
  SetVector(&v, 0, 0, 0);
  NormalizeVector(&v);
  EXPECT_EQ(v.x, 0);
  EXPECT_EQ(v.z, 0);
  int32_t x = -3, y = 4, z = 0;
  NormalizeVector(&x, &y, &z);
  EXPECT_EQ(x, -39321);
  EXPECT_EQ(y, 52428);
  x = INT32_MIN, y = INT32_MIN, z = INT32_MIN;
  // With all three words at INT32_MIN, each element becomes -65536/√3 = -37837.2, truncated toward
  // zero. The squared sum of those words must not overflow.
  NormalizeVector(&x, &y, &z);
  EXPECT_EQ(x, -37837);
  x = 3, y = 0, z = 4;
  // Scales to length 1000 rather than 65536: 3·200 = 600 and 4·200 = 800. A zero vector is again
  // left alone.
  SetVectorLength(&x, &y, &z, 1000);
  EXPECT_EQ(x, 600);
  EXPECT_EQ(z, 800);
  x = y = z = 0;
  SetVectorLength(&x, &y, &z, 1000);
  EXPECT_EQ(x, 0);
}

// The angle and length conversions as the extended unit alone computes them: the answers the
// game's turning and steering were built on, which the quicker path must give word for word.
uint32_t ExtendedAngle(long double x, long double y) {
  // The origin has no angle and is defined as 0, as AngleFromXY returns for (0, 0).
  if (x == 0 && y == 0) return 0;
  long double a = std::atan2(y, x);
  // atan2 lies in (-π, π]. Adding 2π to the negative half moves the result into [0, 2π).
  if (a < 0) a += 6.283185307179586476925286766559L;
  const int32_t turn = TruncateToWord(a * 65536 / 6.283185307179586476925286766559L);
  // A value just under 2π can still scale to 65536 once rounded. Such a value folds back to 0, so
  // the result is always within 0..65535.
  return turn >= 65536 ? 0 : static_cast<uint32_t>(turn);
}

void ExtendedScale(int32_t* x, int32_t* y, int32_t* z, long double wanted) {
  long double lx = *x, ly = *y, lz = *z;
  long double length = std::sqrt(lx * lx + ly * ly + lz * lz);
  // A zero vector is left as it was, matching NormalizeVector and SetVectorLength.
  if (length == 0) return;
  // Unit length is reached by multiplying by the reciprocal of the length counted in 1/65536
  // units. Other lengths divide wanted by the length. The two forms can round differently in the
  // last place, and the reference keeps each form.
  long double scale = wanted == 65536 ? 1 / (length / 65536) : wanted / length;
  *x = TruncateToWord(lx * scale);
  *y = TruncateToWord(ly * scale);
  *z = TruncateToWord(lz * scale);
}

// Words of every size: small ones, ones near a power of two, and the extremes.
int32_t AnyWord(uint64_t* state) {
  *state = *state * 6364136223846793005ull + 1442695040888963407ull;
  // The high 32 bits of the state become the word. A shift of 0 to 31, taken from other state
  // bits, is applied to the signed value, so magnitudes range from the full word down to 0 or -1,
  // and the sign is kept.
  const auto bits = static_cast<uint32_t>(*state >> 32);
  const int shift = static_cast<int>(*state >> 27 & 31);
  return static_cast<int32_t>(bits) >> shift;
}

TEST_F(FixedMath, AngleFromXYMatchesTheExtendedConversionWordForWord) {
  std::vector<std::pair<int32_t, int32_t>> points;
  // Every point of a small square: the axes, the diagonals and the small slopes, whose angles lie
  // on or next to whole Angle16 units.
  for (int32_t x = -64; x <= 64; ++x) {
    // All 129·129 points with both coordinates in -64..64, including the origin, the axes and the
    // diagonals.
    for (int32_t y = -64; y <= 64; ++y) points.push_back({x, y});
  }
  // Each pairing of the extremes, 81 points, including both coordinates at INT32_MIN.
  const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -65536, -1, 0, 1, 65536, INT32_MAX - 1, INT32_MAX};
  for (int32_t x : edges) {
    for (int32_t y : edges) points.push_back({x, y});
  }
  // A fixed seed makes the random points the same on every run.
  uint64_t state = 7;
  for (int i = 0; i < 200000; ++i) {
    const int32_t x = AnyWord(&state), y = AnyWord(&state);
    points.push_back({x, y});
    points.push_back({x, x});
    points.push_back({x, -x});
    // A point on the ray of a whole Angle16 unit, rounded to the grid: its angle lies a hair from
    // the unit, on either side.
    const double unit = static_cast<double>(static_cast<uint16_t>(y)) * 6.283185307179586 / 65536;
    // The radius is |x| + 1, at most 2^31, so halving it keeps both rounded coordinates inside
    // int32.
    const double r = std::fabs(static_cast<double>(x)) + 1;
    points.push_back({static_cast<int32_t>(std::lround(r * std::cos(unit) / 2)), static_cast<int32_t>(std::lround(r * std::sin(unit) / 2))});
  }
  // The closest grid points to the rays of whole units: the convergents q, p of tan(unit), whose
  // angles lie within about 1 / q^2 of the unit, far nearer than any random point comes.
  for (int unit = 1; unit < 8192; unit += 37) {
    // unit stays below 8192, under an eighth of a turn, so the slope is below 1 and the first
    // convergent p1 starts at 0.
    const long double slope = std::tan(unit * 6.283185307179586476925286766559L / 65536);
    long double rest = slope;
    int64_t p0 = 1, q0 = 0, p1 = static_cast<int64_t>(rest), q1 = 1;
    // This expands the slope as a continued fraction. Each term t gives p2 = t·p1 + p0 and q2 =
    // t·q1 + q0.
    for (int depth = 0; depth < 40; ++depth) {
      const long double fraction = rest - std::floor(rest);
      // A nearly zero fraction means the expansion has ended. A convergent that leaves the int32
      // range also stops the loop, because no grid point can use it.
      if (fraction < 1e-18L) break;
      rest = 1 / fraction;
      const auto term = static_cast<int64_t>(rest);
      const int64_t p2 = term * p1 + p0, q2 = term * q1 + q0;
      if (p2 > INT32_MAX || q2 > INT32_MAX) break;
      p0 = p1, q0 = q1, p1 = p2, q1 = q2;
      const auto x = static_cast<int32_t>(q1), y = static_cast<int32_t>(p1);
      // The convergent and its turns by a quarter, a half and three quarters, plus its mirror in
      // the diagonal. The mirror sits at a quarter turn minus the unit.
      for (const auto& point : {std::pair{x, y}, std::pair{-y, x}, std::pair{-x, -y}, std::pair{y, -x}, std::pair{y, x}}) {
        points.push_back(point);
      }
    }
  }
  int mismatches = 0;
  for (const auto& [x, y] : points) {
    // Every mismatch is counted, but only the first five are reported, to keep a broken conversion
    // from flooding the log.
    if (AngleFromXY(x, y) != ExtendedAngle(x, y) && ++mismatches <= 5) {
      ADD_FAILURE() << "AngleFromXY(" << x << ", " << y << ") = " << AngleFromXY(x, y) << ", extended " << ExtendedAngle(x, y);
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The vector's angles pass a negated zero to the conversion: vectors straight ahead and behind.
  for (const int32_t z : {5, -5, INT32_MIN}) {
    uint32_t yaw = 1, pitch = 1;
    const FixedVector v{0, 0, z, 0};
    AnglesFromVector(&v, &yaw, &pitch);
    // With y = -0.0, atan2 gives -0 for z > 0, which is not below zero, so no turn is added and
    // the angle is 0. For z < 0 it gives -π, and adding 2π makes a half turn, 32768.
    EXPECT_EQ(yaw, ExtendedAngle(z, -0.0L)) << z;
  }
}

TEST_F(FixedMath, VectorLengthsMatchTheExtendedConversionWordForWord) {
  std::vector<FixedVector> vectors;
  // A dense 25·25·25 block around the origin, including the zero vector and small Pythagorean-like
  // triples.
  for (int32_t x = -12; x <= 12; ++x) {
    for (int32_t y = -12; y <= 12; ++y) {
      for (int32_t z = -12; z <= 12; ++z) vectors.push_back({x, y, z, 0});
    }
  }
  uint64_t state = 11;
  for (int i = 0; i < 200000; ++i) {
    const int32_t x = AnyWord(&state), y = AnyWord(&state), z = AnyWord(&state);
    vectors.push_back({x, y, z, 0});
    vectors.push_back({x, x, 0, 0});
    vectors.push_back({x, -x, x, 0});
    vectors.push_back({x, 0, 0, 0});
  }
  // 65536 goes through NormalizeVector and the other lengths through SetVectorLength. Both are
  // checked against ExtendedScale, which switches formula on the same value.
  const int32_t lengths[] = {65536, 1, 1000, 3, 100000, INT32_MAX};
  int mismatches = 0;
  for (const FixedVector& v : vectors) {
    for (int32_t length : lengths) {
      int32_t got[3] = {v.x, v.y, v.z}, want[3] = {v.x, v.y, v.z};
      if (length == 65536) NormalizeVector(&got[0], &got[1], &got[2]);
      else SetVectorLength(&got[0], &got[1], &got[2], length);
      ExtendedScale(&want[0], &want[1], &want[2], length);
      if ((got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) && ++mismatches <= 5) {
        ADD_FAILURE() << "(" << v.x << ", " << v.y << ", " << v.z << ") to " << length << ": " << got[0] << " "
                      << got[1] << " " << got[2] << ", extended " << want[0] << " " << want[1] << " " << want[2];
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(FixedMath, MatrixFromAnglesQuarterTurns) {
  struct Case {
    uint32_t a, b, c;
    int32_t rows[3][3];
  };
  // Single-precision radians lie a hair beyond each quarter turn; each element, rounded to single
  // precision, is a whole 1.0 (65536) and the small cosines truncate to 0.
  const Case kCases[] = {
      {0, 0, 0, {{65536, 0, 0}, {0, 65536, 0}, {0, 0, 65536}}},
      {16384, 0, 0, {{0, 0, 65536}, {0, 65536, 0}, {-65536, 0, 0}}},
      {0, 16384, 0, {{65536, 0, 0}, {0, 0, -65536}, {0, 65536, 0}}},
      {0, 0, 16384, {{0, 65536, 0}, {-65536, 0, 0}, {0, 0, 65536}}},
      {32768, 0, 0, {{-65536, 0, 0}, {0, 65536, 0}, {0, 0, -65536}}},
      {65536 + 16384, 0, 0, {{0, 0, 65536}, {0, 65536, 0}, {-65536, 0, 0}}},
  };
  for (const Case& c : kCases) {
    FixedMatrix m;
    MatrixFromAngles(&m, c.a, c.b, c.c);
    ExpectRows(m, c.rows, "MatrixFromAngles");
  }
}

// The matrix of any three angles is the one the extended sine and cosine of their single
// precision radians make, element for element: every angle in each place, and mixed triples.
TEST_F(FixedMath, MatrixFromAnglesMatchesTheExtendedFunctions) {
  auto plain = [](uint32_t a, uint32_t b, uint32_t c) {
    auto radians = [](uint32_t n) {
      // Only the low 16 bits of the angle are used, and the conversion to radians is done in
      // float, which is the single-precision radians the matrix is expected to start from.
      return static_cast<long double>(static_cast<float>(n & 0xFFFF) * 1.5258789e-5f * 6.2831855f);
    };
    const long double ca = std::cos(radians(a)), sa = std::sin(radians(a));
    const long double cb = std::cos(radians(b)), sb = std::sin(radians(b));
    const long double cc = std::cos(radians(c)), sc = std::sin(radians(c));
    // Row 2 is (-sin a·cos b, sin b, cos a·cos b). Element [2][1] is therefore the sine of b,
    // which MatrixToAngles reads back as the pitch.
    const long double rows[3][3] = {
        {sc * sb * sa + cc * ca, sc * cb, cc * sa - sc * sb * ca},
        {cc * sb * sa - sc * ca, cc * cb, -sc * sa - cc * sb * ca},
        {-sa * cb, sb, ca * cb},
    };
    FixedMatrix m;
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) {
        // Each element is rounded to float, scaled by 65536 in float, and only then truncated, so
        // the expected words carry single-precision rounding.
        m.m[r][k] = TruncateToWord(static_cast<float>(rows[r][k]) * 65536.0f);
      }
    }
    return m;
  };
  // Reports the first differing element and stops comparing, so a failing triple adds only one
  // message.
  auto same = [&](uint32_t a, uint32_t b, uint32_t c) {
    FixedMatrix got;
    MatrixFromAngles(&got, a, b, c);
    const FixedMatrix want = plain(a, b, c);
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) {
        if (got.m[r][k] != want.m[r][k]) {
          ADD_FAILURE() << "angles " << a << ", " << b << ", " << c << " [" << r << "][" << k << "] " << got.m[r][k]
                        << " against " << want.m[r][k];
          return false;
        }
      }
    }
    return true;
  };
  for (uint32_t n = 0; n < 65536; ++n) {
    // All 65536 angles in each place alone, 196608 matrices, stopping at the first triple that
    // differs.
    if (!same(n, 0, 0) || !same(0, n, 0) || !same(0, 0, n)) break;
  }
  uint32_t seed = 12345;
  // A fixed-seed linear congruential step. The shift by 8 gives 24-bit values, so the mixed
  // triples also exercise the wrap above 65535.
  auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int i = 0; i < 20000; ++i) {
    const uint32_t a = next(), b = next(), c = next();
    if (!same(a, b, c)) break;
  }
}

TEST_F(FixedMath, AnglesSurviveTheRoundTripThroughAMatrix) {
  const uint32_t kYaws[] = {0, 1000, 16384, 30000, 40000, 65000};
  // The pitches reach 16000 and 65536 - 15500, close to straight up and straight down, where yaw
  // and roll are hardest to separate.
  const uint32_t kPitches[] = {0, 3000, 12000, 15000, 16000, 65536 - 3000, 65536 - 15500};
  const uint32_t kRolls[] = {0, 700, 20000, 50000};
  int worst = 0;
  for (uint32_t a : kYaws) {
    for (uint32_t b : kPitches) {
      for (uint32_t c : kRolls) {
        FixedMatrix m;
        MatrixFromAngles(&m, a, b, c);
        int32_t ra = 0, rb = 0, rc = 0;
        MatrixToAngles(&m, &ra, &rb, &rc);
        int gap = std::max({AngleGap(ra, a), AngleGap(rb, b), AngleGap(rc, c)});
        worst = std::max(worst, gap);
        EXPECT_LE(gap, 8) << "angles " << a << ", " << b << ", " << c << " came back " << ra << ", " << rb << ", " << rc;
      }
    }
  }
  // The largest gap is recorded as a test property in Google Test's report, so drift can be
  // followed without a failure.
  RecordProperty("worst", worst);
}

TEST_F(FixedMath, MatrixToAnglesOfVerticalAndBrokenMatrices) {
  FixedMatrix m;
  MatrixSetIdentity(&m);
  // Setting the sine of the pitch to exactly 1.0 gives a quarter-turn pitch. The other angles then
  // come back as 0.
  m.m[2][1] = 0x10000;
  int32_t a, b, c;
  MatrixToAngles(&m, &a, &b, &c);
  EXPECT_EQ(b, 16384);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(a, 0);
  m.m[2][1] = -0x10000;
  MatrixToAngles(&m, &a, &b, &c);
  EXPECT_EQ(b, -16384);
  // A sine beyond one must not read past the tables.
  m.m[2][1] = 0x7FFFFFFF;
  MatrixToAngles(&m, &a, &b, &c);
  EXPECT_EQ(b, 16384);
  m.m[2][1] = INT32_MIN;
  MatrixToAngles(&m, &a, &b, &c);
  EXPECT_EQ(b, -16384);
  // Near the vertical with tiny cosines, the divisions saturate instead of trapping.
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) m.m[r][col] = INT32_MAX;
  }
  // A sine of 65535 leaves a cosine too small for every INT32_MAX element, so the divisions clamp.
  // The pitch is still read from the table at 65535.
  m.m[2][1] = 65535;
  MatrixToAngles(&m, &a, &b, &c);
  EXPECT_EQ(b, ArcSineTable[65535]);
}

TEST_F(FixedMath, AnglesFromVectorSpecialCases) {
  struct Case {
    int32_t x, y, z;
    uint32_t yaw, pitch;
  };
  // Straight up and straight down give 16318 and 49217, not the exact quarter turns, so the
  // tolerance is one unit. The zero vector takes the straight-down pitch. +x yaws to 49152 and -x
  // to 16384.
  const Case kCases[] = {
      {0, 5, 0, 0, 16318},    {0, -5, 0, 0, 49217},   {0, 0, 0, 0, 49217},
      {0, 0, 100, 0, 0},      {100, 0, 0, 49152, 0},  {-100, 0, 0, 16384, 0},
      {0, 0, -100, 32768, 0}, {0, 100, 100, 0, 8192}, {0, -100, 100, 0, 57344},
  };
  for (const Case& c : kCases) {
    FixedVector v;
    SetVector(&v, c.x, c.y, c.z);
    uint32_t yaw = 1, pitch = 1;
    AnglesFromVector(&v, &yaw, &pitch);
    EXPECT_EQ(yaw, c.yaw) << c.x << ", " << c.y << ", " << c.z;
    EXPECT_LE(AngleGap(static_cast<int32_t>(pitch), static_cast<int32_t>(c.pitch)), 1) << c.x << ", " << c.y << ", " << c.z;
  }
}

TEST_F(FixedMath, MatrixProductsAndInverse) {
  FixedMatrix yaw, pitch, both, back, identity;
  MatrixFromAngles(&yaw, 5000, 0, 0);
  MatrixFromAngles(&pitch, 0, 9000, 0);
  MatrixMultiply(&both, &pitch, &yaw);
  // Multiplying by the transpose of the yaw matrix removes it again, to within 3 units from
  // rounding.
  MatrixMultiplyTransposed(&back, &both, &yaw);  // undoes the yaw
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.m[r][c], pitch.m[r][c], 3) << r << c;
  }
  FixedMatrix inverse;
  // A rotation's inverse is its transpose, so each element is compared with its mirror, allowing 4
  // units.
  ASSERT_EQ(MatrixInvert(&inverse, &both), 1);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(inverse.m[r][c], both.m[c][r], 4) << r << c;
  }
  MatrixMultiply(&identity, &both, &inverse);
  // The output matrix is also the first operand here, so the product must not overwrite elements
  // it still needs. It has to match the separately computed product exactly.
  MatrixMultiply(&both, &both, &inverse);  // out may be an operand
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(identity.m[r][c], r == c ? 65536 : 0, 6);
      EXPECT_EQ(both.m[r][c], identity.m[r][c]);
    }
  }

  // Row 1 is twice row 0, so the determinant is 0. The fourth words are 9 and play no part.
  FixedMatrix singular = {{{0x10000, 0x20000, 0, 9}, {0x20000, 0x40000, 0, 9}, {0, 0, 0x10000, 9}}};
  FixedMatrix untouched = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}};
  // A singular input returns 0 and leaves every word of the output as it was.
  EXPECT_EQ(MatrixInvert(&untouched, &singular), 0);
  EXPECT_EQ(untouched.m[1][2], 7);

  FixedVector v, out;
  SetVector(&v, 0x10000, 0, 0);
  MatrixFromAngles(&yaw, 0, 0, 16384);
  // A quarter turn in the third angle makes row 0 (0, 1, 0) and row 1 (-1, 0, 0). With v along x,
  // MatrixMulVector returns row 0, and the transposed form returns column 0, whose y is -65536.
  MatrixMulVector(&out, &yaw, &v);  // row 0 weighted by x
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, 65536);
  MatrixTransposeMulVector(&out, &yaw, &v);  // rows dotted with v
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, -65536);
}

TEST_F(FixedMath, OrthonormalizeRepairsADriftedRotation) {
  FixedMatrix m;
  MatrixFromAngles(&m, 1234, 5678, 9012);
  FixedMatrix drifted = m;
  drifted.m[0][0] += 900;
  drifted.m[1][2] -= 700;
  drifted.m[2][2] += 300;
  // Each repair function gets its own copy of the same drifted matrix. Both results must come out
  // orthonormal by rows, to within 40 units.
  FixedMatrix rows = drifted, columns = drifted;
  MatrixOrthonormalizeRow2(&rows);
  MatrixOrthonormalizeColumn0(&columns);
  for (FixedMatrix* r : {&rows, &columns}) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        int64_t dot = 0;
        // Products are summed in 64 bits, so the three terms cannot wrap.
        for (int k = 0; k < 3; ++k) dot += FixedMul(r->m[i][k], r->m[j][k]);
        EXPECT_NEAR(dot, i == j ? 65536 : 0, 40) << i << j;
      }
    }
  }
}

TEST_F(FixedMath, AxisAngleRoundTrip) {
  struct Case {
    int32_t x, y, z;
    uint32_t angle;
  };
  // 37837 is the unit diagonal, as NormalizeVector gave for three equal words. The angle 27232 is
  // 60000 - 32768.
  const Case kCases[] = {
      {0, 0, 65536, 16384}, {65536, 0, 0, 5000}, {0, 65536, 0, 60000 - 32768},
      {37837, 37837, 37837, 12000}, {65536, 0, 0, 0},
      {65536, 0, 0, 32768},  // a half turn has no antisymmetric part
  };
  for (const Case& c : kCases) {
    FixedVector axis, back;
    SetVector(&axis, c.x, c.y, c.z);
    FixedMatrix m;
    MatrixFromAxisAngle(&m, &axis, c.angle);
    int32_t angle = 0;
    MatrixToAxisAngle(&m, &back, &angle);
    EXPECT_NEAR(angle, c.angle, 3) << c.angle;
    // With no turn the axis cannot be recovered from the matrix, so z is expected instead.
    if (c.angle != 0) {
      EXPECT_NEAR(back.x, c.x, 40);
      EXPECT_NEAR(back.y, c.y, 40);
      EXPECT_NEAR(back.z, c.z, 40);
    } else {
      EXPECT_EQ(back.z, 65536);  // no turn: the axis is z
    }
    EXPECT_EQ(back.w, 0);
  }
  FixedMatrix m;
  FixedVector z;
  SetVector(&z, 0, 0, 65536);
  MatrixFromAxisAngle(&m, &z, 16384);
  EXPECT_EQ(m.m[0][1], 65536);  // (1 - c) x y + z s
  EXPECT_EQ(m.m[1][0], -65536);
}

TEST_F(FixedMath, QuaternionsMatchTheirMatrices) {
  Quaternion q;
  FixedVector zero;
  SetVector(&zero, 0, 0, 0);
  // A zero axis yields the identity quaternion, whatever the angle.
  QuaternionFromAxisAngle(&q, 12345, &zero);
  EXPECT_EQ(q.w, 0x10000);
  EXPECT_EQ(q.x, 0);

  // Includes a half turn in each place alone. The matrix rebuilt from the quaternion may differ by
  // up to 300 units per element.
  const uint32_t kAngleSets[][3] = {{0, 0, 0}, {10000, 0, 0}, {0, 20000, 0}, {3000, 9000, 40000},
                                    {32768, 0, 0}, {0, 32768, 0}, {0, 0, 32768}, {30000, 60000, 33000}};
  for (const auto& s : kAngleSets) {
    FixedMatrix m, back;
    MatrixFromAngles(&m, s[0], s[1], s[2]);
    QuaternionFromMatrix(&q, &m);
    MatrixFromQuaternion(&back, &q);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.m[r][c], m.m[r][c], 300) << s[0] << "," << s[1] << "," << s[2] << " [" << r << "][" << c << "]";
    }
  }

  // Two quarter turns about z make a half turn.
  FixedVector axis;
  SetVector(&axis, 0, 0, 0x10000);
  Quaternion quarter, half;
  QuaternionFromAxisAngle(&quarter, 16384, &axis);
  // A quaternion holds the half angle, so a quarter turn gives cos and sin of an eighth turn, each
  // 46340, as in the sine table at 8192.
  EXPECT_EQ(quarter.w, 46340);
  EXPECT_EQ(quarter.z, 46340);
  QuaternionMultiply(&half, &quarter, &quarter);
  EXPECT_NEAR(half.w, 0, 2);
  EXPECT_NEAR(half.z, 65536, 2);
}

TEST_F(FixedMath, QuaternionBlendEndsAndMiddle) {
  FixedVector axis;
  SetVector(&axis, 0, 0, 0x10000);
  Quaternion a, b, out;
  QuaternionFromAxisAngle(&a, 0, &axis);
  QuaternionFromAxisAngle(&b, 16384, &axis);
  // The blend factor is clamped: -1 returns a, and 0x10001 returns b.
  QuaternionBlend(&out, &a, &b, -1);
  EXPECT_EQ(out.w, a.w);
  QuaternionBlend(&out, &a, &b, 0x10001);
  EXPECT_EQ(out.z, b.z);
  QuaternionBlend(&out, &a, &b, 0x8000);
  Quaternion eighth;
  QuaternionFromAxisAngle(&eighth, 8192, &axis);
  EXPECT_NEAR(out.w, eighth.w, 3);
  EXPECT_NEAR(out.z, eighth.z, 3);
  // The opposite sign of the same rotation blends the short way.
  Quaternion negB = {-b.w, -b.x, -b.y, -b.z};
  QuaternionBlend(&out, &a, &negB, 0x8000);
  EXPECT_NEAR(out.w, eighth.w, 3);
  QuaternionBlend(&out, &a, &a, 0x4000);
  EXPECT_EQ(out.w, a.w);
}

TEST_F(FixedMath, SplineBlendHitsItsEnds) {
  FixedVector p0, p1, t0, t1, pos, tan;
  SetVector(&p0, 0, 0, 0);
  SetVector(&p1, 0x100000, 0x200000, -0x100000);
  SetVector(&t0, 0x10000, 0, 0);
  SetVector(&t1, 0, 0x10000, 0);
  // At 0 the position is p0 and the tangent t0. At 0x10000 the position is p1 and the tangent t1.
  SplineBlend(&p0, &p1, &t0, &t1, 0, &pos, &tan);
  EXPECT_EQ(pos.x, 0);
  EXPECT_EQ(tan.x, 0x10000);
  SplineBlend(&p0, &p1, &t0, &t1, 0x10000, &pos, &tan);
  EXPECT_EQ(pos.x, p1.x);
  EXPECT_EQ(pos.y, p1.y);
  EXPECT_EQ(tan.y, 0x10000);
  SplineBlend(&p0, &p1, &t0, &t1, 0x8000, &pos, nullptr);
  // The expected values follow half of each end plus one eighth of t0 minus one eighth of t1. z
  // has no tangent part, so it is half of -0x100000. x is half of 0x100000 plus 0x10000/8 =
  // 0x2000.
  EXPECT_EQ(pos.z, -0x80000);  // the middle of the chord, shifted by the tangents
  EXPECT_EQ(pos.x, 0x80000 + 0x2000);
}

TEST_F(FixedMath, TransformPointDividesByTheHomogeneousTerm) {
  FixedMatrix m;
  MatrixSetIdentity(&m);
  // Zeroing the fourth column leaves the homogeneous term at 1.0, so the output is the point plus
  // the offset: 101 and 303.
  m.m[0][3] = m.m[1][3] = m.m[2][3] = 0;
  FixedVector p, offset;
  SetVector(&p, 100, 200, 300);
  SetVector(&offset, 1, 2, 3);
  float out[3];
  TransformPointToFloat(out, &p, &m, &offset);
  EXPECT_FLOAT_EQ(out[0], 101);
  EXPECT_FLOAT_EQ(out[2], 303);
  m.m[0][3] = 42949673;  // FixedMul(100, this) = 1.0, so the homogeneous term is 2.0
  TransformPointToFloat(out, &p, &m, &offset);
  EXPECT_FLOAT_EQ(out[1], 101);
  // With the term at 2.0, y is (200 + 2)/2 = 101, while x is expected as 50 rather than 50.5.
  EXPECT_FLOAT_EQ(out[0], 50);
  // A term of 1.0 - 1.0 = 0 leaves nothing to divide by, and the output element is 0.
  m.m[0][3] = -42949673;  // homogeneous term 0: nothing to divide by
  TransformPointToFloat(out, &p, &m, &offset);
  EXPECT_FLOAT_EQ(out[0], 0);
}

TEST_F(FixedMath, PtrVectorFlagsReadEachRecordsSecondWord) {
  int32_t slot0[2] = {5, 0x100000}, slot1[2] = {6, 0x200000 | 3};
  const int32_t* places[2] = {slot0, slot1};
  // Index 1 reads slot1's second word, 0x200003, whole. Flag 20 is the 0x100000 bit of slot0's
  // second word, and flag 21 is the 0x200000 bit of slot1's.
  EXPECT_EQ(PtrVectorGetFlags(places, 1), 0x200003u);
  EXPECT_TRUE(PtrVectorTestFlag20(places, 0));
  EXPECT_FALSE(PtrVectorTestFlag21(places, 0));
  EXPECT_TRUE(PtrVectorTestFlag21(places, 1));
}

TEST_F(FixedMath, FindKeyIntervalOverRecordsOfAnySize) {
  struct Key3 {
    int32_t key, a, b;
  };
  const Key3 keys[] = {{-10, 0, 0}, {0, 0, 0}, {5, 0, 0}, {5, 0, 0}, {100, 0, 0}};
  struct Case {
    int32_t k, index;
  };
  // The result is the last record whose key is at most k. Below the first key it is 0, and above
  // the last key it is the last index. With the duplicate 5s, a k of 5 or more gives index 3, the
  // later of the two.
  const Case kCases[] = {{-50, 0}, {-10, 0}, {-1, 0}, {0, 1}, {4, 1}, {5, 3}, {99, 3}, {100, 4}, {1000, 4}};
  for (const Case& c : kCases) EXPECT_EQ(FindKeyInterval(5, keys, c.k), c.index) << c.k;
  EXPECT_EQ(FindKeyInterval(1, keys, 50), 0);
  // Zero records and a single record both give 0, whatever k is.
  EXPECT_EQ(FindKeyInterval(0, keys, 50), 0);  // no record to read
  const int32_t plain[] = {1, 2, 3};
  // A plain int array of one-word records is indexed the same way as the three-word records: k = 2
  // lands on index 1.
  EXPECT_EQ(FindKeyInterval(3, plain, 2), 1);
}

}  // namespace
