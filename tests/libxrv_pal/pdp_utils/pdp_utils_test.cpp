// Data-call helpers: address texts, hex text, the resolver rewrite and the
// interface byte counters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xrv_pal_pdp_utils.h"
#include "xrv_test_support.h"

namespace {

using xrv_test::diag_contains;

// Calls the helpers directly and compares return codes, outputs and logged lines. The fixture
// supplies root_, a file tree that stands for the system's own: the resolver and counter cases
// write input under an absolute path, make the call, then check the file or the counts. The two
// fixtures derived from this one share that tree and add one helper each.
class PdpUtilsTest : public xrv_test::RootedTest {};

TEST_F(PdpUtilsTest, Ipv4Text) {
  struct Case {
    uint32_t value;
    uint32_t size;
    int result;
    const char* text;
  };
  const Case cases[] = {
      {0xC0A80001u, 16, 0, "192.168.0.1"}, {0x0A000203u, 64, 0, "10.0.2.3"}, {0xFFFFFFFFu, 16, 0, "255.255.255.255"},
      {0x00000000u, 16, 0, "0.0.0.0"},     {0xC0A80001u, 15, -1, nullptr},
  };
  for (const Case& c : cases) {
    char buf[64];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(c.result, xrv_pal_covert_ip_to_str(c.value, buf, c.size)) << std::hex << c.value;
    if (c.text) {
      EXPECT_STREQ(c.text, buf);
    }
  }
  EXPECT_TRUE(diag_contains("ipStr size is 15; must be at least 16"));
}

TEST_F(PdpUtilsTest, Ipv6Text) {
  uint8_t zero[16] = {0};
  uint8_t doc[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  uint8_t full[16];
  for (int i = 0; i < 16; ++i) full[i] = 0xFF;
  char buf[64];
  EXPECT_EQ(0, xrv_pal_covert_ipv6_to_str(zero, buf, 46));
  EXPECT_STREQ("::", buf);
  EXPECT_EQ(0, xrv_pal_covert_ipv6_to_str(doc, buf, sizeof buf));
  EXPECT_STREQ("2001:db8::1", buf);
  EXPECT_EQ(0, xrv_pal_covert_ipv6_to_str(full, buf, 46));
  EXPECT_STREQ("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", buf);
  // The minimum of 46 does not depend on the address: the text :: needs 3 bytes and is still
  // refused at 45.
  EXPECT_EQ(-1, xrv_pal_covert_ipv6_to_str(zero, buf, 45));
  EXPECT_TRUE(diag_contains("ipStr size is 45; must be at least 46"));
}

TEST_F(PdpUtilsTest, HexText) {
  const uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x9C};
  struct Case {
    uint32_t count;
    uint32_t size;
    int result;
    const char* text;  // null: buffer must stay untouched
  };
  // Each byte takes two digits and the text one terminator, so 3 bytes need a size of 7, and 6 is
  // refused. The result counts the digits without the terminator. With no bytes the empty text
  // still needs room for its terminator, so size 1 succeeds and size 0 fails.
  const Case cases[] = {
      {3, 7, 6, "0AFF00"}, {4, 32, 8, "0AFF009C"}, {3, 6, -1, nullptr}, {0, 1, 0, ""}, {0, 0, -1, nullptr},
  };
  for (const Case& c : cases) {
    char buf[32];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(c.result, xrv_pal_hex_BinaryToString(bytes, c.count, buf, c.size)) << c.count << "/" << c.size;
    if (c.text) {
      EXPECT_STREQ(c.text, buf);
    } else {
      for (char ch : buf) EXPECT_EQ('#', ch);
    }
  }
}

class ResolvTest : public PdpUtilsTest {
 protected:
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::string text = root_.read_file("/etc/resolv.conf");
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      // A last line without a newline ends at the last character. In a text of 3 characters whose
      // last line starts at 2, nl becomes 2 and start then 3, which ends the loop.
      if (nl == std::string::npos) nl = text.size() - 1;
      out.push_back(text.substr(start, nl - start + 1));
      start = nl + 1;
    }
    return out;
  }
};

