// The MQTT message library: encoder, decoder and string callbacks over the
// platform's message schemas (xrv_mqtt_msg.proto). A message is a plain record; a
// text field is a callback pair {function, argument} that the caller fills; a
// scalar is optional, with a presence flag beside its value.
//
// Descriptors: mqtt_Command_item_msg, mqtt_Command_CommandResult_msg,
// mqtt_Config_item_msg, mqtt_Config_ConfigResult_msg, mqtt_Info_item_msg,
// mqtt_Report_item_msg, mqtt_Passthrough_item_msg.
#ifndef XRV_PB_H
#define XRV_PB_H

#include <stddef.h>
#include <stdint.h>

#include "pb.h"
#include "pb_decode.h"
#include "pb_encode.h"
#include "xrv_mqtt_msg.pb.h"

#ifdef __cplusplus
extern "C" {
#endif

// The largest payload the device sends or accepts to encode.
#define XRV_PB_MAX_PAYLOAD 9216u

typedef pb_msgdesc_t xrv_pb_desc;
typedef pb_ostream_t xrv_pb_ostream;
typedef pb_istream_t xrv_pb_istream;

// ---- encoding ----

// The encoded size of a record; SIZE_MAX when it cannot be encoded (callers
// compare it with XRV_PB_MAX_PAYLOAD, so a failure reads as too large).
size_t xrv_pb_get_encode_size(const xrv_pb_desc* desc, const void* record);
// An output stream over size bytes of buffer.
xrv_pb_ostream xrv_pb_ostream_from_buffer(uint8_t* buffer, size_t size);
// 0 on success, non-zero on failure. After success stream->bytes_written is the
// payload length.
int32_t xrv_pb_encode(xrv_pb_ostream* stream, const xrv_pb_desc* desc, const void* record);

// ---- decoding ----

xrv_pb_istream xrv_pb_istream_from_buffer(const uint8_t* buffer, size_t length);
// 0 on success, non-zero when the payload does not decode. Unknown fields are
// skipped. Heap texts already decoded before a failure stay in their states: the
// caller frees them in either case.
int32_t xrv_pb_decode(xrv_pb_istream* stream, const xrv_pb_desc* desc, void* record);

// ---- string callbacks ----

// Encoding: the argument is a NUL-terminated text, written as the field's value.
// A field whose function is left null is not encoded.
bool write_string_callback(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
// The same role, for the key and value texts of an action's answer.
bool encode_string_from_cstr(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);

// Decoding into a fixed buffer of the caller: the argument points at one of these.
// The text is stored NUL-terminated, cut to size - 1 characters; the rest of the
// field is read and dropped, never a decode failure.
typedef struct {
  char* buffer;
  size_t size;
} xrv_pb_str_buf;
bool read_string_callback(pb_istream_t* stream, const pb_field_t* field, void** arg);

// Decoding into a heap text: the argument points at one of these; the callback
// allocates the text (NUL-terminated, any length the payload holds), sets present
// and the length the payload gave it (a NUL inside the text ends it sooner). A
// repeated field keeps its last value.
typedef struct {
  uint8_t present;
  char* text;
  size_t length;
} str_info_state;
bool read_string_dynamic_callback(pb_istream_t* stream, const pb_field_t* field, void** arg);
// Releases a state's text and clears it; a null state is ignored.
void free_str_info_state(str_info_state* state);

// Helpers that fill a callback pair.
void xrv_pb_set_text(pb_callback_t* field, const char* text);  // null text: field left out
void xrv_pb_set_text_buffer(pb_callback_t* field, xrv_pb_str_buf* buf);
void xrv_pb_set_text_state(pb_callback_t* field, str_info_state* state);

#ifdef __cplusplus
}
#endif

#endif  // XRV_PB_H
