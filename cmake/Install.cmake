# Installing: `cmake --install build --prefix PREFIX` (DESTDIR honoured) puts the
# programs in PREFIX/bin, the manual pages in PREFIX/share/man/man1 and the
# documents in PREFIX/share/doc/tuckmolt; `cpack -G DEB` in the build folder
# makes a Debian package of the same with prefix /usr.
include(GNUInstallDirs)

# tuck starts the interpreter from its own folder and the interpreter finds the
# archivers along PATH or beside itself, so they all go into one folder; the
# self-extracting stub is carried inside lharc.
set(installed_programs tuck molt command pkunzip pkzip arce lharc)
install(TARGETS ${installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The other ARC extractors are arce under their own names: relative links.
set(arc_links pkunpak pkunarc pak)
set(link_out ${CMAKE_BINARY_DIR}/links)
file(MAKE_DIRECTORY ${link_out})
foreach(link ${arc_links})
  file(CREATE_LINK arce ${link_out}/${link} SYMBOLIC)
  install(PROGRAMS ${link_out}/${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# Manual pages, compressed as Debian ships them; the ARC extractors share one.
set(man_pages tuck molt command pkunzip pkzip arce lharc)
set(man_links pkunpak pkunarc pak)
set(man_out ${CMAKE_BINARY_DIR}/man/man1)
file(MAKE_DIRECTORY ${man_out})
find_program(GZIP_PROGRAM gzip REQUIRED)
set(man_files)
foreach(page ${man_pages})
  set(src ${CMAKE_SOURCE_DIR}/man/${page}.1)
  add_custom_command(OUTPUT ${man_out}/${page}.1.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${src} ${man_out}/${page}.1
                     COMMAND ${GZIP_PROGRAM} -9 -n -f ${man_out}/${page}.1
                     DEPENDS ${src} VERBATIM)
  list(APPEND man_files ${man_out}/${page}.1.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_files})
foreach(page ${man_links})
  file(CREATE_LINK arce.1.gz ${man_out}/${page}.1.gz SYMBOLIC)
  list(APPEND man_files ${man_out}/${page}.1.gz)
endforeach()
install(FILES ${man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian wants a native package's changelog compressed beside its copyright.
# Its version is the project's.
set(changelog ${CMAKE_BINARY_DIR}/doc/changelog.txt)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${changelog} @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -E copy ${changelog} ${CMAKE_BINARY_DIR}/doc/changelog
                   COMMAND ${GZIP_PROGRAM} -9 -n -f ${CMAKE_BINARY_DIR}/doc/changelog
                   DEPENDS ${changelog} VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/copyright
              ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package.
set(CPACK_PACKAGE_NAME tuckmolt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tuckmolt maintainers <maintainers@tuckmolt.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "re-pack and convert DOS archive collections (ZIP, ARC, PAK to ZIP and LZH)")
# Debian's control file wants description lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "tuck re-packs every ZIP or ARC archive of a directory at maximal\n\
compression and puts the new archive in place when it is smaller; molt\n\
converts ARC, PAK and ZIP archives into LZH archives, optionally\n\
self-extracting. Both run on a small DOS platform of their own (drive\n\
letters, 8.3 names) and come with the archivers they drive: pkunzip,\n\
pkzip, arce, pkunpak, pkunarc, pak, lharc and a command interpreter.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the libraries the programs link (libdeflate, zlib, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
