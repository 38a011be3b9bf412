// The I2C bus to the notebook's embedded controller and the EC's interrupt line.
#ifndef XRV_PAL_I2C_H
#define XRV_PAL_I2C_H

#include "xrv_pal_api.h"

#include <stdint.h>

#include "xrv_pal_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_I2C_DEVICE "/dev/i2c-3"
#define XRV_PAL_I2C_GPIO_DEVICE "/dev/quor_gpio_ctl"
#define XRV_PAL_I2C_GPIO_REQUEST 0x40016702u
#define XRV_PAL_I2C_IRQ_GPIO 161u
#define XRV_PAL_I2C_MAIL_PORT 0xFFFF0010u
#define XRV_PAL_I2C_MAIL_PROTOCOL 2
#define XRV_PAL_I2C_MAX_LEN 5121u
#define XRV_PAL_I2C_READ_CHUNK 2048u
#define XRV_PAL_I2C_MAIL_BUF 272u

typedef struct {
  uint32_t i2c_controller_mode;  // 0 slave, 1 master
  uint32_t i2c_bit_rate;         // 0 100 kbit/s, 1 400 kbit/s, 2 3.4 Mbit/s
  uint16_t i2c_slave_address;
  uint32_t i2c_address_width;  // 0 7-bit, 1 10-bit
} xrv_pal_i2c_cfg;

// Called with 0 (line low, asserted) once per interrupt message, on "i2c_irq_th".
typedef void (*xrv_pal_i2c_irq_cb_t)(uint32_t level);

typedef struct {
  int32_t i2c_fd;
  xrv_pal_thread_t* irq_thread;
  int32_t mail_fd;
  xrv_pal_i2c_cfg cfg;
  xrv_pal_i2c_irq_cb_t cb;
  void* irq_state;  // the interrupt thread's own record
} xrv_pal_i2c_handle;

XRV_PAL_API xrv_pal_i2c_handle* xrv_pal_i2c_open(const xrv_pal_i2c_cfg* cfg, xrv_pal_i2c_irq_cb_t cb);
XRV_PAL_API int32_t xrv_pal_i2c_readBuff(xrv_pal_i2c_handle* handle, uint8_t* buf, uint32_t len);
XRV_PAL_API int32_t xrv_pal_i2c_writeBuff(xrv_pal_i2c_handle* handle, const uint8_t* buf, uint32_t len);
XRV_PAL_API int32_t xrv_pal_i2c_close(xrv_pal_i2c_handle* handle);
XRV_PAL_API int32_t xrv_pal_i2c_mail_create(int32_t* fd_out);
XRV_PAL_API int32_t set_i2c_irq_gpio_to_input(void);

#ifdef __cplusplus
}
#endif

#endif
