// Build settings of the log upload: the default destination and credential
// (cmake -DXRV_LOGGING_DEFAULT_URL=... and so on; these are the fall-backs).
#ifndef DIAGNOSTICS_LOGGING_BUILD_SETTINGS_H
#define DIAGNOSTICS_LOGGING_BUILD_SETTINGS_H

// The platform's log service; its path is /api/log/upload.
#ifndef XRV_LOGGING_DEFAULT_URL
#define XRV_LOGGING_DEFAULT_URL "https://logger.dqn.example.com/api/log/upload"
#endif

// At most 30 characters.
#ifndef XRV_LOGGING_DEFAULT_COMPANY_CODE
#define XRV_LOGGING_DEFAULT_COMPANY_CODE "XRV"
#endif

// The upload key; the default token is "ApiKey " followed by it (at most 129 characters).
#ifndef XRV_LOGGING_DEFAULT_API_KEY
#define XRV_LOGGING_DEFAULT_API_KEY "Wq7TnLpR2hXvK9mBsD4cYg.Hf3NkPzU8rJwQ6tVbM1xGe5LaS0yCd7RuTiOo2KjEn9WlZhF"
#endif

#endif
