// The galaxy grid's operations: gate and owner edits, the route table filled one target column
// at a time, the owner-weighted search, the "GALA" save section and the GS_ native module.
// Called by the save container, the game start-up and loop, and the scripts. Every row, column,
// slot and owner that comes from a script or a file is checked before it indexes the grid; 16-bit
// costs and distances saturate so that a long route never wraps into a short one.
#include "universe/galaxy_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/byte_order.h"
#include "core/file_object.h"
#include "script/containers.h"
#include "script/engine.h"
#include "script/tasks.h"
#include "script/value.h"

GalaxyGrid* gGalaxyGrid = nullptr;

const char* const kGalaxyNativeNames[] = {"GS_Route",   "GS_RouteDist",  "GS_RouteLen", "GS_SetSectorOwner",
                                          "GS_AddGate", "GS_RemoveGate", nullptr};

namespace {

// One saved cell: for each gate a row byte, a column byte, a 16-bit slot and three 32-bit
// coordinates (16 bytes), then the 16-bit owner.
constexpr uint32_t kCellBytes = kGalaxyGateSlots * 16 + 2;
constexpr uint16_t kColumnStartCost = 32767;
// Row and column of an empty gate; DecodeCell accepts 255 only for gates not in use.
constexpr uint8_t kNoDestination = 255;

bool CellInGrid(int32_t row, int32_t column) {
  return row >= 0 && row < kGalaxyRows && column >= 0 && column < kGalaxyColumns;
}
bool SlotInRange(int32_t slot) { return slot >= 0 && slot < kGalaxyGateSlots; }
// A gate is in use exactly when its slot is 0 or more; ClearGate sets it to -1.
bool GateInUse(const GalaxyGate& gate) { return gate.toSlot >= 0; }
int32_t DestinationCell(const GalaxyGate& gate) { return gate.toRow * kGalaxyColumns + gate.toColumn; }

// Example: 70000 gives 65535 and -3 gives 0, so sums of costs stop at the top instead of wrapping.
uint16_t Saturate16(int64_t value) {
  return uint16_t(std::clamp<int64_t>(value, 0, 0xFFFF));
}

int32_t GateDistance(const GalaxyGate& a, const GalaxyGate& b) {
  return GalaxyDistance(a.x, a.y, a.z, b.x, b.y, b.z);
}
int32_t CentreDistance(const GalaxyGate& gate) { return GalaxyDistance(0, 0, 0, gate.x, gate.y, gate.z); }
int32_t PointDistance(const int32_t p[3], const GalaxyGate& gate) {
  return GalaxyDistance(p[0], p[1], p[2], gate.x, gate.y, gate.z);
}

void ClearGate(GalaxyGate* gate) { *gate = GalaxyGate{kNoDestination, kNoDestination, -1, 0, 0, 0}; }

// Fills the route-table column of target cell t by first-in first-out relaxation outward from t.
void ComputeRouteColumn(GalaxyGrid* grid, int32_t t) {
  // Label-correcting search: a cell whose cost improves after it was dequeued is queued again. A
  // reached cell's cost is the walk from where its exit gate lands, across each cell gate to gate,
  // to the centre of t at the origin.
  GalaxyCell* cells = grid->cells;
  for (GalaxyCell& cell : grid->cells) {
    cell.cost = kColumnStartCost;
    cell.jumps = 0;
    cell.exitGate = -1;
    cell.arrivalGate = -1;
    cell.reached = 0;
    cell.queued = 0;
    cell.queueNext = -1;
  }
  // t alone seeds the queue; head and tail are cell indices of a singly linked FIFO through
  // queueNext, with -1 ending it.
  GalaxyCell& target = cells[t];
  target.cost = 0;
  target.reached = 1;
  target.queued = 1;
  int32_t head = t;
  int32_t tail = t;
  while (head >= 0) {
    const int32_t c = head;
    GalaxyCell& from = cells[c];
    head = from.queueNext;
    // Popping the last cell empties the queue, so tail is dropped too, or the next push would link
    // onto a cell already taken off.
    if (head < 0) tail = -1;
    from.queueNext = -1;
    from.queued = 0;
    for (int32_t i = 0; i < kGalaxyGateSlots; ++i) {
      const GalaxyGate& gate = from.gates[i];
      if (!GateInUse(gate) || i == from.exitGate) continue;
      const int32_t n = DestinationCell(gate);
      // Self-loops and gates back into t add nothing, since t's own entry is fixed at zero.
      if (n == c || n == t) continue;
      GalaxyCell& next = cells[n];
      // The first leg runs from a gate of t to t's centre; later legs add the walk across c from
      // this gate to c's exit gate. Example: a gate of t at (3,4,0) gives its neighbour cost 5; a
      // cell beyond it, reached through a gate 10 units from that neighbour's exit gate, gets 15.
      const uint16_t cost = c == t ? Saturate16(CentreDistance(gate))
                                   : Saturate16(int64_t(from.cost) + GateDistance(gate, from.gates[from.exitGate]));
      // Routes into next end at different gates, so each cost is compared with the walk from
      // next's centre to the gate it would leave by added; a tie keeps the held route.
      if (next.reached) {
        const int64_t offered = int64_t(CentreDistance(next.gates[gate.toSlot])) + cost;
        const int64_t held = int64_t(CentreDistance(next.gates[next.exitGate])) + next.cost;
        if (offered >= held) continue;
      }
      next.reached = 1;
      next.cost = cost;
      next.jumps = uint16_t(from.jumps + 1);
      next.exitGate = int8_t(gate.toSlot);
      // The gate of t the route finally arrives through; its centre leg is taken off again when
      // the table distance is made.
      next.arrivalGate = int8_t(c == t ? i : from.arrivalGate);
      // A cell already waiting keeps its place and is read with its new cost when dequeued.
      if (!next.queued) {
        next.queued = 1;
        if (tail >= 0) {
          cells[tail].queueNext = int16_t(n);
        } else {
          head = n;
        }
        tail = n;
      }
    }
  }
  for (int32_t x = 0; x < kGalaxyCells; ++x) {
    const GalaxyCell& cell = cells[x];
    RouteEntry& entry = grid->routes[x * kGalaxyCells + t];
    if (x == t) {
      entry = RouteEntry{0, 0};
    } else if (!cell.reached) {
      entry = RouteEntry{kRouteUnreachable, kRouteUnreachableDistance};
    } else {
      // A saturated cost keeps the largest distance rather than a smaller remainder.
      const int64_t arrival = CentreDistance(target.gates[cell.arrivalGate]);
      const uint16_t distance = cell.cost == 0xFFFF ? uint16_t(0xFFFF) : Saturate16(int64_t(cell.cost) - arrival);
      // Example: exit gate 3 with 5 jumps gives code 3*4096+5 = 12293; GetRouteFirstGate and
      // GetRouteLength split it back apart.
      entry = RouteEntry{uint16_t((cell.exitGate << 12) | (cell.jumps & 0x0FFF)), distance};
    }
  }
}

// Big-endian, so the section reads the same on any host; slot -1 is written as 0xFFFF and negative
// coordinates as their two's complement.
void EncodeCell(const GalaxyCell& cell, unsigned char* out) {
  for (const GalaxyGate& gate : cell.gates) {
    out[0] = gate.toRow;
    out[1] = gate.toColumn;
    StoreBE16(out + 2, uint16_t(gate.toSlot));
    StoreBE32(out + 4, uint32_t(gate.x));
    StoreBE32(out + 8, uint32_t(gate.y));
    StoreBE32(out + 12, uint32_t(gate.z));
    out += 16;
  }
  StoreBE16(out, cell.owner);
}

// False for a gate whose destination lies outside the grid or whose slot is not -1 or 0 to 5.
bool DecodeCell(const unsigned char* in, GalaxyCell* cell) {
  for (GalaxyGate& gate : cell->gates) {
    gate.toRow = in[0];
    gate.toColumn = in[1];
    gate.toSlot = int16_t(LoadBE16(in + 2));
    gate.x = int32_t(LoadBE32(in + 4));
    gate.y = int32_t(LoadBE32(in + 8));
    gate.z = int32_t(LoadBE32(in + 12));
    in += 16;
    // 255 passes for an unused gate; any other value beyond the grid refuses the whole section.
    if (gate.toRow != kNoDestination && gate.toRow >= kGalaxyRows) return false;
    if (gate.toColumn != kNoDestination && gate.toColumn >= kGalaxyColumns) return false;
    if (gate.toSlot < -1 || gate.toSlot >= kGalaxyGateSlots) return false;
    if (GateInUse(gate) && !CellInGrid(gate.toRow, gate.toColumn)) return false;
  }
  cell->owner = LoadBE16(in);
  return true;
}

bool TagMatches(FileObject* file, const char* tag) {
  char got[4];
  return FileReadBytes(file, got, 4) == 4 && std::memcmp(got, tag, 4) == 0;
}

// An array miss, a non-numeric element or a non-finite double gives 0; finite doubles are clamped
// to int32 and truncated toward zero, e.g. 3.9 gives 3 and 1e12 gives 2147483647.
int32_t IntElement(const ScriptValue* array, int32_t i) {
  if (!array || array->type != kValueArray || i >= GetArraySize(array)) return 0;
  const ScriptValue* element = ArrayElementPtr(const_cast<ScriptValue*>(array), i);
  if (!element) return 0;
  if (element->type == kValueInt) return element->i;
  if (element->type == kValueDouble) {
    const double d = ValueDouble(element);
    return std::isfinite(d) ? int32_t(std::clamp(d, -2147483648.0, 2147483647.0)) : 0;
  }
  return 0;
}

void ReadPosition(const ScriptValue* args, int32_t count, int32_t i, int32_t out[3]) {
  const ScriptValue* value = i < count ? &args[i] : nullptr;
  for (int32_t k = 0; k < 3; ++k) out[k] = value && value->type == kValueArray ? IntElement(value, k) : 0;
}

bool IsArrayArg(const ScriptValue* args, int32_t count, int32_t i) {
  return i < count && args[i].type == kValueArray;
}

// Absent, every owner weighs 1. An array's first element, if 1 to 65535, becomes the default for
// out-of-range or missing elements: [0, 200] gives owner 1 weight 200 and all others 1. Any other
// type is a bit mask: bit i set makes owner i weigh 155, clear 100, so mask 5 weighs owners 0 and
// 2 at 155.
void ReadWeights(const ScriptValue* args, int32_t count, uint32_t weights[kGalaxyOwners]) {
  if (count <= 6) {
    std::fill(weights, weights + kGalaxyOwners, 1u);
    return;
  }
  const ScriptValue* value = &args[6];
  if (value->type == kValueArray) {
    const int32_t first = IntElement(value, 0);
    const uint32_t fallback = first >= 1 && first <= 65535 ? uint32_t(first) : 1u;
    const int32_t size = GetArraySize(value);
    for (int32_t i = 0; i < kGalaxyOwners; ++i) {
      const int32_t element = i < size ? IntElement(value, i) : 0;
      // Weights beyond 16 bits or below 1 cannot be costs; they take the default like zeros do.
      weights[i] = element >= 1 && element <= 65535 ? uint32_t(element) : fallback;
    }
    return;
  }
  const uint32_t mask = uint32_t(ArgInt(6, args, count));
  for (int32_t i = 0; i < kGalaxyOwners; ++i) weights[i] = (mask >> i) & 1u ? 155u : 100u;
}

// Arguments: 0 and 1 start row and column, 2 start position, 3 and 4 target row and column, 5
// target position, 6 owner weights. Function 0 answers the first gate, 1 the distance, 2 the jump
// count.
int32_t RouteCommand(GalaxyGrid* grid, int32_t function, int32_t count, const ScriptValue* args) {
  const int32_t fromRow = ArgInt(0, args, count);
  const int32_t fromColumn = ArgInt(1, args, count);
  const int32_t toRow = ArgInt(3, args, count);
  const int32_t toColumn = ArgInt(4, args, count);
  // Exactly six arguments without position arrays read only the table; function 1 has no table
  // form and always runs the weighted search.
  const bool tableForm = count == 6 && !IsArrayArg(args, count, 2) && !IsArrayArg(args, count, 5);
  if (tableForm && function == 0) return GetRouteFirstGate(grid, fromRow, fromColumn, toRow, toColumn);
  if (tableForm && function == 2) return GetRouteLength(grid, fromRow, fromColumn, toRow, toColumn);
  int32_t fromPos[3];
  int32_t toPos[3];
  ReadPosition(args, count, 2, fromPos);
  ReadPosition(args, count, 5, toPos);
  uint32_t weights[kGalaxyOwners];
  ReadWeights(args, count, weights);
  const GalaxyRoute route = FindWeightedRoute(grid, fromRow, fromColumn, toRow, toColumn, fromPos, toPos, weights);
  if (function == 0) return route.firstGate;
  // The search's unreachable mark -2 becomes -1 for distance and length.
  if (route.firstGate == -2) return -1;
  return function == 1 ? route.distance : route.jumps;
}

}  // namespace

