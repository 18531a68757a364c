# The install of docs/python.md on a copy of the sources: a virtual environment over
# the system's packages, `pip install --no-build-isolation --no-index ./python`
# (offline), `import zentor` from it, then the pytest suites on the installed
# package.
#
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DPYTHON=... -DPLUGIN=... -DPALVEX=...
#       -DVERSION=... -P venv_install.cmake
foreach(var SOURCE_DIR WORK_DIR PYTHON PLUGIN PALVEX VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "venv_install: ${var} is not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "venv_install: ${what} failed (${rc}): ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/src)
# What a clone holds for the package's build; no build trees of earlier installs.
file(COPY ${SOURCE_DIR}/CMakeLists.txt ${SOURCE_DIR}/cmake ${SOURCE_DIR}/Y16_640X512 ${SOURCE_DIR}/Y8_320X256
          ${SOURCE_DIR}/python
     DESTINATION ${WORK_DIR}/src
     PATTERN build EXCLUDE PATTERN *.egg-info EXCLUDE PATTERN __pycache__ EXCLUDE)

unset(ENV{PYTHONPATH})
set(ENV{PIP_NO_INDEX} 1)
set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)
set(venv ${WORK_DIR}/venv)
run("venv" ${PYTHON} -m venv --system-site-packages ${venv})
run("pip install" ${venv}/bin/pip install --no-build-isolation --no-index ${WORK_DIR}/src/python)
run("import zentor" ${venv}/bin/python -c
    "import sys, zentor; assert zentor.__file__.startswith(sys.argv[1]), zentor.__file__; assert zentor.__version__ == sys.argv[2], zentor.__version__; print('venv_install: zentor', zentor.__version__, 'from', zentor.__file__)"
    ${venv} ${VERSION})

set(ENV{PYTHONDONTWRITEBYTECODE} 1)
set(ENV{ZENTOR_REQUIRE_LIBRARIES} 1)
set(ENV{ZENTOR_PLUGIN} ${PLUGIN})
set(ENV{PALVEX_LIBRARY} ${PALVEX})
set(tests ${WORK_DIR}/src/python/tests)
run("pytest" ${venv}/bin/python -m pytest -q -p no:cacheprovider
    ${tests}/test_frame_step.py ${tests}/test_bulk.py ${tests}/test_routines.py ${tests}/test_errors.py
    ${tests}/test_package.py)
file(REMOVE_RECURSE ${WORK_DIR})
