/*
 * Defines the value tables that request code checks arguments against; only membership is tested,
 * as applySymlinkArgs does with count on the storage class map.
 */
#include "nuv-sdk/services/yot/api/tables.h"

namespace nuv::yot::api {

const std::map<std::string, int> VALID_STORAGE_CLASS_TYPE = {
    {"STANDARD", 0},     {"STANDARD_IA", 1},     {"COLD", 2},
    {"ARCHIVE", 3},      {"MAZ_STANDARD", 4},    {"MAZ_STANDARD_IA", 5}};

const std::set<std::string> VALID_RESTORE_TIER = {"Standard", "Expedited"};

const std::set<std::string> VALID_FORBID_OVERWRITE = {"true", "false"};

const std::set<std::string> GET_OBJECT_ALLOWED_RESPONSE_HEADERS = {
    "ContentDisposition", "ContentType",  "ContentLanguage",
    "Expires",            "CacheControl", "ContentEncoding"};

// Built at static initialization from a constexpr constant: ".cdn." + "nuvyot.com" gives
// ".cdn.nuvyot.com".
const std::vector<std::string> DEFAULT_CNAME_LIKE_LIST = {std::string(".cdn.") + YOT_SERVICE_DOMAIN};

const std::set<std::string> VALID_CANNED_ACL = {"private", "public-read", "public-read-write"};

}  // namespace nuv::yot::api
