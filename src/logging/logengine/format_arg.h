#pragma once

#include <concepts>
#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/sprintf.h"

namespace logengine {

// A first argument that yields the message itself when called.
template <class F>
concept TextProducer = std::is_invocable_r_v<std::string, F&>;

// The first argument of a log call, with the position of the call. A text is the format;
// any other value stands for its default text form, followed by one " %v" per further
// argument. The value is rendered only when a filter accepts the call.
class FormatArg {
 public:
  FormatArg(const char* format, std::source_location where = std::source_location::current())
      : format_(format != nullptr ? format : ""), where_(where) {}
  FormatArg(std::string_view format, std::source_location where = std::source_location::current())
      : format_(format), where_(where) {}
  FormatArg(const std::string& format,
            std::source_location where = std::source_location::current())
      : format_(format), where_(where) {}

  template <class T>
    requires(!std::is_convertible_v<const T&, std::string_view> && !TextProducer<const T>)
  FormatArg(const T& value, std::source_location where = std::source_location::current())
      : value_(&value), render_(&RenderDefault<T>), where_(where) {}

  // The format of a call with `further` further arguments; `storage` holds it when it is
  // made from a value.
  std::string_view Format(std::size_t further, std::string& storage) const {
    if (render_ == nullptr) return format_;
    storage = render_(value_);
    for (std::size_t i = 0; i < further; ++i) storage += " %v";
    return storage;
  }

  const std::source_location& where() const { return where_; }

 private:
  template <class T>
  static std::string RenderDefault(const void* value) {
    return platform::Sprintf("%v", *static_cast<const T*>(value));
  }

  std::string_view format_;
  // The value lives until the end of the log call's full expression, which outlasts this.
  const void* value_ = nullptr;
  std::string (*render_)(const void*) = nullptr;
  std::source_location where_;
};

}  // namespace logengine
