/*
 * Builds the simulated module out of its services and runs the console that drives them. start()
 * brings the parts up in order of dependence and joins them with lambdas: URCs and MBIM texts are
 * printed, MBIM texts also go on to the filter driver, and some AT commands are answered by the
 * modem. console_line() sends a typed AT command over a real TCP connection to the AT service and
 * hands other words to host_command(), which calls the parts directly. stop() first ends the
 * pending waits, then takes the parts down, the AT service last.
 */
#include "xrv_sim_module.h"

#include "xrv_sim_mbim_connect.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "xrv_sim_auth_tool.h"
#include "xrv_sim_words.h"

namespace xrv_sim {

namespace {

// The layout matters to squeeze() and usage_of(): the form comes first, then at least two blanks,
// then what it does. A line that begins with a blank continues the entry above it. A form must not
// hold two blanks in a row, or it would be split there.
const char* const kHelp[] = {
    "AT...                          send an AT command as the notebook does (e.g. AT+CFSN, AT+QXRVLEN?)",
    "usb <state>                    UDC state: configured, addressed, disconnected, suspended, missing",
    "power <on|sleep|off>           host power state (sets the UDC state)",
    "mbim open <n>                  MBIM open status datagram (id 3)",
    "usb after <seconds>|never      the host enumerates USB after that many seconds, or never",
    "mbim connect <status> [apn] [user] [password] [auth] [pdp]",
    "                               MBIM connect status datagram (id 0) with the whole APN record",
    "mbim pin <status> [pin]        SIM PIN status datagram (id 1)",
    "mbim slot <opt> <sim_id>       slot mapping datagram (id 2)",
    "ec frame <hex> [noirq]         queue raw bytes for the module's next read, raise the interrupt",
    "ec irq                         raise the EC interrupt line with nothing to read",
    "ec show | ec violations        frames the module wrote; brix line violations",
    "ec mode [tqe|brix [addr]]      the EC's protocol and address",
    "ec status <yy mm dd hh mi ss ac bat>  the power status the EC reports",
    "ec answer <status|data|write|event[:code]> <spec>  how the EC answers (ec answer status help lists the specs)",
    "ec tqe <type> <reg> [hex|-] [damage] [timeout_ms]  send a tqe command and wait for the module's reply",
    "ec brix <type> <code> [hex|-] [nocrc] [damage] [timeout_ms]  send a brix frame and wait for the reply",
    "ec cmd <hex> [timeout_ms]      send a frame as it stands and wait for the reply",
    "gnss <command>                 GNSS receiver: show, fix <lat> <lon> [alt [hdop]], fault <kind>, ... (gnss help)",
    "sms text <uim|nv> <text>       a short message arrives (7-bit SMS-DELIVER), e.g. a wake-up text",
    "sms inject <uim|nv> <gw|cdma> <hex> | sms full <uim|nv> | sms list   raw message, full store, stored messages",
    "modem <command>                modem event or query (modem help lists them), e.g. modem sim unplug 0",
    "filter handshake|query <i>|event <n>|confirm <v>|row <c> <t> <i>   the host's MBIM filter driver sends AT+QXRVLH2M",
    "filter auto enabled|disabled|busy|none|absent   its answer to a working-mode switch request (+QXRVLH2M: 1,2,x)",
    "filter late <ms> | filter handshake after <ms>|never   answer that late; handshake by itself that late",
    "filter show | filter record    the +QXRVLH2M texts it saw and its confirmations; all it heard and sent",
    "answers                        forwarded commands with their answers, and answers with none pending",
    "answers count                  vendor commands since the start: forwarded, answered by the system, left",
    "                               to the time-out, and answers with none pending",
    "auth <imei>                    the unlock code of AT+QXAUTHCMD for that IMEI (the host's tool)",
    "status                         host and service state",
    "quit                           stop the simulator (under run-sim.sh the run ends with it)",
};

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// A help entry as one line: its form, " -- ", what it does.
std::string squeeze(const std::string& entry) {
  std::string out;
  bool first_gap = true;
  for (size_t i = 0; i < entry.size();) {
    if (entry[i] != ' ') {
      out += entry[i++];
      continue;
    }
    size_t j = entry.find_first_not_of(' ', i);
    if (j == std::string::npos) break;
    // The first run of two or more blanks marks the end of the form, and later ones shrink to one
    // blank. "ec irq      raise the line" becomes "ec irq -- raise the line". Where the form fills
    // its whole line, as with mbim connect, the indent of the continuation line serves as that
    // first run.
    out += (j - i >= 2 && first_gap) ? " -- " : " ";
    if (j - i >= 2) first_gap = false;
    i = j;
  }
  return out;
}

// The lines of help of a command word: "usage: <form> -- <what>; ...", or empty.
std::string usage_of(const std::string& word) {
  const size_t count = sizeof kHelp / sizeof kHelp[0];
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    std::string entry = kHelp[i];
    // The blank after the word makes it match as a whole, so "us" does not bring up the lines of
    // "usb".
    if (entry.compare(0, word.size() + 1, word + " ") != 0) continue;
    while (i + 1 < count && kHelp[i + 1][0] == ' ') entry += kHelp[++i];
    out += (out.empty() ? "usage: " : "; ") + squeeze(entry);
  }
  return out;
}

// Tells whether a reply has reached its final result line. OK and ERROR must fill the line, so
// "+X: OK" does not end a reply, while +CME ERROR is matched by its start because a code follows
// it. host_at_command() passes all it has read so far each time, so a result split over two reads
// is still found.
bool is_final(const std::string& reply) {
  std::istringstream in(reply);
  std::string l;
  while (std::getline(in, l)) {
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
    if (l == "OK" || l == "ERROR" || l.rfind("+CME ERROR", 0) == 0) return true;
  }
  return false;
}

}  // namespace

