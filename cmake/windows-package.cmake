# The Windows zip: the programs, a README for Windows users and the licence
# texts of what is linked into them (libjpeg-turbo, cfitsio with zlib, LibRaw,
# the GCC and mingw-w64 runtimes). `cmake --build BUILD --target windows_zip`. skygen.exe builds but
# is left out: its catalogue queries need astrometry.net's query-starkd, which
# on Windows lives inside the Cygwin folder.
set(AIMKIT_ZIP_NAME aimkit-${PROJECT_VERSION}-windows-x64)
set(AIMKIT_ZIP_DIR ${CMAKE_BINARY_DIR}/${AIMKIT_ZIP_NAME})
set(AIMKIT_LICENCE_SOURCES
    "${AIMKIT_DEPS_PREFIX}/licenses/libjpeg-turbo/LICENSE.md=libjpeg-turbo-LICENSE.md"
    "${AIMKIT_DEPS_PREFIX}/licenses/libjpeg-turbo/README.ijg=libjpeg-turbo-README.ijg"
    "${AIMKIT_DEPS_PREFIX}/licenses/erfa/LICENSE=erfa-LICENSE.txt"
    "/usr/share/doc/gcc-mingw-w64-base/copyright=gcc-runtime-copyright.txt"
    "/usr/share/doc/mingw-w64-common/copyright=mingw-w64-runtime-copyright.txt")
if(CFITSIO_FOUND)
    list(APPEND AIMKIT_LICENCE_SOURCES
        "${AIMKIT_DEPS_PREFIX}/licenses/cfitsio/License.txt=cfitsio-License.txt"
        "/usr/share/doc/libz-mingw-w64-dev/copyright=zlib-copyright.txt")
endif()
if(LIBRAW_FOUND)
    list(APPEND AIMKIT_LICENCE_SOURCES
        "${AIMKIT_DEPS_PREFIX}/licenses/libraw/COPYRIGHT=LibRaw-COPYRIGHT.txt"
        "${AIMKIT_DEPS_PREFIX}/licenses/libraw/LICENSE.CDDL=LibRaw-LICENSE.CDDL.txt"
        "${AIMKIT_DEPS_PREFIX}/licenses/libraw/LICENSE.LGPL=LibRaw-LICENSE.LGPL.txt")
