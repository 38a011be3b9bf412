// The AT parameter parser over arbitrary parameter texts, as a host sends them.
#include <cstring>

#include "fuzz_support.h"
#include "xrv_pal_at_params_util.h"
#include "xrv_pal_at_params.h"

namespace {

void read_all(const ATCmdParams* list) {
  // The bound is inclusive on purpose: a list of 3 is read at 0 to 3, so each getter also meets an
  // index just past the end. The loop ends only while count is below 65535, because a 16-bit i
  // could never exceed that; the caller's cap of 512 ensures it.
  for (uint16_t i = 0; i <= list->count; ++i) {
    uint32_t u32;
    uint16_t u16;
    int16_t s16;
    int32_t s32;
    char small[8];
    char big[100];
    ATCmdParams_GetUINT32(list, i, 1, &u32);
    ATCmdParams_GetUINT32(list, i, 0, &u32);
    ATCmdParams_GetUINT16(list, i, 0, &u16);
    ATCmdParams_GetSignedINT16(list, i, 0, &s16);
    ATCmdParams_GetSignedINT32(list, i, 0, &s32);
    // strnlen gives 8 when no NUL lies in the buffer, so a getter that reports success must have
    // terminated its text inside it.
    if (ATCmdParams_GetString(list, i, 1, sizeof(small), small)) xrv_fuzz::require(strnlen(small, 8) < 8);
    if (ATCmdParams_GetString(list, i, 0, sizeof(big), big)) xrv_fuzz::require(strnlen(big, 100) < 100);
    char* copy = nullptr;
    if (ATCmdParams_GetStringWithAlloc(list, i, 0, &copy))
      __qx_free(reinterpret_cast<void**>(&copy), __LINE__, __func__);
    ATCmdParams_GetStringAndConvertToHex(list, i, 256, &u32);
    char number[AT_PARAM_TELNUM_SIZE];
    ATCmdParams_GetTelNumAndType(list, i, 0, number, &u16);
    ATCmdParams_GetTelNumAndTypewithCSCS(list, i, 0, number, &u16, 2);
  }
  // vals has 64 entries, so longer lists skip this call rather than overrun it.
  if (list->count <= 64) {
    uint16_t vals[64];
    uint16_t present;
    ATCmdParams_GetUINT16ValsArray(list, 0, list->count, vals, &present);
  }
  ATCmdParams_GetNumActualParams(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xrv_fuzz::LogRound log;
  std::vector<char> t = xrv_fuzz::text(data, size);
  const char* s = t.data();
  ATParseUtil_ParseAndVerifyNoParams(s);
  uint16_t count = ATCmdParams_GetTotalNumParams(s);
  if (count > 512) count = 512;  // a handler never takes more; keeps each run small
  for (uint32_t features = 0; features < 2; ++features) {
    ATCmdParams* list = nullptr;
    uint16_t consumed = 0;
    // On success the list is this function's to destroy; on failure the pointer must still be
    // null, leaving nothing to free.
    if (ATCmdParams_CreateFromStrWFeatures(s, count, &list, &consumed, features)) {
      xrv_fuzz::require(list != nullptr && list->count == count && consumed <= size);
      read_all(list);
      ATCmdParams_Destroy(list);
    } else {
      xrv_fuzz::require(list == nullptr);
    }
  }
  ATCmdParams* numbers = nullptr;
  // The requested count comes from the input's length and runs from 1 to 11: 25 bytes give 25 % 11
  // + 1 = 4.
  if (ATCmdParams_is_numeric_type(s, static_cast<uint16_t>(size % 11 + 1), &numbers)) ATCmdParams_Destroy(numbers);
  uint32_t minus = 0, u = 0;
  int32_t v = 0;
  uint16_t len = 0;
  if (ATParseUtil_ParseOneSignedINT32(s, &minus, &v, &u, &len)) xrv_fuzz::require(len <= size);
  ConvertHexStringToHex(s, &u);
  ATUtil_GetTypeOfAddressOfPhoneNumberwithCSCS(s, 2);
  return 0;
}
