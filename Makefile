# quillmoor: build, run and test from the repository root.
#   make analysis   install what is missing, build the package, run the main analysis
#   make test       install what is missing, build the package, run all tests
LIB := $(CURDIR)/.lib
export R_LIBS := $(LIB)
export QUILLMOOR_LIB := $(LIB)
RSCRIPT := Rscript --vanilla

.PHONY: deps install analysis test check bench clean docs

deps:
	@bash tools/deps.sh

install: deps
	@mkdir -p $(LIB)
	@R_MAKEVARS_USER=$(CURDIR)/tools/Makevars.dev R CMD INSTALL --preclean --no-multiarch --library=$(LIB) . > $(LIB)/install.log 2>&1 \
	  || { cat $(LIB)/install.log; exit 1; }
	@rm -f src/*.o src/*/*.o src/*.so

analysis: install
	@$(RSCRIPT) inst/scripts/analysis.R

test: install
	@$(RSCRIPT) tools/run-tests.R

docs:
	@$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_source)'

check: deps
	@rm -rf /tmp/quillmoor-check && mkdir -p /tmp/quillmoor-check
	@R CMD build --no-build-vignettes . && mv quillmoor_*.tar.gz /tmp/quillmoor-check/
	@cd /tmp/quillmoor-check && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual quillmoor_*.tar.gz

bench: install
	@$(RSCRIPT) bench/normal-search.R

clean:
	@rm -rf $(LIB) src/*.o src/*/*.o src/*.so quillmoor.Rcheck
