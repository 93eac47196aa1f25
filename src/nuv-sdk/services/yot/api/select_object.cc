/*
 * Runs a select on one object. The arguments' JSON becomes the POST body, SelectType goes into the
 * "type" query parameter, and the response is handed to the caller unread so its body can be
 * streamed.
 */
#include "nuv-sdk/services/yot/api/select_object.h"

#include "nuv-sdk/nuv/body.h"
#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/routing.h"

namespace nuv::yot::api {

platform::Result<SelectObjectResult> SelectObject(nuv::Client& client, const std::string& bucket,
                                                  const std::string& object,
                                                  const SelectObjectArgs& args,
                                                  const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return platform::Fail(named.error());
  auto body = NewBodyFromBytes(encodeJson(args));
  if (!body) return platform::Fail(body.error());
  NuvRequest request = newRequest("POST", getObjectUri(bucket, object));
  request.SetParam("select", "");
  request.SetParam("type", args.SelectType);
  request.SetBody(*body);
  // The response is allocated before sending so the stream it receives belongs to the result; if
  // the send fails, the response is destroyed with the result.
  SelectObjectResult result{std::make_unique<NuvResponse>()};
  if (auto sent = sendOperation(client, request, *result.Answer, context, bucket); !sent) {
    return platform::Fail(sent.error());
  }
  return result;
}

}  // namespace nuv::yot::api
