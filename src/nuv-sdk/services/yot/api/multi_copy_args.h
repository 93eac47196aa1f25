#pragma once

#include <string>

namespace nuv::yot::api {

// The optional settings of a parallel copy; given, they replace the source's storage class
// and set the tagging of the copy, also when empty.
struct MultiCopyObjectArgs {
  std::string StorageClass;
  std::string ObjectTagging;
  std::string TaggingDirective;
};

}  // namespace nuv::yot::api
