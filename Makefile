# The two commands a newcomer needs are `make run` and `make test`; both set the machine up first.
.PHONY: setup page build build-release run test bench soak fuzz format clean install uninstall package

JOBS ?= $(shell nproc)
# The build that install and package take.
BUILD_DIR ?= build/release

setup:
	scripts/setup

page: setup
	scripts/build-page

build: page
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

build-release: page
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build-release
	scripts/run

test: build
	scripts/test

bench: build-release
	scripts/bench

# The whole program under load with faults for SOAK_MINUTES (default 30), on the release build; the
# stand-ins it talks to are test programs of the dev preset.
soak: build-release
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS) --target qor_fake_agent qor_companion_phone
	scripts/soak

# Installs the release build for this user (~/.local/share, ~/.local/bin/scrivlet, the menu entry).
install: build-release
	scripts/install $(BUILD_DIR)

uninstall:
	scripts/uninstall

# The update package; signed when SCRIVLET_SIGNING_KEY names a minisign secret key.
package: build-release
	scripts/package $(BUILD_DIR)

# Every fuzz target for FUZZ_SECONDS each (default 60); fails on any finding.
fuzz: setup
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/fuzz

format: setup
	scripts/check-format --fix

clean:
	rm -rf build app/dist
