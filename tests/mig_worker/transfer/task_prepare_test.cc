/*
 * Tests task preparation: decrypting the task's keys, completing destination names and source
 * endpoints, checking that a task carries what its direction needs and keeps local paths inside
 * their prefix, and building a Task with NewTask. RsaKey makes a throwaway key whose PEM is
 * installed with crypto_util::SetPrivateKey before decryption and cleared afterwards. NewTaskTest
 * starts a fake yot store holding one bucket and one set of credentials. It writes a 5-byte local
 * source file and turns off retry sleeps on the cached client from getYotClient. Tests then count
 * HEAD requests and read the outcome's fields.
 */
#include "mig_worker/transfer/task_prepare.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "mig_worker/codes/tables.h"
#include "mig_worker/sources/source_clients.h"
#include "nuv-sdk/services/yot/client.h"
#include "tests/fakes/yot/fake_yot_store.h"
#include "tests/mig_worker/worker_globals.h"
#include "tests/mig_worker/worker_log_capture.h"
#include "utils/crypto_util/rsa.h"

namespace worker {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the characters as bytes, the form the *Encrypt fields hold.
Bytes AsBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class RsaKey {
 public:
  // Each RsaKey generates a fresh 1024-bit key, which the object owns and frees in its destructor.
  RsaKey() : key_(EVP_RSA_gen(1024)) {}
  ~RsaKey() { EVP_PKEY_free(key_); }

  std::string Pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new(BIO_s_mem()), &BIO_free_all);
    // Writes an unencrypted PEM (no cipher, no passphrase) into a memory BIO. BIO_get_mem_data
    // points into that buffer, so the bytes are copied into the string before the BIO is freed.
    PEM_write_bio_PrivateKey(bio.get(), key_, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
  }
  Bytes Encrypt(std::string_view plain) const {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key_, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY_encrypt_init(ctx.get());
    // PKCS#1 v1.5 padding. The first encrypt call, with a null output, only reports the buffer
    // size; the second fills the buffer, and resize keeps the bytes actually written.
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    size_t length = 0;
    EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, plain.size());
    Bytes out(length);
    EVP_PKEY_encrypt(ctx.get(), out.data(), &length, in, plain.size());
    out.resize(length);
    return out;
  }

 private:
  EVP_PKEY* key_;
};

TEST(TransferTaskRsaDecryptTest, FillsThePlainKeysByEncryptionType) {
  const RsaKey key;
  crypto_util::SetPrivateKey(key.Pem());

  common::TaskInfo plain;
  // With EncryptionType 0 the four key fields are taken as sent, while SrcStsToken stays empty.
  plain.EncryptionType = 0;
  plain.SrcAkEncrypt = AsBytes("sak");
  plain.SrcSkEncrypt = AsBytes("ssk");
  plain.SrcStsTokenEncrypt = AsBytes("token");
  plain.DstAkEncrypt = AsBytes("dak");
  plain.DstSkEncrypt = AsBytes("dsk");
  ASSERT_TRUE(TransferTaskRsaDecrypt(plain).has_value());
  EXPECT_EQ(plain.SrcAk + plain.SrcSk + plain.DstAk + plain.DstSk, "saksskdakdsk");
  EXPECT_EQ(plain.SrcStsToken, "");

  common::TaskInfo rsa;
  rsa.EncryptionType = 1;
  rsa.SrcType = MigrateFromS3ToYOT;
  rsa.SrcAkEncrypt = key.Encrypt("src-ak");
  rsa.SrcSkEncrypt = key.Encrypt("src-sk");
  // Under EncryptionType 1 the token is not decrypted but taken as sent, so plain text comes
  // through unchanged.
  rsa.SrcStsTokenEncrypt = AsBytes("token as sent");
  rsa.DstAkEncrypt = key.Encrypt("dst-ak");
  rsa.DstSkEncrypt = key.Encrypt("dst-sk");
  ASSERT_TRUE(TransferTaskRsaDecrypt(rsa).has_value());
  EXPECT_EQ(rsa.SrcAk, "src-ak");
  EXPECT_EQ(rsa.SrcSk, "src-sk");
  EXPECT_EQ(rsa.SrcStsToken, "token as sent");
  EXPECT_EQ(rsa.DstAk, "dst-ak");
  EXPECT_EQ(rsa.DstSk, "dst-sk");

  // The qarmo source's keys travel as plain bytes either way.
  common::TaskInfo qarmo = rsa;
  qarmo.SrcType = MigrateFromQARMOToYOT;
  qarmo.SrcAkEncrypt = AsBytes("q-ak");
  qarmo.SrcSkEncrypt = AsBytes("q-sk");
  // The token is cleared and stays empty after the call, so the qarmo path does not fill it from
  // SrcStsTokenEncrypt.
  qarmo.SrcStsToken.clear();
  ASSERT_TRUE(TransferTaskRsaDecrypt(qarmo).has_value());
  EXPECT_EQ(qarmo.SrcAk, "q-ak");
  EXPECT_EQ(qarmo.SrcSk, "q-sk");
  EXPECT_EQ(qarmo.SrcStsToken, "");
  EXPECT_EQ(qarmo.DstAk, "dst-ak");

  // A field that does not decrypt stays empty, and so does every field after it.
  common::TaskInfo broken = rsa;
  // The plain fields are cleared first, so the checks show which ones this call wrote.
  broken.SrcAk = broken.SrcSk = broken.DstAk = broken.DstSk = "";
  // Decryption goes SrcAk, then SrcSk, then the destination keys. SrcAk is filled, SrcSk fails,
  // and the destination fields after it stay empty.
  broken.SrcSkEncrypt = AsBytes("not a ciphertext");
  EXPECT_FALSE(TransferTaskRsaDecrypt(broken).has_value());
  EXPECT_EQ(broken.SrcAk, "src-ak");
  EXPECT_EQ(broken.SrcSk, "");
  EXPECT_EQ(broken.DstAk, "");
  EXPECT_EQ(broken.DstSk, "");
  // Resets the process-wide private key so later tests do not decrypt with this one.
  crypto_util::SetPrivateKey("");
}

