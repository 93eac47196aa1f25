#include <fcntl.h>
#include <unistd.h>

#include "nuv-sdk/services/yot/local_file.h"
#include "nuv-sdk/services/yot/client.h"

namespace nuv::yot {

platform::Result<void> Client::BasicGetObjectToFile(const std::string& bucket,
                                                    const std::string& object,
                                                    const std::string& filePath) {
  auto result = BasicGetObject(bucket, object);
  if (!result) return std::unexpected(result.error());
  LocalFile file(::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.fd() < 0) return std::unexpected(fileError("open", filePath));

  const int64_t length = result->Answer->HttpResponse().ContentLength();
  auto copied = result->Body() ? writeBodyAt(*result->Body(), length, file.fd(), 0, filePath)
                               : platform::Result<void>{};
  if (auto closed = file.Close(filePath); !closed && copied) copied = std::unexpected(closed.error());
  if (result->Body()) result->Body()->Close();
  if (!copied) ::unlink(filePath.c_str());
  return copied;
}

}  // namespace nuv::yot
