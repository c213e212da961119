# Install rules and the Debian package: the two binaries, their manual pages
# and the README. `cmake --install` and `cpack -G DEB` both use these rules.

include(GNUInstallDirs)

install(TARGETS tarvinex tarvinex-list RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian ships manual pages compressed; -n keeps the name and time out of the
# archive, so that a rebuild gives the same bytes.
set(TARVINEX_MANUAL_PAGES tarvinex.1 tarvinex-list.1)
find_program(TARVINEX_GZIP gzip)
set(TARVINEX_INSTALLED_PAGES)
foreach(page ${TARVINEX_MANUAL_PAGES})
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  if(TARVINEX_GZIP)
    set(copy ${PROJECT_BINARY_DIR}/man/${page})
    add_custom_command(
      OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${TARVINEX_GZIP} -9nf ${copy}
      DEPENDS ${source}
      VERBATIM)
    list(APPEND TARVINEX_INSTALLED_PAGES ${copy}.gz)
  else()
    list(APPEND TARVINEX_INSTALLED_PAGES ${source})
  endif()
endforeach()
add_custom_target(tarvinex_manual ALL DEPENDS ${TARVINEX_INSTALLED_PAGES})
install(FILES ${TARVINEX_INSTALLED_PAGES}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(EXISTS ${PROJECT_SOURCE_DIR}/README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(TARVINEX_PACKAGE_CONTACT
    "Tarvinex maintainers <maintainers@tarvinex.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvinex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TARVINEX_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "compare two list files of a disk: new, missing, same and changed files")
string(
  CONCAT CPACK_PACKAGE_DESCRIPTION
    "Tarvinex compares two list files, text listings of an older and a newer\n"
    "state of a disk, and sorts the files they name into four reports: new,\n"
    "missing, same and changed. tarvinex-list writes such list files of a\n"
    "directory tree.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies come from the binaries themselves where the
# Debian tool for it is at hand.
find_program(TARVINEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TARVINEX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