// Differences are taken in 64 bits so opposite extremes cannot overflow; (0,0,0) to (3,4,0) gives
// 5. 2147483520 is the largest float below 2^31, so anything from there saturates to INT32_MAX
// rather than overflowing the cast.
int32_t GalaxyDistance(int32_t ax, int32_t ay, int32_t az, int32_t bx, int32_t by, int32_t bz) {
  const float dx = float(int64_t(bx) - ax);
  const float dy = float(int64_t(by) - ay);
  const float dz = float(int64_t(bz) - az);
  const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
  return d >= 2147483520.0f ? INT32_MAX : int32_t(d);
}

void ResetGalaxyRoutes(GalaxyGrid* grid) {
  if (!grid) return;
  // GetRouteEntry then recomputes columns lazily; any gate change needs this, because any column
  // may route through the changed cell.
  std::fill(std::begin(grid->routes), std::end(grid->routes), RouteEntry{kRouteNotComputed, kRouteNotComputed});
}

void ClearGalaxyGrid(GalaxyGrid* grid) {
  if (!grid) return;
  for (GalaxyCell& cell : grid->cells) {
    // Value-initialising zeroes every field, so gates are then marked unused, since slot 0 would
    // count as in use.
    cell = GalaxyCell{};
    for (GalaxyGate& gate : cell.gates) ClearGate(&gate);
    cell.minGateDistance = kNoGateDistance;
    cell.owner = 0;
  }
  ResetGalaxyRoutes(grid);
}

