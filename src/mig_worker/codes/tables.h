#pragma once

// codes/: the worker's result codes, transfer directions and overwrite strategies, with the
// tables that name them. Uses no other folder of the worker.

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "common/codes.h"

namespace worker {

// Result code of one transfer: 1 success, 19 send again later, anything else a failure.
using WorkerErrorCodeType = int32_t;

inline constexpr WorkerErrorCodeType YOTOK = 1;
inline constexpr WorkerErrorCodeType YOTPutObjectError = 2;
inline constexpr WorkerErrorCodeType YOTNewBodyStreamError = 3;
inline constexpr WorkerErrorCodeType YOTInitMultipartUploadError = 4;
inline constexpr WorkerErrorCodeType YOTMultipartUploadError = 5;
inline constexpr WorkerErrorCodeType YotCompleteMultipartUploadError = 6;
inline constexpr WorkerErrorCodeType MaximumPartLimitExceeded = 7;
inline constexpr WorkerErrorCodeType GetObjectMetaError = 8;
inline constexpr WorkerErrorCodeType GetSrcObjectLastmodifiedError = 9;
inline constexpr WorkerErrorCodeType GetObjectError = 10;
inline constexpr WorkerErrorCodeType InitTaskInstanceError = 11;
inline constexpr WorkerErrorCodeType DestinationStorageClassError = 12;
inline constexpr WorkerErrorCodeType ContentLengthNotEqual = 13;
inline constexpr WorkerErrorCodeType GetDstObjectLastmodifiedError = 14;
inline constexpr WorkerErrorCodeType NotSupportUploadTypeError = 15;
inline constexpr WorkerErrorCodeType ObjectSizeOutOfRange = 16;
inline constexpr WorkerErrorCodeType YOTCheckObjectError = 17;
inline constexpr WorkerErrorCodeType YOTPutACLError = 18;
inline constexpr WorkerErrorCodeType OssArchiveUnfinished = 19;

// Transfer directions, the task's SrcType.
using common::MigrateFromCOSToYOT;
using common::MigrateFromFDSToYOT;
using common::MigrateFromFSToFS;
using common::MigrateFromFSToYOT;
using common::MigrateFromHTTPToYOT;
using common::MigrateFromKODOToYOT;
using common::MigrateFromKS3ToYOT;
using common::MigrateFromOBSToYOT;
using common::MigrateFromOSSToYOT;
using common::MigrateFromQARMOToYOT;
using common::MigrateFromS3ToYOT;
using common::MigrateFromTOSToYOT;
using common::MigrateFromYOTSHAREToYOT;
using common::MigrateFromYOTToFS;
using common::MigrateFromYOTToYOT;
// Has no source adapter, so such a task fails at set-up.
inline constexpr int32_t MigrateFromMockToYOT = 16;

// Overwrite strategies, the task's Strategy.
inline constexpr int32_t ForceOverwrite = 0;
inline constexpr int32_t KeepDestination = 1;
inline constexpr int32_t KeepNewer = 2;

using CodeTable = std::unordered_map<int32_t, std::string_view>;

extern const CodeTable WorkerErrorsMap;
extern const CodeTable DataSourceDataDestTypeMap;
extern const CodeTable StrategyTypeMap;

// The name of a code, or the empty text when the table has no row for it.
std::string_view Lookup(const CodeTable& table, int32_t code);

}  // namespace worker
