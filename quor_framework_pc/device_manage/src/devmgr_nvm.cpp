// NV items 112 and 116 of the device manager: default images, the start-up
// check, the field writers of item 112 and the MBB APN record.
#include "devmgr_nvm.h"

#include <cstring>

#include "devmgr_neighbours.h"
#include "devmgr_types.h"
#include "devmgr_util.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_nv_records.h"

namespace {

const char kEqualValue[] = "The NV value is the same as the input parameter and does not need to be written again";

// Clearing the whole field first leaves no old bytes behind a shorter text, and copying at most
// size - 1 characters keeps the last byte as terminator. The size must be at least 1, since 0
// would wrap around in the subtraction.
void set_text(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  std::strncpy(field, text, size - 1);
}

// The fields not set here stay zero or empty: the roaming PDP type, the authentication type, the
// user name and the password.
void default_iot_apn(apn_info* apn) {
  std::memset(apn, 0, sizeof *apn);
  set_text(apn->apn_name, sizeof apn->apn_name, DEVMGR_DEFAULT_IOT_APN);
  apn->apn_type = 1;
  apn->pdp_type = 3;
}

// The descriptor's default hook takes an untyped pointer; this adapter gives it the type of item
// 112.
void default_modem(void* out) { devmgr_nvm_modem_default(static_cast<devmgr_nv_modem*>(out)); }

// Item 112 as the device manager keeps it: the table both deliverables hold it
// to, with the default image only the device manager knows.
const xrv_record::Descriptor kModemRecord = xrv_record::with_defaults(xrv_nv_records::kDevmgrModem, default_modem);

// Reads the whole of item 112 and takes no lock. A caller that will write the record back must
// hold the update guard from before this read.
int32_t read_modem(devmgr_nv_modem* rec) {
  std::memset(rec, 0, sizeof *rec);
  if (xrv_record::read(kModemRecord, rec) != 0) {
    XRV_LOGE(DEVMGR_TAG, "read dev mgr nvm fail!");
    return -1;
  }
  return 0;
}

// NV 116's table: the host's last MBB APN, its types and texts as NV 112's
// IoT APNs take them.
constexpr xrv_field::Field kMbbApnFields[] = {
    {xrv_field::text("apn_name", xrv_nv_records::kApnNameMax), XRV_FIELD_AT(apn_profile, apn_name)},
    {xrv_field::number("apn_type", 0, xrv_nv_records::kApnTypeMax), XRV_FIELD_AT(apn_profile, apn_type)},
    {xrv_field::number("pdp_type", 0, xrv_nv_records::kPdpTypeMax), XRV_FIELD_AT(apn_profile, pdp_type)},
    {xrv_field::number("roam_pdp_type", 0, xrv_nv_records::kPdpTypeMax), XRV_FIELD_AT(apn_profile, roam_pdp_type)},
    {xrv_field::number("auth_type", 0, xrv_nv_records::kAuthTypeMax), XRV_FIELD_AT(apn_profile, auth_type)},
    {xrv_field::text("username", xrv_nv_records::kApnTextMax), XRV_FIELD_AT(apn_profile, username)},
    {xrv_field::text("password", xrv_nv_records::kApnTextMax), XRV_FIELD_AT(apn_profile, password)},
};
static_assert(xrv_field::all_fit(kMbbApnFields), "the rules fit their fields");
// The field offsets above count from the start of apn_profile, and the group adds where the
// profile lies in the record. The profile can therefore move within devmgr_nv_mbb_apn without a
// change to the field table.
const xrv_record::Group kMbbApnGroups[] = {
    {kMbbApnFields, sizeof kMbbApnFields / sizeof kMbbApnFields[0],
     static_cast<uint32_t>(offsetof(devmgr_nv_mbb_apn, profile)), 1, 0, nullptr, xrv_record::kNoKey, 1, 0, nullptr, 0,
     0},
};

void default_mbb_apn(void* out) { devmgr_nvm_mbb_apn_default(static_cast<devmgr_nv_mbb_apn*>(out)); }

// The initialisers go by position, so their order must match the Descriptor's members. The default
// hook must produce the same version text as the one named here, or a newly created record would
// not match its own descriptor.
const xrv_record::Descriptor kMbbApnRecord = {DEVMGR_TAG,
                                              "mbb apn",
                                              DEVMGR_NVM_MBB_APN_ID,
                                              DEVMGR_NVM_MBB_APN_SIZE,
                                              false,
                                              DEVMGR_NVM_VERSION,
                                              sizeof(devmgr_nv_mbb_apn::version),
                                              nullptr,
                                              kMbbApnGroups,
                                              1,
                                              nullptr,
                                              0,
                                              nullptr,
                                              default_mbb_apn};

// Stores the whole record, not a single field, so the record must come from a read made under the
// same guard or be a complete default image. The guard is the caller's to hold.
int32_t write_modem(const devmgr_nv_modem* rec) {
  if (xrv_record::store(kModemRecord, *rec) != 0) {
    XRV_LOGE(DEVMGR_TAG, "write dev mgr nvm fail!");
    return -1;
  }
  return 0;
}

// One read-change-write of item 112 under its update lock. change returns false
// when the stored value already equals the new one (nothing is written then).
template <class Change>
int32_t update_modem(Change change, const char* success_line) {
  // The guard lasts until return and so spans both the read and the write. Without it, two writers
  // of different fields could start from the same old record, and the later write would undo the
  // earlier one.
  XrvNvmUpdateGuard guard(DEVMGR_NVM_MODEM_ID);
  devmgr_nv_modem rec;
  // A failed read ends here, so the cleared record is never written over the stored settings.
  if (read_modem(&rec) != 0) return -1;
  // An unchanged value also returns 0: the caller learns that the item holds the value, not
  // whether a write took place.
  if (!change(&rec)) return 0;
  if (write_modem(&rec) != 0) return -1;
  if (success_line) XRV_LOGI(DEVMGR_TAG, "%s", success_line);
  return 0;
}

// An ICCID field takes exactly 20 characters; its 21st byte keeps what it held.
int32_t update_iccid(size_t offset, const char* iccid, const char* success_line) {
  // A null ICCID is logged and leaves the stored one as it was, and the caller still gets 0.
  if (!iccid) {
    XRV_LOGE(DEVMGR_TAG, "user_sim_iccid is NULL!");
    return 0;
  }
  char value[20];
  std::memset(value, 0, sizeof value);
  // The value is 20 bytes without a terminator. A shorter ICCID is padded with zeros, so 18
  // characters give 18 bytes and two zeros, and a longer one is cut at 20. The padding makes the
  // comparison below cover the full width.
  std::memcpy(value, iccid, strnlen(iccid, sizeof value));
  return update_modem(
      [&](devmgr_nv_modem* rec) {
        // The offset counts from the start of the record, which lets one function serve both ICCID
        // fields. It must point at a field of at least 20 bytes.
        uint8_t* field = reinterpret_cast<uint8_t*>(rec) + offset;
        if (std::memcmp(field, value, sizeof value) == 0) {
          XRV_LOGI(DEVMGR_TAG, "%s", kEqualValue);
          return false;
        }
        std::memcpy(field, value, sizeof value);
        return true;
      },
      success_line);
}

}  // namespace

