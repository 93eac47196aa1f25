#pragma once

// One list of a record's fields, from which every form of it is made: the task RPC's
// MessagePack map (platform/rpc/record.h), the master's JSON (agent/json_record.h) and the
// dumps of %v / %+v / %#v.
//
//   struct Lease {
//     std::string TaskID;
//     std::string Token;
//     std::string ListURL;
//     RECORD_FIELDS(TaskID, (Token, common::kMasked), (ListURL, Key("listUrl"), common::kRedactedUrl))
//     RECORD_DUMPED_AS("pkg.Lease")
//   };
//
// An entry is a member's name, or the name in parentheses followed by its attributes:
//   Key("k")       the key the field travels under; the member's name when there is none
//   a show policy  what dumps show of the field: an object whose call maps the field to it (a
//                  mask, a URL without its query); kHidden leaves the field out of dumps (not off
//                  the wire) and kShown shows it as it is, on purpose
// The list's order is the order on the wire and in dumps. Two mistakes fail the build: a text or
// byte field named like a key, a token or a URL (…Ak, …Sk, …Token, …Encrypt, …URL) that names no
// show policy, so no dump shows one by accident; and a member of an aggregate that the list leaves
// out, so a new field cannot miss the wire. A record with a constructor of its own is no
// aggregate and may hold members that neither travel nor show; one whose base class cannot be
// built from outside (std::enable_shared_from_this) is not counted.
//
// RECORD_DUMPED_AS("pkg.Name") makes the record printable with Sprintf under that Go type name.

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <type_traits>

namespace platform::fields {

// The attributes an entry may name without qualification.
namespace attributes {

struct Key {
  std::string_view text;
};

// Dumps show the field as it is: the default, and, named on purpose, for a field whose name
// looks secret but is not (an access key id).
struct AsIs {
  template <class T>
  constexpr const T& operator()(const T& field) const {
    return field;
  }
};
struct Shown : AsIs {};
inline constexpr Shown kShown;

struct Hidden {};
inline constexpr Hidden kHidden;

}  // namespace attributes

using attributes::AsIs;
using attributes::Hidden;
using attributes::Key;

// One entry as the visitors of a record see it.
template <class Show>
struct Spec {
  std::string_view name;  // the member's
  std::string_view key;   // on the wire
  Show show;
};

namespace detail {

template <class... A>
struct ShowOf {
  using type = AsIs;
};
template <class A, class... Rest>
struct ShowOf<A, Rest...> {
  using type = std::conditional_t<std::is_same_v<A, Key>, typename ShowOf<Rest...>::type, A>;
};

struct AnyMember {
  template <class T>
  operator T() const;
};

template <class T, class... Members>
constexpr size_t MemberCount() {
  if constexpr (requires { T{Members{}..., AnyMember{}}; }) {
    return MemberCount<T, Members..., AnyMember>();
  } else {
    return sizeof...(Members);
  }
}

}  // namespace detail

template <class... A>
consteval auto MakeSpec(std::string_view name, const A&... attributes) {
  using Show = typename detail::ShowOf<A...>::type;
  static_assert((0 + ... + std::is_same_v<A, Key>) <= 1 && (0 + ... + !std::is_same_v<A, Key>) <= 1,
                "an entry names at most one key and one show policy");
  Spec<Show> spec{name, name, Show{}};
  (
      [&] {
        if constexpr (std::is_same_v<A, Key>) {
          spec.key = attributes.text;
        } else {
          spec.show = attributes;
        }
      }(),
      ...);
  return spec;
}

constexpr bool NamedLikeASecret(std::string_view name) {
  for (std::string_view end : {"Ak", "Sk", "Token", "Encrypt", "URL"}) {
    if (name.ends_with(end)) return true;
  }
  return false;
}

// Whether dumps may show the field of type T as the spec says.
template <class T, class Show>
constexpr bool ShownSafely(const Spec<Show>& spec) {
  return std::is_arithmetic_v<T> || std::is_enum_v<T> || !std::is_same_v<Show, AsIs> || !NamedLikeASecret(spec.name);
}

// Whether a list of `listed` entries names every member of T, where the compiler can tell.
template <class T>
constexpr bool ListsEveryMember(size_t listed) {
  if constexpr (!std::is_aggregate_v<T>) {
    return true;
  } else {
    // None counted: a base class that cannot be built from outside stops the count.
    constexpr size_t members = detail::MemberCount<T>();
    return members == 0 || members == listed;
  }
}

template <class T>
concept Listed = requires(T& record) { T::VisitFields(record, [](const auto&, auto&) {}); };

template <class Sink, Listed R>
void Dump(Sink& sink, std::string_view goType, const R& record) {
  sink.Type(goType);
  R::VisitFields(record, [&sink](const auto& spec, const auto& field) {
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(spec.show)>, Hidden>) {
      sink.Field(spec.name, spec.show(field));
    }
  });
}

}  // namespace platform::fields

