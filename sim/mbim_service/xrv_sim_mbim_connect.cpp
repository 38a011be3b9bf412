/*
 * Writes the connect-status payload field by field in a fixed byte order, so the layout does not
 * depend on struct padding, and sends it through the service as datagram 0.
 */
#include "xrv_sim_mbim_connect.h"

namespace xrv_sim {

namespace {

// Cutting and then zero-filling adds exactly size bytes, so the fields after it keep their
// offsets.
void put_field(std::string& p, const std::string& text, size_t size) {
  std::string field = text.substr(0, size);
  field.resize(size, '\0');
  p += field;
}

void put_word(std::string& p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string mbim_connect_payload(uint32_t status, const MbimConnectRecord& record) {
  std::string p;
  put_word(p, status);
  put_field(p, record.apn, 100);
  put_field(p, record.username, 64);
  put_field(p, record.password, 64);
  put_word(p, record.auth_type);
  put_word(p, record.pdp_type);
  return p;
}

bool send_mbim_connect(MbimService& mbim, uint32_t status, const MbimConnectRecord& record) {
  return mbim.send_raw(0, mbim_connect_payload(status, record));
}

}  // namespace xrv_sim
