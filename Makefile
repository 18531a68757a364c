# Front door. `make demo` and `make test` install what is missing, build and run.
.PHONY: all setup release debug test demo install package test-installed bench exhaustive exhaustive-aarch64 sanitize memcheck fuzz fmu python clean

JOBS ?= $(shell nproc)

all: release

setup:
	@bash scripts/setup.sh

release: setup
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

debug: setup
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

# Every test, against the release and the debug build.
test: release debug
	ctest --preset release -j $(JOBS)
	ctest --preset debug -j $(JOBS)

# Builds simhost and its plug-in (an optimised build of its own, the preset
# demo: no tests, no Python package, no cross builds), after installing only
# what that needs, and runs it on the default scene into out/demo/.
demo:
	@bash scripts/setup.sh demo
	cmake --preset demo >/dev/null
	cmake --build --preset demo -j $(JOBS) --target simhost
	bash scripts/demo.sh

# The release build installed under PREFIX (default /usr/local), staged
# under DESTDIR when set: the libraries (libPalvex shared and static, the
# plug-in), headers, CMake packages, pkg-config files, simhost and its manual
# page, the FMU under share/zentor/ and the Python package.
PREFIX ?= /usr/local
install: release
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# The release's artefacts in dist/: the Debian packages (checked with
# lintian), the Python sdist and wheel, ZentorCamera.fmu and SHA256SUMS; it
# replaces in dist/ only what an earlier make package listed there.
package: setup
	bash scripts/package.sh

# The packages of dist/ installed on this machine with apt-get, used from
# their installed files only, then purged (also when a step fails).
test-installed: package
	bash scripts/test_installed.sh

# Google Benchmark suite, each case beside its baseline, with ratios.
bench: setup
	bash scripts/bench.sh

# The frame step's per-sample path over all 2^32 float bit patterns, with the caller in the default and in a hostile floating-point environment; on aarch64 (neon, under qemu-user) every 61st pattern.
exhaustive: release
	bash scripts/exhaustive.sh

# The aarch64 form over all 2^32 patterns, under qemu-user (about 40 min on two cores).
exhaustive-aarch64: release
	AARCH64_STRIDE=1 bash scripts/exhaustive.sh aarch64

# The whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer.
sanitize: setup
	bash scripts/sanitize.sh

# valgrind memcheck of the host-boundary tests and of simhost.
memcheck: release
	bash scripts/memcheck.sh

# libFuzzer targets; FUZZ_SECONDS per target (default: a few minutes).
fuzz: setup
	bash scripts/fuzz.sh

# The FMI 3.0 co-simulation FMU of the camera (also part of every build): the
# x86-64 Linux, Windows and aarch64 Linux binaries and the sources, in one archive.
fmu: setup
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target fmu
	@echo "fmu: build/release/Y8_320X256/Fmu/ZentorCamera.fmu (x86_64-linux, x86_64-windows, aarch64-linux, sources)"

# The Python package zentor: its extension and its aarch64 build, then its
# tests (pytest against the plug-in and libPalvex, the Dask example, mypy on
# the stubs, the install into a virtual environment, and the aarch64 build
# under qemu-user).
python: setup
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target zentor_python zentor_python_aarch64 Zentor Palvex
	ctest --preset release -L python -j $(JOBS)

clean:
	rm -rf build out dist
