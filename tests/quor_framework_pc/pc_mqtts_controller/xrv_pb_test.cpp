// The message library: what a receiver sees of what a sender filled. Absent and
// zero differ, long texts are cut to their buffers, unknown fields are skipped,
// heap texts are the caller's to free.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc_mqtts_fixture.h"
#include "xrv_pb.h"

namespace mqtts_ctl_test {
namespace {

// Checks the message library by building wire bytes with the fixture's encoder, or with
// hand-written tags, and decoding them into a struct that owns all the storage the decoder needs.
// The constructor binds buffers and text states to the message, decodes at once and keeps the
// result in rc, so a test can expect failure as well as success. The destructor releases the heap
// texts in either case. The bindings point into the object itself, so a copy would still refer to
// the original. The last test goes the other way, comparing encoder output with exact bytes.
struct DecodedCommand {
  mqtt_Command_item msg;
  char txid[16];
  char cid[21];
  xrv_pb_str_buf tb{txid, sizeof txid}, cb{cid, sizeof cid};
  str_info_state p1{}, p2{};
  int32_t rc;
  explicit DecodedCommand(const std::string& wire) {
    // Must come before the bindings below, which it would otherwise wipe out.
    std::memset(&msg, 0, sizeof msg);
    // A field missing from the wire then reads as an empty text instead of uninitialised bytes.
    std::memset(txid, 0, sizeof txid);
    std::memset(cid, 0, sizeof cid);
    xrv_pb_set_text_buffer(&msg.txid, &tb);
    xrv_pb_set_text_buffer(&msg.cid, &cb);
    xrv_pb_set_text_state(&msg.param1, &p1);
    xrv_pb_set_text_state(&msg.param2, &p2);
    xrv_pb_istream in = xrv_pb_istream_from_buffer(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    rc = xrv_pb_decode(&in, &mqtt_Command_item_msg, &msg);
  }
  ~DecodedCommand() {
    free_str_info_state(&p1);
    free_str_info_state(&p2);
  }
};

TEST(XrvPbTest, CommandFieldsAsSentTable) {
  struct Case {
    const char* name;
    Fields sent;
    bool has_type, has_continue;
    int32_t type, cont;
    std::string txid, cid;
    bool p1;
    std::string p1_text;
  } cases[] = {
      {"absent scalars", {{"txid", "1"}}, false, false, 0, 0, "1", "", false, ""},
      {"zero scalars present", {{"type", "0"}, {"cmd_continue", "0"}}, true, true, 0, 0, "", "", false, ""},
      {"negative type", {{"type", "-1"}}, true, false, -1, 0, "", "", false, ""},
      {"long txid cut to 15",
       {{"txid", std::string(30, '7')}},
       false,
       false,
       0,
       0,
       std::string(15, '7'),
       "",
       false,
       ""},
      {"cid of 20 whole", {{"cid", std::string(20, 'c')}}, false, false, 0, 0, "", std::string(20, 'c'), false, ""},
      {"cid of 21 cut", {{"cid", std::string(21, 'c')}}, false, false, 0, 0, "", std::string(20, 'c'), false, ""},
      {"empty param present", {{"param1", ""}}, false, false, 0, 0, "", "", true, ""},
      {"long param whole",
       {{"param1", std::string(5000, 'p')}},
       false,
       false,
       0,
       0,
       "",
       "",
       true,
       std::string(5000, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedCommand d(encode_command(c.sent));
    ASSERT_EQ(0, d.rc);
    // Both the absent and the sent zero decode to 0, so only this flag tells those two rows apart.
    EXPECT_EQ(c.has_type, d.msg.has_type);
    EXPECT_EQ(c.type, d.msg.type);
    EXPECT_EQ(c.has_continue, d.msg.has_cmd_continue);
    EXPECT_EQ(c.cont, d.msg.cmd_continue);
    EXPECT_EQ(c.txid, d.txid);
    // The 21-byte buffer keeps 20 characters and the terminator, so 21 sent characters lose one.
    EXPECT_EQ(c.cid, d.cid);
    EXPECT_EQ(c.p1, d.p1.present != 0);
    if (c.p1) {
      EXPECT_EQ(c.p1_text, d.p1.text);
    }
    // No row sends param2, so this catches param1 being delivered to the wrong state.
    EXPECT_FALSE(d.p2.present);
  }
}

TEST(XrvPbTest, UnknownFieldsOfEveryWireTypeAreSkipped) {
  std::string wire = encode_command({{"txid", "5"}, {"type", "14"}});
  // The tag is number * 8 + wire type: 100 * 8 + 0 = 800, which as a varint is a0 06.
  wire += std::string("\xa0\x06\x2a", 3);                     // field 100, varint
  wire += std::string("\xa9\x06", 2) + std::string(8, '\1');  // field 101, 64-bit
  wire += std::string("\xb2\x06\x03xyz", 6);                  // field 102, bytes
  wire += std::string("\xbd\x06", 2) + std::string(4, '\2');  // field 103, 32-bit
  // A known field after the unknown ones decodes only if each skip consumed exactly its own bytes.
  wire += encode_command({{"cid", "after"}});
  DecodedCommand d(wire);
  ASSERT_EQ(0, d.rc);
  EXPECT_EQ(14, d.msg.type);
  EXPECT_STREQ("5", d.txid);
  EXPECT_STREQ("after", d.cid);
}

TEST(XrvPbTest, BrokenPayloadsFailWithoutLeaks) {
  const std::string broken[] = {
      std::string("\x2a\x10par", 5),                                        // param1 shorter than its length
      std::string("\x18", 1),                                               // a tag without its value
      std::string("\x18\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12),  // varint too long
      std::string("\x07", 1),                                               // wire type 7
  };
  for (const auto& w : broken) {
    // The valid param2 comes first, so its text is already decoded when the broken tail fails, and
    // the destructor has to free it.
    DecodedCommand d(encode_command({{"param2", "kept until freed"}}) + w);
    EXPECT_NE(0, d.rc);
  }
  // Zero bytes form a valid message in which every field is absent.
  DecodedCommand empty("");
  EXPECT_EQ(0, empty.rc);
  EXPECT_FALSE(empty.msg.has_type);
}

TEST(XrvPbTest, NullEncoderLeavesFieldOutAndSizeMatches) {
  mqtt_Passthrough_item m;
  std::memset(&m, 0, sizeof m);
  xrv_pb_set_text(&m.time, nullptr);
  xrv_pb_set_text(&m.id, "12");
  xrv_pb_set_text(&m.data, "01ab");
  size_t size = xrv_pb_get_encode_size(&mqtt_Passthrough_item_msg, &m);
  // The spare byte lets an encoding one byte longer than computed show up in the size comparison
  // below.
  std::string buf(size + 1, '\0');
  xrv_pb_ostream out = xrv_pb_ostream_from_buffer(reinterpret_cast<uint8_t*>(&buf[0]), buf.size());
  ASSERT_EQ(0, xrv_pb_encode(&out, &mqtt_Passthrough_item_msg, &m));
  EXPECT_EQ(size, out.bytes_written);
  // The literal is split because a hex escape takes every hex digit after it: "\x0212" would be
  // one escape.
  EXPECT_EQ(std::string("\x12\x02"
                        "12\x1a\x04"
                        "01ab",
                        10),
            buf.substr(0, out.bytes_written));
  // A buffer too small fails instead of writing past it.
  xrv_pb_ostream small = xrv_pb_ostream_from_buffer(reinterpret_cast<uint8_t*>(&buf[0]), 3);
  // The id field alone takes four bytes (tag, length, two characters), so three cannot hold even
  // that.
  EXPECT_NE(0, xrv_pb_encode(&small, &mqtt_Passthrough_item_msg, &m));
}

}  // namespace
}  // namespace mqtts_ctl_test
