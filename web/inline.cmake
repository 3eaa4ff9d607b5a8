# Writes OUTPUT: the page SHELL with the scripts PROGRAM and LOADER inside, where it names them,
# the program's entry ENTRY, and the icon ICON, a PNG, as the page's own.
cmake_minimum_required(VERSION 3.25)
file(READ ${SHELL} page)
foreach(script IN ITEMS PROGRAM LOADER)
    file(READ ${${script}} text)
    # A script ends at the first "</script" in it, wherever that stands.
    string(REPLACE "</script" "<\\/script" text "${text}")
    string(REPLACE "@${script}@" "${text}" page "${page}")
endforeach()
execute_process(COMMAND base64 -w0 ${ICON} OUTPUT_VARIABLE icon COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "@ICON@" "${icon}" page "${page}")
string(REPLACE "@ENTRY@" "${ENTRY}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
