/*
 * Describes a select request as nested JSON documents, together with the streamed answer.
 * SelectObjectArgs wraps a SelectObjectRequest, which holds the expression and optional input,
 * output and progress sections. Each is written under the keys its NUV_JSON_FIELDS line lists, and
 * SelectObjectResult only owns the response.
 */
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/json_fields.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

// Absent members and maps are written as null.
struct SelectObjectInput {
  std::string CompressionType;
  // Settings under "csv" are passed through as string pairs; their keys and values are not checked
  // here.
  std::optional<std::map<std::string, std::string>> CsvParams;
  std::optional<std::map<std::string, std::string>> JsonParams;
  NUV_JSON_FIELDS(f("compressionType", self.CompressionType); f("csv", self.CsvParams);
                  f("json", self.JsonParams))
};

struct SelectObjectOutput {
  // A plain bool, so it is written even when false, unlike the optional sections.
  bool OutputHeader = false;
  std::optional<std::map<std::string, std::string>> CsvParams;
  std::optional<std::map<std::string, std::string>> JsonParams;
  NUV_JSON_FIELDS(f("outputHeader", self.OutputHeader); f("csv", self.CsvParams);
                  f("json", self.JsonParams))
};

struct SelectObjectProgress {
  bool Enabled = false;
  NUV_JSON_FIELDS(f("enabled", self.Enabled))
};

struct SelectObjectRequest {
  std::string Expression;
  std::string ExpressionType;
  std::optional<SelectObjectInput> InputSerialization;
  std::optional<SelectObjectOutput> OutputSerialization;
  std::optional<SelectObjectProgress> RequestProgress;
  NUV_JSON_FIELDS(f("expression", self.Expression); f("expressionType", self.ExpressionType);
                  f("inputSerialization", self.InputSerialization);
                  f("outputSerialization", self.OutputSerialization);
                  f("requestProgress", self.RequestProgress))
};

// SelectType goes in the query, never in the document.
struct SelectObjectArgs {
  std::string SelectType;
  std::optional<SelectObjectRequest> SelectRequest;
  NUV_JSON_FIELDS(f("selectRequest", self.SelectRequest))
};

// The select output as the store streams it; destroying the result closes the stream.
struct SelectObjectResult {
  // Null in a default-constructed or moved-from result, and Body() then gives nullptr.
  std::unique_ptr<NuvResponse> Answer;
  platform::http::ByteStream* Body() const { return Answer ? Answer->Body() : nullptr; }
};

platform::Result<SelectObjectResult> SelectObject(nuv::Client& client,
                                                                const std::string& bucket,
                                                                const std::string& object,
                                                                const SelectObjectArgs& args,
                                                                const YotContext& context);

}  // namespace nuv::yot::api
