// The client's stored records, which the device manager and the eSIM service
// read and change too: the cloud configuration (NV 128), service and diagnosis
// mode (NV 114), the POC state (NV 115), the sub-manager enable flags (NV 129)
// and the profile check's download flag (NV 225). Each is stored whole, as it
// lies in memory, so the layouts below are fixed.
#ifndef XRV_ULVEX_CLIENT_NV_H
#define XRV_ULVEX_CLIENT_NV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_ULVEX_DQN_CFG_NV_ID 128
#define XRV_ULVEX_SER_DIAG_NV_ID 114
#define XRV_ULVEX_POC_NV_ID 115
#define XRV_ULVEX_MODE_CTRL_NV_ID 129
#define XRV_ULVEX_FLAG_NV_ID 225

#define XRV_ULVEX_DQN_CFG_VERSION "1.7"
#define XRV_ULVEX_POC_NV_VERSION "1.0"
#define XRV_ULVEX_MODE_CTRL_NV_VERSION "1.0"

// The download flag value that means "no profile check pending".
#define XRV_ULVEX_DL_FLAG_DONE 2u

// The cloud configuration, NV 128. Texts are NUL-terminated and NUL-padded. The
// labels are the names that the host's configuration dump and the logs use.
typedef struct mpcclient_nv {
  char version[8];  // record version, "1.7"
  int32_t Mode;     // 0 sleep, 1 working, 2 on-demand
  int32_t AcRpt;    // report period on AC power, s
  int32_t AcSleep;  // sleep between connections on AC power, s
  int32_t DcRpt;    // report period on battery, s
  int32_t DcSleep;  // sleep on battery, s
  int32_t Gnss;     // GNSS acquisition time, s
  int32_t Heart;    // MQTT keep-alive, s
  char Locate[12];  // "1..." starts a GNSS fix ahead of each report
  int32_t Gtype;    // geofence shape
  uint8_t reserved1[4];
  double Lng;
  double Lat;
  double Radius;
  double lLng;
  double lLat;
  double rLng;
  double rLat;
  char Version[11];  // configuration version from the platform
  char Token[101];   // cell-location service token (a credential: never logged)
  char Url[256];     // cell-location service URL
  int32_t tmin;      // first reconnect delay, s
  int32_t tmax;      // largest reconnect delay, s
  int32_t Islog;     // log upload on (1) or off (0)
  int32_t LogRpt;    // log upload period, min
  int32_t OffLog;    // log save period, min
  int32_t LogNum;    // most log lines kept
  char LogUrl[256];
  char Company[101];
  uint8_t reserved2[3];
  int32_t Mbbcfg1;              // device manager enter_polling_time, min
  int32_t Mbbcfg2;              // device manager exit_iot_time, min
  int32_t Mbbcfg3;              // device manager enter_primary_time, min
  int32_t Apmcfg1;              // device manager stay_apm_time, min
  int32_t Apmcfg2;              // device manager handle_pending_time, min
  int32_t Eccfg;                // EC heartbeat period, min
  int32_t Sleep_online_period;  // time online after a sleep-mode connect, s
  uint8_t Mqtt_clean_session;
  char Will_topic[101];
  char Will_payload[101];
  uint8_t reserved3[1];
  int32_t Will_qos;
  uint8_t Will_retain;
  char Pc_vendor[31];
  int32_t Rpt;  // 1 runs the periodic real-time report
  int32_t Nts;  // traffic statistics on (1) or off (0)
  int32_t agps1;
  int32_t agps2;
  int32_t agpscfg;
  int32_t offline_time;  // on-demand offline time, s
  int32_t workTime;      // on-demand online work time, s
} mpcclient_nv;

// Work modes of the cloud configuration (`Mode`), as the client acts on them.
enum {
  XRV_ULVEX_DQN_MODE_SLEEP = 0,
  XRV_ULVEX_DQN_MODE_WORKING = 1,
  XRV_ULVEX_DQN_MODE_ONDEMAND = 2,
};

// NV 114.
typedef struct ser_mode_nv {
  uint8_t ulvex_service_mode;    // XRV_ULVEX_FACTORY_MODE ...
  uint8_t ulvex_diagnosis_mode;  // XRV_ULVEX_DIAGNOSIS_DISABLE or _ENABLE
  uint8_t reserved;
} ser_mode_nv;

enum {
  XRV_ULVEX_FACTORY_MODE = 0,
  XRV_ULVEX_DEFAULT_MODE = 1,
  XRV_ULVEX_IOT_SERVICE_MODE = 2,
};
enum {
  XRV_ULVEX_DIAGNOSIS_DISABLE = 0,
  XRV_ULVEX_DIAGNOSIS_ENABLE = 1,
};

// NV 115.
typedef struct poc_mode_nv {
  char version[4];  // "1.0"
  uint8_t reserved[2];
  uint8_t activate_status;  // XRV_ULVEX_POC_DEACTIVATED ...
  uint8_t usage_type;       // 0 unset, 1 always available, 2 user SIM only
  uint8_t error_code;       // 0 none, else the last (de)activation failed
} poc_mode_nv;

enum {
  XRV_ULVEX_POC_DEACTIVATED = 0,
  XRV_ULVEX_POC_ACTIVATING = 1,
  XRV_ULVEX_POC_ACTIVATED = 2,
  XRV_ULVEX_POC_DEACTIVATING = 3,
};

// NV 129. The eight enable bytes are always written together, all 1 or all 0.
#define XRV_ULVEX_MODE_CTRL_ENABLE_COUNT 8
typedef struct mode_ctrl_nv {
  char version[4];  // "1.0"
  uint8_t reserved[2];
  // [0] device manager, [1] connection manager, [2..4] sub-managers,
  // [5] bootstrap, [6] MQTT client, [7] sub-manager
  uint8_t enable[XRV_ULVEX_MODE_CTRL_ENABLE_COUNT];
  uint8_t reserved2;
} mode_ctrl_nv;

