/*
 * Sets up OBS clients: transport options with a longer no-progress timeout, and a store signed by
 * the shared V2 signer in its OBS scheme with percent-encoded keys.
 */
#include "sourcesdk/obs_client.h"

#include "sourcesdk/store_setup.h"

namespace sourcesdk::obs {

platform::http::TransportOptions TransportSettings() {
  platform::http::TransportOptions options;
  // A transfer is cut off after 300 seconds without progress; the other options keep their
  // defaults.
  options.no_progress_timeout = std::chrono::seconds(300);
  return options;
}

platform::Result<Client> Client::New(Config config,
                                     std::shared_ptr<platform::http::Transport> transport) {
  auto store = NewBucketStore(
      {"obs", "x-obs-", true}, config.access_key, config.secret_key, config.endpoint,
      std::move(transport),
      V2StoreSigner(V2Scheme::Obs(), config.access_key, config.secret_key, ResourceKey::kEncoded));
  if (!store) return platform::Fail(std::move(store.error()));
  return Client(std::move(*store));
}

}  // namespace sourcesdk::obs
