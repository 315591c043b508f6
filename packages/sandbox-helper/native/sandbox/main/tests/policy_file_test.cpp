/*
 * Tests the policy file readers. parse_policy_file is run on accepted documents in object and
 * array forms, on rejected ones that must give one exact message, at its nesting limit, and on
 * randomly mutated text. Further tests cover parse_raw_policy_value, lookup_decision_log_path, and
 * SandboxPolicy's network_allowed and working_directory. Network policies are compared as the
 * compact, key-sorted text that serialize_network_policy writes.
 */
#include "packages/sandbox-helper/native/sandbox/main/policy_file.hpp"

#include <gtest/gtest.h>

#include <random>

#include "packages/sandbox-helper/native/sandbox/util/json_writer.hpp"

namespace sandbox {
namespace {

// This is the value expected from a document giving only type and cwd: every other field keeps its
// default.
WorkspaceReadwrite readwrite(std::string cwd) {
  WorkspaceReadwrite w;
  w.cwd = std::move(cwd);
  return w;
}

// network_policy holds the expected compact text, or nothing when the document has no entry or
// null. strict defaults to true, as for documents that omit networkPolicyStrict.
struct Accepted {
  std::string_view text;
  SandboxPolicy sandbox;
  std::optional<std::string_view> network_policy;  // compact form
  bool strict = true;
};

TEST(PolicyFile, AcceptedDocuments) {
  // This is the expected value for the document that sets every field. The duplicate "k" keeps
  // only its last value, "second", and ignoreMapping {} becomes an empty map that is present, not
  // absent.
  WorkspaceReadwrite full = readwrite("/w");
  full.read_boundary = ReadBoundary::workspace;
  full.hardcoded_read_paths = {"/a", ""};
  full.additional_readwrite_paths = {"/b"};
  full.additional_readonly_paths = PathMap{{"k", {"second"}}};
  full.network_access = full.disable_tmp_write = full.block_git_writes = true;
  full.ignore_mapping = PathMap{};
  // An empty cwd is accepted here, and a string disableTmpWrite is not rejected for this type.
  WorkspaceReadonly readonly;
  readonly.cwd = "";
  readonly.network_access = true;
  WorkspaceReadwrite escaped = readwrite("/\xC3\xA9/\"q\"\n");

  // Repeated unknown keys are accepted, while repeated known fields are rejected in the next test.
  // Network policy numbers are rewritten: -0 becomes -0.0, 1e2 becomes 100.0, and
  // 18446744073709551616, one past the largest 64-bit unsigned value, becomes the double
  // 1.8446744073709552e+19. Array forms are [sandbox, networkPolicy, strict], where later elements
  // may be left off and a null network policy counts as none. In them a workspace_readwrite
  // sandbox lists its nine fields in order after the tag.
  const Accepted cases[] = {
      {R"({"sandbox":{"type":"insecure_none"}})", {InsecureNone{}}, {}},
      // Other entries of an insecure_none object are ignored, whatever they hold.
      {R"({"sandbox":{"cwd":5,"type":"insecure_none","cwd":[]}})", {InsecureNone{}}, {}},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"/w"}})", {readwrite("/w")}, {}},
      {R"({"sandbox":{"cwd":"/w","type":"workspace_readwrite","other":{"x":[1,{}]},"other":1}})",
       {readwrite("/w")},
       {}},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"/w","readBoundary":{"workspace":null},
          "hardcodedReadPaths":["/a",""],"additionalReadwritePaths":["/b"],
          "additionalReadonlyPaths":{"k":["first"],"k":["second"]},"networkAccess":true,
          "disableTmpWrite":true,"blockGitWrites":true,"ignoreMapping":{}}})",
       {full},
       {}},
      {R"({"sandbox":{"type":"workspace_readonly","cwd":"","networkAccess":true,"readBoundary":"system",
          "additionalReadonlyPaths":null,"disableTmpWrite":"ignored here"}})",
       {readonly},
       {}},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"\/\u00e9/\"q\"\n"}})", {escaped}, {}},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"/w","readBoundary":{"system":{}}}})",
       {readwrite("/w")},
       {}},
      // Network policy: any value but null, written back compact with sorted keys.
      {R"({"networkPolicy":{"version":1,"default":"deny",
            "logging":{"decisionLogPath":"/l"}},"sandbox":{"type":"insecure_none"},"networkPolicyStrict":false})",
       {InsecureNone{}},
       R"({"default":"deny","logging":{"decisionLogPath":"/l"},"version":1})",
       false},
      {R"({"sandbox":{"type":"insecure_none"},"networkPolicy":null})", {InsecureNone{}}, {}},
      {R"({"sandbox":{"type":"insecure_none"},"networkPolicy":false})", {InsecureNone{}}, "false"},
      {R"({"sandbox":{"type":"insecure_none"},"networkPolicy":0})", {InsecureNone{}}, "0"},
      {R"({"sandbox":{"type":"insecure_none"},"networkPolicy":""})", {InsecureNone{}}, R"("")"},
      {R"({"sandbox":{"type":"insecure_none"},"networkPolicy":[]})", {InsecureNone{}}, "[]"},
      {R"({"sandbox":{"type":"insecure_none"},"networkPolicy":{"a":1,"a":{"b":-0,"c":1e2,"d":"\/\u00e9"}}})",
       {InsecureNone{}},
       "{\"a\":{\"b\":-0.0,\"c\":100.0,\"d\":\"/\xC3\xA9\"}}"},
      {R"({"sandbox":{"type":"insecure_none"},"networkPolicy":[1,1.0,18446744073709551616,{}]})",
       {InsecureNone{}},
       "[1,1.0,1.8446744073709552e+19,{}]"},
      {R"({"sandbox":{"type":"insecure_none"},"x":1,"x":2,"networkPolicyStrict":true})",
       {InsecureNone{}},
       {}},
      // Array forms.
      {R"([["insecure_none"]])", {InsecureNone{}}, {}},
      {R"([{"type":"insecure_none"},null,false])", {InsecureNone{}}, {}, false},
      {R"([["workspace_readwrite","/w","system",[],[],null,false,false,false,null]])",
       {readwrite("/w")},
       {}},
      {R"([["workspace_readonly","",{"system":null},[],[],null,true,null],{"v":1}])",
       {readonly},
       R"({"v":1})"},
  };
  // Each accepted document is checked for the sandbox value, the strict flag, and the presence and
  // compact text of its network policy.
  for (auto& c : cases) {
    auto file = parse_policy_file(c.text);
    ASSERT_TRUE(file) << c.text << "\n" << file.error().text();
    EXPECT_EQ(file->sandbox, c.sandbox) << c.text;
    EXPECT_EQ(file->network_policy_strict, c.strict) << c.text;
    ASSERT_EQ(file->network_policy.has_value(), c.network_policy.has_value()) << c.text;
    if (c.network_policy) {
      EXPECT_EQ(serialize_network_policy(std::move(*file->network_policy)), *c.network_policy);
    }
  }
}

