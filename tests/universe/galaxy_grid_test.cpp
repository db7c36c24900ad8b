// The galaxy grid: gate edits, cached route columns, the weighted search against a plain
// Dijkstra, the GS_ commands' argument checks and the "GALA" section's exact bytes.
#include "universe/galaxy_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/file_object.h"
#include "script/containers.h"
#include "support/script_fixture.h"
#include "support/temp_dir.h"

namespace {

// Tests the galaxy grid through its C-level functions and through GalaxyCommand, each test holding
// its own grid on the heap and cleared before use. Gates are added one direction at a time,
// usually in pairs forming two-way links. Route answers come from GetRouteEntry, the first-gate
// and length getters and FindWeightedRoute, and are checked on random grids against a hop-count
// breadth-first search and an exhaustive Dijkstra. Section tests write a grid through FileObject
// into a temporary directory and then check its size, tags, field offsets, byte-identical rereads,
// and that failed reads leave the target grid unchanged.
constexpr int32_t kUnit = kGalaxyUnitsPerGrid;

// Owns one grid on the heap and runs ClearGalaxyGrid on it at construction, so each holder starts
// from the cleared state; get() and the arrow operator hand out the raw pointer the module's
// functions take.
struct GridHolder {
  std::unique_ptr<GalaxyGrid> grid = std::make_unique<GalaxyGrid>();
  GridHolder() { ClearGalaxyGrid(grid.get()); }
  GalaxyGrid* operator->() { return grid.get(); }
  GalaxyGrid* get() { return grid.get(); }
};

// A two-way connection: slot a of cell (r1, c1) and slot b of (r2, c2), positions in grid units.
void Link(GalaxyGrid* g, int r1, int c1, int a, int x1, int r2, int c2, int b, int x2) {
  // ASSERT_TRUE inside a helper only returns from Link, not from the calling test, though the
  // failure is still recorded. The reverse gate names slot b first and swaps the two cells.
  ASSERT_TRUE(AddGalaxyGate(g, a, b, r1, c1, r2, c2, x1 * kUnit, 0, 0));
  ASSERT_TRUE(AddGalaxyGate(g, b, a, r2, c2, r1, c1, x2 * kUnit, 0, 0));
}

// Row-major index; the route table is indexed as source * kGalaxyCells + target using these
// indices.
int Cell(int row, int column) { return row * kGalaxyColumns + column; }

// Writes the section into gala.bin under dir and returns the whole file. The grid pointer is
// passed on as is, so a null grid reaches WriteGalaxyGrid, as the last test needs.
std::string WriteSection(GalaxyGrid* grid, const TempDir& dir) {
  FileObject file;
  FileObjectInit(&file);
  const std::string path = dir.File("gala.bin");
  EXPECT_TRUE(FileOpenFromCatalog(&file, path.c_str(), "wb", false));
  EXPECT_TRUE(WriteGalaxyGrid(grid, &file));
  FileClose(&file);
  return dir.Read("gala.bin");
}

// Stores bytes as in.bin, reads them into grid and returns ReadGalaxyGrid's result; the file is
// closed whether the read succeeds or fails.
bool ReadSection(GalaxyGrid* grid, const TempDir& dir, const std::string& bytes) {
  dir.Write("in.bin", bytes);
  FileObject file;
  FileObjectInit(&file);
  const std::string path = dir.File("in.bin");
  EXPECT_TRUE(FileOpenFromCatalog(&file, path.c_str(), "rb", false));
  const bool ok = ReadGalaxyGrid(grid, &file);
  FileClose(&file);
  return ok;
}

TEST(GalaxyRoutes, TableAnswersForSameCellOneJumpAndUnreachable) {
  GridHolder g;
  Link(g.get(), 0, 0, 2, 10, 0, 1, 4, -10);
  // In the same cell there is no gate to take (-1) and the length is 0, while a cell no gate
  // reaches answers -2 from both getters.
  EXPECT_EQ(GetRouteFirstGate(g.get(), 0, 0, 0, 0), -1);
  EXPECT_EQ(GetRouteLength(g.get(), 0, 0, 0, 0), 0);
  const RouteEntry one = GetRouteEntry(g.get(), Cell(0, 0), Cell(0, 1));
  // The code holds the first gate's slot shifted left by 12 and 1 in the low bits for this
  // one-jump route; the table distance of this direct jump is 0.
  EXPECT_EQ(one.code, (2 << 12) | 1);
  EXPECT_EQ(one.distance, 0);
  EXPECT_EQ(GetRouteFirstGate(g.get(), 0, 0, 0, 1), 2);
  EXPECT_EQ(GetRouteFirstGate(g.get(), 0, 0, 5, 5), -2);
  EXPECT_EQ(GetRouteLength(g.get(), 0, 0, 5, 5), -2);
  const RouteEntry none = GetRouteEntry(g.get(), Cell(0, 0), Cell(5, 5));
  EXPECT_EQ(none.code, kRouteUnreachable);
  EXPECT_EQ(none.distance, kRouteUnreachableDistance);
}

TEST(GalaxyRoutes, GateChangesResetTheCacheOwnerChangesKeepIt) {
  GridHolder g;
  Link(g.get(), 0, 0, 0, 10, 0, 1, 0, -10);
  GetRouteEntry(g.get(), Cell(0, 0), Cell(0, 1));
  EXPECT_NE(g->routes[Cell(0, 0) * kGalaxyCells + Cell(0, 1)].code, kRouteNotComputed);
  ASSERT_TRUE(SetGalaxyOwner(g.get(), 0, 0, 7));
  EXPECT_NE(g->routes[Cell(0, 0) * kGalaxyCells + Cell(0, 1)].code, kRouteNotComputed);
  // Adding a gate between the unrelated cells (3,3) and (4,4) still resets the cached entry for
  // (0,0) to (0,1), whereas the owner change above kept it.
  ASSERT_TRUE(AddGalaxyGate(g.get(), 1, 0, 3, 3, 4, 4, 0, 0, 0));
  EXPECT_EQ(g->routes[Cell(0, 0) * kGalaxyCells + Cell(0, 1)].code, kRouteNotComputed);
  GetRouteEntry(g.get(), Cell(0, 0), Cell(0, 1));
  ASSERT_TRUE(RemoveGalaxyGate(g.get(), 3, 1, 3));
  EXPECT_EQ(g->routes[Cell(0, 0) * kGalaxyCells + Cell(0, 1)].code, kRouteNotComputed);
}

TEST(GalaxyRoutes, MinGateDistanceNeedsTwoGates) {
  GridHolder g;
  EXPECT_EQ(g->cells[0].minGateDistance, kNoGateDistance);
  ASSERT_TRUE(AddGalaxyGate(g.get(), 0, 0, 0, 0, 0, 1, 3 * kUnit, 0, 0));
  EXPECT_EQ(g->cells[0].minGateDistance, kNoGateDistance);
  ASSERT_TRUE(AddGalaxyGate(g.get(), 5, 0, 0, 0, 1, 0, 0, 4 * kUnit, 0));
  // The gates at (3,0,0) and (0,4,0) grid units are 5 apart, so minGateDistance is kept in grid
  // units, not in scaled position units.
  EXPECT_EQ(g->cells[0].minGateDistance, 5);
}

// Random two-way grids: the lazily filled table (columns asked in a random order) equals the
// table computed column by column, and reachability equals a breadth-first search.
std::vector<int> HopCounts(GalaxyGrid* g, int target) {
  // Breadth-first search from target along each cell's outgoing gates, so hops[n] counts jumps
  // from target to n. It can stand for reachability towards target only because RandomGrid adds
  // every link in both directions. Cells never reached stay -1.
  std::vector<int> hops(kGalaxyCells, -1);
  std::queue<int> open;
  hops[target] = 0;
  open.push(target);
  while (!open.empty()) {
    const int c = open.front();
    open.pop();
    for (const GalaxyGate& gate : g->cells[c].gates) {
      // A negative toSlot marks an unused slot.
      if (gate.toSlot < 0) continue;
      const int n = gate.toRow * kGalaxyColumns + gate.toColumn;
      if (hops[n] < 0) {
        hops[n] = hops[c] + 1;
        open.push(n);
      }
    }
  }
  return hops;
}

void RandomGrid(GalaxyGrid* g, std::mt19937* rng, int links) {
  // Only the 6 by 6 corner of the grid and slots 0 to 5 are drawn, and positions run from -4 to +4
  // grid units in steps of a thousandth.
  std::uniform_int_distribution<int> row(0, 5), column(0, 5), slot(0, 5), pos(-4000, 4000);
  for (int k = 0; k < links; ++k) {
    const int r1 = row(*rng), c1 = column(*rng), r2 = row(*rng), c2 = column(*rng), a = slot(*rng), b = slot(*rng);
    // A cell is never linked to itself.
    if (r1 == r2 && c1 == c2) continue;
    // A draw is skipped if either slot is already taken, so each used slot belongs to exactly one
    // two-way link and fewer than links connections may be added.
    if (g->cells[Cell(r1, c1)].gates[a].toSlot >= 0 || g->cells[Cell(r2, c2)].gates[b].toSlot >= 0) continue;
    // Each direction gets its own random position, so the two ends of a link need not share
    // coordinates.
    AddGalaxyGate(g, a, b, r1, c1, r2, c2, pos(*rng) * kUnit / 1000, pos(*rng) * kUnit / 1000, pos(*rng) * kUnit / 1000);
    AddGalaxyGate(g, b, a, r2, c2, r1, c1, pos(*rng) * kUnit / 1000, pos(*rng) * kUnit / 1000, pos(*rng) * kUnit / 1000);
  }
}

TEST(GalaxyRoutes, LazyColumnsAgreeWithAFullComputation) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    GridHolder lazy, full;
    RandomGrid(lazy.get(), &rng, 40);
    // Both grids get identical gates. Asking source 0 for every target fills each target's whole
    // column in full, which is why full->routes can be read directly below for any source.
    std::copy(std::begin(lazy->cells), std::end(lazy->cells), full->cells);
    for (int t = 0; t < kGalaxyCells; ++t) GetRouteEntry(full.get(), 0, t);
    std::vector<int> order(kGalaxyCells * 4);
    std::uniform_int_distribution<int> any(0, kGalaxyCells - 1);
    for (int k = 0; k < 400; ++k) {
      const int s = any(rng), t = any(rng);
      const RouteEntry a = GetRouteEntry(lazy.get(), s, t);
      const RouteEntry b = full->routes[s * kGalaxyCells + t];
      ASSERT_EQ(a.code, b.code) << "seed " << seed << " " << s << "->" << t;
      ASSERT_EQ(a.distance, b.distance) << "seed " << seed;
      const std::vector<int> hops = HopCounts(lazy.get(), t);
      // An entry is unreachable in the table exactly when the breadth-first search never reached
      // the source cell.
      ASSERT_EQ(a.code == kRouteUnreachable, hops[s] < 0) << "seed " << seed;
    }
  }
}

