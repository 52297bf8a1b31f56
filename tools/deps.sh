#!/usr/bin/env bash
# Installs what building, running and testing quillmoor needs: a C++ toolchain
# with R's headers, Rcpp, RcppArmadillo, testthat, xml2 and MASS (the data of
# the main analysis). Debian's packages when we are root with apt, CRAN into
# the project library otherwise. `deps.sh docs` installs roxygen2 as well, for
# `make docs`.
set -euo pipefail
cd "$(dirname "$0")/.."
LIB="${QUILLMOOR_LIB:-$PWD/.lib}"
mkdir -p "$LIB"

need_r_pkgs() {
  Rscript --vanilla -e '
    lib <- commandArgs(TRUE)[1]
    .libPaths(c(lib, .libPaths()))
    pk <- c("Rcpp", "RcppArmadillo", "testthat", "xml2", "MASS",
            if (identical(commandArgs(TRUE)[2], "docs")) "roxygen2")
    miss <- pk[!vapply(pk, requireNamespace, logical(1), quietly = TRUE)]
    cat(miss, sep = "\n")' "$LIB" "$MODE"
}

MODE="${1:-}"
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
  apt-get install -y -qq r-base-dev r-cran-rcpp r-cran-rcpparmadillo \
    r-cran-testthat r-cran-xml2 r-cran-mass >/dev/null || true
  if [ "$MODE" = docs ]; then
    apt-get install -y -qq --no-install-recommends r-cran-roxygen2 >/dev/null || true
  fi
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
