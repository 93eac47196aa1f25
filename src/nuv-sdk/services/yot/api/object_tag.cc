#include "nuv-sdk/services/yot/api/object_tag.h"

namespace nuv::yot::api {

platform::Result<nlohmann::json> ParseObjectTagResult(std::string_view raw) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(raw);
  } catch (const nlohmann::json::exception& e) {
    return platform::Fail(e.what());
  }
  if (!doc.is_object() || !doc.contains("tagSet") || !doc["tagSet"].is_array() ||
      doc["tagSet"].empty()) {
    return platform::Fail("decode tagSet error");
  }
  const nlohmann::json& first = doc["tagSet"][0];
  if (!first.is_object()) return platform::Fail("decode tagInfo error");
  if (!first.contains("tagInfo") || !first["tagInfo"].is_object()) {
    return platform::Fail("decode tags error");
  }
  return first["tagInfo"];
}

}  // namespace nuv::yot::api
