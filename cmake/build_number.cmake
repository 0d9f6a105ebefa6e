# Writes the build number header of the Windows programs' version resource, at every build (a
# commit made since configuring counts):  cmake -DSOURCE_DIR=... -DVERSION=a.b.c -DOUT=file -P
# The number is CORVANE_BUILD_NUMBER from the environment, else the commit count. The file is
# rewritten only when the number changed, so an unchanged one rebuilds nothing.
if(DEFINED ENV{CORVANE_BUILD_NUMBER})
  set(number $ENV{CORVANE_BUILD_NUMBER})
else()
  execute_process(COMMAND git rev-list --count HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE number OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE git_result)
  if(NOT git_result EQUAL 0)
    set(number 0)
  endif()
endif()
if(NOT number MATCHES "^[0-9]+$" OR number GREATER 65535)
  message(FATAL_ERROR "CORVANE_BUILD_NUMBER must be a number from 0 to 65535: ${number}")
endif()
set(text "#define CORVANE_BUILD_NUMBER ${number}\n#define CORVANE_FILE_VERSION_TEXT \"${VERSION}.${number}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
