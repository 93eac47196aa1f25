#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/codes.h"
#include "common/redact.h"
#include "common/transfer_task.h"
#include "platform/record_fields.h"

namespace common {

// One transfer task as a worker receives it. The five plain key fields travel empty and
// are filled by the worker after decryption; the *Encrypt fields carry the bytes as the
// master sent them.
struct TaskInfo {
  TaskType Type = MigrationTaskType;
  int32_t SrcType = 0;
  std::string SrcAk;
  std::string SrcSk;
  std::string SrcStsToken;
  std::vector<uint8_t> SrcAkEncrypt;
  std::vector<uint8_t> SrcSkEncrypt;
  std::vector<uint8_t> SrcStsTokenEncrypt;
  std::string SrcEndpoint;
  std::string SrcBucketName;
  std::string SrcObjectName;
  std::string SrcRegion;
  std::string SrcStorageClass;
  std::string SrcPrefix;
  std::string DstAk;
  std::string DstSk;
  std::vector<uint8_t> DstAkEncrypt;
  std::vector<uint8_t> DstSkEncrypt;
  std::string DstEndpoint;
  std::string DstBucketName;
  std::string DstObjectName;
  std::string DstRegion;
  std::string DstPrefix;
  std::string DstStorageClass;
  std::string DstBucketStorageClass;
  std::string DstACL;
  int64_t EncryptionType = 0;
  std::string MigTaskInfoID;
  std::string TaskID;
  std::string UserID;
  int32_t Strategy = 0;
  std::string RequestID;
  int64_t ObjectSize = 0;
  std::string SrcObjectURL;
  bool ErrTask = false;

  // Dumps mask every key field and show the source URL without query and user.
  RECORD_FIELDS(Type, SrcType, (SrcAk, kMasked), (SrcSk, kMasked), (SrcStsToken, kMasked), (SrcAkEncrypt, kMasked),
                (SrcSkEncrypt, kMasked), (SrcStsTokenEncrypt, kMasked), SrcEndpoint, SrcBucketName, SrcObjectName,
                SrcRegion, SrcStorageClass, SrcPrefix, (DstAk, kMasked), (DstSk, kMasked), (DstAkEncrypt, kMasked),
                (DstSkEncrypt, kMasked), DstEndpoint, DstBucketName, DstObjectName, DstRegion, DstPrefix,
                DstStorageClass, DstBucketStorageClass, DstACL, EncryptionType, MigTaskInfoID, TaskID, UserID, Strategy,
                RequestID, ObjectSize, (SrcObjectURL, kRedactedUrl), ErrTask)
  RECORD_DUMPED_AS("common.TaskInfo")

  friend bool operator==(const TaskInfo&, const TaskInfo&) = default;
};

// The record a worker receives: the key fields as the master sent them, the plain key
// fields and RequestID empty.
TaskInfo toTranstask(const TransferTask& task);

}  // namespace common
