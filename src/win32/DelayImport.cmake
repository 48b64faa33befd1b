# Run as a script (cmake -P): makes OUTPUT, a delay-load import library for the DLL named DLL
# that offers every function the system's import library IMPORT exports. A program linked with
# it loads the DLL the first time one of them is called instead of at its start. NM and DLLTOOL
# are the cross toolchain's.
execute_process(COMMAND ${NM} -g --defined-only ${IMPORT} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${NM} could not read ${IMPORT}")
endif()
# Functions only ("T"): data a DLL exports cannot be loaded late.
string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z0-9_@?]+" functions "${symbols}")
set(def "LIBRARY ${DLL}\nEXPORTS\n")
foreach(entry IN LISTS functions)
    string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${entry}")
    string(APPEND def "    ${name}\n")
endforeach()
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(WRITE ${folder}/${DLL}.def "${def}")
execute_process(COMMAND ${DLLTOOL} --input-def ${folder}/${DLL}.def --dllname ${DLL}
                        --output-delaylib ${OUTPUT} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${DLLTOOL} could not make ${OUTPUT}")
endif()
