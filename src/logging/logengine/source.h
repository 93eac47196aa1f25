#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace logengine {

// How a variant names the position of a log call.
enum class SourceForm {
  kFileBaseName,   // "file.cc:212"
  kFunctionName,   // "ns::Type::Method:212"
};

// "name:line" of the call at `where`, or empty when the position is unknown.
std::string SourceText(SourceForm form, const std::source_location& where);

// The part of a source file's path after its last "/".
std::string_view FileBaseName(std::string_view path);

// The qualified name inside a compiler's function signature: "void ns::T::f(int) const"
// gives "ns::T::f".
std::string_view QualifiedFunctionName(std::string_view signature);

}  // namespace logengine
