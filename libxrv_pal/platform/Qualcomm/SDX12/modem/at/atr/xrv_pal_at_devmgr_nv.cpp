// The front end's copy of the device manager's NV record.
#include "xrv_pal_at_devmgr_nv.h"

#include <cstring>

#include "xrv_pal_at_frame.h"
#include "xrv_pal_log.h"

namespace xrv_at {

DevmgrRecord::DevmgrRecord() : rec_(new devmgr_nv_modem()) {}

// The body runs before rec_ frees its memory, so the record is wiped while it is still owned.
DevmgrRecord::~DevmgrRecord() { wipe(rec_.get(), sizeof *rec_); }

bool DevmgrRecord::read() {
  return xrv_pal_nvm_read(kDevmgrNv, reinterpret_cast<uint8_t*>(rec_.get()), sizeof *rec_) == 0;
}

bool DevmgrRecord::current(const char* who) const {
  // The length is bounded first because a stored version may lack its NUL; such a record counts as
  // another version and strcmp never reads past the field.
  const size_t len = strnlen(rec_->version, sizeof rec_->version);
  if (len < sizeof rec_->version && std::strcmp(rec_->version, DEVMGR_NVM_MODEM_VERSION) == 0) return true;
  XRV_LOGE(XRV_AT_TAG, "%s: devmgr record of another version, not changed until the device manager has started", who);
  return false;
}

xrv_record::Outcome DevmgrRecord::write(const char* who) const {
  xrv_record::Refusal why;
  const xrv_record::Outcome o = xrv_record::write(xrv_nv_records::kDevmgrModem, *rec_, &why);
  // Only a refusal is logged here; a failed write is left to the caller.
  if (o == xrv_record::Outcome::kRefused) XRV_LOGE(XRV_AT_TAG, "%s: %s refused, nothing stored", who, why.reason);
  return o;
}

bool take_apn(const ParamList& list, uint32_t type_max, apn_profile* apn) {
  uint32_t* const types[] = {&apn->apn_type, &apn->pdp_type, &apn->roam_pdp_type, &apn->auth_type};
  bool ok = list.text(1, kApnNameSize, apn->apn_name);
  // Parameters 2 to 5 are the types. After a failure apn may be partly filled, so callers must
  // drop it.
  for (uint16_t i = 0; ok && i < 4; ++i) {
    ok = list.number(static_cast<uint16_t>(2 + i), types[i]) && *types[i] <= type_max;
  }
  return ok && list.text(6, kApnTextSize, apn->username) && list.text(7, kApnTextSize, apn->password);
}

void put_apn(const apn_profile& apn, apn_info* rec) {
  // The full size is copied, NUL fill included, so no tail of a longer old name remains.
  std::memcpy(rec->apn_name, apn.apn_name, kApnNameSize);
  // The cast would turn 256 into 0, so the range must be checked beforehand, through take_apn's
  // type_max.
  rec->apn_type = static_cast<uint8_t>(apn.apn_type);
  rec->pdp_type = static_cast<uint8_t>(apn.pdp_type);
  rec->roam_pdp_type = static_cast<uint8_t>(apn.roam_pdp_type);
  rec->auth_type = static_cast<uint8_t>(apn.auth_type);
  std::memcpy(rec->username, apn.username, kApnTextSize);
  std::memcpy(rec->password, apn.password, kApnTextSize);
}

}  // namespace xrv_at