TEST_F(ResolvTest, TwentyLinesKeepSixteenOthersBelowTheNewServers) {
  std::string old;
  std::vector<std::string> others;
  // Entry 5 repeats the first new server, which leaves 19 others. Entries 0 to 4 and 6 to 16 are
  // the sixteen kept, and 17 to 19 are dropped, so the repeated one takes none of the sixteen
  // places. With the two new servers on top that makes 18 lines.
  for (int i = 0; i < 20; ++i) {
    std::string line = (i == 5) ? "nameserver 10.0.0.1\n" : "nameserver 192.168.1." + std::to_string(i) + "\n";
    if (i != 5) others.push_back(line);
    old += line;
  }
  root_.write_file("/etc/resolv.conf", old);
  ASSERT_EQ(0, xrv_pal_insert_dns_addr_top("10.0.0.1", "10.0.0.2"));
  std::vector<std::string> got = lines();
  ASSERT_EQ(18u, got.size());
  EXPECT_EQ("nameserver 10.0.0.1\n", got[0]);
  EXPECT_EQ("nameserver 10.0.0.2\n", got[1]);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(others[i], got[i + 2]) << i;
  EXPECT_TRUE(diag_contains("current DNS resolve file length: 16"));
}

TEST_F(ResolvTest, ServersAlreadyPresentMoveToTheTop) {
  // The old file names the two servers in the opposite order; the result follows the arguments,
  // and the remaining lines keep their order below.
  root_.write_file("/etc/resolv.conf", "search lan\nnameserver 8.8.4.4\nnameserver 1.1.1.1\nnameserver 8.8.8.8\n");
  ASSERT_EQ(0, xrv_pal_insert_dns_addr_top("8.8.8.8", "8.8.4.4"));
  EXPECT_EQ("nameserver 8.8.8.8\nnameserver 8.8.4.4\nsearch lan\nnameserver 1.1.1.1\n",
            root_.read_file("/etc/resolv.conf"));
}

TEST_F(ResolvTest, SameServerTwiceIsWrittenTwice) {
  root_.write_file("/etc/resolv.conf", "");
  ASSERT_EQ(0, xrv_pal_insert_dns_addr_top("9.9.9.9", "9.9.9.9"));
  EXPECT_EQ("nameserver 9.9.9.9\nnameserver 9.9.9.9\n", root_.read_file("/etc/resolv.conf"));
}

TEST_F(ResolvTest, InvalidServersLeaveTheFileUntouched) {
  const std::string old = "nameserver 1.2.3.4\n";
  root_.write_file("/etc/resolv.conf", old);
  EXPECT_EQ(-1, xrv_pal_insert_dns_addr_top("10.0.0.1", ""));
  EXPECT_EQ(-1, xrv_pal_insert_dns_addr_top("", "10.0.0.1"));
  EXPECT_EQ(-1, xrv_pal_insert_dns_addr_top(nullptr, "10.0.0.1"));
  EXPECT_EQ(-1, xrv_pal_insert_dns_addr_top("10.0.0.1", nullptr));
  EXPECT_TRUE(diag_contains("Invalid DNS IP."));
  EXPECT_EQ(old, root_.read_file("/etc/resolv.conf"));
}

TEST_F(ResolvTest, MissingFileIsCreatedWithTheServers) {
  ASSERT_FALSE(root_.exists("/etc/resolv.conf"));
  EXPECT_EQ(0, xrv_pal_insert_dns_addr_top("10.0.0.1", "10.0.0.2"));
  EXPECT_EQ("nameserver 10.0.0.1\nnameserver 10.0.0.2\n", root_.read_file("/etc/resolv.conf"));
}

TEST_F(ResolvTest, FileThatCannotBeWrittenFails) {
  // A directory at the file's path makes opening it for writing fail even for root, whom
  // permission bits would not stop.
  xrv_test::make_dirs(root_.at("/etc/resolv.conf"));
  EXPECT_EQ(-1, xrv_pal_insert_dns_addr_top("10.0.0.1", "10.0.0.2"));
  EXPECT_TRUE(diag_contains("fopen /etc/resolv.conf fail"));
}

TEST_F(ResolvTest, LongLinesAreCarriedInPieces) {
  // A 300-character line is read as two pieces, which count as two lines.
  std::string longline(300, 'a');
  longline += "\n";
  root_.write_file("/etc/resolv.conf", longline);
  ASSERT_EQ(0, xrv_pal_insert_dns_addr_top("10.0.0.1", "10.0.0.2"));
  EXPECT_EQ("nameserver 10.0.0.1\nnameserver 10.0.0.2\n" + longline, root_.read_file("/etc/resolv.conf"));
  EXPECT_TRUE(diag_contains("current DNS resolve file length: 2"));
}