TEST(PolicyFile, RejectedDocumentsHaveOneExactMessage) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}", "missing field `sandbox` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct PolicyFile with 3 elements at line 1 column 2"},
      {"42", "invalid type: integer `42`, expected struct PolicyFile at line 1 column 2"},
      {"\"x\"", "invalid type: string \"x\", expected struct PolicyFile at line 1 column 3"},
      {"null", "invalid type: null, expected struct PolicyFile at line 1 column 4"},
      {R"({"sandbox":null})",
       "invalid type: null, expected internally tagged enum SandboxPolicy at line 1 column 15"},
      {R"({"sandbox":{}})", "missing field `type` at line 1 column 13"},
      {R"({"sandbox":[]})", "missing field `type` at line 1 column 13"},
      {R"({"sandbox":{"type":null}})",
       "invalid type: null, expected variant identifier at line 1 column 23"},
      {R"({"sandbox":{"type":"Insecure_none"}})",
       "unknown variant `Insecure_none`, expected one of `insecure_none`, `workspace_readwrite`, "
       "`workspace_readonly` at line 1 column 34"},
      {R"({"sandbox":{"type":"insecure_none","type":"insecure_none"}})",
       "duplicate field `type` at line 1 column 42"},
      // The tag is checked as it is read, field problems only at the end of `sandbox`.
      {R"({"sandbox":{"cwd":1,"type":"workspace_readwrite"}  })",
       "invalid type: integer `1`, expected a string at line 1 column 49"},
      {R"({"sandbox":{"cwd":1,"type":"nope"}})",
       "unknown variant `nope`, expected one of `insecure_none`, `workspace_readwrite`, "
       "`workspace_readonly` at line 1 column 33"},
      {R"({"sandbox":{"cwd":1,"type":"workspace_readwrite","x":[}})",
       "expected value at line 1 column 55"},
      {R"({"sandbox":{"type":"workspace_readwrite","readBoundary":"system","networkAccess":true}})",
       "missing field `cwd` at line 1 column 86"},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"/a","cwd":"/b"}})",
       "duplicate field `cwd` at line 1 column 63"},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":null}})",
       "invalid type: null, expected a string at line 1 column 52"},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"/w","networkAccess":null}})",
       "invalid type: null, expected a boolean at line 1 column 73"},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"/w","hardcodedReadPaths":null}})",
       "invalid type: null, expected a sequence at line 1 column 78"},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"/w","hardcodedReadPaths":["a",2]}})",
       "invalid type: integer `2`, expected a string at line 1 column 81"},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"/w","ignoreMapping":[]}})",
       "invalid type: sequence, expected a map at line 1 column 71"},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"/w","ignoreMapping":{"k":"v"}}})",
       "invalid type: string \"v\", expected a sequence at line 1 column 78"},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"/w","readBoundary":"System"}})",
       "unknown variant `System`, expected `system` or `workspace` at line 1 column 76"},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"/w","readBoundary":{}}})",
       "invalid value: map, expected map with a single key at line 1 column 70"},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"/w","readBoundary":{"system":null,"workspace":null}}})",
       "invalid value: map, expected map with a single key at line 1 column 100"},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"/w","readBoundary":{"system":1}}})",
       "invalid type: integer `1`, expected unit variant at line 1 column 80"},
      {R"({"sandbox":{"type":"workspace_readwrite","cwd":"/w","readBoundary":null}})",
       "invalid type: null, expected a string or a map with a single key at line 1 column 72"},
      {R"({"sandbox":{"type":"insecure_none"},"sandbox":{"type":"insecure_none"}})",
       "duplicate field `sandbox` at line 1 column 46"},
      {R"({"networkPolicy":null,"sandbox":{"type":"insecure_none"},"networkPolicy":{}})",
       "duplicate field `networkPolicy` at line 1 column 73"},
      {R"({"sandbox":{"type":"insecure_none"},"networkPolicyStrict":null})",
       "invalid type: null, expected a boolean at line 1 column 62"},
      {R"({"sandbox":{"type":"insecure_none"},"networkPolicyStrict":true,"networkPolicyStrict":true})",
       "duplicate field `networkPolicyStrict` at line 1 column 85"},
      {R"({"sandbox":{"type":"insecure_none"},"other":[1,]})",
       "trailing comma at line 1 column 48"},
      {R"({"sandbox":{"type":"insecure_none"}} {})", "trailing characters at line 1 column 38"},
      {R"({"sandbox":{"type":"insecure_none"},"networkPolicy":{"a":1e400}})",
       "number out of range at line 1 column 62"},
      {"{\"sandbox\":{\"type\":\"insecure_none\"},\"networkPolicy\":\"\\udead\"}",
       "lone trailing surrogate in hex escape at line 1 column 59"},
      {"{\"sandbox\":{\"type\":\"insecure_none\",\"x\":\"\xFF\"}}",
       "invalid UTF-8 in string at line 1 column 41"},
      // Array forms.
      {R"([["insecure_none",1]])",
       "invalid length 1, expected variant SandboxPolicy::InsecureNone with 0 elements at line 1 "
       "column 20"},
      {R"([{"type":"insecure_none"},null,true,1])",
       "too many elements, expected struct PolicyFile with 3 elements at line 1 column 36"},
      {R"([["workspace_readwrite"]])",
       "invalid length 0, expected struct variant SandboxPolicy::WorkspaceReadwrite with 9 "
       "elements at line 1 column 24"},
      {R"([["workspace_readwrite","/w","system",[],[]]])",
       "invalid length 4, expected struct variant SandboxPolicy::WorkspaceReadwrite with 9 "
       "elements at line 1 column 44"},
      {R"([["workspace_readwrite","/w","system",[],[],null,false,false,false]])",
       "invalid length 8, expected struct variant SandboxPolicy::WorkspaceReadwrite with 9 "
       "elements at line 1 column 67"},
      {R"([["workspace_readwrite","/w","system",[],[],null,false,false,false,null,1]])",
       "invalid length 10, expected struct variant SandboxPolicy::WorkspaceReadwrite with 9 "
       "elements at line 1 column 74"},
      {R"([["workspace_readonly","/w","system",[],[],null,true]])",
       "invalid length 6, expected struct variant SandboxPolicy::WorkspaceReadonly with 7 "
       "elements at line 1 column 53"},
      {R"([["workspace_readonly","/w","system",[],[],null,1,null]])",
       "invalid type: integer `1`, expected a boolean at line 1 column 55"},
  };
  // Every document must fail, with exactly its expected message and nothing more.
  for (auto& [text, message] : cases) {
    auto file = parse_policy_file(text);
    ASSERT_FALSE(file) << text;
    EXPECT_EQ(file.error().text(), message) << text;
  }
}

