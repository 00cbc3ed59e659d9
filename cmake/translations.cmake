# The Russian texts of the window and of Project1. Before they are compiled, lupdate reads the
# sources again into a copy of the committed translations/korvand_ru.ts, and the build stops
# when a text there has no finished Russian translation. The compiled .qm is a resource of
# target, so that the programs carry it and need no file beside them.
#
# Host tools in every build, the Windows cross build too: its static Qt has no Linguist.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(KORVAND_LUPDATE NAMES lupdate lupdate-qt6
             HINTS /usr/lib/qt6/bin /usr/lib/qt6/libexec REQUIRED)
find_program(KORVAND_LRELEASE NAMES lrelease lrelease-qt6
             HINTS /usr/lib/qt6/bin /usr/lib/qt6/libexec REQUIRED)

function(korvand_add_translations target)
    set(ts ${PROJECT_SOURCE_DIR}/translations/korvand_ru.ts)
    set(folders ${PROJECT_SOURCE_DIR}/src/ui ${PROJECT_SOURCE_DIR}/src/app)
    set(globs)
    foreach(folder IN LISTS folders)
        list(APPEND globs ${folder}/*.cpp ${folder}/*.h)
    endforeach()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${globs})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/translations)
    set(checked ${work}/korvand_ru.checked)
    set(qm ${work}/korvand_ru.qm)
    set(check ${PROJECT_SOURCE_DIR}/cmake/check_translations.py)
    add_custom_command(
        OUTPUT ${checked}
        COMMAND ${Python3_EXECUTABLE} ${check} --lupdate ${KORVAND_LUPDATE} --ts ${ts}
                --root ${PROJECT_SOURCE_DIR} --work ${work} --stamp ${checked} -- ${folders}
        DEPENDS ${ts} ${sources} ${check}
        COMMENT "Checking that every text of the window has its Russian translation"
        VERBATIM)
    add_custom_command(
        OUTPUT ${qm}
        COMMAND ${KORVAND_LRELEASE} -silent -nounfinished ${ts} -qm ${qm}
        DEPENDS ${ts} ${checked}
        COMMENT "Compiling the Russian translation"
        VERBATIM)
    set_source_files_properties(${qm} PROPERTIES GENERATED TRUE QT_RESOURCE_ALIAS korvand_ru.qm)
    set(files ${qm})
    # Qt's own texts (standard buttons, the file dialog), carried where no system has them: a
    # Windows .exe runs beside no Qt. Debian's qt6-translations-l10n has them for this Qt.
    if(WIN32)
        find_file(KORVAND_QTBASE_RU qtbase_ru.qm PATHS /usr/share/qt6/translations
                  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
        if(KORVAND_QTBASE_RU)
            set_source_files_properties(${KORVAND_QTBASE_RU} PROPERTIES
                                        QT_RESOURCE_ALIAS qtbase_ru.qm)
            list(APPEND files ${KORVAND_QTBASE_RU})
        endif()
    endif()
    qt_add_resources(${target} korvand_translations PREFIX /translations FILES ${files})

    # Brings the committed file up to date with the sources: new texts come in unfinished,
    # texts no longer in the sources go.
    add_custom_target(korvand_update_translations
        COMMAND ${KORVAND_LUPDATE} -silent -no-obsolete -locations none -extensions cpp,h
                ${folders} -ts ${ts}
        COMMENT "Updating translations/korvand_ru.ts from the sources"
        VERBATIM)
endfunction()
