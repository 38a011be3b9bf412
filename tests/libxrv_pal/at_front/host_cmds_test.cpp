// The daemon-bound host commands typed as the notebook types them: through the
// simulated AT service, the real IPC path and the dispatcher, to a recording
// owner. Each case gives the exact answer and the exact request bytes handed on
// (none for a refusal), and every forwarded line got exactly one answer.
#include <algorithm>
#include <ostream>

#include "at_front_fixture.h"
#include "xrv_pal_at_requests.h"

namespace at_front_test {
namespace {

// Holds tables of typed command lines, each with its exact answer and the request bytes expected
// at the daemon, and runs them through one test body. The expected bytes are put together here by
// small builders: family writes the id and the operation, and a wrapper for each command fixes
// size and id. The body puts the records in place, sends the line, then compares the answer, the
// forwarded request and the number of answers. A second suite looks at refused lines from the
// other side and checks the reason in the log, along with what must stay out of it.
struct HostCase {
  std::string line;
  std::string reply;
  std::vector<uint8_t> request;  // empty: nothing handed to the daemon
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.line; }

// Adds the quotes and nothing else; a quote or comma inside the text is not escaped.
std::string q(const std::string& t) { return "\"" + t + "\""; }
// Makes texts of an exact length, used in pairs: one at the limit, which is forwarded, and one a
// character longer, which is refused.
std::string chars(size_t n, char c = 'a') { return std::string(n, c); }

// Words and texts are pairs of an offset and a value. Unlike family below, this writes the id and
// the operation as single bytes at 0 and 4 and leaves the three bytes after each as golden gives
// them. One byte is enough, as the highest operation in the table is 18.
std::vector<uint8_t> spc(uint32_t oper, std::initializer_list<std::pair<size_t, uint32_t>> words = {},
                         std::initializer_list<std::pair<size_t, std::string>> texts = {}) {
  std::vector<uint8_t> r = golden(48, words, texts);
  r[0] = 5;
  r[4] = static_cast<uint8_t>(oper);
  return r;
}

// The id and the operation are written after the words and texts, so a pair with an offset below 8
// would be overwritten. Parameters therefore start at offset 8.
std::vector<uint8_t> family(size_t size, uint32_t id, uint32_t oper,
                            std::initializer_list<std::pair<size_t, uint32_t>> words = {},
                            std::initializer_list<std::pair<size_t, std::string>> texts = {}) {
  std::vector<uint8_t> r = golden(size, words, texts);
  for (int i = 0; i < 4; ++i) {
    // Both words go in lowest byte first: operation 255 becomes FF 00 00 00 at offsets 4 to 7.
    r[i] = static_cast<uint8_t>(id >> (8 * i));
    r[4 + i] = static_cast<uint8_t>(oper >> (8 * i));
  }
  return r;
}

// The last four bytes, from offset 84, take a three-character text and its NUL. Operations with a
// single parameter use offset 8 even when it is that kind of text, as 7 and 12 do.
std::vector<uint8_t> bs(uint32_t oper, std::initializer_list<std::pair<size_t, uint32_t>> w = {},
                        std::initializer_list<std::pair<size_t, std::string>> t = {}) {
  return family(88, 0, oper, w, t);
}
// A number goes to offset 8 and a text to offset 12. The longest accepted text, 99 characters,
// ends with its NUL at offset 111 of the 116 bytes.
std::vector<uint8_t> cnt(uint32_t oper, std::initializer_list<std::pair<size_t, uint32_t>> w = {},
                         std::initializer_list<std::pair<size_t, std::string>> t = {}) {
  return family(116, 1, oper, w, t);
}
// Offset 44 is shared: a text for most operations, a number for 7 and 9. Operation 1 alone uses
// the fields at 8 and 148 as well.
std::vector<uint8_t> esim(uint32_t oper, std::initializer_list<std::pair<size_t, uint32_t>> w = {},
                          std::initializer_list<std::pair<size_t, std::string>> t = {}) {
  return family(152, 2, oper, w, t);
}
// Numbers go to offsets 8 and 112. The gap between them is where operations 11 and 12 put the APN
// name, so the second number does not follow the first directly.
std::vector<uint8_t> dev(uint32_t oper, std::initializer_list<std::pair<size_t, uint32_t>> w = {},
                         std::initializer_list<std::pair<size_t, std::string>> t = {}) {
  return family(260, 4, oper, w, t);
}
// There is room for one number, at offset 8 behind the id and the operation.
std::vector<uint8_t> log_req(uint32_t oper, std::initializer_list<std::pair<size_t, uint32_t>> w = {}) {
  return family(12, 7, oper, w);
}
// Up to three numbers follow, at offsets 8, 12 and 16.
std::vector<uint8_t> reco(uint32_t oper, std::initializer_list<std::pair<size_t, uint32_t>> w = {}) {
  return family(20, 8, oper, w);
}

// The empty request says that the daemon gets nothing. It goes with refusals and also with lines
// that are answered successfully on the spot, such as AT+QXRVLLOG=4.
const std::vector<uint8_t> kNone;

class HostCommandTest : public FrontEndTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostCommandTest, AnswersAndHandsOnExactly) {
  set_modes(0, 0);  // factory mode: the diagnosis gate is open
  // Operations 11 and 12 of AT+QXRVLDEV store into this record before they forward, so without a
  // usable one they would fail on the record instead of testing their parameters.
  put_nv(112, seeded_devmgr_record([](size_t) { return uint8_t{0}; }));
  // AT+QXRVLLOG=4 answers from this record, and its row expects a 0.
  put_nv(241, {0});
  EXPECT_EQ(cmd(GetParam().line), GetParam().reply);
  // Compared after the answer has come, so a line that is answered but not handed on fails here,
  // as does a refused one that is handed on.
  expect_forwarded(GetParam().request);
  expect_one_answer_each();
}

std::string name_of(const ::testing::TestParamInfo<HostCase>& i) { return xrv_test::case_name(i.index, i.param.line); }

// The typed operation and the one in the request differ: here the reading and the setting form
// have numbers of their own. AT+QXRVLSPC=1 becomes 1 and with two values 2, AT+QXRVLSPC=4 becomes
// 7 and with a value 8. Operation 5 breaks the row: its setting form is 18 and its value goes to
// offset 44. A pair must be complete, so one value of two is refused. 4294967293 shows that the
// second value keeps its full 32 bits. A blank before the operation is accepted, while a comma
// inside quotes is refused.
INSTANTIATE_TEST_SUITE_P(
    Client, HostCommandTest,
    ::testing::Values(
        HostCase{"AT+QXRVLSPC=0", ok(), spc(0)}, HostCase{"AT+QXRVLSPC=0,1", error(), kNone},
        HostCase{"AT+QXRVLSPC=1", ok(), spc(1)}, HostCase{"AT+QXRVLSPC=1,30,60", ok(), spc(2, {{8, 30}, {40, 60}})},
        HostCase{"AT+QXRVLSPC=1,30", error(), kNone}, HostCase{"AT+QXRVLSPC=2", ok(), spc(3)},
        HostCase{"AT+QXRVLSPC=2,10,4294967293", ok(), spc(4, {{8, 10}, {40, 4294967293u}})},
        HostCase{"AT+QXRVLSPC=2,10", error(), kNone}, HostCase{"AT+QXRVLSPC=3", ok(), spc(5)},
        HostCase{"AT+QXRVLSPC=3,1,2", ok(), spc(6, {{8, 1}, {40, 2}})}, HostCase{"AT+QXRVLSPC=3,1,", error(), kNone},
        HostCase{"AT+QXRVLSPC=4", ok(), spc(7)}, HostCase{"AT+QXRVLSPC= 4", ok(), spc(7)},
        HostCase{"AT+QXRVLSPC=4,60", ok(), spc(8, {{8, 60}})}, HostCase{"AT+QXRVLSPC=4,\"60\"", error(), kNone},
        HostCase{"AT+QXRVLSPC=4,60,1", error(), kNone},
        // The keep-alive goes out in 16 bits: a larger one is refused, not wrapped.
        HostCase{"AT+QXRVLSPC=4,65535", ok(), spc(8, {{8, 65535}})}, HostCase{"AT+QXRVLSPC=4,65536", error(), kNone},
        HostCase{"AT+QXRVLSPC=5", ok(), spc(9)},
        HostCase{"AT+QXRVLSPC=5,3", ok(), spc(18, {{44, 3}})},  // the status, not value
        HostCase{"AT+QXRVLSPC=6", ok(), spc(10)}, HostCase{"AT+QXRVLSPC=6,5", ok(), spc(11, {{8, 5}})},
        HostCase{"AT+QXRVLSPC=7", ok(), spc(12)}, HostCase{"AT+QXRVLSPC=7,\"ABC\"", ok(), spc(13, {}, {{8, "ABC"}})},
        HostCase{"AT+QXRVLSPC=7," + q(chars(30)), ok(), spc(13, {}, {{8, chars(30)}})},
        HostCase{"AT+QXRVLSPC=7," + q(chars(31)), error(), kNone}, HostCase{"AT+QXRVLSPC=7,ABC", error(), kNone},
        HostCase{"AT+QXRVLSPC=7,\"A,B\"", error(), kNone}, HostCase{"AT+QXRVLSPC=8,2", ok(), spc(14, {{8, 2}})},
        HostCase{"AT+QXRVLSPC=8", error(), kNone}, HostCase{"AT+QXRVLSPC=9,600", ok(), spc(15, {{8, 600}})},
        HostCase{"AT+QXRVLSPC=10,7", ok(), spc(16, {{8, 7}})}, HostCase{"AT+QXRVLSPC=11", ok(), spc(17)},
        HostCase{"AT+QXRVLSPC=12", error(), kNone}, HostCase{"AT+QXRVLSPC=-1", error(), kNone},
        HostCase{"AT+QXRVLSPC=", error(), kNone}, HostCase{"AT+QXRVLSPC=  ", error(), kNone},
        HostCase{"AT+QXRVLSPC=\"4\"", error(), kNone}, HostCase{"AT+QXRVLSPC?", error(), kNone},
        HostCase{"AT+QXRVLSPC=?", error(), kNone}),
    name_of);

// The query form has no operation of its own and goes out as 255. An empty quoted text is a valid
// parameter, so AT+QXRVLBS=7,"" is forwarded with a zeroed field, but a parameter left out between
// two commas is refused. The texts have limits by operation: 72 characters for 6 and 9, 36 for 10,
// 6 for 14, and 3 for the text that stands at offset 84. The 72-character text and its NUL end at
// offset 80, clear of that last field. Number and quoted text are not interchangeable, in either
// direction.
INSTANTIATE_TEST_SUITE_P(
    Bootstrap, HostCommandTest,
    ::testing::Values(
        HostCase{"AT+QXRVLBS?", ok(), bs(255)}, HostCase{"AT+QXRVLBS=?", error(), kNone},
        HostCase{"AT+QXRVLBS=5,0", ok(), bs(5)}, HostCase{"AT+QXRVLBS=5", error(), kNone},
        HostCase{"AT+QXRVLBS=6,\"https://bs.example\"", ok(), bs(6, {}, {{8, "https://bs.example"}})},
        HostCase{"AT+QXRVLBS=6," + q(chars(72)), ok(), bs(6, {}, {{8, chars(72)}})},
        HostCase{"AT+QXRVLBS=6," + q(chars(73)), error(), kNone},
        HostCase{"AT+QXRVLBS=6,\"https://a,b\"", error(), kNone},
        HostCase{"AT+QXRVLBS=7,\"460\"", ok(), bs(7, {}, {{8, "460"}})}, HostCase{"AT+QXRVLBS=7,460", error(), kNone},
        HostCase{"AT+QXRVLBS=7,\"4601\"", error(), kNone}, HostCase{"AT+QXRVLBS=7,\"\"", ok(), bs(7)},
        HostCase{"AT+QXRVLBS=8,3600,\"460\"", ok(), bs(8, {{8, 3600}}, {{84, "460"}})},
        HostCase{"AT+QXRVLBS=8,3600", error(), kNone}, HostCase{"AT+QXRVLBS=8,\"3600\",\"460\"", error(), kNone},
        HostCase{"AT+QXRVLBS=9," + q(chars(72)) + ",\"262\"", ok(), bs(9, {}, {{8, chars(72)}, {84, "262"}})},
        HostCase{"AT+QXRVLBS=9," + q(chars(73)) + ",\"262\"", error(), kNone},
        HostCase{"AT+QXRVLBS=10," + q(chars(36)) + ",\"460\"", ok(), bs(10, {}, {{8, chars(36)}, {84, "460"}})},
        HostCase{"AT+QXRVLBS=10," + q(chars(37)) + ",\"460\"", error(), kNone},
        HostCase{"AT+QXRVLBS=11,\"pw\",\"460\"", ok(), bs(11, {}, {{8, "pw"}, {84, "460"}})},
        HostCase{"AT+QXRVLBS=11,\"p,w\",\"460\"", error(), kNone},
        HostCase{"AT+QXRVLBS=11,\"pw\",\"4600\"", error(), kNone},
        HostCase{"AT+QXRVLBS=12,\"460\"", ok(), bs(12, {}, {{8, "460"}})},
        HostCase{"AT+QXRVLBS=13,7200", ok(), bs(13, {{8, 7200}})},
        HostCase{"AT+QXRVLBS=14,\"mqtts\",\"460\"", ok(), bs(14, {}, {{8, "mqtts"}, {84, "460"}})},
        HostCase{"AT+QXRVLBS=14," + q(chars(6)) + ",\"460\"", ok(), bs(14, {}, {{8, chars(6)}, {84, "460"}})},
        HostCase{"AT+QXRVLBS=14," + q(chars(7)) + ",\"460\"", error(), kNone},
        HostCase{"AT+QXRVLBS=14,,\"460\"", error(), kNone}, HostCase{"AT+QXRVLBS=4", error(), kNone},
        HostCase{"AT+QXRVLBS=15", error(), kNone}),
    name_of);

// The APN record of operations 11 and 12 as the device manager reads it.
std::vector<uint8_t> dev_apn(uint32_t oper, const std::string& apn, uint32_t types[4], const std::string& user,
                             const std::string& password) {
  // The request is laid out differently from the stored record: the four types are 32-bit words
  // here and single bytes there. The user name at 128 has 65 bytes up to the password at 193,
  // which is room for 64 characters and a NUL. The password is forwarded as typed; the stars
  // belong to the read form of the command.
  return dev(oper, {{112, types[0]}, {116, types[1]}, {120, types[2]}, {124, types[3]}},
             {{8, apn}, {128, user}, {193, password}});
}
// Not const because dev_apn takes a pointer to non-const, although it just reads the four values.
uint32_t kTypes[4] = {1, 3, 3, 2};
// The highest accepted value for the first, third and fourth type; the 0 in second place covers
// the low end. One more in any of those three places is refused, as the rows with 4, 4 and 3 show.
uint32_t kTypesMax[4] = {3, 0, 3, 2};

// One row has name, user name and password at their longest, 99, 63 and 63 characters, and three
// more go one over in one field at a time, so a wrong limit points to its field. The refused types
// matter because they are stored as bytes: 256 would be cut to 0, which is valid. Control
// characters are refused inside a text, both 0x7F and the escape character. A trailing comma
// counts as an empty last parameter, so it does not stand for an empty password; that has to be
// written as a pair of quotes.
INSTANTIATE_TEST_SUITE_P(
    DeviceManager, HostCommandTest,
    ::testing::Values(HostCase{"AT+QXRVLDEV=0,3", ok(), dev(0, {{8, 3}})}, HostCase{"AT+QXRVLDEV=0", error(), kNone},
                      HostCase{"AT+QXRVLDEV=1,7,9", ok(), dev(1, {{8, 7}, {112, 9}})},
                      HostCase{"AT+QXRVLDEV=2", ok(), dev(2)}, HostCase{"AT+QXRVLDEV=2,1", error(), kNone},
                      HostCase{"AT+QXRVLDEV=6,1,3", ok(), dev(6, {{8, 1}, {112, 3}})},
                      HostCase{"AT+QXRVLDEV=10,3,1", ok(), dev(10, {{8, 3}, {112, 1}})},
                      HostCase{"AT+QXRVLDEV=7", error(), kNone}, HostCase{"AT+QXRVLDEV=8", error(), kNone},
                      HostCase{"AT+QXRVLDEV=9", error(), kNone}, HostCase{"AT+QXRVLDEV=13", error(), kNone},
                      HostCase{"AT+QXRVLDEV=11,\"iot.apn\",1,3,3,2,\"user\",\"secret\"", ok(),
                               dev_apn(11, "iot.apn", kTypes, "user", "secret")},
                      HostCase{"AT+QXRVLDEV=12," + q(chars(99)) + ",3,0,3,2," + q(chars(63, 'u')) + "," +
                                   q(chars(63, 'p')),
                               ok(), dev_apn(12, chars(99), kTypesMax, chars(63, 'u'), chars(63, 'p'))},
                      HostCase{"AT+QXRVLDEV=11," + q(chars(100)) + ",1,3,3,2,\"u\",\"p\"", error(), kNone},
                      HostCase{"AT+QXRVLDEV=11,\"a\",1,3,3,2," + q(chars(64)) + ",\"p\"", error(), kNone},
                      HostCase{"AT+QXRVLDEV=11,\"a\",1,3,3,2,\"u\"," + q(chars(64)), error(), kNone},
                      HostCase{"AT+QXRVLDEV=11,\"a\",256,3,3,2,\"u\",\"p\"", error(), kNone},
                      // Types the record does not take, a text with a control character.
                      HostCase{"AT+QXRVLDEV=12,\"evil.apn\",1,200,200,200,\"u\",\"p\"", error(), kNone},
                      HostCase{"AT+QXRVLDEV=12,\"a\",4,3,3,2,\"u\",\"p\"", error(), kNone},
                      HostCase{"AT+QXRVLDEV=12,\"a\",1,4,3,2,\"u\",\"p\"", error(), kNone},
                      HostCase{"AT+QXRVLDEV=12,\"a\",1,3,4,2,\"u\",\"p\"", error(), kNone},
                      HostCase{"AT+QXRVLDEV=12,\"a\",1,3,3,3,\"u\",\"p\"", error(), kNone},
                      HostCase{"AT+QXRVLDEV=12,\"a\x7f\",1,3,3,2,\"u\",\"p\"", error(), kNone},
                      HostCase{"AT+QXRVLDEV=11,\"a\",1,3,3,2,\"u\x1b[2J\",\"p\"", error(), kNone},
                      HostCase{"AT+QXRVLDEV=12,\"a\",1,3,3,256,\"u\",\"p\"", error(), kNone},
                      HostCase{"AT+QXRVLDEV=11,\"a,b\",1,3,3,2,\"u\",\"p\"", error(), kNone},
                      HostCase{"AT+QXRVLDEV=11,a,1,3,3,2,\"u\",\"p\"", error(), kNone},
                      HostCase{"AT+QXRVLDEV=11,\"a\",\"1\",3,3,2,\"u\",\"p\"", error(), kNone},
                      HostCase{"AT+QXRVLDEV=11,\"a\",1,3,3,2,\"u\"", error(), kNone},
                      HostCase{"AT+QXRVLDEV=11,\"a\",1,3,3,2,\"u\",", error(), kNone},
                      HostCase{"AT+QXRVLDEV?", error(), kNone}, HostCase{"AT+QXRVLDEV=?", error(), kNone}),
    name_of);

// Operation 9 without a parameter is forwarded with a 2 in the place of the number, while a typed
// 2 is refused. The daemon can thus tell a query from the settings 0 and 1, and the host cannot
// produce the query value by hand. AT+QXRVLESIM=9,0 needs no word in the expectation because the
// field is zero already. The limits depend on the operation although the texts share offset 44:
// 100 characters for 2, 20 for 3 and 60 for 4. A long row of digits must be quoted too, as it is
// taken as a text and not as a number.
INSTANTIATE_TEST_SUITE_P(
    Esim, HostCommandTest,
    ::testing::Values(HostCase{"AT+QXRVLESIM=0", ok(), esim(0)}, HostCase{"AT+QXRVLESIM=0,1", error(), kNone},
                      HostCase{"AT+QXRVLESIM=1," + q(chars(32, 'E')) + "," + q(chars(20, '8')) + ",\"460\"", ok(),
                               esim(1, {}, {{8, chars(32, 'E')}, {44, chars(20, '8')}, {148, "460"}})},
                      HostCase{"AT+QXRVLESIM=1," + q(chars(33, 'E')) + ",\"89\",\"460\"", error(), kNone},
                      HostCase{"AT+QXRVLESIM=1,\"E\"," + q(chars(21, '8')) + ",\"460\"", error(), kNone},
                      HostCase{"AT+QXRVLESIM=1,\"E\",\"89\",\"4601\"", error(), kNone},
                      HostCase{"AT+QXRVLESIM=1,\"E\",\"89\"", error(), kNone},
                      HostCase{"AT+QXRVLESIM=2," + q(chars(100, 'C')), ok(), esim(2, {}, {{44, chars(100, 'C')}})},
                      HostCase{"AT+QXRVLESIM=2," + q(chars(101, 'C')), error(), kNone},
                      HostCase{"AT+QXRVLESIM=2,\"LPA:1$a,b\"", error(), kNone},
                      HostCase{"AT+QXRVLESIM=3," + q(chars(20, '9')), ok(), esim(3, {}, {{44, chars(20, '9')}})},
                      HostCase{"AT+QXRVLESIM=3," + q(chars(21, '9')), error(), kNone},
                      HostCase{"AT+QXRVLESIM=3,89860000000000000001", error(), kNone},
                      HostCase{"AT+QXRVLESIM=4," + q(chars(60, 'T')), ok(), esim(4, {}, {{44, chars(60, 'T')}})},
                      HostCase{"AT+QXRVLESIM=4," + q(chars(61, 'T')), error(), kNone},
                      HostCase{"AT+QXRVLESIM=5,\"8986\"", ok(), esim(5, {}, {{44, "8986"}})},
                      HostCase{"AT+QXRVLESIM=6,\"8986\"", ok(), esim(6, {}, {{44, "8986"}})},
                      HostCase{"AT+QXRVLESIM=6", error(), kNone},
                      HostCase{"AT+QXRVLESIM=7,3600", ok(), esim(7, {{44, 3600}})},
                      HostCase{"AT+QXRVLESIM=7,\"3600\"", error(), kNone}, HostCase{"AT+QXRVLESIM=8", ok(), esim(8)},
                      HostCase{"AT+QXRVLESIM=9", ok(), esim(9, {{44, 2}})},
                      HostCase{"AT+QXRVLESIM=9,1", ok(), esim(9, {{44, 1}})},
                      HostCase{"AT+QXRVLESIM=9,0", ok(), esim(9)}, HostCase{"AT+QXRVLESIM=9,2", error(), kNone},
                      HostCase{"AT+QXRVLESIM=10", error(), kNone}, HostCase{"AT+QXRVLESIM?", error(), kNone}),
    name_of);

// The front end checks the form of these lines and leaves the meaning of the first number to the
// daemon: AT+QXRVLCNT=0,7,"x" is handed on like 1 and 2. Operation 0 needs its text even when
// there is nothing to say, so AT+QXRVLCNT=0,2 is refused and the same line with "" passes.
// Operation 5 depends on its first number: 0 may stand alone, and 1 comes with a second parameter.
// That one is a quoted text although it holds digits, so "600" goes to offset 12 as characters and
// a bare 600 is refused.
INSTANTIATE_TEST_SUITE_P(
    Connection, HostCommandTest,
    ::testing::Values(HostCase{"AT+QXRVLCNT=0,1,\"internet\"", ok(), cnt(0, {{8, 1}}, {{12, "internet"}})},
                      HostCase{"AT+QXRVLCNT=0,1,internet", error(), kNone}, HostCase{"AT+QXRVLCNT=0,2", error(), kNone},
                      HostCase{"AT+QXRVLCNT=0,2,\"\"", ok(), cnt(0, {{8, 2}})},
                      HostCase{"AT+QXRVLCNT=0,1," + q(chars(99)), ok(), cnt(0, {{8, 1}}, {{12, chars(99)}})},
                      HostCase{"AT+QXRVLCNT=0,1," + q(chars(100)), error(), kNone},
                      HostCase{"AT+QXRVLCNT=0,1,\"a,b\"", error(), kNone},
                      HostCase{"AT+QXRVLCNT=0,7,\"x\"", ok(), cnt(0, {{8, 7}}, {{12, "x"}})},
                      HostCase{"AT+QXRVLCNT=1", ok(), cnt(1)}, HostCase{"AT+QXRVLCNT=2", ok(), cnt(2)},
                      HostCase{"AT+QXRVLCNT=3", ok(), cnt(3)}, HostCase{"AT+QXRVLCNT=4", ok(), cnt(4)},
                      HostCase{"AT+QXRVLCNT=1,0", error(), kNone}, HostCase{"AT+QXRVLCNT=5,0", ok(), cnt(5)},
                      HostCase{"AT+QXRVLCNT=5,1,\"600\"", ok(), cnt(5, {{8, 1}}, {{12, "600"}})},
                      HostCase{"AT+QXRVLCNT=5", error(), kNone}, HostCase{"AT+QXRVLCNT=5,1,600", error(), kNone},
                      HostCase{"AT+QXRVLCNT=6", error(), kNone}, HostCase{"AT+QXRVLCNT=-1", error(), kNone},
                      HostCase{"AT+QXRVLCNT?", error(), kNone}, HostCase{"AT+QXRVLCNT=?", error(), kNone}),
    name_of);

// Operation 4 of AT+QXRVLLOG is settled in the front end, which is why its successful rows expect
// no request; the other accepted operations are forwarded. Its value has to fit in one byte, so
// 256 is refused here, while 31 for operation 1 passes on. The third number of AT+QXRVLRECO=1 is
// optional: left out, offset 16 stays 0, and with 30 it holds 30. A trailing comma does not count
// as leaving it out and is refused.
INSTANTIATE_TEST_SUITE_P(
    LogAndRecovery, HostCommandTest,
    ::testing::Values(HostCase{"AT+QXRVLLOG=0", ok(), log_req(0)}, HostCase{"AT+QXRVLLOG=0,1", error(), kNone},
                      HostCase{"AT+QXRVLLOG=1,30", ok(), log_req(1, {{8, 30}})},
                      HostCase{"AT+QXRVLLOG=1,31", ok(), log_req(1, {{8, 31}})},  // the manager refuses it
                      HostCase{"AT+QXRVLLOG=1", error(), kNone},
                      HostCase{"AT+QXRVLLOG=2,1", ok(), log_req(2, {{8, 1}})},
                      HostCase{"AT+QXRVLLOG=3,61", ok(), log_req(3, {{8, 61}})},
                      HostCase{"AT+QXRVLLOG=3,\"6\"", error(), kNone},
                      HostCase{"AT+QXRVLLOG=4", text_ok("+QXRVLLOG: \nfile logging: 0"), kNone},
                      HostCase{"AT+QXRVLLOG=4,1", ok(), kNone}, HostCase{"AT+QXRVLLOG=4,256", error(), kNone},
                      HostCase{"AT+QXRVLLOG=4,1,1", error(), kNone}, HostCase{"AT+QXRVLLOG=5", error(), kNone},
                      HostCase{"AT+QXRVLLOG?", error(), kNone}, HostCase{"AT+QXRVLLOG=?", error(), kNone},
                      HostCase{"AT+QXRVLRECO=0,1,0", ok(), reco(0, {{8, 1}})},
                      HostCase{"AT+QXRVLRECO=0,2,1", ok(), reco(0, {{8, 2}, {12, 1}})},
                      HostCase{"AT+QXRVLRECO=0,1", error(), kNone}, HostCase{"AT+QXRVLRECO=0,1,0,1", error(), kNone},
                      HostCase{"AT+QXRVLRECO=1,1,2", ok(), reco(1, {{8, 1}, {12, 2}})},
                      HostCase{"AT+QXRVLRECO=1,1,2,30", ok(), reco(1, {{8, 1}, {12, 2}, {16, 30}})},
                      HostCase{"AT+QXRVLRECO=1,1", error(), kNone}, HostCase{"AT+QXRVLRECO=1,1,2,", error(), kNone},
                      HostCase{"AT+QXRVLRECO=2", error(), kNone}, HostCase{"AT+QXRVLRECO=?", error(), kNone}),
    name_of);

// A parameter the front end refuses is named with what is wrong with it: its
// kind, its length with the limit, a number above its limit. Its text never
// reaches the log (a password or a token may stand there).
struct RefusalCase {
  // The whole line as the host types it, also used to name the case.
  std::string line;
  // A part of the log that has to appear somewhere in it; the text around it is not checked,
  // unlike in a test that matches whole lines.
  std::string logged;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.line; }

class ParameterRefusalTest : public FrontEndTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ParameterRefusalTest, NamesWhatIsWrong) {
  set_modes(0, 0);
  std::vector<uint8_t> devmgr_record(564, 0);
  // The record needs its version text, copied with the NUL as four characters. With zeros alone
  // the set forms of AT+QXRVLDEV would be refused for the version, before the parameter under test
  // is reported.
  std::copy_n("1.0", 4, devmgr_record.begin());
  put_nv(112, devmgr_record);
  put_nv(241, {0});
  EXPECT_EQ(cmd(GetParam().line), error());
  // A refused line must not reach the daemon even when its other parameters are valid.
  expect_forwarded(kNone);
  const std::string log = log_text();
  EXPECT_NE(log.find(GetParam().logged), std::string::npos) << log;
  // The text of a refused parameter stays out of the log.
  for (const char* secret : {"hunter2hunter2", "https://bs.example/"})
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

std::string refusal_name(const ::testing::TestParamInfo<RefusalCase>& i) {
  return xrv_test::case_name(i.index, i.param.line);
}

// The reason names the request and counts the parameters after the operation number, so the "9" in
// AT+QXRVLDEV=1,7,"9" is parameter 2. Lengths are those of the text without its quotes: the 19
// characters of the address and 238 more make 257, and 14 and 23 make 37. The length is reported
// in full, not cut at the limit, so 257 shows that a text above 255 is counted rightly. A wrong
// kind, an empty place, a negative number and a value over its limit have wordings of their own.
INSTANTIATE_TEST_SUITE_P(
    Parameters, ParameterRefusalTest,
    ::testing::Values(
        RefusalCase{"AT+QXRVLBS=6," + q("https://bs.example/" + chars(238)),
                    "xrv_ulvex_bootstrap_bs_url_req: parameter 1 refused: 257 characters (at most 72)"},
        RefusalCase{"AT+QXRVLBS=11," + q("hunter2hunter2" + chars(23)) + ",\"460\"",
                    "xrv_ulvex_bootstrap_mqtt_password_req: parameter 1 refused: 37 characters (at most 36)"},
        RefusalCase{"AT+QXRVLBS=11,\"hunter2hunter2\",\"4601\"",
                    "xrv_ulvex_bootstrap_mqtt_password_req: parameter 2 refused: 4 characters (at most 3)"},
        RefusalCase{"AT+QXRVLBS=7,460",
                    "xrv_ulvex_bootstrap_set_mcc_req: parameter 1 refused: a number where a quoted text goes"},
        RefusalCase{"AT+QXRVLBS=8,\"3600\",\"460\"",
                    "xrv_ulvex_bootstrap_cache_time_req: parameter 1 refused: a quoted text where a number goes"},
        RefusalCase{
            "AT+QXRVLBS=8,-1,\"460\"",
            "xrv_ulvex_bootstrap_cache_time_req: parameter 1 refused: a negative number where one of 0 or more goes"},
        RefusalCase{"AT+QXRVLBS=14,,\"460\"", "xrv_ulvex_bootstrap_set_protocal_req: parameter 1 refused: empty"},
        RefusalCase{
            "AT+QXRVLESIM=9,2",
            "xrv_ulvex_esim_manager_ctrl_period_profile_check_status_req: parameter 1 refused: 2 above its limit 1"},
        RefusalCase{"AT+QXRVLSPC=4,65536",
                    "xrv_ulvex_pc_client_set_heartbeat_req: parameter 1 refused: 65536 above its limit 65535"},
        // The shared request builders and the file-logging switch say it the same way.
        RefusalCase{"AT+QXRVLBS=5,\"0\"",
                    "xrv_ulvex_bootstrap_force_bs_req: parameter 1 refused: a quoted text where a number goes"},
        RefusalCase{
            "AT+QXRVLDEV=1,7,\"9\"",
            "xrv_ulvex_device_manager_send_event_id_req: parameter 2 refused: a quoted text where a number goes"},
        RefusalCase{
            "AT+QXRVLDEV=3,1,-4",
            "xrv_ulvex_device_manager_set_devmode_switch_time_req: parameter 2 refused: a negative number where one of 0 "
            "or more goes"},
        RefusalCase{"AT+QXRVLLOG=4,256",
                    "xrv_ulvex_logging_manager_file_logging_req: parameter 1 refused: 256 above its limit 255"},
        RefusalCase{"AT+QXRVLEC=4,3," + q(chars(257)),
                    "xrv_ulvex_ec_manager_send_data2hostec_req: parameter 2 refused: 257 characters (at most 256)"},
        RefusalCase{
            "AT+QXRVLEC=3,\"5\"",
            "xrv_ulvex_ec_manager_set_heartbeat_period_req: parameter 1 refused: a quoted text where a number goes"}),
    refusal_name);

}  // namespace
}  // namespace at_front_test