extern "C" {

// Builds the complete image from zero, so anything not named here starts as zero or empty, among
// them the IoT mode flag, both ICCIDs and the SIM password. A new field whose default is not zero
// needs its own line.
void devmgr_nvm_modem_default(devmgr_nv_modem* out) {
  std::memset(out, 0, sizeof *out);
  set_text(out->version, sizeof out->version, DEVMGR_NVM_VERSION);
  out->exc_handling_time = 20;
  out->durations.enter_primary_time = 120;
  out->durations.enter_polling_time = 900;
  out->durations.exit_iot_time = 120;
  out->durations.stay_apm_time = 86400;
  out->durations.handle_pending_time = 600;
  // The radio state's default is 1, so it must be set after the clearing.
  out->user_sim_info.radio_state = 1;
  out->iot_profile_id = 1;
  default_iot_apn(&out->iot_attach_apn);
  default_iot_apn(&out->iot_internet_apn);
}

// Only the version is filled in. The profile stays zero, which stands for no MBB APN recorded yet.
void devmgr_nvm_mbb_apn_default(devmgr_nv_mbb_apn* out) {
  std::memset(out, 0, sizeof *out);
  set_text(out->version, sizeof out->version, DEVMGR_NVM_VERSION);
}

int devmgr_nvm_modem_valid(const devmgr_nv_modem* rec) {
  // The comparison is bounded by the field's size, so stored bytes without a terminator are not
  // read past. Only the version decides; the other fields are not looked at.
  return strncmp(rec->version, DEVMGR_NVM_VERSION, sizeof rec->version) == 0 ? 1 : 0;
}

// The buffer must hold DEVMGR_NVM_MODEM_SIZE bytes. No lock is taken here, so a caller that
// changes and stores the record must hold the update guard itself, as the bootstrap update below
// does.
int32_t xrv_ulvex_devmgr_read_all_cfg_from_nvm(uint8_t* buf) {
  if (!buf || xrv_record::read(kModemRecord, buf, DEVMGR_NVM_MODEM_SIZE) != 0) {
    XRV_LOGE(DEVMGR_TAG, "read dev mgr nvm fail!");
    return -1;
  }
  XRV_LOGI(DEVMGR_TAG, "read dev mgr nvm success!");
  return 0;
}

int32_t xrv_ulvex_devmgr_nvm_init(void) {
  // Held from the load to the write of the defaults, so that no guarded field writer can slip a
  // change in between and have it replaced.
  XrvNvmUpdateGuard guard(DEVMGR_NVM_MODEM_ID);
  devmgr_nv_modem rec;
  std::memset(&rec, 0, sizeof rec);
  // A record of the version is kept; a field its table refuses takes its
  // default and the record is written back (the load step logs each).
  const xrv_record::Loaded l = xrv_record::load(kModemRecord, &rec);
  if (l == xrv_record::Loaded::kAsStored || l == xrv_record::Loaded::kMended) {
    XRV_LOGI(DEVMGR_TAG, "read dev mgr nvm success!");
    XRV_LOGI(DEVMGR_TAG, "found valid nvram, do nothing");
    return 0;
  }
  // An unreadable record adds this error line and then takes the same path as the other outcomes
  // not handled above: defaults are created.
  if (l == xrv_record::Loaded::kUnreadable) XRV_LOGE(DEVMGR_TAG, "read dev mgr nvm fail!");
  XRV_LOGI(DEVMGR_TAG, "not found valid nvram, create one");
  // Replaces everything the load may have left in rec, so no part of a rejected record reaches the
  // new one.
  devmgr_nvm_modem_default(&rec);
  return write_modem(&rec);
}

int32_t xrv_ulvex_devmgr_write_user_radio_state_to_nvm(uint8_t radio_state) {
  XRV_LOGI(DEVMGR_TAG, "radio state write to nv,is %d", radio_state);
  return update_modem(
      [&](devmgr_nv_modem* rec) {
        // The stored value decides, not the context's, so repeated reports of the same state cost
        // a read but no write.
        if (rec->user_sim_info.radio_state == radio_state) {
          XRV_LOGI(DEVMGR_TAG, "%s", kEqualValue);
          return false;
        }
        rec->user_sim_info.radio_state = radio_state;
        return true;
      },
      nullptr);
}

int32_t xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(uint8_t flag) {
  XRV_LOGI(DEVMGR_TAG, "iot work mode state write to nv,is %d", flag);
  return update_modem(
      [&](devmgr_nv_modem* rec) {
        if (rec->iot_mode_flag == flag) {
          XRV_LOGI(DEVMGR_TAG, "%s", kEqualValue);
          return false;
        }
        rec->iot_mode_flag = flag;
        return true;
      },
      nullptr);
}

// Unlike the single-field writers, this one stores even when nothing changed. A null ICCID or
// password means keep the stored one, while the four numbers are always replaced.
int32_t xrv_ulvex_devmgr_write_user_sim_info_to_nvm(uint8_t sim_slot, uint8_t profile_state, const char* sim_iccid,
                                                    uint8_t sim_state, const char* sim_password, uint8_t radio_state) {
  // The PIN is never part of a log line.
  XRV_LOGI(DEVMGR_TAG, "user_sim_info write to nv, slot: %d, profile state: %d, sim state: %d, radio state: %d",
           sim_slot, profile_state, sim_state, radio_state);
  return update_modem(
      [&](devmgr_nv_modem* rec) {
        devmgr_nv_user_sim_info& info = rec->user_sim_info;
        info.sim_slot = sim_slot;
        info.profile_state = profile_state;
        info.sim_state = sim_state;
        info.radio_state = radio_state;
        if (sim_iccid) {
          std::memset(info.sim_iccid, 0, 20);
          std::memcpy(info.sim_iccid, sim_iccid, strnlen(sim_iccid, 20));
        }
        if (sim_password) {
          // Clearing before the copy matters when the new PIN is shorter: four digits over eight
          // would otherwise keep the last four of the old one.
          std::memset(info.sim_password, 0, 16);
          std::memcpy(info.sim_password, sim_password, strnlen(sim_password, 16));
        }
        return true;
      },
      "user_sim_info nvm write success");
}

int32_t xrv_ulvex_devmgr_write_user_sim_iccid_to_nvm(const char* iccid) {
  XRV_LOGI(DEVMGR_TAG, "last_sim_iccid write to nv, sim_iccid: %.20s", iccid ? iccid : "");
  // The ICCID lies in a nested struct, so its place in the record is the sum of two offsets.
  return update_iccid(offsetof(devmgr_nv_modem, user_sim_info) + offsetof(devmgr_nv_user_sim_info, sim_iccid), iccid,
                      "user_sim_iccid nvm write success");
}

int32_t xrv_ulvex_devmgr_read_user_ex_sim_iccid_from_nvm(char* out) {
  if (!out) return -1;
  devmgr_nv_modem rec;
  if (read_modem(&rec) != 0) return -1;
  // Copies 20 raw bytes and adds no terminator. The caller provides at least 20 bytes, and a 21st
  // set to zero if it wants to use the result as a string.
  std::memcpy(out, rec.user_ex_sim_iccid, 20);
  XRV_LOGI(DEVMGR_TAG, "user_ex_sim_iccid nvm read success");
  return 0;
}

int32_t xrv_ulvex_devmgr_write_user_ex_sim_iccid_to_nvm(const char* iccid) {
  XRV_LOGI(DEVMGR_TAG, "user_ex_sim_iccid write to nv, sim_iccid: %.20s", iccid ? iccid : "");
  return update_iccid(offsetof(devmgr_nv_modem, user_ex_sim_iccid), iccid, "user_ex_sim_iccid nvm write success");
}

int32_t xrv_ulvex_devmgr_write_user_profile_state_to_nvm(uint8_t state) {
  XRV_LOGI(DEVMGR_TAG, "user_profile_state write to nv, user_profile_state: %d", state);
  return update_modem(
      [&](devmgr_nv_modem* rec) {
        if (rec->user_sim_info.profile_state == state) {
          XRV_LOGI(DEVMGR_TAG, "The NV value is the same as the input parameter,do not need to be written again!");
          return false;
        }
        rec->user_sim_info.profile_state = state;
        return true;
      },
      "last user profile state nvm write success");
}

// The set is replaced as a whole and without comparison. A caller that changes one duration must
// pass the current values of the others.
int32_t xrv_ulvex_devmgr_write_timer_duration_to_nvm(devmgr_timer_duration durations) {
  return update_modem(
      [&](devmgr_nv_modem* rec) {
        rec->durations = durations;
        return true;
      },
      "time nvm write success");
}

int32_t xrv_ulvex_devmgr_mbb_apn_nvm_read(uint8_t* buf) {
  if (!buf) {
    XRV_LOGE(DEVMGR_TAG, "invalid mbb apn param");
    return -1;
  }
  if (xrv_record::read(kMbbApnRecord, buf, DEVMGR_NVM_MBB_APN_SIZE) != 0) {
    XRV_LOGE(DEVMGR_TAG, "read mbb apn nvm fail");
    return -1;
  }
  XRV_LOGI(DEVMGR_TAG, "read mbb apn nvm success");
  return 0;
}

// Takes no guard. The start-up check below calls it with the guard for item 116 already held.
int32_t xrv_ulvex_devmgr_mbb_apn_nvm_write(const uint8_t* buf) {
  if (!buf) {
    XRV_LOGE(DEVMGR_TAG, "invalid mbb apn param");
    return -1;
  }
  if (xrv_record::store(kMbbApnRecord, buf, DEVMGR_NVM_MBB_APN_SIZE) != 0) {
    XRV_LOGE(DEVMGR_TAG, "write mbb apn nvm fail");
    return -1;
  }
  XRV_LOGI(DEVMGR_TAG, "write mbb apn nvm success");
  return 0;
}

// Follows the same steps as the check of item 112, but a record that was kept or mended returns
// without a log line of its own.
int32_t xrv_ulvex_devmgr_mbb_apn_nvm_init(void) {
  XrvNvmUpdateGuard guard(DEVMGR_NVM_MBB_APN_ID);
  devmgr_nv_mbb_apn rec;
  std::memset(&rec, 0, sizeof rec);
  const xrv_record::Loaded l = xrv_record::load(kMbbApnRecord, &rec);
  if (l == xrv_record::Loaded::kAsStored || l == xrv_record::Loaded::kMended) return 0;
  XRV_LOGI(DEVMGR_TAG, "not found valid nvram, create one");
  devmgr_nvm_mbb_apn_default(&rec);
  return xrv_ulvex_devmgr_mbb_apn_nvm_write(reinterpret_cast<const uint8_t*>(&rec));
}

}  // extern "C"

