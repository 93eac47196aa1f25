/*
 * Builds the record a worker receives: migration-wide settings come from the task's prototype,
 * while per-object fields (source name, class, URL, size, error flag) come from the task itself.
 */
#include "common/task_info.h"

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
  // Taken from the task's DestinationName rather than from a prototype field.
  info.DstObjectName = task.DestinationName();
  info.EncryptionType = p.EncryptionType;
  info.DstPrefix = p.DstPrefix;
  info.MigTaskInfoID = p.MigTaskInfoID;
  // On the hand-out path GenTransferID runs just before this, so this is the id a worker later
  // reports its result under.
  info.TaskID = task.TaskID();
  info.UserID = p.UserID;
  info.Strategy = p.Strategy;
  info.ErrTask = task.ErrTask;
  return info;
}

}  // namespace common
