# Cost of the hyper-g/n Bayes factor for small samples: below n = 100 the
# native marginal likelihood calls the R function logBFhypergn once per
# model, from n = 100 on it uses its Laplace approximation. Times an
# exhaustive search over 625 models (four covariates, degrees 0:4) at
# n = 99 and n = 100, and one call of logBFhypergn.
#   Rscript bench/small-n-hypergn.R   (after make install)
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(getwd(), ".lib"))
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmoor))

space_for <- function(n) {
  set.seed(1)
  d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = runif(n), x4 = runif(n))
  d$y <- sin(2 * pi * d$x1) + d$x2 - d$x3 + rnorm(n, sd = 0.5)
  model_space(y ~ x1 + x2 + x3 + x4, d, degrees = 0:4, basis_dim = 6, g_prior = "hyper-g/n")
}
time_search <- function(space, reps = 5) {
  median(replicate(reps, system.time(utils::capture.output(
    models <- search_exhaustive(space)))[["elapsed"]]))
}
s99 <- space_for(99)
s100 <- space_for(100)
t99 <- time_search(s99)
t100 <- time_search(s100)
one <- system.time(for (i in 1:1000) quillmoor:::logBFhypergn(99L, 3L, 0.5))[["elapsed"]]
cat(sprintf("exhaustive search, 625 models, hyper-g/n: n = 99 %.3f s, n = 100 %.3f s, ratio %.1f\n",
            t99, t100, t99 / t100))
cat(sprintf("logBFhypergn(99, 3, 0.5): %.0f microseconds per call\n", one * 1000))
