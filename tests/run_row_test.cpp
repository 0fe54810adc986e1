// SPDX-License-Identifier: MIT
// EmitRunRow: ChangeLists (count-down positions) to RunRows.
#include <gtest/gtest.h>

#include <vector>

#include "core/change_list.h"
#include "core/run_row.h"

namespace {

struct EmitCase {
  const char* name;
  uint16_t width;
  std::vector<uint16_t> stored;     // elements the decoder stored
  std::vector<uint16_t> runs;       // the RunRow expected
  std::vector<uint16_t> list_after; // first words of the list afterwards (empty: not checked)
};

TEST(EmitRunRow, ConvertsATableOfLists) {
  const std::vector<EmitCase> cases = {
      {"all white", 1728, {0}, {1728}, {}},
      {"first pixel black", 10, {10, 4, 0}, {0, 6, 4}, {}},
      {"black to the right edge", 10, {3, 0}, {7, 3}, {}},
      {"early end: EOL appended 0", 20, {15, 0}, {5, 15}, {}},
      {"equal neighbours give a run of 0", 10, {6, 6, 2, 0}, {4, 0, 4, 2}, {}},
      {"out of order element cuts the row", 10, {6, 8, 1, 0}, {4, 6}, {6, 0, 0, 0}},
      {"nothing stored: terminator is the row", 10, {}, {10}, {}},
  };
  for (const EmitCase& c : cases) {
    std::vector<uint16_t> list(fax::kChangeListEntries, 0x7777);
    std::copy(c.stored.begin(), c.stored.end(), list.begin());
    std::vector<uint16_t> out(fax::kRowBufferWords, 0xEEEE);
    const int32_t n = fax::EmitRunRow(list, c.stored.size(), c.width, out);
    ASSERT_EQ(n, static_cast<int32_t>(c.runs.size())) << c.name;
    EXPECT_EQ(fax::RunCount(out.data()), c.runs.size()) << c.name;
    EXPECT_EQ(std::vector<uint16_t>(out.begin() + 2, out.begin() + 2 + n), c.runs) << c.name;
    EXPECT_EQ(out[2 + n], 0xEEEE) << c.name << ": wrote past its RunRow";
    // The terminator: three zero words behind the stored elements.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(list[c.stored.size() + i], 0) << c.name;
    for (size_t i = 0; i < c.list_after.size(); ++i) EXPECT_EQ(list[i], c.list_after[i]) << c.name << " " << i;
  }
}

TEST(EmitRunRow, RefusesARowThatDoesNotFitTheRoomLeft) {
  std::vector<uint16_t> list(fax::kChangeListEntries, 0);
  // 100 zero-length runs after a first one: 101 elements equal to 50, then 0.
  for (int i = 0; i < 100; ++i) list[i] = 50;
  // 101 runs are needed: 50, ninety-nine runs of 0, 50.
  std::vector<uint16_t> room(2 + 100);
  EXPECT_EQ(fax::EmitRunRow(list, 100, 100, room), fax::kRunRowTooLong);
  std::vector<uint16_t> enough(2 + 101);
  EXPECT_EQ(fax::EmitRunRow(list, 100, 100, enough), 101);
}

TEST(EmitRunRow, RefusesAStoredCountWithoutRoomForTheTerminator) {
  std::vector<uint16_t> list(fax::kChangeListEntries, 5);
  std::vector<uint16_t> out(fax::kRowBufferWords);
  EXPECT_EQ(fax::EmitRunRow(list, fax::kMaxRowElements + 1, 10, out), fax::kRunRowTooLong);
  EXPECT_GE(fax::EmitRunRow(list, fax::kMaxRowElements, 10, out), 1);
}

}  // namespace
