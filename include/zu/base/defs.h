#ifndef ZU_BASE_DEFS_H
#define ZU_BASE_DEFS_H

// Symbols of the two shared libraries are hidden unless marked; ELF uses the
// same attribute when building and when using a library.
#define ZU_EXPORT __attribute__((visibility("default")))
#define ZU_BASE_API ZU_EXPORT
#define ZU_NET_API ZU_EXPORT

#endif
