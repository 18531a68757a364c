# The source distribution as a user takes it: built alone from a copy of the
# sources (`python3 -m build --sdist --no-isolation`), then installed from the
# tarball alone into a fresh virtual environment over the system's packages
# (`pip install --no-build-isolation --no-index zentor-VERSION.tar.gz`,
# offline, in a directory that holds no sources), imported from there; its
# metadata (version, licence, authors, the numpy range) and files (LICENSE);
# then the pytest suites on the installed package, against the build tree's
# plug-in and libPalvex: the same bits.
#
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DPYTHON=... -DPLUGIN=... -DPALVEX=...
#       -DVERSION=... -P sdist_install.cmake
foreach(var SOURCE_DIR WORK_DIR PYTHON PLUGIN PALVEX VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "sdist_install: ${var} is not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR}/elsewhere RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "sdist_install: ${what} failed (${rc}): ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/src ${WORK_DIR}/elsewhere)
# A clone's files; no build trees, no earlier metadata.
file(COPY ${SOURCE_DIR}/ DESTINATION ${WORK_DIR}/src
     PATTERN .git EXCLUDE PATTERN build EXCLUDE PATTERN out EXCLUDE PATTERN dist EXCLUDE
     PATTERN *.egg-info EXCLUDE PATTERN __pycache__ EXCLUDE PATTERN .venv EXCLUDE)

unset(ENV{PYTHONPATH})
set(ENV{PIP_NO_INDEX} 1)
set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
run("the sdist" ${PYTHON} -m build --sdist --no-isolation --outdir ${WORK_DIR}/dist ${WORK_DIR}/src)
set(sdist ${WORK_DIR}/dist/zentor-${VERSION}.tar.gz)
if(NOT EXISTS ${sdist})
  file(GLOB made ${WORK_DIR}/dist/*)
  message(FATAL_ERROR "sdist_install: no ${sdist}; made: ${made}")
endif()
# From here on the sources are gone: only the tarball remains.
file(REMOVE_RECURSE ${WORK_DIR}/src)

set(venv ${WORK_DIR}/venv)
run("venv" ${PYTHON} -m venv --system-site-packages ${venv})
run("pip install" ${venv}/bin/pip install --no-build-isolation --no-index ${sdist})
run("import zentor and its metadata" ${venv}/bin/python -c "
import sys, pathlib, importlib.metadata as md, zentor
venv, version = sys.argv[1], sys.argv[2]
assert zentor.__file__.startswith(venv), zentor.__file__
assert zentor.__version__ == version, zentor.__version__
meta = md.metadata('zentor')
assert meta['Version'] == version, meta['Version']
assert meta['License'] == 'BSD-3-Clause', meta['License']
assert meta['Author'] == 'the Zentor developers', meta['Author']
assert 'License :: OSI Approved :: BSD License' in meta.get_all('Classifier'), meta.get_all('Classifier')
import pybind11
from packaging.requirements import Requirement
numpy = [Requirement(r) for r in md.requires('zentor') if r.startswith('numpy')]
bound = tuple(map(int, pybind11.__version__.split('.')[:2])) < (2, 12)
want = {'>=1.21', '<2'} if bound else {'>=1.21'}
assert len(numpy) == 1 and {str(s) for s in numpy[0].specifier} == want, numpy
files = [str(f) for f in md.files('zentor')]
assert any(f.endswith('LICENSE') for f in files), files
print('sdist_install: zentor', zentor.__version__, 'from', zentor.__file__, numpy)
" ${venv} ${VERSION})

set(ENV{ZENTOR_REQUIRE_LIBRARIES} 1)
set(ENV{ZENTOR_PLUGIN} ${PLUGIN})
set(ENV{PALVEX_LIBRARY} ${PALVEX})
set(ENV{ZENTOR_PACKAGE_DIR} ${venv})
set(tests ${SOURCE_DIR}/python/tests)
run("pytest" ${venv}/bin/python -m pytest -q -p no:cacheprovider --rootdir ${WORK_DIR}/elsewhere
    ${tests}/test_frame_step.py ${tests}/test_bulk.py ${tests}/test_routines.py ${tests}/test_errors.py
    ${tests}/test_package.py)
file(REMOVE_RECURSE ${WORK_DIR})
