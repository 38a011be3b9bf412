// Parameter parser of the host's AT commands. A set handler hands it the text
// after "=" and gets a list of typed parameters: numbers, double-quoted texts or
// omitted ones. Unquoted text is refused unless a caller asks for it. The list is
// built, read and destroyed within one handler call; it keeps no global state.
#ifndef XRV_PAL_AT_PARAMS_H
#define XRV_PAL_AT_PARAMS_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  AT_PARAM_DATA_TYPE_NONE = 0,
  AT_PARAM_DATA_TYPE_UINT16 = 1,
  AT_PARAM_DATA_TYPE_UINT32 = 2,
  AT_PARAM_DATA_TYPE_STRING = 3,
  AT_PARAM_DATA_TYPE_UNQUOTED_STRING = 4,
  AT_PARAM_DATA_TYPE_DOTTED_STRING = 5,
  AT_PARAM_DATA_TYPE_IPV6_STRING = 6,
  AT_PARAM_DATA_TYPE_NUMERIC_STRING = 7,
  AT_PARAM_DATA_TYPE_OMITTED = 8,
  AT_PARAM_DATA_TYPE_NEGATIVE16 = 9,
  AT_PARAM_DATA_TYPE_NEGATIVE32 = 10,
} ATParamDataType;

// Absent-value marks of u16_val and u32_val.
#define AT_PARAM_U16_ABSENT 0xFFFEu
#define AT_PARAM_U32_ABSENT 0xFFFFFFFEu
#define AT_PARAM_TELNUM_SIZE 82

// One parameter. str is a heap copy owned by the list.
typedef struct {
  uint32_t type;
  char* str;
  uint32_t str_size;
  uint16_t u16_val;
  uint32_t u32_val;
  int32_t num_val;
  int16_t s16_val;
  int32_t s32_val;
} ATParamData;

typedef struct {
  uint16_t count;
  ATParamData* params;
} ATCmdParams;

#ifdef __cplusplus
static_assert(sizeof(ATParamData) == (sizeof(void*) == 8 ? 40 : 32), "ATParamData layout");
static_assert(sizeof(ATCmdParams) == 2 * sizeof(void*), "ATCmdParams layout");
#endif

// Operations the handlers use; 1 is success and 0 failure unless said.
XRV_PAL_API int ATParseUtil_ParseAndVerifyNoParams(const char* text);
XRV_PAL_API uint16_t ATCmdParams_GetTotalNumParams(const char* text);
XRV_PAL_API int ATCmdParams_CreateFromStr(const char* text, uint16_t count, ATCmdParams** out, uint16_t* consumed);
XRV_PAL_API int ATCmdParams_CreateFromStrWFeatures(const char* text, uint16_t count, ATCmdParams** out,
                                                   uint16_t* consumed, uint32_t features);
XRV_PAL_API ATCmdParams* ATCmdParams_Create(uint16_t count);
XRV_PAL_API void ATCmdParams_Destroy(ATCmdParams* list);
// Nothing calls it yet; kept with the parser's exported operations.
XRV_PAL_API uint32_t ATCmdParams_StrType(const ATParamData* record);
XRV_PAL_API int ATCmdParams_GetUINT32(const ATCmdParams* list, uint16_t index, int mandatory, uint32_t* out);
// Copies a text parameter shorter than maxlen into dst and fills dst up to
// maxlen bytes with NULs: dst must hold maxlen bytes.
XRV_PAL_API int ATCmdParams_GetString(const ATCmdParams* list, uint16_t index, int mandatory, uint32_t maxlen,
                                      char* dst);
XRV_PAL_API int ATParseUtil_IsParamDataTypeAStringType(uint32_t type);
XRV_PAL_API int ATParseUtil_IsParamDataTypeANumericType(uint32_t type);
XRV_PAL_API int ATParseUtil_ParseOneSignedINT32(const char* text, uint32_t* minus, int32_t* signed_value,
                                                uint32_t* unsigned_value, uint16_t* length);

// Further exported operations.
XRV_PAL_API uint16_t ATCmdParams_GetNumActualParams(const ATCmdParams* list);
// Nothing calls it yet; kept with the parser's exported getters.
XRV_PAL_API int ATCmdParams_GetParamType(const ATCmdParams* list, uint16_t index, uint32_t* type);
XRV_PAL_API int ATCmdParams_GetUINT16(const ATCmdParams* list, uint16_t index, int mandatory, uint16_t* out);
XRV_PAL_API int ATCmdParams_GetSignedINT16(const ATCmdParams* list, uint16_t index, int mandatory, int16_t* out);
XRV_PAL_API int ATCmdParams_GetSignedINT32(const ATCmdParams* list, uint16_t index, int mandatory, int32_t* out);
XRV_PAL_API int ATCmdParams_GetStringWithAlloc(const ATCmdParams* list, uint16_t index, int mandatory, char** out);
XRV_PAL_API int ATCmdParams_GetStringAndConvertToHex(const ATCmdParams* list, uint16_t index, uint32_t maxlen,
                                                     uint32_t* out);
// vals is indexed by the parameter's own index: it must hold first + n entries.
XRV_PAL_API int ATCmdParams_GetUINT16ValsArray(const ATCmdParams* list, uint16_t first, uint16_t n, uint16_t* vals,
                                               uint16_t* present);
XRV_PAL_API int ATCmdParams_GetTelNumAndType(const ATCmdParams* list, uint16_t index, int mandatory,
                                             char number[AT_PARAM_TELNUM_SIZE], uint16_t* toa);
XRV_PAL_API int ATCmdParams_GetTelNumAndTypewithCSCS(const ATCmdParams* list, uint16_t index, int mandatory,
                                                     char number[AT_PARAM_TELNUM_SIZE], uint16_t* toa, uint16_t cscs);
XRV_PAL_API uint16_t ATUtil_GetTypeOfAddressOfPhoneNumber(const char* text);
XRV_PAL_API uint16_t ATUtil_GetTypeOfAddressOfPhoneNumberwithCSCS(const char* text, uint16_t cscs);
XRV_PAL_API int ATParseUtil_ParseOneUINT32(const char* text, uint32_t* out, uint16_t* length);
XRV_PAL_API void ATParseUtil_ParseWhiteSpace(char** text);
XRV_PAL_API int ATCmdParams_is_numeric_type(const char* text, uint16_t n, ATCmdParams** out);

#ifdef __cplusplus
}
#endif

#endif
