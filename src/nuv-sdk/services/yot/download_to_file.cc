/*
 * Downloads an object and writes its body into a staged local file. The file is committed only
 * when the whole body was written and the write succeeded.
 */
#include "nuv-sdk/services/yot/local_file.h"
#include "nuv-sdk/services/yot/client.h"
#include "utils/staged_file.h"

namespace nuv::yot {

platform::Result<void> Client::BasicGetObjectToFile(const std::string& bucket,
                                                    const std::string& object,
                                                    const std::string& filePath) {
  auto result = BasicGetObject(bucket, object);
  if (!result) return platform::Fail(result.error());
  auto file = utils::StagedFile::Create(filePath, 0644);
  if (!file) return platform::Fail(file.error());

  // This length drives writeBodyAt. A negative value makes it copy until the stream ends;
  // otherwise a body that ends early is an error.
  const int64_t length = result->Answer->HttpResponse().ContentLength();
  // When there is no body, nothing is written and the file is still committed, leaving it empty.
  auto copied = result->Body() ? writeBodyAt(*result->Body(), length, file->fd(), 0, filePath)
                               : platform::Result<void>{};
  if (copied) copied = file->Commit();
  return copied;
}

}  // namespace nuv::yot
