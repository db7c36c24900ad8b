// The world of the tests that free something in the middle of a frame and ask the `SA_` searches
// again: the command world with a sector of its own for each search, holding the object to free,
// another the search would answer and the ship that asks, and a search written as a table row
// whose arguments name those objects, the searches by enemy and the trace among them. Used by the freed-objects and freed-sector-records tests.
#pragma once

#include <climits>
#include <vector>

#include "command_world.h"

// Placeholders in a search's arguments, filled in from the sector the search is asked in.
constexpr int32_t kSectorArg = -1001, kObserverArg = -1002, kFromArg = -1003, kToArg = -1004;

struct Search {
  const char* what;
  int32_t command;
  std::vector<int32_t> args;
};

class SearchWorld : public CommandWorld {
 protected:
  static constexpr uint16_t kTheirs = 3, kOurs = 4;

  // A new sector holding, in list order, the victim and another ship every search would answer
  // (both of group kTheirs, each an enemy of kOurs), then the observer (of group kOurs, an enemy of
  // kTheirs): the victim is each search's first answer.
  struct SearchSector {
    SectorObject* sector;
    SpaceObject* victim;
    SpaceObject* other;
    SpaceObject* observer;
  };
  SearchSector NewSearchSector() {
    SectorObject* sector = Sector();
    SpaceObject* victim = Into(sector, kClassShip, 1, 1000);
    SpaceObject* other = Into(sector, kClassShip, 1, 2000);
    SpaceObject* observer = Into(sector, kClassShip, 0, 0);
    for (SpaceObject* o : {victim, other}) {
      o->owner = kTheirs;
      Run(kSetGroupRelation, {Id(o), kOurs, -1});
    }
    observer->owner = kOurs;
    Run(kSetGroupRelation, {Id(observer), kTheirs, -1});
    return {sector, victim, other, observer};
  }

  // Every model on the way of a trace is touched, so the trace answers the first in list order.
  static void TouchEveryModelOnTheWay() {
    gSimulationServices.instSweepCollide = [](InstanceRecord*, const FixedVector*, InstanceRecord*, bool) {
      return true;
    };
  }

  // The searches by the observer's enemies and the trace through the sector from the origin.
  static std::vector<Search> EnemySearchesAndTrace() {
    return {
        {"nearest enemy", kFindNearestEnemy, {kObserverArg}},
        {"nearest enemy from a place", kFindNearestEnemyFromPos, {kObserverArg, kObserverArg}},
        {"nearest enemy by strength", kFindNearestEnemyByStrength, {kObserverArg, -1, INT_MAX}},
        {"fast trace", kFastTrace, {kFromArg, kToArg, kSectorArg, 0}},
    };
  }

  // The search's answer, asked in the sector.
  int32_t Ask(const Search& s, const SearchSector& at) {
    std::vector<ScriptValue> args;
    for (int32_t a : s.args) {
      if (a == kSectorArg) args.push_back(Int(Id(at.sector)));
      else if (a == kObserverArg) args.push_back(Int(Id(at.observer)));
      else if (a == kFromArg) args.push_back(Ints({0, 0, 0}));
      else if (a == kToArg) args.push_back(Ints({5000, 0, 0}));
      else args.push_back(Int(a));
    }
    return RunValues(s.command, args)->result.i;
  }

 private:
  static constexpr int32_t kSetGroupRelation = 110, kFindNearestEnemy = 250, kFindNearestEnemyFromPos = 251;
  static constexpr int32_t kFindNearestEnemyByStrength = 252, kFastTrace = 288;
};
