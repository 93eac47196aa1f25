/*
 * Builds TOS clients on the shared bucket store with the TOS4 V4 scheme and x-tos- headers, always
 * addressed by virtual host. It adds a restore call and an ACL read that parses JSON.
 * TransportSettings supplies options for the transport handed to New.
 */
#include "sourcesdk/tos_client.h"

#include "sourcesdk/store_setup.h"

namespace sourcesdk::tos {

platform::http::TransportOptions TransportSettings() {
  using std::chrono::seconds;
  platform::http::TransportOptions options;
  options.max_idle_conns = 1024;
  options.max_idle_conns_per_host = 1024;
  options.connect_timeout = seconds(10);
  options.tls_handshake_timeout = seconds(10);
  options.idle_conn_timeout = seconds(60);
  options.response_header_timeout = seconds(60);
  options.no_progress_timeout = seconds(30);
  options.tcp_keepalive_period = seconds(30);
  return options;
}

platform::Result<Client> Client::New(Config config,
                                     std::shared_ptr<platform::http::Transport> transport) {
  // Unlike S3 there is no default region, so an empty one fails before the store is built.
  if (config.region.empty()) return platform::Fail("tos client: region must not be empty");
  auto store = NewBucketStore(
      {"tos", "x-tos-", true}, config.access_key, config.secret_key, config.endpoint,
      std::move(transport),
      V4StoreSigner(V4Scheme::Tos(), {config.access_key, config.secret_key, config.region}));
  if (!store) return platform::Fail(std::move(store.error()));
  return Client(std::move(*store));
}

platform::Result<void> Client::RestoreObject(std::string_view bucket, std::string_view key) const {
  // POST ?restore with a JSON body that asks for one day at the Standard tier. Only success
  // matters, so the answer body is dropped.
  auto body = store().Call("POST", {bucket, key}, {{"restore", ""}}, "restore object",
                          {{"Content-Type", "application/json"}},
                          R"({"Days":1,"RestoreJobParameters":{"Tier":"Standard"}})");
  if (!body) return platform::Fail(std::move(body.error()));
  return {};
}

platform::Result<AccessControlPolicy> Client::GetObjectAcl(std::string_view bucket,
                                                           std::string_view key) const {
  // This takes the same GET ?acl path as the S3 client, but TOS answers in JSON.
  return store().GetAcl({bucket, key}, ParseJsonAccessControlPolicy);
}

}  // namespace sourcesdk::tos
