/*
 * Checks resolve_destination_ips, the coroutine that turns a destination host into the addresses
 * that both a policy decision and a connection use. Literal addresses answer themselves, and names
 * go through the resolver's HostLookup once per resolution. Repeated addresses are kept once in
 * lookup order, a failure keeps its text in lookup_error, and control characters are refused
 * before any lookup. Scripted HostLookup classes give fixed answers and record the hosts asked;
 * one blocks until four look-ups have started, so that test finishes only when they run
 * concurrently. A last test asks the system look-up for localhost.
 */
#include "packages/sandbox-helper/native/sandbox/network/connection/resolve.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <mutex>

namespace sandbox {
namespace {

namespace asio = boost::asio;

// The parse result is dereferenced unchecked, so callers pass only text that parses as an address.
IpAddress ip(const char* text) {
  return *parse_ip_address(text);
}

// Answers from a script: one answer list per call, the last repeated; counts the calls.
class ScriptedLookup final : public HostLookup {
 public:
  // The script must hold at least one answer, because lookup indexes answers_.size() - 1.
  explicit ScriptedLookup(std::vector<platform::Result<std::vector<IpAddress>>> answers)
      : answers_(std::move(answers)) {}

  platform::Result<std::vector<IpAddress>> lookup(const std::string& host,
                                                  uint16_t) const override {
    // Look-ups may run on other threads than the test, so recording and reading hosts_ share this
    // lock; the members are mutable because lookup is const.
    std::lock_guard lock(mutex_);
    hosts_.push_back(host);
    // The call index is the number of earlier calls. With two answers, call 0 gets answers_[0] and
    // call 5 gets answers_[1], the last one repeated.
    std::size_t call = hosts_.size() - 1;
    return answers_[std::min(call, answers_.size() - 1)];
  }
  std::vector<std::string> hosts() const {
    std::lock_guard lock(mutex_);
    return hosts_;
  }

