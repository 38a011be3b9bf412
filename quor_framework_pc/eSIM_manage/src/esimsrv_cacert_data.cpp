// The CA certificate texts the service writes at start-up when a file is
// missing. These are DEVELOPMENT certificates made for this build, not the
// production ones: a firmware build supplies the real texts as build data in
// place of this file. Every line ends with CR LF except the last.
#include "esimsrv_cacert_data.h"

// The eSIM provider's own CA (RSA 4096, SHA-256): the status service when
// oem_type is 2.
const char kEsimsrvTarvixCert[] =
    "-----BEGIN CERTIFICATE-----\r\n"
    "MIIFlTCCA32gAwIBAgIUOGNCnJKmxnTlgudXaAArwWtIFlswDQYJKoZIhvcNAQEL\r\n"
    "BQAwWjEYMBYGA1UECgwPWFJWIGRldmVsb3BtZW50MT4wPAYDVQQDDDVYUlYgZGV2\r\n"
    "ZWxvcG1lbnQgZVNJTSBwcm92aWRlciBDQSAobm90IGZvciBwcm9kdWN0aW9uKTAe\r\n"
    "Fw0yNjEyMTQxMTQ5MjRaFw00NjEyMDkxMTQ5MjRaMFoxGDAWBgNVBAoMD1hSViBk\r\n"
    "ZXZlbG9wbWVudDE+MDwGA1UEAww1WFJWIGRldmVsb3BtZW50IGVTSU0gcHJvdmlk\r\n"
    "ZXIgQ0EgKG5vdCBmb3IgcHJvZHVjdGlvbikwggIiMA0GCSqGSIb3DQEBAQUAA4IC\r\n"
    "DwAwggIKAoICAQC7lcqHH5L7DWbvFnk1LYCibauko41+TUpeEiDhgO0NBToJqhdu\r\n"
    "qS4MEjl18f8qR7QDQsbghaPj6/e7tFxG58UIXOVa0qcMfpzZSPrpy+c45O8DeDP3\r\n"
    "SMFjTQqM4yKPHSPfXcqFMSoHGdW3TzlDHTeWLALSHGbm0IZe4/bt9dvPh9pUyqgP\r\n"
    "J7tDDcPj8PbJI/VMNcS0ZguaG2XyFlScGChRiU74AdrTLwIQVj8GdUSeWzcmtH1h\r\n"
    "3B0xlU+cxZadn0Qy8s7rfeSl6H5fmE4QWxW9zbJRV+jtXFCR1E06iMLqBt3Gih6b\r\n"
    "MGNpKEespr2zERwO67DPGAsayAwUt7X1CC0JrxphodzhQBaOrW74Dk7UEDwiIiC2\r\n"
    "guWgJ+CODNlliS5sIeQmPwh7swKl8UAQG6kwAR2ik+rKhrDmIMwKgfkIaVB+MW1E\r\n"
    "5X0LzIIoKIizW5JpbUsUH8SMbLDEY0R4oSnNmAxX9JI9QRL5cxviBENxwGuq1RIQ\r\n"
    "2A0/F5DANBaVso9lOumJ1G39TePq8+84IbsSS53uqoAeqIVK9V2yy8zDKqmpoQxa\r\n"
    "lh4JnRgqXC5w7vgJA35GtPti42IJ/f0nHL39AbCo53K6DdIc8+U1EkF1nNLxLX/P\r\n"
    "hf/x7WzwkhQ9K9qxpkIflWDM4cu0LkJXalEe2SC5qfU6tzOuFSlRtekV5wIDAQAB\r\n"
    "o1MwUTAdBgNVHQ4EFgQUkG7oDfpyLSb+DZhJoCdxJPbgtYYwHwYDVR0jBBgwFoAU\r\n"
    "kG7oDfpyLSb+DZhJoCdxJPbgtYYwDwYDVR0TAQH/BAUwAwEB/zANBgkqhkiG9w0B\r\n"
    "AQsFAAOCAgEAFwC1P2D73pQJ3ut3vQU8lTmuHd+Au4ueg5zodg3iY2Z0qRTwGipi\r\n"
    "YOCeU61KwE4zFyi/4KxU8uB3GfRBblBnF2skkhPEHaKczWjMu8cZbI8yqPDzE0ub\r\n"
    "WvWryhTjBCO3OshdrOfnRQ7MwWom6CxtlabTYEc3texIFc4bZaRkeKrItPfFEnfU\r\n"
    "83SMEgY7llOOyk2VlPw9SysFBOFx79H+BJqsjR9ietvgGrdesQAbKjYhPtaGbrh+\r\n"
    "+tfOE2Swn3wTtNs/qutddQvhccOqDfOE7cC1GP0jT/UQ6u+rnEvyu340CyoHW79Z\r\n"
    "I+mNhPfR93+Q4Xja42vLNlRZimCL4ZJ6GyKGMQPMaQa7fxtbpDmTcNPtZhfciIFG\r\n"
    "oIYDVfX3vwhm4uUWDvZ/HmRnVvgfTIpRHbWZPd7jO7jL4lD6mBn/yd6nPO7VRXoB\r\n"
    "o0IljVCzkbXqfRKcc/y5F+XJPEze8UArjusyRELEII9Q1p7xqrkagLA/vYS7waSk\r\n"
    "FWWoVO5Ii2eEWtUgokvV58Bu9BpAtbW4zq90UikLPqli/fCgaAVc5iP/Qu+oJ/re\r\n"
    "32GC53IDYKfzIWihN4A1jooblBshoghqddapCLh2fFiWbRr+bDWZXQrPbGjgK8jQ\r\n"
    "wRTfX7wiwO0FoPLHHEJeNQR+6snsut7gm8p9aH5LRdaP/x47vGmzsNA=\r\n"
    "-----END CERTIFICATE-----";

