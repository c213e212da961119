# Install rules and the Debian package: the two binaries, their manual pages,
# the README with its docs/ pages and the licence. `cmake --install` and
# `cpack -G DEB` both use these rules; the package's binaries are stripped,
# and `cmake --install --strip` strips an installed copy the same way.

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
# The README links to the pages of docs/, which keep their place beside it.
install(
  DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING
  PATTERN "*.md")
# Debian keeps a package's licence as share/doc/PACKAGE/copyright.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME copyright)

# The project has no mail address of its own: the reserved .invalid domain
# keeps mail from reaching anyone else. Whoever ships the package names
# themselves here.
set(TARVINEX_PACKAGE_MAINTAINER
    "The Tarvinex authors <authors@tarvinex.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

# The package is native to the project, so Debian looks for its changelog as
# share/doc/PACKAGE/changelog.gz in the Debian changelog format: one entry for
# this version. Its date is that of the last commit (or SOURCE_DATE_EPOCH),
# so that the same sources give the same package bytes.
if(TARVINEX_GZIP)
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    find_package(Git QUIET)
    if(GIT_FOUND)
      execute_process(
        COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE commit_time
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET)
    endif()
    if(commit_time)
      set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
    endif()
  endif()
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(changelog ${PROJECT_BINARY_DIR}/debian/changelog)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/debian)
  file(
    WRITE ${changelog}
    "tarvinex (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Version ${PROJECT_VERSION} of tarvinex and tarvinex-list.\n\n"
    " -- ${TARVINEX_PACKAGE_MAINTAINER}  ${changelog_date}\n")
  execute_process(COMMAND ${TARVINEX_GZIP} -9nf ${changelog})
  install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_build.cmake)
set(CPACK_PACKAGE_NAME tarvinex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TARVINEX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_VENDOR "The Tarvinex authors")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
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
