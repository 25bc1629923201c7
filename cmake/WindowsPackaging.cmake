# The Windows installers: zk583-console-<version>-win64.exe and -win32.exe
# (NSIS), and a .zip of the same files. Under the install folder:
#   bin\zk583-console.exe          the console
#   bin\zk583-selftest.exe         the self-test, a console program
#   bin\zk583-record.exe           the recorder, a console program
#   bin\simcard\ZK583.dll          the simulated card, which the console loads
#                                  by absolute path when no card library is installed
#   LICENSE.txt                    the console's licence (MIT), which the
#                                  installer also shows before it installs
#   THIRD-PARTY-NOTICES.txt        the licences of the runtime linked into both
# with a Start-menu entry for the console and an uninstaller.
#
# Reproducible: the packaged files carry the time SOURCE_DATE_EPOCH names, or
# the release's date from debian/changelog where it is not set, so that the
# same source gives the same installer and zip.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ZK583_WINDOWS_ARCH win64)
else()
    set(ZK583_WINDOWS_ARCH win32)
endif()

# Folders made while staging get these permissions whatever the umask, since
# the zip stores them.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(FILES $<TARGET_FILE:ZK583> DESTINATION bin/simcard COMPONENT console)
install(PROGRAMS $<TARGET_FILE:zk583-selftest> $<TARGET_FILE:zk583-record> DESTINATION bin COMPONENT console)
if(TARGET zk583-console)
    install(PROGRAMS $<TARGET_FILE:zk583-console> DESTINATION bin COMPONENT console)
    set(CPACK_PACKAGE_EXECUTABLES "zk583-console;ZK583 Testing Program")
    set(CPACK_NSIS_MUI_FINISHPAGE_RUN zk583-console.exe)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT console)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/THIRD-PARTY-NOTICES.txt
    DESTINATION . COMPONENT console)

# The zip is made by cmake/cpack-zip.cmake (CPack's External generator) with
# Info-ZIP's zip, which stores no owner and no creation time, as CPack's own
# ZIP generator does.
set(CPACK_GENERATOR NSIS External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/cpack-zip.cmake)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_ZK583_RELEASE_EPOCH ${ZK583_RELEASE_EPOCH})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack-file-times.cmake)
set(CPACK_PACKAGE_NAME zk583-console)
set(CPACK_PACKAGE_VENDOR "ZK583 console developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Test console for the ZK583 data-acquisition card")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME zk583-console-${PROJECT_VERSION}-${ZK583_WINDOWS_ARCH})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "ZK583 Console")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "zk583-console-${ZK583_WINDOWS_ARCH}")
set(CPACK_STRIP_FILES ON)

set(CPACK_NSIS_PACKAGE_NAME "ZK583 Testing Program")
set(CPACK_NSIS_DISPLAY_NAME "ZK583 Testing Program")
if(ZK583_WINDOWS_ARCH STREQUAL win64)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
else()
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
endif()
set(CPACK_NSIS_EXECUTABLES_DIRECTORY bin)
set(CPACK_NSIS_MODIFY_PATH OFF)
# The installer keeps the packaged files' times (see cpack-file-times.cmake),
# but not the times of the files CPack writes while it packs (the page
# description it extracts at start): date saving is on only around the
# packaged files.
set(CPACK_NSIS_DEFINES "SetDateSave off")
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "SetDateSave on")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "SetDateSave off")


include(CPack)
