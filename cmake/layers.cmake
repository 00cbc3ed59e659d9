# The layers below the window stay free of Qt, so that the headless programs and the Windows
# serial lane build without it: configuring fails when one of their files includes a Qt header.
set(korvand_qt_free_layers protocol serial panel sequence record remote korvandctl)
foreach(layer IN LISTS korvand_qt_free_layers)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/src/${layer}/*.h ${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp)
    foreach(file IN LISTS files)
        file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](Q[A-Za-z]|qt)")
        if(includes)
            list(GET includes 0 first)
            string(STRIP "${first}" first)
            file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${file})
            message(FATAL_ERROR "${name} includes a Qt header (${first}), "
                                "but src/${layer} is a layer without Qt")
        endif()
    endforeach()
endforeach()
