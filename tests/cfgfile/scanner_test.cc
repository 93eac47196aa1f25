#include "cfgfile/scanner/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfgfile/scanner/errors.h"

namespace cfgfile::scanner {
namespace {

using token::Token;

struct Tok {
  Token tok;
  std::string lit;
  friend bool operator==(const Tok&, const Tok&) = default;
};

void PrintTo(const Tok& t, std::ostream* os) { *os << static_cast<int>(t.tok) << ":\"" << t.lit << "\""; }

struct ScanResult {
  std::vector<Tok> tokens;  // up to and including kEof
  std::vector<std::string> errors;
};

ScanResult scanAll(const std::string& src, Mode mode = 0) {
  token::FileSet set;
  token::File* file = set.AddFile("f.conf", set.Base(), static_cast<int>(src.size()));
  ScanResult result;
  Scanner s;
  s.Init(file, src, [&](const token::Position& p, const std::string& m) { result.errors.push_back(p.String() + ": " + m); },
         mode);
  for (int i = 0; i < 100; ++i) {
    const Scanned t = s.Scan();
    result.tokens.push_back({t.tok, std::string(t.lit)});
    if (t.tok == Token::kEof) break;
  }
  EXPECT_EQ(s.ErrorCount(), static_cast<int>(result.errors.size()));
  return result;
}

// The values of the tokens that carry one (names, values, comments).
std::vector<Tok> meaningful(const std::vector<Tok>& tokens) {
  std::vector<Tok> out;
  for (const Tok& t : tokens) {
    const bool carries = t.tok == Token::kIdent || t.tok == Token::kString || t.tok == Token::kComment;
    out.push_back(carries ? t : Tok{t.tok, ""});
  }
  return out;
}

TEST(ScannerTest, SplitsHeadersVariablesAndValues) {
  struct Case {
    std::string src;
    std::vector<Tok> want;
  };
  const std::vector<Case> cases = {
      {"a = b", {{Token::kIdent, "a"}, {Token::kAssign, ""}, {Token::kString, "b"}, {Token::kEof, ""}}},
      {"a =\n", {{Token::kIdent, "a"}, {Token::kAssign, ""}, {Token::kString, ""}, {Token::kEol, ""}, {Token::kEof, ""}}},
      {"[Sect-1 \"sub \\\" \\\\\"]\n",
       {{Token::kLbrack, ""}, {Token::kIdent, "Sect-1"}, {Token::kString, "\"sub \\\" \\\\\""},
        {Token::kRbrack, ""}, {Token::kEol, ""}, {Token::kEof, ""}}},
      // Unquoted trailing blanks go, inner ones stay; a comment ends the value.
      {"k = x  y   ; c\n", {{Token::kIdent, "k"}, {Token::kAssign, ""}, {Token::kString, "x  y"}, {Token::kEol, ""}, {Token::kEof, ""}}},
      {"k = \"a;b # c\" d # e", {{Token::kIdent, "k"}, {Token::kAssign, ""}, {Token::kString, "\"a;b # c\" d"}, {Token::kEof, ""}}},
      {"k = \" x \"  ", {{Token::kIdent, "k"}, {Token::kAssign, ""}, {Token::kString, "\" x \""}, {Token::kEof, ""}}},
      // A continuation stays in the literal; carriage returns leave it, also inside quotes.
      {"k = a \\\r\n b\"\r\"\r\n",
       {{Token::kIdent, "k"}, {Token::kAssign, ""}, {Token::kString, "a \\\n b\"\""}, {Token::kEol, ""}, {Token::kEof, ""}}},
      {"k = v\\\n", {{Token::kIdent, "k"}, {Token::kAssign, ""}, {Token::kString, "v\\\n"}, {Token::kEof, ""}}},
      // A value may open with "=" or "[", and a name holds letters of any script and digits.
      {"größe1 = =[x]", {{Token::kIdent, "größe1"}, {Token::kAssign, ""}, {Token::kString, "=[x]"}, {Token::kEof, ""}}},
      {"# only a comment\n; another", {{Token::kEol, ""}, {Token::kEof, ""}}},
  };
  for (const Case& c : cases) {
    const ScanResult r = scanAll(c.src);
    EXPECT_EQ(meaningful(r.tokens), c.want) << c.src;
    EXPECT_TRUE(r.errors.empty()) << c.src << ": " << r.errors.front();
  }
}

TEST(ScannerTest, ReturnsCommentsOnlyWhenAsked) {
  const ScanResult r = scanAll("[a] # c1\nk = v ;c2", kScanComments);
  EXPECT_EQ(meaningful(r.tokens),
            (std::vector<Tok>{{Token::kLbrack, ""}, {Token::kIdent, "a"}, {Token::kRbrack, ""}, {Token::kComment, "# c1"},
                              {Token::kEol, ""}, {Token::kIdent, "k"}, {Token::kAssign, ""}, {Token::kString, "v"},
                              {Token::kComment, ";c2"}, {Token::kEof, ""}}));
}

TEST(ScannerTest, ReportsLexicalErrorsAtTheirPositionAndGoesOn) {
  struct Case {
    std::string src;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {std::string("\0a", 2), {"f.conf:1:1: illegal character NUL", "f.conf:1:1: illegal character U+0000"}},
      {"\xEF\xBB\xBF[a]", {"f.conf:1:1: illegal character U+FEFF"}},
      {"\n1x", {"f.conf:2:1: illegal character U+0031 '1'"}},
      {"_x", {"f.conf:1:1: illegal character U+005F '_'"}},
      {"k\xE2\x82\xAC", {"f.conf:1:2: illegal character U+20AC '\xE2\x82\xAC'"}},
      // Columns count bytes: the ideograph is three of them.
      {"\xE4\xB8\xAD!", {"f.conf:1:4: illegal character U+0021 '!'"}},
      {"k = \xFF\xFE", {"f.conf:1:5: illegal UTF-8 encoding", "f.conf:1:6: illegal UTF-8 encoding"}},
      {"\xFF", {"f.conf:1:1: illegal UTF-8 encoding", "f.conf:1:1: illegal character U+FFFD '\xEF\xBF\xBD'"}},
      {"k = a\\ b", {"f.conf:1:5: unquoted '\\' must be followed by new line"}},
      {"k = a\\\rb", {"f.conf:1:5: unquoted '\\' must be followed by new line"}},
      {"k = \"a\\qb\\n\\t\"", {"f.conf:1:8: unknown escape sequence"}},
      {"k = \"ab\nc", {"f.conf:1:5: string not terminated"}},
      {"k = x\"ab", {"f.conf:1:5: string not terminated"}},
      {"[a \"b\\n\"]", {"f.conf:1:7: unknown escape sequence"}},
      {"[a \"b\n\"]", {"f.conf:1:4: string not terminated", "f.conf:2:1: string not terminated"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanAll(c.src).errors, c.errors) << c.src;
  }
}

TEST(ErrorListTest, PrintsTheFirstErrorAndCountsTheOthers) {
  ErrorList list;
  EXPECT_EQ(list.Text(), "no errors");
  EXPECT_TRUE(list.Err().has_value());
  list.Add({"b.conf", 9, 2, 1}, "late");
  EXPECT_EQ(list.Text(), "b.conf:2:1: late");
  list.Add({"a.conf", 5, 1, 6}, "second on line");
  list.Add({"a.conf", 3, 1, 4}, "first on line");
  list.Add({"", 0, 0, 0}, "nowhere");
  EXPECT_EQ(list.Text(), "b.conf:2:1: late (and 3 more errors)");
  EXPECT_EQ(list.Err().error().Message(), list.Text());

  list.RemoveMultiples();
  ASSERT_EQ(list.Len(), 3);
  EXPECT_EQ(list.Errors()[0].Text(), "nowhere");
  EXPECT_EQ(list.Errors()[1].Text(), "a.conf:1:4: first on line");
  EXPECT_EQ(list.Errors()[2].Text(), "b.conf:2:1: late");
  list.Reset();
  EXPECT_EQ(list.Len(), 0);
}

}  // namespace
}  // namespace cfgfile::scanner
