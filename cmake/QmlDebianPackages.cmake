# The Debian packages that hold the QML modules the window imports, as this machine's Qt finds
# them: qmlimportscanner reads the imports of the app's QML files and follows each module's own
# imports (its qmldir and its QML files), and `dpkg -S` names the package that owns each found
# module's qmldir. The app's own modules (Velomere, Velomere.*) are compiled into the program.
#
# The packages of Qt's libraries are no help here: a QML module is loaded at run time, and
# qml6-module-qtquick-controls, for one, does not depend on the QtQuick.Templates it imports.
#
#   velomere_qml_debian_packages(OUT SCANNER QML_DIR SOURCE_DIR)
#     OUT        the variable that gets the list: "qml6-module-qtquick (>= 6.4.2)", ...
#     SCANNER    qmlimportscanner
#     QML_DIR    Qt's QML modules folder (/usr/lib/x86_64-linux-gnu/qt6/qml)
#     SOURCE_DIR the project's source folder
#
# As a script it prints one package name a line, without versions (scripts/deps compares):
#   cmake -DSCANNER=... -DQML_DIR=... -DSOURCE_DIR=... -P cmake/QmlDebianPackages.cmake

function(velomere_qml_debian_packages out scanner qml_dir source_dir)
    # The window's QML, and the imports of the QML that Qt's own modules keep inside their
    # libraries, where no scanner sees them (packaging/linux/qt-internal-imports.qml says which).
    set(roots ${source_dir}/src/ui ${source_dir}/src/features)
    set(internal ${source_dir}/packaging/linux/qt-internal-imports.qml)
    set(arguments)
    foreach(root ${roots})
        list(APPEND arguments -rootPath ${root})
    endforeach()
    execute_process(COMMAND ${scanner} ${arguments} -qmlFiles ${internal} -importPath ${qml_dir}
                    OUTPUT_VARIABLE json ERROR_VARIABLE scanner_errors RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "qmlimportscanner failed (${result}): ${scanner_errors}")
    endif()

    # A module that a file of ours imports by name must be found; one that a Qt module imports
    # optionally (the Windows and macOS styles of QtQuick.Controls) may be missing on Linux.
    file(GLOB_RECURSE qml_files ${source_dir}/src/ui/*.qml ${source_dir}/src/features/*.qml)
    set(direct)
    foreach(file ${qml_files} ${internal})
        file(STRINGS ${file} lines REGEX "^import [A-Za-z]")
        foreach(line ${lines})
            string(REGEX REPLACE "^import ([A-Za-z0-9_.]+).*" "\\1" name "${line}")
            list(APPEND direct ${name})
        endforeach()
    endforeach()

    set(packages)
    set(missing)
    string(JSON count LENGTH "${json}")
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        string(JSON name ERROR_VARIABLE no_name GET "${json}" ${index} name)
        string(JSON path ERROR_VARIABLE no_path GET "${json}" ${index} path)
        if(no_name OR name MATCHES "^Velomere(\\.|$)")
            continue()
        endif()
        if(no_path)
            list(FIND direct ${name} found)
            if(found GREATER -1)
                list(APPEND missing ${name})
            endif()
            continue()
        endif()
        execute_process(COMMAND dpkg-query -S ${path}/qmldir OUTPUT_VARIABLE owner
                        ERROR_VARIABLE owner_error RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "no Debian package holds the QML module ${name} (${path}): "
                                "${owner_error}")
        endif()
        # "qml6-module-qtquick-controls:amd64: /usr/lib/.../qmldir"
        string(REGEX REPLACE "^([^:,]+).*" "\\1" package "${owner}")
        list(APPEND packages ${package})
    endforeach()
    if(missing)
        list(REMOVE_DUPLICATES missing)
        list(JOIN missing ", " missing)
        message(FATAL_ERROR "the window imports QML modules that are not installed: ${missing} "
                            "(scripts/deps installs them)")
    endif()
    list(REMOVE_DUPLICATES packages)
    list(SORT packages)

    # At least the version the QML was compiled against (the upstream part of the installed
    # version: 6.4.2 of 6.4.2+dfsg-1).
    set(depends)
    foreach(package ${packages})
        execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
                        OUTPUT_VARIABLE version RESULT_VARIABLE result)
        string(REGEX REPLACE "^[0-9]+:" "" version "${version}")
        string(REGEX REPLACE "[-+~].*" "" version "${version}")
        if(result EQUAL 0 AND version)
            list(APPEND depends "${package} (>= ${version})")
        else()
            list(APPEND depends ${package})
        endif()
    endforeach()
    set(${out} ${depends} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    velomere_qml_debian_packages(depends "${SCANNER}" "${QML_DIR}" "${SOURCE_DIR}")
    foreach(entry ${depends})
        string(REGEX REPLACE " .*" "" entry "${entry}")
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${entry})
    endforeach()
endif()
