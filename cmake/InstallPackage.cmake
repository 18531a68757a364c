# zentor_install_package(<Name>): installs the CMake package <Name> of this
# project: the exported targets of the export set <Name>Targets (namespace
# <Name>::), <Name>Config.cmake from cmake/<Name>Config.cmake.in, and a
# version file (same major version compatible), under lib/cmake/<Name>.
#
# zentor_install_pkgconfig(<name>): configures cmake/<name>.pc.in with the
# caller's variables into <name>${ZENTOR_BUILD_SUFFIX}.pc and installs it
# under lib/pkgconfig. Every .pc file finds the prefix from its own place
# (${pcfiledir}), however many levels the library directory has
# (lib/x86_64-linux-gnu on Debian), so an installed tree may be moved and a
# DESTDIR staging tree is usable as it stands:
#   @ZENTOR_PC_TO_PREFIX@       from lib/pkgconfig up to the prefix (../.., ../../..)
#   @ZENTOR_PC_LIBDIR@          the library directory below the prefix
#   @ZENTOR_PC_INCLUDEDIR@      the header directory below the prefix
#
# ZENTOR_BUILD_SUFFIX: what a debug build adds to the names it installs
# (CMAKE_DEBUG_POSTFIX: libZentord.so.1, zentord.pc), empty for any other
# build, so installing both builds into one prefix keeps each.
include(CMakePackageConfigHelpers)

if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(ZENTOR_BUILD_SUFFIX ${CMAKE_DEBUG_POSTFIX})
else()
  set(ZENTOR_BUILD_SUFFIX "")
endif()

function(zentor_install_package name)
  set(dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  install(EXPORT ${name}Targets NAMESPACE ${name}:: DESTINATION ${dir})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/${name}Config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
    INSTALL_DESTINATION ${dir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
    DESTINATION ${dir})
endfunction()

function(zentor_install_pkgconfig zentor_pc_template_name)
  # Relative paths without a trailing slash, so that no "//" appears in what
  # pkg-config prints.
  file(RELATIVE_PATH ZENTOR_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  file(RELATIVE_PATH ZENTOR_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
  file(RELATIVE_PATH ZENTOR_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
  foreach(zentor_pc_path ZENTOR_PC_TO_PREFIX ZENTOR_PC_LIBDIR ZENTOR_PC_INCLUDEDIR)
    string(REGEX REPLACE "/+$" "" ${zentor_pc_path} "${${zentor_pc_path}}")
  endforeach()
  set(zentor_pc_output ${CMAKE_CURRENT_BINARY_DIR}/${zentor_pc_template_name}${ZENTOR_BUILD_SUFFIX}.pc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${zentor_pc_template_name}.pc.in ${zentor_pc_output} @ONLY)
  install(FILES ${zentor_pc_output} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
