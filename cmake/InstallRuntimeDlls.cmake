# Run at install time (install(CODE) in PackagingWindows.cmake): copies into
# the installed tree every DLL that an installed program, plugin or copied
# DLL imports and that one of BREVOLT_RUNTIME_DIRECTORIES holds, found with
# BREVOLT_OBJDUMP. Import names are matched without regard to letter case,
# as Windows does (the build host's file system does not). What none of the
# folders holds is Windows' own and stays out. A stripping install
# (CMAKE_INSTALL_DO_STRIP, as CPack's) strips the copies with BREVOLT_STRIP.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

foreach(folder ${BREVOLT_RUNTIME_DIRECTORIES})
    file(GLOB dlls "${folder}/*.dll")
    foreach(dll ${dlls})
        get_filename_component(name "${dll}" NAME)
        string(TOLOWER "${name}" key)
        if(NOT DEFINED available_${key})
            set(available_${key} "${dll}")
        endif()
    endforeach()
endforeach()

file(GLOB_RECURSE queue "${root}/*.exe" "${root}/*.dll")
while(queue)
    list(POP_FRONT queue binary)
    execute_process(COMMAND ${BREVOLT_OBJDUMP} -p "${binary}" OUTPUT_VARIABLE dump
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${BREVOLT_OBJDUMP} cannot read ${binary}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
    foreach(import ${imports})
        string(REGEX REPLACE "^DLL Name: *" "" name "${import}")
        string(TOLOWER "${name}" key)
        if(NOT DEFINED available_${key} OR DEFINED copied_${key})
            continue()
        endif()
        set(copied_${key} TRUE)
        get_filename_component(source "${available_${key}}" REALPATH)
        get_filename_component(name "${available_${key}}" NAME)
        message(STATUS "Installing: ${root}/${name}")
        file(COPY_FILE "${source}" "${root}/${name}" ONLY_IF_DIFFERENT)
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND ${BREVOLT_STRIP} --strip-unneeded "${root}/${name}"
                            COMMAND_ERROR_IS_FATAL ANY)
        endif()
        list(APPEND queue "${root}/${name}")
    endforeach()
endwhile()