TEST(CompleteTaskInfoTest, DerivesDestinationNamesAndCosEndpoints) {
  struct Case {
    int32_t srcType;
    std::string srcPrefix, srcName, srcEndpoint, srcBucket;
    std::string dstEndpoint, dstPrefix, dstName;
    std::string wantDstName, wantSrcEndpoint;
  };
  // For yot destinations the prefix is trimmed and joined to the name: " /photos/ " with
  // "/a/b.jpg" gives "photos/a/b.jpg". A prefix of just "/" leaves "/a/b.jpg", and an empty prefix
  // leaves the name as given.
  const Case cases[] = {
      {MigrateFromS3ToYOT, "", "a/b.jpg", "", "", "bj.yot", " /photos/ ", "/a/b.jpg", "photos/a/b.jpg", ""},
      {MigrateFromS3ToYOT, "", "a/b.jpg", "", "", "bj.yot", "/", "/a/b.jpg", "/a/b.jpg", ""},
      {MigrateFromS3ToYOT, "", "a/b.jpg", "", "", "bj.yot", "", "a/b.jpg", "a/b.jpg", ""},
      {MigrateFromYOTToFS, "src/", "src/x/y", "", "", "FILESYSTEM", "/data", "ignored", "/data/x/y", ""},
      {MigrateFromFSToFS, "/in/", "/elsewhere/x", "", "", "FILESYSTEM", "/data", "", "/data//elsewhere/x", ""},
      // Blanks and line feeds belong to the name: trimmed, "f.txt " would overwrite "f.txt".
      {MigrateFromFSToYOT, "/mnt/", "/mnt/dir/f.txt ", "", "", "bj.yot", "", "", "/dir/f.txt ", ""},
      {MigrateFromS3ToYOT, "", "a", "", "", "bj.yot", "up", "a\n", "up/a\n", ""},
      {MigrateFromFSToYOT, "/mnt/", "/mnt/dir/f.txt", "", "", "bj.yot", "up", "", "up/dir/f.txt", ""},
      {MigrateFromCOSToYOT, "", "k", "https://cos.ap-beijing.example.com", "bkt", "bj.yot", "", "k", "k",
       "https://bkt.cos.ap-beijing.example.com"},
      {MigrateFromCOSToYOT, "", "k", "https://bkt.cos.ap-beijing.example.com", "bkt", "bj.yot", "", "k", "k",
       "https://bkt.cos.ap-beijing.example.com"},
      {MigrateFromCOSToYOT, "", "k", "https://storage.example.com", "bkt", "bj.yot", "", "k", "k",
       "https://storage.example.com"},
  };
  for (const auto& c : cases) {
    common::TaskInfo t;
    t.SrcType = c.srcType;
    t.SrcPrefix = c.srcPrefix;
    t.SrcObjectName = c.srcName;
    t.SrcEndpoint = c.srcEndpoint;
    t.SrcBucketName = c.srcBucket;
    t.DstEndpoint = c.dstEndpoint;
    t.DstPrefix = c.dstPrefix;
    t.DstObjectName = c.dstName;
    completeTaskInfo(t);
    // Local destinations replace DstObjectName. The source prefix is cut from the source name and
    // the rest is joined to DstPrefix, so "src/x/y" minus "src/" on "/data" gives "/data/x/y". A
    // name outside the prefix is joined whole, giving "/data//elsewhere/x".
    EXPECT_EQ(t.DstObjectName, c.wantDstName) << c.srcName << " / " << c.dstPrefix;
    // For COS, an endpoint on a cos.<region> host gains "bkt." in front unless the bucket already
    // leads the host, and other hosts stay as given. Types that are not COS keep their empty
    // endpoint.
    EXPECT_EQ(t.SrcEndpoint, c.wantSrcEndpoint) << c.srcEndpoint;
  }
}

