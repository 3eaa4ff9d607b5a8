# Writes OUTPUT: the page SHELL with the scripts PROGRAM and LOADER inside, where it names them.
file(READ ${SHELL} page)
foreach(script IN ITEMS PROGRAM LOADER)
    file(READ ${${script}} text)
    # A script ends at the first "</script" in it, wherever that stands.
    string(REPLACE "</script" "<\\/script" text "${text}")
    string(REPLACE "@${script}@" "${text}" page "${page}")
endforeach()
file(WRITE ${OUTPUT} "${page}")
