// The one writer of the stored records: every record is held to its table as it
// would be stored, and only a record that holds reaches the NV layer.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_ulvex_nv_record.h"
#include "xrv_ulvex_record_door.h"

namespace xrv_record {

namespace {

void say(Refusal* why, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(Refusal* why, const char* format, ...) {
  if (!why) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(why->reason, sizeof why->reason, format, args);
  va_end(args);
}

// The element's name for a refusal: "slot 2: ", "slot 0 apn 3: ", or none.
void element_name(const Group& g, uint32_t outer, uint32_t inner, char* out, size_t size) {
  out[0] = '\0';
  if (g.outer_element && g.element) {
    std::snprintf(out, size, "%s %u %s %u: ", g.outer_element, outer, g.element, inner);
  } else if (g.element) {
    std::snprintf(out, size, "%s %u: ", g.element, inner);
  }
}

// An element whose key is empty is free.
bool is_free(const Group& g, const uint8_t* element) {
  if (g.key == kNoKey || g.key >= g.count) return false;
  const xrv_field::Field& key = g.fields[g.key];
  if (xrv_field::is_text(key.rule)) return element[key.offset] == '\0';
  return xrv_field::get_number(element, key) == 0;
}

bool check_group(const Descriptor& d, const Group& g, const uint8_t* record, uint32_t size, Refusal* why) {
  const uint32_t outers = g.outer_repeat > 1 ? g.outer_repeat : 1;
  for (uint32_t o = 0; o < outers; ++o) {
    const uint8_t* outer = record + static_cast<size_t>(o) * g.outer_stride;
    if (g.outer_key_size > 0 && outer[g.outer_key_offset] == '\0') continue;
    for (uint32_t e = 0; e < g.repeat; ++e) {
      const uint8_t* element = outer + g.offset + static_cast<size_t>(e) * g.stride;
      if (is_free(g, element)) continue;
      for (size_t i = 0; i < g.count; ++i) {
        const xrv_field::Field& f = g.fields[i];
        xrv_field::Verdict v;
        if (d.variable) {
          // A record of its own length: its one field is all of it, a text
          // that NUL bytes may follow to its end (an empty one is all NULs).
          const char* text = reinterpret_cast<const char*>(record);
          const size_t length = ::strnlen(text, size);
          bool padded = true;
          for (size_t k = length; k < size; ++k) padded = padded && text[k] == '\0';
          if (padded) {
            v = xrv_field::check_text(f.rule, text, length);
          } else {
            v.why = xrv_field::Why::kNul;
            v.length = size;
          }
        } else {
          v = xrv_field::check_field(element, f);
        }
        if (v.holds()) continue;
        char where[64];
        element_name(g, o, e, where, sizeof where);
        char reason[192];
        xrv_field::describe(f.rule, v, xrv_field::Style::kMember, reason, sizeof reason);
        say(why, "%s%s", where, reason);
        if (why) why->field = f.rule.name;
        return false;
      }
    }
  }
  return true;
}

// ---- the load step ----

// The size query's result for an item whose file is there but empty.
constexpr int32_t kEmptyItem = 715;

// The owner's default image of the record (size bytes), or zeros after the version.
void default_image(const Descriptor& d, uint8_t* out) {
  std::memset(out, 0, d.size);
  if (d.defaults) {
    d.defaults(out);
    return;
  }
  const char* version = version_of(d);
  if (version && d.version_size > 0) {
    const size_t n = ::strnlen(version, d.version_size - 1);
    std::memcpy(out, version, n);
  }
}

// Copies the default image's bytes over [at, at + length), bounded by the record.
void take_default(uint8_t* record, const uint8_t* image, uint32_t size, size_t at, size_t length) {
  if (at >= size) return;
  if (length > size - at) length = size - at;
  std::memcpy(record + at, image + at, length);
}

// A number field's default as the log shows it (" 5 s"); nothing for a text,
// which may be a credential.
void default_value(const xrv_field::Field& f, const uint8_t* image_element, char* out, size_t size) {
  out[0] = '\0';
  if (f.rule.kind != xrv_field::Kind::kNumber && f.rule.kind != xrv_field::Kind::kOneOf) return;
  std::snprintf(out, size, " %" PRId64 "%s", xrv_field::get_number(image_element, f), f.rule.unit ? f.rule.unit : "");
}

class Mender {
 public:
  Mender(const Descriptor& d, uint8_t* record, uint32_t size, const uint8_t* image, bool log)
      : d_(d), record_(record), size_(size), image_(image), log_(log) {}

  uint32_t run() {
    if (d_.variable) {
      variable();
      return count_;
    }
    for (size_t i = 0; i < d_.group_count; ++i) group(d_.groups[i]);
    orders();
    whole();
    // What the defaults left must hold as a whole; a default image that does
    // not would be the owner's fault, and the record takes it whole.
    Refusal why;
    if (count_ > 0 && !check(d_, record_, size_, &why)) {
      say_mend("%s, the whole record takes its default", why.reason);
      std::memcpy(record_, image_, size_);
    }
    return count_;
  }

 private:
  void say_mend(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    ++count_;
    if (!log_) return;
    char line[320];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    XRV_LOGW(d_.tag, "%s record: %s", d_.record, line);
  }

  // A record of its own length: its one field is all of it.
  void variable() {
    if (d_.group_count == 0 || d_.groups[0].count == 0) return;
    const xrv_field::Field& f = d_.groups[0].fields[0];
    const char* text = reinterpret_cast<const char*>(record_);
    const size_t length = ::strnlen(text, size_);
    xrv_field::Verdict v;
    bool padded = true;
    for (size_t k = length; k < size_; ++k) padded = padded && text[k] == '\0';
    if (padded) {
      v = xrv_field::check_text(f.rule, text, length);
    } else {
      v.why = xrv_field::Why::kNul;
      v.length = size_;
    }
    if (v.holds()) return;
    char reason[192];
    xrv_field::describe(f.rule, v, xrv_field::Style::kMember, reason, sizeof reason);
    // The empty text, as long as the record was.
    std::memset(record_, 0, size_);
    say_mend("%s, the whole record takes its default", reason);
  }

  void group(const Group& g) {
    const uint32_t outers = g.outer_repeat > 1 ? g.outer_repeat : 1;
    for (uint32_t o = 0; o < outers; ++o) {
      const size_t outer_at = static_cast<size_t>(o) * g.outer_stride;
      if (g.outer_key_size > 0 && record_[outer_at + g.outer_key_offset] == '\0') continue;
      for (uint32_t e = 0; e < g.repeat; ++e) {
        const size_t element_at = outer_at + g.offset + static_cast<size_t>(e) * g.stride;
        uint8_t* element = record_ + element_at;
        if (is_free(g, element)) continue;
        for (size_t i = 0; i < g.count; ++i) {
          const xrv_field::Field& f = g.fields[i];
          const xrv_field::Verdict v = xrv_field::check_field(element, f);
          if (v.holds()) continue;
          char where[64];
          element_name(g, o, e, where, sizeof where);
          char reason[192];
          xrv_field::describe(f.rule, v, xrv_field::Style::kMember, reason, sizeof reason);
          if (g.whole_element && g.outer_key_size > 0 && g.outer_element) {
            // An element of a list inside a keyed outer element (an APN entry
            // of a cache slot): the outer element is one fact and is freed whole.
            take_default(record_, image_, size_, outer_at + g.outer_key_offset, g.outer_stride);
            say_mend("%s%s, %s %u takes its default", where, reason, g.outer_element, static_cast<unsigned>(o));
            goto next_outer;
          }
          if (g.whole_element && g.stride > 0) {
            take_default(record_, image_, size_, element_at, g.stride);
            say_mend("%s%s, %s %u takes its default", where, reason, g.element ? g.element : "element",
                     static_cast<unsigned>(e));
            break;
          }
          take_default(record_, image_, size_, element_at + f.offset, f.size);
          char value[48];
          default_value(f, image_ + element_at, value, sizeof value);
          say_mend("%s%s, the default%s taken", where, reason, value);
        }
      }
    next_outer:;
    }
  }

  void orders() {
    if (d_.group_count == 0) return;
    const Group& g = d_.groups[0];
    for (size_t i = 0; i < d_.order_count; ++i) {
      const xrv_field::Order& o = d_.orders[i];
      if (o.low >= g.count || o.high >= g.count) continue;
      const xrv_field::Field& low = g.fields[o.low];
      const xrv_field::Field& high = g.fields[o.high];
      char reason[192];
      if (xrv_field::order_holds(low, high, record_ + g.offset, reason, sizeof reason)) continue;
      take_default(record_, image_, size_, g.offset + low.offset, low.size);
      take_default(record_, image_, size_, g.offset + high.offset, high.size);
      say_mend("%s, both take their defaults", reason);
    }
  }

  void whole() {
    if (!d_.whole) return;
    const char* problem = d_.whole(record_);
    if (!problem) return;
    char reason[192];
    std::snprintf(reason, sizeof reason, "%s", problem);
    std::memcpy(record_, image_, size_);
    say_mend("%s, the whole record takes its default", reason);
  }

  const Descriptor& d_;
  uint8_t* record_;
  uint32_t size_;
  const uint8_t* image_;
  bool log_;
  uint32_t count_ = 0;
};

// Reads a fixed record whole: of exactly its size, or, for an owner that takes
// a short one, into zeros from its start.
int32_t read_whole(const Descriptor& d, void* record, uint32_t size) {
  if (!d.short_reads) return xrv_ulvex_nv_read_record(d.tag, d.nv_id, record, size);
  std::memset(record, 0, size);
  return xrv_pal_nvm_read(d.nv_id, static_cast<uint8_t*>(record), size);
}

bool version_holds(const Descriptor& d, const void* record) {
  const char* version = version_of(d);
  return !version || xrv_ulvex_nv_record_version_is(static_cast<const char*>(record), d.version_size, version) == 1;
}

}  // namespace

const char* version_of(const Descriptor& d) { return d.version_now ? d.version_now() : d.version; }

bool check(const Descriptor& d, const void* record, uint32_t size, Refusal* why) {
  if (why) {
    why->reason[0] = '\0';
    why->field = nullptr;
  }
  if (!record || (d.variable ? size > d.size : size != d.size)) {
    say(why, "%u bytes, the record has %s%u", static_cast<unsigned>(record ? size : 0), d.variable ? "at most " : "",
        static_cast<unsigned>(d.size));
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(record);
  const char* version = version_of(d);
  if (version && xrv_ulvex_nv_record_version_is(reinterpret_cast<const char*>(bytes), d.version_size, version) != 1) {
    say(why, "version not \"%s\"", version);
    if (why) why->field = "version";
    return false;
  }
  for (size_t i = 0; i < d.group_count; ++i) {
    if (!check_group(d, d.groups[i], bytes, size, why)) return false;
  }
  if (d.group_count > 0) {
    const Group& g = d.groups[0];
    for (size_t i = 0; i < d.order_count; ++i) {
      const xrv_field::Order& o = d.orders[i];
      if (o.low >= g.count || o.high >= g.count) continue;
      char reason[192];
      if (!xrv_field::order_holds(g.fields[o.low], g.fields[o.high], bytes + g.offset, reason, sizeof reason)) {
        say(why, "%s", reason);
        if (why) why->field = g.fields[o.low].rule.name;
        return false;
      }
    }
  }
  if (d.whole) {
    const char* problem = d.whole(record);
    if (problem) {
      say(why, "%s", problem);
      return false;
    }
  }
  return true;
}

int32_t store(const Descriptor& d, const void* record, uint32_t size, Refusal* why) {
  Refusal own;
  if (!check(d, record, size, why ? why : &own)) {
    if (!why) XRV_LOGE(d.tag, "%s record refused: %s", d.record, own.reason);
    return kRefusedCode;
  }
  return xrv_pal_nvm_write(d.nv_id, static_cast<const uint8_t*>(record), size);
}

Outcome write(const Descriptor& d, const void* record, uint32_t size, Refusal* why) {
  const int32_t rc = store(d, record, size, why);
  if (rc == kRefusedCode) return Outcome::kRefused;
  return rc == 0 ? Outcome::kStored : Outcome::kWriteFailed;
}

uint32_t mend(const Descriptor& d, void* record, uint32_t size, bool log) {
  if (!record || (d.variable ? size > d.size : size != d.size)) return 0;
  // A heap image: the cache list is 20 kB, and a caller's stack may be small.
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[d.size]);
  if (!image) {
    XRV_LOGE(d.tag, "no memory for the %s record's defaults, not held to its table", d.record);
    return 0;
  }
  default_image(d, image.get());
  const uint32_t n = Mender(d, static_cast<uint8_t*>(record), size, image.get(), log).run();
  explicit_bzero(image.get(), d.size);
  return n;
}

Loaded load(const Descriptor& d, void* record, uint32_t size, LoadReport* report) {
  LoadReport own;
  LoadReport& r = report ? *report : own;
  r = LoadReport();
  if (!record || (d.variable ? size > d.size : size != d.size)) {
    XRV_LOGE(d.tag, "%s record: a working copy of %u bytes, the record has %s%u", d.record, static_cast<unsigned>(size),
             d.variable ? "at most " : "", static_cast<unsigned>(d.size));
    r.read_rc = 7;
    return r.state = Loaded::kUnreadable;
  }
  XrvNvmUpdateGuard item(d.nv_id);
  uint32_t length = size;
  if (d.variable) {
    uint32_t stored = 0;
    int32_t rc = xrv_pal_nvm_get_nv_size(d.nv_id, &stored);
    if (rc == kEmptyItem) {
      stored = 0;
      rc = 0;
    }
    if (rc == 0 && stored > size) {
      XRV_LOGE(d.tag, "nv %u holds %u bytes, its record has at most %u: not used", static_cast<unsigned>(d.nv_id),
               static_cast<unsigned>(stored), static_cast<unsigned>(size));
      rc = XRV_ULVEX_NV_RECORD_NOT_WHOLE;
    }
    std::memset(record, 0, size);
    if (rc == 0 && stored > 0) rc = xrv_pal_nvm_read(d.nv_id, static_cast<uint8_t*>(record), stored);
    r.read_rc = rc;
    if (rc != 0) return r.state = Loaded::kUnreadable;
    length = stored;
  } else {
    r.read_rc = read_whole(d, record, size);
    if (r.read_rc != 0) return r.state = Loaded::kUnreadable;
    if (!version_holds(d, record)) return r.state = Loaded::kOtherVersion;
  }
  r.length = length;
  r.mended = mend(d, record, length, true);
  if (r.mended == 0) return r.state = Loaded::kAsStored;
  r.state = Loaded::kMended;
  Refusal why;
  r.write_rc = length > 0 ? store(d, record, length, &why) : 0;
  if (r.write_rc == kRefusedCode) {
    XRV_LOGE(d.tag, "%s record: the mended record refused: %s", d.record, why.reason);
  } else if (r.write_rc != 0) {
    XRV_LOGE(d.tag, "%s record: written back mended failed (%d), the mended copy serves until the next start", d.record,
             static_cast<int>(r.write_rc));
  } else {
    XRV_LOGI(d.tag, "%s record: written back with %u mended", d.record, static_cast<unsigned>(r.mended));
  }
  return r.state;
}

int32_t read(const Descriptor& d, void* record, uint32_t size, uint32_t* length) {
  if (length) *length = 0;
  if (!record || size == 0) return 7;
  if (d.variable) {
    uint32_t stored = 0;
    int32_t rc = xrv_pal_nvm_get_nv_size(d.nv_id, &stored);
    if (rc == kEmptyItem) return 0;
    if (rc != 0) return rc;
    // A record longer than the buffer is read as far as the buffer goes.
    if (stored > size) stored = size;
    if (stored == 0) return 0;
    rc = xrv_pal_nvm_read(d.nv_id, static_cast<uint8_t*>(record), stored);
    if (rc == 0 && length) *length = stored;
    return rc;
  }
  if (size != d.size) return 7;
  return read_whole(d, record, size);
}

Outcome may_change(const Descriptor& d, const char* owner, int32_t (*loaded)(void), const char* what, void* scratch,
                   uint32_t size) {
  if (loaded && loaded() != 1) {
    XRV_LOGE(d.tag, "%s not started, %s refused", owner, what);
    return Outcome::kNotLoaded;
  }
  // The version is checked in what is stored, whatever the owner's read gives:
  // an owner that reads its working copy would otherwise write its own version
  // over a stored record of another one.
  const char* version = version_of(d);
  if (!version) return Outcome::kStored;
  const int32_t rc = xrv_ulvex_nv_read_record(d.tag, d.nv_id, scratch, size);
  if (rc != 0) {
    XRV_LOGE(d.tag, "%s record unreadable (%d), %s refused", d.record, static_cast<int>(rc), what);
    return Outcome::kReadFailed;
  }
  if (xrv_ulvex_nv_record_version_is(static_cast<const char*>(scratch), d.version_size, version) != 1) {
    XRV_LOGE(d.tag, "%s record of another version, host setting refused until the %s has started", d.record, owner);
    return Outcome::kOtherVersion;
  }
  return Outcome::kStored;
}

}  // namespace xrv_record
