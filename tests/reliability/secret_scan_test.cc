/*
 * Checks SecretScan on its own: hits in clear and query-escaped form, reports that hold no values,
 * and log directories and master requests with Authorization and failed objectNames left out. It
 * also checks ten thousand queries against a large text. It then runs the agent with an unusable
 * URL line and lets the fixture's TearDown scan for that line's query and password.
 */
#include "tests/reliability/secrets/secret_scan.h"

#include <gtest/gtest.h>

#include <csignal>

#include "tests/fakes/agent_run/agent_process.h"
#include "tests/fakes/master/fake_master.h"
#include "tests/reliability/reliability_fixture.h"

namespace reliability {
namespace {

TEST(SecretScan, FindsSecretsInClearAndEscapedButNeverShowsThem) {
  SecretScan scan;
  // The key escapes to "s3cr%2Fet%2Bkey". Without its fragment the query is "sig=abcdefgh12&x=1",
  // and only sig's value reaches eight bytes.
  scan.Secret("secret key", "s3cr/et+key").UrlQuery("http://h/o?sig=abcdefgh12&x=1#frag");
  scan.Text("clean", "nothing here, s3cr and key apart, sig= and x=1");
  EXPECT_TRUE(scan.Findings().empty()) << scan.Report();

  scan.Text("stdout", "put failed: s3cr%2Fet%2Bkey")
      .Text("stderr", "GET /o?sig=abcdefgh12&x=1 done")
      .Text("log", "token abcdefgh12 seen");
  // stdout holds the escaped key, stderr both the whole query and the sig value, and log the sig
  // value alone: four findings, appended in scan order.
  ASSERT_EQ(scan.Findings().size(), 4u) << scan.Report();
  EXPECT_EQ(scan.Findings()[0].where, "stdout");
  // "put failed: " is twelve bytes long.
  EXPECT_EQ(scan.Findings()[0].offset, 12u);
  const std::string report = scan.Report();
  EXPECT_EQ(report.find("s3cr"), std::string::npos) << report;
  EXPECT_EQ(report.find("abcdefgh12"), std::string::npos) << report;

  SecretScan withPassword;
  // The needles are the query and the sig value, both present in the log. The password is no
  // needle here, and the label drops the user information and the query.
  withPassword.UrlQuery("http://user:pass-word-9@h/o?sig=abcdefgh12").Text("log", "sig=abcdefgh12");
  ASSERT_EQ(withPassword.Findings().size(), 2u) << withPassword.Report();
  EXPECT_EQ(withPassword.Findings()[0].label, "query of http://h/o");
}

TEST(SecretScan, ScansLogDirectoriesAndMasterRequestsButNotTheSignature) {
  fakes::TempDir dir;
  dir.Write("log/agent.log", "clean\n");
  dir.Write("log/worker.log.2026121500", "key=src-secret\n");
  fakes::MasterRequest request;
  request.method = "PUT";
  request.target = "/v1/agent?update";
  request.headers = {{"Authorization", "nuv-auth-v1/agent-ak/..."}, {"X-Note", "src-secret"}};
  request.body = R"({"failedTasks":[]})";

  SecretScan scan;
  scan.Secret("agent access key", "agent-ak").Secret("source secret", "src-secret");
  // Authorization carries agent-ak but is skipped, and the missing file adds nothing, so only the
  // rotated worker log and X-Note hit, in that order.
  scan.Directory(dir.File("log")).File(dir.File("missing.log")).MasterRequests({request});
  ASSERT_EQ(scan.Findings().size(), 2u) << scan.Report();
  EXPECT_NE(scan.Findings()[0].where.find("worker.log.2026121500"), std::string::npos);
  EXPECT_EQ(scan.Findings()[1].where, "master PUT /v1/agent?update header X-Note");
}

TEST(SecretScan, LeavesOutTheURLsThatNameFailedObjectsInAReport) {
  const std::string url = "http://h/o?sig=abcdefgh12";
  fakes::MasterRequest report;
  report.method = "PUT";
  report.target = "/v1/agent?update";
  report.body = nlohmann::ordered_json{{"taskUpdateInfo",
                                        {{{"taskId", "t"},
                                          {"failedTasks", {{{"objectName", url}, {"errInfo", "put failed"}}}}}}}}
                    .dump();
  SecretScan clean;
  clean.UrlQuery(url).MasterRequests({report});
  EXPECT_TRUE(clean.Findings().empty()) << clean.Report();

  // errInfo now repeats the URL, so the body matches both the whole query and the sig value.
  report.body = nlohmann::ordered_json{{"taskUpdateInfo",
                                        {{{"taskId", "t"},
                                          {"failedTasks", {{{"objectName", url}, {"errInfo", "get " + url}}}}}}}}
                    .dump();
  SecretScan leaking;
  leaking.UrlQuery(url).MasterRequests({report});
  EXPECT_EQ(leaking.Findings().size(), 2u) << leaking.Report();
}


TEST(SecretScan, FindsTheOneOfTenThousandQueriesThatLeakedInALargeText) {
  SecretScan scan;
  for (int i = 0; i < 10000; ++i) {
    scan.UrlQuery("http://127.0.0.1:1/src/obj-" + std::to_string(i) + ".bin?X-Sig=secret-" + std::to_string(i) + "&E=9");
  }
  std::string text(4 << 20, 'x');
  text.replace(3 << 20, 14, "X-Sig=secret-7");  // a prefix of secret-70..79 and 700..7999 too
  scan.Text("log", text).Text("other", std::string(1000, 's'));
  // Each URL adds its whole query and its X-Sig value. Only "secret-7" occurs, because 'x' follows
  // the replaced span.
  ASSERT_EQ(scan.Findings().size(), 1u) << scan.Report();
  EXPECT_EQ(scan.Findings()[0].label, "query of http://127.0.0.1:1/src/obj-7.bin parameter X-Sig");
  // "X-Sig=" is six bytes, so the value starts six bytes into the replaced span.
  EXPECT_EQ(scan.Findings()[0].offset, (3u << 20) + 6);
}

// A URL line the agent cannot use names its task by the whole line; the agent's and the
// worker's logs show that name without its query and user information (the fixture's scan).
using UnusableUrlLine = FaultDeployment;

// The path /src/dir/ names no object. AddUnusableLine registers the query, its X-Sig value and the
// password, and DispatchMaxRetryTimes 1 hands the line out only once.
TEST_F(UnusableUrlLine, ItsQueryAndPasswordReachNoLogAndItFailsWithItsText) {
  AddObject("fine.bin", 100);
  std::string line = source.Url("/src/dir/") + "?X-Sig=unusable-line-signature&Expires=99";
  line.insert(line.find("://") + 3, "mallory:unusable-line-password@");
  AddUnusableLine(line);
  ScriptMigration();

  auto agent = StartAgent(conf.Set("Agent", "DispatchMaxRetryTimes", "1"));
  const auto last = WaitForFinalReport(LineCount());
  agent->Signal(SIGTERM);
  agent->Wait();
  KeepOutput("agent", *agent);
  // Asserted only after the agent has stopped and its output was kept, so TearDown scans complete
  // logs even after a time-out.
  ASSERT_FALSE(last.is_null()) << LastReport(kTaskId).dump();
  EXPECT_EQ(last["finishedCount"], 1);
  EXPECT_EQ(last["failedCount"], 1);
  ASSERT_EQ(last["failedTasks"].size(), 1u) << last.dump();
  EXPECT_EQ(last["failedTasks"][0]["errInfo"], "wrong url to migrate, please check again");
  // The unusable line is not in objects, so no name is expected to be absent.
  ExpectStoredExceptFailed();
  ExpectNoReportOvercounts();
}

}  // namespace
}  // namespace reliability
