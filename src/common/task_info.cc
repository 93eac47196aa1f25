#include "common/task_info.h"

#include "common/redact.h"
#include "platform/sprintf.h"

namespace common {

TaskInfo toTranstask(const TransferTask& task) {
  const TaskPrototype& p = task.Prototype();
  TaskInfo info;
  info.Type = p.Type;
  info.SrcType = p.SrcType;
  info.SrcAkEncrypt = p.SrcAkEncrypt;
  info.SrcSkEncrypt = p.SrcSkEncrypt;
  info.SrcStsTokenEncrypt = p.SrcStsTokenEncrypt;
  info.SrcEndpoint = p.SrcEndpoint;
  info.SrcBucketName = p.SrcBucketName;
  info.SrcObjectName = task.SrcObjectName;
  info.SrcRegion = p.SrcRegion;
  info.SrcPrefix = p.SrcPrefix;
  info.SrcStorageClass = task.SrcStorageClass;
  info.SrcObjectURL = task.SrcObjectURL;
  info.ObjectSize = task.ObjectSize;
  info.DstAkEncrypt = p.DstAkEncrypt;
  info.DstSkEncrypt = p.DstSkEncrypt;
  info.DstEndpoint = p.DstEndpoint;
  info.DstRegion = p.DstRegion;
  info.DstBucketName = p.DstBucketName;
  info.DstStorageClass = p.DstStorageClass;
  info.DstBucketStorageClass = p.DstBucketStorageClass;
  info.DstACL = p.DstACL;
  info.DstObjectName = task.DestinationName();
  info.EncryptionType = p.EncryptionType;
  info.DstPrefix = p.DstPrefix;
  info.MigTaskInfoID = p.MigTaskInfoID;
  info.TaskID = task.TaskID();
  info.UserID = p.UserID;
  info.Strategy = p.Strategy;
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
