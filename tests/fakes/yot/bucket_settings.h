#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fakes {

// What the store keeps about a bucket beside its objects.
struct BucketProfile {
  int64_t created = 0;  // Unix seconds
  std::string location = "bj";
  std::string type = "normal";  // "namespace" for a namespace bucket
  // A bucket of another account: every request to it is refused with 403.
  bool foreign = false;
  std::string tag_list;  // "x-nuv-tag-list" of its creation
};

// Bucket profiles and configuration documents (one per sub-resource, replication rules one
// per rule id), safe for concurrent use.
class BucketSettings {
 public:
  // Records the bucket's creation unless it is known already.
  void Created(const std::string& bucket, int64_t now, const std::string& tag_list = "");
  void Forget(const std::string& bucket);
  // The bucket's profile; defaults for a bucket never recorded.
  BucketProfile Profile(const std::string& bucket) const;
  void SetType(const std::string& bucket, const std::string& type);
  void SetForeign(const std::string& bucket, const std::string& type);

  void PutDocument(const std::string& bucket, const std::string& name, nlohmann::ordered_json doc);
  std::optional<nlohmann::ordered_json> Document(const std::string& bucket,
                                                 const std::string& name) const;
  void DeleteDocument(const std::string& bucket, const std::string& name);
  // Documents whose names begin with `prefix`, in name order.
  std::vector<nlohmann::ordered_json> Documents(const std::string& bucket,
                                                const std::string& prefix) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, BucketProfile> profiles_;
  std::map<std::string, std::map<std::string, nlohmann::ordered_json>> documents_;
};

}  // namespace fakes