// Smallest distance between any two in-use gates; with fewer than two it stays kNoGateDistance.
// FindWeightedRoute's estimate uses it as the least cost of crossing the cell.
void RebuildGalaxyCell(GalaxyCell* cell) {
  int32_t best = kNoGateDistance;
  for (int32_t j = 1; j < kGalaxyGateSlots; ++j) {
    if (!GateInUse(cell->gates[j])) continue;
    for (int32_t i = 0; i < j; ++i) {
      if (GateInUse(cell->gates[i])) best = std::min(best, GateDistance(cell->gates[i], cell->gates[j]));
    }
  }
  cell->minGateDistance = uint16_t(best);
}

bool AddGalaxyGate(GalaxyGrid* grid, int32_t slot, int32_t toSlot, int32_t row, int32_t column, int32_t toRow,
                   int32_t toColumn, int32_t x, int32_t y, int32_t z) {
  if (!grid || !SlotInRange(slot) || !SlotInRange(toSlot) || !CellInGrid(row, column) ||
      !CellInGrid(toRow, toColumn)) {
    return false;
  }
  GalaxyCell& cell = grid->cells[row * kGalaxyColumns + column];
  // World units become grid units by integer division, truncating toward zero. Only this cell's
  // gate is written; the far slot is neither checked nor paired.
  cell.gates[slot] = GalaxyGate{uint8_t(toRow), uint8_t(toColumn), int16_t(toSlot), x / kGalaxyUnitsPerGrid,
                                y / kGalaxyUnitsPerGrid, z / kGalaxyUnitsPerGrid};
  RebuildGalaxyCell(&cell);
  // Owners never enter the table, so SetGalaxyOwner leaves it alone, but any gate change drops
  // every column.
  ResetGalaxyRoutes(grid);
  return true;
}

