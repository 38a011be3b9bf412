#!/usr/bin/env python3
"""The README's reference of the platform interface, made from the code's own tables.

    readme-reference.py                 prints the reference (Markdown)
    readme-reference.py --check FILE    exits 1, with a diff, when FILE's copy differs
    readme-reference.py --write FILE    puts the reference into FILE
    --tree DIR                          reads the sources of another checkout

What it reads, so that the README cannot drift from the code:
  - the message schemas: quor_framework_pc/pc_client/lib/xrv_protobuf/xrv_mqtt_msg.proto;
  - the action types and result codes: the enums of pc_mqtts_controller.h, the
    cases of run_action and the results each case's function can give, the
    rules an action's parameters and a transaction id are held to
    (pc_mqtts_controller_inbound.cpp, diagnostics_logging.h), and how an answer
    sets its error flag and status there and in pc_mqtts_controller_config.cpp;
  - the configuration fields: the field tables of pc_mqtts_controller_config.cpp
    (record field, follow-ups, a rule of the message's own), the record
    mpcclient_nv with its comments (unit and meaning), and NV 128's field table
    (pc_client_cfg_fields.h: each field's defaults and the rule every value that
    enters it is held to).
  - the host's AT commands: the front end's command table (xrv_pal_at_table.cpp)
    with the forms each command serves, the operation tables of the commands the
    daemon's managers carry out (xrv_pal_at_daemon_cmds.cpp, xrv_pal_at_dev.cpp,
    xrv_pal_at_ec.cpp: each operation's count of parameters and each parameter's
    kind and limit), the counts the shared request builders take
    (xrv_pal_at_builders.cpp), the modes of the service and diagnosis commands
    (xrv_pal_at_switch.cpp), the access code's length (xrv_pal_at_auth.h) and a
    few ranges the daemon holds a host's value to (the bootstrap's retry
    interval, the logging's largest line count).
Words the code does not hold (what a parameter means, what a follow-up does) are
kept below, keyed by the code's names; a name of the code without its words, or
words for a name the code no longer has, stops the script with an error, as
does a table of a form the script does not know.
"""
import argparse
import difflib
import os
import re
import sys
import textwrap

BEGIN = "<!-- reference: made by scripts/readme-reference.py from the code's tables; edit there -->"
END = "<!-- reference: end -->"

PROTO = "quor_framework_pc/pc_client/lib/xrv_protobuf/xrv_mqtt_msg.proto"
MQTTS_H = "quor_framework_pc/pc_client/src/pc_mqtts_controller.h"
INBOUND = "quor_framework_pc/pc_client/src/pc_mqtts_controller_inbound.cpp"
CONFIG = "quor_framework_pc/pc_client/src/pc_mqtts_controller_config.cpp"
NV_H = "quor_framework_pc/common/include/xrv_ulvex_client_nv.h"
NVM = "quor_framework_pc/pc_client/src/pc_client_nvm.cpp"
CFG_FIELDS = "quor_framework_pc/pc_client/src/pc_client_cfg_fields.h"
LOGGING_H = "quor_framework_pc/diagnostics_manage/include/diagnostics_logging.h"
LOCATION_LINKS = "quor_framework_pc/location_service/src/xrv_ulvex_location_links.cpp"
EC_CONTROLLER = "quor_framework_pc/pc_client/src/pc_ec_controller.cpp"
# Limits both deliverables share (the library's AT request records).
AT_REQ_H = "libxrv_pal/include/xrv_pal_at_req_cmd.h"
# The host command front end.
ATR = "libxrv_pal/platform/Qualcomm/SDX12/modem/at/atr/"
AT_TABLE = ATR + "xrv_pal_at_table.cpp"
AT_DAEMON_CMDS = ATR + "xrv_pal_at_daemon_cmds.cpp"
AT_DEV = ATR + "xrv_pal_at_dev.cpp"
AT_EC = ATR + "xrv_pal_at_ec.cpp"
AT_BUILDERS = ATR + "xrv_pal_at_builders.cpp"
AT_SWITCH = ATR + "xrv_pal_at_switch.cpp"
AT_AUTH_H = "libxrv_pal/include/xrv_pal_at_auth.h"
AT_DEVMGR_NV = ATR + "xrv_pal_at_devmgr_nv.h"
BOOTSTRAP_RECORDS = "quor_framework_pc/bootstrap/src/bootstrap_nv_records.h"
# The ranges the host's device-manager times are held to.
DEVMGR_NV_H = "libxrv_pal/include/xrv_pal_nv_devmgr.h"

# What each action type's parameters are and what the device does with it.
ACTION_WORDS = {
    "TRANS": ("length of param2 in characters, decimal", "data for the EC, hexadecimal text",
              "hands length/2 bytes to the EC and answers once the EC has (the EC accepted the data, or refused "
              "it or did not answer); data that never reaches the EC is answered at once"),
    "TRIGE_NOTIFY": ("`0` basic information, `1` real-time information", "-",
                     "publishes that report: the basic information at once, the real-time report once a fresh GNSS "
                     "fix is taken (up to `gnss` seconds; at once in sleep mode or with the radio off)"),
    "WAKE_UP": ("-", "-", "nothing (logged)"),
    "START_UP": ("-", "-", "nothing (logged)"),
    "UNLOCK": ("-", "-", "nothing (logged)"),
    "LOCATE": ("`0` cell-based location, `1` GNSS", "-",
               "one position, reported later with the command id; in sleep mode the connection stays up for it"),
    "RESET": ("-", "-", "cloud settings back to their reset defaults, switch times to theirs, and a fresh bootstrap "
                        "after a disconnect 5 s later"),
    "LOG_UPLOAD": ("upload URL: {param1}", "company code: {param2}",
                   "uploads the stored log now"),
    "NTS_QUERY": ("-", "-", "answers with the traffic figures `rx`, `tx`, `start`, `end` (params of the answer) "
                            "when traffic statistics are on"),
    "UPGRADE": ("-", "-", "nothing: firmware updates are not supported (logged)"),
}

# What a configuration field's change sets going (the change marks of the table).
MARK_WORDS = {
    "kMarkPeriod": "report period",
    "kMarkLocation": "location service",
    "kMarkLogging": "logging",
    "kMarkSwitchTimes": "device manager's switch times",
    "kMarkReconnect": "reconnect 5 s later",
    "kMarkEcHeartbeat": "EC heartbeat",
    "kMarkTraffic": "traffic statistics",
    "kMarkReport": "report switch",
}

# Fields of Config.item that no field table holds: how the device takes them.
CONFIG_OWN = {
    "time": ("-", "date and time of the message, `YYYYMMDDhhmmss`", "not read"),
    "txid": ("-", "transaction id, decimal text", "echoed in the answer"),
    "mode": ("Mode", None, "reconnect 5 s later, when it differs from the stored value"),
    "p_ver": ("-", "format version of the configuration messages",
              "not read; the device sends it, with `version`, in the config/get/result it publishes unasked on "
              "each connect"),
    "offline_time": ("offline_time", "on-demand offline time: set in minutes (its range), stored and reported "
                                     "(config/get/result) in seconds (its default)", "-"),
}

# Record fields whose declaration carries no comment.
RECORD_WORDS = {
    "Lng": "geofence: longitude (shape 0)",
    "Lat": "geofence: latitude (shape 0)",
    "Radius": "geofence: radius (shape 0)",
    "lLng": "geofence: longitude of one corner (shape 1)",
    "lLat": "geofence: latitude of one corner (shape 1)",
    "rLng": "geofence: longitude of the other corner (shape 1)",
    "rLat": "geofence: latitude of the other corner (shape 1)",
    "LogUrl": "log upload URL",
    "Company": "company code of log uploads",
    "agps1": "A-GPS setting",
    "agps2": "A-GPS setting",
    "agpscfg": "A-GPS setting",
}

# Functions a range check may compare with, and the constant behind each.
RANGE_CALLS = {
    "xrv_ulvex_location_srv_gnss_max_s": (LOCATION_LINKS, "XRV_LOCATION_GNSS_MAX_S"),
}

UNITS = {"s", "min", "ms"}


class Stop(Exception):
    pass


def need(found, what):
    if not found:
        raise Stop("cannot find " + what)
    return found


class Tree:
    def __init__(self, root):
        self.root = root

    def read(self, rel):
        try:
            with open(os.path.join(self.root, rel), encoding="utf-8") as f:
                # A macro continued over lines reads as the one line it is.
                return re.sub(r"\\\n", " ", f.read())
        except OSError as e:
            raise Stop(f"cannot read {rel}: {e.strerror}")


def flat(text):
    """Text of the code with its line breaks as single spaces: the layout of an
    expression (where a formatter wrapped it) does not change what it says. Line
    breaks only: a string literal cannot hold one, so its spaces stay."""
    return re.sub(r"[ \t]*\n\s*", " ", text).strip()


def strip_comments(text):
    return re.sub(r"//[^\n]*", "", text)


def body_after(text, start, what):
    """The text between the brace that follows start and its match."""
    i = text.find("{", start)
    need(i >= 0, what)
    depth = 0
    for j in range(i, len(text)):
        if text[j] == "{":
            depth += 1
        elif text[j] == "}":
            depth -= 1
            if depth == 0:
                return text[i + 1:j]
    raise Stop("unbalanced braces in " + what)


def function_body(text, name, what):
    # A definition: a line that starts with its return type.
    m = need(re.search(r'^(?:extern "C"\s+)?(?:static\s+|inline\s+)*[\w:]+[\s*&]+(?:\w+::)*' + re.escape(name) +
                       r"\s*\([^;{]*\)\s*\{", text, re.M), what)
    return body_after(text, m.start(), what)


