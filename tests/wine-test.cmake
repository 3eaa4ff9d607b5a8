# Runs a Qt Test program of the Windows build under Wine and prints its report, which Qt Test
# writes to a file there: under Wine its output to stdout is lost.
# cmake -DPROGRAM=<exe> -DREPORT=<file> -P wine-test.cmake
file(REMOVE ${REPORT})
execute_process(COMMAND wine ${PROGRAM} -o ${REPORT},txt RESULT_VARIABLE status)
if(EXISTS ${REPORT})
    execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${REPORT})
endif()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ended with status ${status}")
endif()
