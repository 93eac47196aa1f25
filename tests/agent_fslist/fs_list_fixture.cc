/*
 * Implements the FsListTest fixture. Each instance makes a fresh temporary directory with src and
 * data folders. SetUp starts a fake master that accepts the account and hands out temporary upload
 * credentials, and a fake yot store that holds the temporary bucket and accepts those credentials.
 * It then points the config at both and builds the task pool and AgentGenerator on the shared
 * manual clock. Register gives the master one FILESYSTEM migration, t1, over root() and runs init;
 * Record then reaches that migration's record. The remaining helpers write files with set times
 * and read back fsNotify bodies and successful uploads.
 */
#include "tests/agent_fslist/fs_list_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nuv-sdk/http/client.h"
#include "platform/query_escape.h"
#include "tests/agent/agent_test_support.h"
#include "tests/fakes/agent_run/rsa_keys.h"
#include "utils/crypto_util/rsa.h"

namespace agent {
namespace {

// The agent's key pair: the master sends the destination keys encrypted with it.
const fakes::RsaKeyPair& AgentKey() {
  // The pair is built once per process and never freed. Installing its private key lets the agent
  // decrypt the DstAkEncrypt and DstSkEncrypt values that Register encrypts with it.
  static const fakes::RsaKeyPair* key = [] {
    const auto* pair = new fakes::RsaKeyPair();
    crypto_util::SetPrivateKey(pair->PrivatePem());
    return pair;
  }();
  return *key;
}

}  // namespace

FsListTest::FsListTest() {
  // mkdtemp overwrites the XXXXXX in the buffer itself, so pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "fslist-test-XXXXXX").string();
  dir_ = ::mkdtemp(pattern.data());
  std::filesystem::create_directories(root());
  std::filesystem::create_directories(dataPath());
}

FsListTest::~FsListTest() {
  // rm walks by descriptor, so it also removes trees deeper than a path can name.
  const std::string command = "rm -rf '" + dir_ + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

void FsListTest::SetUp() {
  // The master accepts the ak/sk account and returns the temporary credentials from its upload-STS
  // call; the store accepts exactly those credentials for the temporary bucket.
  master.AddCredentials("ak", "sk");
  master.SetUploadSTS({kTempAk, kTempSk, kTempToken, kTempBucket});
  ASSERT_TRUE(master.Start());
  store.AddCredentials(kTempAk, kTempSk, kTempToken);
  store.AddBucket(kTempBucket);
  ASSERT_TRUE(store.Start());
  cfg.Account = {"ak", "sk"};
  cfg.Server = {master.Endpoint(), master.path()};
  cfg.Agent.DataPath = dataPath();
  cfg.Agent.LocalBufferTaskSize = 10;
  // At most two entries per slice file, so the listing tests expect slices _0, _1 and so on
  // holding two lines each.
  cfg.Agent.FileSystemMaxCountPerfile = 2;
  cfg.Agent.AgentTempBucketEndpoint = store.Endpoint();
  pool = common::TaskManager::NewTaskManager(100, {1000, int64_t{1} << 40, 1}, clock);
  generator = std::make_unique<AgentGenerator>(*pool, cfg);
  // Clearing the log here means log assertions see only this test's lines.
  agenttest::ClearLoggedLines();
}

void FsListTest::TearDown() {
  // Idle connections in the shared transport are dropped before the servers they point at stop.
  nuv::http::SharedTransport().CloseIdleConnections();
  store.Stop();
  master.Stop();
}

void FsListTest::Register(nlohmann::ordered_json more) {
  // By default the migration is running, lists root() as a FILESYSTEM source, and has not finished
  // listing; keys in more overwrite or add to this item before it goes to the master.
  nlohmann::ordered_json item{{"name", "local-dir"},
                              {"taskId", "t1"},
                              {"runningStatus", 2},
                              {"srcProvider", "FILESYSTEM"},
                              {"srcPrefix", root()},
                              {"DstAkEncrypt", AgentKey().EncryptBase64("dst-ak")},
                              {"DstSkEncrypt", AgentKey().EncryptBase64("dst-sk")},
                              {"dstBucket", "dst"},
                              {"dstEndpoint", "bj.nuvyot.com"},
                              {"fileSystemListDone", 0}};
  for (const auto& [key, value] : more.items()) item[key] = value;
  master.SetMigrations({item});
  ASSERT_TRUE(generator->init());
}

MigrationTaskInfo& FsListTest::Record() { return *generator->RecordsOnGenerationThread().at("t1"); }

void FsListTest::WriteFile(const std::string& relative, const std::string& content, int64_t modified) {
  const std::string path = root() + "/" + relative;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  // Access and modification times are both set to modified seconds; flags 0 means a symlink's
  // target is changed, not the link.
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void FsListTest::MakeDir(const std::string& relative) { std::filesystem::create_directories(root() + "/" + relative); }

std::string FsListTest::SliceBase() const {
  // The slice base sits in t1's folder in DataPath, and its name includes the query-escaped
  // root().
  return dataPath() + "/migration-t1/FILESYSTEM_t1_FS_" + platform::QueryEscape(root()) + "_dst";
}

std::string FsListTest::ReadFile(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<nlohmann::ordered_json> FsListTest::Notifications() const {
  std::vector<nlohmann::ordered_json> bodies;
  for (const auto& request : master.Requests(fakes::MasterAction::kFsNotify)) bodies.push_back(request.Json());
  return bodies;
}

std::vector<std::string> FsListTest::UploadedKeys() const {
  std::vector<std::string> keys;
  for (const auto& request : store.Requests()) {
    // Only PUTs answered with 200 count, so an upload that a store fault refused is not listed.
    if (request.method == "PUT" && request.bucket == kTempBucket && request.status == 200) keys.push_back(request.key);
  }
  return keys;
}

}  // namespace agent
