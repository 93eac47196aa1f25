/*
 * Fills the three tables that turn a numeric result code, transfer direction or overwrite strategy
 * into its upper-case name for the access log, and provides the lookup over them. Every value is a
 * string literal, so each view a table holds stays valid for the whole run.
 */
#include "mig_worker/codes/tables.h"

namespace worker {

// OssArchiveUnfinished (19) has no row here, so Lookup names it with the empty text.
const CodeTable WorkerErrorsMap = {
    {YOTOK, "YOT_OK"},
    {YOTPutObjectError, "YOT_PUT_OBJECT_ERROR"},
    {YOTNewBodyStreamError, "YOT_NEW_BODY_STREAM_ERROR"},
    {YOTInitMultipartUploadError, "YOT_INIT_MULTIPART_UPLOAD_ERROR"},
    {YOTMultipartUploadError, "YOT_MULTIPART_UPLOAD_ERROR"},
    {YotCompleteMultipartUploadError, "YOT_COMPLETE_MULTIPART_UPLOAD_ERROR"},
    {MaximumPartLimitExceeded, "MAXIMUM_PART_LIMIT_EXCEEDED"},
    {GetObjectMetaError, "GET_OBJECT_META_ERROR"},
    {GetSrcObjectLastmodifiedError, "GET_OBJECT_LASTMODIFIED_ERROR"},
    {GetObjectError, "GET_OBJECT_ERROR"},
    {InitTaskInstanceError, "INIT_TASK_INSTANCE_ERROR"},
    {DestinationStorageClassError, "DESTINATION_STORAGE_CLASS_ERROR"},
    {ContentLengthNotEqual, "CONTENT_LENGTH_NOT_EQUAL"},
    {GetDstObjectLastmodifiedError, "GET_DST_OBJECT_LASTMODIFIED_ERROR"},
    {NotSupportUploadTypeError, "NOT_SUPPORT_UPLOAD_TYPE_ERROR"},
    {ObjectSizeOutOfRange, "OBJECT_SIZE_OUT_OF_RANGE"},
    {YOTCheckObjectError, "YOT_CHECK_OBJECT_ERROR"},
    {YOTPutACLError, "YOT_PUT_ACL_ERROR"},
};

// The two filesystem directions are named FILESYSTEM in full rather than FS. If a key were
// repeated in this initializer list, only its first row would be kept.
const CodeTable DataSourceDataDestTypeMap = {
    {MigrateFromCOSToYOT, "MIGRATE_FROM_COS_TO_YOT"},
    {MigrateFromOSSToYOT, "MIGRATE_FROM_OSS_TO_YOT"},
    {MigrateFromOBSToYOT, "MIGRATE_FROM_OBS_TO_YOT"},
    {MigrateFromKODOToYOT, "MIGRATE_FROM_KODO_TO_YOT"},
    {MigrateFromFDSToYOT, "MIGRATE_FROM_FDS_TO_YOT"},
    {MigrateFromS3ToYOT, "MIGRATE_FROM_S3_TO_YOT"},
    {MigrateFromKS3ToYOT, "MIGRATE_FROM_KS3_TO_YOT"},
    {MigrateFromYOTToYOT, "MIGRATE_FROM_YOT_TO_YOT"},
    {MigrateFromHTTPToYOT, "MIGRATE_FROM_HTTP_TO_YOT"},
    {MigrateFromTOSToYOT, "MIGRATE_FROM_TOS_TO_YOT"},
    {MigrateFromYOTSHAREToYOT, "MIGRATE_FROM_YOTSHARE_TO_YOT"},
    {MigrateFromQARMOToYOT, "MIGRATE_FROM_QARMO_TO_YOT"},
    {MigrateFromFSToYOT, "MIGRATE_FROM_FILESYSTEM_TO_YOT"},
    {MigrateFromYOTToFS, "MIGRATE_FROM_YOT_TO_FILESYSTEM"},
    {MigrateFromFSToFS, "MIGRATE_FROM_FILESYSTEM_TO_FILESYSTEM"},
};

const CodeTable StrategyTypeMap = {
    {ForceOverwrite, "FORCE_OVERWRITE"},
    {KeepDestination, "KEEP_DESTINATION"},
    {KeepNewer, "KEEP_NEWER"},
};

// A code with no row yields an empty view rather than an error. Callers that print the result
// therefore show nothing for an unknown code.
std::string_view Lookup(const CodeTable& table, int32_t code) {
  auto it = table.find(code);
  return it == table.end() ? std::string_view() : it->second;
}

}  // namespace worker