class TrafficTest : public PdpUtilsTest {
 protected:
  void stats(const std::string& ifname, const std::string& rx, const std::string& tx) {
    const std::string dir = "/sys/devices/virtual/net/" + ifname + "/statistics/";
    // An empty text writes nothing but also removes nothing, so a counter is absent only under a
    // name not used earlier in the same test.
    if (!rx.empty()) root_.write_file(dir + "rx_bytes", rx);
    if (!tx.empty()) root_.write_file(dir + "tx_bytes", tx);
  }
};

TEST_F(TrafficTest, CountersOfEverySize) {
  struct Case {
    const char* rx_text;
    const char* tx_text;
    uint64_t rx;
    uint64_t tx;
  };
  // The larger values pass the limits of narrower types: 2147483648 is 2^31, 4294967296 is 2^32,
  // 9223372036854775808 is 2^63, and 18446744073709551615 is the largest uint64_t. The last tx
  // text also lacks a newline.
  const Case cases[] = {
      {"0\n", "0\n", 0, 0},
      {"12345\n", "678\n", 12345, 678},
      {"2147483648\n", "3000000000\n", 2147483648ull, 3000000000ull},
      {"4294967296\n", "5000000000123\n", 4294967296ull, 5000000000123ull},
      {"18446744073709551615\n", "9223372036854775808", 18446744073709551615ull, 9223372036854775808ull},
  };
  for (const Case& c : cases) {
    stats("rmnet_data0", c.rx_text, c.tx_text);
    uint64_t rx = 1, tx = 1;
    ASSERT_EQ(0, xrv_pal_get_traffic_by_interface_name("rmnet_data0", &tx, &rx)) << c.rx_text;
    EXPECT_EQ(c.rx, rx) << c.rx_text;
    EXPECT_EQ(c.tx, tx) << c.tx_text;
  }
}

TEST_F(TrafficTest, FailuresLeaveTheCountsAlone) {
  struct Case {
    const char* ifname;
    const char* rx_text;  // "" = file absent
    const char* tx_text;
    const char* line;
  };
  // The rx file is opened before the tx file, so half0 fails at the second open. The tx text of
  // huge0 is 2^64, one more than a uint64_t holds; its rx text is good, yet rx must stay 7, so no
  // count may be stored before both are read.
  const Case cases[] = {
      {"nosuch0", "", "", "[TRAFFIC]:open fd failed"},
      {"half0", "100\n", "", "[TRAFFIC]:open fd2 failed"},
      {"bad0", "abc\n", "1\n", "[TRAFFIC]:read fd failed"},
      {"huge0", "1\n", "18446744073709551616\n", "[TRAFFIC]:read fd failed"},
      {"../../../etc", "1\n", "1\n", "[TRAFFIC]: invalid param!"},
      {"", "", "", "[TRAFFIC]: invalid param!"},
  };
  for (const Case& c : cases) {
    // Some rows expect the same line as the row before; without clearing, the earlier row's line
    // would satisfy the later check.
    xrv_diag_sink_clear();
    if (c.ifname[0] != '\0' && strchr(c.ifname, '/') == nullptr) stats(c.ifname, c.rx_text, c.tx_text);
    uint64_t rx = 7, tx = 7;
    EXPECT_EQ(-1, xrv_pal_get_traffic_by_interface_name(c.ifname, &tx, &rx)) << c.ifname;
    EXPECT_TRUE(diag_contains(c.line)) << c.ifname;
    EXPECT_EQ(7u, rx);
    EXPECT_EQ(7u, tx);
  }
  uint64_t v = 0;
  EXPECT_EQ(-1, xrv_pal_get_traffic_by_interface_name(nullptr, &v, &v));
  EXPECT_EQ(-1, xrv_pal_get_traffic_by_interface_name("lo", nullptr, &v));
  EXPECT_EQ(-1, xrv_pal_get_traffic_by_interface_name("lo", &v, nullptr));
}

TEST_F(TrafficTest, OverlongNameIsRefused) {
  std::string name(80, 'n');
  uint64_t rx = 0, tx = 0;
  EXPECT_EQ(-1, xrv_pal_get_traffic_by_interface_name(name.c_str(), &tx, &rx));
  EXPECT_TRUE(diag_contains("[TRAFFIC]: invalid param!"));
}

}  // namespace
