# Install-time step of a Windows cross build: puts beside the installed programs everything
# they load that Windows does not have, since Qt's own deploy tool does not run for a cross
# build. That is the DLLs the programs and plugins import (Qt, MinGW's runtime, OpenSSL,
# SQLite, libzip, zlib: found with objdump through CMake's runtime-dependency reader), the
# platform, image-format and TLS plugins, and the QML modules the window's files import
# (qmlimportscanner's answer over the sources), each with its plugin. Qt finds plugins/ and
# qml/ below the folder of Qt6Core.dll, so no qt.conf is needed.
# Set before include(): VELOMERE_DEPLOY_BIN (install folder of the programs, absolute),
# VELOMERE_DEPLOY_PROGRAMS (their file names), VELOMERE_WINDOWS_KIT, VELOMERE_QML_SOURCE_DIR,
# VELOMERE_DLL_DIRS (folders holding MinGW's and zlib's DLLs), CMAKE_OBJDUMP.

set(kit ${VELOMERE_WINDOWS_KIT})
set(bin ${VELOMERE_DEPLOY_BIN})

# Plugins the programs load by name at run time.
set(plugins
    platforms/qwindows.dll platforms/qoffscreen.dll
    imageformats/qjpeg.dll imageformats/qgif.dll imageformats/qico.dll
    tls/qschannelbackend.dll tls/qcertonlybackend.dll)
set(loaded "")
foreach(plugin ${plugins})
    get_filename_component(folder ${plugin} DIRECTORY)
    file(INSTALL ${kit}/plugins/${plugin} DESTINATION ${bin}/plugins/${folder})
    list(APPEND loaded ${bin}/plugins/${plugin})
endforeach()

# The QML modules the window imports. The app's own modules are compiled into it.
execute_process(
    COMMAND /usr/lib/qt6/libexec/qmlimportscanner -rootPath ${VELOMERE_QML_SOURCE_DIR}
            -importPath ${kit}/qml
    OUTPUT_VARIABLE imports RESULT_VARIABLE scanned ERROR_QUIET)
if(NOT scanned EQUAL 0)
    message(FATAL_ERROR "qmlimportscanner failed over ${VELOMERE_QML_SOURCE_DIR}")
endif()
string(JSON count LENGTH "${imports}")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON type ERROR_VARIABLE none GET "${imports}" ${index} type)
    string(JSON path ERROR_VARIABLE missing GET "${imports}" ${index} path)
    if(NOT type STREQUAL "module" OR missing OR NOT path MATCHES "^${kit}/qml/")
        continue()
    endif()
    file(RELATIVE_PATH relative ${kit}/qml ${path})
    # The module's own files; a nested folder is another module, listed on its own if used.
    file(GLOB files LIST_DIRECTORIES false ${path}/*)
    list(FILTER files EXCLUDE REGEX "\\.(debug|a)$")
    file(INSTALL ${files} DESTINATION ${bin}/qml/${relative})
    foreach(file ${files})
        if(file MATCHES "\\.dll$")
            get_filename_component(name ${file} NAME)
            list(APPEND loaded ${bin}/qml/${relative}/${name})
        endif()
    endforeach()
endforeach()

# Every DLL the programs and the plugins import, found in the kit and MinGW's folders; a name
# found in none of them is Windows' own (KERNEL32, USER32, api-ms-win-*, …). Windows compares
# DLL names without case, this file system with it: names are looked up lowercased.
set(candidates "")
foreach(folder ${kit}/bin ${VELOMERE_DLL_DIRS})
    file(GLOB dlls ${folder}/*.dll)
    foreach(dll ${dlls})
        get_filename_component(name ${dll} NAME)
        string(TOLOWER ${name} key)
        if(NOT DEFINED found_${key})
            set(found_${key} ${dll})
        endif()
    endforeach()
endforeach()
set(queue ${loaded})
foreach(program ${VELOMERE_DEPLOY_PROGRAMS})
    list(APPEND queue ${bin}/${program})
endforeach()
set(seen "")
while(queue)
    list(POP_FRONT queue file)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE headers
                    RESULT_VARIABLE read)
    if(NOT read EQUAL 0)
        message(FATAL_ERROR "objdump cannot read ${file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
    foreach(import ${imports})
        string(REGEX REPLACE "DLL Name: " "" name "${import}")
        string(STRIP "${name}" name)
        string(TOLOWER "${name}" key)
        list(FIND seen ${key} at)
        if(NOT at EQUAL -1)
            continue()
        endif()
        list(APPEND seen ${key})
        if(DEFINED found_${key})
            file(INSTALL ${found_${key}} DESTINATION ${bin} FOLLOW_SYMLINK_CHAIN)
            list(APPEND queue ${found_${key}})
        elseif(key MATCHES "^(qt6|lib|zlib|sqlite)")
            message(FATAL_ERROR "${file} imports ${name}, found neither in the kit nor in MinGW's folders")
        endif()
    endforeach()
endwhile()
