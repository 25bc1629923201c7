# The release this tree builds. Its version is the project's VERSION, and
# nowhere else: the Debian changelog's latest entry must name the same one
# (configuring fails otherwise), and that entry's date is the release's date.
# Sets:
#   ZK583_RELEASE_DATE       the entry's date, as written there (RFC 5322)
#   ZK583_RELEASE_DATE_ISO   the same day as YYYY-MM-DD
#   ZK583_RELEASE_EPOCH      the same moment in seconds since 1970: the time
#                            that manual pages and packaged files carry, so
#                            that a rebuild gives the same bytes
set(ZK583_CHANGELOG ${PROJECT_SOURCE_DIR}/debian/changelog)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZK583_CHANGELOG})

file(STRINGS ${ZK583_CHANGELOG} zk583_changelog_head LIMIT_COUNT 1)
if(NOT zk583_changelog_head MATCHES "^${PROJECT_NAME} \\(([^)]+)\\) ")
    message(FATAL_ERROR "debian/changelog: its first line does not name ${PROJECT_NAME} and a version")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "debian/changelog's latest entry is version ${CMAKE_MATCH_1}, "
        "but the project's VERSION is ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION} "
        "(dch -v ${PROJECT_VERSION}), or correct the VERSION in CMakeLists.txt")
endif()

file(STRINGS ${ZK583_CHANGELOG} zk583_changelog_trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*>  " "" ZK583_RELEASE_DATE "${zk583_changelog_trailer}")
execute_process(COMMAND date -u -d "${ZK583_RELEASE_DATE}" +%s
    OUTPUT_VARIABLE ZK583_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE zk583_date_result)
if(NOT zk583_date_result EQUAL 0 OR NOT ZK583_RELEASE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "debian/changelog: cannot read the date of its latest entry")
endif()

execute_process(COMMAND date -u -d "@${ZK583_RELEASE_EPOCH}" +%Y-%m-%d
    OUTPUT_VARIABLE ZK583_RELEASE_DATE_ISO OUTPUT_STRIP_TRAILING_WHITESPACE)

# The Windows console's manifest names its version as four numbers; it must
# be the project's.
set(zk583_manifest ${PROJECT_SOURCE_DIR}/ui/win32/zk583-console.manifest)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zk583_manifest})
file(STRINGS ${zk583_manifest} zk583_identity REGEX "<assemblyIdentity " LIMIT_COUNT 1)
set(zk583_four ${PROJECT_VERSION_MAJOR})
foreach(part MINOR PATCH TWEAK)
    if(PROJECT_VERSION_${part} STREQUAL "")
        string(APPEND zk583_four ".0")
    else()
        string(APPEND zk583_four ".${PROJECT_VERSION_${part}}")
    endif()
endforeach()
if(NOT zk583_identity MATCHES "version=\"${zk583_four}\"")
    message(FATAL_ERROR "ui/win32/zk583-console.manifest: its assemblyIdentity version is not "
        "${zk583_four}, the project's VERSION ${PROJECT_VERSION}")
endif()