TEST(PolicyFile, DepthCountsFromTheDocument) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The document and `sandbox` take two levels; "x" may hold 125 more.
  std::string head = R"({"sandbox":{"type":"insecure_none","x":)";
  EXPECT_TRUE(parse_policy_file(head + nested(125) + "}}"));
  // The head is 39 characters, so the 126th bracket, the first past the limit, sits at column 39 +
  // 126 = 165, the reported column.
  EXPECT_EQ(parse_policy_file(head + nested(126) + "}}").error().text(),
            "recursion limit exceeded at line 1 column 165");
}

// The raw reader keeps the last of repeated keys, and write_json writes keys sorted at every
// level. Any parse failure gives null, including empty text, an unclosed object, trailing text, a
// byte-order mark and a trailing comma.
TEST(RawPolicyValue, LastKeyWinsAndFailuresGiveNull) {
  EXPECT_EQ(write_json(parse_raw_policy_value(R"( {"b":1,"a":{"y":1,"x":2},"b":3} )")),
            R"({"a":{"x":2,"y":1},"b":3})");
  // A caller cannot tell a failure from a document that is literally null.
  for (std::string_view bad : {"", "{", "{} x", "\xEF\xBB\xBF{}", "[1,]"}) {
    EXPECT_TRUE(parse_raw_policy_value(bad).is_null()) << bad;
  }
}

