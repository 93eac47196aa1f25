/*
 * Turns the source services' answers into the structs of answers.h: error bodies in XML or JSON,
 * ACL documents, and the headers of a HEAD answer. XML elements and attributes are matched by
 * local name, so any namespace prefix is accepted. JSON members are matched ignoring case. A
 * missing element, member or header leaves its field empty rather than failing. Only an ACL answer
 * that fails to parse becomes a failure, while ParseErrorAnswer then returns empty fields.
 */
#include "sourcesdk/answers.h"

#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "platform/ascii.h"
#include "sourcesdk/encoding.h"

namespace sourcesdk {
namespace {

// The local part of an element name: "xsi:type" -> "type".
std::string_view LocalName(const char* name) {
  // The last colon counts, so "a:b:c" gives "c"; a name without one is returned whole.
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// Gives the first element child whose local name matches, or pugixml's null node; children and
// text of a null node are empty, so lookups can be chained without checks.
pugi::xml_node Child(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == name) return c;
  }
  return {};
}

std::string ChildText(pugi::xml_node node, std::string_view name) {
  return Child(node, name).text().get();
}

// The returned node belongs to doc, so the caller's document must outlive every use of it.
platform::Result<pugi::xml_node> ParseXmlRoot(pugi::xml_document& doc, std::string_view xml) {
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) return platform::Fail(std::string("malformed XML answer: ") + parsed.description());
  pugi::xml_node root = doc.document_element();
  if (!root) return platform::Fail("malformed XML answer: no root element");
  return root;
}

// Case-insensitive lookup of a JSON object member.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view name) {
  // Arrays, strings and null have no members, so MemberText on them gives an empty string.
  if (!object.is_object()) return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    // The first match in iteration order wins; nlohmann::json keeps object keys sorted, so with
    // both "Code" and "code" present, "Code" is found.
    if (platform::EqualsIgnoreCase(it.key(), name)) return &it.value();
  }
  return nullptr;
}

std::string MemberText(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = Member(object, name);
  if (value == nullptr) return {};
  if (value->is_string()) return value->get<std::string>();
  // A number comes back as its JSON text, e.g. 403 as "403"; booleans, objects and null give
  // empty.
  if (value->is_number()) return value->dump();
  return {};
}

std::optional<std::string> HeaderIfPresent(const platform::http::Headers& headers,
                                           std::string_view name) {
  // A header present with an empty value gives "" rather than nullopt, so presence stays visible.
  if (!headers.Has(name)) return std::nullopt;
  return headers.Get(name);
}

}  // namespace

platform::ServiceErrorFields ParseErrorAnswer(std::string_view body) {
  platform::ServiceErrorFields fields;
  // Leading whitespace is skipped to choose the format; a blank body, or one opening with neither
  // '<' nor '{', gives empty fields.
  const auto first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return fields;
  if (body[first] == '<') {
    pugi::xml_document doc;
    auto root = ParseXmlRoot(doc, body);
    if (!root) return fields;
    fields.code = ChildText(*root, "Code");
    fields.message = ChildText(*root, "Message");
    fields.request_id = ChildText(*root, "RequestId");
  } else if (body[first] == '{') {
    // With exceptions off, a malformed body gives a discarded value instead of throwing.
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) return fields;
    fields.code = MemberText(json, "Code");
    fields.message = MemberText(json, "Message");
    // Answers that carry only "error" still fill the message.
    if (fields.message.empty()) fields.message = MemberText(json, "error");
    fields.request_id = MemberText(json, "RequestId");
  }
  return fields;
}

