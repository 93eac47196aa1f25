/*
 * Parses boolean words with an EnumParser built once on first use. Passing false makes it
 * lower-case both the words and the input, so "YES" matches "yes".
 */
#include "cfgfile/types/bool.h"

#include "cfgfile/types/enum.h"

namespace cfgfile::types {
namespace {

const EnumParser<bool>& boolParser() {
  static const auto* parser = [] {
    auto* p = new EnumParser<bool>("bool", false);
    p->AddVals({{"true", true}, {"yes", true}, {"on", true}, {"1", true},
                {"false", false}, {"no", false}, {"off", false}, {"0", false}});
    return p;
  }();
  return *parser;
}

}  // namespace

platform::Result<bool> ParseBool(std::string_view text) { return boolParser().Parse(text); }

}  // namespace cfgfile::types