def split_args(text):
    args, depth, cur = [], 0, ""
    for ch in text:
        if ch in "(<{[":
            depth += 1
        elif ch in ")>}]":
            depth -= 1
        if ch == "," and depth == 0:
            args.append(flat(cur))
            cur = ""
        else:
            cur += ch
    if cur.strip():
        args.append(flat(cur))
    return args


# ---- the message schemas ----

def parse_proto(text):
    """Top-level messages (with the comment above each), their nested messages, enums."""
    messages, enums = [], {}
    stack, comment = [], []
    for raw in text.splitlines():
        line = raw.strip()
        if line.startswith("//"):
            if not stack:
                comment.append(line[2:].strip())
            continue
        code = line.split("//")[0].strip()
        if not code:
            if not stack:
                comment = []
            continue
        m = re.match(r"(message|enum)\s+(\w+)\s*\{$", code)
        if m:
            kind, name = m.groups()
            full = ".".join([s["name"] for s in stack] + [name])
            node = {"kind": kind, "name": name, "full": full, "fields": [], "values": [],
                    "comment": " ".join(comment) if not stack else ""}
            if kind == "message" and not stack:
                messages.append(node)
            if stack and kind == "message":
                stack[-1].setdefault("nested", []).append(node)
            if kind == "enum":
                enums[name] = node
            stack.append(node)
            comment = []
            continue
        if code == "}":
            need(stack, "the message a closing brace of the .proto file ends")
            stack.pop()
            continue
        m = re.match(r"(optional|repeated|required)\s+([\w.]+)\s+(\w+)\s*=\s*(\d+)\s*;$", code)
        if m and stack:
            stack[-1]["fields"].append({"rule": m.group(1), "type": m.group(2), "name": m.group(3),
                                        "number": int(m.group(4))})
            continue
        m = re.match(r"(\w+)\s*=\s*(-?\d+)\s*;$", code)
        if m and stack and stack[-1]["kind"] == "enum":
            stack[-1]["values"].append((m.group(1), int(m.group(2))))
            continue
        if re.match(r"(syntax|package|option)\b", code):
            continue
        raise Stop(f"a line of {PROTO} the script does not know: {code}")
    return messages, enums


def message_node(messages, full):
    for top in messages:
        for node in [top] + top.get("nested", []):
            if node["full"] == full:
                return node
    raise Stop(f"no message {full} in {PROTO}")


# ---- action types and results ----

def enum_blocks(text):
    blocks = []
    for m in re.finditer(r"\benum\s*(?:\w+\s*)?(?::\s*\w+\s*)?\{", text):
        body = body_after(text, m.start(), "an enum")
        values = re.findall(r"(\w+)\s*=\s*(-?\d+)", strip_comments(body))
        blocks.append({k: int(v) for k, v in values})
    return blocks


def parse_actions(tree):
    header = tree.read(MQTTS_H)
    blocks = enum_blocks(header)
    types = need([b for b in blocks if "XRV_ULVEX_DQN_ACT_CMD_TRANS" in b], f"the action types in {MQTTS_H}")[0]
    results = need([b for b in blocks if "XRV_ULVEX_DQN_ACT_DONE" in b], f"the action results in {MQTTS_H}")[0]
    inbound = strip_comments(tree.read(INBOUND))
    switch = function_body(inbound, "run_action", f"run_action in {INBOUND}")
    parts = re.split(r"\b(case\s+\w+\s*:|default\s*:)", switch)
    cases, default = [], None
    for label, code in zip(parts[1::2], parts[2::2]):
        found = set(re.findall(r"\b(XRV_ULVEX_DQN_ACT_\w+)\b", code)) & set(results)
        call = re.search(r"return\s+(\w+)\s*\(", code)
        if call:
            found |= set(re.findall(r"\b(XRV_ULVEX_DQN_ACT_\w+)\b",
                                    function_body(inbound, call.group(1), f"{call.group(1)} in {INBOUND}"))) & set(results)
        codes = sorted({results[n] for n in found}, key=lambda v: (v != 100, v))
        if label.startswith("default"):
            default = codes
            continue
        name = label.split()[1].rstrip(":")
        need(name in types, f"{name} of run_action among the action types")
        cases.append((types[name], name, codes))
    need(default is not None, f"the default case of run_action in {INBOUND}")
    handle = function_body(inbound, "handle_action", f"handle_action in {INBOUND}")
    m = need(re.search(r"rep_act_result_process\(\s*(XRV_\w+)\s*,\s*(XRV_\w+)", handle),
             f"the answer to an action that does not decode in {INBOUND}")
    undecodable = (need(types.get(m.group(1)), m.group(1)), need(results.get(m.group(2)), m.group(2)))
    # An action whose transaction id its rule refuses is answered without being carried out.
    m = need(re.search(r"\btake_txid\(.*?rep_act_result\(\s*[^,]+,\s*(XRV_\w+)", handle, re.S),
             f"the answer to an action with a transaction id out of its range in {INBOUND}")
    bad_txid = need(results.get(m.group(1)), m.group(1))
    answer = function_body(inbound, "rep_act_result", f"the action answer in {INBOUND}")
    functions = {}
    for label, code in zip(parts[1::2], parts[2::2]):
        call = re.search(r"return\s+(\w+)\s*\(", code)
        if call and not label.startswith("default"):
            functions[label.split()[1].rstrip(":")] = call.group(1)
    return types, results, sorted(cases), default, undecodable, bad_txid, answer, functions


def later_ec_results(tree):
    """The results of EC data once the EC has answered: accepted, then refused or unanswered."""
    body = function_body(tree.read(EC_CONTROLLER), "xrv_ulvex_pc_client_ec_result_callback",
                         f"the EC's answer to the platform's data in {EC_CONTROLLER}")
    m = need(re.search(r"=\s*outcome\s*==\s*0\s*\?\s*(\d+)\s*:\s*(\d+)\s*;", body),
             f"the results of the EC's answer in {EC_CONTROLLER}")
    return f"{m.group(1)}, {m.group(2)}"


def answer_rule(body, what):
    """How an answer sets its error flag and status from the result."""
    e = need(re.search(r"msg\.error\s*=\s*result\s*!=\s*(\w+)\s*;", body), f"how {what} sets its error flag")
    s = need(re.search(r"msg\.status\s*=\s*result\s*==\s*(\w+)\s*\?\s*mqtt_Status_(\w+)\s*:\s*mqtt_Status_(\w+)\s*;",
                       body), f"how {what} sets its status")
    return e.group(1), s.group(1), s.group(2), s.group(3)


def value_of(token, names):
    if re.fullmatch(r"-?\d+", token):
        return int(token)
    return need(names.get(token), f"the value of {token}")


def words_of(name):
    return name.replace("XRV_ULVEX_DQN_ACT_", "").replace("_", " ").lower()


# ---- configuration fields ----

def parse_record(tree):
    text = tree.read(NV_H)
    m = need(re.search(r"typedef struct mpcclient_nv\s*\{", text), f"the record mpcclient_nv in {NV_H}")
    fields = {}
    pending = ""
    for line in body_after(text, m.start(), "mpcclient_nv").splitlines():
        # A declaration wrapped over lines is read once it has its ';'.
        if pending:
            line = pending + " " + line.strip()
        code = line.split("//", 1)[0].strip()
        if code and ";" not in code:
            pending = code
            continue
        pending = ""
        f = re.match(r"\s*(\w+)\s+(\w+)(?:\s*\[\s*(\d+)\s*\])?\s*;\s*(?://\s*(.*))?$", line)
        if f:
            fields[f.group(2)] = {"type": f.group(1), "size": int(f.group(3)) if f.group(3) else None,
                                  "comment": (f.group(4) or "").strip()}
    return fields


def nv_table(tree):
    """NV 128's field table: each record field's two defaults (a new module's and
    the reset table's; a text's null default is an empty field) and its rule."""
    raw = tree.read(CFG_FIELDS)
    defines = dict(re.findall(r'#define\s+(\w+)\s+("[^"]*")', raw))
    text = strip_comments(raw)
    named = {"XRV_ULVEX_DQN_MODE_SLEEP": "0", "XRV_ULVEX_DQN_MODE_WORKING": "1", "XRV_ULVEX_DQN_MODE_ONDEMAND": "2"}
    table = body_after(text, need(re.search(r"kCfgFields\[\]\s*=", text), f"the field table in {CFG_FIELDS}").start(),
                       "kCfgFields")
    rows = {}
    for macro, args in macro_calls(table, "PC_CLIENT_CFG_"):
        params = macro_params(text, macro, CFG_FIELDS)
        unknown = set(params) - NV_COLUMNS
        need(not unknown, f"the meaning of the column(s) {', '.join(sorted(unknown))} of the field table in {CFG_FIELDS}")
        values = dict(zip(params, split_args(args)))
        need(len(values) == len(params) and {"field", "init", "reset", "rule"} <= set(values),
             f"the columns of {macro}({args}) in {CFG_FIELDS}")
        row = {"rule": values["rule"]}
        for column in ("init", "reset"):
            value = values[column]
            if value in ("nullptr", "NULL"):
                value = None
            else:
                value = defines.get(value, value)
                value = named.get(value, value)
            row[column] = value
        rows[values["field"]] = row
    need(rows, f"the rows of the field table in {CFG_FIELDS}")
    return rows


