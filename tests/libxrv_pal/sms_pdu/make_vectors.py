#!/usr/bin/env python3
"""Builds the SMS test vectors of sms_pdu_test.cpp from first principles (GSM
default alphabet packing, semi-octet addresses, user-data headers, CDMA bit
fields), so that each hex string in the tests can be re-derived and checked.
Run: python3 make_vectors.py  (prints name and hex per vector), or
     python3 make_vectors.py --header > sms_pdu_vectors.h"""
import sys

GSM = ("@\u00a3$\u00a5\u00e8\u00e9\u00f9\u00ec\u00f2\u00c7\n\u00d8\u00f8\r\u00c5\u00e5"
       "\u0394_\u03a6\u0393\u039b\u03a9\u03a0\u03a8\u03a3\u0398\u039e\x1b\u00c6\u00e6\u00df\u00c9"
       " !\"#\u00a4%&'()*+,-./0123456789:;<=>?"
       "\u00a1ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00c4\u00d6\u00d1\u00dc\u00a7"
       "\u00bfabcdefghijklmnopqrstuvwxyz\u00e4\u00f6\u00f1\u00fc\u00e0")
EXT = {"\x0c": 0x0A, "^": 0x14, "{": 0x28, "}": 0x29, "\\": 0x2F, "[": 0x3C, "~": 0x3D, "]": 0x3E, "|": 0x40,
       "\u20ac": 0x65}


def septets(text):
    out = []
    for ch in text:
        if ch in EXT:
            out += [0x1B, EXT[ch]]
        else:
            out.append(GSM.index(ch))
    return out


def pack(sept, fill_bits=0):
    """Packs septets LSB first after fill_bits zero bits."""
    acc, n, out = 0, fill_bits, []
    for s in sept:
        acc |= s << n
        n += 7
        while n >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            n -= 8
    if n:
        out.append(acc & 0xFF)
    return out


def semi(digits):
    if len(digits) % 2:
        digits += "F"
    return [int(digits[i + 1], 16) << 4 | int(digits[i], 16) for i in range(0, len(digits), 2)]


def address(number):
    if number.startswith("+"):
        return [len(number) - 1, 0x91] + semi(number[1:])
    return [len(number), 0x81] + semi(number)


def alnum_address(text):
    packed = pack(septets(text))
    # the length counts semi-octets of the packed text
    nsemi = (len(septets(text)) * 7 + 3) // 4
    return [nsemi, 0xD0] + packed


def smsc(number):
    a = semi(number[1:])
    return [len(a) + 1, 0x91] + a


def deliver(oa, dcs, ud, udl, scts="24031512000000", smsc_num="+8613800000000", udhi=False, raw_oa=None):
    first = 0x04 | (0x40 if udhi else 0)
    pdu = smsc(smsc_num) + [first] + (raw_oa if raw_oa else address(oa)) + [0x00, dcs] + semi(scts) + [udl] + ud
    return bytes(pdu)


def submit(da, dcs, ud, udl, vpf=2, vp=(0xAA,)):
    first = 0x01 | (vpf << 3)
    pdu = [0x00, first, 0x00] + address(da) + [0x00, dcs] + list(vp) + [udl] + ud
    return bytes(pdu)


def seven_bit(text, udh=None):
    sept = septets(text)
    if udh is None:
        return pack(sept), len(sept)
    udh_octets = [len(udh)] + udh
    fill = (7 - (len(udh_octets) * 8) % 7) % 7
    body = pack(sept, fill)
    head_septets = (len(udh_octets) * 8 + fill) // 7
    return udh_octets + body, head_septets + len(sept)


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        self.bits += [(value >> (n - 1 - i)) & 1 for i in range(n)]

    def octets(self):
        b = self.bits + [0] * (-len(self.bits) % 8)
        return [int("".join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8)]


def cdma_param(pid, body):
    return [pid, len(body)] + body


def cdma_dtmf_address(codes):
    b = Bits()
    b.put(0, 1)
    b.put(0, 1)
    b.put(len(codes), 8)
    for c in codes:
        b.put(c, 4)
    return b.octets()


