// The local platform's device messages, driven from tests: publish an action or a
// configuration message built from JSON fields (the schema's field names), and
// list a device's publications decoded by kind. Absent fields stay absent in the
// decoded JSON; 64-bit integers come as texts.
#ifndef XRV_LOCAL_PLATFORM_DQN_H
#define XRV_LOCAL_PLATFORM_DQN_H

#include <cstdint>
#include <string>
#include <vector>

#include "xrv_local_platform.h"

namespace xrv {
namespace sim {

struct DqnPublished {
  uint64_t seq = 0;
  std::string topic;
  std::string kind;         // the topic after "device/<imei>/", e.g. "report"
  std::string fields_json;  // the decoded message as a JSON object; empty for an unknown kind
  std::string error;        // why it did not decode (or decrypt)

  bool has(const std::string& field) const;
  std::string text(const std::string& field) const;  // a text field, or a number's JSON form
  double number(const std::string& field) const;     // a number field (0 when absent)
  size_t count(const std::string& field) const;      // entries of a repeated field
  // Field of entry index of a repeated message field, as text.
  std::string entry_text(const std::string& field, size_t index, const std::string& sub) const;
};

// What the platform did with a message it sent to a device. The broker sends
// at QoS 0: a message that found no receiver (the device not connected, or not
// yet subscribed) is gone.
struct DqnSent {
  std::string topic;
  size_t length = 0;  // payload bytes
  int receivers = 0;  // connected clients whose subscription took it
};

// fields_json: a JSON object of the message's fields, e.g. {"txid":"7","type":6}.
DqnSent dqn_action(LocalPlatform& p, const std::string& imei, const std::string& fields_json);
DqnSent dqn_config_set(LocalPlatform& p, const std::string& imei, const std::string& fields_json);
DqnSent dqn_config_get(LocalPlatform& p, const std::string& imei);
std::vector<DqnPublished> dqn_published(LocalPlatform& p, const std::string& imei, uint64_t since = 0);

}  // namespace sim
}  // namespace xrv

#endif  // XRV_LOCAL_PLATFORM_DQN_H
