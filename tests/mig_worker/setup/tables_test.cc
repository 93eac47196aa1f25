/*
 * Checks the code-to-name tables, the process-id bits carried in each new log id, and the
 * external-IP helpers.
 */
#include "mig_worker/setup/tables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "mig_worker/setup/external_ip.h"
#include "mig_worker/setup/logid.h"

namespace worker {
namespace {

// Lookup returns an empty string for any code missing from a table, such as OssArchiveUnfinished,
// 0 or 3. The error table has exactly 18 rows.
TEST(TablesTest, NamesAndMissingRows) {
  EXPECT_EQ(Lookup(WorkerErrorsMap, YOTOK), "YOT_OK");
  EXPECT_EQ(Lookup(WorkerErrorsMap, GetSrcObjectLastmodifiedError), "GET_OBJECT_LASTMODIFIED_ERROR");
  EXPECT_EQ(Lookup(WorkerErrorsMap, YOTPutACLError), "YOT_PUT_ACL_ERROR");
  EXPECT_EQ(Lookup(WorkerErrorsMap, OssArchiveUnfinished), "");
  EXPECT_EQ(WorkerErrorsMap.size(), 18u);
  EXPECT_EQ(Lookup(DataSourceDataDestTypeMap, MigrateFromFSToYOT), "MIGRATE_FROM_FILESYSTEM_TO_YOT");
  EXPECT_EQ(Lookup(DataSourceDataDestTypeMap, MigrateFromYOTSHAREToYOT), "MIGRATE_FROM_YOTSHARE_TO_YOT");
  EXPECT_EQ(Lookup(DataSourceDataDestTypeMap, MigrateFromMockToYOT), "");
  EXPECT_EQ(Lookup(DataSourceDataDestTypeMap, 0), "");
  EXPECT_EQ(Lookup(StrategyTypeMap, KeepNewer), "KEEP_NEWER");
  EXPECT_EQ(Lookup(StrategyTypeMap, 3), "");
}

TEST(LogidTest, CarriesTheProcessIdInTheTopBits) {
  // The low 12 bits of the process id are moved to bits 20 to 31. For example, pid 0x1234 gives
  // 0x234 << 20 = 0x23400000.
  const uint32_t pid_bits = (static_cast<uint32_t>(::getpid()) & 0xfffu) << 20;
  std::set<uint32_t> seen;
  for (int i = 0; i < 100; ++i) {
    const uint32_t id = getNewLogid();
    EXPECT_EQ(id & pid_bits, pid_bits);
    seen.insert(id);
  }
  // At least 91 distinct ids out of 100 show that the low bits vary, while a few repeats are
  // tolerated.
  EXPECT_GT(seen.size(), 90u);
}

TEST(ExternalIPTest, FirstIPv4OfAnInterfaceThatIsUpAndNotLoopback) {
  const std::vector<NetInterface> interfaces = {
      {.name = "lo", .up = true, .loopback = true, .addresses = {"127.0.0.1", "::1"}},
      {.name = "eth0", .up = false, .loopback = false, .addresses = {"10.0.0.5"}},
      {.name = "eth1", .up = true, .loopback = false, .addresses = {"fe80::1", "::ffff:192.168.7.9", "10.1.1.1"}},
  };
  // Loopback and down interfaces are skipped. The IPv4-mapped address in eth1 comes before
  // 10.1.1.1.
  EXPECT_EQ(ExternalIPFrom(interfaces).value(), "192.168.7.9");

  auto loopback_only = ExternalIPFrom({interfaces[0], interfaces[1]});
  ASSERT_FALSE(loopback_only.has_value());
  EXPECT_EQ(loopback_only.error().Message(), "connected to the network?");

  EXPECT_EQ(getIPFromAddr("127.0.0.9"), "");
  EXPECT_EQ(getIPFromAddr("2001:db8::1"), "");
  EXPECT_EQ(getIPFromAddr("172.16.0.3"), "172.16.0.3");
}

// This test relies on the host having a loopback interface.
TEST(ExternalIPTest, ListsTheHostsInterfaces) {
  auto interfaces = ListInterfaces();
  ASSERT_TRUE(interfaces.has_value()) << interfaces.error().Message();
  bool has_loopback = false;
  for (const NetInterface& iface : *interfaces) has_loopback |= iface.loopback;
  EXPECT_TRUE(has_loopback);
}

}  // namespace
}  // namespace worker