ModuleSim::ModuleSim(Output output) : output_(std::move(output)) {}

ModuleSim::~ModuleSim() { stop(); }

// The lock keeps lines from the listeners and from the console apart. The output function runs
// with the lock held, so it must not call console_line() on the same thread: the print inside
// would wait for itself.
void ModuleSim::print(const std::string& line) {
  std::lock_guard<std::mutex> g(output_lock_);
  if (output_) output_(line);
}

// A false return leaves the parts started so far running. stop(), which the destructor calls too,
// ends them and skips those never made.
bool ModuleSim::start(const Scenario& scenario, uint16_t at_port, std::string* error, unsigned at_port_tries) {
  scenario_ = scenario;
  forward_timeout_ms_ = static_cast<int>(scenario.get_int("at", "forward_timeout_ms", 20000));
  if (at_port == 0) at_port = static_cast<uint16_t>(scenario.get_int("at", "port", 40096));
  if (!host_.start(scenario)) {
    if (error) *error = "cannot write the host's files under the run root";
    return false;
  }
  if (!usb_enum_.start(scenario)) {
    if (error) *error = "[host] usb_after takes seconds or never";
    return false;
  }
  // For port 0 the system picks a free port, so there is no next one to move on to; without this
  // line a failure could lead to port 1.
  if (at_port == 0) at_port_tries = 1;
  // The service reports its failure as text, so a port in use is recognised by the system's own
  // wording. Another failure ends the search at once. With port 40096 and three tries, 40096 to
  // 40098 are tried, and if all are taken the error speaks of the 2 ports before the last.
  const std::string in_use = std::strerror(EADDRINUSE);
  for (unsigned i = 0;; ++i) {
    // Each try gets a new service, and its listeners are set before it starts so that nothing it
    // raises early is missed.
    at_.reset(new AtService(scenario));
    at_->set_urc_listener([this](const std::string& urc) { print("URC: " + at_escape(urc)); });
    at_->set_notice_listener([this](const std::string& text) { print(text); });
    // Held in 32 bits because 65535 + 1 in 16 bits would wrap to 0, which asks for any free port.
    const uint32_t port = static_cast<uint32_t>(at_port) + i;
    if (port <= 0xFFFF && at_->start(static_cast<uint16_t>(port))) break;
    const bool taken = at_->start_error().find(in_use) != std::string::npos;
    if (port >= 0xFFFF || !taken || i + 1 >= at_port_tries) {
      if (error) {
        *error = "AT service " + at_->start_error();
        if (taken && i > 0) *error += ", and so were the " + std::to_string(i) + " ports before it";
      }
      return false;
    }
  }
  // A port of 0 has had its tries set to 1 above, so a port chosen by the system is not announced
  // as a replacement.
  if (at_->port() != at_port && at_port_tries > 1) {
    print("AT service: 127.0.0.1:" + std::to_string(at_port) + " is in use; it takes port " +
          std::to_string(at_->port()));
  }
  // The driver must exist before the MBIM service starts, since the text listener below uses
  // filter_ unchecked. Its rows go straight into execute() on the AT service and do not pass
  // through the TCP port as typed commands do.
  filter_.reset(new FilterDriver([this](const std::string& line) { return at_->execute(line); }));
  if (!filter_->configure(scenario, error)) return false;
  mbim_.reset(new MbimService(scenario));
  mbim_->set_text_listener([this](const std::string& text) {
    print("MBIM: " + at_escape(text));
    filter_->on_mbim_text(text);
  });
  if (!mbim_->start()) {
    if (error) *error = "MBIM service cannot listen";
    return false;
  }
  ec_.reset(new EcEndpoint(scenario));
  if (!ec_->start()) {
    if (error) *error = "EC endpoint cannot listen";
    return false;
  }
  // The model is built on the endpoint. ec_ is also declared before ec_model_ in the class, so the
  // model is destroyed first.
  ec_model_.reset(new EcModel(*ec_, scenario));
  ec_model_->start();
  // The modem behind QMI; modem AT commands beyond the AT service's own join
  // through at_->add_handler().
  modem_.reset(new Modem(scenario));
  if (!modem_->start()) {
    if (error) *error = "modem cannot listen";
    return false;
  }
  gnss_.reset(new GnssEngine(scenario));
  gnss_->attach(*at_);
  modem_->add_command("gnss", [this](const std::string& rest) { return gnss_->command(rest); });
  at_->add_handler("AT+CSIM=", [this](const std::string& line) { return modem_->csim(line); });
  // The EID is fetched from the modem at each command, not copied here, so the reply follows the
  // eUICC's present value.
  at_->add_handler("AT+QXESIMID=1", [this](const std::string&) {
    return "\r\n+QXESIMID: \"" + modem_->euicc().eid() + "\"\r\n\r\nOK\r\n";
  });
  return true;
}

