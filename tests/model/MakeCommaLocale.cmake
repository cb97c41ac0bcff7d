# Compiles the de_DE.UTF-8 locale into FOLDER for the tests that need a comma as decimal mark, once
# before them. It never fails the run: where the locale cannot be made (no localedef, no locale
# sources), it says why and those tests skip with a message.
#   cmake -DFOLDER=<dir> -P MakeCommaLocale.cmake
set(target "${FOLDER}/de_DE.UTF-8")
if(EXISTS "${target}/LC_NUMERIC")
  message(STATUS "comma-decimal locale already in ${target}")
  return()
endif()
find_program(LOCALEDEF localedef)
if(NOT LOCALEDEF)
  message(STATUS "localedef is missing (Debian package libc-bin): the comma-decimal locale tests skip")
  return()
endif()
file(MAKE_DIRECTORY "${FOLDER}")
# localedef answers mere warnings with status 1, so what it wrote decides, not its status.
execute_process(COMMAND "${LOCALEDEF}" -i de_DE -f UTF-8 "${target}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(EXISTS "${target}/LC_NUMERIC")
  message(STATUS "comma-decimal locale made in ${target}")
else()
  message(STATUS "localedef could not make de_DE.UTF-8 (status ${status}): ${err}"
                 "The Debian package locales holds its sources; the comma-decimal locale tests skip.")
endif()
