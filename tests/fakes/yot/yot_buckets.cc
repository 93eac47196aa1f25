/*
 * The fake store's state: bucket name to key to StoredObject, plus multipart uploads by id, all
 * guarded by one mutex. An upload opens with Initiate. BeginPart and EndPart count the part
 * uploads in progress, StorePart records each part, and Complete joins the listed parts into an
 * object while Abort drops them. Upload entries are never erased, so Upload and UploadIds still
 * report closed uploads. Where large buffers are replaced, the old ones are moved into locals
 * declared before the lock, so they are freed after it is released.
 */
#include "tests/fakes/yot/yot_buckets.h"

#include <algorithm>
#include <utility>

#include "tests/fakes/yot/v1_verifier.h"

namespace fakes {

const std::set<std::string> kStorageClasses = {"STANDARD",    "STANDARD_IA",  "COLD",
                                               "ARCHIVE",     "MAZ_STANDARD", "MAZ_STANDARD_IA"};
const std::set<std::string> kCannedAcls = {"private", "public-read", "public-read-write"};

void YotBuckets::AddBucket(const std::string& bucket) {
  std::lock_guard lock(mu_);
  // operator[] creates an empty bucket and leaves an existing one as it is.
  buckets_[bucket];
}

bool YotBuckets::HasBucket(const std::string& bucket) const {
  std::lock_guard lock(mu_);
  return buckets_.count(bucket) > 0;
}

bool YotBuckets::CreateBucket(const std::string& bucket) {
  std::lock_guard lock(mu_);
  return buckets_.try_emplace(bucket).second;
}

std::optional<StoreError> YotBuckets::RemoveBucket(const std::string& bucket) {
  std::lock_guard lock(mu_);
  const auto it = buckets_.find(bucket);
  if (it == buckets_.end()) return StoreError{404, "NoSuchBucket", "the bucket does not exist"};
  if (!it->second.empty()) return StoreError{409, "BucketNotEmpty", "the bucket holds objects"};
  buckets_.erase(it);
  return std::nullopt;
}

std::vector<std::string> YotBuckets::BucketNames() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const auto& [name, objects] : buckets_) names.push_back(name);
  return names;
}

std::optional<std::map<std::string, StoredObject>> YotBuckets::Objects(
    const std::string& bucket) const {
  std::lock_guard lock(mu_);
  const auto it = buckets_.find(bucket);
  if (it == buckets_.end()) return std::nullopt;
  // The caller gets a copy of the map taken under the lock.
  return it->second;
}

void YotBuckets::Put(const std::string& bucket, const std::string& key, StoredObject object) {
  std::lock_guard lock(mu_);
  std::swap(buckets_[bucket][key], object);  // the replaced object goes after the lock
}

std::optional<StoredObject> YotBuckets::Get(const std::string& bucket,
                                            const std::string& key) const {
  std::lock_guard lock(mu_);
  const auto b = buckets_.find(bucket);
  if (b == buckets_.end()) return std::nullopt;
  const auto o = b->second.find(key);
  if (o == b->second.end()) return std::nullopt;
  return o->second;
}

bool YotBuckets::Remove(const std::string& bucket, const std::string& key) {
  std::lock_guard lock(mu_);
  const auto b = buckets_.find(bucket);
  return b != buckets_.end() && b->second.erase(key) > 0;
}

std::string YotBuckets::Initiate(const std::string& bucket, const std::string& key,
                                 StoredObject attributes) {
  std::lock_guard lock(mu_);
  // The counter advances under the lock, so ids come out as "upload-1", "upload-2" and so on, and
  // none repeats.
  const std::string id = "upload-" + std::to_string(next_upload_++);
  UploadEntry& upload = uploads_[id];
  upload.info.status = UploadStatus::kOpen;
  upload.info.bucket = bucket;
  upload.info.key = key;
  upload.info.attributes = std::move(attributes);
  upload_order_.push_back(id);
  return id;
}

bool YotBuckets::BeginPart(const std::string& upload_id) {
  std::lock_guard lock(mu_);
  const auto it = uploads_.find(upload_id);
  if (it == uploads_.end() || it->second.info.status != UploadStatus::kOpen) return false;
  UploadEntry& upload = it->second;
  // Two BeginPart calls with no EndPart make in_flight 2 and the maximum 2. After one EndPart,
  // another BeginPart leaves the maximum at 2.
  upload.info.max_parts_in_flight = std::max(upload.info.max_parts_in_flight, ++upload.in_flight);
  return true;
}