TEST(CompleteTaskInfoTest, TheTaskDumpShowsNoKey) {
  testing::WorkerLogCapture log;
  common::TaskInfo t;
  // Plain keys, encrypted bytes and a signed URL query are all set, so the dump logged at the
  // start of completeTaskInfo can be searched for each.
  t.SrcAk = "PLAIN-SRC-AK";
  t.DstSk = "PLAIN-DST-SK";
  t.SrcStsToken = "PLAIN-TOKEN";
  t.DstAkEncrypt = AsBytes("CIPHER-DST-AK");
  t.SrcObjectURL = "https://src.example/a.jpg?Signature=URL-SECRET";
  completeTaskInfo(t);
  ASSERT_TRUE(log.Contains("completeTaskInfo start,taskinfo: {"));
  for (const auto& m : log.Messages()) {
    // "CIPHER" catches any rendering of the encrypted bytes that keeps their text.
    for (const char* secret : {"PLAIN-SRC-AK", "PLAIN-DST-SK", "PLAIN-TOKEN", "CIPHER", "URL-SECRET"}) {
      EXPECT_EQ(m.find(secret), std::string::npos) << m;
    }
  }
}

// A yot-bound S3 task with every field checkTaskInfo asks for, so each case removes or changes one
// thing.
common::TaskInfo CompleteYotTask() {
  common::TaskInfo t;
  t.SrcType = MigrateFromS3ToYOT;
  t.SrcAk = "sak";
  t.SrcSk = "ssk";
  t.SrcBucketName = "src";
  t.SrcObjectName = "a.jpg";
  t.SrcStorageClass = "STANDARD";
  t.DstAk = "dak";
  t.DstSk = "dsk";
  t.DstBucketName = "dst";
  t.DstObjectName = "a.jpg";
  return t;
}

