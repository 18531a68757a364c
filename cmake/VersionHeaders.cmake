# The release's version in the public headers, from the project's version
# (the one place it is written): PalvexVersion.h (PALVEX_VERSION_*), which
# Palvex.h includes, and IrModelVersion.h (ZENTOR_VERSION_*), which IrModel.h
# includes. Both are written into ZENTOR_VERSION_INCLUDE_DIR, on the include
# path of the core and of IrModel, and installed beside the headers that
# include them.
set(ZENTOR_VERSION_INCLUDE_DIR ${PROJECT_BINARY_DIR}/version_headers)

function(zentor_version_header file prefix)
  set(ZENTOR_VERSION_HEADER ${file})
  set(ZENTOR_VERSION_PREFIX ${prefix})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Version.h.in ${ZENTOR_VERSION_INCLUDE_DIR}/${file} @ONLY)
  install(FILES ${ZENTOR_VERSION_INCLUDE_DIR}/${file} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()

zentor_version_header(PalvexVersion.h PALVEX)
zentor_version_header(IrModelVersion.h ZENTOR)
