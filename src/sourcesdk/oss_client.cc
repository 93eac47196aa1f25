/*
 * OSS clients share one const BucketStore through a shared_ptr. Client builds the store, and
 * OpenBucket checks a name and hands out Bucket handles. Each handle keeps the store alive and
 * sends its bucket name with every key. Restore and ACL requests go through BucketStore::Call on a
 * sub-resource of the object.
 */
#include "sourcesdk/oss_client.h"

#include <algorithm>

#include "platform/ascii.h"
#include "sourcesdk/store_setup.h"

namespace sourcesdk::oss {

platform::Result<Client> Client::New(Config config,
                                     std::shared_ptr<platform::http::Transport> transport) {
  // OSS signs the object name as it is, not percent-encoded.
  auto store = NewBucketStore(
      {"oss", "x-oss-", true}, config.access_key, config.secret_key, config.endpoint,
      std::move(transport),
      V2StoreSigner(V2Scheme::Oss(), config.access_key, config.secret_key, ResourceKey::kRaw));
  if (!store) return platform::Fail(std::move(store.error()));
  // The shared_ptr lets Bucket handles outlive the Client that made them.
  return Client(std::make_shared<const BucketStore>(std::move(*store)));
}

platform::Result<Bucket> Client::OpenBucket(std::string_view name) const {
  const auto valid_char = [](char c) { return platform::IsAsciiLower(c) || platform::IsAsciiDigit(c) || c == '-'; };
  // Examples: "my-bucket" passes. "ab" is too short, "My-bucket" has an upper-case letter and
  // "-bucket" starts with a dash, so each of these fails before any request is sent.
  if (name.size() < 3 || name.size() > 63 || !std::ranges::all_of(name, valid_char) ||
      name.front() == '-' || name.back() == '-') {
    return platform::Fail("oss: bucket name \"" + std::string(name) + "\" is invalid");
  }
  return Bucket(store_, std::string(name));
}

platform::Result<ObjectHead> Bucket::GetObjectDetailedMeta(std::string_view key) const {
  return store_->Head({name_, key});
}

platform::Result<platform::http::Response> Bucket::GetObject(
    std::string_view key, const std::optional<std::string>& range) const {
  return store_->Get({name_, key}, range);
}

platform::Result<void> Bucket::RestoreObject(std::string_view key) const {
  // The restore parameter has an empty value, so the URL ends in "?restore" with no "=". The
  // answer body is discarded.
  auto body = store_->Call("POST", {name_, key}, {{"restore", ""}}, "restore object");
  if (!body) return platform::Fail(std::move(body.error()));
  return {};
}

platform::Result<std::string> Bucket::GetObjectACL(std::string_view key) const {
  auto body = store_->Call("GET", {name_, key}, {{"acl", ""}}, "get object acl");
  if (!body) return platform::Fail(std::move(body.error()));
  // The canned ACL text comes from ParseOssObjectAcl reading the answer body.
  return ParseOssObjectAcl(*body);
}

}  // namespace sourcesdk::oss
