# The extension's sources, for the native build (../CMakeLists.txt) and the
# aarch64 one (../cross/CMakeLists.txt): ZENTOR_PYTHON_SOURCES, full paths.
set(ZENTOR_PYTHON_SOURCES zentor_module.cpp arguments.cpp outputs.cpp released_gil.cpp docstrings.cpp)
list(TRANSFORM ZENTOR_PYTHON_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