// Parameters run row, slot, column; GalaxyCommand maps the script's row, column, slot onto them.
bool RemoveGalaxyGate(GalaxyGrid* grid, int32_t row, int32_t slot, int32_t column) {
  if (!grid || !SlotInRange(slot) || !CellInGrid(row, column)) return false;
  GalaxyCell& cell = grid->cells[row * kGalaxyColumns + column];
  ClearGate(&cell.gates[slot]);
  RebuildGalaxyCell(&cell);
  ResetGalaxyRoutes(grid);
  return true;
}

bool SetGalaxyOwner(GalaxyGrid* grid, int32_t row, int32_t column, int32_t owner) {
  if (!grid || !CellInGrid(row, column) || owner < 0 || owner >= kGalaxyOwners) return false;
  grid->cells[row * kGalaxyColumns + column].owner = uint16_t(owner);
  return true;
}

// The first lookup toward a target fills its whole column, so later lookups toward that target
// from any start cell are plain reads.
RouteEntry GetRouteEntry(GalaxyGrid* grid, int32_t fromCell, int32_t toCell) {
  if (!grid || fromCell < 0 || fromCell >= kGalaxyCells || toCell < 0 || toCell >= kGalaxyCells) {
    return RouteEntry{kRouteUnreachable, kRouteUnreachableDistance};
  }
  RouteEntry& entry = grid->routes[fromCell * kGalaxyCells + toCell];
  if (entry.code == kRouteNotComputed) ComputeRouteColumn(grid, toCell);
  return entry;
}

