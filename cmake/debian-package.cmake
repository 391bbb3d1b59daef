# The Debian package: `cpack -G DEB` in a build folder makes aimkit_VERSION_amd64.deb
# and aimkit-dbgsym_VERSION_amd64.ddeb (scripts/package-deb builds it, checks it
# with lintian, installs it, tries it and removes it). Besides the programs it
# installs their manual pages (aimkit.1 made from the built aimkit's own help),
# the bash completion of aimkit, the copyright file and the changelog.
find_program(AIMKIT_GZIP gzip REQUIRED)
find_program(AIMKIT_PYTHON3 python3 REQUIRED)
set(AIMKIT_DEB_DIR ${CMAKE_BINARY_DIR}/debian)
set(AIMKIT_MAN_DIR ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${AIMKIT_DEB_DIR} ${AIMKIT_MAN_DIR})

# Manual pages, compressed as Debian keeps them (gzip -9n: no name, no time).
# (In a sanitizer build the program's exit at the end of its help is not
# where leaks are looked for; the unit tests do that.)
add_custom_command(OUTPUT ${AIMKIT_MAN_DIR}/aimkit.1
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${AIMKIT_PYTHON3} ${CMAKE_SOURCE_DIR}/install/man/make-aimkit-page $<TARGET_FILE:aimkit>
        ${CMAKE_SOURCE_DIR}/install/man/aimkit.1.in ${AIMKIT_MAN_DIR}/aimkit.1 ${PROJECT_VERSION}
    DEPENDS aimkit ${CMAKE_SOURCE_DIR}/install/man/make-aimkit-page
        ${CMAKE_SOURCE_DIR}/install/man/aimkit.1.in
    COMMENT "Writing aimkit.1 from aimkit's help")
set(AIMKIT_MAN_PAGES aimkit shellscout skygen)
if(AIMKIT_GUI)
    list(APPEND AIMKIT_MAN_PAGES skyaim axisaim driftaim)
endif()
set(AIMKIT_MAN_GZ)
foreach(page ${AIMKIT_MAN_PAGES})
    if(page STREQUAL aimkit)
        set(source ${AIMKIT_MAN_DIR}/aimkit.1)
    else()
        set(source ${CMAKE_SOURCE_DIR}/install/man/${page}.1)
    endif()
    add_custom_command(OUTPUT ${AIMKIT_MAN_DIR}/${page}.1.gz
        COMMAND ${AIMKIT_GZIP} -9n -c ${source} > ${AIMKIT_MAN_DIR}/${page}.1.gz
        DEPENDS ${source})
    list(APPEND AIMKIT_MAN_GZ ${AIMKIT_MAN_DIR}/${page}.1.gz)
endforeach()

# The changelog; its newest entry gives the package's version, whose upstream
# part must be the project's.
file(STRINGS ${CMAKE_SOURCE_DIR}/install/debian/changelog AIMKIT_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT AIMKIT_CHANGELOG_TOP MATCHES "^aimkit \\(([^)-]+)-([^)]+)\\)")
    message(FATAL_ERROR "install/debian/changelog: the first line names no version: ${AIMKIT_CHANGELOG_TOP}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(WARNING "install/debian/changelog: its newest entry is ${CMAKE_MATCH_1}, the project "
        "${PROJECT_VERSION}; add an entry for ${PROJECT_VERSION}")
endif()
set(AIMKIT_DEBIAN_REVISION ${CMAKE_MATCH_2})
add_custom_command(OUTPUT ${AIMKIT_DEB_DIR}/changelog.Debian.gz
    COMMAND ${AIMKIT_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/install/debian/changelog
        > ${AIMKIT_DEB_DIR}/changelog.Debian.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/install/debian/changelog)

# The copyright file, machine-readable: its format line as the copyright
# files of the Debian packages linked here state it.
set(AIMKIT_COPYRIGHT_FORMAT "")
foreach(package libjpeg62-turbo libastrometry0 libqt6core6 dpkg)
    if(NOT AIMKIT_COPYRIGHT_FORMAT AND EXISTS /usr/share/doc/${package}/copyright)
        file(STRINGS /usr/share/doc/${package}/copyright AIMKIT_COPYRIGHT_FORMAT LIMIT_COUNT 1
            REGEX "^Format: [a-z]+://[^ ]+/copyright-format/1\\.0/?$")
    endif()
endforeach()
if(NOT AIMKIT_COPYRIGHT_FORMAT)
    message(WARNING "No installed copyright file states the machine-readable format's "
        "address; the package's copyright file goes without its Format line")
endif()
configure_file(${CMAKE_SOURCE_DIR}/install/debian/copyright.in ${AIMKIT_DEB_DIR}/copyright @ONLY)

add_custom_target(debian_files ALL DEPENDS ${AIMKIT_MAN_GZ} ${AIMKIT_DEB_DIR}/changelog.Debian.gz)
install(FILES ${AIMKIT_MAN_GZ} DESTINATION share/man/man1)
install(FILES ${AIMKIT_DEB_DIR}/copyright ${AIMKIT_DEB_DIR}/changelog.Debian.gz
    DESTINATION share/doc/aimkit)
install(FILES ${CMAKE_SOURCE_DIR}/install/bash-completion/aimkit
    DESTINATION share/bash-completion/completions)
install(FILES ${CMAKE_SOURCE_DIR}/install/debian/lintian-overrides
    DESTINATION share/lintian/overrides RENAME aimkit)

set(CPACK_PACKAGE_NAME aimkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${AIMKIT_DEBIAN_REVISION})
set(CPACK_PACKAGE_CONTACT "aimkit maintainers <aimkit@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "plate-solving tools for pointing, polar alignment and tracking drift")
# The extended description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "aimkit solves JPEG pictures of the night sky with astrometry.net and turns
the solution into what an astro-photographer needs at the mount:

  - skyaim: where a picture points (right ascension, declination and field
    rotation, in J2000 or of date); it also edits the lens presets that
    every tool shares;
  - axisaim: polar alignment of an equatorial mount from one picture or
    two, then a new reading after each adjustment, live from the folder
    the camera writes into, with the advice in plain words;
  - driftaim: the drift table of a tracking series, its drift rates and the
    error of the mount's axis;
  - aimkit: every reading from the command line, for headless rigs and
    scripts;
  - skygen: sky pictures rendered for a known pointing, to practise without
    a clear night.

'aimkit setup' makes the solver folder the tools expect on top of
astrometry.net and its Tycho-2 index files.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The shared libraries the programs link (libjpeg, cfitsio's libcfitsio10,
# libraw's libraw20, Qt) become dependencies through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs stripped, their debug symbols in aimkit-dbgsym.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "astrometry.net, astrometry-data-tycho2-10-19-littleendian, libimage-exiftool-perl")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, indi-bin")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
