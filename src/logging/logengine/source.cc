#include "logging/logengine/source.h"

namespace logengine {

std::string_view QualifiedFunctionName(std::string_view signature) {
  // The parameter list opens at the first "(" outside template arguments, unless that "("
  // belongs to the name "operator()".
  int angle_depth = 0;
  std::size_t open = std::string_view::npos;
  for (std::size_t i = 0; i < signature.size(); ++i) {
    const char c = signature[i];
    if (c == '<') ++angle_depth;
    if (c == '>' && angle_depth > 0) --angle_depth;
    if (c == '(' && angle_depth == 0) {
      if (signature.substr(0, i).ends_with("operator") && signature.substr(i).starts_with("()")) {
        ++i;
        continue;
      }
      open = i;
      break;
    }
  }
  std::string_view name = signature.substr(0, open);
  // Drop the return type: everything up to the last space outside template arguments.
  angle_depth = 0;
  for (std::size_t i = name.size(); i-- > 0;) {
    const char c = name[i];
    if (c == '>') ++angle_depth;
    if (c == '<' && angle_depth > 0) --angle_depth;
    if (c == ' ' && angle_depth == 0) return name.substr(i + 1);
  }
  return name;
}

std::string_view FileBaseName(std::string_view path) {
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  return path;
}

std::string SourceText(SourceForm form, const std::source_location& where) {
  if (where.line() == 0) return "";
  std::string_view name;
  if (form == SourceForm::kFileBaseName) {
    name = FileBaseName(where.file_name());
  } else {
    name = QualifiedFunctionName(where.function_name());
  }
  if (name.empty()) return "";
  std::string text(name);
  text.push_back(':');
  text += std::to_string(where.line());
  return text;
}

}  // namespace logengine