enum {
  XRV_ULVEX_MODE_CTRL_DEVMGR = 0,
  XRV_ULVEX_MODE_CTRL_CNTMGR = 1,
  XRV_ULVEX_MODE_CTRL_BOOTSTRAP = 5,
  XRV_ULVEX_MODE_CTRL_MQTT = 6,
};

// NV 225.
typedef struct ulvex_flag_nv {
  uint32_t dl_flag;  // XRV_ULVEX_DL_FLAG_DONE: no profile check pending
  uint8_t reserved[16];
} ulvex_flag_nv;

#ifdef __cplusplus
}

static_assert(sizeof(mpcclient_nv) == 1160, "cloud configuration is 1160 bytes");
static_assert(offsetof(mpcclient_nv, Mode) == 8, "Mode at 8");
static_assert(offsetof(mpcclient_nv, Heart) == 32, "Heart at 32");
static_assert(offsetof(mpcclient_nv, Locate) == 36, "Locate at 36");
static_assert(offsetof(mpcclient_nv, Gtype) == 48, "Gtype at 48");
static_assert(offsetof(mpcclient_nv, Lng) == 56, "Lng at 56");
static_assert(offsetof(mpcclient_nv, rLat) == 104, "rLat at 104");
static_assert(offsetof(mpcclient_nv, Version) == 112, "Version at 112");
static_assert(offsetof(mpcclient_nv, Token) == 123, "Token at 123");
static_assert(offsetof(mpcclient_nv, Url) == 224, "Url at 224");
static_assert(offsetof(mpcclient_nv, tmin) == 480, "tmin at 480");
static_assert(offsetof(mpcclient_nv, LogNum) == 500, "LogNum at 500");
static_assert(offsetof(mpcclient_nv, LogUrl) == 504, "LogUrl at 504");
static_assert(offsetof(mpcclient_nv, Company) == 760, "Company at 760");
static_assert(offsetof(mpcclient_nv, Mbbcfg1) == 864, "Mbbcfg1 at 864");
static_assert(offsetof(mpcclient_nv, Eccfg) == 884, "Eccfg at 884");
static_assert(offsetof(mpcclient_nv, Sleep_online_period) == 888, "Sleep_online_period at 888");
static_assert(offsetof(mpcclient_nv, Mqtt_clean_session) == 892, "Mqtt_clean_session at 892");
static_assert(offsetof(mpcclient_nv, Will_topic) == 893, "Will_topic at 893");
static_assert(offsetof(mpcclient_nv, Will_payload) == 994, "Will_payload at 994");
static_assert(offsetof(mpcclient_nv, Will_qos) == 1096, "Will_qos at 1096");
static_assert(offsetof(mpcclient_nv, Will_retain) == 1100, "Will_retain at 1100");
static_assert(offsetof(mpcclient_nv, Pc_vendor) == 1101, "Pc_vendor at 1101");
static_assert(offsetof(mpcclient_nv, Rpt) == 1132, "Rpt at 1132");
static_assert(offsetof(mpcclient_nv, offline_time) == 1152, "offline_time at 1152");
static_assert(offsetof(mpcclient_nv, workTime) == 1156, "workTime at 1156");

static_assert(sizeof(ser_mode_nv) == 3, "NV 114 is 3 bytes");
static_assert(sizeof(poc_mode_nv) == 9, "NV 115 is 9 bytes");
static_assert(offsetof(poc_mode_nv, activate_status) == 6, "activate_status at 6");
static_assert(offsetof(poc_mode_nv, usage_type) == 7, "usage_type at 7");
static_assert(offsetof(poc_mode_nv, error_code) == 8, "error_code at 8");
static_assert(sizeof(mode_ctrl_nv) == 15, "NV 129 is 15 bytes");
static_assert(offsetof(mode_ctrl_nv, enable) == 6, "enable bytes from 6");
static_assert(sizeof(ulvex_flag_nv) == 20, "NV 225 is 20 bytes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are stored as they lie in memory");

#include "xrv_ulvex_record_door.h"

// NV 129 as every reader takes it through the record writer (the client keeps
// it; logging reads its enable bytes for the critical-event record): the eight
// enable bytes, 1 on or 0 off; its default is the version and zeros.
namespace xrv_client_records {
inline constexpr xrv_field::Field kEnableFields[] = {
    {xrv_field::number("enable", 0, 1), 0, 1},
};
static_assert(xrv_field::all_fit(kEnableFields), "the rule fits its field");
inline constexpr xrv_record::Group kModeControlGroups[] = {
    {kEnableFields, 1, static_cast<uint32_t>(offsetof(mode_ctrl_nv, enable)), XRV_ULVEX_MODE_CTRL_ENABLE_COUNT, 1,
     "enable byte", xrv_record::kNoKey, 1, 0, nullptr, 0, 0},
};
inline constexpr xrv_record::Descriptor kModeControl = {"DQN_VORNAS",
                                                        "mode control",
                                                        XRV_ULVEX_MODE_CTRL_NV_ID,
                                                        sizeof(mode_ctrl_nv),
                                                        false,
                                                        XRV_ULVEX_MODE_CTRL_NV_VERSION,
                                                        sizeof(mode_ctrl_nv::version),
                                                        nullptr,
                                                        kModeControlGroups,
                                                        1,
                                                        nullptr,
                                                        0,
                                                        nullptr,
                                                        nullptr};
}  // namespace xrv_client_records
#endif

#endif  // XRV_ULVEX_CLIENT_NV_H