// A root certification authority (RSA, SHA-256): the status service when
// oem_type is 1.
const char kEsimsrvDqnCert[] =
    "-----BEGIN CERTIFICATE-----\r\n"
    "MIIDgzCCAmugAwIBAgIUIZm5MSs5Mnr3Xjan7QsJhZMKyx0wDQYJKoZIhvcNAQEL\r\n"
    "BQAwUTEYMBYGA1UECgwPWFJWIGRldmVsb3BtZW50MTUwMwYDVQQDDCxYUlYgZGV2\r\n"
    "ZWxvcG1lbnQgcm9vdCBDQSAobm90IGZvciBwcm9kdWN0aW9uKTAeFw0yNjEyMTQx\r\n"
    "MTQ5MjRaFw00NjEyMDkxMTQ5MjRaMFExGDAWBgNVBAoMD1hSViBkZXZlbG9wbWVu\r\n"
    "dDE1MDMGA1UEAwwsWFJWIGRldmVsb3BtZW50IHJvb3QgQ0EgKG5vdCBmb3IgcHJv\r\n"
    "ZHVjdGlvbikwggEiMA0GCSqGSIb3DQEBAQUAA4IBDwAwggEKAoIBAQC+Ys1RnLaN\r\n"
    "vmz+2COe2aUM7Rrnz1iUFp2efxZx+4XcRytwFR0KzMmEiAYz5dRLjWFxlDPS73h1\r\n"
    "UrFpV3oZ9iEKYt9cM1PY/OAhfPHrN0aXodY3QSYCB2zYQfC/nY8z6Yt/O88AiiNl\r\n"
    "f4Jv30AdOpw5+q202DK6ZmKa1f6joXcDI3bMmGfAmDSN25DGkFv4gojO+HnPadbM\r\n"
    "kRmzQH/j2GgHN6jfaGnpTg25mtYhNg9BL6/oimxvX0U+UPotRES7i4v6PhKuWLnx\r\n"
    "2hYZk36Gc0lMe4LEObifwQN7pgosctaKoAis8JdlXc76lpz1GeZWSdq4GSM4+iLK\r\n"
    "H2UTvox7+PjNAgMBAAGjUzBRMB0GA1UdDgQWBBTSP5aeh56SqMwWm8l7Hp/d6jzu\r\n"
    "ejAfBgNVHSMEGDAWgBTSP5aeh56SqMwWm8l7Hp/d6jzuejAPBgNVHRMBAf8EBTAD\r\n"
    "AQH/MA0GCSqGSIb3DQEBCwUAA4IBAQBTY4BYuWg/HpdYIVPkbGv5xmLswvF3qIGd\r\n"
    "h4yxSqDfpt0RxvWTfGDinyNaoxYnmbeOwfRM6OF3GQ0v8ot80V8fazUD8gwacUDK\r\n"
    "C4fB3JnkivaXSKe1oAaLQUxb20QTziOimSchmCMZd99iBJaqgmQ3FO/AUFmuV14p\r\n"
    "gWBt+RmEFuJAfhxeqW0+7JPWDHc+VrwMSDkx0NM3Ps/oQkHAHFVjD7mhgkYv0TZR\r\n"
    "WUnWVlnAPqcAo21N3cjYhywyTwXC9cFdYmdTMj6QiazNX8mHaitOF13w02eN9dAT\r\n"
    "bL+Ul/atwzWPlje/vKNd+D2CMqWdxx5FQvvcwOJuz84ypPlzc9hk\r\n"
    "-----END CERTIFICATE-----";

// The RSP root CI (ECDSA P-256, SHA-256): the SM-DP+ of a download.
const char kEsimsrvSmdpCert[] =
    "-----BEGIN CERTIFICATE-----\r\n"
    "MIIB/zCCAaWgAwIBAgIUNlUII41uXASQpZcema/Cxuhz90gwCgYIKoZIzj0EAwIw\r\n"
    "VTEYMBYGA1UECgwPWFJWIGRldmVsb3BtZW50MTkwNwYDVQQDDDBYUlYgZGV2ZWxv\r\n"
    "cG1lbnQgUlNQIHJvb3QgQ0kgKG5vdCBmb3IgcHJvZHVjdGlvbikwHhcNMjYxMjE0\r\n"
    "MTE0OTI0WhcNNDYxMjA5MTE0OTI0WjBVMRgwFgYDVQQKDA9YUlYgZGV2ZWxvcG1l\r\n"
    "bnQxOTA3BgNVBAMMMFhSViBkZXZlbG9wbWVudCBSU1Agcm9vdCBDSSAobm90IGZv\r\n"
    "ciBwcm9kdWN0aW9uKTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABKvg63GT4d/l\r\n"
    "ZNrz4xFXFdeLUIL7hB3QQaZ+Yp2FonqcHy79Sl70cf8YXIJ8a9iaQgxRzHk+S4F5\r\n"
    "49NLp1uuomGjUzBRMB0GA1UdDgQWBBQJSzn2yvPcRuJNwj6RCX5THCmxSDAfBgNV\r\n"
    "HSMEGDAWgBQJSzn2yvPcRuJNwj6RCX5THCmxSDAPBgNVHRMBAf8EBTADAQH/MAoG\r\n"
    "CCqGSM49BAMCA0gAMEUCIGaeqj+InXxBNzpajH2wgMFx+LuD82pczYDqXYFu9JhO\r\n"
    "AiEAiaLXIa/qfSq4a07Krc2eDRFwNWZYyLcP993iy9r+rrQ=\r\n"
    "-----END CERTIFICATE-----";
