# What every cross build of the core shares (the FMU's platform binaries,
# the Python extension for aarch64), included by their CMakeLists.txt after
# the core's source lists (ZENTOR_FMU_SOURCE_LISTS, written by the main
# build): this processor's kernel tables as `level_sources` and `level_definitions`,
# and the compile settings of the main build. Every product, quotient and
# sum is rounded on its own, here as there: no contraction into fused
# multiply-add (base ARMv8 has it and GCC contracts by default), never
# -ffast-math.
include(${ZENTOR_PROJECT_DIR}/Y16_640X512/Palvex/core/arch/levels.cmake)
palvex_level_units(level_sources core/wide/table.hpp palvex_table)
palvex_level_definitions(level_definitions)

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
# PALVEX_CONTRACTION_OFF tells the core that -ffp-contract=off is in force.
add_compile_options(-Wall -Wextra -ffp-contract=off -DPALVEX_CONTRACTION_OFF -fno-fast-math)
