// The command table of the host's vendor commands, read top to bottom like the
// list of commands the module serves. A form without a handler is answered
// ERROR by the dispatcher; the rows of the daemon-bound set handlers that come
// with the host-commands work stay empty until then.
#include "xrv_pal_at_cmd.h"

extern "C" const xrv_at_cmd_entry g_ulvex_at_table[XRV_AT_TABLE_ROWS] = {
    // name              set                               read                               test
    {"AT+QXRVLSPC", nullptr, nullptr, nullptr},
    {"AT+QXRVLEN", quorvel_HandleCmd_QXRVLEN_set, quorvel_HandleCmd_QXRVLEN_read, quorvel_HandleCmd_QXRVLEN_test},
    {"AT+QXRVLEC", quorvel_HandleCmd_QXRVLEC_set, nullptr, nullptr},
    {"AT+QXRVLSER", quorvel_HandleCmd_QXRVLSER_set, quorvel_HandleCmd_QXRVLSER_read, quorvel_HandleCmd_QXRVLSER_test},
    {"AT+QXRVLA2D", quorvel_HandleCmd_QXRVLA2D_set, nullptr, nullptr},
    {"AT+QXRVLH2M", quorvel_HandleCmd_QXRVLH2M_set, nullptr, nullptr},
    {"AT+QXRVLBS", nullptr, nullptr, nullptr},
    {"AT+QXRVLPOC", quorvel_HandleCmd_QXRVLPOC_set, quorvel_HandleCmd_QXRVLPOC_read, nullptr},
    {"AT+QXRVLDEV", nullptr, nullptr, nullptr},
    {"AT+QXRVLESIM", nullptr, nullptr, nullptr},
    {"AT+QXRVLLOG", nullptr, nullptr, nullptr},
    {"AT+QXRVLRECO", nullptr, quorvel_HandleCmd_QXRVLRECO_read, nullptr},
    {"AT+QXRVLDIAG", quorvel_HandleCmd_QXRVLDIAG_set, quorvel_HandleCmd_QXRVLDIAG_read, nullptr},
    {"AT+QXAUTHCMD", nullptr, nullptr, nullptr},
    {"AT+QXESIMICCID", nullptr, quorvel_HandleCmd_QXESIMICCID_read, nullptr},
    {"AT+QXRVLCNT", nullptr, nullptr, nullptr},
};