endif()
# The project's own licence, and those of what the windows and the mount link
# bring in: Qt (its licences and Debian's record of its third-party parts),
# INDI's client library and its zlib.
list(APPEND AIMKIT_LICENCE_SOURCES "${CMAKE_SOURCE_DIR}/COPYING=aimkit-COPYING.txt")
if(AIMKIT_GUI AND AIMKIT_QT_PREFIX)
    file(GLOB AIMKIT_QT_LICENCES ${AIMKIT_QT_PREFIX}/licenses/qt/*.txt)
    foreach(licence ${AIMKIT_QT_LICENCES})
        get_filename_component(name ${licence} NAME)
        list(APPEND AIMKIT_LICENCE_SOURCES "${licence}=Qt-${name}")
    endforeach()
endif()
if(INDICLIENT_LIBRARY)
    list(APPEND AIMKIT_LICENCE_SOURCES
        "${AIMKIT_DEPS_PREFIX}/licenses/indi/COPYING.LGPL=indi-COPYING.LGPL.txt"
        "${AIMKIT_DEPS_PREFIX}/licenses/indi/COPYING.BSD=indi-COPYING.BSD.txt"
        "${AIMKIT_DEPS_PREFIX}/licenses/indi/COPYRIGHT=indi-COPYRIGHT.txt"
        "${AIMKIT_DEPS_PREFIX}/licenses/zlib/LICENSE=zlib-LICENSE.txt")
endif()
set(AIMKIT_LICENCE_COMMANDS)
foreach(pair ${AIMKIT_LICENCE_SOURCES})
    string(REPLACE "=" ";" parts ${pair})
    list(GET parts 0 from)
    list(GET parts 1 to)
    list(APPEND AIMKIT_LICENCE_COMMANDS
        COMMAND ${CMAKE_COMMAND} -E copy ${from} ${AIMKIT_ZIP_DIR}/licences/${to})
endforeach()
# The README says which picture formats this build reads.
if(CFITSIO_FOUND AND LIBRAW_FOUND)
    set(AIMKIT_FORMATS_TEXT "This build reads JPEG pictures, FITS pictures (.fits\n.fit .fts) and camera RAW files (.cr2 .cr3 .nef .arw .orf .raf .rw2 .dng\n.pef), as the Linux build does.")
else()
    set(AIMKIT_FORMATS_TEXT "This build reads JPEG pictures only. FITS and camera RAW\npictures are read by the Linux build; here aimkit.exe refuses them with\n\"FITS pictures are not read by this build\" (or camera RAW). Save them as\nJPEG to use them here.")
endif()
# and which programs it holds.
if(AIMKIT_GUI)
    set(AIMKIT_WINDOWS_TEXT "  skyaim.exe      where one picture points; the lens presets every tool shares\n  axisaim.exe     polar alignment, from one picture or two, live from the\n                  camera's folder\n  driftaim.exe    the drift of a tracking series: the drift table and rates\n")
else()
    set(AIMKIT_WINDOWS_TEXT "")
endif()
configure_file(${CMAKE_SOURCE_DIR}/install/windows/README-Windows.txt
    ${CMAKE_BINARY_DIR}/README-Windows.txt @ONLY)
# The windows beside aimkit.exe, when this build has them.
set(AIMKIT_ZIP_PROGRAMS aimkit shellscout)
if(AIMKIT_GUI)
    list(APPEND AIMKIT_ZIP_PROGRAMS skyaim axisaim driftaim)
endif()
set(AIMKIT_ZIP_PROGRAM_FILES)
set(AIMKIT_ZIP_STRIPPED)
foreach(program ${AIMKIT_ZIP_PROGRAMS})
    list(APPEND AIMKIT_ZIP_PROGRAM_FILES $<TARGET_FILE:${program}>)
    list(APPEND AIMKIT_ZIP_STRIPPED ${AIMKIT_ZIP_DIR}/$<TARGET_FILE_NAME:${program}>)
endforeach()
add_custom_target(windows_zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${AIMKIT_ZIP_DIR} ${AIMKIT_ZIP_DIR}.zip
    COMMAND ${CMAKE_COMMAND} -E make_directory ${AIMKIT_ZIP_DIR}/licences
    COMMAND ${CMAKE_COMMAND} -E copy ${AIMKIT_ZIP_PROGRAM_FILES} ${AIMKIT_ZIP_DIR}/
    # Shipped without their symbol tables (a window is half its size then).
    COMMAND ${CMAKE_STRIP} --strip-all ${AIMKIT_ZIP_STRIPPED}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/README-Windows.txt
        ${AIMKIT_ZIP_DIR}/README.txt
    ${AIMKIT_LICENCE_COMMANDS}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${AIMKIT_ZIP_NAME}.zip --format=zip ${AIMKIT_ZIP_NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DEPENDS ${AIMKIT_ZIP_PROGRAMS}
    VERBATIM)

# The installer (NSIS, Debian's nsis): the zip's folder into Program Files,
# with Start-menu entries and an uninstaller (install/windows/aimkit.nsi).
# `cmake --build BUILD --target windows_installer` makes aimkit-setup.exe.
find_program(MAKENSIS_PROGRAM makensis)
if(MAKENSIS_PROGRAM)
    if(AIMKIT_GUI)
        set(AIMKIT_NSIS_WINDOWS -DWINDOWS)
    endif()
    add_custom_target(windows_installer
        COMMAND ${MAKENSIS_PROGRAM} -V2 -DVERSION=${PROJECT_VERSION} -DSOURCE=${AIMKIT_ZIP_DIR}
            ${AIMKIT_NSIS_WINDOWS}
            -DOUTFILE=${CMAKE_BINARY_DIR}/aimkit-setup.exe ${CMAKE_SOURCE_DIR}/install/windows/aimkit.nsi
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        VERBATIM)
    add_dependencies(windows_installer windows_zip)
endif()