int32_t GetRouteFirstGate(GalaxyGrid* grid, int32_t fromRow, int32_t fromColumn, int32_t toRow, int32_t toColumn) {
  if (!grid || !CellInGrid(fromRow, fromColumn) || !CellInGrid(toRow, toColumn)) return -2;
  const RouteEntry entry =
      GetRouteEntry(grid, fromRow * kGalaxyColumns + fromColumn, toRow * kGalaxyColumns + toColumn);
  // Code 0 is the entry written for the same cell, answered -1; otherwise the top four bits give
  // the exit gate slot.
  if (entry.code == 0) return -1;
  if (entry.code == kRouteUnreachable) return -2;
  return entry.code >> 12;
}

int32_t GetRouteLength(GalaxyGrid* grid, int32_t fromRow, int32_t fromColumn, int32_t toRow, int32_t toColumn) {
  if (!grid || !CellInGrid(fromRow, fromColumn) || !CellInGrid(toRow, toColumn)) return -2;
  const RouteEntry entry =
      GetRouteEntry(grid, fromRow * kGalaxyColumns + fromColumn, toRow * kGalaxyColumns + toColumn);
  if (entry.code == kRouteUnreachable) return -2;
  // The low 12 bits hold the jump count; the same cell gives 0.
  return entry.code & 0x0FFF;
}

