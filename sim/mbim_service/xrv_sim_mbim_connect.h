// The host's MBIM data connection as the module's MBIM service reports it: the
// connect-status datagram (id 0) with the whole 236-byte APN record
// {char apn_name[100]; char username[64]; char password[64]; u32 auth_type;
// u32 pdp_type}, little endian. Texts longer than their field are cut and then
// carry no terminator, as the host may send them.
#ifndef XRV_SIM_MBIM_CONNECT_H
#define XRV_SIM_MBIM_CONNECT_H

#include <cstdint>
#include <string>

#include "xrv_sim_mbim_service.h"

namespace xrv_sim {

struct MbimConnectRecord {
  std::string apn;
  std::string username;
  std::string password;
  uint32_t auth_type = 0;  // 0 none, 1 PAP, 2 CHAP
  uint32_t pdp_type = 1;   // 1 IPv4, 2 IPv6, 3 both
};

// The 240-byte payload {u32 status; record}.
std::string mbim_connect_payload(uint32_t status, const MbimConnectRecord& record);

// The host's connection came up (status 1) or was released (status 0).
bool send_mbim_connect(MbimService& mbim, uint32_t status, const MbimConnectRecord& record);

}  // namespace xrv_sim

#endif
