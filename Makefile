# Thin wrapper: install the Debian packages, configure, build, then run or test.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
# The drawing tests need an X server; without a display they get a virtual one.
XVFB := $(if $(DISPLAY),,xvfb-run -a -s "-screen 0 1920x1200x24")

# Sanitizer builds: the benchmarks are left out. Every report goes to a file in
# the build's sanitizer-logs folder (death tests' children included, whose
# output no test reads), and any such file fails the run.
SANITIZED := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_BENCHMARKS=OFF
ASAN_ENV = ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:log_path=$(CURDIR)/$(ASAN_BUILD)/sanitizer-logs/asan \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$(CURDIR)/$(ASAN_BUILD)/sanitizer-logs/ubsan
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:log_path=$(CURDIR)/$(TSAN_BUILD)/sanitizer-logs/tsan
# Under ThreadSanitizer: the kit's threads and the threaded tracker.
TSAN_TESTS := ^(ThreadTest|ofxFaceFitterThreaded)\.

# Running builds the installation and its data folder only, configured without
# the tests, the benchmarks and the tools (whose packages it does not install);
# the same build folder then serves "make test", which configures them back in.
RUN_OPTIONS := -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF
TEST_OPTIONS := -DBUILD_TESTING=ON -DBUILD_BENCHMARKS=ON

.PHONY: deps deps-run configure configure-run build build-run test test-asan test-tsan run fuzz clean

deps:
	./scripts/install-deps.sh test

deps-run:
	./scripts/install-deps.sh run

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TEST_OPTIONS)

configure-run: deps-run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(RUN_OPTIONS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

build-run: configure-run
	cmake --build $(BUILD) -j $(JOBS) --target faceInstallation

test: build
	cd $(BUILD) && $(XVFB) ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-asan test-tsan
	./tests/fuzz/run.sh 60

# Every test, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(SANITIZED) -DSANITIZE=address,undefined
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	rm -rf $(ASAN_BUILD)/sanitizer-logs && mkdir -p $(ASAN_BUILD)/sanitizer-logs
	cd $(ASAN_BUILD) && $(ASAN_ENV) $(XVFB) ctest --output-on-failure -j $(JOBS)
	./tests/sanitizers/no-reports.sh $(ASAN_BUILD)/sanitizer-logs

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(SANITIZED) -DSANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target kit_tests ofxfacefitter_tests
	rm -rf $(TSAN_BUILD)/sanitizer-logs && mkdir -p $(TSAN_BUILD)/sanitizer-logs
	cd $(TSAN_BUILD) && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'
	./tests/sanitizers/no-reports.sh $(TSAN_BUILD)/sanitizer-logs

run: build-run
	./$(BUILD)/bin/faceInstallation

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
