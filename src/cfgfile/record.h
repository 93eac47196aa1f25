#pragma once

// The description of a configuration record, written once per record: its sections (each a
// member record) and their variables (each a member of a kind the reader can fill):
//
//   const cfgfile::RecordSpec<Configure>& ConfigureSpec() {
//     static const auto* spec = new cfgfile::RecordSpec<Configure>{
//         cfgfile::Section<&Configure::Agent>("Agent", {
//             cfgfile::Variable<&AgentCfg::Type>("Type"),
//             cfgfile::Variable<&AgentCfg::MixWoker>("MixWoker"),
//         }),
//     };
//     return *spec;
//   }
//
// A name is matched without regard to case; a "-" in the file matches a "_" in the name.
// Names are kept as views: pass string literals (or texts that outlive the description).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace cfgfile {

// Where a variable's value goes. The kinds: text, boolean (a bare name means true), the plain
// 64-bit integer, a 32-bit integer, and a multi-valued list of texts (each occurrence appends,
// a bare name empties it).
using ValueRef =
    std::variant<std::string*, bool*, std::int64_t*, std::int32_t*, std::vector<std::string>*>;

namespace detail {

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

struct VariableDesc {
  std::string_view name;
  ValueRef (*locate)(void* section);
};

struct SectionDesc {
  std::string_view name;
  void* (*locate)(void* record);
  std::vector<VariableDesc> variables;
};

}  // namespace detail

// A variable of the section record S.
template <class S>
struct VariableSpec {
  detail::VariableDesc desc;
};

// A section of the record R.
template <class R>
struct SectionSpec {
  detail::SectionDesc desc;
};

template <auto Member>
VariableSpec<typename detail::MemberOf<decltype(Member)>::Class> Variable(std::string_view name) {
  using S = typename detail::MemberOf<decltype(Member)>::Class;
  using T = typename detail::MemberOf<decltype(Member)>::Type;
  static_assert(std::is_constructible_v<ValueRef, T*>,
                "cfgfile: a variable must be a std::string, bool, std::int64_t, std::int32_t or "
                "std::vector<std::string>");
  return {{name, [](void* section) -> ValueRef { return &(static_cast<S*>(section)->*Member); }}};
}

template <auto Member>
SectionSpec<typename detail::MemberOf<decltype(Member)>::Class> Section(
    std::string_view name,
    std::initializer_list<VariableSpec<typename detail::MemberOf<decltype(Member)>::Type>> variables) {
  using R = typename detail::MemberOf<decltype(Member)>::Class;
  detail::SectionDesc desc{name, [](void* record) -> void* { return &(static_cast<R*>(record)->*Member); }, {}};
  for (const auto& v : variables) desc.variables.push_back(v.desc);
  return {std::move(desc)};
}

// The sections of the record R.
template <class R>
class RecordSpec {
 public:
  RecordSpec(std::initializer_list<SectionSpec<R>> sections) {
    for (const auto& s : sections) sections_.push_back(s.desc);
  }
  const std::vector<detail::SectionDesc>& Sections() const { return sections_; }

 private:
  std::vector<detail::SectionDesc> sections_;
};

}  // namespace cfgfile
