# The window tests that run on Windows: those on the real window with a fake port. The ones that
# need the device simulator (a POSIX pseudo-terminal) stay Linux-only. GoogleTest is built from
# Debian's sources for the target, as win/ does for the serial link.
set(KORVAND_GOOGLETEST_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources (Debian's googletest package)")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${KORVAND_GOOGLETEST_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest is not held to the project's warnings.
foreach(target gtest gtest_main)
    set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "")
endforeach()

find_package(Qt6 REQUIRED COMPONENTS Test)
set(korvand_window_test_dir ${PROJECT_SOURCE_DIR}/tests/ui)
add_executable(korvand_window_tests
    ${korvand_window_test_dir}/window_main.cpp
    ${korvand_window_test_dir}/window_support.cpp
    ${korvand_window_test_dir}/app_title_test.cpp
    ${korvand_window_test_dir}/qt_slider_test.cpp
    ${korvand_window_test_dir}/window_controls_test.cpp
)
set_target_properties(korvand_window_tests PROPERTIES AUTOMOC ON)
# tools/sim only for the header's inline reading encoder; the simulator itself is not built.
target_include_directories(korvand_window_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support
    ${PROJECT_SOURCE_DIR}/tools/sim)
target_link_libraries(korvand_window_tests PRIVATE korvand_ui Qt6::Test gtest)
target_compile_definitions(korvand_window_tests PRIVATE
    KORVAND_PROJECT1="$<TARGET_FILE:Project1>" KORVAND_VERSION="${PROJECT_VERSION}")
