#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace nuv::yot::api {

// The store's service domain: two host labels; regional hosts are "<region>." before it.
inline constexpr const char* YOT_SERVICE_DOMAIN = "nuvyot.com";
// The endpoint of a client configured with none.
inline constexpr const char* DEFAULT_ENDPOINT = "bj.nuvyot.com";

inline constexpr int64_t THRESHOLD_100_CONTINUE = 1048576;
inline constexpr int64_t TRAFFIC_LIMIT_MIN = 819200;
inline constexpr int64_t TRAFFIC_LIMIT_MAX = 838860800;

// Storage classes the "x-nuv-storage-class" header may carry (used as a set).
extern const std::map<std::string, int> VALID_STORAGE_CLASS_TYPE;
extern const std::set<std::string> VALID_RESTORE_TIER;
extern const std::set<std::string> VALID_FORBID_OVERWRITE;
// Answer-header overrides a ranged get may ask for, each sent as "response" + name.
extern const std::set<std::string> GET_OBJECT_ALLOWED_RESPONSE_HEADERS;
// Host-name suffixes of endpoints that are custom domains.
extern const std::vector<std::string> DEFAULT_CNAME_LIKE_LIST;
// "private", "public-read", "public-read-write".
extern const std::set<std::string> VALID_CANNED_ACL;

}  // namespace nuv::yot::api
