/* The C interface of libkiravo_bridge, the Kiravo camera library. */
#ifndef KIRAVO_BRIDGE_H
#define KIRAVO_BRIDGE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIRAVO_BRIDGE_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
}
#endif

#endif
