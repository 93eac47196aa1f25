/*
 * Collects lexical errors with their positions and turns them into one result. Add appends in
 * report order, Sort and RemoveMultiples reorder and thin the list, and Text and Err summarize it,
 * with the first error standing for the rest.
 */
#include "cfgfile/scanner/errors.h"

#include <algorithm>
#include <tuple>

#include "platform/sprintf.h"

namespace cfgfile::scanner {

std::string Error::Text() const {
  if (!Pos.Filename.empty() || Pos.IsValid()) return Pos.String() + ": " + Msg;
  return Msg;
}

void ErrorList::Add(token::Position pos, std::string msg) {
  errors_.push_back(Error{std::move(pos), std::move(msg)});
}

void ErrorList::Sort() {
  std::stable_sort(errors_.begin(), errors_.end(), [](const Error& a, const Error& b) {
    // A stable sort keeps errors at the same file and offset in the order they were reported.
    return std::tie(a.Pos.Filename, a.Pos.Offset) < std::tie(b.Pos.Filename, b.Pos.Offset);
  });
}

void ErrorList::RemoveMultiples() {
  Sort();
  auto sameLine = [](const Error& a, const Error& b) {
    return a.Pos.Filename == b.Pos.Filename && a.Pos.Line == b.Pos.Line;
  };
  errors_.erase(std::unique(errors_.begin(), errors_.end(), sameLine), errors_.end());
}

std::string ErrorList::Text() const {
  switch (errors_.size()) {
    case 0:
      return "no errors";
    case 1:
      return errors_.front().Text();
    default:
      return platform::Sprintf("%s (and %d more errors)", errors_.front().Text(), Len() - 1);
  }
}

platform::Result<void> ErrorList::Err() const {
  if (errors_.empty()) return {};
  return platform::Fail(Text());
}

}  // namespace cfgfile::scanner
