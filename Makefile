# quillmoor: build, run and test from the repository root.
#   make analysis   install what is missing, build the package, run the main analysis
#   make test       install what is missing, build the package, run all tests
LIB ?= $(CURDIR)/.lib
export R_LIBS := $(LIB)
export QUILLMOOR_LIB := $(LIB)
RSCRIPT := Rscript --vanilla

.PHONY: deps install analysis test check bench clean docs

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
	  R CMD INSTALL --no-multiarch --library=$(LIB) $$tmp/quillmoor > $(LIB)/install.log 2>&1; \
	  status=$$?; rm -rf $$tmp; \
	  if [ $$status -ne 0 ]; then cat $(LIB)/install.log; exit 1; fi

analysis: install
	@$(RSCRIPT) inst/scripts/analysis.R

test: install
	@$(RSCRIPT) tools/run-tests.R

docs:
	@bash tools/deps.sh docs
	@$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_source)'

check: deps
	@rm -rf /tmp/quillmoor-check && mkdir -p /tmp/quillmoor-check
	@R CMD build --no-build-vignettes . && mv quillmoor_*.tar.gz /tmp/quillmoor-check/
	@cd /tmp/quillmoor-check && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual quillmoor_*.tar.gz

bench: install
	@$(RSCRIPT) bench/normal-search.R

clean:
	@rm -rf $(LIB) src/*.o src/*/*.o src/*.so quillmoor.Rcheck
