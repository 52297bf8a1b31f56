# Speed benchmark of the IWLS step of the generalised-model marginal
# likelihood.
#
#   Rscript bench/glm-iwls.R      (from the repository root, after make install)
#
# (a) Seconds per IWLS iteration of one logistic model against the seconds of
#     its own BLAS/LAPACK kernels on the same sizes (the weighted
#     cross-product dsyrk, the Cholesky factor dpotrf, the solve dpotrs), at
#     n = 500 and 5000 with 1 to 40 coefficients, through the registered
#     helper cpp_glmBenchIwls (it times inside the native code, so no .Call
#     overhead enters). The rest of an iteration is O(n p): the link and
#     variance at every observation, the weighted design, X'Wz and X beta.
# (b) Distinct z values and IWLS iterations per model of the integrated
#     Laplace approximation (20-node rule), over every model of a logistic
#     space of six linear-only covariates at n = 500, with and without the
#     higher-order correction, from cpp_glmModelDiagnostics.
#
# Times are the median of five repetitions of a batch. The data lists are
# built as in the package's native tests (tests/testthat/helper-glm-native.R).

script_path <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) normalizePath(sub("^--file=", "", arg[1L])) else
    normalizePath("bench/glm-iwls.R", mustWork = FALSE)
}
root <- dirname(dirname(script_path()))
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(root, ".lib"))
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmoor))
source(file.path(root, "tests", "testthat", "helper-test-build.R"))
source(file.path(root, "tests", "testthat", "helper-glm-native.R"))

logistic_data <- function(n, p, seed = 1) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n)
  beta <- rep(c(0.5, -0.3, 0, 0.2), length.out = p)
  y <- rbinom(n, 1, plogis(0.2 + drop(X %*% beta) / sqrt(p)))
  glm_native_data(y, X, binomial(), d = 1)
}

# ---- (a) one iteration against its kernels --------------------------------
cat("(a) seconds per IWLS iteration against its BLAS/LAPACK kernels\n")
rows <- list()
for (n in c(500, 5000)) {
  for (coefs in c(1, 2, 5, 10, 20, 40)) {
    p <- max(coefs - 1, 1)
    d <- logistic_data(n, p)
    config <- if (coefs == 1) rep(0, p) else rep(1, p)
    reps <- max(20, round(2e6 / (n * coefs)))
    times <- replicate(5, unlist(.Call("cpp_glmBenchIwls", config, d, 10, as.integer(reps),
                                       PACKAGE = "quillmoor")[1:4]))
    med <- apply(times, 1, median)
    kernels <- sum(med[c("crossProduct", "cholesky", "solve")])
    rows[[length(rows) + 1]] <- data.frame(
      n = n, coefs = coefs, iteration_us = 1e6 * med[["iteration"]],
      syrk_us = 1e6 * med[["crossProduct"]], potrf_us = 1e6 * med[["cholesky"]],
      potrs_us = 1e6 * med[["solve"]], ratio = med[["iteration"]] / kernels)
  }
}
a <- do.call(rbind, rows)
print(format(a, digits = 3), row.names = FALSE)

# ---- (b) z values and iterations per model --------------------------------
cat("\n(b) distinct z values and IWLS iterations per model (n = 500, 6 linear covariates, 63 models)\n")
d <- logistic_data(500, 6, seed = 2)
configs <- as.matrix(expand.grid(rep(list(0:1), 6)))[-1, ]
for (correction in c(FALSE, TRUE)) {
  comp <- native_computation(20, correction = correction)
  diag <- t(apply(configs, 1, function(cfg) unlist(glm_diagnostics(cfg, d, comp))))
  per_z <- diag[, "nIwlsIterations"] / diag[, "nZValues"]
  cat(sprintf("  correction %-5s: z values per model mean %.1f (range %d-%d); IWLS iterations per model mean %.1f; per z value mean %.2f (max %.2f)\n",
              correction, mean(diag[, "nZValues"]), min(diag[, "nZValues"]),
              max(diag[, "nZValues"]), mean(diag[, "nIwlsIterations"]), mean(per_z), max(per_z)))
}
t0 <- proc.time()[["elapsed"]]
for (i in seq_len(nrow(configs))) glm_lml(configs[i, ], d)
cat(sprintf("  one marginal likelihood (20 nodes, n = 500): %.1f ms on average\n",
            1000 * (proc.time()[["elapsed"]] - t0) / nrow(configs)))
