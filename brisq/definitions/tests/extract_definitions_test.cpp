/*
 * Tests that definition extraction reports, for each supported language, the named definitions
 * with their kind and position, in source order. The describe helper turns each
 * ExtractedDefinition into one comparable text line, and extract runs extraction with a fresh
 * LanguageQueryCache. Further tests cover the source size limit, files containing a zero byte, how
 * lines and UTF-16 columns are counted, and that TypeScript and TSX get separate cache entries.
 * The last test shows how add_file_definitions records file lengths and appends repeated
 * definitions in a DefinitionIndexBuilder.
 */
#include "brisq/definitions/extract_definitions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brisq/definitions/definition_index_builder.hpp"
#include "platform/testing/must.hpp"

namespace brisq {
namespace {

using platform::testing::must;

// "name kind start_line:start_column-end_line:end_column" per definition, in order.
std::vector<std::string> describe(const std::vector<ExtractedDefinition>& found) {
  std::vector<std::string> lines;
  for (const auto& d : found) {
    // Lines and columns are zero-based, and the end column is one past the name's last character,
    // so "f" at column 9 prints as 0:9-0:10; capture_name supplies the kind word shown.
    lines.push_back(fmt::format("{} {} {}:{}-{}:{}", d.name, capture_name(d.kind), d.start_line,
                                d.start_column, d.end_line, d.end_column));
  }
  return lines;
}

std::vector<std::string> extract(std::string_view path, std::string_view content) {
  // A new cache for every call, so no sample reuses a grammar or query loaded for another.
  LanguageQueryCache cache;
  return describe(extract_definitions(cache, path, content));
}

// path selects the language by its extension; expected lists the described definitions in the
// order extraction returns them.
struct Sample {
  const char* path;
  const char* source;
  std::vector<std::string> expected;
};

TEST(ExtractDefinitions, OneSamplePerLanguage) {
  // Some expectations are less obvious: Python reports the class-level z as a field and the method
  // m as a function, but not the local y; a C object-like #define is a constant and a
  // function-like one a macro; the out-of-line C::m is reported again as a method at m; the C#
  // field v is a variable; Rust's static V is a variable; the star in "function* g" pushes g to
  // column 10.
  const Sample samples[] = {
      {"a.ts",
       "function f(): void {}\n"
       "function* g() {}\n"
       "declare function h(x: number): void;\n"
       "class C { m() {} p = 1; }\n"
       "abstract class A { abstract am(): void; }\n"
       "interface I { s(): void; q: string; }\n"
       "type T = number;\n"
       "enum E { X }\n"
       "namespace N {}\n"
       "const v = 1;\n",
       {"f function 0:9-0:10", "g function 1:10-1:11", "h function 2:17-2:18", "C class 3:6-3:7",
        "m method 3:10-3:11", "p field 3:17-3:18", "A class 4:15-4:16", "am method 4:28-4:30",
        "I interface 5:10-5:11", "s method 5:14-5:15", "q property 5:25-5:26", "T type 6:5-6:6",
        "E enum 7:5-7:6", "N namespace 8:10-8:11", "v variable 9:6-9:7"}},
      {"a.tsx",
       "function App() { return <div/>; }\nconst x = <b/>;\n",
       {"App function 0:9-0:12", "x variable 1:6-1:7"}},
      {"a.js",
       "function f() {}\n"
       "function* g() {}\n"
       "class C { m() {} p = 1; }\n"
       "let v = 2;\n",
       {"f function 0:9-0:10", "g function 1:10-1:11", "C class 2:6-2:7", "m method 2:10-2:11",
        "p field 2:17-2:18", "v variable 3:4-3:5"}},
      {"a.py",
       "X = 1\n"
       "def f():\n"
       "    y = 2\n"
       "class C:\n"
       "    z = 3\n"
       "    def m(self):\n"
       "        pass\n",
       {"X variable 0:0-0:1", "f function 1:4-1:5", "C class 3:6-3:7", "z field 4:4-4:5",
        "m function 5:8-5:9"}},
      {"a.go",
       "package p\n"
       "func F() {}\n"
       "func (r R) M() {}\n"
       "type R struct { Field int }\n"
       "const K = 1\n"
       "var V = 2\n",
       {"F function 1:5-1:6", "M method 2:11-2:12", "R type 3:5-3:6", "Field field 3:16-3:21",
        "K constant 4:6-4:7", "V variable 5:4-5:5"}},
      {"a.rs",
       "fn f() {}\n"
       "struct S { x: i32 }\n"
       "enum E { A }\n"
       "union U { a: u32 }\n"
       "trait T {}\n"
       "type Y = u8;\n"
       "mod m {}\n"
       "const K: u8 = 1;\n"
       "static V: u8 = 2;\n"
       "macro_rules! mac { () => {} }\n",
       {"f function 0:3-0:4", "S struct 1:7-1:8", "x field 1:11-1:12", "E enum 2:5-2:6",
        "A enum_member 2:9-2:10", "U union 3:6-3:7", "a field 3:10-3:11", "T trait 4:6-4:7",
        "Y type 5:5-5:6", "m module 6:4-6:5", "K constant 7:6-7:7", "V variable 8:7-8:8",
        "mac macro 9:13-9:16"}},
      {"A.java",
       "class C { int f; C() {} void m() {} }\n"
       "interface I {}\n"
       "enum E { A }\n"
       "record R(int x) {}\n"
       "@interface N {}\n",
       {"C class 0:6-0:7", "f field 0:14-0:15", "C constructor 0:17-0:18", "m method 0:29-0:30",
        "I interface 1:10-1:11", "E enum 2:5-2:6", "A enum_member 2:9-2:10", "R record 3:7-3:8",
        "N annotation 4:11-4:12"}},
      {"a.c",
       "#define K 1\n"
       "#define M(x) x\n"
       "typedef int T;\n"
       "struct S { int f; };\n"
       "union U { int a; };\n"
       "enum E { A };\n"
       "int v = 1;\n"
       "int f(void) { return 0; }\n",
       {"K constant 0:8-0:9", "M macro 1:8-1:9", "T type 2:12-2:13", "S struct 3:7-3:8",
        "f field 3:15-3:16", "U union 4:6-4:7", "a field 4:14-4:15", "E enum 5:5-5:6",
        "A enum_member 5:9-5:10", "v variable 6:4-6:5", "f function 7:4-7:5"}},
      {"a.cpp",
       "namespace n {}\n"
       "class C { int f; void m(); };\n"
       "void C::m() {}\n"
       "using A = int;\n"
       "struct S {};\n"
       "int g() { return 0; }\n",
       {"n namespace 0:10-0:11", "C class 1:6-1:7", "f field 1:14-1:15", "m method 1:22-1:23",
        "m method 2:8-2:9", "A type 3:6-3:7", "S struct 4:7-4:8", "g function 5:4-5:5"}},
      {"a.cs",
       "class C { int v = 1; C() {} void M() {} int P { get; set; } }\n"
       "interface I {}\n"
       "struct S {}\n"
       "enum E { A }\n"
       "record R(int X);\n"
       "delegate void D();\n",
       {"C class 0:6-0:7", "v variable 0:14-0:15", "C constructor 0:21-0:22", "M method 0:33-0:34",
        "P property 0:44-0:45", "I interface 1:10-1:11", "S struct 2:7-2:8", "E enum 3:5-3:6",
        "A enum_member 3:9-3:10", "R record 4:7-4:8", "D delegate 5:14-5:15"}},
      {"a.rb",
       "module M\n"
       "  K = 1\n"
       "  class C\n"
       "    def m; end\n"
       "    def self.s; end\n"
       "  end\n"
       "end\n",
       {"M module 0:7-0:8", "K constant 1:2-1:3", "C class 2:8-2:9", "m method 3:8-3:9",
        "s method 4:13-4:14"}},
      {"a.php",
       "<?php\n"
       "function f() {}\n"
       "class C { const K = 1; function m() {} }\n"
       "interface I {}\n"
       "trait T {}\n"
       "enum E {}\n",
       {"f function 1:9-1:10", "C class 2:6-2:7", "K constant 2:16-2:17", "m method 2:32-2:33",
        "I interface 3:10-3:11", "T trait 4:6-4:7", "E enum 5:5-5:6"}},
  };
  for (const auto& sample : samples) {
    EXPECT_EQ(extract(sample.path, sample.source), sample.expected) << sample.path;
  }
}

// A C file of exactly `size` bytes defining one variable, padded with a comment.
std::string c_file_of_size(size_t size) {
  std::string text = "int v = 1;\n/*";
  text.append(size - text.size() - 3, 'x');
  text += "*/\n";
  return text;
}

TEST(ExtractDefinitions, SkipsLargeFilesAndZeroBytes) {
  std::vector<std::string> v = {"v variable 0:4-0:5"};
  // The limit is inclusive: a file of exactly kMaxDefinitionSourceSize bytes is still parsed, and
  // a file one byte longer yields no definitions at all.
  EXPECT_EQ(extract("a.c", c_file_of_size(kMaxDefinitionSourceSize)), v);
  EXPECT_EQ(extract("a.c", c_file_of_size(kMaxDefinitionSourceSize + 1)),
            std::vector<std::string>{});
  // The explicit length keeps the trailing NUL in the string; that one zero byte makes the file
  // yield nothing, even though the rest of it defines v.
  EXPECT_EQ(extract("a.c", std::string("int v = 1;\n\0", 12)), std::vector<std::string>{});
}

TEST(ExtractDefinitions, ColumnsCountUtf16UnitsAndLinesEndAtLineFeeds) {
  const Sample samples[] = {
      {"a.py", "X = 1\r\nY = 2\r\n", {"X variable 0:0-0:1", "Y variable 1:0-1:1"}},
      // é is two bytes and one unit; 😀 is four bytes and two units.
      {"a.js", "\"é\";let b=1;", {"b variable 0:8-0:9"}},
      {"a.js", "\"😀\";let b=1;", {"b variable 0:9-0:10"}},
      {"a.js", "let café = 1;\nlet 𝑥 = 2;", {"café variable 0:4-0:8", "𝑥 variable 1:4-1:6"}},
      // A lone carriage return is not a line end.
      {"a.js", "let a;\rlet b;", {"a variable 0:4-0:5", "b variable 0:11-0:12"}},
  };
  for (const auto& sample : samples) {
    EXPECT_EQ(extract(sample.path, sample.source), sample.expected) << sample.source;
  }
}

TEST(ExtractDefinitions, TypeScriptAndTsxUseSeparateParsers) {
  LanguageQueryCache cache;
  // TSX reads <T> as an element, TypeScript as a cast: each needs its own grammar.
  std::string_view cast = "let a = <number>b;\n";
  // Only a grammar that reads <number>b as a cast yields a as the single definition; the two get
  // calls, unwrapped by must, have to return different entries.
  EXPECT_EQ(describe(extract_definitions(cache, "a.ts", cast)),
            std::vector<std::string>{"a variable 0:4-0:5"});
  EXPECT_NE(must(cache.get(SourceLanguage::kTsx)), must(cache.get(SourceLanguage::kTypeScript)));
}

TEST(AddFileDefinitions, RecordsEveryFileAndAppendsRepeats) {
  // README has no recognized language, so it adds no definitions, yet its length of 13 is recorded
  // under file 0, as is the 14-byte comment-only a.c under file 1.
  DefinitionIndexBuilder builder;
  LanguageQueryCache cache;
  add_file_definitions(builder, cache, "README", "int f(void);\n", 0);
  add_file_definitions(builder, cache, "a.c", "/* nothing */\n", 1);
  add_file_definitions(builder, cache, "b.c", "int f(void);\n", 2);
  add_file_definitions(builder, cache, "b.c", "\nint f(void);\n", 2);
  EXPECT_EQ(builder.file_lengths,
            (std::unordered_map<uint32_t, uint32_t>{{0, 13}, {1, 14}, {2, 14}}));
  ASSERT_EQ(builder.definitions_by_name.size(), 1u);
  EXPECT_EQ(builder.definitions_by_name["f"],
            (std::vector<Definition>{{2, 13, 0, 4, 0, 5, DefinitionKind::kFunction},
                                     {2, 14, 1, 4, 1, 5, DefinitionKind::kFunction}}));
}

}  // namespace
}  // namespace brisq
