# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -DLIBDIR=... -DINCLUDEDIR=...
#       -DDOCDIR=... -DVERSION=... -DSOVERSION=... [-DREADELF=...] -P install.cmake
# Installs the build tree into a staging folder and renames it to PREFIX, so the consumers use a
# tree that was installed for another place. Then checks that the package is complete and that no
# installed text file names the build or source tree.
file(REMOVE_RECURSE ${PREFIX} ${PREFIX}.staging)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}.staging
  COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${PREFIX}.staging ${PREFIX})

set(expected
  ${INCLUDEDIR}/kelna/so3.hpp ${INCLUDEDIR}/kelna/se3.hpp ${INCLUDEDIR}/kelna/s2.hpp
  ${INCLUDEDIR}/kelna/so3d.hpp ${INCLUDEDIR}/kelna/se3d.hpp ${INCLUDEDIR}/kelna/s2d.hpp
  ${INCLUDEDIR}/kelna/logging.hpp ${INCLUDEDIR}/kelna/export.hpp ${INCLUDEDIR}/kelna/abi.hpp
  ${LIBDIR}/libkelna.so ${LIBDIR}/libkelna.so.${SOVERSION} ${LIBDIR}/libkelna.so.${VERSION}
  ${LIBDIR}/cmake/kelna/kelnaConfig.cmake ${LIBDIR}/cmake/kelna/kelnaConfigVersion.cmake
  ${LIBDIR}/cmake/kelna/kelnaTargets.cmake ${LIBDIR}/pkgconfig/kelna.pc ${DOCDIR}/LICENSE)
foreach(file IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${file})
    message(SEND_ERROR "not installed: ${file}")
  endif()
endforeach()

if(READELF)
  execute_process(COMMAND ${READELF} -d ${PREFIX}/${LIBDIR}/libkelna.so.${VERSION}
    OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
  if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libkelna\\.so\\.${SOVERSION}\\]")
    message(SEND_ERROR "the library's SONAME is not libkelna.so.${SOVERSION}:\n${dynamic}")
  endif()
endif()

file(GLOB_RECURSE text_files ${PREFIX}/*.cmake ${PREFIX}/*.pc ${PREFIX}/*.hpp)
foreach(file IN LISTS text_files)
  file(READ ${file} content)
  foreach(tree IN ITEMS ${BUILD_DIR} ${SOURCE_DIR})
    string(FIND "${content}" "${tree}" at)
    if(NOT at EQUAL -1)
      message(SEND_ERROR "${file} names ${tree}: the installed tree could not be moved")
    endif()
  endforeach()
endforeach()