// Dijkstra over (cell, arrival gate) states under the search's cost rule: the leg from the
// arrival gate (the from position in the start cell) to the exit gate, weighted by the cell's
// owner, and the final leg to the target position. This is the true optimum; the search closes
// whole cells, so it may settle for a longer way but never reports one shorter than this.
int64_t BruteCost(GalaxyGrid* g, int s, int t, const int32_t from[3], const int32_t to[3], const uint32_t* w) {
  // State 0 of a cell means "at the from position" and is used only for s; state k + 1 means
  // "arrived through slot k".
  constexpr int kStates = kGalaxyGateSlots + 1;
  std::vector<int64_t> best(kGalaxyCells * kStates, INT64_MAX);
  using Item = std::pair<int64_t, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
  best[s * kStates] = 0;
  open.push({0, s * kStates});
  int64_t answer = INT64_MAX;
  while (!open.empty()) {
    const auto [cost, state] = open.top();
    open.pop();
    // Stale queue items, whose cost no longer matches best, are skipped instead of being decreased
    // in place.
    if (cost != best[state]) continue;
    const int c = state / kStates, entry = state % kStates - 1;
    const GalaxyCell& cell = g->cells[c];
    for (int i = 0; i < kGalaxyGateSlots; ++i) {
      const GalaxyGate& gate = cell.gates[i];
      // Leaving through the gate just arrived by is never allowed.
      if (gate.toSlot < 0 || i == entry) continue;
      const int n = gate.toRow * kGalaxyColumns + gate.toColumn;
      const int64_t leg = entry < 0 ? GalaxyDistance(from[0], from[1], from[2], gate.x, gate.y, gate.z)
                                    : GalaxyDistance(cell.gates[entry].x, cell.gates[entry].y, cell.gates[entry].z,
                                                     gate.x, gate.y, gate.z);
      // Each leg is multiplied by the weight of the owner of the cell it crosses.
      const int64_t next = cost + int64_t(w[cell.owner]) * leg;
      // Reaching t ends a path: the leg from the arrival gate to the target position is added,
      // weighted by t's owner, and only the minimum is kept. t is never expanded, and paths that
      // re-enter s are dropped.
      if (n == t) {
        const GalaxyGate& arrival = g->cells[t].gates[gate.toSlot];
        answer = std::min(answer, next + int64_t(w[g->cells[t].owner]) *
                                             GalaxyDistance(to[0], to[1], to[2], arrival.x, arrival.y, arrival.z));
      } else if (n != s) {
        const int nextState = n * kStates + gate.toSlot + 1;
        if (next < best[nextState]) {
          best[nextState] = next;
          open.push({next, nextState});
        }
      }
    }
  }
  // INT64_MAX means no path reached t.
  return answer;
}