// The null checks are for stop() after a start() that failed before these parts were made.
void ModuleSim::interrupt() {
  if (at_) at_->end_forwards();
  if (ec_model_) ec_model_->end_waits();
}

void ModuleSim::stop() {
  // The filter driver's workers and the AT service's connections may be waiting
  // for the system's answer to a forwarded command: their joins below must not
  // wait out its time-out.
  interrupt();
  // The order follows who calls whom. A pending enumeration acts on the host's state, MBIM texts
  // call into filter_, and the filter driver sends through at_, so each caller is stopped before
  // what it uses. After an explicit stop() the destructor runs all this again, so the stop() of
  // each part must bear a second call.
  usb_enum_.cancel();
  if (mbim_) mbim_->stop();
  if (filter_) filter_->stop();
  if (modem_) modem_->stop();
  if (ec_model_) ec_model_->stop();
  if (ec_) ec_->stop();
  if (at_) at_->stop();
}

// The notebook's AT port: one connection per command, the reply read to its
// final result line (a forwarded command may wait for the system's answer).
std::string ModuleSim::host_at_command(const std::string& line) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "(no socket)";
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(at_->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "(AT service refuses connections)";
  }
  std::string cmd = line + "\r\n";
  // MSG_NOSIGNAL turns a connection closed by the service into an error return; without it SIGPIPE
  // would end the whole process.
  send(fd, cmd.data(), cmd.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  while (!is_final(reply)) {
    struct pollfd pfd = {fd, POLLIN, 0};
    // Two seconds more than the forward time-out, 22000 ms by default, so that the reply to a
    // command left to that time-out can still arrive. The wait begins anew with each read, so it
    // does not limit the whole reply.
    if (poll(&pfd, 1, forward_timeout_ms_ + 2000) <= 0) {
      reply += "(no final result)";
      break;
    }
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // The remark is added to what was read before, so a partial reply is still shown.
    if (n <= 0) {
      reply += "(connection closed)";
      break;
    }
    reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

// Each branch checks the number of words along with the word itself, so a known command with the
// wrong count falls through to the last branch, which prints its usage. Only quit and exit return
// false; a mistake is printed and the console goes on.
bool ModuleSim::host_command(const std::string& line) {
  std::vector<std::string> w = words(line);
  if (w.empty()) return true;
  if (w[0] == "help") {
    for (const char* h : kHelp) print(h);
  } else if (w[0] == "usb" && w.size() == 3 && w[1] == "after") {
    double seconds = 0;
    if (!word_seconds(w[2], 24 * 3600, &seconds)) {
      print("usb: after takes seconds (e.g. usb after 2.5), not \"" + w[2] + "\"");
      return true;
    }
    // "usb after 2.5" gives 2500 ms. A whole day, the limit passed above, is 86400000 ms and still
    // fits an int.
    usb_enum_.enumerate_after_ms(static_cast<int>(seconds * 1000));
    print("usb: configured in " + w[2] + " s");
  } else if (w[0] == "usb" && w.size() == 2 && w[1] == "never") {
    usb_enum_.never();
    print("usb: not attached, the host never enumerates");
  } else if (w[0] == "usb" && w.size() >= 2 && w[1] != "after") {
    // A pending enumeration is dropped first, or it would later overwrite the state typed here.
    // The state is the rest of the line, not one word, because "not attached" holds a blank.
    usb_enum_.cancel();
    std::string state = line.substr(line.find(w[1]));
    print(host_.set_usb_state(state) ? "usb: " + state : "usb: cannot write the state file");
  } else if (w[0] == "power" && w.size() == 2 && (w[1] == "on" || w[1] == "sleep" || w[1] == "off")) {
    print(host_.set_power(w[1]) ? "power: " + w[1] : "power: cannot write the state file");
  } else if (w[0] == "mbim" && w.size() >= 3) {
    mbim_command(w);
  } else if (w[0] == "ec" && w.size() >= 2) {
    // The model gets the words after "ec": "ec mode tqe" arrives as mode, tqe.
    for (const std::string& l : ec_model_->console(std::vector<std::string>(w.begin() + 1, w.end()))) print(l);
  } else if (w[0] == "modem" && w.size() >= 2) {
    if (w[1] == "help") {
      for (const std::string& forms : xrv_sim::Modem::usage()) print(forms);
      // The eUICC's forms in full.
      print(
          "euicc profile add <iccid> <class> <enabled|disabled> [name] | euicc profile enable|disable|remove <iccid>");
      print(
          "euicc profile clear | euicc csim error <tcap|open|select|profiles|getresponse|close|none> [sw hex] [count]");
      print("euicc csim chunked <bytes|off> | euicc csim channel <n> | euicc csim reset | euicc eid [<eid>]");
      print(
          "euicc lpa fault <init|loglevel|config|download|enable|disable|delete|count|list> <code hex|none> [ms] [count]");
      print("euicc lpa faults clear | euicc lpa list iccidlen|overfill <n> | euicc lpa capacity <n>");
    } else {
      print("modem: " + modem_->command(line.substr(line.find(w[1]))));
    }
  } else if (w[0] == "sms" && w.size() >= 2) {
    // Unlike "modem", the word sms stays in the text, so "sms list" and "modem sms list" hand the
    // modem the same command.
    print("sms: " + modem_->command(line.substr(line.find(w[0]))));
  } else if (w[0] == "gnss" && w.size() >= 2) {
    gnss_console(line.substr(line.find(w[1])));
  } else if (w[0] == "filter" && w.size() >= 2) {
    filter_command(w);
  } else if (w[0] == "auth" && w.size() == 2) {
    const std::string code = auth_code(w[1]);
    print(code.empty() ? "auth: an IMEI of 15 digits" : "auth: AT+QXAUTHCMD=\"" + code + "\"");
  } else if (w[0] == "answers" && w.size() == 1) {
    at_records_command();
  } else if (w[0] == "answers" && w.size() == 2 && w[1] == "count") {
    const xrv_sim::AtForwardCounts n = at_->forward_counts();
    print("answers: " + std::to_string(n.forwarded) + " forwarded, " + std::to_string(n.answered) +
          " answered by the system, " + std::to_string(n.unanswered) + " left to the time-out, " +
          std::to_string(n.strays) + " with none pending");
  } else if (w[0] == "status" && w.size() == 1) {
    // An absent state file reads as empty text and is shown as (missing). The loop takes off the
    // newline that set_usb_state() writes.
    std::string usb = host_.usb_state();
    while (!usb.empty() && usb.back() == '\n') usb.pop_back();
    print("power " + host_.power() + ", usb " + (usb.empty() ? "(missing)" : usb) + ", usb mode " + host_.usb_mode() +
          ", AT port " + std::to_string(at_->port()) + ", SAR index " + std::to_string(at_->last_sar_index()));
  } else if ((w[0] == "quit" || w[0] == "exit") && w.size() == 1) {
    return false;
  } else {
    // A known command with words it does not take answers with its own lines of help.
    const std::string usage = usage_of(w[0]);
    print(usage.empty() ? "unknown command; type help" : usage);
  }
  return true;
}

// Reads all numbers of a datagram before sending it, so a bad one sends nothing. num() prints its
// own complaint, which is why the branches just return when it fails.
void ModuleSim::mbim_command(const std::vector<std::string>& w) {
  // Numbers of the datagrams: none is read past a typing slip.
  auto num = [&](size_t i, uint32_t* out) {
    unsigned long v = 0;
    if (i >= w.size() || !word_number(w[i], 0xFFFFFFFFul, &v)) {
      print("mbim: \"" + (i < w.size() ? w[i] : std::string()) + "\" is not a number");
      return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
  };
  // A word left out counts as empty text, so the trailing fields of a datagram may be omitted.
  auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
  bool sent = false;
  uint32_t a = 0, b = 0;
  if (w[1] == "open" && w.size() == 3) {
    if (!num(2, &a)) return;
    sent = mbim_->send_open_status(a);
  } else if (w[1] == "connect" && w.size() <= 8) {
    MbimConnectRecord record;
    record.apn = arg(3);
    record.username = arg(4);
    record.password = arg(5);
    // These values stand when the last words are left out. In "mbim connect 0 net me pw 2 3" the
    // authentication is word 6, here 2, and the PDP type word 7, here 3. Words are split at
    // blanks, so the APN, user and password must all be typed before an authentication can be
    // given.
    record.auth_type = 0;
    record.pdp_type = 1;
    if (!num(2, &a) || (w.size() > 6 && !num(6, &record.auth_type)) || (w.size() > 7 && !num(7, &record.pdp_type)))
      return;
    sent = send_mbim_connect(*mbim_, a, record);
  } else if (w[1] == "pin" && w.size() <= 4) {
    if (!num(2, &a) || a > 0xFF) {
      // A failed num() leaves a at 0, so this line speaks only for a number that is too large,
      // such as 256, and "mbim pin x" gets one complaint, not two.
      if (a > 0xFF) print("mbim: the PIN status is a byte");
      return;
    }
    sent = mbim_->send_simpin_status(static_cast<uint8_t>(a), arg(3));
  } else if (w[1] == "slot" && w.size() == 4) {
    if (!num(2, &a) || !num(3, &b)) return;
    sent = mbim_->send_slot_mapping(a, b);
  } else {
    print(usage_of("mbim"));
    return;
  }
  print(sent ? "mbim: sent" : "mbim: not sent (is the system's IPC socket bound?)");
}

// Prints one line for each forwarded command with its answers in the order held, as in: answers:
// AT+X -> {0, "OK"} {1, "late"}. Answers that met no pending command are only counted, in the last
// line.
void ModuleSim::at_records_command() {
  for (const auto& f : at_->forwards()) {
    std::string line = "answers: " + f.line + " ->";
    if (f.answers.empty()) line += " (no answer)";
    for (const auto& a : f.answers) line += " {" + std::to_string(a.result) + ", \"" + at_escape(a.text) + "\"}";
    print(line);
  }
  print("answers: " + std::to_string(at_->stray_answers().size()) + " with none pending");
}

// Blanks at both ends go first so that the test below sees the first letters. Whatever begins with
// AT in either case goes to the AT port, so no host command word may begin with those two letters.
// An AT command returns true whatever its reply, since false ends the console.
bool ModuleSim::console_line(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
  while (!line.empty() && line.front() == ' ') line.erase(0, 1);
  if (line.size() >= 2 && (line[0] == 'A' || line[0] == 'a') && (line[1] == 'T' || line[1] == 't')) {
    // The reply's lines as a terminal shows them, without the empty ones.
    std::istringstream reply(host_at_command(line));
    std::string l;
    while (std::getline(reply, l, '\n')) {
      while (!l.empty() && l.back() == '\r') l.pop_back();
      if (!l.empty()) print(l);
    }
    return true;
  }
  return host_command(line);
}

}  // namespace xrv_sim