GalaxyRoute FindWeightedRoute(GalaxyGrid* grid, int32_t fromRow, int32_t fromColumn, int32_t toRow,
                              int32_t toColumn, const int32_t fromPos[3], const int32_t toPos[3],
                              const uint32_t weights[kGalaxyOwners]) {
  GalaxyRoute route{-2, 0, 0};
  if (!grid || !CellInGrid(fromRow, fromColumn) || !CellInGrid(toRow, toColumn)) return route;
  const int32_t from[3] = {fromPos[0] / kGalaxyUnitsPerGrid, fromPos[1] / kGalaxyUnitsPerGrid,
                           fromPos[2] / kGalaxyUnitsPerGrid};
  const int32_t to[3] = {toPos[0] / kGalaxyUnitsPerGrid, toPos[1] / kGalaxyUnitsPerGrid,
                         toPos[2] / kGalaxyUnitsPerGrid};
  const int32_t s = fromRow * kGalaxyColumns + fromColumn;
  const int32_t t = toRow * kGalaxyColumns + toColumn;
  // Same cell: no gate, zero jumps, and the straight-line distance between the two points.
  if (s == t) {
    route.firstGate = -1;
    route.distance = GalaxyDistance(from[0], from[1], from[2], to[0], to[1], to[2]);
    return route;
  }
  // After the first call per target this check is a plain read, and it spares a full search when
  // the table has no route.
  if (GetRouteEntry(grid, s, t).code == kRouteUnreachable) return route;

  // The smallest weight, at most 65535, scales table distances so estimates use the cheapest rate
  // of any owner.
  int64_t minWeight = 65535;
  for (int32_t i = 0; i < kGalaxyOwners; ++i) minWeight = std::min<int64_t>(minWeight, weights[i]);
  // Owners beyond the weight table (possible only from a hand-made save) weigh the least.
  auto weightOf = [&](const GalaxyCell& cell) {
    return cell.owner < kGalaxyOwners ? int64_t(weights[cell.owner]) : minWeight;
  };
  GalaxyCell* cells = grid->cells;
  GalaxyCell& target = cells[t];
  int64_t nearest = -1;
  for (const GalaxyGate& gate : target.gates) {
    if (GateInUse(gate)) {
      const int64_t d = PointDistance(to, gate);
      nearest = nearest < 0 ? d : std::min(nearest, d);
    }
  }
  // Cost from the end point to the target's nearest gate at the target owner's weight; 0 when the
  // target has no gates.
  const int64_t targetLeg = weightOf(target) * std::max<int64_t>(nearest, 0);

  // searchState 0 is unseen, 1 open, 2 closed; these fields are reset before every search.
  for (GalaxyCell& cell : grid->cells) {
    cell.searchState = 0;
    cell.parent = -1;
    cell.entryGate = -1;
  }
  using HeapItem = std::pair<int64_t, int32_t>;
  std::vector<HeapItem> heap;
  auto push = [&heap](int64_t key, int32_t cell) {
    heap.emplace_back(key, cell);
    std::push_heap(heap.begin(), heap.end(), std::greater<>());
  };
  GalaxyCell& start = cells[s];
  start.g = 0;
  start.raw = 0;
  start.searchState = 1;
  push(int64_t(GetRouteEntry(grid, s, t).distance) * minWeight + targetLeg, s);
  // The gate each cell was entered through, counted in its parent: the answer's first jump.
  int8_t viaGate[kGalaxyCells];
  bool found = false;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    const int32_t c = heap.back().second;
    heap.pop_back();
    // The search stops the first time t leaves the heap; t is never expanded.
    if (c == t) {
      found = true;
      break;
    }
    GalaxyCell& cell = cells[c];
    // A cell pushed again at a lower cost leaves older heap entries behind; they are dropped here.
    if (cell.searchState == 2) continue;
    cell.searchState = 2;
    for (int32_t i = 0; i < kGalaxyGateSlots; ++i) {
      const GalaxyGate& gate = cell.gates[i];
      if (!GateInUse(gate) || i == cell.entryGate) continue;
      const int32_t n = DestinationCell(gate);
      GalaxyCell& next = cells[n];
      if (next.searchState == 2) continue;
      // In the start cell the leg runs from the start point to the gate, elsewhere from the entry
      // gate, weighted by the crossed cell's owner; raw keeps the same legs unweighted and
      // saturated.
      const int64_t leg = c == s ? PointDistance(from, gate) : GateDistance(cell.gates[cell.entryGate], gate);
      const int64_t g = cell.g + weightOf(cell) * leg;
      uint16_t raw = Saturate16(int64_t(cell.raw) + leg);
      if (next.searchState == 1 && next.g <= g) continue;
      int64_t h;
      // For the target the remainder is exact, the walk from the arrival gate to the end point,
      // and raw takes it too, so target.raw ends as the full distance.
      if (n == t) {
        const int64_t last = PointDistance(to, next.gates[gate.toSlot]);
        h = weightOf(next) * last;
        raw = Saturate16(int64_t(raw) + last);
      } else {
        // Elsewhere: the table distance at the lowest weight, plus the least crossing of next at
        // its owner's weight, plus the fixed target leg.
        h = int64_t(GetRouteEntry(grid, n, t).distance) * minWeight +
            int64_t(next.minGateDistance) * weightOf(next) + targetLeg;
      }
      next.searchState = 1;
      next.g = g;
      next.raw = raw;
      next.entryGate = int8_t(gate.toSlot);
      next.parent = int16_t(c);
      viaGate[n] = int8_t(i);
      push(g + h, n);
    }
  }
  // The table can promise a route that one-way gates do not give the search; that is unreachable.
  if (!found) return route;
  route.distance = target.raw;
  // Walks parents back from t to the cell entered straight from s, counting jumps: s to a to t
  // stops at a with 2 jumps and answers viaGate[a], a slot of s. The bound stops the walk after
  // kGalaxyCells steps.
  int32_t second = t;
  int32_t jumps = 1;
  while (cells[second].parent != s && jumps <= kGalaxyCells) {
    second = cells[second].parent;
    ++jumps;
  }
  route.jumps = jumps;
  route.firstGate = viaGate[second];
  return route;
}

