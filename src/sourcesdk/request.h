#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace sourcesdk {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// First value of a header, by case-insensitive name; empty when absent.
std::string_view FindHeader(const HeaderList& headers, std::string_view name);
bool HasHeader(const HeaderList& headers, std::string_view name);

// Where a client's requests go: scheme, host and optional port of a configured endpoint.
struct Endpoint {
  std::string scheme;  // "http" or "https"
  std::string host;    // without port
  std::string port;    // empty when the endpoint names none

  // host, or host:port when a port was named: the Host header and URL authority.
  std::string Authority() const;
  // True when the host is an IPv4 or IPv6 literal or "localhost", where no bucket can be
  // put in front of the host name.
  bool HostIsAddress() const;
};

// Reads "scheme://host[:port][/...]" or a bare "host[:port]"; a bare host gets default_scheme.
platform::Result<Endpoint> ParseEndpoint(std::string_view text, std::string_view default_scheme);

// One request as it is signed: the path already percent-encoded, the query as raw
// name/value pairs (a name without value is a sub-resource such as "acl").
struct Request {
  std::string method;
  Endpoint endpoint;
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> query;
  HeaderList headers;
  std::string body;  // sent with its length when not empty

  void SetHeader(std::string name, std::string value);
  // The query as sent: names and values percent-encoded, "name" alone when it has no value.
  std::string EncodedQuery() const;
  std::string Url() const;
};

}  // namespace sourcesdk