void YotBuckets::EndPart(const std::string& upload_id) {
  std::lock_guard lock(mu_);
  const auto it = uploads_.find(upload_id);
  // The status is not checked, so a part that began before Complete or Abort still counts down.
  if (it != uploads_.end()) --it->second.in_flight;
}

std::optional<StoreError> YotBuckets::StorePart(const std::string& upload_id, int part_number,
                                                std::string data, const std::string& etag) {
  // The body is handed to the buffers before the lock is taken.
  auto shared = buffers_.Share(std::move(data));
  std::lock_guard lock(mu_);
  const auto it = uploads_.find(upload_id);
  if (it == uploads_.end() || it->second.info.status != UploadStatus::kOpen) {
    return StoreError{404, "NoSuchUpload", "the upload does not exist"};
  }
  // Storing a part number again replaces the earlier part, and the snapshot shows the newest ETag.
  it->second.parts[part_number] = Part{std::move(shared), etag};
  it->second.info.part_etags[part_number] = etag;
  return std::nullopt;
}

std::optional<StoreError> YotBuckets::Complete(
    const std::string& upload_id, const std::vector<std::pair<int, std::string>>& parts,
    std::map<std::string, std::string> user_meta, int64_t now, StoredObject& stored) {
  // What the completion replaces is released after the lock.
  StoredObject replaced;
  // Declared before the lock, like `replaced`, so the upload's part buffers are freed after mu_ is
  // released.
  std::map<int, Part> joined;
  std::lock_guard lock(mu_);
  const auto it = uploads_.find(upload_id);
  if (it == uploads_.end() || it->second.info.status != UploadStatus::kOpen) {
    return StoreError{404, "NoSuchUpload", "the upload does not exist"};
  }
  // The existence check comes first, so an unknown id gets 404 even with an empty list.
  if (parts.empty()) return StoreError{400, "InvalidRequest", "the part list is empty"};
  UploadEntry& upload = it->second;
  std::vector<std::shared_ptr<const std::string>> listed;
  std::string digests;
  int previous = 0;
  for (const auto& [number, etag] : parts) {
    // Because previous starts at 0, part numbers must be at least 1 and strictly rising: 1 then 3
    // passes, while 2 then 2 is refused.
    if (number <= previous) {
      return StoreError{400, "InvalidPartOrder", "parts must be listed in ascending order"};
    }
    previous = number;
    const auto part = upload.parts.find(number);
    // The listed ETag must equal the stored one exactly, with quotes already stripped by the
    // caller.
    if (part == upload.parts.end() || part->second.etag != etag) {
      return StoreError{400, "InvalidPart", "part " + std::to_string(number) + " does not match"};
    }
    listed.push_back(part->second.data);
    digests += part->second.etag;
  }
  stored = upload.info.attributes;
  stored.data = ObjectBytes(std::move(listed));
  // The MD5 is taken over the parts' hex ETag texts joined together, then "-" and the part count
  // is appended; two parts give "<hex>-2".
  stored.etag = Md5HexOf(digests) + "-" + std::to_string(parts.size());
  stored.user_meta = std::move(user_meta);
  stored.last_modified = now;
  // The store receives a copy, and `stored` stays filled in for the caller.
  replaced = std::exchange(buckets_[upload.info.bucket][upload.info.key], stored);
  upload.info.status = UploadStatus::kCompleted;
  // Every part is released, including those that were stored but not listed.
  joined.swap(upload.parts);
  return std::nullopt;
}

std::optional<StoreError> YotBuckets::Abort(const std::string& upload_id) {
  std::lock_guard lock(mu_);
  const auto it = uploads_.find(upload_id);
  if (it == uploads_.end() || it->second.info.status != UploadStatus::kOpen) {
    return StoreError{404, "NoSuchUpload", "the upload does not exist"};
  }
  it->second.info.status = UploadStatus::kAborted;
  // The entry stays, marked aborted, so later part, complete or abort calls get NoSuchUpload.
  it->second.parts.clear();
  return std::nullopt;
}

UploadSnapshot YotBuckets::Upload(const std::string& upload_id) const {
  std::lock_guard lock(mu_);
  const auto it = uploads_.find(upload_id);
  // An unknown id gives a snapshot with status kUnknown.
  return it == uploads_.end() ? UploadSnapshot{} : it->second.info;
}

std::vector<std::string> YotBuckets::UploadIds() const {
  std::lock_guard lock(mu_);
  return upload_order_;
}

}  // namespace fakes
