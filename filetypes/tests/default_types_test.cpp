/*
 * Checks the built-in file-type table's shape and a sample of its rows, then builds a matcher with
 * every defined name selected. The counts pin the table exactly, so adding or removing a row or
 * glob means updating them here.
 */
#include "filetypes/default_types.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "filetypes/file_type_matcher.hpp"

namespace filetypes {
namespace {

TEST(DefaultFileTypes, TableHasItsRowsNamesAndGlobs) {
  auto rows = default_file_types();
  std::size_t names = 0, globs = 0;
  std::set<std::string_view> distinct_names;
  std::vector<std::string> aliases;
  for (const DefaultFileType& row : rows) {
    // Each row has one name or a name plus one alias, and between 1 and 34 globs.
    ASSERT_TRUE(row.names.size() == 1 || row.names.size() == 2) << row.names[0];
    ASSERT_GE(row.globs.size(), 1u);
    ASSERT_LE(row.globs.size(), 34u);
    names += row.names.size();
    globs += row.globs.size();
    distinct_names.insert(row.names.begin(), row.names.end());
    if (row.names.size() == 2)
      aliases.push_back(std::string(row.names[0]) + "/" + std::string(row.names[1]));
    for (std::string_view name : row.names) {
      for (char c : name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << name;
    }
  }
  EXPECT_EQ(rows.size(), 202u);
  EXPECT_EQ(names, 206u);
  // Equal to the name total, so no name or alias appears twice across the table.
  EXPECT_EQ(distinct_names.size(), 206u);
  EXPECT_EQ(globs, 562u);
  EXPECT_EQ(aliases,
            (std::vector<std::string>{"bat/batch", "markdown/md", "py/python", "ts/typescript"}));
  // Rows are ordered strictly by their first name.
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].names[0], rows[i].names[0]);
}

TEST(DefaultFileTypes, RowsKeepTheirGlobsInOrder) {
  std::map<std::string_view, std::vector<std::string_view>> by_name;
  for (const DefaultFileType& row : default_file_types()) by_name[row.names[0]] = row.globs;
  using V = std::vector<std::string_view>;
  EXPECT_EQ(by_name["c"], (V{"*.[chH]", "*.[chH].in", "*.cats"}));
  EXPECT_EQ(by_name["make"],
            (V{"[Gg][Nn][Uu]makefile", "[Mm]akefile", "[Gg][Nn][Uu]makefile.am", "[Mm]akefile.am",
               "[Gg][Nn][Uu]makefile.in", "[Mm]akefile.in", "*.mk", "*.mak"}));
  EXPECT_EQ(by_name["license"].size(), 31u);
  EXPECT_EQ(by_name["sh"].size(), 34u);
  EXPECT_EQ(by_name["zstd"], (V{"*.zst", "*.zstd"}));
}

TEST(DefaultFileTypes, EveryNameSelectedGivesTheFullSet) {
  FileTypeMatcherBuilder builder;
  builder.add_default_types();
  EXPECT_EQ(builder.types().size(), 206u);
  for (const std::string& name : builder.defined_names()) builder.select_type(name);
  auto matcher = build_file_type_matcher(builder);
  ASSERT_TRUE(matcher) << matcher.error().text();
  // 576 is the table's 562 globs plus 14: every name is its own type holding its row's globs, so
  // the four aliased rows' globs, 14 in all, are added a second time.
  EXPECT_EQ(matcher->glob_set().size(), 576u);
  EXPECT_EQ(matcher->glob_owners().size(), 576u);
  EXPECT_TRUE(matcher->any_selected());
  EXPECT_EQ(matcher->definitions().size(), 206u);
  EXPECT_EQ(matcher->definitions().front().name, "ada");
  EXPECT_EQ(matcher->definitions().back().name, "zstd");
}

}  // namespace
}  // namespace filetypes