def cdma_user_data(encoding, chars, size):
    b = Bits()
    b.put(encoding, 5)
    b.put(len(chars), 8)
    for c in chars:
        b.put(c, size)
    return b.octets()


def cdma_msg_id(mtype, mid):
    b = Bits()
    b.put(mtype, 4)
    b.put(mid, 16)
    b.put(0, 1)
    return b.octets()


def cdma(oa_codes, user, stamp=None, mtype=1):
    bearer = cdma_param(0, cdma_msg_id(mtype, 1)) + cdma_param(1, user)
    if stamp:
        bearer += cdma_param(3, stamp)
    msg = [0x00] + cdma_param(0, [0x10, 0x02])
    if oa_codes is not None:
        msg += cdma_param(2, cdma_dtmf_address(oa_codes))
    msg += cdma_param(8, bearer)
    return bytes(msg)


def vectors():
    v = {}
    ud, udl = seven_bit("How are you?")
    v["deliver_7bit_intl"] = deliver("+31641600986", 0x00, ud, udl, scts="02082619374180", smsc_num="+31624000000")
    wake = '{"code":1,"time":1700000000,"sign":"0123456789abcdef0123456789abcdef"}'
    ud, udl = seven_bit(wake)
    v["deliver_7bit_escapes"] = deliver("+8613912345678", 0x00, ud, udl)
    v["deliver_ucs2"] = deliver("+8613912345678", 0x08, list("你好".encode("utf-16-be")), 4)
    v["deliver_8bit"] = deliver("10086", 0x04, [0x01, 0x02, 0xA5, 0xFF], 4)
    ud, udl = seven_bit("Hi")
    v["deliver_alnum_odd"] = deliver(None, 0x00, ud, udl, raw_oa=alnum_address("InfoSMS"))
    ud, udl = seven_bit("A" * 153, udh=[0x00, 0x03, 0x2A, 0x02, 0x01])
    v["deliver_concat_part1"] = deliver("+8613912345678", 0x00, ud, udl, udhi=True)
    ud, udl = seven_bit("BCDEFG", udh=[0x00, 0x03, 0x2A, 0x02, 0x02])
    v["deliver_concat_part2"] = deliver("+8613912345678", 0x00, ud, udl, udhi=True)
    ud, udl = seven_bit("Part one", udh=[0x08, 0x04, 0x12, 0x34, 0x03, 0x01])
    v["deliver_concat16"] = deliver("+8613912345678", 0x00, ud, udl, udhi=True)
    ucs = list("你好".encode("utf-16-be"))
    v["deliver_ucs2_udh"] = deliver("+8613912345678", 0x08, [5, 0x00, 0x03, 0x07, 0x02, 0x01] + ucs, 6 + 4,
                                    udhi=True)
    ud, udl = seven_bit("hellohello")
    v["submit_7bit"] = submit("+46708251358", 0x00, ud, udl)
    v["submit_7bit_no_vp"] = submit("+46708251358", 0x00, ud, udl, vpf=0, vp=())
    v["submit_8bit_abs_vp"] = submit("12345", 0x04, [0xDE, 0xAD], 2, vpf=3, vp=semi("24031512000000"))
    # bare TPDU of a WAP push part: application port element, then concatenation
    udh = [0x0B, 0x05, 0x04, 0x0B, 0x84, 0x23, 0xF0, 0x00, 0x03, 0x07, 0x03, 0x02]
    body = [0x01, 0x06, 0x03, 0xBE]
    v["wap_8bit"] = bytes([0x44] + address("12345678901") + [0x00, 0x04] + semi("24031512000000")
                          + [len(udh) + len(body)] + udh + body)
    ud, udl = seven_bit("wap text")
    v["wap_7bit"] = bytes([0x04] + address("12345678901") + [0x00, 0x00] + semi("24031512000000") + [udl] + ud)
    stamp = [0x24, 0x03, 0x15, 0x09, 0x05, 0x07]
    v["cdma_deliver_7bit"] = cdma([1, 10, 11, 12], cdma_user_data(2, [ord(c) for c in "HELLO"], 7), stamp)
    v["cdma_deliver_ucs2"] = cdma([1, 2, 3], cdma_user_data(4, [0x4F60, 0x597D], 16))
    v["cdma_deliver_octet"] = cdma(list(range(1, 10)) * 2, cdma_user_data(0, [0x41, 0x42, 0x00, 0xFF], 8))
    v["cdma_submit"] = cdma(None, cdma_user_data(2, [ord(c) for c in "OK"], 7), mtype=2)
    v["cdma_bad_digit"] = cdma([5, 0, 7], cdma_user_data(2, [ord(c) for c in "HI"], 7))
    v["cdma_15_digits"] = cdma([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4, 5],
                               cdma_user_data(0, [0x41], 8))
    v["cdma_ucs2_70"] = cdma([1], cdma_user_data(4, [0x4F60] * 70, 16))
    v["cdma_ucs2_71"] = cdma([1], cdma_user_data(4, [0x4F60] * 71, 16))
    user = cdma_param(1, cdma_user_data(2, [ord("A")], 7))
    v["cdma_no_msgid"] = bytes([0x00] + cdma_param(8, user))
    v["cdma_msgid_len4"] = bytes([0x00] + cdma_param(8, cdma_param(0, cdma_msg_id(1, 1) + [0]) + user))
    v["cdma_subparam16"] = bytes([0x00] + cdma_param(8, cdma_param(16, [1, 2]) + cdma_param(0, cdma_msg_id(1, 1))
                                                     + user))
    v["cdma_overlong_param"] = bytes([0x00, 0x08, 0x20] + cdma_param(0, cdma_msg_id(1, 1)))
    # GSM corner cases
    v["deliver_plus123"] = deliver("+123", 0x00, pack(septets("A")), 1, smsc_num="+1")
    v["deliver_16_digits"] = deliver("+1234567890123456", 0x04, [0x31], 1)
    v["deliver_17_digits"] = deliver("+12345678901234567", 0x04, [0x31], 1)
    v["deliver_escape_unknown"] = deliver("123", 0x00, pack([0x1B, 0x65, 0x00, 0x10, 0x1B, 0x28]), 6)
    v["deliver_7bit_162"] = deliver("123", 0x00, pack(septets("A" * 162)), 162)
    v["deliver_7bit_161"] = deliver("123", 0x00, pack(septets("A" * 161)), 161)
    v["deliver_8bit_161"] = deliver("123", 0x04, [0x42] * 161, 161)
    v["deliver_8bit_160"] = deliver("123", 0x04, [0x42] * 160, 160)
    v["deliver_8bit_empty"] = deliver("123", 0x04, [], 0)
    v["deliver_7bit_empty"] = deliver("123", 0x00, [], 0)
    v["deliver_dcs_c0"] = deliver("123", 0xC0, pack(septets("A")), 1)
    v["deliver_dcs_f4"] = deliver("123", 0xF4, [0x00, 0x7F], 2)
    v["deliver_udh_longer_than_ud"] = deliver("123", 0x04, [0x05, 0x00, 0x03], 3, udhi=True)
    v["deliver_udh_bad_element"] = deliver("123", 0x04, [0x05, 0x00, 0x07, 0x01, 0x02, 0x03], 6, udhi=True)
    ud, udl = seven_bit("Z", udh=[0x00, 0x03, 0x2B, 0x02, 0x01])
    v["deliver_concat_other_ref"] = deliver("123", 0x00, ud, udl, udhi=True)
    return v


def header():
    out = ["// Generated by make_vectors.py: name and raw message in hex.", "#ifndef SMS_PDU_VECTORS_H",
           "#define SMS_PDU_VECTORS_H", "", "namespace sms_vectors {", "", "struct Vector {", "  const char* name;",
           "  const char* hex;", "};", "", "const Vector kAll[] = {"]
    for name, data in vectors().items():
        h = data.hex().upper()
        out.append('    {"%s",' % name)
        while h:
            out.append('     "%s"' % h[:96])
            h = h[96:]
        out[-1] += "},"
    out += ["};", "", "}  // namespace sms_vectors", "", "#endif"]
    return "\n".join(out)


if __name__ == "__main__":
    if "--header" in sys.argv:
        print(header())
    else:
        for name, data in vectors().items():
            print(name, data.hex().upper())
