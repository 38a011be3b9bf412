// The MQTT message library over nanopb.
#include "xrv_pb.h"

#include <stdint.h>
#include <string.h>

#include "pb_decode.h"
#include "pb_encode.h"
#include "xrv_pal_mem.h"

// Wraps nanopb's sizing, encoding and decoding so that failure comes back as SIZE_MAX or -1, and
// supplies the callbacks that carry text fields. The setters at the end place a callback and its
// argument in a record's field, which must happen before the record is encoded or decoded, because
// nanopb calls them on reaching that field.
extern "C" size_t xrv_pb_get_encode_size(const xrv_pb_desc* desc, const void* record) {
  size_t size = 0;
  // Sizing runs the encode callbacks too, so the texts must already be set and valid here.
  if (!desc || !record || !pb_get_encoded_size(&size, desc, record)) return SIZE_MAX;
  return size;
}

extern "C" xrv_pb_ostream xrv_pb_ostream_from_buffer(uint8_t* buffer, size_t size) {
  return pb_ostream_from_buffer(buffer, size);
}

extern "C" int32_t xrv_pb_encode(xrv_pb_ostream* stream, const xrv_pb_desc* desc, const void* record) {
  if (!stream || !desc || !record) return -1;
  return pb_encode(stream, desc, record) ? 0 : -1;
}

extern "C" xrv_pb_istream xrv_pb_istream_from_buffer(const uint8_t* buffer, size_t length) {
  // nanopb reads nothing from a null buffer of length 0.
  static const uint8_t empty = 0;
  // A length given with a null buffer is ignored: (null, 20) reads as an empty message.
  return pb_istream_from_buffer(buffer ? buffer : &empty, buffer ? length : 0);
}

extern "C" int32_t xrv_pb_decode(xrv_pb_istream* stream, const xrv_pb_desc* desc, void* record) {
  if (!stream || !desc || !record) return -1;
  return pb_decode(stream, desc, record) ? 0 : -1;
}

namespace {

bool write_text(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  const char* text = arg ? static_cast<const char*>(*arg) : nullptr;
  if (!text) return true;  // nothing to write: the field stays absent
  // nanopb leaves the tag of a callback field to the callback. An empty text still goes out, as a
  // tag and length 0; only null is left out.
  if (!pb_encode_tag_for_field(stream, field)) return false;
  return pb_encode_string(stream, reinterpret_cast<const pb_byte_t*>(text), strlen(text));
}

}  // namespace

extern "C" bool write_string_callback(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  return write_text(stream, field, arg);
}

extern "C" bool encode_string_from_cstr(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  return write_text(stream, field, arg);
}

extern "C" bool read_string_callback(pb_istream_t* stream, const pb_field_t*, void** arg) {
  auto* buf = arg ? static_cast<xrv_pb_str_buf*>(*arg) : nullptr;
  // nanopb limits the stream to this one field, so bytes_left is the text's length.
  size_t length = stream->bytes_left;
  // Size 0 must be caught here, or size - 1 below would wrap round.
  if (!buf || !buf->buffer || buf->size == 0) return pb_read(stream, nullptr, length);
  // With size 8 and a 12-byte text, 7 bytes are kept, the NUL goes to index 7 and 5 bytes are
  // skipped. The cut counts bytes, so it can split a multi-byte character.
  size_t keep = length < buf->size - 1 ? length : buf->size - 1;
  if (!pb_read(stream, reinterpret_cast<pb_byte_t*>(buf->buffer), keep)) return false;
  buf->buffer[keep] = '\0';
  // The rest does not fit: read past it.
  return pb_read(stream, nullptr, length - keep);
}

extern "C" bool read_string_dynamic_callback(pb_istream_t* stream, const pb_field_t*, void** arg) {
  auto* state = arg ? static_cast<str_info_state*>(*arg) : nullptr;
  size_t length = stream->bytes_left;
  if (!state) return pb_read(stream, nullptr, length);
  // A payload can never hold more than it was given: length is bounded by it.
  if (length >= UINT32_MAX) return false;
  auto* text = static_cast<char*>(xrv_pal_malloc(static_cast<uint32_t>(length + 1)));
  if (!text) return false;
  // The state is untouched until the whole text is read, so a failure keeps its earlier text.
  if (!pb_read(stream, reinterpret_cast<pb_byte_t*>(text), length)) {
    xrv_pal_free(text);
    return false;
  }
  text[length] = '\0';
  // Frees the text of an earlier occurrence, so the state must be zeroed before its first use.
  xrv_pal_free(state->text);
  state->text = text;
  state->length = length;
  state->present = 1;
  return true;
}

extern "C" void free_str_info_state(str_info_state* state) {
  if (!state) return;
  xrv_pal_free(state->text);
  // Keeps a second call or a later decode from freeing the same block again.
  state->text = nullptr;
  state->length = 0;
  state->present = 0;
}

extern "C" void xrv_pb_set_text(pb_callback_t* field, const char* text) {
  field->funcs.encode = text ? write_string_callback : nullptr;
  // Only the pointer is stored: the text must outlive the encoding.
  field->arg = const_cast<char*>(text);
}

extern "C" void xrv_pb_set_text_buffer(pb_callback_t* field, xrv_pb_str_buf* buf) {
  field->funcs.decode = read_string_callback;
  field->arg = buf;
}

extern "C" void xrv_pb_set_text_state(pb_callback_t* field, str_info_state* state) {
  // Encode and decode share a union in nanopb, so a field serves one direction at a time.
  field->funcs.decode = read_string_dynamic_callback;
  field->arg = state;
}
