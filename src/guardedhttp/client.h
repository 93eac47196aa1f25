#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "guardedhttp/http_client.h"
#include "platform/error.h"
#include "platform/http/transport.h"
#include "utils/address_guard.h"

namespace guardedhttp {

// How hosts are vetted. Values outside these three admit no host.
enum class Mode : int {
  Add = 0,      // whitelisted hosts, and addresses that are not private
  Limit = 1,    // whitelisted hosts only
  Unlimit = 2,  // every host
};

// An HTTP client whose connections go only to hosts that pass its vetting rule. The rule is
// applied in the transport's dial step, to every new connection and to each address the host
// resolves to, so a redirect or a second DNS answer cannot lead elsewhere.
class Client : public HTTPClient {
 public:
  // Takes the client's transport, redirect switch and time limit; mode Add, empty whitelist.
  static std::unique_ptr<Client> FromHTTPClient(const PlainClient& client);
  explicit Client(ClientSettings settings);
  ~Client() override;

  // Mode, whitelist and resolver are set before the first request.
  void SetMode(Mode mode);
  Mode mode() const;
  void SetWhitelist(const std::vector<std::string>& hosts);
  std::vector<std::string> GetWhitelist() const;
  // Replaces the resolver of host names that do not pass by themselves.
  void SetLookupHost(utils::HostResolver resolver);

  // Puts the guarded dial step in front of the transport's own, once. A shared transport
  // dials through it for every client from then on, so prepare before anyone sends on it.
  void Prepare();
  platform::Result<platform::http::Response> Do(const platform::http::Request& request) override;

  bool isValidHost(std::string_view host) const;
  bool isInWhitelist(std::string_view host) const;
  // The addresses ("host:port", or as given) that a connection to `address` may dial.
  platform::Result<std::vector<std::string>> getValidAddrs(std::string_view address) const;

  struct Vetting;

 private:
  ClientSettings settings_;
  std::shared_ptr<Vetting> vetting_;
  std::unique_ptr<platform::http::Transport> owned_transport_;
  std::unique_ptr<PlainClient> http_client_;
  std::once_flag prepared_;
};

}  // namespace guardedhttp
