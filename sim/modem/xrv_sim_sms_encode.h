// A small SMS encoder, so that a person (or a test) can send the module a short
// message: a GSM SMS-DELIVER in the 7-bit default alphabet, escapes included,
// as a modem stores it (with its service-centre information).
#ifndef XRV_SIM_SMS_ENCODE_H
#define XRV_SIM_SMS_ENCODE_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace xrv_sim {

// text is ISO 8859-1 (ASCII included); characters the alphabet lacks go as '?'.
// sender is digits, with a leading '+' for an international number (at most 16
// digits). Empty when the text needs more than 160 septets or the sender is not
// a number.
std::vector<uint8_t> sms_deliver_7bit(const std::string& sender, const std::string& text, std::time_t when);

// Septets of the text in the 7-bit alphabet (an escaped character counts two).
size_t sms_septets(const std::string& text);

}  // namespace xrv_sim

#endif
