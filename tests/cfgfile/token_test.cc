#include "cfgfile/token/position.h"

#include <gtest/gtest.h>

namespace cfgfile::token {
namespace {

TEST(PositionTest, PrintsFileLineAndColumnAsFarAsKnown) {
  EXPECT_EQ((Position{"agent.conf", 10, 2, 3}).String(), "agent.conf:2:3");
  EXPECT_EQ((Position{"", 10, 2, 3}).String(), "2:3");
  EXPECT_EQ((Position{"agent.conf", 0, 0, 0}).String(), "agent.conf");
  EXPECT_EQ(Position{}.String(), "-");
}

TEST(FileSetTest, FindsLineAndByteColumnOfEveryFile) {
  FileSet set;
  EXPECT_EQ(set.Base(), 1);
  File* a = set.AddFile("a.conf", set.Base(), 10);
  EXPECT_EQ(set.Base(), 12);
  File* b = set.AddFile("b.conf", set.Base(), 5);
  a->AddLine(4);
  a->AddLine(4);   // not above the last line start
  a->AddLine(2);   // below it
  a->AddLine(10);  // at the end of the file
  a->AddLine(7);

  EXPECT_EQ(set.PositionFor(a->PosAt(0)), (Position{"a.conf", 0, 1, 1}));
  EXPECT_EQ(set.PositionFor(a->PosAt(5)), (Position{"a.conf", 5, 2, 2}));
  EXPECT_EQ(set.PositionFor(a->PosAt(10)), (Position{"a.conf", 10, 3, 4}));
  EXPECT_EQ(set.PositionFor(b->PosAt(3)), (Position{"b.conf", 3, 1, 4}));
  EXPECT_EQ(b->PositionFor(b->PosAt(3)), (Position{"b.conf", 3, 1, 4}));
  EXPECT_EQ(set.PositionFor(kNoPos), Position{});
  EXPECT_EQ(set.PositionFor(b->PosAt(6)), Position{});  // beyond every file
}

}  // namespace
}  // namespace cfgfile::token
