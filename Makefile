# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
# The test build: its hooks (WebDriver, developer tools, the account origin from the environment)
# are off in every other build.
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Debug -DTRELVO_TEST_HOOKS=ON

.PHONY: all setup build fuzz-build run test bench crash release-benchmarks clean

all: build

setup:
	@bash scripts/setup

# The flags a build folder was configured with. When the flags differ from them, the folder is
# configured afresh, so that a flag taken away or added later does not linger in the cache either.
# $(call configured_with,folder,flags) defines the folder's stamp and its build.ninja rule.
define configured_with
ifneq ($$(file <$(1)/cmake-flags.txt),$$(strip $(2)))
.PHONY: $(1)/cmake-flags.txt
endif
$(1)/cmake-flags.txt:
	@mkdir -p $(1)
	@printf '%s\n' '$$(subst ','\'',$$(strip $(2)))' >$$@

$(1)/build.ninja: $(1)/cmake-flags.txt | setup
	cmake -S . -B $(1) -G Ninja --fresh $(2)
endef
$(eval $(call configured_with,$(BUILD),$(CMAKE_FLAGS)))

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Starts the local account service and opens the app; the service stops with the app.
run: build
	@bash scripts/run-app $(BUILD)

# The fuzz targets, built by clang with libFuzzer in a build folder of their own that holds only the
# modules they fuzz; each runs for TRELVO_FUZZ_SECONDS under CTest. It talks to no service, so it
# keeps the local http origin.
FUZZ_BUILD ?= $(BUILD)-fuzz
FUZZ_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTRELVO_FUZZ=ON -DTRELVO_HTTPS_ONLY=OFF '-DTRELVO_MODULES=workspace;account'

$(eval $(call configured_with,$(FUZZ_BUILD),$(FUZZ_FLAGS)))

fuzz-build: setup $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

test: build fuzz-build
	bash scripts/with-test-env ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 900
	ctest --test-dir $(FUZZ_BUILD) -R '_fuzz$$' --no-tests=error --output-on-failure -j $(JOBS)

# The native benchmarks measure optimised code: they come from a Release tree of their own, whose
# account origin is never contacted; so do the two services the room benchmark loads. The bridge and
# canvas benchmarks drive the test build's app.
RELEASE_BUILD ?= build-release
RELEASE_TARGETS = workspace_bench shell_bench account_bench morv_bench screen_sources_bench workspace_crash_test \
	trelvo-account-service trelvo-node-service

$(RELEASE_BUILD)/build.ninja: | setup
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELVO_ACCOUNT_ORIGIN=https://account.invalid

release-benchmarks: $(RELEASE_BUILD)/build.ninja
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target $(RELEASE_TARGETS)

bench: build release-benchmarks
	@bash scripts/run-benchmarks $(BUILD) $(RELEASE_BUILD)

# The crash test of the workspace store with 1,000 kill points (make test runs a short version).
crash: release-benchmarks
	TRELVO_CRASH_POINTS=1000 $(RELEASE_BUILD)/workspace/workspace_crash_test

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
