// The platform library's export mark. The library is compiled with hidden
// visibility: a function or object is part of its interface, and seen by the
// programs that load it, only when its declaration in a header of this folder
// carries XRV_PAL_API. Everything else stays inside the library.
#ifndef XRV_PAL_API_H
#define XRV_PAL_API_H

#define XRV_PAL_API __attribute__((visibility("default")))

#endif
