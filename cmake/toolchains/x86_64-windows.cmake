# 64-bit Windows with Debian's mingw-w64 toolchain (POSIX threads variant).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# GCC for 64-bit Windows keeps the stack aligned to 16 bytes only, yet emits
# aligned moves (vmovaps, vmovdqa64, ...) for 32- and 64-byte values it
# places on the stack, which fault when the slot is not so aligned. The
# assembler writes every aligned vector move as its unaligned form, which
# costs nothing on aligned data: no vector move can fault on alignment.
# As in every build of the project, products and sums are never contracted
# into fused multiply-add.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move -ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move -ffp-contract=off")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
