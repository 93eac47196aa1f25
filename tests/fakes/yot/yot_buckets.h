#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/yot/body_buffers.h"
#include "tests/fakes/yot/object_bytes.h"

namespace fakes {

// The storage classes and canned ACLs the store accepts.
extern const std::set<std::string> kStorageClasses;
extern const std::set<std::string> kCannedAcls;

// One stored object with what the store keeps beside its bytes.
struct StoredObject {
  ObjectBytes data;
  std::string content_type = "application/octet-stream";
  std::string storage_class = "STANDARD";
  std::string acl = "private";
  std::string etag;  // without quotes
  std::string cache_control;
  std::string content_disposition;
  std::string content_encoding;
  std::string expires;
  std::string restore;  // "x-nuv-restore" of an archived object being restored
  std::string object_type;  // "x-nuv-object-type": "Appendable", "Symlink" or empty
  std::string symlink_target;  // of a symbolic link: the target object
  std::string symlink_bucket;  // and its bucket, when it is another one
  std::map<std::string, std::string> tags;
  std::map<std::string, std::string> user_meta;  // keys in lower case
  int64_t last_modified = 0;                     // Unix seconds
};

// A refusal of the store, answered in the service's JSON error form.
struct StoreError {
  int status;
  std::string code;
  std::string message;
};

enum class UploadStatus { kUnknown, kOpen, kCompleted, kAborted };

// What a test can read back about one multipart upload.
struct UploadSnapshot {
  UploadStatus status = UploadStatus::kUnknown;
  std::string bucket;
  std::string key;
  StoredObject attributes;  // as set at initiation
  std::map<int, std::string> part_etags;
  int max_parts_in_flight = 0;  // the most part uploads that were in progress at once
};

// The buckets, objects and multipart uploads of the fake store, safe for concurrent use.
// Part bodies and the objects joined from them live in buffers of `buffers`.
class YotBuckets {
 public:
  explicit YotBuckets(BodyBuffers& buffers) : buffers_(buffers) {}

  void AddBucket(const std::string& bucket);
  bool HasBucket(const std::string& bucket) const;
  // False when the bucket exists already.
  bool CreateBucket(const std::string& bucket);
  // Refuses a missing or non-empty bucket.
  std::optional<StoreError> RemoveBucket(const std::string& bucket);
  std::vector<std::string> BucketNames() const;
  // The bucket's objects by key; none when there is no such bucket.
  std::optional<std::map<std::string, StoredObject>> Objects(const std::string& bucket) const;

  void Put(const std::string& bucket, const std::string& key, StoredObject object);
  std::optional<StoredObject> Get(const std::string& bucket, const std::string& key) const;
  // False when there was no such object.
  bool Remove(const std::string& bucket, const std::string& key);

  std::string Initiate(const std::string& bucket, const std::string& key, StoredObject attributes);
  // Marks a part upload of `upload_id` as in progress; false when no such upload is open.
  bool BeginPart(const std::string& upload_id);
  void EndPart(const std::string& upload_id);
  std::optional<StoreError> StorePart(const std::string& upload_id, int part_number,
                                      std::string data, const std::string& etag);
  // Joins the listed parts into the upload's object; the object is returned in `stored`.
  std::optional<StoreError> Complete(const std::string& upload_id,
                                     const std::vector<std::pair<int, std::string>>& parts,
                                     std::map<std::string, std::string> user_meta,
                                     int64_t now, StoredObject& stored);
  std::optional<StoreError> Abort(const std::string& upload_id);
  UploadSnapshot Upload(const std::string& upload_id) const;
  // Ids of every upload ever initiated, oldest first.
  std::vector<std::string> UploadIds() const;

 private:
  struct Part {
    std::shared_ptr<const std::string> data;
    std::string etag;
  };
  struct UploadEntry {
    UploadSnapshot info;
    std::map<int, Part> parts;
    int in_flight = 0;
  };

  BodyBuffers& buffers_;
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, StoredObject>> buckets_;
  std::map<std::string, UploadEntry> uploads_;
  std::vector<std::string> upload_order_;
  uint64_t next_upload_ = 1;
};

}  // namespace fakes