 private:
  std::vector<platform::Result<std::vector<IpAddress>>> answers_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> hosts_;
};

// io.run() returns only once the coroutine has finished, so get() then yields its Resolution or
// rethrows what it threw.
Resolution resolve_async(const DestinationResolver& resolver, std::string host, uint16_t port) {
  asio::io_context io;
  auto result = asio::co_spawn(io, resolve_destination_ips(resolver, std::move(host), port),
                               asio::use_future);
  io.run();
  return result.get();
}

TEST(ResolveDestinationIps, LiteralsAnswerThemselvesWithoutALookup) {
  auto lookup = std::make_shared<ScriptedLookup>(
      std::vector<platform::Result<std::vector<IpAddress>>>{std::vector{ip("10.0.0.9")}});
  DestinationResolver resolver(lookup, 1);
  EXPECT_EQ(resolve_async(resolver, "127.0.0.1", 80).addresses, std::vector{ip("127.0.0.1")});
  EXPECT_EQ(resolve_async(resolver, "::1", 80).addresses, std::vector{ip("::1")});
  EXPECT_TRUE(lookup->hosts().empty());
  // Not a literal in bracket or zone form: the resolver is asked.
  EXPECT_EQ(resolve_async(resolver, "[::1]", 80).addresses, std::vector{ip("10.0.0.9")});
}

TEST(ResolveDestinationIps, KeepsEachAddressOnceInResolverOrder) {
  auto lookup =
      std::make_shared<ScriptedLookup>(std::vector<platform::Result<std::vector<IpAddress>>>{
          std::vector{ip("10.0.0.2"), ip("::1"), ip("10.0.0.2"), ip("10.0.0.1")}});
  DestinationResolver resolver(lookup, 2);
  Resolution r = resolve_async(resolver, "multi.test", 443);
  EXPECT_EQ(r.addresses, (std::vector{ip("10.0.0.2"), ip("::1"), ip("10.0.0.1")}));
  EXPECT_EQ(r.lookup_error, "");
  // The name was looked up exactly once, and success leaves lookup_error empty.
  EXPECT_EQ(lookup->hosts(), std::vector<std::string>{"multi.test"});
}

// A failed look-up comes back as an empty Resolution carrying the look-up's own error text, not as
// a thrown error.
TEST(ResolveDestinationIps, AFailedLookupGivesNoAddressesAndKeepsItsText) {
  auto lookup =
      std::make_shared<ScriptedLookup>(std::vector<platform::Result<std::vector<IpAddress>>>{
          platform::fail("failed to lookup address information: Name or service not known")});
  DestinationResolver resolver(lookup, 1);
  Resolution r = resolve_async(resolver, "nowhere.test", 443);
  EXPECT_TRUE(r.addresses.empty());
  EXPECT_EQ(r.lookup_error, "failed to lookup address information: Name or service not known");
}

TEST(ResolveDestinationIps, RefusesControlCharactersBeforeAnyLookup) {
  auto lookup = std::make_shared<ScriptedLookup>(
      std::vector<platform::Result<std::vector<IpAddress>>>{std::vector{ip("10.0.0.9")}});
  DestinationResolver resolver(lookup, 1);
  for (std::string host : {std::string("allowed.test\0.evil.test", 23), std::string("a\nb"),
                           std::string("127.0.0.1\r"), std::string("x\x7f")}) {
    Resolution r = resolve_async(resolver, host, 443);
    EXPECT_TRUE(r.addresses.empty());
    EXPECT_FALSE(r.lookup_error.empty());
  }
  EXPECT_TRUE(lookup->hosts().empty());
}

// The answer that a decision saw is the one a connection gets: one look-up per
// resolution, even when the name would answer differently the next time.
TEST(ResolveDestinationIps, OneLookupPerResolution) {
  auto lookup =
      std::make_shared<ScriptedLookup>(std::vector<platform::Result<std::vector<IpAddress>>>{
          std::vector{ip("127.0.0.1")}, std::vector{ip("10.0.0.1")}});
  DestinationResolver resolver(lookup, 1);
  Resolution first = resolve_async(resolver, "rebind.test", 443);
  EXPECT_EQ(first.addresses, std::vector{ip("127.0.0.1")});
  EXPECT_EQ(lookup->hosts().size(), 1u);
  // A second resolution of the same name asks again and gets the script's next answer, so nothing
  // is cached between resolutions.
  EXPECT_EQ(resolve_async(resolver, "rebind.test", 443).addresses, std::vector{ip("10.0.0.1")});
}

// Look-ups run side by side on the pool: four lookups that each wait for all four to
// have started finish only if none waits for another.
TEST(ResolveDestinationIps, LookupsRunSideBySide) {
  // Each call counts itself and then waits until four calls have started. If fewer than four run
  // at once, the waits time out and the lookups fail with the text below.
  class Gate final : public HostLookup {
   public:
    platform::Result<std::vector<IpAddress>> lookup(const std::string&, uint16_t) const override {
      std::unique_lock lock(mutex_);
      ++started_;
      changed_.notify_all();
      // A generous limit, only so that a broken pool fails instead of hanging.
      if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return started_ >= 4; }))
        return platform::fail("lookups ran one at a time");
      return std::vector{ip("127.0.0.1")};
    }

   private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int started_ = 0;
  };
  // The second argument is 4 here, matching the four look-ups that must be waiting at the same
  // time.
  DestinationResolver resolver(std::make_shared<Gate>(), 4);
  asio::io_context io;
  std::vector<std::future<Resolution>> results;
  for (int i = 0; i < 4; ++i)
    results.push_back(asio::co_spawn(
        io, resolve_destination_ips(resolver, "host" + std::to_string(i) + ".test", 80),
        asio::use_future));
  // All four coroutines are spawned before run(), so their look-ups are submitted together; the
  // futures hold each Resolution afterwards.
  io.run();
  for (auto& r : results) EXPECT_EQ(r.get().lookup_error, "");
}

// This uses the real system look-up, so either loopback address is accepted: localhost may map to
// IPv4, IPv6 or both.
TEST(SystemHostLookup, ResolvesLocalhost) {
  auto found = system_host_lookup()->lookup("localhost", 80);
  ASSERT_TRUE(found) << found.error().text();
  bool has_loopback = false;
  for (const IpAddress& a : *found) has_loopback |= a == ip("127.0.0.1") || a == ip("::1");
  EXPECT_TRUE(has_loopback);
}

}  // namespace
}  // namespace sandbox
