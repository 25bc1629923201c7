# Run by CPack on the staged files, before it packs them: every file and
# folder gets the time SOURCE_DATE_EPOCH names (or, where it is not set, the
# release's date from debian/changelog), which the zip and the NSIS installer
# store, instead of the time it happened to be built or copied.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
    set(epoch ${CPACK_ZK583_RELEASE_EPOCH})
endif()
if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "cpack-file-times: no time to give the packaged files (SOURCE_DATE_EPOCH: \"${epoch}\")")
endif()
execute_process(
    COMMAND find ${CPACK_TEMPORARY_DIRECTORY} -exec touch -h -d @${epoch} {} +
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack-file-times: could not set the packaged files' times")
endif()

