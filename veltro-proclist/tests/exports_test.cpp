// The module file exports its two entry points and nothing else, and expects nothing of
// its host but Node-API.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "platform/testing/subprocess.hpp"

namespace {

// Symbol names of `nm -D` output lines: "[address] type name[@version]".
std::set<std::string> SymbolNames(const std::string& nm_output) {
  std::set<std::string> names;
  std::istringstream lines(nm_output);
  for (std::string line; std::getline(lines, line);) {
    names.insert(line.substr(line.rfind(' ') + 1));
  }
  return names;
}

TEST(ModuleFile, ExportsOnlyTheTwoEntryPoints) {
  auto nm = platform::testing::run({"nm", "-D", "--defined-only", PROCLIST_MODULE});
  ASSERT_EQ(nm.status, 0) << nm.err;
  EXPECT_EQ(SymbolNames(nm.out), (std::set<std::string>{"napi_register_module_v1",
                                                        "node_api_module_get_api_version_v1"}));
}

TEST(ModuleFile, AnswersNodeApiVersion8) {
  // Lazy binding: the Node-API functions it calls are not looked up until called.
  void* module = ::dlopen(PROCLIST_MODULE, RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  auto version =
      reinterpret_cast<int32_t (*)()>(::dlsym(module, "node_api_module_get_api_version_v1"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 8);
  ::dlclose(module);
}

TEST(ModuleFile, TakesOnlyNodeApiFromItsHost) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer runtime binds the C library's names without versions";
#endif
  // Libraries' symbols carry a version ("memcpy@GLIBC_2.14"); the host's do not.
  auto nm = platform::testing::run({"nm", "-D", "--undefined-only", PROCLIST_MODULE});
  ASSERT_EQ(nm.status, 0) << nm.err;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    std::string name = line.substr(line.rfind(' ') + 1);
    bool weak = line.find(" w ") != std::string::npos;
    bool versioned = name.find('@') != std::string::npos;
    if (weak || versioned) continue;
    EXPECT_TRUE(name.starts_with("napi_")) << line;
  }
}

}  // namespace
