// The client's side of the bootstrap: the query made for client message 5 and the
// result function that hands the settings to the managers and asks the client
// thread to connect to the platform.
#ifndef PC_BOOTSTRAP_CONTROLLER_H
#define PC_BOOTSTRAP_CONTROLLER_H

#include <stdint.h>

#include "pc_client_callbacks.h"
#include "pc_client.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif  // PC_BOOTSTRAP_CONTROLLER_H
