# Kalmirode on Debian 12: `make run` builds and starts the program, `make test` builds it and
# runs every test, also in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
# Both first install what is missing (as root or through sudo).

BUILD := build
SANITIZE_BUILD := build-sanitize
JOBS := $(shell nproc)

.PHONY: run test build bench screenshot clean

build:
	scripts/setup-debian.sh run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
		echo "kalmirode needs a graphical desktop: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2; exit 1; fi
	./$(BUILD)/kalmirode

test:
	scripts/setup-debian.sh test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKALMIRODE_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure --label-exclude 'process|bench'

bench: build
	scripts/setup-debian.sh test
	scripts/run-benchmarks.sh $(BUILD)

screenshot: build
	scripts/setup-debian.sh test
	scripts/screenshot.sh $(BUILD)/kalmirode docs/kalmirode.png

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
