# The Windows zip: the programs, a README for Windows users and the licence
# texts of what is linked into them (libjpeg-turbo, the GCC and mingw-w64
# runtimes). `cmake --build BUILD --target windows_zip`. skygen.exe builds but
# is left out: its catalogue queries need astrometry.net's query-starkd, which
# on Windows lives inside the Cygwin folder.
set(AIMKIT_ZIP_NAME aimkit-${PROJECT_VERSION}-windows-x64)
set(AIMKIT_ZIP_DIR ${CMAKE_BINARY_DIR}/${AIMKIT_ZIP_NAME})
set(AIMKIT_LICENCE_SOURCES
    "${AIMKIT_DEPS_PREFIX}/licenses/libjpeg-turbo/LICENSE.md=libjpeg-turbo-LICENSE.md"
    "${AIMKIT_DEPS_PREFIX}/licenses/libjpeg-turbo/README.ijg=libjpeg-turbo-README.ijg"
    "/usr/share/doc/gcc-mingw-w64-base/copyright=gcc-runtime-copyright.txt"
    "/usr/share/doc/mingw-w64-common/copyright=mingw-w64-runtime-copyright.txt")
set(AIMKIT_LICENCE_COMMANDS)
foreach(pair ${AIMKIT_LICENCE_SOURCES})
    string(REPLACE "=" ";" parts ${pair})
    list(GET parts 0 from)
    list(GET parts 1 to)
    list(APPEND AIMKIT_LICENCE_COMMANDS
        COMMAND ${CMAKE_COMMAND} -E copy ${from} ${AIMKIT_ZIP_DIR}/licences/${to})
endforeach()
# The README says which picture formats this build reads.
set(AIMKIT_FORMATS_TEXT "This build reads JPEG pictures")
if(CFITSIO_FOUND)
    string(APPEND AIMKIT_FORMATS_TEXT ", FITS pictures (.fits .fit .fts)")
endif()
if(LIBRAW_FOUND)
    string(APPEND AIMKIT_FORMATS_TEXT ", camera RAW files")
endif()
if(NOT CFITSIO_FOUND OR NOT LIBRAW_FOUND)
    string(APPEND AIMKIT_FORMATS_TEXT " only. FITS and camera RAW pictures are read by\nthe Linux build; here aimkit.exe refuses them with \"FITS pictures are\nnot read by this build\" (or camera RAW). Save them as JPEG to use them here.")
else()
    string(APPEND AIMKIT_FORMATS_TEXT ".")
endif()
configure_file(${CMAKE_SOURCE_DIR}/install/windows/README-Windows.txt
    ${CMAKE_BINARY_DIR}/README-Windows.txt @ONLY)
add_custom_target(windows_zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${AIMKIT_ZIP_DIR} ${AIMKIT_ZIP_DIR}.zip
    COMMAND ${CMAKE_COMMAND} -E make_directory ${AIMKIT_ZIP_DIR}/licences
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:aimkit> $<TARGET_FILE:shellscout>
        ${AIMKIT_ZIP_DIR}/
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/README-Windows.txt
        ${AIMKIT_ZIP_DIR}/README.txt
    ${AIMKIT_LICENCE_COMMANDS}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${AIMKIT_ZIP_NAME}.zip --format=zip ${AIMKIT_ZIP_NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DEPENDS aimkit shellscout
    VERBATIM)