TEST(CheckTaskInfoTest, RefusesTasksMissingWhatTheirDirectionNeeds) {
  using Edit = void (*)(common::TaskInfo&);
  struct Case {
    Edit edit;
    std::string error;  // empty: accepted
  };
  // A missing DstObjectName is accepted once DstPrefix is set. ErrTask alone refuses the task, and
  // KS3 sources also need SrcStorageClass.
  const Case cases[] = {
      {[](common::TaskInfo&) {}, ""},
      {[](common::TaskInfo& t) { t.SrcSk.clear(); }, "source information error, please check again"},
      {[](common::TaskInfo& t) { t.SrcBucketName.clear(); }, "source information error, please check again"},
      {[](common::TaskInfo& t) { t.DstAk.clear(); }, "destination information error, please check again"},
      {[](common::TaskInfo& t) { t.DstObjectName.clear(); }, "destination information error, please check again"},
      {[](common::TaskInfo& t) { t.DstObjectName.clear(), t.DstPrefix = "p"; }, ""},
      {[](common::TaskInfo& t) { t.ErrTask = true; }, "wrong url to migrate, please check again"},
      {[](common::TaskInfo& t) { t.SrcType = MigrateFromKS3ToYOT, t.SrcStorageClass.clear(); },
       "source information is missing storage class, please check again"},
      // URL sources need no source keys or bucket; local sources need nothing further.
      {[](common::TaskInfo& t) { t.SrcType = MigrateFromHTTPToYOT, t.SrcAk.clear(), t.SrcBucketName.clear(); }, ""},
      {[](common::TaskInfo& t) { t.SrcType = MigrateFromHTTPToYOT, t.DstSk.clear(); },
       "destination information error, please check again"},
      {[](common::TaskInfo& t) { t = common::TaskInfo(), t.SrcType = MigrateFromFSToYOT; }, ""},
      {[](common::TaskInfo& t) { t.SrcType = MigrateFromYOTToYOT, t.DstEndpoint = "FILESYSTEM", t.DstAk.clear(),
                                 t.DstPrefix = "/d", t.DstObjectName = "/d/a.jpg"; }, ""},
  };
  // Edits are lambdas, so the case index in each message identifies which one failed.
  for (size_t i = 0; i < std::size(cases); ++i) {
    common::TaskInfo t = CompleteYotTask();
    cases[i].edit(t);
    auto checked = checkTaskInfo(t);
    if (cases[i].error.empty()) {
      EXPECT_TRUE(checked.has_value()) << i << ": " << checked.error().Message();
    } else {
      ASSERT_FALSE(checked.has_value()) << i;
      EXPECT_EQ(checked.error().Message(), cases[i].error) << i;
    }
  }
}

TEST(CheckTaskInfoTest, ALocalDestinationStaysInsideItsPrefix) {
  struct Case {
    std::string srcName;
    bool accepted;
  };
  // The destination is "/data/" plus the name after "in/", and it must stay below /data.
  // "x/../../../etc/passwd" climbs above it, while "/data//etc/passwd" is still under /data.
  const Case cases[] = {
      {"in/x/y.txt", true},
      {"in//x/./y.txt", true},
      {"in/x/../../../etc/passwd", false},
      {"in/..", false},
      {"in/../data2/f", false},
      {"in/", false},  // the prefix itself
      {"in//etc/passwd", true},  // stays below the prefix once joined
  };
  for (const auto& c : cases) {
    common::TaskInfo t;
    t.SrcType = MigrateFromFSToFS;
    t.SrcPrefix = "in/";
    t.SrcObjectName = c.srcName;
    t.DstEndpoint = "FILESYSTEM";
    t.DstPrefix = "/data";
    completeTaskInfo(t);
    auto checked = checkTaskInfo(t);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.srcName;
    if (!c.accepted) {
      // The message shows the path as joined, "/data/" plus the name after its three-character
      // "in/" prefix, before any normalisation.
      EXPECT_EQ(checked.error().Message(), "destination path: /data/" + c.srcName.substr(3) +
                                               " is outside the destination prefix: /data, please check again");
    }
  }
}

TEST(CheckTaskInfoTest, ALocalSourceNameWithANulByteIsRefused) {
  common::TaskInfo t;
  t.SrcType = MigrateFromFSToYOT;
  // The explicit length 7 keeps the NUL inside the string; the C-string constructor would stop at
  // "/in/a".
  t.SrcObjectName = std::string("/in/a\0b", 7);
  auto checked = checkTaskInfo(t);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().Message(),
            "source path: \"/in/a\\x00b\" holds a NUL byte, which no local file name can hold, please check again");
}

TEST(CheckTaskInfoTest, ALocalDestinationNeverTakesANameAsItCame) {
  common::TaskInfo t;
  t.SrcType = MigrateFromYOTToFS;
  t.DstPrefix = "/data";
  // A NUL byte would cut the path short and open another file.
  t.SrcObjectName = std::string("a\0b", 3);
  t.DstEndpoint = "FILESYSTEM";
  completeTaskInfo(t);
  auto checked = checkTaskInfo(t);
  ASSERT_FALSE(checked.has_value());
  // The NUL shows escaped as \x00 inside the quoted path.
  EXPECT_EQ(checked.error().Message(),
            "destination path: \"/data/a\\x00b\" holds a NUL byte, which no local file name can hold, please check again");
  // An endpoint in lower case is a local destination, yet the name is not joined to the
  // prefix: the slice line's destination name would be written wherever it points.
  t.SrcObjectName = "a";
  t.DstEndpoint = "filesystem";
  t.DstObjectName = "/etc/evil";
  completeTaskInfo(t);
  checked = checkTaskInfo(t);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().Message(),
            "destination path: data/etc/evil is outside the destination prefix: /data, please check again");
  // A name beside the prefix that only begins with its text.
  t.DstEndpoint = "FILESYSTEM";
  t.DstObjectName = "/data2/x";
  EXPECT_FALSE(checkTaskInfo(t).has_value());
}

