// The IoT APN record (apn_info) that the bootstrap's APN lookups fill: the
// device manager keeps it in its NV record, which the platform library's host
// commands rewrite too, so the record is defined once, in the library.
#ifndef BOOTSTRAP_APN_INFO_H
#define BOOTSTRAP_APN_INFO_H

#include "xrv_pal_apn_profile.h"

#endif  // BOOTSTRAP_APN_INFO_H
