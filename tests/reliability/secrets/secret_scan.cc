#include "tests/reliability/secrets/secret_scan.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common/redact.h"
#include "platform/query_escape.h"
#include "tests/fakes/master/fake_master.h"

namespace reliability {
namespace {

constexpr size_t kMinSecretBytes = 4;
constexpr size_t kMinQueryValueBytes = 8;

// A report names each failed object of a URL list by the URL the master listed, query
// included: that goes back to the service that handed it out and is no leak, so the names
// are left out. Everything else of the report (error texts above all) is searched.
std::string WithoutFailedObjectNames(const std::string& body) {
  auto doc = nlohmann::ordered_json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("taskUpdateInfo")) return body;
  auto& items = doc["taskUpdateInfo"];
  if (!items.is_array()) return body;
  for (auto& item : items) {
    if (!item.is_object() || !item.contains("failedTasks") || !item["failedTasks"].is_array()) continue;
    for (auto& failed : item["failedTasks"]) {
      if (failed.is_object() && failed.contains("objectName")) failed["objectName"] = "";
    }
  }
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

SecretScan& SecretScan::Secret(std::string label, std::string value) {
  if (value.size() < kMinSecretBytes) return *this;
  Needle needle{std::move(label), {value}};
  const std::string escaped = platform::QueryEscape(value);
  if (escaped != value) needle.forms.push_back(escaped);
  needles_.push_back(std::move(needle));
  return *this;
}

SecretScan& SecretScan::UrlQuery(std::string_view url) {
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return *this;
  std::string_view query = url.substr(question + 1);
  query = query.substr(0, query.find('#'));
  // The label names the URL without its user information, which may be a secret too.
  const std::string label = "query of " + common::RedactUrl(url);
  Secret(label, std::string(query));
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.size() - eq - 1 >= kMinQueryValueBytes) {
      const std::string_view value = pair.substr(eq + 1);
      auto plain = platform::QueryUnescape(value);
      Secret(label + " parameter " + std::string(pair.substr(0, eq)), plain ? *plain : std::string(value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return *this;
}

// Every form of every needle, grouped by length and keyed by a rolling hash of its bytes, so
// that one pass over a text per distinct length finds them all: a load run leaves megabytes
// of logs behind and hands over ten thousand URL queries. A bitmap of the hashes keeps most
// positions away from the map.
struct SecretScan::FormIndex {
  static constexpr uint64_t kBase = 1099511628211ull;
  static constexpr size_t kBitmapBits = size_t{1} << 22;

  struct Form {
    size_t needle;
    std::string_view bytes;
  };
  struct OfLength {
    uint64_t topPower = 1;  // kBase to the power length - 1
    std::vector<uint64_t> bitmap = std::vector<uint64_t>(kBitmapBits / 64);
    std::unordered_multimap<uint64_t, Form> forms;
  };

  static uint64_t Hash(std::string_view bytes) {
    uint64_t h = 0;
    for (unsigned char c : bytes) h = h * kBase + c;
    return h;
  }
  static size_t Bit(uint64_t hash) { return (hash >> 17) % kBitmapBits; }

  std::map<size_t, OfLength> byLength;
  size_t needleCount = 0;
};

const SecretScan::FormIndex& SecretScan::Index() {
  if (index_ && index_->needleCount == needles_.size()) return *index_;
  auto index = std::make_shared<FormIndex>();
  index->needleCount = needles_.size();
  for (size_t n = 0; n < needles_.size(); ++n) {
    for (const std::string& form : needles_[n].forms) {
      auto& group = index->byLength[form.size()];
      const uint64_t hash = FormIndex::Hash(form);
      group.bitmap[FormIndex::Bit(hash) / 64] |= uint64_t{1} << (FormIndex::Bit(hash) % 64);
      group.forms.emplace(hash, FormIndex::Form{n, form});
    }
  }
  for (auto& [length, group] : index->byLength) {
    for (size_t i = 1; i < length; ++i) group.topPower *= FormIndex::kBase;
  }
  index_ = std::move(index);
  return *index_;
}

SecretScan& SecretScan::Text(std::string where, std::string_view text) {
  const FormIndex& index = Index();
  std::vector<size_t> first(needles_.size(), std::string_view::npos);
  for (const auto& [length, group] : index.byLength) {
    if (length == 0 || text.size() < length) continue;
    uint64_t hash = FormIndex::Hash(text.substr(0, length));
    for (size_t at = 0;; ++at) {
      const size_t bit = FormIndex::Bit(hash);
      if ((group.bitmap[bit / 64] >> (bit % 64)) & 1) {
        const auto [begin, end] = group.forms.equal_range(hash);
        for (auto it = begin; it != end; ++it) {
          const auto& form = it->second;
          if (at < first[form.needle] && text.substr(at, length) == form.bytes) first[form.needle] = at;
        }
      }
      if (at + length >= text.size()) break;
      hash = (hash - static_cast<unsigned char>(text[at]) * group.topPower) * FormIndex::kBase +
             static_cast<unsigned char>(text[at + length]);
    }
  }
  for (size_t n = 0; n < needles_.size(); ++n) {
    if (first[n] != std::string_view::npos) findings_.push_back({needles_[n].label, where, first[n]});
  }
  return *this;
}

SecretScan& SecretScan::File(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return *this;
  return Text(path.string(), ReadWhole(path));
}

SecretScan& SecretScan::Directory(const std::filesystem::path& dir) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) File(it->path());
  }
  return *this;
}

SecretScan& SecretScan::MasterRequests(const std::vector<fakes::MasterRequest>& requests) {
  for (const auto& request : requests) {
    const std::string where = "master " + request.method + " " + request.target;
    Text(where + " target", request.target);
    Text(where + " body", WithoutFailedObjectNames(request.body));
    for (const auto& [name, value] : request.headers) {
      if (name == "Authorization" || name == "authorization") continue;
      Text(where + " header " + name, value);
    }
  }
  return *this;
}

std::string SecretScan::Report() const {
  std::string out;
  for (const auto& f : findings_) {
    out += f.label + " found in " + f.where + " at byte " + std::to_string(f.offset) + "\n";
  }
  return out;
}

}  // namespace reliability
