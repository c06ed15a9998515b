# The two commands a newcomer needs are `make run` and `make test`; both set the machine up first.
.PHONY: setup page build build-release run test bench fuzz format clean

JOBS ?= $(shell nproc)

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

# Every fuzz target for FUZZ_SECONDS each (default 60); fails on any finding.
fuzz: setup
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/fuzz

format: setup
	scripts/check-format --fix

clean:
	rm -rf build app/dist
