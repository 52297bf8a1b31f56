# quillmoor: build, run and test from the repository root.
#   make analysis   install what is missing, build the package, run the main analysis
#   make test       install what is missing, build the package, run all tests
#   make test-slurm the searches as Slurm jobs on a one-host cluster (root, Debian)
LIB ?= $(CURDIR)/.lib
export R_LIBS := $(LIB)
export QUILLMOOR_LIB := $(LIB)
RSCRIPT := Rscript --vanilla

.PHONY: deps install analysis test test-slurm check bench clean docs

deps:
	@bash tools/deps.sh

install: deps
	@mkdir -p $(LIB)
	@# Build from a copy, so that object files never land in the source tree
	@# and concurrent builds cannot trip over each other.
	@tmp=$$(mktemp -d) && mkdir $$tmp/quillmoor && \
	  cp -r DESCRIPTION NAMESPACE R src man $$tmp/quillmoor/ && \
	  if [ -d inst ]; then cp -r inst $$tmp/quillmoor/; fi && \
	  rm -f $$tmp/quillmoor/src/*.o $$tmp/quillmoor/src/*/*.o $$tmp/quillmoor/src/*.so && \
	  MAKEFLAGS=-j$$(bash tools/jobs.sh) R_MAKEVARS_USER=$(CURDIR)/tools/Makevars.dev \
	  QUILLMOOR_TEST_BUILD=1 \
	  R CMD INSTALL --no-multiarch --library=$(LIB) $$tmp/quillmoor > $(LIB)/install.log 2>&1; \
	  status=$$?; rm -rf $$tmp; \
	  if [ $$status -ne 0 ]; then cat $(LIB)/install.log; exit 1; fi

analysis: install
	@$(RSCRIPT) inst/scripts/analysis.R

# The tests insist on the test build's unit tests and probes being there.
test: install
	@QUILLMOOR_TEST_BUILD=1 $(RSCRIPT) tools/run-tests.R

# The one-host Slurm of tools/slurm.sh comes up (what is missing is
# installed), tests/testthat/test-slurm.R runs on it, and it stops again.
test-slurm: install
	@bash tools/slurm.sh test

# man/ and NAMESPACE from the roxygen comments, then the article of
# vignettes/ rendered against the freshly installed package into doc/.
docs:
	@bash tools/deps.sh docs
	@$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_source)'
	@$(MAKE) --no-print-directory install
	@$(RSCRIPT) tools/render-article.R

# The article is built and checked when knitr, rmarkdown and pandoc are
# there (make docs installs them); otherwise the check leaves it out.
VIGNETTE_TOOLS = $(shell Rscript --vanilla -e 'cat(all(vapply(c("knitr", "rmarkdown"), requireNamespace, TRUE, quietly = TRUE)) && nzchar(Sys.which("pandoc")))' 2>/dev/null)

# Each checkout checks in its own directory, so that parallel checks of
# several checkouts cannot remove each other's files.
CHECK_DIR = $(LIB)/check

check: deps
	@rm -rf $(CHECK_DIR) && mkdir -p $(CHECK_DIR)
	@if [ "$(VIGNETTE_TOOLS)" = TRUE ]; then R CMD build .; \
	  else R CMD build --no-build-vignettes .; fi && mv quillmoor_*.tar.gz $(CHECK_DIR)/
	@cd $(CHECK_DIR) && env -u QUILLMOOR_TEST_BUILD _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual \
	  $$(if [ "$(VIGNETTE_TOOLS)" != TRUE ]; then echo --ignore-vignettes; fi) quillmoor_*.tar.gz

bench: install
	@$(RSCRIPT) bench/normal-search.R
	@$(RSCRIPT) bench/sampling.R

clean:
	@rm -rf $(LIB) src/*.o src/*/*.o src/*.so quillmoor.Rcheck

# Hardening tools. `make fuzz N=100000` is the full fuzzing run (N calls,
# SEED, JOBS in parallel); `make sanitize` builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the tests and the fuzz sample under
# them; `make valgrind` runs memcheck on every entry point.
N ?= 1000
SEED ?= 1
JOBS ?= 2
.PHONY: fuzz sanitize valgrind

fuzz: install
	@$(RSCRIPT) tools/fuzz/fuzz.R --calls $(N) --seed $(SEED) --jobs $(JOBS) --lib $(LIB)

sanitize: deps
	@bash tools/sanitize.sh

valgrind: install
	@bash tools/valgrind.sh
