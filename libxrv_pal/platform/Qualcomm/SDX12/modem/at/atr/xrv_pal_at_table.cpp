// The command table of the host's vendor commands, read top to bottom like the
// list of commands the module serves. A form without a handler is answered
// ERROR by the dispatcher.
#include "xrv_pal_at_cmd.h"

extern "C" const xrv_at_cmd_entry g_ulvex_at_table[XRV_AT_TABLE_ROWS] = {
    // name              set                               read                               test
    {"AT+QXRVLSPC", quorvel_HandleCmd_QXRVLSPC_set, nullptr, nullptr},
    {"AT+QXRVLEN", quorvel_HandleCmd_QXRVLEN_set, quorvel_HandleCmd_QXRVLEN_read, quorvel_HandleCmd_QXRVLEN_test},
    {"AT+QXRVLEC", quorvel_HandleCmd_QXRVLEC_set, nullptr, nullptr},
    {"AT+QXRVLSER", quorvel_HandleCmd_QXRVLSER_set, quorvel_HandleCmd_QXRVLSER_read, quorvel_HandleCmd_QXRVLSER_test},
    {"AT+QXRVLA2D", quorvel_HandleCmd_QXRVLA2D_set, nullptr, nullptr},
    {"AT+QXRVLH2M", quorvel_HandleCmd_QXRVLH2M_set, nullptr, nullptr},
    {"AT+QXRVLBS", quorvel_HandleCmd_QXRVLBS_set, quorvel_HandleCmd_QXRVLBS_read, nullptr},
    {"AT+QXRVLPOC", quorvel_HandleCmd_QXRVLPOC_set, quorvel_HandleCmd_QXRVLPOC_read, nullptr},
    {"AT+QXRVLDEV", quorvel_HandleCmd_QXRVLDEV_set, nullptr, nullptr},
    {"AT+QXRVLESIM", quorvel_HandleCmd_QXRVLESIM_set, nullptr, nullptr},
    {"AT+QXRVLLOG", quorvel_HandleCmd_QXRVLLOG_set, nullptr, nullptr},
    {"AT+QXRVLRECO", quorvel_HandleCmd_QXRVLRECO_set, quorvel_HandleCmd_QXRVLRECO_read, nullptr},
    {"AT+QXRVLDIAG", quorvel_HandleCmd_QXRVLDIAG_set, quorvel_HandleCmd_QXRVLDIAG_read, nullptr},
    {"AT+QXAUTHCMD", quorvel_HandleCmd_QXAUTHCMD_set, nullptr, nullptr},
    {"AT+QXESIMICCID", nullptr, quorvel_HandleCmd_QXESIMICCID_read, nullptr},
    {"AT+QXRVLCNT", quorvel_HandleCmd_QXRVLCNT_set, nullptr, nullptr},
};
