// A long case over a table runs as several tests, each taking a share of the table, so that the
// test runner spreads its work over processes (tests/CMakeLists.txt runs the longest programs as
// several shards) and no single process runs for long on a small machine. Slice k of n takes the
// entries whose index is k modulo n; together the slices take every entry once.
//
//   class DamagedSaves : public Sliced<SaveGameTest, 6> {};
//   TEST_P(DamagedSaves, AreRefused) { for (size_t i = 0; i < n; ++i) if (Mine(i)) ...; }
//   INSTANTIATE_SLICES(DamagedSaves);
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

template <class Fixture, int kCount>
class Sliced : public Fixture, public ::testing::WithParamInterface<int> {
 public:
  static constexpr int kSlices = kCount;

 protected:
  // The entry at `index` belongs to this slice.
  bool Mine(size_t index) const { return static_cast<int>(index % kCount) == this->GetParam(); }
};

#define INSTANTIATE_SLICES(Suite) INSTANTIATE_TEST_SUITE_P(Slice, Suite, ::testing::Range(0, Suite::kSlices))
