/*
 * Keeps bucket profiles and configuration documents in two maps guarded by one mutex. Each method
 * holds the lock for its whole body and returns copies, so callers never hold references into the
 * maps.
 */
#include "tests/fakes/yot/bucket_settings.h"

namespace fakes {

void BucketSettings::Created(const std::string& bucket, int64_t now, const std::string& tag_list) {
  std::lock_guard lock(mu_);
  // Any existing profile, including one SetType or SetForeign made, is left untouched.
  if (profiles_.count(bucket)) return;
  BucketProfile& profile = profiles_[bucket];
  profile.created = now;
  profile.tag_list = tag_list;
}

void BucketSettings::Forget(const std::string& bucket) {
  std::lock_guard lock(mu_);
  profiles_.erase(bucket);
  // Drops both maps' entries, so a bucket re-created later starts with defaults and no documents.
  documents_.erase(bucket);
}

BucketProfile BucketSettings::Profile(const std::string& bucket) const {
  std::lock_guard lock(mu_);
  const auto it = profiles_.find(bucket);
  return it == profiles_.end() ? BucketProfile{} : it->second;
}

void BucketSettings::SetType(const std::string& bucket, const std::string& type) {
  std::lock_guard lock(mu_);
  // operator[] creates a default profile when none exists.
  profiles_[bucket].type = type;
}

void BucketSettings::SetForeign(const std::string& bucket, const std::string& type) {
  std::lock_guard lock(mu_);
  profiles_[bucket].type = type;
  profiles_[bucket].foreign = true;
}

void BucketSettings::PutDocument(const std::string& bucket, const std::string& name,
                                 nlohmann::ordered_json doc) {
  std::lock_guard lock(mu_);
  documents_[bucket][name] = std::move(doc);
}

std::optional<nlohmann::ordered_json> BucketSettings::Document(const std::string& bucket,
                                                               const std::string& name) const {
  std::lock_guard lock(mu_);
  const auto b = documents_.find(bucket);
  if (b == documents_.end()) return std::nullopt;
  const auto d = b->second.find(name);
  if (d == b->second.end()) return std::nullopt;
  return d->second;
}

void BucketSettings::DeleteDocument(const std::string& bucket, const std::string& name) {
  std::lock_guard lock(mu_);
  const auto b = documents_.find(bucket);
  if (b != documents_.end()) b->second.erase(name);
}

std::vector<nlohmann::ordered_json> BucketSettings::Documents(const std::string& bucket,
                                                              const std::string& prefix) const {
  std::lock_guard lock(mu_);
  std::vector<nlohmann::ordered_json> docs;
  const auto b = documents_.find(bucket);
  if (b == documents_.end()) return docs;
  // Names sharing a prefix are contiguous in a std::map, so walking from lower_bound until a name
  // no longer starts with it visits them all. An empty prefix lists every document.
  for (auto it = b->second.lower_bound(prefix); it != b->second.end() && it->first.starts_with(prefix);
       ++it) {
    docs.push_back(it->second);
  }
  return docs;
}

}  // namespace fakes
