/*
 * Turns a platform answer into a service response. ParseResponse copies the status, request id and
 * debug id. For a failing answer it reads a bounded prefix of the body, closes it, and decodes a
 * JSON error document into the service error. An empty body yields a code derived from the status,
 * and an undecodable one yields fixed MalformedJSON fields. ReadJsonBody reads a successful body
 * to its end, closes it and parses its first JSON value.
 */
#include "nuv-sdk/nuv/nuv_response.h"

#include <array>
#include <sstream>

#include "nuv-sdk/nuv/nuv_error.h"

namespace nuv {

namespace {

// Reads the body up to limit bytes; a read error counts as its end.
std::string ReadUpTo(platform::http::ByteStream& body, size_t limit) {
  std::string out;
  std::array<char, 16384> buffer;
  // Each read asks for no more than the limit leaves, so out never exceeds limit: a limit of 20000
  // takes 16384 bytes, then 3616.
  while (out.size() < limit) {
    auto n = body.Read(buffer.data(), std::min(buffer.size(), limit - out.size()));
    if (!n || *n == 0) break;
    out.append(buffer.data(), *n);
  }
  return out;
}

std::string Lower(std::string s) {
  // Casting to unsigned char first keeps bytes above 127 from reaching tolower as negative values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The code an empty error body stands for.
std::string CodeOfStatus(int status, const std::string& status_text) {
  switch (status) {
    case 400: return "InvalidHTTPRequest";
    case 403: return "AccessDenied";
    case 412: return "PreconditionFailed";
    case 500: return "InternalError";
    default: break;
  }
  std::string code;
  std::istringstream words(status_text);
  std::string word;
  // Skips the leading word and joins the rest: "404 Not Found" gives "NotFound", and a bare number
  // gives an empty code.
  words >> word;  // the number
  while (words >> word) code += word;
  return code;
}

// Fills the fields the document names, keys matched without regard to case; false when a
// value has the wrong type.
bool DecodeErrorDocument(const nlohmann::json& doc, platform::ServiceErrorFields& fields) {
  // A JSON null document keeps the defaults unchanged.
  if (doc.is_null()) return true;
  if (!doc.is_object()) return false;
  for (const auto& [key, value] : doc.items()) {
    const std::string name = Lower(key);
    // Keys match in any case, so "Code" and "code" both fill fields.code, and the one read later
    // overwrites the other.
    std::string* text = name == "code" ? &fields.code
                        : name == "message" ? &fields.message
                        : name == "requestid" ? &fields.request_id
                        : nullptr;
    if (text != nullptr) {
      // A null value leaves the field as it was, while a number or object for a text field rejects
      // the whole document.
      if (value.is_null()) continue;
      if (!value.is_string()) return false;
      *text = value.get<std::string>();
    } else if (name == "statuscode") {
      if (value.is_null()) continue;
      // An integer statuscode replaces the HTTP status taken from the answer.
      if (!value.is_number_integer()) return false;
      fields.status_code = value.get<int>();
    }
  }
  return true;
}

// The first JSON value of text; what follows it is ignored.
platform::Result<nlohmann::json> FirstJsonValue(const std::string& text) {
  std::istringstream in(text);
  nlohmann::json doc;
  try {
    in >> doc;
  } catch (const nlohmann::json::exception& e) {
    return platform::Fail(e.what());
  }
  return doc;
}

}  // namespace

void NuvResponse::ParseResponse() {
  status_code_ = response_.StatusCode();
  status_text_ = response_.StatusText();
  request_id_ = response_.GetHeader("x-nuv-request-id");
  debug_id_ = response_.GetHeader("x-nuv-debug-id");
  if (!IsFail()) return;

  // These defaults come before decoding (no code, the status text as message, the header request
  // id and the HTTP status), and the document may override each of them.
  platform::ServiceErrorFields fields{"", status_text_, request_id_, status_code_};
  std::string body;
  if (auto* stream = response_.Body()) {
    body = ReadUpTo(*stream, kMaxErrorBodyBytes);
    // The error body is closed here even when only a prefix was read, so the caller gets no open
    // stream from a failed answer.
    stream->Close();
  }
  if (body.empty()) {
    fields.code = CodeOfStatus(status_code_, status_text_);
  } else {
    auto doc = FirstJsonValue(body);
    if (!doc || !DecodeErrorDocument(*doc, fields)) {
      // Invalid JSON or a wrongly typed field discards any fields already decoded and uses a fixed
      // MalformedJSON error instead.
      fields = {"MalformedJSON", "Service json error message decode failed", request_id_, status_code_};
    }
  }
  service_error_ = NewNuvServiceError(std::move(fields));
}

platform::Result<nlohmann::json> NuvResponse::ReadJsonBody() {
  auto* stream = response_.Body();
  // A missing body fails at once, without reading.
  if (stream == nullptr) return platform::Fail("unexpected end of JSON input");
  std::string text;
  std::array<char, 16384> buffer;
  for (;;) {
    auto n = stream->Read(buffer.data(), buffer.size());
    if (!n) {
      // The stream is closed on the failure path as well as after a full read, so the caller need
      // not close it.
      stream->Close();
      return platform::Fail(n.error());
    }
    if (*n == 0) break;
    text.append(buffer.data(), *n);
  }
  stream->Close();
  return FirstJsonValue(text);
}

}  // namespace nuv
