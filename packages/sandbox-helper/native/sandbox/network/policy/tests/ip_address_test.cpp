/*
 * Tests parse_ip_address and the standard text form it writes back, then parse_ip_network's prefix
 * forms and its contains test. In the first table, nullptr marks text that must be refused.
 */
#include "packages/sandbox-helper/native/sandbox/network/policy/ip_address.hpp"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

TEST(IpAddress, ParsesAndWritesStandardForms) {
  struct Case {
    const char* text;
    const char* standard;  // nullptr: not an address
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"255.255.255.255", "255.255.255.255"},
      {"0.0.0.0", "0.0.0.0"},
      {"256.0.0.1", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"01.2.3.4", nullptr},  // no octal reading
      {"1.2.3.", nullptr},
      {"", nullptr},
      {"::1", "::1"},
      {"::", "::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"2001:0db8::0001", "2001:db8::1"},
      {"fe80::", "fe80::"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"::FFFF:a00:1", "::ffff:10.0.0.1"},
      {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1::2::3", nullptr},
      {":1::", nullptr},
      {"1::2:", nullptr},
      {"12345::", nullptr},
      {"[::1]", nullptr},
      {"fe80::1%eth0", nullptr},
      {"::1.2.3.4:5", nullptr},
      {"g::", nullptr},
  };
  for (const Case& c : cases) {
    auto address = parse_ip_address(c.text);
    if (!c.standard) {
      EXPECT_FALSE(address) << c.text;
      continue;
    }
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(address->text(), c.standard) << c.text;
  }
}

TEST(IpNetwork, ParsesCidrFormsAndTestsMembership) {
  auto net8 = parse_ip_network("10.0.0.0/8");
  ASSERT_TRUE(net8);
  EXPECT_EQ(net8->prefix, 8);
  EXPECT_EQ(parse_ip_network("10.0.0.0/255.0.0.0"), net8);
  // A bare address is a network of its full length, 32 for IPv4 and 128 for IPv6.
  EXPECT_EQ(parse_ip_network("10.0.0.1")->prefix, 32);
  EXPECT_EQ(parse_ip_network("::1")->prefix, 128);
  EXPECT_EQ(parse_ip_network("fe80::/10")->prefix, 10);
  EXPECT_EQ(parse_ip_network("10.1.2.3/255.255.240.0")->prefix, 20);
  EXPECT_EQ(parse_ip_network("0.0.0.0/0")->prefix, 0);
  // The refused forms are a non-contiguous mask, a second "/", a length past the family size, a
  // mask in IPv6 form, an empty or signed length, brackets and a zone id.
  for (const char* bad : {"10.0.0.0/33", "10.0.0.0/255.0.255.0", "10.0.0.0/8/8", "::1/129",
                          "::1/ffff::", "10.0.0.0/", "[::1]/128", "fe80::1%1/64", "10.0.0.0/+8"})
    EXPECT_FALSE(parse_ip_network(bad)) << bad;

  EXPECT_TRUE(net8->contains(*parse_ip_address("10.255.0.1")));
  EXPECT_FALSE(net8->contains(*parse_ip_address("11.0.0.1")));
  // Address bits past the prefix are ignored.
  EXPECT_TRUE(parse_ip_network("10.9.9.9/8")->contains(*parse_ip_address("10.0.0.1")));
  // Families never mix, IPv4-mapped IPv6 included.
  EXPECT_FALSE(net8->contains(*parse_ip_address("::ffff:10.0.0.1")));
  // Even ::/0 holds no IPv4 address.
  EXPECT_FALSE(parse_ip_network("::/0")->contains(*parse_ip_address("10.0.0.1")));
  auto link_local = *parse_ip_network("fe80::/10");
  // fe80::/10 fixes the bits 1111111010. febf keeps them, while fec0 starts 1111111011.
  EXPECT_TRUE(link_local.contains(*parse_ip_address("febf::1")));
  EXPECT_FALSE(link_local.contains(*parse_ip_address("fec0::1")));
}

}  // namespace
}  // namespace sandbox
