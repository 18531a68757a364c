# Front door: `make demo` and `make test` install what is missing, build and run.
.PHONY: all setup release debug test demo bench exhaustive sanitize memcheck fuzz clean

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

test: release debug
	ctest --preset release -j $(JOBS)
	ctest --preset debug -j $(JOBS)

clean:
	rm -rf build out
