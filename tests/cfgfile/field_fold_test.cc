/*
 * Tests fieldFold, which returns the one field whose name matches a key ignoring letter case, or
 * null when none or several match.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "cfgfile/set.h"

namespace cfgfile {
namespace {

struct Named {
  std::string_view name;
};

TEST(FieldFoldTest, OneCaseInsensitiveMatchOrNone) {
  const std::vector<Named> fields = {{"MaxCpus"}, {"Log_Dir"}, {"Host"}, {"HOST"}};
  EXPECT_EQ(fieldFold(fields, "maxcpus"), &fields[0]);
  EXPECT_EQ(fieldFold(fields, "MAXCPUS"), &fields[0]);
  // A hyphen in the key matches an underscore in a name, yet one with no counterpart, as in
  // max-cpus against MaxCpus, matches nothing.
  EXPECT_EQ(fieldFold(fields, "log-dir"), &fields[1]);
  EXPECT_EQ(fieldFold(fields, "max-cpus"), nullptr);
  EXPECT_EQ(fieldFold(fields, "host"), nullptr);  // two fields match: neither is meant
  EXPECT_EQ(fieldFold(fields, "Max"), nullptr);
}

}  // namespace
}  // namespace cfgfile