// Without a grid (a process that never registered the module) the section of an empty grid is
// written, and a read section is checked and dropped, so the save stays well-formed either way.
bool WriteGalaxyGrid(const GalaxyGrid* grid, FileObject* file) {
  // Layout: "GALA", kGalaxyCells records of kCellBytes, "/GAL". Routes and minGateDistance are not
  // written; reading rebuilds them.
  if (FileWriteBytes(file, "GALA", 4) != 4) return false;
  GalaxyCell empty{};
  for (GalaxyGate& gate : empty.gates) ClearGate(&gate);
  unsigned char buffer[kCellBytes];
  for (int32_t i = 0; i < kGalaxyCells; ++i) {
    EncodeCell(grid ? grid->cells[i] : empty, buffer);
    if (FileWriteBytes(file, buffer, kCellBytes) != kCellBytes) return false;
  }
  return FileWriteBytes(file, "/GAL", 4) == 4;
}

bool ReadGalaxyGrid(GalaxyGrid* grid, FileObject* file) {
  if (!TagMatches(file, "GALA")) return false;
  // Read whole before the grid changes: a bad section leaves the grid as it was.
  std::unique_ptr<GalaxyCell[]> cells(new GalaxyCell[kGalaxyCells]());
  unsigned char buffer[kCellBytes];
  for (int32_t i = 0; i < kGalaxyCells; ++i) {
    if (FileReadBytes(file, buffer, kCellBytes) != kCellBytes || !DecodeCell(buffer, &cells[i])) return false;
    RebuildGalaxyCell(&cells[i]);
  }
  if (!TagMatches(file, "/GAL")) return false;
  // Without a grid the section is still read whole and checked, then dropped.
  if (!grid) return true;
  std::copy(cells.get(), cells.get() + kGalaxyCells, grid->cells);
  // The table described the old gates, so it is dropped after the copy.
  ResetGalaxyRoutes(grid);
  return true;
}

bool WriteGalaxyChunk(FileObject* file) { return WriteGalaxyGrid(gGalaxyGrid, file); }
bool ReadGalaxyChunk(FileObject* file) { return ReadGalaxyGrid(gGalaxyGrid, file); }

int32_t GalaxyCommand(GalaxyGrid* grid, int32_t function, int32_t count, const ScriptValue* args) {
  // With count 0 the argument readers in this file never index args.
  if (!args) count = 0;
  // The cases follow the order of kGalaxyNativeNames.
  switch (function) {
    case 0:
    case 1:
    case 2:
      return RouteCommand(grid, function, count, args);
    // The edit commands answer 0 whether or not the edit was taken: a refused slot or cell
    // changes nothing, and scripts never see a refusal.
    case 3:
      SetGalaxyOwner(grid, ArgInt(0, args, count), ArgInt(1, args, count), ArgInt(2, args, count));
      return 0;
    case 4: {
      int32_t position[3];
      // GS_AddGate arguments: 0 and 1 row and column, 2 slot, 3 and 4 destination row and column,
      // 5 destination slot, 6 position array.
      ReadPosition(args, count, 6, position);
      AddGalaxyGate(grid, ArgInt(2, args, count), ArgInt(5, args, count), ArgInt(0, args, count),
                    ArgInt(1, args, count), ArgInt(3, args, count), ArgInt(4, args, count), position[0], position[1],
                    position[2]);
      return 0;
    }
    case 5:
      RemoveGalaxyGate(grid, ArgInt(0, args, count), ArgInt(2, args, count), ArgInt(1, args, count));
      return 0;
    default:
      return 0;
  }
}

int32_t DispatchGalaxyCommand(int32_t, ScriptTask* task, int32_t function, int32_t argCount, ScriptValue* args) {
  ReturnInt(task, gScriptEngine, GalaxyCommand(gGalaxyGrid, function, argCount, args));
  return 1;
}

void RegisterGalaxyModule(GalaxyGrid* grid) {
  if (!grid) return;
  // The module number is kept in the grid; the module's functions find the grid only through
  // gGalaxyGrid, set next.
  grid->moduleNo = uint32_t(RegisterNativeModule(gScriptEngine, DispatchGalaxyCommand, kGalaxyNativeNames, nullptr,
                                                 nullptr, nullptr));
  gGalaxyGrid = grid;
  // Registration always starts from an empty grid, every gate unused and no route computed; a
  // later save read fills it.
  ClearGalaxyGrid(grid);
}
