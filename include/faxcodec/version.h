// SPDX-License-Identifier: MIT
/*
 * faxcodec's version. The top-level CMakeLists.txt reads these three numbers
 * and stops with an error when they differ from the project version, so the
 * header, the CMake package and the pkg-config files always agree. Valid C.
 */
#ifndef FAXCODEC_VERSION_H
#define FAXCODEC_VERSION_H

#define FAXCODEC_VERSION_MAJOR 0
#define FAXCODEC_VERSION_MINOR 2
#define FAXCODEC_VERSION_PATCH 0

/* "MAJOR.MINOR.PATCH" */
#define FAXCODEC_VERSION_STRING "0.2.0"

/* One number that compares in version order: 0.2.0 is 200, 1.10.3 is 11003. */
#define FAXCODEC_VERSION_NUMBER \
  (FAXCODEC_VERSION_MAJOR * 10000 + FAXCODEC_VERSION_MINOR * 100 + FAXCODEC_VERSION_PATCH)

#endif /* FAXCODEC_VERSION_H */