// ---- the IoT APNs from the bootstrap lists ----

namespace {

// The bootstrap's apn_info and the context's apn_profile are different types, hence the copy field
// by field. The texts are bounded to 100, 64 and 64 characters, and the cleared profile supplies
// the zeros after them. The context receives the finished profile in one call.
void apn_into_context(apn_profile* field, const apn_info& in) {
  apn_profile p;
  std::memset(&p, 0, sizeof p);
  std::memcpy(p.apn_name, in.apn_name, strnlen(in.apn_name, 100));
  p.apn_type = in.apn_type;
  p.pdp_type = in.pdp_type;
  p.roam_pdp_type = in.roam_pdp_type;
  p.auth_type = in.auth_type;
  std::memcpy(p.username, in.username, strnlen(in.username, 64));
  std::memcpy(p.password, in.password, strnlen(in.password, 64));
  devmgr_context_set_apn(field, &p);
  // The local profile held the APN's user name and password.
  std::memset(&p, 0, sizeof p);
}

// Ties together the three places of one IoT APN: the neighbour function that looks it up, its
// offset in item 112 and its member in the context. The member pointers let the update loop treat
// both APNs alike.
struct IotApnList {
  const char* name;
  int32_t (*devmgr_neighbours::*match)(const char*, apn_info*);
  size_t nv_offset;
  apn_profile devmgr_context::*field;
  const char* match_line;
  const char* no_match_line;
};
// The order matters on failure: if storing the attach APN fails, the internet APN is not tried.
const IotApnList kIotApnLists[] = {
    {"attach", &devmgr_neighbours::match_attach_apn, offsetof(devmgr_nv_modem, iot_attach_apn),
     &devmgr_context::iot_attach_apn, "match iccid and attach APN list, need to update APN",
     "could not match iccid and attach APN list, do need to update APN"},
    {"internet", &devmgr_neighbours::match_internet_apn, offsetof(devmgr_nv_modem, iot_internet_apn),
     &devmgr_context::iot_internet_apn, "match iccid and internet APN list, need to update APN",
     "could not match iccid and internet APN list, do need to update APN"},
};

}  // namespace

