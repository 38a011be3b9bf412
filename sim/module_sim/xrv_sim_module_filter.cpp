// The console's "filter" words: the host's MBIM filter driver.
#include <cstdlib>
#include <sstream>

#include "xrv_sim_module.h"

namespace xrv_sim {

// Handles the words after "filter": some send a row at once and show the reply, others change how
// the driver answers by itself. The numbers are checked inside the conditions, so a slip sends
// nothing and ends at the list of forms. The caller must pass at least two words, as w[1] is read
// unchecked.
void ModuleSim::filter_command(const std::vector<std::string>& w) {
  auto num = [&](size_t i, uint32_t* out) {
    if (i >= w.size()) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(w[i].c_str(), &end, 10);
    *out = static_cast<uint32_t>(v);
    // strtoul() takes a minus sign and wraps the value, so "-1" is refused by its first character,
    // and "12x" by what is left at end. *out may be written even on failure and counts only when
    // this returns true.
    return !w[i].empty() && w[i][0] != '-' && *end == '\0';
  };
  auto show = [this](const std::string& reply) {
    std::istringstream in(reply);
    std::string l;
    while (std::getline(in, l, '\n')) {
      while (!l.empty() && l.back() == '\r') l.pop_back();
      if (!l.empty()) print("filter: " + l);
    }
  };
  uint32_t a = 0, b = 0, c = 0;
  FilterDriver::Confirm confirm;
  if (w[1] == "handshake" && w.size() == 2) {
    show(filter_->handshake());
  } else if (w[1] == "handshake" && w.size() == 4 && w[2] == "after" && (w[3] == "never" || num(3, &a))) {
    // A negative delay only drops the pending handshake, which is what never asks for.
    filter_->handshake_after(w[3] == "never" ? -1 : static_cast<int>(a));
    print("filter: handshakes by itself " + (w[3] == "never" ? std::string("never") : "after " + w[3] + " ms"));
  } else if (w[1] == "query" && w.size() == 3 && num(2, &a)) {
    show(filter_->query(a));
  } else if (w[1] == "event" && w.size() == 3 && num(2, &a)) {
    show(filter_->event(a));
  } else if (w[1] == "confirm" && w.size() == 3 && num(2, &a)) {
    show(filter_->confirm(a));
  } else if (w[1] == "row" && w.size() == 5 && num(2, &a) && num(3, &b) && num(4, &c)) {
    show(filter_->row(a, b, c));
  } else if (w[1] == "auto" && w.size() == 3 && w[2] == "absent") {
    filter_->set_present(false);
    print("filter: absent");
  } else if (w[1] == "auto" && w.size() == 3 && FilterDriver::parse_confirmation(w[2], &confirm)) {
    // An earlier "filter auto absent" would otherwise leave the driver deaf, and the new answer
    // would not be used.
    filter_->set_present(true);
    filter_->set_confirmation(confirm);
    print("filter: answers switch requests with " + w[2]);
  } else if (w[1] == "late" && w.size() == 3 && num(2, &a) && a <= 24u * 3600 * 1000) {
    filter_->set_answer_delay_ms(static_cast<int>(a));
    print("filter: answers " + w[2] + " ms late");
  } else if (w[1] == "show" && w.size() == 2) {
    for (const auto& u : filter_->urcs()) print("filter: saw " + at_escape(u));
    for (const auto& r : filter_->confirmations()) print("filter: confirmation answered " + at_escape(r));
  } else if (w[1] == "record" && w.size() == 2) {
    for (const auto& l : filter_->record()) print("filter: " + l);
  } else {
    print(
        "filter: handshake [after <ms>|never], query <i>, event <n>, confirm "
        "<v>, row <c> <t> <i>, "
        "auto <answer|absent>, late <ms>, show, record");
  }
}

}  // namespace xrv_sim
