/*
 * Stores configuration values into records by way of the descriptions from record.h. findSection
 * resolves a header to a SectionDesc. set resolves a variable inside that section and dispatches
 * on its ValueRef kind through Store, which parses the text as the field's type. Names are matched
 * through fieldSearchName and fieldFold, and every refusal opens with the position text `at`.
 */
#include "cfgfile/set.h"

#include <variant>

#include "cfgfile/positions.h"
#include "cfgfile/types/bool.h"
#include "cfgfile/types/int.h"
#include "platform/sprintf.h"
#include "platform/utf8.h"

namespace cfgfile {
namespace {

constexpr std::string_view kBlankUnsupported = "blank value not supported for type";

// Integer fields take decimal and, with a "0x" prefix, hexadecimal values.
constexpr types::IntMode kIntMode = types::Dec | types::Hex;

template <class T>
platform::Result<void> setInt(T* place, bool blank, const std::string& value, types::IntType type) {
  if (blank) return platform::Fail(std::string(kBlankUnsupported));
  auto parsed = types::ParseInt(value, kIntMode, type);
  if (!parsed) return platform::Fail(parsed.error());
  *place = static_cast<T>(*parsed);
  return {};
}

// Visitor over ValueRef. blank is true for a name without "=", and value is the text after it.
struct Store {
  bool blank;
  const std::string& value;

  platform::Result<void> operator()(std::string* place) const {
    if (blank) return platform::Fail(std::string(kBlankUnsupported));
    *place = value;
    return {};
  }
  platform::Result<void> operator()(bool* place) const {
    // A bare boolean name means true.
    if (blank) {
      *place = true;
      return {};
    }
    auto parsed = types::ParseBool(value);
    if (!parsed) return platform::Fail(parsed.error());
    *place = *parsed;
    return {};
  }
  platform::Result<void> operator()(std::int64_t* place) const { return setInt(place, blank, value, types::kInt); }
  platform::Result<void> operator()(std::int32_t* place) const { return setInt(place, blank, value, types::kInt32); }
  // Each occurrence appends one element; a blank one empties the list.
  platform::Result<void> operator()(std::vector<std::string>* list) const {
    if (blank) {
      list->clear();
      return {};
    }
    std::string element;
    // The element is stored as a text, so a non-blank value always succeeds here.
    if (auto stored = (*this)(&element); !stored) return stored;
    list->push_back(std::move(element));
    return {};
  }
};

}  // namespace

std::string fieldSearchName(std::string_view name) {
  std::string search;
  const platform::DecodedRune first = platform::DecodeRune(name);
  // Only a first letter with no case gets the "X". For example, "my-var" becomes "my_var"
  // unchanged apart from the dash.
  if (internal::IsLetter(first.rune) && !internal::IsLower(first.rune) && !internal::IsUpper(first.rune)) {
    search = "X";
  }
  search += name;
  for (char& c : search) {
    if (c == '-') c = '_';
  }
  return search;
}

platform::Result<const detail::SectionDesc*> findSection(const std::vector<detail::SectionDesc>& sections,
                                                         std::string_view section, std::string_view subsection,
                                                         std::string_view at) {
  // fieldFold returns nullptr both when no section matches and when two do, so both cases are
  // refused as an invalid section.
  const detail::SectionDesc* found = fieldFold(sections, section);
  if (found == nullptr) return platform::Fail(platform::Sprintf("%s: invalid section: section %q", at, section));
  // Any subsection is refused, because the records have none.
  if (!subsection.empty()) {
    return platform::Fail(
        platform::Sprintf("%s: invalid subsection: section %q subsection %q", at, section, subsection));
  }
  return found;
}

platform::Result<const detail::VariableDesc*> set(void* record, const detail::SectionDesc& section,
                                                  std::string_view section_name, std::string_view subsection,
                                                  std::string_view name, bool blank, const std::string& value,
                                                  std::string_view at) {
  const detail::VariableDesc* variable = fieldFold(section.variables, name);
  if (variable == nullptr) {
    return platform::Fail(platform::Sprintf("%s: invalid variable: section %q subsection %q variable %q", at,
                                            section_name, subsection, name));
  }
  // section.locate finds the section member in record, and variable->locate finds the field in it.
  // record must be of the type the description was built for.
  if (auto stored = std::visit(Store{blank, value}, variable->locate(section.locate(record))); !stored) {
    // The message names the section and variable as the description spells them, not as the file
    // does.
    return platform::Fail(platform::Sprintf("%s: %s", NameVariable(at, section.name, variable->name),
                                            stored.error().Message()));
  }
  return variable;
}

}  // namespace cfgfile
