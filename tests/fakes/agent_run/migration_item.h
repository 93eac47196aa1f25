#pragma once

// A migration task item as the master lists it, for scripting the fake master.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace fakes {

// A URL-list migration ("HTTP" source) into a yot bucket, running, with no daily window
// (the whole day), starting at the first slice; destination keys as the master sends them.
struct HttpMigration {
  std::string taskId;
  std::string name;
  int64_t totalCount = 0;
  std::string sliceName;
  std::string sliceUrl;
  std::string dstEndpoint;
  std::string dstBucket;
  std::string dstAkEncrypt;  // Base64 ciphertext
  std::string dstSkEncrypt;
  std::string dstPrefix;
  int strategy = 0;  // FORCE_OVERWRITE
};

// A local file-system migration ("FILESYSTEM" source) of srcPrefix into a yot bucket, under
// the prefix "backup", running the whole day, not listed yet.
struct FileSystemMigration {
  std::string taskId;
  std::string srcPrefix;
  std::string dstEndpoint;
  std::string dstBucket;
  std::string dstAkEncrypt;  // Base64 ciphertext
  std::string dstSkEncrypt;
  std::string notInclude;  // exclusion patterns joined by "=:="
};

nlohmann::ordered_json MigrationItem(const HttpMigration& m);
nlohmann::ordered_json MigrationItem(const FileSystemMigration& m);

}  // namespace fakes
