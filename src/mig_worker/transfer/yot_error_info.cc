/*
 * Turns a platform error into the worker's text, marking only service errors that carry their code
 * and message as serviceError.
 */
#include "mig_worker/transfer/yot_error_info.h"

namespace worker {

YotErrorInfo getYotErrorInfo(const platform::Error& err) {
  if (err.IsServiceError() && err.ServiceFields()) {
    return {true, "Code: " + err.ServiceFields()->code + ", Message: " + err.ServiceFields()->message};
  }
  if (err.IsClientError()) return {false, "message: " + err.Message()};
  return {false, err.Message()};
}

}  // namespace worker
