// The task service's byte stream: framing into MessagePack messages, the request and reply
// shapes, and the records of the four methods.
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

#include "common/task_records.h"
#include "platform/rpc/frame_reader.h"
#include "platform/rpc/message.h"
#include "platform/rpc/record.h"
#include "tests/reliability/fuzz/fuzz_target.h"

namespace {

template <class R>
void Decode(const msgpack::object* object) {
  if (object == nullptr) return;
  R record;
  (void)platform::rpc::DecodeRecord(*object, record);
}

void DecodeMessage(const msgpack::object& message) {
  if (auto request = platform::rpc::ParseRequest(message)) {
    if (request->method == "TaskServer.GetTask") Decode<common::GetTaskRequest>(request->record);
    if (request->method == "TaskServer.CheckToken") Decode<common::CheckTokenRequest>(request->record);
    if (request->method == "TaskServer.NotifyTask") Decode<common::CompleteTaskRequest>(request->record);
    if (request->method == "TaskServer.RenewTask") Decode<common::RenewTaskRequest>(request->record);
  }
  if (auto reply = platform::rpc::ParseReply(message)) {
    Decode<common::GetTaskResponse>(reply->record);
    Decode<common::CheckTokenResponse>(reply->record);
    Decode<common::CompleteTaskResponse>(reply->record);
    Decode<common::RenewTaskResponse>(reply->record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input arrives with the handshake; the peer has closed, so the stream ends there.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  ::close(fds[1]);
  {
    platform::rpc::FrameReader reader(fds[0], std::string_view(reinterpret_cast<const char*>(data), size));
    for (;;) {
      auto message = reader.Next();
      if (!message) break;
      DecodeMessage(message->get());
    }
  }
  ::close(fds[0]);
  return 0;
}