// Looks up the provisioning profile's ICCID in both bootstrap lists and puts each match first into
// item 112, then into the context. An empty ICCID or a list without a match is not an error; -1
// means that the item could not be read or written.
extern "C" int32_t xrv_ulvex_devmgr_update_iot_esim_apn_by_bootstrap(void) {
  XrvNvmUpdateGuard guard(DEVMGR_NVM_MODEM_ID);
  devmgr_nv_modem rec;
  std::memset(&rec, 0, sizeof rec);
  if (xrv_ulvex_devmgr_read_all_cfg_from_nvm(reinterpret_cast<uint8_t*>(&rec)) != 0) {
    XRV_LOGE(DEVMGR_TAG, "read devmgr nv fail.");
    return -1;
  }
  const devmgr_neighbours* n = devmgr_neighbours_get();
  char iccid[21];
  std::memset(iccid, 0, sizeof iccid);
  // The result is not checked. The buffer was cleared beforehand, so an ICCID that was not
  // delivered shows as an empty string below.
  n->provisioning_iccid(iccid);
  iccid[20] = '\0';
  if (iccid[0] == '\0') {
    XRV_LOGI(DEVMGR_TAG, "empty iccid, do not need update APN");
    return 0;
  }
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  int32_t result = 0;
  for (const IotApnList& list : kIotApnLists) {
    apn_info apn;
    std::memset(&apn, 0, sizeof apn);
    // Without a match, both the stored APN and the one in the context stay as they were, and the
    // next list is still tried.
    if ((n->*list.match)(iccid, &apn) != 0) {
      XRV_LOGI(DEVMGR_TAG, "%s", list.no_match_line);
      continue;
    }
    XRV_LOGI(DEVMGR_TAG, "%s", list.match_line);
    // A raw copy is possible because item 112 keeps its IoT APNs as apn_info. The record carries
    // over between rounds, so the second write includes the attach APN set in the first.
    std::memcpy(reinterpret_cast<uint8_t*>(&rec) + list.nv_offset, &apn, sizeof apn);
    // Storing comes before the context, so a failed write leaves this APN in the context
    // unchanged. An attach APN stored in the earlier round stays in force in both places even
    // though the result is then -1.
    if (write_modem(&rec) != 0) {
      result = -1;
      break;
    }
    apn_into_context(&(ctx->*list.field), apn);
    // The user name and password are left out of the line.
    XRV_LOGI(DEVMGR_TAG, "iot %s apn updated: name: %.100s, type: %u, auth: %u", list.name, apn.apn_name, apn.apn_type,
             apn.auth_type);
    std::memset(&apn, 0, sizeof apn);
  }
  std::memset(&rec, 0, sizeof rec);
  return result;
}

// Hands out the descriptors of both items. The array is static, so the pointer stays valid after
// return; count must not be null. A new record of the device manager has to be added to the array
// to appear here.
const xrv_record::Descriptor* const* devmgr_records(size_t* count) {
  static const xrv_record::Descriptor* const kAll[] = {&kModemRecord, &kMbbApnRecord};
  *count = sizeof kAll / sizeof kAll[0];
  return kAll;
}
