# Installation and packages: cpack -G ZIP for Windows, cpack -G DEB elsewhere. Included by
# CMakeLists.txt once the two programs are defined.
if(WIN32)
  # cpack -G ZIP: the two programs, the sample configuration, and the manual pages as text
  # (formatted here by groff, with CR LF line ends for Windows editors).
  set(MANUALS pelmora.1 pelmora-adf.1 pelmora.cfg.5)
  set(MANUAL_TEXTS "")
  foreach(page ${MANUALS})
    set(text ${CMAKE_BINARY_DIR}/manuals/${page}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/manuals
      COMMAND sh -c "groff -man -Tascii -P-cbu '${CMAKE_SOURCE_DIR}/docs/${page}' | sed 's/$/\r/' > '${text}'"
      DEPENDS ${CMAKE_SOURCE_DIR}/docs/${page} VERBATIM)
    list(APPEND MANUAL_TEXTS ${text})
  endforeach()
  add_custom_target(manual_texts ALL DEPENDS ${MANUAL_TEXTS})
  install(TARGETS pelmora pelmora-adf RUNTIME DESTINATION .)
  install(FILES ${MANUAL_TEXTS} DESTINATION manuals)
  install(FILES README.md NEWS.md docs/windows.md docs/pelmora.cfg.sample docs/exit-codes.txt
          DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME pelmora)
  set(CPACK_PACKAGE_VERSION ${PELMORA_VERSION_TEXT})
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
else()
  install(TARGETS pelmora pelmora-adf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES docs/pelmora.1 docs/pelmora-adf.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES docs/pelmora.cfg.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
  install(FILES README.md NEWS.md docs/pelmora.cfg.sample docs/exit-codes.txt
                docs/area-tools.md docs/configuration.md docs/files.md docs/mail.md docs/tic-tools.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES docs/logrotate.example docs/pelmora-nightly.service docs/pelmora-nightly.timer
                docs/pelmora-failure-mail@.service
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  # cpack -G DEB from a Release build (scripts/package-test builds and tries it). The package
  # names its maintainer, the one who builds it: PELMORA_MAINTAINER, "Name <address>", by default
  # from DEBFULLNAME and DEBEMAIL as Debian's tools take it. Packaging stops without one.
  set(PELMORA_MAINTAINER "" CACHE STRING
      "Maintainer of the Debian package, \"Name <address>\" (default: DEBFULLNAME <DEBEMAIL>)")
  set(PELMORA_DEBIAN_REVISION "1" CACHE STRING "Debian revision of the package")
  set(maintainer "${PELMORA_MAINTAINER}")
  if(maintainer STREQUAL "" AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
    if(NOT "$ENV{DEBFULLNAME}" STREQUAL "")
      set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
    else()
      set(maintainer "$ENV{DEBEMAIL}")
    endif()
  endif()
  set(CPACK_PACKAGE_NAME pelmora)
  set(CPACK_PACKAGE_VERSION ${PELMORA_PACKAGE_VERSION})
  set(CPACK_PACKAGE_CONTACT "${maintainer}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FidoNet tools for D'Bridge systems")
  # Lines of at most 80 columns, as the package tools show them.
  set(CPACK_PACKAGE_DESCRIPTION
      "Pelmora works on the files of a D'Bridge FidoNet system from cron: it writes\n\
the area lists (AREAS.BBS, echo list, purge list) from DBRIDGE.ADF, turns\n\
automatically added areas into passthrough areas, exchanges mail packets with\n\
an uplink, and checks and repairs TIC files.")
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PELMORA_PACKAGE_VERSION})
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${PELMORA_DEBIAN_REVISION})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
  # Before the files are packed (cmake/debian/staging.cmake): the manual pages compressed, the
  # copyright file and changelog.Debian.gz added, and the maintainer checked.
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian/staging.cmake)
  set(CPACK_PELMORA_SOURCE_DIR ${CMAKE_SOURCE_DIR})
  set(CPACK_PELMORA_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_PELMORA_MANDIR ${CMAKE_INSTALL_MANDIR})
  set(CPACK_PELMORA_VERSION_TEXT ${PELMORA_VERSION_TEXT})
  include(CPack)
endif()
