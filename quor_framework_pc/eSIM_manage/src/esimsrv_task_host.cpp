// The PC build's end of the service thread, queue and timer, for tests.
#include "esimsrv_context.h"

// No thread runs yet in this build of the service.
void esimsrv_host_stop_thread(void) {}
