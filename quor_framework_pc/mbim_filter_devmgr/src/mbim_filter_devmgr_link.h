// Inside the daemon: the filter link's confirmation semaphore.
#ifndef MBIM_FILTER_DEVMGR_LINK_H
#define MBIM_FILTER_DEVMGR_LINK_H

#include "xrv_pal_sem.h"

// Null until the link has created it.
xrv_pal_sem_t* mbim_filter_confirmation_sem();

#endif  // MBIM_FILTER_DEVMGR_LINK_H
