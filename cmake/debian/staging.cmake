# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the files installed for the Debian package, before
# they are packed: what a Debian package carries beyond what `cmake --install` puts in place.
#   - the manual pages compressed (gzip -9n: no name or time stamp in the file);
#   - usr/share/doc/pelmora/copyright, in Debian's machine-readable format;
#   - usr/share/doc/pelmora/changelog.Debian.gz, one entry for this version, signed by the
#     maintainer and dated SOURCE_DATE_EPOCH when that is set, else now;
#   - usr/share/doc/pelmora/changelog.gz, the upstream changelog: NEWS.md, what a script may
#     notice from one version to the next;
#   - the programs without the .comment and .note sections that strip leaves (as dh_strip does);
#   - lintian's overrides (cmake/debian/lintian-overrides, each with its reason).
# The variables come from CMakeLists.txt through CPackConfig.cmake.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(maintainer "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
if(NOT maintainer MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR
    "The package needs its maintainer as \"Name <address>\" (now \"${maintainer}\"): configure "
    "with -DPELMORA_MAINTAINER=\"Name <address>\", or set DEBFULLNAME and DEBEMAIL.")
endif()

find_program(GZIP gzip REQUIRED)
find_program(STRIP strip REQUIRED)
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_PELMORA_DOCDIR}")
if(NOT IS_DIRECTORY "${doc}")
  message(FATAL_ERROR "No documentation directory in the staged package: ${doc}")
endif()

file(GLOB pages "${root}/${CPACK_PELMORA_MANDIR}/man*/*.[0-9]")
foreach(page ${pages})
  execute_process(COMMAND "${GZIP}" -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(COPY_FILE "${CPACK_PELMORA_SOURCE_DIR}/cmake/debian/copyright" "${doc}/copyright")

set(DEB_VERSION "${CPACK_DEBIAN_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(VERSION_TEXT "${CPACK_PELMORA_VERSION_TEXT}")
set(MAINTAINER "${maintainer}")
string(TIMESTAMP DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${CPACK_PELMORA_SOURCE_DIR}/cmake/debian/changelog.in" "${doc}/changelog.Debian"
               @ONLY)
execute_process(COMMAND "${GZIP}" -9nf "${doc}/changelog.Debian" COMMAND_ERROR_IS_FATAL ANY)
file(COPY_FILE "${CPACK_PELMORA_SOURCE_DIR}/NEWS.md" "${doc}/changelog")
execute_process(COMMAND "${GZIP}" -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${doc}/copyright" "${doc}/changelog.Debian.gz" "${doc}/changelog.gz"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

file(GLOB programs "${root}/bin/*")
foreach(program ${programs})
  execute_process(COMMAND "${STRIP}" --remove-section=.comment --remove-section=.note "${program}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(overrides "${root}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CPACK_PELMORA_SOURCE_DIR}/cmake/debian/lintian-overrides" "${overrides}/pelmora")
file(CHMOD "${overrides}/pelmora" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