// Only a string at networkPolicy.logging.decisionLogPath in nested objects is returned, with the
// last duplicate winning and the empty string kept. Any other type, a logging array, an array-form
// document or unparsable text gives nullopt.
TEST(DecisionLogPath, OnlyAStringAtTheEndOfObjects) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {R"({"networkPolicy":{"logging":{"decisionLogPath":"/l.jsonl"}}})", "/l.jsonl"},
      {R"({"networkPolicy":{"logging":{"decisionLogPath":""}}})", ""},
      {R"({"networkPolicy":{"logging":{"decisionLogPath":"/a","decisionLogPath":"/b"}}})", "/b"},
      {R"({"networkPolicy":{"logging":{"decisionLogPath":5}}})", std::nullopt},
      {R"({"networkPolicy":{"logging":{"decisionLogPath":null}}})", std::nullopt},
      {R"({"networkPolicy":{"logging":{"decisionLogPath":{}}}})", std::nullopt},
      {R"({"networkPolicy":{"logging":["/l"]}})", std::nullopt},
      {R"({"networkPolicy":null})", std::nullopt},
      {R"([{"networkPolicy":{"logging":{"decisionLogPath":"/l"}}}])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (auto& [text, path] : cases) {
    EXPECT_EQ(lookup_decision_log_path(parse_raw_policy_value(text)), path) << text;
  }
}

