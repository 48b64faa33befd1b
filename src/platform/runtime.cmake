# The platform runtime: event loop, child processes, end requests and console. The C++
# standard library and the operating system only, no Qt, so that it builds by itself for
# Windows (tests/core/standalone does just that). One file per system for each piece.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/System.cmake)
add_library(vandrel_platform_runtime STATIC)
set(_vandrel_runtime_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(vandrel_platform_runtime PRIVATE
    ${_vandrel_runtime_dir}/Console.h
    ${_vandrel_runtime_dir}/EventLoop.cpp ${_vandrel_runtime_dir}/EventLoop.h
    ${_vandrel_runtime_dir}/PollEventLoop.cpp ${_vandrel_runtime_dir}/PollEventLoop.h
    ${_vandrel_runtime_dir}/PollEventLoopParts.h
    ${_vandrel_runtime_dir}/Process.cpp ${_vandrel_runtime_dir}/Process.h
    ${_vandrel_runtime_dir}/Signals.cpp ${_vandrel_runtime_dir}/Signals.h
    ${_vandrel_runtime_dir}/SignalsParts.h
)
vandrel_system_sources(vandrel_platform_runtime ${_vandrel_runtime_dir}/Console
    ${_vandrel_runtime_dir}/PollEventLoop ${_vandrel_runtime_dir}/Process
    ${_vandrel_runtime_dir}/Signals)
if(WIN32)
    target_sources(vandrel_platform_runtime PRIVATE ${_vandrel_runtime_dir}/UniqueHandle_win32.h
        ${_vandrel_runtime_dir}/WideText_win32.h)
    # user32: the window messages the loop dispatches; winmm: the 1 ms timer resolution.
    # shell32: CommandLineToArgvW.
    target_link_libraries(vandrel_platform_runtime PUBLIC user32 winmm shell32)
else()
    target_sources(vandrel_platform_runtime PRIVATE ${_vandrel_runtime_dir}/UniqueFd_posix.h)
endif()

# Included as "platform/EventLoop.h", like the rest of src/.
target_include_directories(vandrel_platform_runtime PUBLIC ${_vandrel_runtime_dir}/..)
target_compile_features(vandrel_platform_runtime PUBLIC cxx_std_20)
target_link_libraries(vandrel_platform_runtime PRIVATE vandrel_warnings)
unset(_vandrel_runtime_dir)
