#pragma once

// The records and rules of the local file-system listing: which entries a listing leaves out,
// and what it hands back once its slices are in the temporary bucket.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nuv::yot {
class Client;
}

namespace agent {

// One listed entry, as the slice writer takes it from the walk.
struct LocalFileInfo {
  std::string Name;          // the query-escaped full path as walked
  int64_t LastModified = 0;  // Unix seconds
  int64_t Size = 0;
};

// One uploaded slice.
struct FetchInfo {
  std::string FetchURL;  // presigned GET; never logged with its query
  std::string FileName;  // its object name in the temporary bucket
};

// What a successful listing hands on to the notification.
struct LocalListing {
  std::vector<FetchInfo> slices;
  std::shared_ptr<nuv::yot::Client> client;  // of the temporary bucket
};

// The temporary upload credentials the master hands out for one listing.
struct TemporaryUploadSTS {
  std::string bucket;
  std::string accessKeyId;
  std::string secretKey;
  std::string sessionToken;
};

// The patterns of notIncludeConfig, joined by "=:="; none for an empty text.
std::vector<std::string> SplitNotInclude(const std::string& config);
// Whether a non-empty pattern occurs anywhere in name (the escaped path, so "/" reads %2F).
bool HitNotInclude(const std::vector<std::string>& patterns, const std::string& name);
// The modification-time window of a migration: with both bounds above 0 an entry is listed
// only when it was modified strictly between them; otherwise every entry is.
bool InTimeWindow(int64_t startTime, int64_t endTime, int64_t modified);

}  // namespace agent
