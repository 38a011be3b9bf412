// The platform library's export mark. The library is compiled with hidden
// visibility: a function or object is part of its interface, and seen by the
// programs that load it, only when its declaration in a header of this folder
// carries XRV_PAL_API. Everything else stays inside the library.
//
// A header may also declare, in a block under #ifdef XRV_PAL_INSIDE and without
// XRV_PAL_API, calls of the library's own and the hooks its tests drive (limits,
// resets, armed faults). Only the library and the programs that link its inside
// (xrv_pal_inside) are built with XRV_PAL_INSIDE; the shared object never
// exports what such a block declares.
#ifndef XRV_PAL_API_H
#define XRV_PAL_API_H

#define XRV_PAL_API __attribute__((visibility("default")))

#endif
