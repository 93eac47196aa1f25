/*
 * Prepares a transfer from the master's record. It decrypts the keys, completes the destination
 * name, checks the record, then builds the Task with its store client and data source. NewTask
 * runs checkTaskInfo first, which rejects empty key and name fields, so the decryption and
 * completion that fill them must come before it. NewTask may end early: with no task and true in
 * its second field when KeepDestination finds the object present, or with a task lacking any data
 * source for a folder.
 */
#include "mig_worker/transfer/task_prepare.h"

#include <algorithm>

#include "logging/workerlog/log.h"
#include "mig_worker/codes/tables.h"
#include "mig_worker/config/config.h"
#include "mig_worker/setup/static_init.h"
#include "mig_worker/sources/source_clients.h"
#include "mig_worker/sources/url_read.h"
#include "mig_worker/transfer/fs_destination.h"
#include "mig_worker/transfer/logged_task.h"
#include "nuv-sdk/services/yot/client.h"
#include "platform/ascii.h"
#include "platform/sprintf.h"
#include "utils/address_guard.h"
#include "utils/crypto_util/rsa.h"

namespace worker {

namespace {

constexpr std::string_view kFileSystem = common::kFileSystemProvider;

// Copies the bytes unchanged as text, for fields that arrive unencrypted.
std::string bytesText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Fills one plain key field; a failed decryption leaves it empty.
platform::Result<void> decryptInto(std::string& field, const std::vector<uint8_t>& ciphertext) {
  // The ciphertext is viewed in place as characters, not copied.
  auto plain = crypto_util::RsaDecrypt(std::string_view(reinterpret_cast<const char*>(ciphertext.data()), ciphertext.size()));
  if (!plain) {
    // Clearing on failure keeps no earlier value in the field; the error then ends the whole
    // decryption.
    field.clear();
    return platform::Fail(plain.error());
  }
  field = std::move(*plain);
  return {};
}

std::string_view withoutPrefix(std::string_view s, std::string_view prefix) {
  // Strips the prefix only when present, so "a/b" with prefix "x/" stays "a/b".
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// The destination is a local path when the endpoint, upper-cased, is "FILESYSTEM": so the
// agent types the task and so the client choice reads it. The checks that keep a local
// destination inside its prefix therefore take every spelling, while the name completion and
// the key checks beside them compare exactly, as the master spells the endpoint; the two
// comparisons stand side by side on purpose.
bool isFileSystemEndpoint(const std::string& endpoint) {
  return platform::AsciiUpper(endpoint) == kFileSystem;
}

// What the destination head found: absent, or present with its last-modified text.
struct DestinationState {
  bool exists = false;
  std::string lastModified;
};

// Only "not found" (404, and 403 from a key that may write but not read) means absent; any
// other failure is an error, so a strategy that keeps the destination never overwrites an
// object it could not see.
platform::Result<DestinationState> checkYotObjectExist(nuv::yot::Client& client, const std::string& bucket,
                                                       const std::string& object) {
  auto meta = client.GetObjectMeta(bucket, object);
  // Present: its LastModified text is kept for the strategy.
  if (meta) return DestinationState{true, meta->LastModified};
  const auto& fields = meta.error().ServiceFields();
  // An error without service fields falls through to the failure below, like any other status.
  if (fields && (fields->status_code == 404 || fields->status_code == 403)) return DestinationState{};
  workerlog::log::Logger.Warn("check yot object exist failed, err: %s", meta.error().Message());
  return platform::Fail(platform::Sprintf("check yot object exist failed, err: %s", meta.error().Message()));
}

}  // namespace

platform::Result<void> TransferTaskRsaDecrypt(common::TaskInfo& t) {
  if (t.EncryptionType == 0) {
    t.SrcAk = bytesText(t.SrcAkEncrypt);
    t.SrcSk = bytesText(t.SrcSkEncrypt);
    t.DstAk = bytesText(t.DstAkEncrypt);
    t.DstSk = bytesText(t.DstSkEncrypt);
    return {};
  }
  // A QARMO source's keys are copied as text even when encryption is on; only the destination keys
  // are decrypted.
  if (t.SrcType == MigrateFromQARMOToYOT) {
    t.SrcAk = bytesText(t.SrcAkEncrypt);
    t.SrcSk = bytesText(t.SrcSkEncrypt);
  } else {
    // An empty encrypted source key is skipped, and its plain field is left as it was.
    if (!t.SrcAkEncrypt.empty()) {
      if (auto r = decryptInto(t.SrcAk, t.SrcAkEncrypt); !r) return r;
    }
    if (!t.SrcSkEncrypt.empty()) {
      if (auto r = decryptInto(t.SrcSk, t.SrcSkEncrypt); !r) return r;
    }
    // The STS token is copied as text, never decrypted.
    if (!t.SrcStsTokenEncrypt.empty()) t.SrcStsToken = bytesText(t.SrcStsTokenEncrypt);
  }
  // A failure on DstAk returns before DstSk is tried.
  if (auto r = decryptInto(t.DstAk, t.DstAkEncrypt); !r) return r;
  return decryptInto(t.DstSk, t.DstSkEncrypt);
}

void completeTaskInfo(common::TaskInfo& t) {
  auto& log = workerlog::log::Logger;
  // The record is built for the log only when INFO is enabled.
  if (log.Enabled(workerlog::logcore::INFO)) log.Info("completeTaskInfo start,taskinfo: %+v", LoggedTaskInfo(t));
  // Trims whitespace, then slashes at both ends of the prefix, and drops the name's leading
  // slashes: prefix " /dst/ " with name "/a.txt" gives "dst/a.txt".
  if (!t.DstPrefix.empty() && t.DstPrefix != "/" && t.DstEndpoint != kFileSystem) {
    t.DstObjectName = std::string(platform::TrimAscii(platform::TrimAscii(t.DstPrefix), "/")) + "/" +
                      std::string(platform::TrimAsciiFront(t.DstObjectName, "/"));
  }
  // A local destination joins DstPrefix with the source name relative to SrcPrefix: "/data", "in/"
  // and "in/x.bin" give "/data/x.bin".
  if (t.DstEndpoint == kFileSystem) {
    t.DstObjectName = t.DstPrefix + "/" + std::string(withoutPrefix(t.SrcObjectName, t.SrcPrefix));
  }
  if (t.SrcType == MigrateFromFSToYOT) {
    // Overrides the prefix join above, but only when the source name lies under SrcPrefix;
    // otherwise the earlier name stands.
    if (t.SrcObjectName.starts_with(t.SrcPrefix)) {
      t.DstObjectName = t.DstPrefix + "/" + std::string(withoutPrefix(t.SrcObjectName, t.SrcPrefix));
    }
    log.Trace("srcObjectName:%s, SrcPrefix:%s, dstPreifx:%s, dstObjectName:%s", t.SrcObjectName, t.SrcPrefix,
              t.DstPrefix, t.DstObjectName);
  }
  // Inserts "bucket." before the first "cos": bucket "b1" with endpoint "x.cos.y" becomes
  // "x.b1.cos.y".
  if (t.SrcType == MigrateFromCOSToYOT && t.SrcEndpoint.find(t.SrcBucketName) == std::string::npos) {
    if (const size_t at = t.SrcEndpoint.find("cos"); at != std::string::npos) {
      t.SrcEndpoint.insert(at, t.SrcBucketName + ".");
    }
  }
}

platform::Result<void> checkTaskInfo(const common::TaskInfo& t) {
  // HTTP sources are checked by object URL, other sources by endpoint; the error text goes through
  // ScrubSourceUrl.
  if (Cfg.Worker.IsCheckInternalIP && t.SrcType != MigrateFromQARMOToYOT) {
    const std::string& target = t.SrcType == MigrateFromHTTPToYOT ? t.SrcObjectURL : t.SrcEndpoint;
    if (auto checked = utils::SSRFCheck(target); !checked) {
      return platform::Fail(ScrubSourceUrl(
          platform::Sprintf("check src endpoint: %s failed, err: %s", target, checked.error().Message()), target));
    }
  }
  if (isFileSystemEndpoint(t.DstEndpoint)) {
    if (auto inside = CheckFileSystemDestination(t); !inside) return inside;
  }
  if (t.SrcType == MigrateFromFSToYOT || t.SrcType == MigrateFromFSToFS) {
    if (auto whole = CheckLocalPathHasNoNul("source", t.SrcObjectName); !whole) return whole;
  }
  // These types need no key checks and end here with success.
  if (t.SrcType == MigrateFromYOTToYOT && t.DstEndpoint == kFileSystem) return {};
  if (t.SrcType == MigrateFromFSToYOT || t.SrcType == MigrateFromYOTToFS || t.SrcType == MigrateFromFSToFS) return {};
  if (t.SrcType != MigrateFromHTTPToYOT && t.SrcType != MigrateFromQARMOToYOT) {
    // Every other bucketed source needs both keys, a bucket and an object name.
    if (t.SrcAk.empty() || t.SrcSk.empty() || t.SrcBucketName.empty() || t.SrcObjectName.empty()) {
      return platform::Fail("source information error, please check again");
    }
  }
  // A destination needs both keys, a bucket, and a prefix or an object name.
  if (t.DstAk.empty() || t.DstSk.empty() || t.DstBucketName.empty() || (t.DstPrefix.empty() && t.DstObjectName.empty())) {
    return platform::Fail("destination information error, please check again");
  }
  // A record flagged ErrTask fails even when every field is present.
  if (t.ErrTask) return platform::Fail("wrong url to migrate, please check again");
  if (t.SrcType == MigrateFromKS3ToYOT && t.SrcStorageClass.empty()) {
    return platform::Fail("source information is missing storage class, please check again");
  }
  return {};
}

platform::Result<NewTaskOutcome> NewTask(common::TaskInfo& t, uint32_t logID) {
  auto& log = workerlog::log::Logger;
  // All checks run before any client is built.
  if (auto checked = checkTaskInfo(t); !checked) return platform::Fail(checked.error());

  auto task = std::make_unique<Task>();
  task->taskInfo = &t;
  task->logID = logID;
  // Every source read of this task waits on the process-wide memory gate.
  task->memoryGate = &DefaultHostMemoryGate();
  if (isFileSystemEndpoint(t.DstEndpoint)) {
    if (t.SrcType != MigrateFromYOTToFS && t.SrcType != MigrateFromFSToFS) {
      return platform::Fail(platform::Sprintf("taskType: %d not suppost", t.SrcType));
    }
    const bool folder = t.DstObjectName.ends_with('/');
    // The trailing slash is put back after CleanPath, so a folder name stays a folder name.
    t.DstObjectName = CleanPath(t.DstObjectName) + (folder ? "/" : "");
    if (t.SrcType == MigrateFromYOTToFS) {
      // YOT-to-FS uses the source keys and endpoint; FS-to-FS gets no client.
      auto client = getYotClient(t.SrcAk, t.SrcSk, t.SrcEndpoint, t.SrcBucketName);
      if (!client) return platform::Fail(client.error());
      task->yotClient = std::move(*client);
    }
  } else {
    auto client = getYotClient(t.DstAk, t.DstSk, t.DstEndpoint, t.DstBucketName);
    if (!client) return platform::Fail(client.error());
    task->yotClient = std::move(*client);
    // A failed head aborts the task, so a kept destination is never overwritten unseen.
    if (t.Strategy != ForceOverwrite) {
      auto destination = checkYotObjectExist(*task->yotClient, t.DstBucketName, t.DstObjectName);
      if (!destination) return platform::Fail(destination.error());
      task->dstExist = destination->exists;
      task->dstLastModifiedStr = destination->lastModified;
      if (task->dstExist && t.Strategy == KeepDestination) return NewTaskOutcome{nullptr, true};
    }
    log.Debug("[logid:%d] check task info finish", logID);
  }

  if (t.SrcObjectName.ends_with('/')) {
    // A slash-ended source with a nonzero size no longer matches its record.
    if (t.ObjectSize != 0) {
      log.Warn("[logid:%d] the source object:%s ends with a slash, but size is: %d", logID, t.SrcObjectName,
               t.ObjectSize);
      return platform::Fail("the source object information does not match, it may has changed");
    }
    // A folder gets no data source.
    task->isFolder = true;
    return NewTaskOutcome{std::move(task), false};
  }
  // The source adapter is built last, after the client and destination checks have passed.
  auto source = newDataSource(t, logID);
  if (!source) return platform::Fail(source.error());
  task->dataSource = std::move(*source);
  return NewTaskOutcome{std::move(task), false};
}

}  // namespace worker