def macro_params(text, name, where=CONFIG):
    m = need(re.search(r"#define\s+" + name + r"\(([^)]*)\)", text), f"the macro {name} in {where}")
    return [p.strip() for p in m.group(1).split(",")]


NUMBER = r"-?\d+(?:\.\d+)?"


def range_text(low, high):
    if low is None and high is None:
        return "any"
    return f"{'...' if low is None else low} to {'...' if high is None else high}"


def macro_calls(table, prefix):
    """Each call of a macro named prefix... in a table: its name and its argument text."""
    calls = []
    for m in re.finditer(r"\b(" + prefix + r"\w*)\(", table):
        depth, i = 1, m.end()
        while depth and i < len(table):
            depth += {"(": 1, ")": -1}.get(table[i], 0)
            i += 1
        calls.append((m.group(1), table[m.end():i - 1]))
    return calls


# Columns of the tables the script knows: the message's field tables (each
# field's row of NV 128 named by its record field) and NV 128's own.
COLUMNS = {"label", "name", "field", "marks"}
NV_COLUMNS = {"dump", "kind", "field", "init", "reset", "rule"}

# Limits of C's own headers a range may be written with.
C_LIMITS = {"INT32_MIN": -2**31, "INT32_MAX": 2**31 - 1, "UINT16_MAX": 2**16 - 1, "UINT32_MAX": 2**32 - 1,
            "INT16_MAX": 2**15 - 1}
MODES = {"XRV_ULVEX_DQN_MODE_SLEEP": 0, "XRV_ULVEX_DQN_MODE_WORKING": 1, "XRV_ULVEX_DQN_MODE_ONDEMAND": 2}


def evaluate(tree, code, expr, where, local=None):
    """The value of a bound written with numbers, C's limits, constexpr constants
    and numeric #defines (of the file, NV 128's field table or the AT request
    limits), the work modes, the sizes of the record's fields and the calls of
    RANGE_CALLS; integer arithmetic."""
    names = dict(C_LIMITS)
    names.update(MODES)
    names.update(local or {})

    def constant(name):
        for text in (code, strip_comments(tree.read(CFG_FIELDS)), tree.read(AT_REQ_H)):
            m = re.search(r"constexpr\s+\w+\s+" + name + r"\s*=\s*([^;]+);", text)
            if not m:
                m = re.search(r"#define\s+" + name + r"\s+(" + NUMBER + r")[uU]?\s*$", text, re.M)
            if m:
                return evaluate(tree, text, m.group(1), where)
        raise Stop(f"cannot find the value of {name} in {where}")

    record = None
    for field in set(re.findall(r"sizeof\s*\(\s*mpcclient_nv\s*::\s*(\w+)\s*\)", expr)):
        record = record or parse_record(tree)
        rec = need(record.get(field), f"the record field {field} in {NV_H}")
        need(rec["size"] is not None, f"the size of the record field {field}")
        expr = re.sub(r"sizeof\s*\(\s*mpcclient_nv\s*::\s*" + field + r"\s*\)", str(rec["size"]), expr)
    for call in set(re.findall(r"\b(\w+)\(\)", expr)):
        src, macro = need(RANGE_CALLS.get(call), f"the constant behind {call}()")
        names[call] = int(need(re.search(r"#define\s+" + macro + r"\s+(\d+)", tree.read(src)),
                               f"{macro} in {src}").group(1))
        expr = expr.replace(call + "()", call)
    expr = re.sub(r"static_cast\s*<\s*\w+\s*>", "", flat(expr)).strip()
    expr = re.sub(r"\b0[xX]([0-9A-Fa-f]+)[uU]?\b", lambda h: str(int(h.group(1), 16)), expr)
    expr = re.sub(r"\b(\d+)u\b", r"\1", expr)
    need(re.fullmatch(r"[\w\s+\-*/()<>=!?:]+", expr), f"a bound of the form the script reads: {expr}")
    for name in set(re.findall(r"\b[A-Za-z_]\w*\b", expr)):
        if name not in names:
            names[name] = constant(name)
    py = re.sub(r"(?<![<>=!])/(?!/)", "//", expr)
    py = re.sub(r"(\S+)\s*>\s*(\S+)\s*\?\s*(\S+)\s*:\s*(.+)", r"(\3 if \1 > \2 else \4)", py)
    try:
        return int(eval(py, {"__builtins__": {}}, names))
    except (SyntaxError, ArithmeticError, TypeError, NameError) as e:
        raise Stop(f"a bound of the form the script reads in {where}: {expr} ({e})")