ObjectHead ParseObjectHead(const platform::http::Headers& headers, std::string_view prefix) {
  ObjectHead head;
  head.cache_control = HeaderIfPresent(headers, "Cache-Control");
  head.content_disposition = HeaderIfPresent(headers, "Content-Disposition");
  head.content_type = HeaderIfPresent(headers, "Content-Type");
  head.content_md5 = HeaderIfPresent(headers, "Content-MD5");
  if (headers.Has("Content-Length")) {
    const std::string text = headers.Get("Content-Length");
    int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a non-negative number: "12abc" stops early, "-1" is rejected, and a
    // value too large for int64_t fails from_chars, leaving the length empty.
    if (ec == std::errc() && end == text.data() + text.size() && n >= 0) head.content_length = n;
  }
  head.last_modified = HeaderIfPresent(headers, "Last-Modified");
  if (head.last_modified) {
    // An unreadable date leaves last_modified_time empty while last_modified keeps the text.
    if (auto t = ParseHttpDate(*head.last_modified)) head.last_modified_time = *t;
  }
  const std::string p(prefix);
  head.storage_class = HeaderIfPresent(headers, p + "storage-class");
  head.restore = HeaderIfPresent(headers, p + "restore");
  const std::string meta = p + "meta-";
  for (const auto& [name, value] : headers.Entries()) {
    // The strict length test skips a bare "<prefix>meta-" with no name; the prefix matches in any
    // case, and "X-Amz-Meta-Color" with prefix "x-amz-" stores "Color".
    if (name.size() > meta.size() && platform::StartsWithIgnoreCase(name, meta)) {
      head.metadata.emplace_back(name.substr(meta.size()), value);
    }
  }
  head.headers = headers;
  return head;
}

platform::Result<AccessControlPolicy> ParseXmlAccessControlPolicy(std::string_view xml) {
  pugi::xml_document doc;
  auto root = ParseXmlRoot(doc, xml);
  if (!root) return platform::Fail(std::move(root.error()));
  AccessControlPolicy policy;
  const pugi::xml_node owner = Child(*root, "Owner");
  policy.owner_id = ChildText(owner, "ID");
  policy.owner_display_name = ChildText(owner, "DisplayName");
  // A missing AccessControlList yields no children, so the policy has zero grants; children other
  // than Grant are skipped.
  for (pugi::xml_node g : Child(*root, "AccessControlList").children()) {
    if (LocalName(g.name()) != "Grant") continue;
    Grant grant;
    const pugi::xml_node grantee = Child(g, "Grantee");
    // Both "xsi:type" and a bare "type" match; with several, the last one wins.
    for (pugi::xml_attribute a : grantee.attributes()) {
      if (LocalName(a.name()) == "type") grant.grantee_type = a.value();
    }
    grant.grantee_id = ChildText(grantee, "ID");
    grant.grantee_display_name = ChildText(grantee, "DisplayName");
    grant.grantee_uri = ChildText(grantee, "URI");
    grant.permission = ChildText(g, "Permission");
    policy.grants.push_back(std::move(grant));
  }
  return policy;
}

platform::Result<AccessControlPolicy> ParseJsonAccessControlPolicy(std::string_view json_text) {
  const nlohmann::json json = nlohmann::json::parse(json_text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return platform::Fail("malformed JSON answer");
  AccessControlPolicy policy;
  if (const nlohmann::json* owner = Member(json, "Owner")) {
    policy.owner_id = MemberText(*owner, "ID");
    policy.owner_display_name = MemberText(*owner, "DisplayName");
  }
  const nlohmann::json* grants = Member(json, "Grants");
  if (grants != nullptr && grants->is_array()) {
    // Each array entry adds a grant, even one that is not an object, whose fields then stay empty.
    for (const nlohmann::json& g : *grants) {
      Grant grant;
      if (const nlohmann::json* grantee = Member(g, "Grantee")) {
        grant.grantee_type = MemberText(*grantee, "Type");
        grant.grantee_id = MemberText(*grantee, "ID");
        grant.grantee_display_name = MemberText(*grantee, "DisplayName");
        grant.grantee_canned = MemberText(*grantee, "Canned");
      }
      grant.permission = MemberText(g, "Permission");
      policy.grants.push_back(std::move(grant));
    }
  }
  return policy;
}

platform::Result<std::string> ParseOssObjectAcl(std::string_view xml) {
  pugi::xml_document doc;
  auto root = ParseXmlRoot(doc, xml);
  if (!root) return platform::Fail(std::move(root.error()));
  // The text of the first Grant; an answer without one gives "" rather than a failure.
  return ChildText(Child(*root, "AccessControlList"), "Grant");
}

}  // namespace sourcesdk
