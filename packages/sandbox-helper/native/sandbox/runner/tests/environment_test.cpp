/*
 * Checks the runner's environment handling without starting a process: the null-device rewrite,
 * the pager defaults, the deny and proxy variable sets, Git's switches written both as numbered
 * GIT_CONFIG entries and into GIT_CONFIG_PARAMETERS, the NO_PROXY merge, and the sort order and
 * UTF-16 layout of the final block. Each test builds an EnvironmentMap with map_of, runs one or
 * more of the rewrite functions on it, and then compares either single values or the whole block
 * as rendered by block_lines. Two tests also run the real git to confirm that it accepts what was
 * written.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/runner/command_environment.hpp"
#include "packages/sandbox-helper/native/sandbox/runner/environment_block.hpp"
#include "packages/sandbox-helper/native/sandbox/runner/git_config_parameters.hpp"
#include "platform/testing/subprocess.hpp"
#include "platform/testing/temp_dir.hpp"

namespace sandbox {
namespace {

// Sets the entries in std::map order, which is the byte order of the names. Names that differ only
// in case stay separate entries, as the pager and proxy tests expect.
EnvironmentMap map_of(const std::map<std::string, std::string>& entries) {
  EnvironmentMap env;
  for (const auto& [name, value] : entries) env.set(name, value);
  return env;
}

// The block's entries one a line, in block order.
std::string block_lines(const EnvironmentMap& env) {
  // Renders the map through the real UTF-16 block and back, so the expected strings below also
  // check the block's name ordering and that no entry is lost in the conversion.
  std::string out;
  for (const std::string& entry : environment_block_entries(build_environment_block(env))) {
    out += entry + "\n";
  }
  return out;
}

// Git's transport switches, the http and https transports `web`.
std::vector<std::pair<std::string, std::string>> git_switch_entries(const std::string& web) {
  // The seven switches in the order the launcher numbers them. The deny tests pass "never" for web
  // and the proxy tests pass "always"; every other value, protocol.ext.allow included, is fixed.
  return {{"protocol.allow", "never"},     {"protocol.file.allow", "user"},
          {"protocol.git.allow", "never"}, {"protocol.ssh.allow", "never"},
          {"protocol.ext.allow", "never"}, {"protocol.http.allow", web},
          {"protocol.https.allow", web}};
}

// Their block lines, written from entry 0 on.
std::string git_switches(const std::string& web) {
  std::string keys, values;
  int n = 0;
  // All keys come before all values because the block sorts GIT_CONFIG_KEY_ ahead of
  // GIT_CONFIG_VALUE_. The indices 0 to 6 are single digits, so their text order is also their
  // numeric order.
  for (const auto& [key, value] : git_switch_entries(web)) {
    keys += "GIT_CONFIG_KEY_" + std::to_string(n) + "=" + key + "\n";
    values += "GIT_CONFIG_VALUE_" + std::to_string(n++) + "=" + value + "\n";
  }
  // COUNT sorts ahead of KEY, so it leads the lines. With nothing inherited, n ends at 7 and the
  // first line is GIT_CONFIG_COUNT=7.
  return "GIT_CONFIG_COUNT=" + std::to_string(n) + "\n" + keys + values;
}

// A value becomes /dev/null only when, after trimming white space (tab and U+3000 included) and
// ignoring case, it is the whole null-device path or its spelling with four backslashes. Longer
// paths, prefixes, the two- and one-backslash spellings, NUL and the empty value are left as they
// are.
TEST(CommandEnvironment, NullDeviceValuesAreRewrittenWhole) {
  struct Case {
    std::string value, expected;
  };
  const Case cases[] = {
      {" /DEV/NULL ", "/dev/null"},
      {"/dev/null", "/dev/null"},
      {"\t/Dev/Null\u3000", "/dev/null"},
      {R"(\\\\dev\\\\null)", "/dev/null"},
      {R"(\\\\DEV\\\\NULL )", "/dev/null"},
      {R"(\\dev\\null)", R"(\\dev\\null)"},
      {R"(\dev\null)", R"(\dev\null)"},
      {"/dev/null/x", "/dev/null/x"},
      {"/dev/nullx", "/dev/nullx"},
      {"NUL", "NUL"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EnvironmentMap env = map_of({{"Some_Name", c.value}});
    rewrite_null_device_values(env);
    ASSERT_TRUE(env.find("Some_Name")) << c.value;
    EXPECT_EQ(*env.find("Some_Name"), c.expected) << c.value;
    // The rewrite changes values only, so the map keeps exactly its one entry.
    EXPECT_EQ(env.entries().size(), 1u);
  }
}

TEST(CommandEnvironment, DirectHasOnlyTheRewriteAndThePagerDefaults) {
  // PAGER is inherited and kept, while GIT_PAGER and LESS are added. Git_Pager is a different name
  // and does not stop GIT_PAGER being added. In the block GIT_PAGER comes before Git_Pager: their
  // upper-case forms are equal, and then 'I' sorts before 'i' as written.
  EnvironmentMap env = map_of({{"PAGER", "less"}, {"Git_Pager", "x"}, {"OUT", " /DEV/NULL "}});
  rewrite_null_device_values(env);
  apply_pager_defaults(env);
  EXPECT_EQ(block_lines(env),
            "GIT_PAGER=more.com\n"
            "Git_Pager=x\n"
            "LESS=\n"
            "OUT=/dev/null\n"
            "PAGER=less\n");
}

TEST(CommandEnvironment, DenyWritesTheOfflineSetAroundExistingValues) {
  // Deny adds its variables only where a name is missing, so the inherited HTTP_PROXY, http_proxy
  // and SOCKS_PROXY keep their values. SBX_NONET_ACTIVE is the exception and is forced to 1 over
  // the inherited 0. PAGER is absent here, so the pager defaults give it more.com. HTTPS_PROXY
  // precedes HTTP_PROXY because 'S' sorts before '_'.
  EnvironmentMap env = map_of({{"HTTP_PROXY", "http://corp:8080"},
                               {"SBX_NONET_ACTIVE", "0"},
                               {"http_proxy", "http://lower:1"},
                               {"SOCKS_PROXY", "socks5://s:1"}});
  apply_pager_defaults(env);
  apply_deny_variables(env);
  EXPECT_EQ(block_lines(env),
            "ALL_PROXY=http://127.0.0.1:9\n"
            "CARGO_NET_OFFLINE=true\n"
            "GIT_ALLOW_PROTOCOLS=\n" +
                git_switches("never") +
                "GIT_HTTPS_PROXY=http://127.0.0.1:9\n"
                "GIT_HTTP_PROXY=http://127.0.0.1:9\n"
                "GIT_PAGER=more.com\n"
                "GIT_SSH_COMMAND=cmd /c exit 1\n"
                "HTTPS_PROXY=http://127.0.0.1:9\n"
                "HTTP_PROXY=http://corp:8080\n"
                "http_proxy=http://lower:1\n"
                "LESS=\n"
                "NO_PROXY=localhost,127.0.0.1,::1\n"
                "NPM_CONFIG_OFFLINE=true\n"
                "PAGER=more.com\n"
                "PIP_DISABLE_PIP_VERSION_CHECK=1\n"
                "PIP_NO_INDEX=1\n"
                "SBX_NONET_ACTIVE=1\n"
                "SOCKS_PROXY=socks5://s:1\n");

  // Existing GIT_ALLOW_PROTOCOLS, GIT_ALLOW_PROTOCOL and NO_PROXY values are kept, even an empty
  // one, rather than replaced by the deny values.
  EnvironmentMap kept =
      map_of({{"GIT_ALLOW_PROTOCOLS", "ssh"}, {"GIT_ALLOW_PROTOCOL", ""}, {"NO_PROXY", "corp"}});
  apply_deny_variables(kept);
  EXPECT_EQ(*kept.find("GIT_ALLOW_PROTOCOLS"), "ssh");
  EXPECT_EQ(*kept.find("GIT_ALLOW_PROTOCOL"), "");
  EXPECT_EQ(*kept.find("NO_PROXY"), "corp");
}

// Git's switches follow the entries the command inherits, which stay as they were. A count
// that Git itself refuses (it then reads no configuration at all) is left alone.
TEST(CommandEnvironment, GitSwitchesFollowTheInheritedConfigurationEntries) {
  struct Case {
    std::string count;
    int first;  // the first entry written; -1: none
  };
  // The count is read as a decimal with optional leading white space and sign, and an empty count
  // means 0. Trailing white space, a negative number other than -0, a value past the int range, or
  // a count whose numbered entries are not all present leaves the whole set untouched.
  const Case cases[] = {
      {"1", 1},
      {"0", 0},
      {"", 0},
      {" \t1", 1},
      {"+1", 1},
      {"-0", 0},
      {"2", -1},  // GIT_CONFIG_VALUE_1 missing
      {"3", -1},
      {"x", -1},
      {"1 ", -1},
      {"-1", -1},
      {" ", -1},
      {"+", -1},
      {"2147483648", -1},
      {"99999999999999999999", -1},
  };
  for (const Case& c : cases) {
    for (bool filtering : {false, true}) {
      SCOPED_TRACE("[" + c.count + (filtering ? "] filtering" : "] offline"));
      EnvironmentMap env = map_of({{"GIT_CONFIG_COUNT", c.count},
                                   {"GIT_CONFIG_KEY_0", "url.x.insteadOf"},
                                   {"GIT_CONFIG_VALUE_0", "y"},
                                   {"GIT_CONFIG_KEY_1", "a.b"}});
      if (filtering) {
        // ProxyPorts{1, 0} gives an HTTP port only, which is enough for the proxy variables to
        // succeed.
        ASSERT_TRUE(apply_proxy_variables(env, ProxyPorts{1, 0}));
      } else {
        apply_deny_variables(env);
      }
      // Missing names read as "(none)", so an absent entry fails a comparison instead of
      // dereferencing null.
      auto value_of = [&env](const std::string& name) {
        const std::string* value = env.find(name);
        return value ? *value : "(none)";
      };
      // A refused count leaves every entry as it was, and no GIT_CONFIG_VALUE_1 is invented to
      // complete it.
      if (c.first < 0) {
        EXPECT_EQ(value_of("GIT_CONFIG_COUNT"), c.count);
        EXPECT_EQ(value_of("GIT_CONFIG_KEY_0"), "url.x.insteadOf");
        EXPECT_EQ(value_of("GIT_CONFIG_KEY_1"), "a.b");
        EXPECT_EQ(value_of("GIT_CONFIG_VALUE_1"), "(none)");
        continue;
      }
      // Switches are written from index first. For count "1", protocol.allow replaces KEY_1 "a.b",
      // the last switch lands at index 7, and GIT_CONFIG_COUNT becomes 8.
      int n = c.first;
      for (const auto& [key, value] : git_switch_entries(filtering ? "always" : "never")) {
        EXPECT_EQ(value_of("GIT_CONFIG_KEY_" + std::to_string(n)), key);
        EXPECT_EQ(value_of("GIT_CONFIG_VALUE_" + std::to_string(n++)), value);
      }
      EXPECT_EQ(value_of("GIT_CONFIG_COUNT"), std::to_string(n));
      // With a count of 0, index 0 is overwritten by the first switch, so the inherited entry 0 is
      // only checked when it was counted.
      if (c.first > 0) {
        EXPECT_EQ(value_of("GIT_CONFIG_KEY_0"), "url.x.insteadOf");
      }
    }
  }
}

// `git config --get key` with `parameters` as GIT_CONFIG_PARAMETERS, no other configuration.
platform::testing::Output git_config_get(const std::string& parameters, const std::string& key) {
  platform::testing::TempDir home;
  // env -u drops any GIT_CONFIG_COUNT, so numbered entries cannot add configuration. The temporary
  // HOME and GIT_CONFIG_NOSYSTEM keep user and system files out.
  return platform::testing::run({"env", "-u", "GIT_CONFIG_COUNT", "git", "config", "--get", key},
                                {.cwd = home.path().string(),
                                 .env = {{"HOME", home.path().string()},
                                         {"GIT_CONFIG_NOSYSTEM", "1"},
                                         {"GIT_CONFIG_PARAMETERS", parameters}},
                                 .input = ""});
}

// Git reads GIT_CONFIG_PARAMETERS after the numbered entries, so an inherited one gets the
// switches too, last, in Git's quoting; one that Git cannot read to its end stays as it
// is (Git then refuses to run), and none is made where none was inherited.
TEST(CommandEnvironment, GitSwitchesFollowAnInheritedConfigParameters) {
  struct Case {
    std::string inherited;
    bool appended;
  };
  // Git accepts space, tab, CR and LF between entries, but not VT or FF. Quotes are escaped as
  // '\'' and ! as '\!'. A bare boolean and the older 'a.b=c' form are accepted too.
  const Case cases[] = {
      {"", true},
      {"'a.b'='c'", true},
      {"'a.b=c'", true},     // the older form
      {"'a.b'=", true},      // a bare boolean
      {"'a.b'", true},       // and in the older form
      {"'a.b'='c' ", true},  // white space after the last
      {"'a.b'='c' \t\r\n'd.e'='f'", true},
      {"'a.b'='it'\\''s'", true},  // a quote inside
      {"'a.b'='x'\\!'y'", true},
      {"'a.b'=''", true},
      {"'a.b'='' 'c.d'", true},
      {" 'a.b'='c'", false},  // white space first
      {" ", false},
      {"a.b=c", false},
      {"'a.b", false},
      {"'a.b'='c", false},
      {"'a.b'=c", false},
      {"'a.b'x", false},
      {"'a.b'='c'x", false},
      {"'a.b'='c''d.e'='f'", false},
      {"'a.b'='c'\v'd.e'='f'", false},  // not white space to Git
      {"'a.b'='c'\f'd.e'='f'", false},
      {"'a.b'='c'\\'", false},
      {"'a.b'='c'\\x'", false},
      {"'a.b'\\'", false},
  };
  for (const Case& c : cases) {
    for (bool filtering : {false, true}) {
      SCOPED_TRACE("[" + c.inherited + (filtering ? "] filtering" : "] offline"));
      EnvironmentMap env = map_of({{"GIT_CONFIG_PARAMETERS", c.inherited}});
      if (filtering) {
        ASSERT_TRUE(apply_proxy_variables(env, ProxyPorts{1, 0}));
      } else {
        apply_deny_variables(env);
      }
      // The switches are joined with one space each, with no leading space when nothing was
      // inherited. So "'a.b'='c'" becomes "'a.b'='c' 'protocol.allow'='never' ...", and an empty
      // value becomes "'protocol.allow'='never' ..." alone.
      std::string expected = c.inherited;
      if (c.appended) {
        for (const auto& [key, value] : git_switch_entries(filtering ? "always" : "never")) {
          if (!expected.empty()) expected += ' ';
          expected += "'" + key + "'='" + value + "'";
        }
      }
      EXPECT_EQ(*env.find("GIT_CONFIG_PARAMETERS"), expected);
      // Git itself reads a list the launcher appended to, its switches last, and refuses
      // one left as it was.
      platform::testing::Output git = git_config_get(expected, "protocol.ext.allow");
      if (c.appended) {
        EXPECT_EQ(git.status, 0) << git.err;
        EXPECT_EQ(git.out, "never\n");
      } else {
        EXPECT_NE(git.status, 0);
        EXPECT_NE(git.err.find("bogus format in GIT_CONFIG_PARAMETERS"), std::string::npos)
            << git.err;
      }
    }
  }
  // With no inherited GIT_CONFIG_PARAMETERS, no parameters variable is created.
  EnvironmentMap none;
  apply_deny_variables(none);
  EXPECT_FALSE(none.find("GIT_CONFIG_PARAMETERS"));
}

TEST(CommandEnvironment, GitConfigParameterIsQuotedAsGitQuotesIt) {
  EXPECT_EQ(git_config_parameter("a.b", "c"), "'a.b'='c'");
  EXPECT_EQ(git_config_parameter("a.b", ""), "'a.b'=''");
  // Text stays inside single quotes, and each ' or ! is emitted as a closing quote, a
  // backslash-escaped character and a reopening quote. So "it's!" gives 'it', \', 's', \! and a
  // final empty ''.
  EXPECT_EQ(git_config_parameter("a.b", "it's!"), R"('a.b'='it'\''s'\!'')");
  // A key and a value full of quotes, ! and spaces still make a list that
  // git_reads_config_parameters accepts.
  EXPECT_TRUE(git_reads_config_parameters(git_config_parameter("a'!.b", "'!x' '")));
}

TEST(CommandEnvironment, ProxiedPointsEveryProxyVariableAtTheProxy) {
  // Every HTTP-style name, in both cases, points at the HTTP port; the four SOCKS names point at
  // the SOCKS port; and ALL_PROXY and all_proxy point at the HTTP port. The inherited
  // GIT_ALLOW_PROTOCOL and GIT_ALLOW_PROTOCOLS stay. The restore snippet exports each value in a
  // fixed order: the six HTTP names, the four SOCKS names, then ALL_PROXY, all_proxy, NO_PROXY and
  // no_proxy.
  EnvironmentMap env = map_of({{"HTTP_PROXY", "http://old:1"},
                               {"all_proxy", "old"},
                               {"GIT_ALLOW_PROTOCOLS", "file"},
                               {"GIT_ALLOW_PROTOCOL", "ssh"},
                               {"NO_PROXY", " build-cache,10.0.0.5,,localhost"}});
  ASSERT_TRUE(apply_proxy_variables(env, ProxyPorts{3128, 1080}));
  const std::string http = "http://127.0.0.1:3128", socks = "socks5://127.0.0.1:1080";
  const std::string no_proxy = "10.0.0.5,127.0.0.1,::1,build-cache,localhost";
  std::string snippet;
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy",
                           "GIT_HTTP_PROXY", "GIT_HTTPS_PROXY"}) {
    snippet += std::string("builtin export ") + name + "='" + http + "'; ";
  }
  for (const char* name : {"SOCKS_PROXY", "SOCKS5_PROXY", "socks_proxy", "socks5_proxy"}) {
    snippet += std::string("builtin export ") + name + "='" + socks + "'; ";
  }
  snippet += "builtin export ALL_PROXY='" + http + "'; builtin export all_proxy='" + http +
             "'; builtin export NO_PROXY='" + no_proxy + "'; builtin export no_proxy='" + no_proxy +
             "'";
  // "_" sorts after every upper-case letter, and "S" before "_".
  EXPECT_EQ(block_lines(env),
            "ALL_PROXY=" + http + "\nall_proxy=" + http +
                "\nGIT_ALLOW_PROTOCOL=ssh\nGIT_ALLOW_PROTOCOLS=file\n" + git_switches("always") +
                "GIT_HTTPS_PROXY=" + http + "\nGIT_HTTP_PROXY=" + http +
                "\nGIT_SSH_COMMAND=cmd /c exit 1\nHTTPS_PROXY=" + http + "\nhttps_proxy=" + http +
                "\nHTTP_PROXY=" + http + "\nhttp_proxy=" + http + "\nNO_PROXY=" + no_proxy +
                "\nno_proxy=" + no_proxy + "\nSOCKS5_PROXY=" + socks + "\nsocks5_proxy=" + socks +
                "\nSOCKS_PROXY=" + socks + "\nsocks_proxy=" + socks +
                "\n__VELTRO_SANDBOX_ENV_RESTORE=" + snippet + "\n");
}

TEST(CommandEnvironment, ProxiedWithoutSocksPortAndQuotedNoProxy) {
  // With SOCKS port 0 no SOCKS name is written, so the inherited SOCKS_PROXY stays. An absent
  // GIT_ALLOW_PROTOCOLS becomes "http,https", while GIT_ALLOW_PROTOCOL is not created.
  EnvironmentMap env = map_of({{"SOCKS_PROXY", "socks5://inherited:1"}, {"NO_PROXY", "a'b"}});
  ASSERT_TRUE(apply_proxy_variables(env, ProxyPorts{8080, 0}));
  EXPECT_EQ(*env.find("SOCKS_PROXY"), "socks5://inherited:1");
  EXPECT_FALSE(env.find("socks5_proxy"));
  EXPECT_EQ(*env.find("NO_PROXY"), "127.0.0.1,::1,a'b,localhost");
  EXPECT_EQ(*env.find("no_proxy"), "127.0.0.1,::1,a'b,localhost");
  EXPECT_EQ(*env.find("GIT_ALLOW_PROTOCOLS"), "http,https");
  EXPECT_FALSE(env.find("GIT_ALLOW_PROTOCOL"));
  const std::string& snippet = *env.find("__VELTRO_SANDBOX_ENV_RESTORE");
  // Counting the "; " separators: six HTTP exports plus ALL_PROXY, all_proxy, NO_PROXY and
  // no_proxy make 10 parts, with no SOCKS export among them.
  size_t parts = 1;
  for (size_t at = snippet.find("; "); at != std::string::npos; at = snippet.find("; ", at + 1)) {
    ++parts;
  }
  EXPECT_EQ(parts, 10u);
  // The quote inside the NO_PROXY value is written as '\'', so the shell reads the value back as
  // one quoted word.
  EXPECT_TRUE(snippet.ends_with(R"(builtin export no_proxy='127.0.0.1,::1,a'\''b,localhost')"))
      << snippet;
}

TEST(CommandEnvironment, ProxiedWithoutPortsFailsAndLeavesTheMap) {
  // Without ports the call fails before changing anything, and the block still holds the single
  // inherited entry.
  EnvironmentMap env = map_of({{"HTTP_PROXY", "x"}});
  auto status = apply_proxy_variables(env, std::nullopt);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "Proxy ports missing for network policy");
  EXPECT_EQ(block_lines(env), "HTTP_PROXY=x\n");
}

TEST(CommandEnvironment, NoProxyMerge) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "127.0.0.1,::1,localhost"},
      {{{"no_proxy", "lower.only"}}, "127.0.0.1,::1,localhost"},
      {{{"NO_PROXY", " build-cache,10.0.0.5,,localhost"}},
       "10.0.0.5,127.0.0.1,::1,build-cache,localhost"},
      {{{"NO_PROXY", "B,a,b, a ,A"}}, "127.0.0.1,::1,A,B,a,b,localhost"},
      {{{"NO_PROXY", ",\u00a0, ,"}}, "127.0.0.1,::1,localhost"},
      {{{"NO_PROXY", "local,localhostx"}}, "127.0.0.1,::1,local,localhost,localhostx"},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_no_proxy(map_of(c.env)), c.expected);
}

TEST(EnvironmentBlock, NamesSortByTheirUpperCaseFormsThenAsWritten) {
  struct Case {
    std::string before, after;
  };
  // Names compare by their upper-case forms and, when those are equal, by their bytes as written.
  // Sharp s upper-cases to "SS", so it sorts after "SS" (same form, larger bytes) and before "ST".
  // '_' sorts after every upper-case letter, so both "a" (compared as "A") and "Z" precede "_" and
  // "__V".
  const Case cases[] = {
      {"PATH", "Path"}, {"Path", "path"}, {"a", "B"},       {"A", "_"},
      {"a", "_"},       {"AB", "ABC"},    {"SS", "\u00df"},  // sharp s is "SS" upper
      {"\u00df", "ST"}, {"=C:", "A"},     {"Z", "\u00e9"},  {"HTTPS_PROXY", "HTTP_PROXY"},
      {"Z", "__V"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(compare_env_names(c.before, c.after)) << c.before << " < " << c.after;
    EXPECT_FALSE(compare_env_names(c.after, c.before)) << c.after << " < " << c.before;
  }
  // Equal names are not less than each other, as a strict ordering for sorting requires.
  EXPECT_FALSE(compare_env_names("PATH", "PATH"));
}

TEST(EnvironmentBlock, LayoutAndLength) {
  // Each entry is NAME=VALUE plus a zero unit, and one more zero ends the block: 4 + 4 + 4 + 1 =
  // 13 units, with é a single unit. The entries come in A, b, E order, by their upper-case forms.
  std::u16string block = build_environment_block(map_of({{"b", "2"}, {"A", "1"}, {"E", "\u00e9"}}));
  EXPECT_EQ(block, std::u16string(u"A=1\0b=2\0E=\u00e9\0\0", 13));
  EXPECT_EQ(block.size(), 13u);
  // An empty map is the lone terminator. U+1F600 is a surrogate pair, so the block is "X=" (2) + 2
  // + 1 + 1 = 6 units.
  EXPECT_EQ(build_environment_block(EnvironmentMap{}), std::u16string(1, u'\0'));
  // A character outside the basic plane takes two units.
  EXPECT_EQ(build_environment_block(map_of({{"X", "\U0001F600"}})).size(), 6u);
}

}  // namespace
}  // namespace sandbox
