// <immintrin.h> for the AVX-512 sources. GCC 12.2's AVX-512 intrinsic
// headers initialise their "undefined" vectors from themselves
// (`__m512 __Y = __Y;`), which -Wall reports at every inlined use (GCC bug
// 105593, fixed in later releases); the generated code is not affected.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>
