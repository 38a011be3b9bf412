// The built-in CA certificate texts of the eSIM service (build data).
#ifndef ESIMSRV_CACERT_DATA_H
#define ESIMSRV_CACERT_DATA_H

extern const char kEsimsrvTarvixCert[];
extern const char kEsimsrvDqnCert[];
extern const char kEsimsrvSmdpCert[];

#endif  // ESIMSRV_CACERT_DATA_H
