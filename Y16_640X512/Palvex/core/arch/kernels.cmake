# Included by the Palvex CMakeLists before palvex_core is defined: the kernel
# tables and their dispatch (portable), and the per-ISA kernels, which the
# including file compiles with the matching -m flags.
list(APPEND PALVEX_CORE_SOURCES core/kernels.cpp)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(PALVEX_AVX2_SOURCES core/arch/x86/kernels_avx2.cpp)
  set(PALVEX_AVX512_SOURCES core/arch/x86/kernels_avx512.cpp)
  set_source_files_properties(core/kernels.cpp PROPERTIES
    COMPILE_DEFINITIONS "PALVEX_HAVE_AVX2=1;PALVEX_HAVE_AVX512=1")
endif()
