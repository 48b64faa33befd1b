# What differs by system lives in one file a piece for each system, named for it: Console_posix.cpp
# and Console_win32.cpp. VANDREL_SYSTEM is the suffix of this build's files, and
# vandrel_system_sources(target Piece...) adds this system's file of each piece to a target.
# Files that one kind of system alone has are added for it by name.
if(WIN32)
    set(VANDREL_SYSTEM win32)
else()
    set(VANDREL_SYSTEM posix)
endif()

function(vandrel_system_sources target)
    foreach(piece IN LISTS ARGN)
        target_sources(${target} PRIVATE ${piece}_${VANDREL_SYSTEM}.cpp)
    endforeach()
endfunction()
