/*
 * Lists a migration's local directory into slice files uploaded to a temporary bucket, and holds
 * the rules that parse exclusion patterns and check modification windows. FileSystemListLocal
 * decrypts the destination key pair, gets temporary upload credentials and a bucket client, then
 * runs the directory walk and a SliceWriter side by side: the walk pushes each escaped entry into
 * a bounded queue, and the writer drains it on its own thread. The listing's totals and the parsed
 * patterns are written onto the record under its TaskBuffer lock, where the master notification
 * later reads them.
 */
#include "agent/fs_list.h"

#include <thread>
#include <utility>

#include "agent/generator.h"
#include "agent/local_walk.h"
#include "agent/slice_file.h"
#include "agent/slice_writer.h"
#include "logging/agentlog/log.h"
#include "nuv-sdk/auth/credentials.h"
#include "nuv-sdk/services/yot/client.h"
#include "platform/query_escape.h"
#include "platform/sprintf.h"
#include "utils/crypto_util/rsa.h"
#include "utils/file_util.h"

namespace agent {
namespace {

using agentlog::log::Logger;

constexpr std::string_view kPatternSeparator = "=:=";

// Decrypts one key field into plain; emptied when it fails.
platform::Result<void> DecryptInto(const ByteField& encrypted, std::string& plain) {
  auto decrypted = crypto_util::RsaDecrypt(std::string_view(reinterpret_cast<const char*>(encrypted.data()), encrypted.size()));
  if (!decrypted) {
    plain.clear();
    return platform::Fail(decrypted.error());
  }
  plain = std::move(*decrypted);
  return {};
}

}  // namespace

// Splits on every separator and keeps empty pieces. For example, "a=:=b" gives {"a","b"}, "a=:="
// gives {"a",""}, and an empty config gives no patterns at all.
std::vector<std::string> SplitNotInclude(const std::string& config) {
  std::vector<std::string> patterns;
  if (config.empty()) return patterns;
  for (size_t start = 0;;) {
    const size_t at = config.find(kPatternSeparator, start);
    patterns.push_back(config.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + kPatternSeparator.size();
  }
  return patterns;
}

// Empty pieces from SplitNotInclude are skipped here, so a stray or trailing separator excludes
// nothing instead of matching every name.
bool HitNotInclude(const std::vector<std::string>& patterns, const std::string& name) {
  for (const auto& pattern : patterns) {
    if (!pattern.empty() && name.find(pattern) != std::string::npos) return true;
  }
  return false;
}

// With startTime 100 and endTime 200, an entry modified at 150 is listed, while ones modified at
// 100 or 200 are not. If either bound is 0 or below, the window check is off.
bool InTimeWindow(int64_t startTime, int64_t endTime, int64_t modified) {
  if (startTime <= 0 || endTime <= 0) return true;
  return startTime < modified && modified < endTime;
}

platform::Result<LocalListing> AgentGenerator::FileSystemListLocal(MigrationTaskInfo& record) {
  const std::string& id = record.TaskID;
  {
    // The plain keys are written under the record's buffer lock. A failure clears the field being
    // decrypted and ends the listing before anything is uploaded.
    std::lock_guard lock(record.TaskBuffer.Mu);
    if (auto ak = DecryptInto(record.DstAkEncrypt, record.DstAk); !ak) return platform::Fail(ak.error());
    if (auto sk = DecryptInto(record.DstSkEncrypt, record.DstSk); !sk) return platform::Fail(sk.error());
  }
  const std::optional<std::string> baseName = ListingBaseName(record);
  if (!baseName) {
    return platform::Fail(platform::Sprintf("the file system list name %q names no file in the data path",
                                            GenFileSystemLocalListFileName(record)));
  }
  const std::string basePath = *FileInMigrationDir(id, *baseName, cfg_.Agent.DataPath);

  // The files live in the migration's folder; the master knows the listing by its name in
  // the data path, the one its slices' object names start with.
  auto sts = generateTemporarySTSAndBucketName(record, *FileInDataPath(*baseName, cfg_.Agent.DataPath));
  // A failed STS request is only logged. The listing goes on with empty credentials, and the
  // failure then surfaces when the session credentials are made.
  if (!sts) {
    Logger.Error("[task:%s] fs task get STS info failed: %v", id, sts.error().Message());
    sts = TemporaryUploadSTS{};
  }
  auto client = nuv::yot::NewClient(sts->accessKeyId, sts->secretKey, cfg_.Agent.AgentTempBucketEndpoint);
  Logger.Trace("[task:%s] agent temp bucket endpoint:%s", id, cfg_.Agent.AgentTempBucketEndpoint);
  if (!client) {
    Logger.Error("[task:%s] fs task init upload YOT client failed: %v", id, client.error().Message());
    return platform::Fail(client.error());
  }
  // An empty key pair makes an unsigned client, which the session credentials below refuse.
  auto credentials = nuv::auth::NewSessionNuvCredentials(sts->accessKeyId, sts->secretKey, sts->sessionToken);
  if (!credentials) return platform::Fail(credentials.error());
  (*client)->GetNuvClientConfig()->Credentials = std::make_shared<nuv::auth::NuvCredentials>(std::move(*credentials));

  SliceWriterSettings settings{id, basePath, cfg_.Agent.FileSystemMaxCountPerfile, record.SrcObjectStartTime,
                               record.SrcObjectEndTime, SplitNotInclude(record.NotIncludeConfig)};
  {
    std::lock_guard lock(record.TaskBuffer.Mu);
    // The parsed patterns are stored on the record under the same lock that the notification's
    // readers take.
    record.NotIncludeSetting = settings.notInclude;
    // A repeated attempt reports the totals of its own listing only.
    record.FSListCheckPoint = {};
  }

  // The migration's folder must exist before the writer thread starts writing slice files under
  // basePath.
  if (auto made = utils::MakeDirectories(MigrationDir(id, cfg_.Agent.DataPath)); !made) {
    return platform::Fail(made.error());
  }

  // A bounded queue between the walk and the writer. Each visit returns Push's result to the walk.
  ListQueue queue(kListQueueSlots);
  SliceWriter writer(std::move(settings), **client, sts->bucket);
  platform::Result<void> written;
  // The writer runs on its own thread. The lambda captures written by reference, so written is
  // read only after the join.
  std::thread writerThread([&] { written = writer.Run(queue); });
  int64_t found = 0;
  int64_t unreadable = 0;
  // What cannot be read stays out of the listing, told at once: listing again would meet the
  // same entries, walk the whole tree and upload every slice again, pass after pass.
  WalkLocalTree(record.SrcPrefix, WalkVisitor{
                                      [&](const WalkedEntry& entry) {
                                        ++found;
                                        return queue.Push(LocalFileInfo{platform::QueryEscape(entry.path),
                                                                        entry.modified, entry.size});
                                      },
                                      [&](const std::string& error) {
                                        ++unreadable;
                                        Logger.Warn("[task:%s] fs task list local path %s err: %s", id,
                                                    record.SrcPrefix, error);
                                      },
                                  });
  // Closing the queue lets the writer's Run end once the queue is drained. Joining before reading
  // written or the totals keeps both from being read while the writer still sets them.
  queue.Close();
  writerThread.join();
  {
    std::lock_guard lock(record.TaskBuffer.Mu);
    // The totals are stored even when the writer failed, so FSListCheckPoint always reflects this
    // attempt.
    record.FSListCheckPoint = writer.totals();
  }

  LocalListing listing{writer.slices(), std::move(*client)};
  // On a writer failure the gathered slices are dropped and only the error is returned.
  if (!written) return platform::Fail(written.error());
  // An empty tree is only a warning: the empty listing is still returned and is notified like any
  // other.
  if (found == 0 && unreadable == 0) Logger.Warn("[task:%s] fs task list local path empty", id);
  return listing;
}

}  // namespace agent
