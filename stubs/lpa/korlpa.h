// Stand-in for the LPA library (the local profile assistant that reaches the
// eUICC and the SM-DP+) on a PC build.
//
// The twelve calls the eSIM service makes, written from what the service needs
// of them. Every operation returns non-zero for success and 0 for failure;
// lpaGetErrorCode() then gives the code of the calling thread's last failure.
// The calls are thread-safe and run on the caller's thread.
//
// The card is the simulated module's eUICC, reached over a local socket under
// the run root (XRV_LPA_EUICC_SOCKET). A download talks HTTPS to the SM-DP+ that
// the activation code names, verified with the file given to
// lpaManagerES9Plus_setCertPath, and installs the profile disabled.
#ifndef KORLPA_H
#define KORLPA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_LPA_EUICC_SOCKET "/dev/socket/xrv_sim_lpa"

// Error codes this library reports (lpaGetErrorCode).
#define LPA_ERR_NONE 0x0000u
#define LPA_ERR_NOT_INITIALISED 0x2002u      // lpaInitialize not called
#define LPA_ERR_BAD_ARGUMENT 0x2003u         // missing or malformed argument
#define LPA_ERR_ACTIVATION_CODE 0x2004u      // activation code not "1$<address>$<matching id>"
#define LPA_ERR_NO_CERT_PATH 0x2005u         // no usable ES9+ certificate file
#define LPA_ERR_MATCHING_ID_UNKNOWN 0x2008u  // the SM-DP+ knows no such (unused) matching id
#define LPA_ERR_ICCID_NOT_FOUND 0x2109u      // no profile of that ICCID on the card
#define LPA_ERR_PROFILE_ALREADY_ENABLED 0x210Au
#define LPA_ERR_PROFILE_ENABLED_DELETE 0x210Cu  // the enabled profile cannot be deleted
#define LPA_ERR_PROFILE_ALREADY_DISABLED 0x210Du
#define LPA_ERR_CARD_FULL 0x2110u         // no room for another profile
#define LPA_ERR_CARD_UNREACHABLE 0x8001u  // the eUICC does not answer
#define LPA_ERR_SMDP_UNREACHABLE 0x8005u  // no HTTPS exchange with the SM-DP+
#define LPA_ERR_SMDP_REFUSED 0x8006u      // the SM-DP+ answered something else

#define LPA_ICCID_BYTES 12
#define LPA_PROFILE_TEXT_SIZE 68

// One profile of the card, as lpaGetProfilesInfo fills it.
typedef struct ProfileInfo {
  uint8_t reserved0[1304];
  uint8_t iccid[LPA_ICCID_BYTES];  // card coding: two digits a byte, first digit in the low half
  uint32_t iccidLen;               // valid bytes of iccid (10 for a standard ICCID)
  uint8_t profileState;            // 0 disabled, 1 enabled
  uint8_t reserved1[43];
  char profileText[LPA_PROFILE_TEXT_SIZE];  // the profile's name, zero-terminated
  uint8_t profileClass;                     // 0 test, 1 provisioning, 2 operational
  uint8_t reserved2[1111];
} ProfileInfo;

// The request of lpaGetProfilesInfo: the caller zeroes it, allocates capacity
// entries and sets profileInfoList; the library sets filled.
typedef struct ProfilesInfo {
  uint32_t filled;
  uint32_t reserved;
  uint32_t capacity;
  ProfileInfo* profileInfoList;
} ProfilesInfo;

int32_t lpaInitialize(const char* work_dir);
int32_t lpaCoreSetLogLevelString(const char* level);
// value_type 2: the value is hexadecimal text.
int32_t lpaSetConfigParameter(const char* name, int32_t value_type, const char* value);
int32_t lpaManagerES9Plus_setCertPath(const char* path);
// params: a 24-byte record, all zero. installed: profiles installed by the call.
int32_t lpaDownloadProfile(const char* activation_code, void* params, int32_t* installed);
int32_t lpaEnableProfileByIccid(const uint8_t* iccid, uint32_t len);
int32_t lpaDisableProfileByIccid(const uint8_t* iccid, uint32_t len);
int32_t lpaDeleteProfileByIccid(const uint8_t* iccid, uint32_t len);
int32_t lpaGetProfilesNumber(uint32_t* count);
int32_t lpaGetProfilesInfo(ProfilesInfo* info);
uint32_t lpaGetErrorCode(void);
const char* lpaGetErrorCodeDescription(uint32_t code);

#define LPA_DOWNLOAD_PARAMS_SIZE 24

// ---- PC only: test knobs of the stand-in ----
// Time-outs of the SM-DP+ exchange (0 restores 30000 and 120000 ms).
void xrv_lpa_host_set_timeouts(uint32_t connect_ms, uint32_t total_ms);
// Forgets the initialisation, the certificate path and the settings.
void xrv_lpa_host_reset(void);
// Every call made so far, one line each ("enable 98...", "download ..."); the
// activation code's matching id is not kept.
size_t xrv_lpa_host_call_count(void);
int xrv_lpa_host_call_get(size_t i, char* out, size_t out_size);
void xrv_lpa_host_calls_clear(void);

#ifdef __cplusplus
}

static_assert(sizeof(ProfileInfo) == 2544, "profile entry");
static_assert(offsetof(ProfileInfo, iccid) == 1304 && offsetof(ProfileInfo, iccidLen) == 1316 &&
                  offsetof(ProfileInfo, profileState) == 1320 && offsetof(ProfileInfo, profileText) == 1364 &&
                  offsetof(ProfileInfo, profileClass) == 1432,
              "profile entry offsets");
static_assert(offsetof(ProfilesInfo, filled) == 0 && offsetof(ProfilesInfo, reserved) == 4 &&
                  offsetof(ProfilesInfo, capacity) == 8 &&
                  offsetof(ProfilesInfo, profileInfoList) == 12 + (sizeof(void*) == 8 ? 4 : 0),
              "request record");
#endif

#endif  // KORLPA_H
