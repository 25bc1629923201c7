# CPack's External generator: the zip of the staged files, under a top folder
# named as the zip, made with Info-ZIP's zip. -X leaves out the owner and the
# extra time fields; names are sorted; the time zone is UTC, since a zip stores
# local time. So the same staged files always give the same zip.
find_program(ZK583_ZIP zip REQUIRED)
get_filename_component(work ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY)
get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} NAME)
if(NOT top STREQUAL CPACK_PACKAGE_FILE_NAME)
    message(FATAL_ERROR "cpack-zip: the staged files are in ${top}, not ${CPACK_PACKAGE_FILE_NAME}")
endif()
set(archive ${work}/${CPACK_PACKAGE_FILE_NAME}.zip)
file(REMOVE ${archive})
execute_process(
    COMMAND sh -c "find \"$1\" -mindepth 1 | LC_ALL=C sort | TZ=UTC0 \"$2\" -q -X -9 -@ \"$3\""
            _ ${top} ${ZK583_ZIP} ${archive}
    WORKING_DIRECTORY ${work}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack-zip: zip could not make ${archive}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${archive})
