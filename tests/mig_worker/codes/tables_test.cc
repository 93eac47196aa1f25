/*
 * Tests Lookup on the worker's code tables: each code maps to a fixed name, and a code without a
 * row gives an empty string instead of failing.
 */
#include "mig_worker/codes/tables.h"

#include <gtest/gtest.h>

namespace worker {
namespace {

TEST(TablesTest, NamesAndMissingRows) {
  EXPECT_EQ(Lookup(WorkerErrorsMap, YOTOK), "YOT_OK");
  EXPECT_EQ(Lookup(WorkerErrorsMap, GetSrcObjectLastmodifiedError), "GET_OBJECT_LASTMODIFIED_ERROR");
  EXPECT_EQ(Lookup(WorkerErrorsMap, YOTPutACLError), "YOT_PUT_ACL_ERROR");
  // This code has no row in the error table, unlike its neighbours.
  EXPECT_EQ(Lookup(WorkerErrorsMap, OssArchiveUnfinished), "");
  // Pins the table at 18 rows, so adding or removing a code must also update this count.
  EXPECT_EQ(WorkerErrorsMap.size(), 18u);
  EXPECT_EQ(Lookup(DataSourceDataDestTypeMap, MigrateFromFSToYOT), "MIGRATE_FROM_FILESYSTEM_TO_YOT");
  EXPECT_EQ(Lookup(DataSourceDataDestTypeMap, MigrateFromYOTSHAREToYOT), "MIGRATE_FROM_YOTSHARE_TO_YOT");
  EXPECT_EQ(Lookup(DataSourceDataDestTypeMap, MigrateFromMockToYOT), "");
  EXPECT_EQ(Lookup(DataSourceDataDestTypeMap, 0), "");
  EXPECT_EQ(Lookup(StrategyTypeMap, KeepNewer), "KEEP_NEWER");
  EXPECT_EQ(Lookup(StrategyTypeMap, 3), "");
}

}  // namespace
}  // namespace worker