class Rules:
    """The rules of the field gate (xrv_field) as the tables write them, read into
    what they let through: the constructors of xrv_field, NV 128's helpers
    (cfg_rule), a rule named by a constant, a row's rule, and in_units."""

    def __init__(self, tree):
        self.tree = tree
        self.header = strip_comments(tree.read(CFG_FIELDS))
        self.nv = nv_table(tree)
        self.helpers = {}
        ns = need(re.search(r"namespace\s+cfg_rule\s*\{", self.header), f"the rules of NV 128 in {CFG_FIELDS}")
        for m in re.finditer(r"constexpr\s+Rule\s+(\w+)\s*\(([^)]*)\)\s*\{\s*return\s+([^;]*);\s*\}",
                             body_after(self.header, ns.start(), "cfg_rule")):
            params = [re.split(r"[\s*&]+", p.strip())[-1] for p in m.group(2).split(",") if p.strip()]
            self.helpers[m.group(1)] = (params, flat(m.group(3)))

    def of_field(self, field):
        row = need(self.nv.get(field), f"the record field {field} in the field table of {CFG_FIELDS}")
        return self.rule(row["rule"], self.header, f"the rule of {field} in {CFG_FIELDS}")

    def row_field(self, code, const, where):
        m = need(re.search(r"constexpr\s+size_t\s+" + const + r"\s*=\s*PC_CLIENT_CFG_ROW\(\s*(\w+)\s*\)", code),
                 f"the row {const} in {where}")
        return m.group(1)

    def rule(self, expr, code, where):
        expr = flat(expr).strip()
        m = re.fullmatch(r"(?:pc_client\s*::\s*kCfgFields\s*\[\s*(\w+)\s*\]|row_of\s*\(\s*(\w+)\s*\))\s*\.\s*rule",
                     expr)
        if m:
            return self.of_field(self.row_field(code, m.group(1) or m.group(2), where))
        if re.fullmatch(r"\w+", expr):
            d = need(re.search(r"constexpr\s+(?:xrv_field::)?Rule\s+" + expr + r"\s*=\s*([^;]+);", code),
                     f"the rule {expr} in {where}")
            return self.rule(d.group(1), code, where)
        m = need(re.fullmatch(r"(?:(\w+)::)?(\w+)\s*\((.*)\)", expr, re.S),
                 f"a rule of the form the script reads in {where}: {expr}")
        ns, fn, args = m.group(1), m.group(2), split_args(m.group(3))
        if fn in self.helpers and ns in (None, "cfg_rule"):
            params, body = self.helpers[fn]
            need(len(params) == len(args), f"the arguments of {fn} in {where}")
            given = dict(zip(params, args))
            # The parameters stand for the arguments outside string literals.
            body = re.sub(r'"[^"]*"|\b\w+\b', lambda t: given.get(t.group(0), t.group(0)), body)
            return self.rule(body, self.header, where)
        need(ns in (None, "xrv_field"), f"a rule of the form the script reads in {where}: {expr}")

        def num(i, default=None):
            if i >= len(args):
                need(default is not None, f"the arguments of {fn} in {where}: {expr}")
                return default
            return evaluate(self.tree, code, args[i], where)

        def flag(i, default):
            if i >= len(args):
                return default
            need(args[i] in ("true", "false"), f"a flag of the form the script reads in {where}: {args[i]}")
            return args[i] == "true"

        if fn == "number":
            return {"kind": "number", "lo": num(1), "hi": num(2)}
        if fn == "number_upto":
            longest = need(re.fullmatch(r"(?:\w+::)?(\w+)", args[3]), f"the limit of {expr}").group(1)
            body = function_body(strip_comments(self.tree.read(NVM)), longest, f"{longest} in {NVM}")
            call = need(re.search(r"return\s+(\w+\(\))\s*;", body), f"what {longest} returns in {NVM}").group(1)
            return {"kind": "number", "lo": num(1), "hi": min(num(2), evaluate(self.tree, code, call, where))}
        if fn == "in_units":
            base = self.rule(args[0], code, where)
            need(base["kind"] == "number", f"a number rule in {expr}")
            per = num(1)
            # Whole units: the least one at or above lo, the largest at or below hi.
            return {"kind": "number", "lo": -(-base["lo"] // per), "hi": base["hi"] // per}
        if fn == "real":
            return {"kind": "real"}
        if fn == "text":
            return {"kind": "text", "most": num(1), "least": num(2, 0)}
        if fn == "url":
            return {"kind": "url", "most": num(1), "least": num(2, 1), "scheme": flag(3, True)}
        if fn == "decimal":
            return {"kind": "decimal", "lo": num(1), "hi": num(2)}
        raise Stop(f"a rule of the form the script reads in {where}: {expr}")


def rule_text(rule):
    """What a rule lets through, as the README gives it."""
    kind = rule["kind"]
    if kind == "number":
        if rule["lo"] <= C_LIMITS["INT32_MIN"] and rule["hi"] >= C_LIMITS["INT32_MAX"]:
            return "any"
        return range_text(rule["lo"], rule["hi"])
    if kind == "real":
        return "any finite"
    if kind == "decimal":
        return f"{rule['lo']} to {rule['hi']} in decimal digits"
    length = (f"at most {rule['most']} characters" if rule["least"] == 0
              else f"{rule['least']} to {rule['most']} characters")
    if kind == "text":
        return length
    scheme = "`https://`" if rule["scheme"] else "`https://` or no scheme"
    return (f"a URL of {length}{', or empty' if rule['least'] == 0 else ''}: {scheme}, printable ASCII without a "
            "space, at most one `@` before its host")


def parse_config(tree, rules):
    """The message's fields each table names, with their record field, follow-ups
    and the rule of the field's row in NV 128."""
    config = tree.read(CONFIG)
    code = strip_comments(config)
    rows = {}

    def macro_rows(table_name, prefix, marks):
        table = body_after(code, need(re.search(table_name + r"\[\]\s*=", code), table_name).start(), table_name)
        found = 0
        for macro, args in macro_calls(table, prefix):
            params = macro_params(config, macro)
            unknown = set(params) - COLUMNS
            need(not unknown, f"the meaning of the config table's column(s) {', '.join(sorted(unknown))}")
            values = dict(zip(params, split_args(args)))
            need(len(values) == len(params), f"the columns of {macro}({args})")
            rows[values["name"]] = {"field": values["field"], "marks": values.get("marks", marks),
                                    "rule": rules.of_field(values["field"])}
            found += 1
        need(found, f"the rows of {table_name} in {CONFIG}")

    macro_rows("kIntFields", "CFG_INT", None)
    # The geofence values share their follow-up, set where they are applied.
    m = need(re.search(r"kDoubleFields\)\s*\{[^}]*?marks\s*\|=\s*(\w+)", code),
             f"the follow-up of the values of kDoubleFields in {CONFIG}")
    macro_rows("kDoubleFields", "CFG_DBL", m.group(1))
    # A text's row: label, message field, its row of NV 128, follow-ups, and two flags.
    table = body_after(code, need(re.search(r"kTextFields\[\]\s*=", code), "kTextFields").start(), "kTextFields")
    for entry in re.findall(r"\{([^{}]*)\}", table):
        cols = split_args(entry)
        need(len(cols) == 6, f"the columns of the text field {entry}")
        label = cols[0].strip('"')
        field = need(re.fullmatch(r"PC_CLIENT_CFG_ROW\(\s*(\w+)\s*\)", cols[2]), f"the record field of {label}").group(1)
        rows[label] = {"field": field, "marks": cols[3], "rule": rules.of_field(field)}
    return rows


def own_rule(rules, code, name, where):
    """The rule a field the tables do not hold is checked with, as the message's
    check names it; None when it is not checked."""
    m = re.search(r"(?:accept_\w+|refusals\.\w+)\(\s*\w+\s*,\s*([^,]+?)\s*,\s*m\.msg\." + name + r"\b", code)
    return rules.rule(m.group(1), code, where) if m else None


def param_rules(tree, rules, inbound, function):
    """The rules an action's function holds its parameters to: {'param1': text, ...}."""
    body = function_body(inbound, function, f"{function} in {INBOUND}")
    out = {}
    for var, param in re.findall(r"accept_text\(\s*\w+\s*,\s*(\w+)\.rule\s*,\s*a\.(param\d)\b", body):
        src = need(re.search(r"\b" + var + r"\s*=\s*([\w:]+)\s*;", body), f"the field {var} in {function}").group(1)
        name = src.split("::")[-1]
        logging = strip_comments(tree.read(LOGGING_H))
        d = need(re.search(r"constexpr\s+xrv_field::Field\s+" + name + r"\s*=\s*\{(.*?)\};", logging, re.S),
                 f"the field {name} in {LOGGING_H}")
        rule = split_args(d.group(1))[0]
        out[param] = rule_text(rules.rule(rule, logging, f"{name} in {LOGGING_H}"))
    return out


def marks_text(marks):
    if marks in ("0", "", None):
        return "-"
    out = []
    for mark in [m.strip() for m in marks.split("|")]:
        out.append(need(MARK_WORDS.get(mark), f"the words of the change mark {mark}"))
    return ", ".join(out)


def unit_and_meaning(comment):
    if ", " in comment and comment.rsplit(", ", 1)[1] in UNITS:
        meaning, unit = comment.rsplit(", ", 1)
        return unit, meaning
    return "-", comment


# ---- the host's AT commands ----

# What each command of the front end's table is for and what stands before it
# ("diagnosis gate", "access lock" on its set form, or nothing).
AT_COMMAND_WORDS = {
    "AT+QXRVLSPC": ("diagnosis gate", "the client's settings, configuration and status"),
    "AT+QXRVLEN": ("access lock", "the feature switch, which decides whether the daemon's client starts at all"),
    "AT+QXRVLEC": ("diagnosis gate", "the EC link: its stored settings, data to and from the EC"),
    "AT+QXRVLSER": ("access lock", "the service mode: 0 factory mode, 1 default mode, 2 IoT service mode; a change "
                                    "(de)activates the POC and reboots the module"),
    "AT+QXRVLA2D": ("-", "the daemon's own: how the host's MBIM filter driver answers the daemon"),
    "AT+QXRVLH2M": ("-", "the host's MBIM filter driver asks the daemon (a row of its table by three numbers)"),
    "AT+QXRVLBS": ("diagnosis gate", "the bootstrap service: its URL, its cache per MCC, its retry interval"),
    "AT+QXRVLPOC": ("-", "the POC state, its notifications to the host and the IoT APN records"),
    "AT+QXRVLDEV": ("diagnosis gate", "the device manager: modes, events, switch times, profile class, APN records"),
    "AT+QXRVLESIM": ("diagnosis gate", "the eSIM service: status query, profiles, token, periodic check"),
    "AT+QXRVLLOG": ("diagnosis gate", "the critical-event log and the file-logging switch"),
    "AT+QXRVLRECO": ("diagnosis gate", "recovery: an abnormal event injected, its configuration"),
    "AT+QXRVLDIAG": ("access lock", "the diagnosis mode, which opens the diagnosis gate outside factory mode"),
    "AT+QXAUTHCMD": ("-", "opens the access lock until the module restarts; the code is made from the IMEI "
                          "(`sim auth <imei>` at the console gives it)"),
    "AT+QXESIMICCID": ("-", "the ICCIDs of the eSIM's profiles"),
    "AT+QXRVLCNT": ("diagnosis gate", "the connection manager: the data call, its state, retries, traffic, UTC time"),
}

# The operations of the table-driven commands: by command and operation number,
# the parameters' names (after the operation) of each count it takes, what the
# daemon does, and its answer. The count and each parameter's kind and limit
# come from the code.
AT_OP_WORDS = {
    ("AT+QXRVLSPC", 0): ({1: []}, "the whole cloud configuration", "the values as labelled text, OK"),
    ("AT+QXRVLSPC", 1): ({1: [], 3: ["AcRpt", "AcSleep"]}, "reads, or sets, the report period and sleep time on AC power",
                         "`\\nAcRpt: %d\\nAcSleep: %d\\n`, OK; a set: OK"),
    ("AT+QXRVLSPC", 2): ({1: [], 3: ["DcRpt", "DcSleep"]}, "the same on battery", "`\\nDcRpt: %d\\nDcSleep: %d\\n`, OK"),
    ("AT+QXRVLSPC", 3): ({1: [], 3: ["tmin", "tmax"]}, "reads, or sets, the reconnect delays", "`\\ntmin: %d\\ntmax: %d\\n`, OK"),
    ("AT+QXRVLSPC", 4): ({1: [], 2: ["Heart"]}, "reads, or sets, the MQTT keep-alive (s)", "`\\nHeart: %d\\n`, OK"),
    ("AT+QXRVLSPC", 5): ({1: [], 2: ["status"]}, "reads the MQTT settings (the password masked); or forces the MQTT "
                         "client's status, a test hook (the daemon takes 0 to 6)", "the settings as text, OK"),
    ("AT+QXRVLSPC", 6): ({1: [], 2: ["Sleep_online_period"]}, "reads, or sets, the sleep-online period",
                         "`\\nSleep_online_period: %d\\n`, OK"),
    ("AT+QXRVLSPC", 7): ({1: [], 2: ["vendor"]}, "reads, or sets, the PC vendor", "`\\nPc_vendor: %s\\n`, OK"),
    ("AT+QXRVLSPC", 8): ({2: ["type"]}, "sets one recovery fault-injection flag, a test hook (the daemon takes 0 to 4)",
                         "OK"),
    ("AT+QXRVLSPC", 9): ({2: ["time"]}, "sets the on-demand offline time", "OK"),
    ("AT+QXRVLSPC", 10): ({2: ["time"]}, "sets the on-demand work time", "OK"),
    ("AT+QXRVLSPC", 11): ({1: []}, "the DPD status", "`+QXRVLSPC: \\ndpd_status: %s\\n`, OK"),
    ("AT+QXRVLBS", 5): ({2: ["flag"]}, "flag 0: the next bootstrap bypasses the cache (any other flag: ERROR)", "OK"),
    ("AT+QXRVLBS", 6): ({2: ["url"]}, "stores the bootstrap service's URL, which the daemon holds to {bs_url}", "OK"),
    ("AT+QXRVLBS", 7): ({2: ["mcc"]}, "a positive MCC: a bootstrap for it is posted; 0 or empty: the cache is cleared",
                        "OK (before that bootstrap)"),
    ("AT+QXRVLBS", 8): ({3: ["time", "mcc"]}, "the cache time of a cached MCC (the daemon takes 1 to 1999999999)", "OK"),
    ("AT+QXRVLBS", 9): ({3: ["host", "mcc"]}, "the MQTT broker of a cached MCC: a host name or an IP address "
                        "alone (the daemon refuses one with a port, which is a field of its own, a path or a user)",
                        "OK"),
    ("AT+QXRVLBS", 10): ({3: ["username", "mcc"]}, "the MQTT user name of an MCC", "OK"),
    ("AT+QXRVLBS", 11): ({3: ["password", "mcc"]}, "the MQTT password of an MCC (never logged)", "OK"),
    ("AT+QXRVLBS", 12): ({2: ["mcc"]}, "the entry cached for an MCC", "its listing, OK (empty when none)"),
    ("AT+QXRVLBS", 13): ({2: ["seconds"]}, "the bootstrap retry interval, which the daemon holds to {bs_retry}", "OK"),
    ("AT+QXRVLBS", 14): ({3: ["protocol", "mcc"]}, "the MQTT protocol name of an MCC", "OK"),
    ("AT+QXRVLDEV", 0): ({2: ["mode"]}, "sets the device mode (the device manager knows 0 to 7)", "OK"),
    ("AT+QXRVLDEV", 1): ({3: ["event", "cause"]}, "injects a device event", "OK"),
    ("AT+QXRVLDEV", 2): ({1: []}, "the device manager's status", "its text, OK"),
    ("AT+QXRVLDEV", 3): ({1: [], 3: ["item", "seconds"]}, "reads the five switch times, or stores one ({dev_times}); "
                         "a time the host stores holds until the next start, when the client sets the five again "
                         "from the cloud configuration (`mbbcfg1` to `apmcfg2`)",
                         "the times as text, OK; a set: OK"),
    ("AT+QXRVLDEV", 4): ({1: [], 2: ["seconds"]}, "reads, or stores, the exception handling time ({exc_time})",
                         "`+QXRVLDEV: \\n exception handling time: %d`, OK"),
    ("AT+QXRVLDEV", 5): ({1: [], 2: ["class"]}, "reads, or stores, the profile class (0 or 1)",
                         "`+QXRVLDEV: \\n profile class: %d`, OK"),
    ("AT+QXRVLDEV", 6): ({3: ["item", "value"]}, "item 1 the attach-recovery count, 2 the register wait time", "OK"),
    ("AT+QXRVLDEV", 10): ({3: ["flag", "value"]}, "sets test flag 1 to 10", "OK"),
    ("AT+QXRVLDEV", 11): ({1: [], 8: ["apn", "apn_type", "pdp_type", "roam_pdp_type", "auth_type", "username",
                                      "password"]},
                          "reads (the password masked), or stores, the IoT attach APN record", "its text, OK"),
    ("AT+QXRVLDEV", 12): ({1: [], 8: ["apn", "apn_type", "pdp_type", "roam_pdp_type", "auth_type", "username",
                                      "password"]},
                          "the same for the IoT internet APN record", "its text, OK"),
    ("AT+QXRVLESIM", 0): ({1: []}, "the record of the last status query (the token masked)", "its text, OK"),
    ("AT+QXRVLESIM", 1): ({4: ["eid", "iccid", "mcc"]}, "posts a status query with these values", "OK"),
    ("AT+QXRVLESIM", 2): ({2: ["code"]}, "queues a profile download by activation code", "OK (the download follows)"),
    ("AT+QXRVLESIM", 3): ({2: ["iccid"]}, "queues enabling that profile", "OK"),
    ("AT+QXRVLESIM", 4): ({2: ["token"]}, "replaces the dynamic token", "OK"),
    ("AT+QXRVLESIM", 5): ({2: ["iccid"]}, "queues disabling that profile", "OK"),
    ("AT+QXRVLESIM", 6): ({2: ["iccid"]}, "queues deleting that profile", "OK"),
    ("AT+QXRVLESIM", 7): ({2: ["period"]}, "the period of the status query", "OK"),
    ("AT+QXRVLESIM", 8): ({1: []}, "the ICCID of the provisioning profile", "`+QXRVLESIM: %s`, OK"),
    ("AT+QXRVLESIM", 9): ({1: [], 2: ["switch"]}, "reads, or switches off (0) and on (1), the periodic profile check",
                          "`+PROFILE_CHECK_STATUS: %s`, OK"),
    ("AT+QXRVLCNT", 0): ({3: ["value", "apn"]}, "value 1 establishes, 2 releases, 3 redials the data call on that APN",
                         "OK once queued (the daemon answers ERROR for another value)"),
    ("AT+QXRVLCNT", 1): ({1: []}, "the connection state", "`CNTMGR status: <state>`, OK"),
    ("AT+QXRVLCNT", 2): ({1: []}, "the call's profile, APN, PDP type, interface and addresses", "its text, OK"),
    ("AT+QXRVLCNT", 3): ({1: []}, "the retry count, period, maximum and time-out", "its text, OK"),
    ("AT+QXRVLCNT", 4): ({1: []}, "the traffic counts with their start and end time", "its text, OK"),
    ("AT+QXRVLCNT", 5): ({2: ["value"], 3: ["value", "time"]}, "value 0 reads the UTC time; 1 with a time stores it",
                         "the time, OK; a set: OK"),
    ("AT+QXRVLLOG", 0): ({1: []}, "the lines of the stored log and in memory", "`log_line: %d\\nmemory_log_line: %d\\n`, OK"),
    ("AT+QXRVLLOG", 1): ({2: ["lines"]}, "writes test lines into the critical-event log (1 to 30)", "`used_count: %d\\n`, OK"),
    ("AT+QXRVLLOG", 2): ({2: ["mode"]}, "reads the stored log", "its text, OK"),
    ("AT+QXRVLLOG", 3): ({2: ["count"]}, "the largest number of log lines, which the daemon holds to {log_lines}", "OK"),
    ("AT+QXRVLLOG", 4): ({1: [], 2: ["switch"]}, "reads, or sets, the file-logging switch (taken at the next start)",
                         "`+QXRVLLOG: \\nfile logging: %d`, OK"),
    ("AT+QXRVLRECO", 0): ({3: ["kind", "sub"]}, "injects an abnormal event (kind 1: 2000; 2 with sub 1: 2102, else "
                          "2201; another kind with sub 1: 2200, else 2100)", "OK"),
    ("AT+QXRVLRECO", 1): ({3: ["first", "second"], 4: ["first", "second", "third"]},
                          "changes the recovery configuration", "OK"),
}

# The commands the front end answers by itself, form by form.
AT_OWN_FORMS = {
    "AT+QXRVLEN": [("=<flag>", "the feature switch, 0 or 1", "OK"), ("?", "reads it", "`+QXRVLEN: <flag>`, OK"),
                   ("=?", "its values", "`+QXRVLEN: (0,1)`, OK")],
    "AT+QXRVLSER": [("=<mode>", "the service mode, {ser_modes}; the daemon (de)activates the POC and the module "
                                "reboots", "OK"),
                    ("?", "reads it", "`+QXRVLSER: <mode>`, OK"), ("=?", "its values", "`+QXRVLSER: (0,1,2)`, OK")],
    "AT+QXRVLDIAG": [("=<mode>", "the diagnosis mode, {diag_modes}", "OK"), ("?", "reads it", "`+QXRVLDIAG: <mode>`, OK")],
    "AT+QXAUTHCMD": [('="<code>"', "the access code, a quoted text of at most {auth_code} characters",
                      "OK when it matches, else ERROR")],
    "AT+QXESIMICCID": [("?", "reads the ICCIDs of the eSIM's profiles", "their list, OK")],
    "AT+QXRVLBS": [("?", "the bootstrap's cache: each cached MCC's entry (its MCC, the broker's port, the cache "
                         "time, the model, the device's serial number, the protocol, the user name, the password "
                         "masked, the broker), then the service's URL",
                    "`mcc: ...` lines for each entry, `bootstrap_server_url: ...`, OK")],
    "AT+QXRVLRECO": [("?", "recovery's tables: each abnormal event's counts and level, the levels' thresholds and "
                           "state, the waits between recoveries", "`recovery_info: +QXULVEXRECMGR: ...`, OK")],
    "AT+QXRVLPOC": [("=<value>", "0, 1, 2: the POC notification DEACTIVE, ACTIVE or CHECK to the host; 3, 6, 9: a POC "
                                 "request to the device manager", "OK"),
                    ("=<value1>,<value2>[,<value3>]", "a POC request to the device manager", "OK"),
                    ('=<4|5>,"<apn>",<apn_type>,<pdp_type>,<roam_pdp_type>,<auth_type>,"<username>","<password>"',
                     "stores the IoT attach (4) or internet (5) APN record", "OK"),
                    ("?", "the POC state", "`+QXRVLPOC: ...`, OK")],
    "AT+QXRVLH2M": [("=<category>,<target>,<item>", "a row of the MBIM filter driver's table", "the row's answer")],
    "AT+QXRVLA2D": [("=<op>,<value>", "the driver's answers to the daemon's own requests (op 4, 5, 6)", "OK")],
}

# The request builders whose counts the script reads, by the pattern of their body.
BUILDER_STEPS = {
    "spc_all_config": "xrv_ulvex_pc_client_query_all_cfg_params_req",
    "spc_ac_info": "xrv_ulvex_pc_client_set_query_ac_info_req",
    "spc_dpd_status": "xrv_ulvex_pc_client_query_dpd_status_req",
    "bs_force": "xrv_ulvex_bootstrap_force_bs_req",
    "bs_retry_time": "xrv_ulvex_bootstrap_set_last_retry_time",
    "dev_event": "xrv_ulvex_device_manager_send_event_id_req",
    "dev_status": "xrv_ulvex_device_manager_query_devmgr_info_req",
    "dev_switch_time": "xrv_ulvex_device_manager_set_devmode_switch_time_req",
    "dev_exception_time": "xrv_ulvex_device_manager_set_workmode_exception_timer_time_req",
    "dev_profile_class": "xrv_ulvex_device_manager_set_profile_type_req",
    "dev_attach_cfg": "xrv_ulvex_device_manager_set_attach_cfg_req",
    "dev_test_flag": "xrv_ulvex_device_manager_set_devmgr_code_unit_test_req",
}


def at_field(tree, text, expr, where):
    """A row's field: (kind, limit) as the front end takes it."""
    expr = flat(expr)
    if expr == "kNoField":
        return None
    m = re.fullmatch(r"(number_at|text_at|fixed_at)\((.*)\)", expr)
    need(m, f"a field of the form the script reads in {where}: {expr}")
    args = split_args(m.group(2))
    if m.group(1) == "number_at":
        return ("number", evaluate(tree, text, args[1], where) if len(args) > 1 else None)
    if m.group(1) == "text_at":
        return ("text", evaluate(tree, text, args[1], where) - 1)
    return ("fixed", evaluate(tree, text, args[1], where))


def at_rows(tree, rel, table):
    """The rows of an operation table: op, count, fields, step."""
    text = tree.read(rel)
    code = strip_comments(text)
    body = body_after(code, need(re.search(table + r"\[\]\s*=", code), f"{table} in {rel}").start(), table)
    rows = []
    for entry in re.findall(r"\{(\s*\d+\s*,[^{}]*\{[^{}]*\}[^{}]*)\}", body):
        cols = split_args(entry)
        need(len(cols) == 6, f"the columns of a row of {table} in {rel}: {entry}")
        fields = [at_field(tree, text, f, rel) for f in split_args(cols[3].strip("{} "))]
        rows.append({"op": int(cols[0]), "count": int(cols[1]), "fields": fields,
                     "step": None if cols[4] == "nullptr" else cols[4]})
    need(rows, f"the rows of {table} in {rel}")
    return rows


def step_counts(tree, step):
    """The counts of parameters a step takes, as its code reads them."""
    if step == "log_file_logging":
        body = function_body(tree.read(AT_DAEMON_CMDS), step, f"{step} in {AT_DAEMON_CMDS}")
        return sorted({int(n) for n in re.findall(r"list\.count\(\)\s*[!=]=\s*(\d+)", body)})
    if step in ("dev_attach_apn", "dev_internet_apn"):
        dev = tree.read(AT_DEV)
        body = function_body(dev, "run_apn", f"run_apn in {AT_DEV}")
        n = re.findall(r"list\.count\(\)\s*[!=]=\s*(\w+)", body)
        return sorted({evaluate(tree, dev, x, AT_DEV) for x in n})
    builder = need(BUILDER_STEPS.get(step), f"the request builder of the step {step}")
    builders = tree.read(AT_BUILDERS)
    body = function_body(builders, builder, f"{builder} in {AT_BUILDERS}")
    counts = set()
    for n in re.findall(r"forward_bare\([^,]+,\s*params,\s*(\d+)", body):
        counts.add(int(n))
    for n in re.findall(r"param_count\(params\)\s*==\s*(\d+)", body):
        counts.add(int(n))
    if re.search(r"forward_(?:dev_)?pair\(", body):
        counts.add(3)
    if re.search(r"forward_bs_number\(", body):
        counts.add(2)
    m = re.search(r"run_dev_nv_op\(\s*(\w+)", body)
    if m:
        d = need(re.search(r"const DevNvOp " + m.group(1) + r"\s*=\s*\{\s*\d+\s*,\s*(\d+)", builders),
                 f"{m.group(1)} in {AT_BUILDERS}")
        counts |= {1, int(d.group(1))}
    need(counts, f"the counts the request builder {builder} takes")
    return sorted(counts)


def step_field(tree, command, name):
    """A parameter of a step's form: the APN records' texts and types with the
    limits the front end holds them to, the file-logging switch's byte, any
    other a number."""
    if name in ("apn", "username", "password"):
        nv = tree.read(AT_DEVMGR_NV)
        size = "kApnNameSize" if name == "apn" else "kApnTextSize"
        return ("text", evaluate(tree, nv, size, AT_DEVMGR_NV) - 1)
    if command == "AT+QXRVLDEV" and name.endswith("_type"):
        return ("number", evaluate(tree, tree.read(AT_DEV), "kApnTypeMax", AT_DEV))
    if command == "AT+QXRVLLOG" and name == "switch":
        return ("number", evaluate(tree, tree.read(AT_DAEMON_CMDS), "kFileLoggingMax", AT_DAEMON_CMDS))
    return ("number", None)


def param_text(name, field):
    if field is None:
        return f"<{name}>"
    kind, limit = field
    if kind == "text":
        return f'"<{name}>"'
    return f"<{name}>"


def field_text(name, field):
    kind, limit = field
    if kind == "text":
        return f"`{name}` a quoted text of at most {limit} characters"
    if limit is None or limit >= 2**32 - 1:
        return f"`{name}` a number"
    return f"`{name}` a number, 0 to {limit}"


def devmgr_times(tree):
    """The host's device-manager times by item, with the range each is held to:
    item 0 the exception time, 1 to 5 the switch times."""
    text = strip_comments(tree.read(DEVMGR_NV_H))
    body = function_body(text, "devmgr_host_time_range_of", f"devmgr_host_time_range_of in {DEVMGR_NV_H}")
    items = {}
    for item, name, lo, hi in re.findall(r'case\s+(\d+)\s*:\s*return\s*\{\s*"(\w+)",\s*([^,]+),\s*([^}]+?)\s*\}', body):
        items[int(item)] = (name, evaluate(tree, text, lo, DEVMGR_NV_H), evaluate(tree, text, hi, DEVMGR_NV_H))
    need(sorted(items) == list(range(6)), f"the six times of devmgr_host_time_range_of in {DEVMGR_NV_H}")
    groups = []
    for i in range(1, 6):
        name, lo, hi = items[i]
        if groups and groups[-1][1] == (lo, hi):
            groups[-1][0].append(f"{i} {name}")
        else:
            groups.append(([f"{i} {name}"], (lo, hi)))
    times = "; ".join(f"item {', '.join(n)}: {lo} to {hi} s" for n, (lo, hi) in groups)
    return {"dev_times": times, "exc_time": f"{items[0][1]} to {items[0][2]} s"}


def at_table_forms(tree):
    text = strip_comments(tree.read(AT_TABLE))
    rows = re.findall(r'\{\s*"(AT\+\w+)",\s*(\w+),\s*(\w+),\s*(\w+)\s*\}', text)
    need(rows, f"the command table in {AT_TABLE}")
    return [(name, [f for f, h in zip(("set", "read", "test"), handlers) if h != "nullptr"])
            for name, *handlers in rows]


def host_reference(tree, rules):
    out = []
    out.append("### Host AT commands")
    out.append("")
    out += para("The notebook's vendor commands (AT+QXRVL..., AT+QXAUTHCMD, AT+QXESIMICCID) reach the module's AT "
                "service, which forwards them to the daemon's front end (`libxrv_pal/.../modem/at/atr`); `AT...` at "
                "the console types one. A parameter is a number (0 to 4294967293) or a text in double quotes, nothing "
                "else; the count of parameters is the count of commas plus one, commas inside quotes too, so a "
                "text holding a comma is refused. Each command gets one answer: OK, an information text and OK, or "
                "ERROR (a refused AT+QXRVLSPC value: with the field and what is wrong with it as the line "
                "before it). A refusal's reason is in the daemon's log, and the console shows it at the ERROR: the "
                "front end names a parameter it refuses and what is wrong with it (a text where a number goes, a "
                "text's length with the most it may have, a number above its limit), the manager the value it does "
                "not take. The diagnosis gate refuses a command outside factory mode while the diagnosis mode is "
                "off (ERROR with \"need enter diag mode first\"); the access lock refuses a set form outside factory "
                "mode until AT+QXAUTHCMD has opened it. A form a command lacks is answered ERROR.")
    out.append("")
    rows = []
    for name, forms in at_table_forms(tree):
        gate, what = need(AT_COMMAND_WORDS.get(name), f"the words of the host command {name}")
        rows.append((name, ", ".join(forms), gate, what))
    stale = set(AT_COMMAND_WORDS) - {r[0] for r in rows}
    need(not stale, "the host command(s) " + ", ".join(sorted(stale)) + " in the front end's table")
    out += table(["command", "forms", "before it", "what it is for"], rows)
    out.append("")

    daemon = tree.read(AT_DAEMON_CMDS)
    bs_rules = strip_comments(tree.read(BOOTSTRAP_RECORDS))
    retry = rules.rule(need(re.search(r'(xrv_field::number\(\s*"last_retry_time"[^)]*\))', bs_rules),
                            f"the bootstrap's retry interval rule in {BOOTSTRAP_RECORDS}").group(1),
                       bs_rules, BOOTSTRAP_RECORDS)
    bs_url = rules.rule(need(re.search(r"kServiceUrl\s*=\s*([^;]+);", bs_rules),
                             f"the bootstrap URL rule in {BOOTSTRAP_RECORDS}").group(1), bs_rules, BOOTSTRAP_RECORDS)
    logging = strip_comments(tree.read(LOGGING_H))
    log_lines = rules.rule(need(re.search(r"kHostLineMax\s*=\s*\{([^,]+\([^)]*\))", logging),
                                f"the largest line count's rule in {LOGGING_H}").group(1), logging, LOGGING_H)
    filled = {"bs_retry": rule_text(retry) + " s", "bs_url": rule_text(bs_url), "log_lines": rule_text(log_lines)}
    filled.update(devmgr_times(tree))
    families = [("AT+QXRVLSPC", AT_DAEMON_CMDS, "kSpcRows"), ("AT+QXRVLBS", AT_DAEMON_CMDS, "kBsRows"),
                ("AT+QXRVLDEV", AT_DEV, "kDevRows"), ("AT+QXRVLESIM", AT_DAEMON_CMDS, "kEsimRows"),
                ("AT+QXRVLCNT", AT_DAEMON_CMDS, "kCntRows"), ("AT+QXRVLLOG", AT_DAEMON_CMDS, "kLogRows"),
                ("AT+QXRVLRECO", AT_DAEMON_CMDS, "kRecoRows")]
    used = set()
    for command, rel, name in families:
        note = (" The daemon holds each value to the range of its configuration field (above)."
                if command == "AT+QXRVLSPC" else "")
        out += para(f"{command}=<op>,... (`{name}` in `{rel.split('/')[-1]}`): the forms the front end takes, each "
                    f"operation's parameters as it holds them, and the daemon's side.{note}")
        out.append("")
        ops = {}
        for r in at_rows(tree, rel, name):
            ops.setdefault(r["op"], []).append(r)
        rows = []
        for op in sorted(ops):
            counts_words, does, answer = need(AT_OP_WORDS.get((command, op)), f"the words of {command}={op}")
            used.add((command, op))
            given = {}
            for r in ops[op]:
                if r["step"]:
                    for n in step_counts(tree, r["step"]):
                        given[n] = None
                else:
                    given[r["count"]] = r["fields"]
            need(sorted(given) == sorted(counts_words),
                 f"the counts of {command}={op}: the code takes {sorted(given)}, the words name {sorted(counts_words)}")
            for n in sorted(given):
                names = counts_words[n]
                need(len(names) == n - 1, f"a name for each parameter of {command}={op} with {n} parameters")
                fields = given[n]
                if fields is not None:
                    fields = [f for f in fields if f is not None and f[0] != "fixed"]
                    need(len(fields) == len(names), f"the fields of {command}={op} with {n} parameters")
                form = f"{command}={op}" + "".join(
                    "," + param_text(nm, fields[i] if fields else step_field(tree, command, nm))
                    for i, nm in enumerate(names))
                if fields:
                    params = "; ".join(field_text(nm, f) for nm, f in zip(names, fields))
                elif names:
                    params = "; ".join(field_text(nm, step_field(tree, command, nm)) for nm in names)
                else:
                    params = "-"
                rows.append((f"`{form}`", params, does.format(**filled), answer))
        out += table(["form", "parameters", "what the daemon does", "answer"], rows)
        out.append("")
    stale = set(AT_OP_WORDS) - used
    need(not stale, "the operation(s) " + ", ".join(f"{c}={o}" for c, o in sorted(stale)) + " in the code")

    ec = strip_comments(tree.read(AT_EC))
    body = body_after(ec, need(re.search(r"kEcOps\[\]\s*=", ec), f"kEcOps in {AT_EC}").start(), "kEcOps")
    sizes = {n: evaluate(tree, ec, v, AT_EC) for n, v in re.findall(r"constexpr\s+uint32_t\s+(k\w+Size)\s*=\s*([^;]+);", ec)}
    ec_words = ["reads the EC link's stored settings", "the I2C address and speed", "the I2C retry count and period",
                "the EC heartbeat period", "data for the EC: its length and hexadecimal text", "reads the EC's data",
                "reads an EC command by its code", "the EC's URC switch"]
    rows = []
    ec_rows = re.findall(r'\{\s*"(\w+)",\s*(\d+),\s*\{\s*(\w+),\s*(\w+)\s*\}\s*\}', body)
    need(len(ec_rows) == len(ec_words), f"the words of each row of kEcOps in {AT_EC}")
    kinds = {"kValue1Number": ("value", "a number"), "kValue2Number": ("value2", "a number"),
             "kValue1Text": ("code", f"a quoted text of at most {sizes.get('kCodeSize', 1) - 1} characters"),
             "kValue2Text": ("data", f"a quoted text of at most {sizes.get('kDataSize', 1) - 1} characters")}
    for op, ((builder, count, f1, f2), words) in enumerate(zip(ec_rows, ec_words)):
        fields = [kinds[f] for f in (f1, f2) if f != "kNone"]
        need(len(fields) == int(count) - 1, f"the fields of AT+QXRVLEC={op}")
        form = f"AT+QXRVLEC={op}" + "".join("," + (f'"<{n}>"' if "text" in k else f"<{n}>") for n, k in fields)
        rows.append((f"`{form}`", "; ".join(f"`{n}` {k}" for n, k in fields) or "-", words, "OK, or the value's text"))
    out += para("AT+QXRVLEC=<op>,... (`kEcOps` in `xrv_pal_at_ec.cpp`):")
    out.append("")
    out += table(["form", "parameters", "what the daemon does", "answer"], rows)
    out.append("")

    switch = strip_comments(tree.read(AT_SWITCH))
    modes = {m.group(1): int(m.group(2)) for m in
             re.finditer(r'const\s+ModeCommand\s+\w+\s*=\s*\{\s*"(AT\+\w+)",[^,]+,[^,]+,\s*(\d+)', switch)}
    need({"AT+QXRVLSER", "AT+QXRVLDIAG"} <= set(modes), f"the largest modes in {AT_SWITCH}")
    auth = int(need(re.search(r"#define\s+XRV_AT_AUTH_CODE_MAX\s+(\d+)", tree.read(AT_AUTH_H)),
                    f"XRV_AT_AUTH_CODE_MAX in {AT_AUTH_H}").group(1))
    own = {"ser_modes": f"0 to {modes['AT+QXRVLSER']}", "diag_modes": f"0 to {modes['AT+QXRVLDIAG']}",
           "auth_code": auth}
    # A read or test form the front end serves has its row here, and a row of
    # one names a form the front end serves.
    served = dict(at_table_forms(tree))
    for name, forms in served.items():
        given = [f for f, _, _ in AT_OWN_FORMS.get(name, [])]
        for form, mark in (("read", "?"), ("test", "=?")):
            if form in forms:
                need(mark in given, f"the words of {name}{mark}")
            else:
                need(mark not in given, f"the front end's {form} form of {name}, which the words give as {name}{mark}")
    rows = []
    for name, forms in AT_OWN_FORMS.items():
        for form, what, answer in forms:
            rows.append((f"`{name}{form}`", what.format(**own), answer))
    out += para("The other commands, answered by the front end itself or by the daemon's own handlers:")
    out.append("")
    out += table(["form", "what it does", "answer"], rows)
    return out


# ---- the reference ----

def para(text, indent=""):
    return textwrap.wrap(text, 80, break_on_hyphens=False, break_long_words=False, subsequent_indent=indent)


def table(head, rows):
    out = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for r in rows:
        out.append("| " + " | ".join(str(c) for c in r) + " |")
    return out


def make(tree):
    messages, enums = parse_proto(tree.read(PROTO))
    status = dict(need(enums.get("Status"), f"the enum Status in {PROTO}")["values"])
    types, results, cases, default, undecodable, bad_txid, answer, functions = parse_actions(tree)
    rules = Rules(tree)
    inbound = strip_comments(tree.read(INBOUND))
    txid_rule = rules.rule(need(re.search(r"check_text\(\s*(\w+)\s*,",
                                          function_body(inbound, "take_txid", f"take_txid in {INBOUND}")),
                                f"the rule of a transaction id in {INBOUND}").group(1), inbound, INBOUND)
    out = []
    out.append("### Platform actions")
    out.append("")
    out += para('The platform sends an action as `Command.item` on "device/<imei>/action"; the device answers '
                'each one with `Command.CommandResult` on "device/<imei>/action/result", carrying the same `type`, '
                f"`txid` and `cid`. The types are `XRV_ULVEX_DQN_ACT_CMD_*` in `{MQTTS_H}`; the last column holds "
                "the results each can give, which the next table turns into what the platform sees.")
    out.append("")
    rows = []
    seen = set()
    for value, name, codes in cases:
        short = name.replace("XRV_ULVEX_DQN_ACT_CMD_", "")
        p1, p2, effect = need(ACTION_WORDS.get(short), f"the words of the action type {name}")
        seen.add(short)
        checked = param_rules(tree, rules, inbound, functions[name]) if name in functions else {}
        for param in re.findall(r"\{(param\d)\}", p1 + p2):
            need(param in checked, f"the rule {functions.get(name, name)} holds {param} of {name} to")
        p1, p2 = p1.format(**checked), p2.format(**checked)
        given = ", ".join(str(c) for c in codes)
        if short == "TRANS":
            given = f"{given} at once; {later_ec_results(tree)} once the EC has answered"
        rows.append((value, f"`{short}`", p1, p2, effect, given))
    stale = set(ACTION_WORDS) - seen
    need(not stale, "the action type(s) " + ", ".join(sorted(stale)) + " in the code (the script has words for them)")
    handled = {v for v, _, _ in cases}
    rows.append(("any other", "-", "-", "-", "nothing", ", ".join(str(c) for c in default)))
    rows.append((f"{undecodable[0]} in the answer", "-", "-", "-", "a payload that does not decode as `Command.item`",
                 str(undecodable[1])))
    rows.append(("any", "-", "-", "-", f"nothing when a `txid` is given that is not {rule_text(txid_rule)}; the "
                 "answer carries the `txid` as it came (0 when it holds a control character, a NUL or a byte that "
                 "is not UTF-8, which the device never echoes)", str(bad_txid)))
    rows.append(("any", "-", "-", "-", "nothing when the `cid` holds a control character, a NUL or a byte that is "
                 "not UTF-8; the answer carries an empty `cid` (a longer `cid` than 20 bytes is cut to them)",
                 str(bad_txid)))
    out += table(["type", "name", "param1", "param2", "what the device does", "results"], rows)
    out.append("")
    out += para(f"Types handled: {', '.join(str(v) for v in sorted(handled))}; every other value, negative ones "
                "too, is not supported. An action with `cmd_continue` 0 tells the device that the platform has no "
                "further commands: the device manager hears of it 5 s later.")
    out.append("")
    out.append("### Results: `error` and `status`")
    out.append("")
    out += para("The answer carries no result code: the platform sees the flag `error` and the enumeration "
                "`status` (`Status` in the .proto file), set from the result as follows.")
    out.append("")
    ok_token, st_token, st_yes, st_no = answer_rule(answer, "an action's answer")
    ok = value_of(ok_token, results)
    st = value_of(st_token, results)
    rows = []
    for name, value in sorted(results.items(), key=lambda kv: (kv[1] != 100, kv[1])):
        s = st_yes if value == st else st_no
        rows.append(("action", value, words_of(name), int(value != ok), f"{need(status.get(s), s)} `{s}`"))
    config = tree.read(CONFIG)
    body = function_body(config, "rep_set_result", f"the configuration answer in {CONFIG}")
    ok_token, st_token, st_yes, st_no = answer_rule(body, "a configuration answer")
    for value, meaning in ((0, "applied and stored"),
                           (1, "refused: does not decode, a value out of its range, a text too long or a transaction id "
                               "out of its range (then no field of it is applied), or not stored (then nothing of it "
                               "takes effect either); `reason` names the fields refused (\",\" between) and `detail` "
                               "says what is wrong with each (\"; \" between)")):
        s = st_yes if value == value_of(st_token, {}) else st_no
        rows.append(("config/set", value, meaning, int(value != value_of(ok_token, {})),
                     f"{need(status.get(s), s)} `{s}`"))
    out += table(["answer to", "result", "meaning", "error", "status"], rows)
    out.append("")
    out.append("### Configuration fields")
    out.append("")
    out += para('`Config.item`: the platform sets fields on "device/<imei>/config/set" (each field present is '
                'applied; the answer `Config.ConfigResult` comes on ".../config/set/result") and asks for all of '
                'them on ".../config/get" (answered with a whole `Config.item` on ".../config/get/result"); '
                "`config set name=value` and `config get` at the console send them. A message with a value "
                "outside its range, a text longer than its range allows or holding a NUL, a URL of another form or "
                "a transaction id outside its range is refused whole: no field of it is stored or applied, and "
                'the answer carries the `txid` as it came (0 when the device cannot echo it: a control character, '
                'a NUL or a byte that is not UTF-8), names the fields refused in `reason` and says why in `detail`. '
                'A message the device could not store changes nothing either. A range "any" means the '
                'device stores what comes. The host\'s AT+QXRVLSPC is held to the same ranges. The '
                "host's own device-manager times (AT+QXRVLDEV=3 and =4, in seconds) are held to the ranges "
                "the host AT commands below give, none of them taking 0: a time of 0 "
                "would leave its timer disarmed. A host setting is refused as well while the stored record it "
                "would change is of another version than the running tree's (its owner's start has not yet "
                "rewritten it, and would replace it with its defaults). The "
                "defaults are those of a new module; action type 17 writes them again, with the changes marked "
                '"reset:".')
    out.append("")
    item = message_node(messages, "Config.item")
    record = parse_record(tree)
    defaults = Defaults(record, {f: r["init"] for f, r in rules.nv.items() if r["init"] is not None},
                        {f: r["reset"] for f, r in rules.nv.items() if r["reset"] is not None})
    fields = parse_config(tree, rules)
    config_code = strip_comments(config)
    rows = []
    used = set()
    for f in item["fields"]:
        name = f["name"]
        if name in fields:
            row = fields[name]
            used.add(name)
            rec = need(record.get(row["field"]), f"the record field {row['field']} in {NV_H}")
            comment = rec["comment"] or need(RECORD_WORDS.get(row["field"]), f"the words of the record field {row['field']}")
            unit, meaning = unit_and_meaning(comment)
            rng = rule_text(row["rule"])
            rows.append((f["number"], f"`{name}`", f["type"], f"`{row['field']}`", unit, meaning,
                         defaults.text(row["field"]), rng, marks_text(row["marks"])))
        else:
            own = need(CONFIG_OWN.get(name), f"how the device takes the Config.item field {name}")
            used.add(name)
            field, meaning, effect = own
            unit = "-"
            if field != "-":
                rec = need(record.get(field), f"the record field {field} in {NV_H}")
                if meaning is None:
                    unit, meaning = unit_and_meaning(rec["comment"])
            rng = "any" if f["type"] != "string" else text_range(record.get(field))
            checked = own_rule(rules, config_code, name, CONFIG)
            if name == "txid":
                checked = txid_rule
            if checked:
                rng = rule_text(checked)
            rows.append((f["number"], f"`{name}`", f["type"], f"`{field}`" if field != "-" else "-", unit, meaning,
                         defaults.text(field) if field != "-" else "-", rng, effect))
    stale = (set(fields) | set(CONFIG_OWN)) - used
    need(not stale, "the Config.item field(s) " + ", ".join(sorted(stale)) + " in the .proto file")
    out += table(["#", "field", "type", "record field", "unit", "meaning", "default", "range", "a change sets going"],
                 rows)
    out.append("")
    out.append("### Message schemas")
    out.append("")
    out += para(f"Every payload between the device and the platform is a protocol-buffer message of `{PROTO}` "
                "(proto2; the daemon's codec is made from it by nanopb at build time, and the local platform and "
                "the console load the same file). Every scalar is optional, so that an absent field differs from a "
                "zero. The messages, with the fields of each (number, name, type):")
    out.append("")
    for top in messages:
        out += para(f"- `{top['name']}`: {top['comment']}", "  ")
        for node in top.get("nested", []):
            items = [f"{f['number']}\0`{f['name']}`\0{f['type']}{'[]' if f['rule'] == 'repeated' else ''}"
                     for f in node["fields"]]
            # A field's number, name and type stay on one line.
            out += [line.replace("\0", " ") for line in
                    textwrap.wrap(f"`{node['full']}`: " + ", ".join(items), 80, initial_indent="  - ",
                                  subsequent_indent="    ", break_on_hyphens=False, break_long_words=False)]
    out.append("")
    out += [line.replace("\0", " ") for line in
            para("`Status`: " + ", ".join(f"{v}\0`{n}`" for n, v in status.items()) + ".")]
    out.append("")
    out += host_reference(tree, rules)
    return "\n".join(out) + "\n\n"


class Defaults:
    """A record field's default as text; a field the tables leave alone starts zeroed."""

    def __init__(self, record, initial, reset):
        self.record, self.initial, self.reset = record, initial, reset

    def one(self, field, value):
        if value is None:
            return "empty" if self.record[field]["size"] and self.record[field]["type"] == "char" else "0"
        if value.startswith('"'):
            # The token is a credential: the built-in one only holds the place of the bootstrap's.
            if field == "Token":
                return "a placeholder"
            return f"`{value[1:-1]}`" if value != '""' else "empty"
        return value

    def text(self, field):
        out = self.one(field, self.initial.get(field))
        if field in self.reset and self.reset[field] != self.initial.get(field):
            out += " (reset: " + self.one(field, self.reset[field]) + ")"
        return out


def text_range(rec):
    if not rec or rec["size"] is None:
        return "-"
    return f"at most {rec['size'] - 1} characters"


def section(text):
    start, end = text.find(BEGIN), text.find(END)
    if start < 0 or end < start:
        raise Stop(f"the README holds no reference between '{BEGIN}' and '{END}'")
    return start + len(BEGIN) + 1, end


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tree", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    group = ap.add_mutually_exclusive_group()
    group.add_argument("--check", metavar="FILE")
    group.add_argument("--write", metavar="FILE")
    args = ap.parse_args()
    try:
        ref = make(Tree(args.tree))
        if not args.check and not args.write:
            sys.stdout.write(ref)
            return 0
        path = args.check or args.write
        with open(path, encoding="utf-8") as f:
            text = f.read()
        a, b = section(text)
        if args.write:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text[:a] + ref + text[b:])
            return 0
        if text[a:b] == ref:
            return 0
        sys.stdout.writelines(difflib.unified_diff(text[a:b].splitlines(True), ref.splitlines(True),
                                                   f"{path} (its reference)", "the code's tables"))
        print(f"\n{path}: the reference differs from the code's tables; "
              f"run: python3 scripts/readme-reference.py --write {path}")
        return 1
    except Stop as e:
        print(f"readme-reference: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
