# Read by cpack before it writes a package, so that two builds of one commit
# give identical packages. Where SOURCE_DATE_EPOCH is unset, the package's
# timestamps are those of the last commit.
cmake_policy(VERSION 3.25)
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  execute_process(
    COMMAND git -C "${CPACK_SNSTAMP_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE failed)
  if(failed OR epoch STREQUAL "")
    message(STATUS "No commit found and SOURCE_DATE_EPOCH unset: the package carries the files' times")
  else()
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
endif()
# The zip's entries carry their time as local time: UTC for every builder.
set(ENV{TZ} UTC)
