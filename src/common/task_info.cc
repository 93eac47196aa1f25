#include "common/task_info.h"

#include "common/redact.h"
#include "platform/sprintf.h"

namespace common {

TaskInfo toTranstask(const TransferTask& task) {
  TaskInfo info;
  info.Type = task.Type;
  info.SrcType = task.SrcType;
  info.SrcAkEncrypt = task.SrcAkEncrypt;
  info.SrcSkEncrypt = task.SrcSkEncrypt;
  info.SrcStsTokenEncrypt = task.SrcStsTokenEncrypt;
  info.SrcEndpoint = task.SrcEndpoint;
  info.SrcBucketName = task.SrcBucketName;
  info.SrcObjectName = task.SrcObjectName;
  info.SrcRegion = task.SrcRegion;
  info.SrcPrefix = task.SrcPrefix;
  info.SrcStorageClass = task.SrcStorageClass;
  info.SrcObjectURL = task.SrcObjectURL;
  info.ObjectSize = task.ObjectSize;
  info.DstAkEncrypt = task.DstAkEncrypt;
  info.DstSkEncrypt = task.DstSkEncrypt;
  info.DstEndpoint = task.DstEndpoint;
  info.DstRegion = task.DstRegion;
  info.DstBucketName = task.DstBucketName;
  info.DstStorageClass = task.DstStorageClass;
  info.DstBucketStorageClass = task.DstBucketStorageClass;
  info.DstACL = task.DstACL;
  info.DstObjectName = task.DstObjectName;
  info.EncryptionType = task.EncryptionType;
  info.DstPrefix = task.DstPrefix;
  info.MigTaskInfoID = task.MigTaskInfoID;
  info.TaskID = task.TaskID;
  info.UserID = task.UserID;
  info.Strategy = task.Strategy;
  info.ErrTask = task.ErrTask;
  return info;
}

void TaskInfo::GoFormat(platform::GoRecord& r) const {
  r.Type("common.TaskInfo");
  r.Field("Type", Type);
  r.Field("SrcType", SrcType);
  r.Field("SrcAk", MaskedKey(SrcAk.size()));
  r.Field("SrcSk", MaskedKey(SrcSk.size()));
  r.Field("SrcStsToken", MaskedKey(SrcStsToken.size()));
  r.Field("SrcAkEncrypt", MaskedKey(SrcAkEncrypt.size()));
  r.Field("SrcSkEncrypt", MaskedKey(SrcSkEncrypt.size()));
  r.Field("SrcStsTokenEncrypt", MaskedKey(SrcStsTokenEncrypt.size()));
  r.Field("SrcEndpoint", SrcEndpoint);
  r.Field("SrcBucketName", SrcBucketName);
  r.Field("SrcObjectName", SrcObjectName);
  r.Field("SrcRegion", SrcRegion);
  r.Field("SrcStorageClass", SrcStorageClass);
  r.Field("SrcPrefix", SrcPrefix);
  r.Field("DstAk", MaskedKey(DstAk.size()));
  r.Field("DstSk", MaskedKey(DstSk.size()));
  r.Field("DstAkEncrypt", MaskedKey(DstAkEncrypt.size()));
  r.Field("DstSkEncrypt", MaskedKey(DstSkEncrypt.size()));
  r.Field("DstEndpoint", DstEndpoint);
  r.Field("DstBucketName", DstBucketName);
  r.Field("DstObjectName", DstObjectName);
  r.Field("DstRegion", DstRegion);
  r.Field("DstPrefix", DstPrefix);
  r.Field("DstStorageClass", DstStorageClass);
  r.Field("DstBucketStorageClass", DstBucketStorageClass);
  r.Field("DstACL", DstACL);
  r.Field("EncryptionType", EncryptionType);
  r.Field("MigTaskInfoID", MigTaskInfoID);
  r.Field("TaskID", TaskID);
  r.Field("UserID", UserID);
  r.Field("Strategy", Strategy);
  r.Field("RequestID", RequestID);
  r.Field("ObjectSize", ObjectSize);
  r.Field("SrcObjectURL", RedactUrl(SrcObjectURL));
  r.Field("ErrTask", ErrTask);
}

}  // namespace common