// insecure_none always allows network and works in "."; the workspace types give their cwd and
// follow network_access.
TEST(SandboxPolicy, NetworkAndWorkingDirectory) {
  SandboxPolicy insecure{InsecureNone{}};
  EXPECT_TRUE(insecure.network_allowed());
  EXPECT_EQ(insecure.working_directory(), ".");
  SandboxPolicy offline{readwrite("/w")};
  EXPECT_FALSE(offline.network_allowed());
  EXPECT_EQ(offline.working_directory(), "/w");
  WorkspaceReadonly online;
  online.cwd = "/r";
  online.network_access = true;
  EXPECT_TRUE(SandboxPolicy{online}.network_allowed());
}

// Mutated policy documents: both readers never crash, a failure is one message, and an
// accepted network policy reads back from its compact text to the same value.
TEST(PolicyFile, MutatedDocuments) {
  // The seeds cover the object form with every section, the array form with a readonly sandbox,
  // and an object whose sandbox is in array form.
  const std::string_view seeds[] = {
      R"({"sandbox":{"type":"workspace_readwrite","cwd":"/w","readBoundary":{"workspace":null},"hardcodedReadPaths":["/a"],"additionalReadonlyPaths":{"k":["v"]},"networkAccess":true},"networkPolicy":{"version":1,"allow":["*.a.com","10.0.0.0/8"],"logging":{"decisionLogPath":"/d"}},"networkPolicyStrict":false})",
      R"([["workspace_readonly","/w","system",[],[],null,true,{"x":[]}],{"deny":["b"]},true])",
      R"({"sandbox":["insecure_none"],"networkPolicy":[1,-2,0.5e1,"\u00e9"]})",
  };
  // The fixed seed makes every run produce the same 100000 documents, so a failure can be
  // reproduced.
  std::mt19937_64 random(7);
  // The alphabet holds JSON punctuation, digits and the letters of true, false and null. It also
  // includes the two bytes of é and the byte FF, which is never valid UTF-8.
  const std::string_view alphabet = "{}[],:\"\\ 0123456789-.etrufalsn\xC3\xA9\xFF";
  for (int i = 0; i < 100000; ++i) {
    std::string text(seeds[random() % std::size(seeds)]);
    // Each document gets one to three edits, each replacing one byte or erasing up to six; erase
    // stops at the end of the text.
    for (int e = 0, edits = 1 + static_cast<int>(random() % 3); e < edits; ++e) {
      size_t at = random() % text.size();
      if (random() % 2) {
        text[at] = alphabet[random() % alphabet.size()];
      } else {
        text.erase(at, 1 + random() % 6);
      }
      // Stopping on empty text keeps random() % text.size() from dividing by zero.
      if (text.empty()) break;
    }
    auto file = parse_policy_file(text);
    JsonValue raw = parse_raw_policy_value(text);
    // A rejected document must still produce a single-line message that carries a position.
    if (!file) {
      const std::string& message = file.error().text();
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
      EXPECT_NE(message.find(" at line "), std::string::npos) << message;
      continue;
    }
    // What the policy reader accepts, the raw reader reads too.
    EXPECT_FALSE(raw.is_null()) << text;
    // The accepted network policy must parse back from its compact text to an equal value.
    if (file->network_policy) {
      JsonValue value = *file->network_policy;
      EXPECT_EQ(parse_raw_policy_value(serialize_network_policy(std::move(value))),
                *file->network_policy);
    }
  }
}

}  // namespace
}  // namespace sandbox