constexpr char kAk[] = "dst-ak";
constexpr char kSk[] = "dst-sk";

// A fake yot store as the destination, and local files as sources.
class NewTaskTest : public ::testing::Test {
 protected:
  // Worker globals are set up once for the suite.
  static void SetUpTestSuite() { testing::EnsureWorkerGlobals(); }

  void SetUp() override {
    store_.AddCredentials(kAk, kSk);
    store_.AddBucket("dst");
    ASSERT_TRUE(store_.Start().has_value());
    // The process id in the directory name keeps test processes that run at the same time apart.
    dir_ = std::filesystem::temp_directory_path() / ("new-task-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "f.txt") << "hello";
    // The cached client does not sleep between its retries.
    auto client = getYotClient(kAk, kSk, store_.Endpoint(), "dst");
    ASSERT_TRUE(client.has_value()) << client.error().Message();
    (*client)->Nuv->SetSleepFunction([](std::chrono::milliseconds) {});
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  common::TaskInfo LocalToYot(int32_t strategy) {
    common::TaskInfo t;
    t.SrcType = MigrateFromFSToYOT;
    t.SrcObjectName = (dir_ / "f.txt").string();
    // Size 5 matches "hello", the file written in SetUp.
    t.ObjectSize = 5;
    t.DstAk = kAk;
    t.DstSk = kSk;
    t.DstEndpoint = store_.Endpoint();
    t.DstBucketName = "dst";
    t.DstObjectName = "f.txt";
    t.Strategy = strategy;
    return t;
  }

  void PutDestination(const std::string& name) {
    fakes::StoredObject object;
    object.data = std::make_shared<const std::string>("old");
    // This stored time is what the existence check reports back as dstLastModifiedStr.
    object.last_modified = 1136214245;
    store_.PutObject("dst", name, object);
  }

  // Counts the HEAD requests, that is the existence checks, the store has seen since the last
  // ClearRequests.
  size_t Heads() const {
    size_t n = 0;
    for (const auto& r : store_.Requests()) n += r.method == "HEAD";
    return n;
  }

  fakes::FakeYotStore store_;
  std::filesystem::path dir_;
};

TEST_F(NewTaskTest, StrategiesAgainstAPresentOrMissingDestination) {
  struct Case {
    int32_t strategy;
    bool present;
    bool skipped;
    size_t heads;
  };
  // ForceOverwrite makes no HEAD. KeepDestination and KeepNewer each HEAD once, and only
  // KeepDestination with a present object skips.
  const Case cases[] = {
      {ForceOverwrite, true, false, 0},  {ForceOverwrite, false, false, 0}, {KeepDestination, true, true, 1},
      {KeepDestination, false, false, 1}, {KeepNewer, true, false, 1},     {KeepNewer, false, false, 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    store_.ClearRequests();
    common::TaskInfo t = LocalToYot(c.strategy);
    // A name per case, so an object put by one case cannot make another case's destination
    // present.
    t.DstObjectName = "case-" + std::to_string(i);
    if (c.present) PutDestination(t.DstObjectName);
    auto outcome = NewTask(t, 3);
    ASSERT_TRUE(outcome.has_value()) << i << ": " << outcome.error().Message();
    EXPECT_EQ(outcome->skipped, c.skipped) << i;
    EXPECT_EQ(Heads(), c.heads) << i;
    if (c.skipped) {
      EXPECT_EQ(outcome->task, nullptr);
      continue;
    }
    ASSERT_NE(outcome->task, nullptr);
    const Task& task = *outcome->task;
    // Only the strategies that HEAD learn about the destination, so dstExist and its time are set
    // only for a present object under those strategies.
    const bool seen = c.present && c.strategy != ForceOverwrite;
    EXPECT_EQ(task.dstExist, seen) << i;
    EXPECT_EQ(task.dstLastModifiedStr, seen ? "Mon, 02 Jan 2006 15:04:05 GMT" : "") << i;
    EXPECT_NE(task.yotClient, nullptr);
    EXPECT_NE(task.dataSource, nullptr);
    // The Task points at the caller's TaskInfo rather than a copy of it, so t must outlive it.
    EXPECT_EQ(task.taskInfo, &t);
    EXPECT_EQ(task.logID, 3u);
    EXPECT_FALSE(task.isFolder || task.forceQuit || task.realUpload);
    EXPECT_TRUE(task.uploadID.empty() && task.partEtags.empty() && task.failedMultipartInfo.empty());
  }
}

TEST_F(NewTaskTest, OnlyNotFoundOrForbiddenCountsAsAbsent) {
  struct Case {
    fakes::Fault fault;
    bool ok;
  };
  // A 404 or 403 on HEAD counts as absent and the task goes ahead. The three other faults are set
  // with Times(-1), and each makes NewTask fail with the existence-check error.
  const Case cases[] = {
      {fakes::Fault::Status(404, "NoSuchKey"), true},
      {fakes::Fault::Status(403, "AccessDenied"), true},  // a key that may write but not read
      {fakes::Fault::Status(500, "InternalError").Times(-1), false},
      {fakes::Fault::Status(400, "InvalidArgument").Times(-1), false},
      {fakes::Fault::Cut().Times(-1), false},
  };
  for (int32_t strategy : {KeepDestination, KeepNewer}) {
    for (const auto& c : cases) {
      testing::WorkerLogCapture log;
      // Faults are cleared for each case and after the loops, so no HEAD fault carries into the
      // next case or test.
      store_.ClearFaults();
      PutDestination("kept");
      store_.AddFault(fakes::Fault(c.fault).OnMethod("HEAD"));
      common::TaskInfo t = LocalToYot(strategy);
      t.DstObjectName = "kept";
      auto outcome = NewTask(t, 4);
      if (c.ok) {
        ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
        ASSERT_NE(outcome->task, nullptr);
        EXPECT_FALSE(outcome->skipped);
        EXPECT_FALSE(outcome->task->dstExist);
        continue;
      }
      ASSERT_FALSE(outcome.has_value()) << c.fault.status;
      EXPECT_TRUE(outcome.error().Message().starts_with("check yot object exist failed, err: "))
          << outcome.error().Message();
      EXPECT_TRUE(log.Contains("check yot object exist failed, err: "));
    }
  }
  store_.ClearFaults();
}

TEST_F(NewTaskTest, FolderObjectsHaveNoSource) {
  common::TaskInfo folder = LocalToYot(ForceOverwrite);
  folder.SrcObjectName = "dir/";
  folder.ObjectSize = 0;
  // A name ending in "/" with size 0 is a folder, and no data source is opened for it.
  auto outcome = NewTask(folder, 5);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
  EXPECT_TRUE(outcome->task->isFolder);
  EXPECT_EQ(outcome->task->dataSource, nullptr);

  testing::WorkerLogCapture log;
  folder.ObjectSize = 5;
  // A slash-ended name with a non-zero size is refused as a changed source, and its size is
  // logged.
  auto sized = NewTask(folder, 5);
  ASSERT_FALSE(sized.has_value());
  EXPECT_EQ(sized.error().Message(), "the source object information does not match, it may has changed");
  EXPECT_TRUE(log.Contains("[logid:5] the source object:dir/ ends with a slash, but size is: 5"));
}

TEST_F(NewTaskTest, SourceAndClientErrorsAreReturnedUnchanged) {
  common::TaskInfo missing = LocalToYot(ForceOverwrite);
  missing.SrcObjectName = (dir_ / "none").string();
  auto outcome = NewTask(missing, 6);
  ASSERT_FALSE(outcome.has_value());
  // The stat failure of the missing local file is returned as is.
  EXPECT_EQ(outcome.error().Message(), "stat " + missing.SrcObjectName + ": No such file or directory");

  common::TaskInfo unchecked = LocalToYot(ForceOverwrite);
  unchecked.SrcType = MigrateFromMockToYOT;
  unchecked.SrcAk = unchecked.SrcSk = unchecked.SrcBucketName = "x";
  // The mock type passes the checks that run here, but NewTask has no source for it.
  EXPECT_EQ(NewTask(unchecked, 6).error().Message(), "taskType: 16 not suppost");

  common::TaskInfo half_keys = LocalToYot(ForceOverwrite);
  half_keys.DstEndpoint = "other.endpoint.test";
  half_keys.DstSk.clear();
  // On another endpoint with no secret key the client cannot be built, and the client's own error
  // comes back.
  EXPECT_EQ(NewTask(half_keys, 6).error().Message(), "secretKey should not be empty");
}

TEST_F(NewTaskTest, LocalDestinations) {
  common::TaskInfo copy;
  copy.SrcType = MigrateFromFSToFS;
  // The source prefix, with its trailing slash, is cut from the file path, so the destination
  // becomes "/data/out/" plus "f.txt".
  copy.SrcPrefix = dir_.string() + "/";
  copy.SrcObjectName = (dir_ / "f.txt").string();
  copy.DstEndpoint = "FILESYSTEM";
  copy.DstPrefix = "/data/out/";
  completeTaskInfo(copy);
  auto outcome = NewTask(copy, 7);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
  // A local destination needs no yot client.
  EXPECT_EQ(outcome->task->yotClient, nullptr);
  EXPECT_NE(outcome->task->dataSource, nullptr);  // the source file was checked
  EXPECT_EQ(copy.DstObjectName, "/data/out/f.txt");

  common::TaskInfo escape = copy;
  escape.SrcObjectName = copy.SrcPrefix + "../../etc/cron.d/job";
  completeTaskInfo(escape);
  // "../../" climbs out of /data/out, so NewTask refuses the joined path.
  EXPECT_TRUE(NewTask(escape, 7).error().Message().starts_with("destination path: /data/out//../../etc/cron.d/job"));

  // The agent turns yot and local sources bound for a local path into their own directions.
  common::TaskInfo local_to_yot = copy;
  local_to_yot.SrcType = MigrateFromFSToYOT;
  // Local-to-yot with a FILESYSTEM destination is not a direction NewTask accepts.
  EXPECT_EQ(NewTask(local_to_yot, 7).error().Message(), "taskType: 13 not suppost");

  common::TaskInfo download;
  download.SrcType = MigrateFromYOTToFS;
  download.SrcAk = kAk;
  download.SrcSk = kSk;
  download.SrcEndpoint = store_.Endpoint();
  download.SrcBucketName = "dst";
  download.SrcObjectName = "kept";
  download.DstEndpoint = "FILESYSTEM";
  download.DstPrefix = "/data";
  completeTaskInfo(download);
  PutDestination("kept");
  // Takes the cached client for the same keys, endpoint and bucket, so its pointer can be compared
  // with the task's.
  auto client = getYotClient(kAk, kSk, store_.Endpoint(), "dst");
  auto yot_to_fs = NewTask(download, 8);
  // A yot-to-local copy reads through the source's client.
  ASSERT_TRUE(yot_to_fs.has_value()) << yot_to_fs.error().Message();
  EXPECT_EQ(yot_to_fs->task->yotClient, *client);
}

TEST(GetYotClientTest, OneClientPerKeysEndpointAndBucket) {
  testing::EnsureWorkerGlobals();
  auto a = getYotClient("ak1", "sk1", "127.0.0.1:1", "b1");
  auto again = getYotClient("ak1", "sk1", "127.0.0.1:1", "b1");
  auto other_bucket = getYotClient("ak1", "sk1", "127.0.0.1:1", "b2");
  auto other_key = getYotClient("ak1", "sk2", "127.0.0.1:1", "b1");
  ASSERT_TRUE(a && again && other_bucket && other_key);
  // The same four arguments return the same client, while a different bucket or secret key returns
  // another one.
  EXPECT_EQ(*a, *again);
  EXPECT_NE(*a, *other_bucket);
  EXPECT_NE(*a, *other_key);
  // Clients from the cache have redirects disabled.
  EXPECT_TRUE((*a)->GetNuvClientConfig()->RedirectDisabled);
  // An empty secret key is refused instead of returning a client.
  auto refused = getYotClient("ak1", "", "127.0.0.1:1", "b1");
  EXPECT_FALSE(refused.has_value());
}

}  // namespace
}  // namespace worker