// The expansion helpers apply one macro to each argument (up to 256 of them).
#define RECORD_PARENS_ ()
#define RECORD_EXPAND_(...) RECORD_EXPAND4_(RECORD_EXPAND4_(RECORD_EXPAND4_(RECORD_EXPAND4_(__VA_ARGS__))))
#define RECORD_EXPAND4_(...) RECORD_EXPAND3_(RECORD_EXPAND3_(RECORD_EXPAND3_(RECORD_EXPAND3_(__VA_ARGS__))))
#define RECORD_EXPAND3_(...) RECORD_EXPAND2_(RECORD_EXPAND2_(RECORD_EXPAND2_(RECORD_EXPAND2_(__VA_ARGS__))))
#define RECORD_EXPAND2_(...) RECORD_EXPAND1_(RECORD_EXPAND1_(RECORD_EXPAND1_(RECORD_EXPAND1_(__VA_ARGS__))))
#define RECORD_EXPAND1_(...) __VA_ARGS__
#define RECORD_FOR_EACH_(macro, ...) __VA_OPT__(RECORD_EXPAND_(RECORD_FOR_EACH_STEP_(macro, __VA_ARGS__)))
#define RECORD_FOR_EACH_STEP_(macro, first, ...) \
  macro(first) __VA_OPT__(RECORD_FOR_EACH_AGAIN_ RECORD_PARENS_(macro, __VA_ARGS__))
#define RECORD_FOR_EACH_AGAIN_() RECORD_FOR_EACH_STEP_

// Whether an entry is in parentheses: 1 or 0.
#define RECORD_SECOND_(a, b, ...) b
#define RECORD_CHECK_(...) RECORD_SECOND_(__VA_ARGS__, 0, )
#define RECORD_PROBE_(...) ~, 1,
#define RECORD_IS_PAREN_(entry) RECORD_CHECK_(RECORD_PROBE_ entry)
#define RECORD_CAT_(a, b) RECORD_CAT2_(a, b)
#define RECORD_CAT2_(a, b) a##b

#define RECORD_COUNT_(entry) +1
#define RECORD_ENTRY_(entry) RECORD_CAT_(RECORD_ENTRY_IF_PAREN_, RECORD_IS_PAREN_(entry))(entry)
#define RECORD_ENTRY_IF_PAREN_0(name) RECORD_VISIT_(name)
#define RECORD_ENTRY_IF_PAREN_1(entry) RECORD_VISIT_ entry
// Each spec is a constant of its own, which visitors read in place of a copy made for each call.
#define RECORD_VISIT_(name, ...)                                                                      \
  {                                                                                                   \
    static constexpr auto spec = ::platform::fields::MakeSpec(#name __VA_OPT__(, ) __VA_ARGS__);      \
    static_assert(::platform::fields::ShownSafely<decltype(name)>(spec),                              \
                  #name " looks like it holds a key, a token or a URL: name what dumps show of it");  \
    visit(spec, self.name);                                                                           \
  }

#define RECORD_FIELDS(...)                                                                            \
  template <class Self, class Visit>                                                                  \
  static void VisitFields([[maybe_unused]] Self& self, [[maybe_unused]] Visit&& visit) {              \
    using namespace ::platform::fields::attributes;                                                   \
    static_assert(::platform::fields::ListsEveryMember<std::remove_const_t<Self>>(                    \
                      0 RECORD_FOR_EACH_(RECORD_COUNT_, __VA_ARGS__)),                                \
                  "RECORD_FIELDS leaves out a member of this aggregate");                             \
    RECORD_FOR_EACH_(RECORD_ENTRY_, __VA_ARGS__)                                                      \
  }

#define RECORD_DUMPED_AS(goType)                                                                      \
  template <class Sink>                                                                               \
  void GoFormat(Sink& sink) const {                                                                   \
    ::platform::fields::Dump(sink, goType, *this);                                                    \
  }
