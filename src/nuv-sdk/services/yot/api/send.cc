/*
 * Sends operation requests, with one optional second attempt to a backup endpoint. The client's
 * configuration decides the routing of each attempt. The request path is saved first because
 * routing rewrites it, and it is restored before the backup is routed. When a backup endpoint
 * exists, the caller's body is wrapped so the first send cannot close it, rewound for the resend,
 * and closed once when sendWithBackup returns by any path.
 */
#include "nuv-sdk/services/yot/api/send.h"

#include <functional>
#include <memory>

#include "nuv-sdk/services/yot/api/routing.h"

namespace nuv::yot::api {
namespace {

// Lends the body to one send without letting that send close it, so the backup resend can
// rewind and send the same bytes again.
class LentStream final : public platform::http::ByteStream {
 public:
  explicit LentStream(std::shared_ptr<platform::http::ByteStream> inner) : inner_(std::move(inner)) {}
  platform::Result<size_t> Read(char* dst, size_t n) override { return inner_->Read(dst, n); }
  platform::Result<void> Rewind() override { return inner_->Rewind(); }
  // Does nothing; CloseAtEnd in sendWithBackup closes the wrapped stream.
  void Close() override {}

 private:
  std::shared_ptr<platform::http::ByteStream> inner_;
};

// Every client error qualifies. A service error qualifies only for status 500, 502 or 503, or for
// 400 with code "Http400"; an error of any other kind does not.
bool qualifiesForBackup(const platform::Error& error) {
  if (error.IsClientError()) return true;
  if (!error.IsServiceError()) return false;
  const auto& fields = *error.ServiceFields();
  return fields.status_code == 500 || fields.status_code == 502 || fields.status_code == 503 ||
         (fields.status_code == 400 && fields.code == "Http400");
}

using SendStep = std::function<platform::Result<void>(NuvRequest&, NuvResponse&)>;

platform::Result<void> sendWithBackup(nuv::Client& client, NuvRequest& request,
                                      NuvResponse& response, const YotContext& context,
                                      const SendStep& send) {
  const auto config = client.GetNuvClientConfig();
  const std::string path = request.Uri();
  if (auto routed = setUriAndEndpoint(config->CnameEnabled, request, context, config->Endpoint);
      !routed) {
    return routed;
  }
  // Without a backup endpoint the body is neither wrapped nor closed here.
  if (config->BackupEndpoint.empty()) return send(request, response);

  const std::shared_ptr<platform::http::ByteStream> body = request.Body();
  // Its destructor runs on every return below, including the error returns, so the real body is
  // closed exactly once.
  struct CloseAtEnd {
    std::shared_ptr<platform::http::ByteStream> stream;
    ~CloseAtEnd() {
      if (stream) stream->Close();
    }
  } close_at_end{body};
  if (body) request.SetBody(std::make_shared<LentStream>(body));

  auto first = send(request, response);
  // A success, or a failure that does not qualify, is returned unchanged.
  if (first || !qualifiesForBackup(first.error())) return first;

  request.SetUri(path);
  if (auto routed = setUriAndEndpoint(config->CnameEnabled, request, context,
                                      config->BackupEndpoint);
      !routed) {
    return routed;
  }
  if (body) {
    if (auto rewound = body->Rewind(); !rewound) return platform::Fail(rewound.error());
  }
  // A fresh response, so nothing from the failed first answer carries into the second.
  response = NuvResponse();
  return send(request, response);
}

}  // namespace

platform::Result<void> SendRequest(nuv::Client& client, NuvRequest& request,
                                   NuvResponse& response, const YotContext& context) {
  return sendWithBackup(client, request, response, context,
                        [&client](NuvRequest& req, NuvResponse& resp) {
                          return client.SendRequest(req, resp);
                        });
}

platform::Result<void> SendRequestFromBytes(nuv::Client& client, NuvRequest& request,
                                            NuvResponse& response, const YotContext& context,
                                            std::string_view content) {
  return sendWithBackup(client, request, response, context,
                        [&client, content](NuvRequest& req, NuvResponse& resp) {
                          // content is a view captured by value, so the bytes it points at must
                          // stay alive until this call returns.
                          return client.SendRequestFromBytes(req, resp, content);
                        });
}

}  // namespace nuv::yot::api
