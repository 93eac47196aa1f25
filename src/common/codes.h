#pragma once

#include <cstdint>
#include <string_view>

namespace common {

using TaskType = int32_t;
inline constexpr TaskType MigrationTaskType = 0;
// The number of task kinds: one pool and one quota record per kind.
inline constexpr TaskType TypeMax = 1;

using TaskStaus = int32_t;
inline constexpr TaskStaus TaskStatusSuccess = 0;  // finished
inline constexpr TaskStaus TaskStatusReady = 1;    // waiting in the queue
inline constexpr TaskStaus TaskStatusRunning = 2;  // handed out, lease running

using MigrationErrorCodeType = int32_t;
inline constexpr MigrationErrorCodeType CodeOK = 0;
inline constexpr MigrationErrorCodeType CodeTaskPoolFull = 450;
inline constexpr MigrationErrorCodeType CodeInvalidTaskType = 451;
inline constexpr MigrationErrorCodeType CodeTaskQuotaReached = 455;
inline constexpr MigrationErrorCodeType CodeInvalidTaskID = 459;

// Source types of a transfer task (`SrcType`).
inline constexpr int32_t MigrateFromCOSToYOT = 1;
inline constexpr int32_t MigrateFromOSSToYOT = 2;
inline constexpr int32_t MigrateFromOBSToYOT = 3;
inline constexpr int32_t MigrateFromKODOToYOT = 4;
inline constexpr int32_t MigrateFromFDSToYOT = 5;
inline constexpr int32_t MigrateFromS3ToYOT = 6;
inline constexpr int32_t MigrateFromKS3ToYOT = 7;
inline constexpr int32_t MigrateFromYOTToYOT = 8;
inline constexpr int32_t MigrateFromHTTPToYOT = 9;
inline constexpr int32_t MigrateFromTOSToYOT = 10;
inline constexpr int32_t MigrateFromYOTSHAREToYOT = 11;
inline constexpr int32_t MigrateFromQARMOToYOT = 12;
inline constexpr int32_t MigrateFromFSToYOT = 13;
inline constexpr int32_t MigrateFromYOTToFS = 14;
inline constexpr int32_t MigrateFromFSToFS = 15;

// The source provider of a local file-system migration, and the destination endpoint of one
// that copies into a local path.
inline constexpr std::string_view kFileSystemProvider = "FILESYSTEM";

// Status codes of the master's answers (`statusCode`).
inline constexpr int32_t AgentStatusOK = 1;
inline constexpr int32_t AgentUserNoTasks = 2;
inline constexpr int32_t AgentTaskNotExists = 3;
inline constexpr int32_t AgentTokenExpire = 4;

// The source type of a provider name ("cos", "S3", ...), matched upper-cased; 0 when unknown.
int32_t CloudType(std::string_view provider);

// The name of a pool result code, or empty text.
std::string_view StatusCodeMap(MigrationErrorCodeType code);

// The name of a master status code, or empty text.
std::string_view AgentStatusMap(int32_t code);

}  // namespace common
