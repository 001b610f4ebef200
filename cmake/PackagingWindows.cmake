# The Windows installer, made by `cpack -G NSIS` in the Windows build folder
# (tools/build-windows.sh does): both programs in one folder with the Qt DLLs
# they load, the plugins in the folders Qt looks for beside a program, and
# the MinGW runtime. The same tree, installed with `cmake --install`, is what
# the service control manager starts in the tests, where no WINEPATH helps.
#
# The installer registers the service with the program's own -install (which
# records the program folder as the service directory) and starts it; the
# uninstaller removes it with -uninstall, which stops it first. The service
# directory is the program folder, so the configuration, batches and logs
# live there; the uninstaller keeps them unless asked (packaging/windows/).

# Debian has no windeployqt: the DLLs come from reading the imports of what
# is installed (cmake/InstallRuntimeDlls.cmake), found in the toolchain's Qt
# and in the compiler's runtime folders.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE brevolt_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                OUTPUT_VARIABLE brevolt_winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(brevolt_winpthread "${brevolt_winpthread}" REALPATH)
get_filename_component(brevolt_runtime_dir "${brevolt_libstdcxx}" DIRECTORY)
get_filename_component(brevolt_pthread_dir "${brevolt_winpthread}" DIRECTORY)

install(TARGETS BrevoltRPro9Service BrevoltRPro9Configurator RUNTIME DESTINATION .)
# The plugins either program loads, in the folders Qt looks for beside the
# program: the window system and its style, the SQLite driver (sample
# database) and the ODBC driver (Oracle), icons.
foreach(pair platforms:QWindowsIntegrationPlugin styles:QWindowsVistaStylePlugin
        sqldrivers:QSQLiteDriverPlugin sqldrivers:QODBCDriverPlugin imageformats:QICOPlugin)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 folder)
    list(GET pair 1 plugin)
    install(IMPORTED_RUNTIME_ARTIFACTS Qt6::${plugin} LIBRARY DESTINATION ${folder}
            RUNTIME DESTINATION ${folder})
endforeach()
install(CODE "
    set(BREVOLT_OBJDUMP ${BREVOLT_MINGW_PREFIX}-objdump)
    set(BREVOLT_STRIP ${BREVOLT_MINGW_PREFIX}-strip)
    set(BREVOLT_RUNTIME_DIRECTORIES [[${BREVOLT_WINDOWS_TOOLCHAIN}/qt/bin;${brevolt_runtime_dir};${brevolt_pthread_dir}]])
    include([[${CMAKE_CURRENT_LIST_DIR}/InstallRuntimeDlls.cmake]])")

set(BREVOLT_NSIS_SOURCE_DIR ${CMAKE_SOURCE_DIR}/packaging/windows)
set(BREVOLT_NSIS_BINARY_DIR ${CMAKE_BINARY_DIR}/packaging/windows)
# CPack writes the value into a CMake file of its own: the backslash twice.
set(BREVOLT_INSTALL_DIRECTORY "Orvane Software\\\\Brevolt Connector for Retail Pro 9")
foreach(script preinstall install uninstall)
    configure_file(${BREVOLT_NSIS_SOURCE_DIR}/${script}.nsh.in
                   ${BREVOLT_NSIS_BINARY_DIR}/${script}.nsh @ONLY)
endforeach()

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME BrevoltRPro9Connector)
set(CPACK_PACKAGE_VENDOR "Orvane Software")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Brevolt connector for Retail Pro 9")
set(CPACK_PACKAGE_FILE_NAME BrevoltRPro9Connector-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${BREVOLT_INSTALL_DIRECTORY})
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY BrevoltRPro9Connector)
set(CPACK_NSIS_PACKAGE_NAME "Brevolt Connector for Retail Pro 9")
set(CPACK_NSIS_DISPLAY_NAME "Brevolt Connector for Retail Pro 9")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_INSTALLED_ICON_NAME BrevoltRPro9Configurator.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MENU_LINKS BrevoltRPro9Configurator.exe "Brevolt Configurator for Retail Pro 9")
# A 64-bit installer: its $PROGRAMFILES64, System32 and registry view are
# the programs' own.
set(CPACK_NSIS_DEFINES "Target amd64-unicode\n!include LogicLib.nsh\n!include FileFunc.nsh")
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS
    "!include \\\"${BREVOLT_NSIS_BINARY_DIR}/preinstall.nsh\\\"")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!include \\\"${BREVOLT_NSIS_BINARY_DIR}/install.nsh\\\"")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
    "!include \\\"${BREVOLT_NSIS_BINARY_DIR}/uninstall.nsh\\\"")
set(CPACK_STRIP_FILES ON)
include(CPack)
