# Thin wrapper: install the Debian packages, configure, build, then run or test.
BUILD ?= build
JOBS ?= $(shell nproc)
# The drawing tests need an X server; without a display they get a virtual one.
XVFB := $(if $(DISPLAY),,xvfb-run -a -s "-screen 0 1920x1200x24")

.PHONY: deps configure build test run fuzz clean

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && $(XVFB) ctest --output-on-failure -j $(JOBS)
	./tests/fuzz/run.sh 60

run: build
	./$(BUILD)/bin/faceInstallation

clean:
	rm -rf $(BUILD)
