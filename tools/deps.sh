#!/usr/bin/env bash
# Installs what building, running and testing quillmoor needs: a C++ toolchain
# with R's headers, Rcpp, RcppArmadillo, statmod (the Gauss-Hermite rule),
# testthat, xml2, callr (fresh R processes of the tests), jsonlite (the tests
# read tools/layers.json), MASS (the data of the main analysis) and future
# (the tests of the future backend). Debian's packages when we
# are root with apt, CRAN into the project library otherwise.
#
# `tools/deps.sh docs` installs instead what only the documentation needs:
# roxygen2 (man/ and NAMESPACE), knitr, rmarkdown and pandoc (the article in
# vignettes/). Building, testing and checking never need these.
set -euo pipefail
cd "$(dirname "$0")/.."
LIB="${QUILLMOOR_LIB:-$PWD/.lib}"
mkdir -p "$LIB"

if [ "${1:-}" = docs ]; then
  need_docs() {
    Rscript --vanilla -e '
      lib <- commandArgs(TRUE)[1]
      .libPaths(c(lib, .libPaths()))
      pk <- c("roxygen2", "knitr", "rmarkdown")
      cat(pk[!vapply(pk, requireNamespace, logical(1), quietly = TRUE)], sep = "\n")' "$LIB"
  }
  missing="$(need_docs 2>/dev/null || echo roxygen2)"
  if [ -n "$missing" ] || ! command -v pandoc >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -qq || true
      apt-get install -y -qq r-cran-roxygen2 r-cran-knitr r-cran-rmarkdown pandoc \
        >/dev/null || true
      missing="$(need_docs 2>/dev/null || echo roxygen2)"
    fi
  fi
  if [ -n "$missing" ]; then
    echo "Installing from CRAN into $LIB: $missing"
    Rscript --vanilla -e '
      args <- commandArgs(TRUE); lib <- args[1]; pk <- args[-1]
      .libPaths(c(lib, .libPaths()))
      install.packages(pk, lib = lib, repos = "https://cloud.r-project.org")' "$LIB" $missing
  fi
  command -v pandoc >/dev/null 2>&1 ||
    echo "pandoc is missing: the article in vignettes/ cannot be rendered"
  exit 0
fi

need_r_pkgs() {
  Rscript --vanilla -e '
    lib <- commandArgs(TRUE)[1]
    .libPaths(c(lib, .libPaths()))
    pk <- c("Rcpp", "RcppArmadillo", "statmod", "testthat", "xml2", "callr", "jsonlite",
            "MASS", "future")
    miss <- pk[!vapply(pk, requireNamespace, logical(1), quietly = TRUE)]
    cat(miss, sep = "\n")' "$LIB"
}

missing="$(need_r_pkgs 2>/dev/null || echo Rcpp)"
have_headers=1
[ -f "$(R RHOME)/include/R.h" ] || [ -f /usr/share/R/include/R.h ] || have_headers=0
command -v g++ >/dev/null 2>&1 || have_headers=0

if [ -z "$missing" ] && [ "$have_headers" = 1 ]; then
  exit 0
fi

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  apt-get install -y -qq r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-statmod \
    r-cran-testthat r-cran-xml2 r-cran-callr r-cran-jsonlite r-cran-mass \
    r-cran-future >/dev/null || true
  missing="$(need_r_pkgs 2>/dev/null || echo Rcpp)"
fi

if [ -n "$missing" ]; then
  echo "Installing from CRAN into $LIB: $missing"
  Rscript --vanilla -e '
    args <- commandArgs(TRUE); lib <- args[1]; pk <- args[-1]
    .libPaths(c(lib, .libPaths()))
    install.packages(pk, lib = lib, repos = "https://cloud.r-project.org")
    ok <- vapply(pk, requireNamespace, logical(1), quietly = TRUE)
    if (!all(ok)) stop("could not install: ", paste(pk[!ok], collapse = ", "))
  ' "$LIB" $missing
fi
