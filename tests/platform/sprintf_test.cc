/*
 * Tests Sprintf, which formats values by the verb rules of Go's fmt package: %v, %+v, %#v, %q,
 * widths, flags, and the %! markers it writes instead of failing. Each test builds a list of
 * got/want pairs that ExpectAll compares. Types take part in record formatting through a
 * GoFormat(GoRecord&) member that names a Go-style type and its fields in order. Inner, Outer and
 * WithSecret cover nesting, slices, pointers and a hook that masks a field.
 */
#include "platform/sprintf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace {

struct Case {
  std::string got;
  std::string want;
};

void ExpectAll(const std::vector<Case>& cases) {
  // The case index goes into the message because cases sit in one braced list and a failure would
  // otherwise not say which one.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

struct Inner {
  int64_t N = 0;
  bool On = false;
  // Type gives the name %#v prints, and the order of Field calls is the order fields appear in the
  // output.
  void GoFormat(GoRecord& r) const {
    r.Type("pkg.Inner");
    r.Field("N", N);
    r.Field("On", On);
  }
};

struct Outer {
  std::string Name;
  Inner In;
  std::vector<std::string> Tags;
  void GoFormat(GoRecord& r) const {
    r.Type("pkg.Outer");
    r.Field("Name", Name);
    // A nested record is formatted through its own GoFormat, giving In:{N:7 On:true} under %+v.
    r.Field("In", In);
    r.Field("Tags", Tags);
  }
};

struct WithSecret {
  std::string AccessKey;
  std::string SecretKey;
  const Inner* Next = nullptr;
  void GoFormat(GoRecord& r) const {
    r.Type("pkg.WithSecret");
    r.Field("AccessKey", AccessKey);
    // A non-empty secret is replaced by "***", and an empty one stays empty, so %+v then prints
    // "SecretKey:" with nothing after it.
    r.Field("SecretKey", SecretKey.empty() ? "" : "***");
    // A non-null pointer field prints as &{...} and a null one as <nil>.
    r.Field("Next", Next);
  }
};

TEST(SprintfTest, Integers) {
  // A few cases stand out: %05d on -42 puts the sign before the zeros ("-0042"); %x on -255 prints
  // "-ff", not two's complement; %.0d on 0 prints nothing; %#v prints unsigned values in hex and
  // signed values in decimal.
  ExpectAll({
      {Sprintf("%d|%v", 42, 42), "42|42"},
      {Sprintf("%5d|%-5d|%05d|%05d", 42, 42, 42, -42), "   42|42   |00042|-0042"},
      {Sprintf("%+d %+d % d", 5, -5, 5), "+5 -5  5"},
      {Sprintf("%+v", 5), "5"},
      {Sprintf("%x %X %#x %o %#o %b", 255, 255, 255, 8, 8, 5), "ff FF 0xff 10 010 101"},
      {Sprintf("%x", -255), "-ff"},
      {Sprintf("%.3d|%.0d|%8.3d", 7, 0, -7), "007||    -007"},
      {Sprintf("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Sprintf("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Sprintf("%c|%q|%U", 65, 65, 0x1F600), "A|'A'|U+1F600"},
      {Sprintf("%#v %#v", uint8_t{1}, int16_t{-1}), "0x1 -1"},
  });
}

TEST(SprintfTest, FloatingPoint) {
  const double inf = std::numeric_limits<double>::infinity();
  // %v switches to exponent form when the exponent is below -4 or at least 6. So 123456 (exponent
  // 5) stays plain, while 1e6 (6) and 123456789 (8) do not; 0.0001 (-4) stays plain and 1e-5 (-5)
  // does not. %.0f rounds 2.5 to even, giving "2". Zero padding is not applied to infinities, so
  // %05v gives " +Inf".
  ExpectAll({
      {Sprintf("%f|%.2f|%8.3f|%08.3f|%+.1f", 3.14159, 3.14159, -3.14159, -3.14159, 2.0),
       "3.141590|3.14|  -3.142|-003.142|+2.0"},
      {Sprintf("%v %v %v %v", 1.5, 1e6, 123456.0, 123456789.0), "1.5 1e+06 123456 1.23456789e+08"},
      {Sprintf("%v %v %v %v", 1e-5, 0.0001, 0.0, -0.0), "1e-05 0.0001 0 -0"},
      {Sprintf("%v %v", 0.1f, 0.1 + 0.2), "0.1 0.30000000000000004"},
      {Sprintf("%e|%E|%g|%.3g|%.3g", 1234.5678, 1234.5678, 1234.5678, 1234.5678, 1.0),
       "1.234568e+03|1.234568E+03|1234.5678|1.23e+03|1"},
      {Sprintf("%v %f %v %5.1f %05v", inf, -inf, std::nan(""), std::nan(""), inf),
       "+Inf -Inf NaN   NaN  +Inf"},
      {Sprintf("%.0f %.1f", 2.5, 0.05), "2 0.1"},
  });
}

TEST(SprintfTest, TextAndQuoting) {
  // Width and precision under %s count characters, not bytes: "%.2s" keeps the two-byte sequence
  // whole, and "%5s" adds three spaces to a three-byte, two-character string. %+q escapes
  // non-ASCII, and %#q uses backquotes unless the text holds one.
  ExpectAll({
      {Sprintf("%s|%v", std::string("a"), std::string_view("b")), "a|b"},
      {Sprintf("%s", static_cast<const char*>("c")), "c"},
      {Sprintf("%5s|%-5s|%.2s", "ab", "ab", "abc"), "   ab|ab   |ab"},
      {Sprintf("%.2s|%5s", "h\xc3\xa9llo", "h\xc3\xa9"), "h\xc3\xa9|   h\xc3\xa9"},
      {Sprintf("%s", std::string("\xff\0z", 3)), std::string("\xff\0z", 3)},
      {Sprintf("%q", "a\"b\n\t"), R"("a\"b\n\t")"},
      {Sprintf("%q", std::string("\0\xff", 2)), R"("\x00\xff")"},
      {Sprintf("%q|%+q", "h\xc3\xa9llo", "h\xc3\xa9llo"), "\"h\xc3\xa9llo\"|\"h\\u00e9llo\""},
      {Sprintf("%q", "\xe2\x80\xa8"), R"("\u2028")"},
      {Sprintf("%#q|%#q", "abc", "a`b"), "`abc`|\"a`b\""},
      {Sprintf("%x|% x|%#x|%# x|%X", "hi", "hi", "hi", "hi", "\xab"),
       "6869|68 69|0x6869|0x68 0x69|AB"},
      {Sprintf("%t %v", true, false), "true false"},
      {Sprintf("100%%"), "100%"},
  });
}

TEST(SprintfTest, MarkersNeverFail) {
  // Problems show up as markers in the output: missing arguments, extra ones listed with Go type
  // names, unknown verbs, type mismatches, a trailing %, and nullptr, which prints as <nil> only
  // under %v.
  ExpectAll({
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%d %5s", 1), "1 %!s(MISSING)"},
      {Sprintf("x", 2, "x"), "x%!(EXTRA int=2, string=x)"},
      {Sprintf("", int64_t{5}, uint32_t{6}, 1.5, true), "%!(EXTRA int64=5, uint32=6, float64=1.5, bool=true)"},
      {Sprintf("%z", 3), "%!z(int=3)"},
      {Sprintf("%s|%d|%d|%t", 3, "x", 1.5, 1), "%!s(int=3)|%!d(string=x)|%!d(float64=1.5)|%!t(int=1)"},
      {Sprintf("%d", true), "%!d(bool=true)"},
      {Sprintf("%"), "%!(NOVERB)"},
      {Sprintf("ab%-"), "ab%!(NOVERB)"},
      {Sprintf("%s %v", nullptr, nullptr), "%!s(<nil>) <nil>"},
  });
}

TEST(SprintfTest, StarWidthAndPrecision) {
  // A negative * width left-justifies, so -4 gives "7   ". A non-int width or a negative precision
  // produces a marker, and the value is still printed.
  ExpectAll({
      {Sprintf("%*d|%-*d|%*d|", 5, 42, 4, 7, -4, 7), "   42|7   |7   |"},
      {Sprintf("%.*f|%*.*f", 2, 3.14159, 6, 1, 3.14159), "3.14|   3.1"},
      {Sprintf("%*d", "x", 7), "%!(BADWIDTH)7"},
      {Sprintf("%.*d", -1, 7), "%!(BADPREC)7"},
      {Sprintf("%*d"), "%!(BADWIDTH)%!d(MISSING)"},
  });
}

TEST(SprintfTest, Errors) {
  const Error err("boom");
  // An Error formats like Go's *errors.errorString. Under verbs that don't suit it, the value is
  // shown as the pointer to a struct around its string, as "&{%!d(string=boom)}" shows.
  ExpectAll({
      {Sprintf("%v|%s|%q|%+v", err, err, err, err), "boom|boom|\"boom\"|boom"},
      {Sprintf("%d", err), "&{%!d(string=boom)}"},
      {Sprintf("%#v", err), "&errors.errorString{s:\"boom\"}"},
      {Sprintf("", err), "%!(EXTRA *errors.errorString=boom)"},
  });
}

TEST(SprintfTest, SlicesMapsAndBytes) {
  const std::vector<std::string> words = {"a", "b"};
  const std::map<std::string, int> counts = {{"b", 2}, {"a", 1}};
  ExpectAll({
      {Sprintf("%v|%d|%4v|%03d", std::vector<int>{1, 2, 3}, std::vector<int>{1, 2}, std::vector<int>{1, 2},
               std::vector<int>{1, 2}),
       "[1 2 3]|[1 2]|[   1    2]|[001 002]"},
      {Sprintf("%v|%q|%#v", words, words, words), "[a b]|[\"a\" \"b\"]|[]string{\"a\", \"b\"}"},
      {Sprintf("%#v|%v", std::vector<int>{}, std::vector<std::string>{}), "[]int{}|[]"},
      {Sprintf("%d", words), "[%!d(string=a) %!d(string=b)]"},
      {Sprintf("", std::vector<int64_t>{1}), "%!(EXTRA []int64=[1])"},
      {Sprintf("%v|%#v", counts, counts), "map[a:1 b:2]|map[string]int{\"a\":1, \"b\":2}"},
      {Sprintf("%s|%x|%X|% x", Bytes{"ab"}, Bytes{"\x01\xff"}, Bytes{"\xab"}, Bytes{"ab"}),
       "ab|01ff|AB|61 62"},
      {Sprintf("%v|%d|%#v|%q", Bytes{"\x01\x02\x03"}, Bytes{"\x01\x02"}, Bytes{"\x01\x02\x03"},
               Bytes{"\x01"}),
       "[1 2 3]|[1 2]|[]byte{0x1, 0x2, 0x3}|\"\\x01\""},
      {Sprintf("%v|%s", std::vector<uint8_t>{1, 2}, std::vector<uint8_t>{'h', 'i'}), "[1 2]|hi"},
      {Sprintf("", Bytes{"a"}), "%!(EXTRA []uint8=[97])"},
  });
}

TEST(SprintfTest, Records) {
  const Outer o{"x", {7, true}, {"a", "b"}};
  // %d is applied field by field: the number 7 passes, and the string and bool fields get markers.
  ExpectAll({
      {Sprintf("%v", o), "{x {7 true} [a b]}"},
      {Sprintf("%+v", o), "{Name:x In:{N:7 On:true} Tags:[a b]}"},
      {Sprintf("%#v", o), R"(pkg.Outer{Name:"x", In:pkg.Inner{N:7, On:true}, Tags:[]string{"a", "b"}})"},
      {Sprintf("%d", o), "{%!d(string=x) {7 %!d(bool=true)} [%!d(string=a) %!d(string=b)]}"},
      {Sprintf("", o.In), "%!(EXTRA pkg.Inner={7 true})"},
      {Sprintf("%#v", std::vector<Inner>{{1, false}}), "[]pkg.Inner{pkg.Inner{N:1, On:false}}"},
      {Sprintf("%#v", std::vector<Inner>{}), "[]pkg.Inner{}"},
  });
}

TEST(SprintfTest, PointersToRecords) {
  const Outer o{"x", {7, true}, {}};
  const Outer* none = nullptr;
  const auto shared = std::make_shared<Inner>(Inner{3, false});
  // Pointers to records print with a leading &. A null pointer prints <nil>, or under %#v the
  // typed form (*pkg.Outer)(nil). A shared_ptr prints like a raw pointer.
  ExpectAll({
      {Sprintf("%v|%+v", &o, &o), "&{x {7 true} []}|&{Name:x In:{N:7 On:true} Tags:[]}"},
      {Sprintf("%#v", &o.In), "&pkg.Inner{N:7, On:true}"},
      {Sprintf("%v|%#v", none, none), "<nil>|(*pkg.Outer)(nil)"},
      {Sprintf("%v", shared), "&{3 false}"},
      {Sprintf("", &o.In), "%!(EXTRA *pkg.Inner=&{7 true})"},
  });
}

TEST(SprintfTest, RecordHookMasksSecrets) {
  const Inner next{1, true};
  const WithSecret w{"AKID", "very-secret", &next};
  // The secret must not appear under any verb, which shows that every verb goes through the
  // GoFormat hook.
  const std::string all = Sprintf("%v %+v %#v %s", w, w, w, w);
  EXPECT_EQ(all.find("very-secret"), std::string::npos) << all;
  EXPECT_EQ(Sprintf("%+v", w), "{AccessKey:AKID SecretKey:*** Next:&{N:1 On:true}}");
  EXPECT_EQ(Sprintf("%+v", WithSecret{}), "{AccessKey: SecretKey: Next:<nil>}");
}

}  // namespace
}  // namespace platform