TEST(GalaxyRoutes, WeightedSearchAgreesWithDijkstraOnRandomGrids) {
  const uint32_t ones[kGalaxyOwners] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const int32_t origin[3] = {0, 0, 0};
  int compared = 0;
  int longer = 0;
  for (uint32_t seed = 11; seed <= 16; ++seed) {
    std::mt19937 rng(seed);
    GridHolder g;
    RandomGrid(g.get(), &rng, 45);
    for (int s = 0; s < 36; ++s) {
      for (int t = 0; t < 36; ++t) {
        const int sr = s / 6, sc = s % 6, tr = t / 6, tc = t % 6;
        const int sCell = Cell(sr, sc), tCell = Cell(tr, tc);
        if (sCell == tCell) continue;
        // Both searches use cells from the corner RandomGrid fills, start and end at the cell
        // origin, and weigh every owner 1.
        const GalaxyRoute route = FindWeightedRoute(g.get(), sr, sc, tr, tc, origin, origin, ones);
        const int64_t brute = BruteCost(g.get(), sCell, tCell, origin, origin, ones);
        if (brute == INT64_MAX) {
          EXPECT_EQ(route.firstGate, -2);
          continue;
        }
        ASSERT_GE(route.firstGate, 0) << "seed " << seed << " " << sCell << "->" << tCell;
        // Only the lower bound is asserted, as BruteCost's comment explains; how many routes come
        // out longer is printed, not checked.
        EXPECT_GE(route.distance, brute) << "seed " << seed << " " << sCell << "->" << tCell;
        longer += route.distance > brute;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 100);
  std::printf("weighted search: %d of %d routes longer than the optimum\n", longer, compared);
}

TEST(GalaxyRoutes, LongRoutesSaturateInsteadOfWrapping) {
  GridHolder g;
  // A chain along row 0, every cell crossed from x = -4000 to x = +4000 grid units.
  for (int c = 0; c + 1 < kGalaxyColumns; ++c) Link(g.get(), 0, c, 0, 4000, 0, c + 1, 1, -4000);
  const int32_t origin[3] = {0, 0, 0};
  const uint32_t ones[kGalaxyOwners] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  int32_t previous = 0;
  // With unit weights the exact length to column c is 4000 out of cell 0, plus 8000 across each of
  // the c - 1 cells between, plus 4000 into the target, which is 8000 * c. Column 8 gives 64000,
  // and column 9 would give 72000, which is past 0xFFFF.
  for (int c = 1; c < kGalaxyColumns; ++c) {
    const GalaxyRoute route = FindWeightedRoute(g.get(), 0, 0, 0, c, origin, origin, ones);
    EXPECT_GE(route.distance, previous) << "column " << c;
    EXPECT_EQ(route.jumps, c);
    previous = route.distance;
    EXPECT_GE(GetRouteEntry(g.get(), Cell(0, 0), Cell(0, c)).distance,
              GetRouteEntry(g.get(), Cell(0, 0), Cell(0, c - 1)).distance);
  }
  // The last column lies past that point, so both the search and the table report the 16-bit
  // ceiling instead of a wrapped value.
  EXPECT_EQ(previous, 0xFFFF);
  EXPECT_EQ(GetRouteEntry(g.get(), Cell(0, 0), Cell(0, kGalaxyColumns - 1)).distance, 0xFFFF);
}

// The GS_ commands with script values.
class GalaxyCommandTest : public ScriptEngineTest {
 protected:
  void SetUp() override {
    ScriptEngineTest::SetUp();
    ClearGalaxyGrid(g.get());
  }
  ScriptValue Int(int32_t v) {
    ScriptValue value{};
    SetValueInt(&value, v);
    return value;
  }
  ScriptValue Array(std::vector<int32_t> items) {
    ScriptValue value{};
    AllocArrayValue(&value, int32_t(items.size()));
    for (size_t i = 0; i < items.size(); ++i) ArrayWriteInt(&value, int32_t(i), items[i]);
    return value;
  }
  // Passes the arguments to GalaxyCommand as one array and then releases every value, arrays
  // included, so each call builds its values fresh.
  int32_t Call(int32_t function, std::vector<ScriptValue> args) {
    const int32_t answer = GalaxyCommand(g.get(), function, int32_t(args.size()), args.data());
    for (ScriptValue& value : args) ReleaseValue(&value);
    return answer;
  }
  int32_t Route(int32_t function, int fr, int fc, std::vector<int32_t> from, int tr, int tc, std::vector<int32_t> to,
                int extra = -1, std::vector<int32_t> weights = {}) {
    // An empty position vector is passed as the integer 0 instead of an array.
    std::vector<ScriptValue> args = {Int(fr), Int(fc), from.empty() ? Int(0) : Array(from),
                                     Int(tr), Int(tc), to.empty() ? Int(0) : Array(to)};
    // A weight array takes the seventh place; otherwise a non-negative extra integer does, used
    // below as a mask or just to select the search form.
    if (!weights.empty()) args.push_back(Array(weights));
    else if (extra >= 0) args.push_back(Int(extra));
    return Call(function, std::move(args));
  }
  void Gate(int r, int c, int slot, int tr, int tc, int toSlot, int x) {
    // Function 4 adds one directed gate; its position array holds x scaled by kUnit, with y and z
    // set to 0.
    ASSERT_EQ(Call(4, {Int(r), Int(c), Int(slot), Int(tr), Int(tc), Int(toSlot), Array({x * kUnit, 0, 0})}), 0);
  }
  GridHolder g;
};

TEST_F(GalaxyCommandTest, SameCellAndUnreachableAnswers) {
  Gate(0, 0, 0, 0, 1, 0, 10);
  Gate(0, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(Route(0, 0, 0, {}, 0, 0, {}), -1);
  EXPECT_EQ(Route(2, 0, 0, {}, 0, 0, {}), 0);
  EXPECT_EQ(Route(1, 0, 0, {}, 0, 0, {}), 0);
  // Within one cell the distance is the straight line between the two positions: (0,0,0) to
  // (3,4,0) units gives 5.
  EXPECT_EQ(Route(1, 0, 0, {0, 0, 0}, 0, 0, {3 * kUnit, 4 * kUnit, 0}), 5);
  // Unreachable answers differ by function. The first gate gives -2 and the distance gives -1. The
  // jump count gives -2 from the table, but -1 once a seventh argument or a from array selects the
  // search.
  EXPECT_EQ(Route(0, 0, 0, {}, 9, 9, {}), -2);
  EXPECT_EQ(Route(1, 0, 0, {}, 9, 9, {}), -1);
  EXPECT_EQ(Route(2, 0, 0, {}, 9, 9, {}), -2);          // table form
  EXPECT_EQ(Route(2, 0, 0, {}, 9, 9, {}, 0), -1);       // search form
  EXPECT_EQ(Route(2, 0, 0, {0, 0, 0}, 9, 9, {}), -1);   // search form by position
  EXPECT_EQ(Route(0, 0, 0, {}, 0, 1, {}), 0);
  // The answer 10 equals the leg from the cell origin to the exit gate at x = 10; the arrival gate
  // at x = 0 adds nothing.
  EXPECT_EQ(Route(1, 0, 0, {}, 0, 1, {}, 0), 10);
  EXPECT_EQ(Route(2, 0, 0, {}, 0, 1, {}, 0), 1);
  // An unknown function number answers 0 even with no arguments.
  EXPECT_EQ(Call(99, {}), 0);
}

// A refused edit answers 0 like a taken one: scripts cannot tell them apart, the grid can.
TEST_F(GalaxyCommandTest, OutOfRangeArgumentsChangeNothingAndAnswerZero) {
  struct Case {
    int function;
    std::vector<int32_t> ints;
  };
  // Each case has exactly one argument out of range: a row of 24 or -1, a column of 20, an owner
  // of 20, a slot of 6 or -1, or a destination row, column or slot past its end. Function 3 sets
  // an owner, 4 adds a gate and 5 takes a row, a column and a slot.
  const Case kCases[] = {
      {3, {24, 0, 1}}, {3, {0, 20, 1}}, {3, {-1, 0, 1}}, {3, {0, 0, 20}}, {3, {0, 0, -1}},
      {4, {0, 0, 6, 0, 1, 0}}, {4, {0, 0, 0, 0, 1, 6}}, {4, {0, 0, -1, 0, 1, 0}}, {4, {24, 0, 0, 0, 1, 0}},
      {4, {0, 0, 0, 24, 1, 0}}, {4, {0, 0, 0, 0, 20, 0}}, {5, {0, 0, 6}}, {5, {0, 20, 0}}, {5, {-1, 0, 0}},
  };
  Gate(0, 0, 0, 0, 1, 0, 10);
  // Copied before the bad calls so that gates and owners can be compared with them afterwards.
  const std::vector<GalaxyCell> before(std::begin(g->cells), std::end(g->cells));
  for (const Case& c : kCases) {
    std::vector<ScriptValue> args;
    for (int32_t v : c.ints) args.push_back(Int(v));
    if (c.function == 4) args.push_back(Array({0, 0, 0}));
    EXPECT_EQ(Call(c.function, std::move(args)), 0) << c.function;
  }
  for (int i = 0; i < kGalaxyCells; ++i) {
    EXPECT_EQ(std::memcmp(g->cells[i].gates, before[i].gates, sizeof(before[i].gates)), 0);
    EXPECT_EQ(g->cells[i].owner, before[i].owner);
  }
  // Out-of-range cells in a route query answer like an unreachable target: -2 from the table
  // forms, -1 from the search forms.
  EXPECT_EQ(Route(0, 24, 0, {}, 0, 0, {}), -2);
  EXPECT_EQ(Route(0, 0, 0, {}, 0, -1, {}), -2);
  EXPECT_EQ(Route(1, 0, 20, {}, 0, 0, {}, 0), -1);
  EXPECT_EQ(Route(2, 0, 0, {}, 30, 0, {}, 0), -1);
}

// Two ways from S (0,0) to T (1,1): through B (0,1), 50 units, or through C (1,0), 60 units; S
// and C belong to owner 1.
TEST_F(GalaxyCommandTest, OwnerWeightsChooseTheWay) {
  // Cell S exits at x = 10 to B and at x = -10 to C, B exits at x = 40 and C at x = 50 to T, and
  // every arrival gate sits at x = 0. The way through B is therefore 10 + 40 = 50 and the way
  // through C is 10 + 50 = 60.
  Gate(0, 0, 0, 0, 1, 0, 10);
  Gate(0, 1, 0, 0, 0, 0, 0);
  Gate(0, 0, 1, 1, 0, 0, -10);
  Gate(1, 0, 0, 0, 0, 1, 0);
  Gate(0, 1, 1, 1, 1, 0, 40);
  Gate(1, 1, 0, 0, 1, 1, 0);
  Gate(1, 0, 1, 1, 1, 1, 50);
  Gate(1, 1, 1, 1, 0, 1, 0);
  // S (0,0) and C (1,0) get owner 1, and the loop varies only B's owner.
  ASSERT_EQ(Call(3, {Int(0), Int(0), Int(1)}), 0);
  ASSERT_EQ(Call(3, {Int(1), Int(0), Int(1)}), 0);
  struct Case {
    int ownerB;
    int mask;  // -1: no weights
    std::vector<int32_t> weights;
    int gate;
    int distance;
  };
  // Without a mask the shorter way through B wins. Mask 5 sends the route through C when B's owner
  // is 0 or 2, the owners whose bits 5 sets, and keeps B when its owner is 1 or 3. A weight of 9
  // on owner 4 makes B's way cost 10 + 360 against 60. The distance answer is the plain length, 50
  // or 60.
  const Case kCases[] = {
      {0, -1, {}, 0, 50},        {0, 5, {}, 1, 60},         {2, 5, {}, 1, 60},          {3, 5, {}, 0, 50},
      {1, 5, {}, 0, 50},         {4, -1, {1, 1, 1, 1, 9}, 1, 60}, {4, -1, {0, 0, 0, 0, 1}, 0, 50},
      {4, -1, {9, 9}, 0, 50},    {4, -1, {2, 0, 0, 0, 0}, 0, 50},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(Call(3, {Int(0), Int(1), Int(c.ownerB)}), 0);
    EXPECT_EQ(Route(0, 0, 0, {0, 0, 0}, 1, 1, {0, 0, 0}, c.mask, c.weights), c.gate) << c.ownerB << " " << c.mask;
    EXPECT_EQ(Route(1, 0, 0, {0, 0, 0}, 1, 1, {0, 0, 0}, c.mask, c.weights), c.distance) << c.ownerB;
    // Either way takes two jumps.
    EXPECT_EQ(Route(2, 0, 0, {0, 0, 0}, 1, 1, {0, 0, 0}, c.mask, c.weights), 2);
  }
}

TEST(GalaxySection, ExactSizeAndByteIdenticalRoundTrip) {
  TempDir dir;
  GridHolder g;
  Link(g.get(), 0, 0, 0, 10, 0, 1, 3, -7);
  Link(g.get(), 23, 19, 5, -4000, 12, 7, 2, 1234);
  ASSERT_TRUE(SetGalaxyOwner(g.get(), 23, 19, 19));
  const std::string first = WriteSection(g.get(), dir);
  // The size covers the 4-byte head tag, every cell record and the 4-byte end tag.
  ASSERT_EQ(first.size(), kGalaxyChunkSize);
  EXPECT_EQ(first.substr(0, 4), "GALA");
  EXPECT_EQ(first.substr(first.size() - 4), "/GAL");
  GridHolder back;
  ASSERT_TRUE(ReadSection(back.get(), dir, first));
  // Rewriting the grid that was read back must give the very same bytes.
  EXPECT_EQ(WriteSection(back.get(), dir), first);
  EXPECT_EQ(back->cells[Cell(23, 19)].owner, 19);
  // minGateDistance is rebuilt on read: cell (0,0) has one gate, so it stays kNoGateDistance.
  EXPECT_EQ(back->cells[Cell(0, 0)].minGateDistance, kNoGateDistance);
  EXPECT_EQ(GetRouteFirstGate(back.get(), 0, 0, 0, 1), 0);
}

// A gate slot's sixteen bytes and a cell's owner at the places the section gives them: cells of 98
// bytes in row-major order after the tag, six slots each (destination row, column, slot, then the
// position in grid units), the owner last; unused slots are 255, 255, -1 and a zero position.
TEST(GalaxySection, GateSlotsAndOwnersStandAtTheirFixedOffsets) {
  TempDir dir;
  GridHolder g;
  ASSERT_TRUE(AddGalaxyGate(g.get(), 5, 2, 23, 19, 7, 3, 3 * kUnit, -4 * kUnit, 4001 * kUnit));
  ASSERT_TRUE(SetGalaxyOwner(g.get(), 23, 19, 19));
  ASSERT_TRUE(SetGalaxyOwner(g.get(), 0, 1, 7));
  const std::string s = WriteSection(g.get(), dir);
  ASSERT_EQ(s.size(), kGalaxyChunkSize);
  auto byte = [&](size_t at) { return static_cast<uint8_t>(s[at]); };
  // Multi-byte fields are read big-endian, high byte first.
  auto half = [&](size_t at) { return static_cast<uint16_t>(byte(at) << 8 | byte(at + 1)); };
  auto word = [&](size_t at) { return static_cast<uint32_t>(half(at)) << 16 | half(at + 2); };
  // Cell(23, 19) is the last of the 480 cells, and slot 5 starts 5 * 16 bytes into its record.
  const size_t cell = 4 + static_cast<size_t>(Cell(23, 19)) * 98, slot = cell + 5 * 16;
  EXPECT_EQ(byte(slot), 7);
  EXPECT_EQ(byte(slot + 1), 3);
  EXPECT_EQ(half(slot + 2), 2);
  EXPECT_EQ(word(slot + 4), 3u);
  // -4 is stored as its 32-bit two's complement.
  EXPECT_EQ(word(slot + 8), 0xFFFFFFFCu);
  // 4001 is beyond the ±4000 range the other tests use, and it is stored as given.
  EXPECT_EQ(word(slot + 12), 4001u);
  EXPECT_EQ(half(cell + 96), 19);
  const size_t unused = cell + 4 * 16;
  EXPECT_EQ(byte(unused), 255);
  EXPECT_EQ(byte(unused + 1), 255);
  EXPECT_EQ(half(unused + 2), 0xFFFF);
  EXPECT_EQ(word(unused + 4), 0u);
  EXPECT_EQ(half(4 + static_cast<size_t>(Cell(0, 1)) * 98 + 96), 7);
  // The end tag follows the last cell record directly.
  EXPECT_EQ(s.substr(4 + 480 * 98), "/GAL");
}

TEST(GalaxySection, BadSectionsFailAndLeaveTheGridAlone) {
  TempDir dir;
  GridHolder g;
  Link(g.get(), 0, 0, 0, 10, 0, 1, 0, -10);
  const std::string good = WriteSection(g.get(), dir);
  const size_t gate0 = 4;  // cell 0, slot 0
  struct Case {
    const char* name;
    size_t offset;
    std::string bytes;
  };
  // Each case patches the good bytes in one place: a tag; an out-of-range row, column or slot in
  // cell 0's used slot 0; a slot of -2, where only -1 marks unused; row 255 on a used slot; or
  // column 200 on unused slot 1, which is neither a valid column nor the 255 that unused slots
  // hold.
  const Case kCases[] = {
      {"head tag", 0, "GALB"},
      {"end tag", kGalaxyChunkSize - 4, "/GAX"},
      {"row 24", gate0, std::string(1, char(24))},
      {"column 20", gate0 + 1, std::string(1, char(20))},
      {"slot 6", gate0 + 2, std::string("\0\6", 2)},
      {"slot -2", gate0 + 2, std::string("\xFF\xFE", 2)},
      {"in use without a row", gate0, std::string(1, char(255))},
      {"unused gate, column 200", 4 + 16 + 1, std::string(1, char(200))},
  };
  for (const Case& c : kCases) {
    std::string bytes = good;
    bytes.replace(c.offset, c.bytes.size(), c.bytes);
    GridHolder other;
    // This grid has its own gate at (5,5), which must survive every failed read, so the whole
    // section is checked before the grid changes.
    Link(other.get(), 5, 5, 1, 1, 5, 6, 1, 1);
    EXPECT_FALSE(ReadSection(other.get(), dir, bytes)) << c.name;
    EXPECT_EQ(other->cells[Cell(5, 5)].gates[1].toSlot, 1) << c.name;
  }
  GridHolder other;
  // A section cut to 1000 bytes fails too.
  EXPECT_FALSE(ReadSection(other.get(), dir, good.substr(0, 1000)));
}

// A process without a grid still writes a whole section (that of an empty grid) and checks one.
TEST(GalaxySection, WithoutAGridTheEmptyGridsSectionIsWritten) {
  TempDir dir;
  GridHolder empty;
  // A null grid writes the same bytes as a cleared one. Reading into null still checks the
  // section, so a truncated one fails.
  const std::string written = WriteSection(nullptr, dir);
  EXPECT_EQ(written, WriteSection(empty.get(), dir));
  EXPECT_TRUE(ReadSection(nullptr, dir, written));
  EXPECT_FALSE(ReadSection(nullptr, dir, written.substr(0, 100)));
}

}  // namespace
