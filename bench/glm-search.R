# Speed of the generalised-model searches.
#
#   make install && Rscript bench/glm-search.R        # several minutes
#
# (a) Models per second of the exhaustive search for a logistic additive
#     space (four smooth covariates, grid 0:4, basis of 8 columns, 625 models)
#     at n = 500 and n = 5000; beside it, in the same run, BAS's bas.glm
#     (hyper-g/n with a = 4, uniform model prior, deterministic enumeration)
#     and our search on the linear-only space of the same data (16 models,
#     repeated), and the ratio of the two linear-only rates.
# (b) search_exhaustive(cluster = k) for k = 1, 2, 4, 8 local workers at
#     n = 500: wall time and parallel efficiency t(1) / (k t(k)).
#
# BAS is installed from CRAN into bench/.lib-bench when missing; it is used
# here only, never by the package. Set QUILLMOOR_BENCH_BAS=false to skip it.

script_path <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) normalizePath(sub("^--file=", "", arg[1L])) else
    normalizePath("bench/glm-search.R", mustWork = FALSE)
}
root <- dirname(dirname(script_path()))
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(root, ".lib"))
if (dir.exists(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmoor))

source(file.path(root, "bench", "bas-setup.R"))

logistic_data <- function(n, seed = 1) {
  set.seed(seed)
  X <- matrix(stats::runif(n * 4), n, 4, dimnames = list(NULL, paste0("x", 1:4)))
  eta <- -0.3 + sin(2 * pi * X[, 1]) + 1.5 * X[, 2] - X[, 3]^2
  data.frame(y = stats::rbinom(n, 1, stats::plogis(eta)), X)
}

quiet <- glm_options(verbose = FALSE)
elapsed <- function(expr) system.time(expr)[["elapsed"]]

cat(sprintf("date %s | nproc %s | quillmoor %s | BAS %s\n", format(Sys.time(), "%Y-%m-%d"),
            parallel::detectCores(), utils::packageVersion("quillmoor"),
            if (use_bas) as.character(utils::packageVersion("BAS", lib.loc = bas_paths)) else "-"))

cat("\n(a) exhaustive search, logistic, four covariates\n")
cat("    n | additive models/s (625) | linear models/s ours | BAS bas.glm | ratio\n")
for (n in c(500, 5000)) {
  d <- logistic_data(n)
  space <- model_space(y ~ x1 + x2 + x3 + x4, d, family = binomial(), degrees = 0:4,
                       basis_dim = 8, control = quiet)
  t_add <- elapsed(models <- search_exhaustive(space, model_prior = "uniform", progress = FALSE))
  lin <- model_space(y ~ x1 + x2 + x3 + x4, d, family = binomial(), degrees = 0:1,
                     control = quiet)
  reps <- if (n <= 500) 20 else 5
  t_lin <- elapsed(for (r in seq_len(reps)) search_exhaustive(lin, model_prior = "uniform",
                                                              progress = FALSE))
  ours <- 16 * reps / t_lin
  bas <- NA_real_
  if (use_bas) {
    loadNamespace("BAS", lib.loc = bas_paths)
    t_bas <- elapsed(for (r in seq_len(reps)) {
      BAS::bas.glm(y ~ ., data = d, family = stats::binomial(),
                   betaprior = BAS::hyper.g.n(alpha = 4, n = n),
                   modelprior = BAS::uniform(), method = "deterministic", n.models = 16)
    })
    bas <- 16 * reps / t_bas
  }
  cat(sprintf("%5d | %23.1f | %20.1f | %11.1f | %5.2f\n", n, 625 / t_add, ours, bas, ours / bas))
  diag <- attr(models, "diagnostics")
  cat(sprintf("      z values per model %.0f, IWLS iterations per z %.2f\n",
              mean(diag$nZValues[diag$nZValues > 0]),
              sum(diag$nIwlsIterations) / sum(diag$nZValues)))
}

cat("\n(b) search_exhaustive(cluster = k), n = 500, 625 models\n")
cat("    k | wall (s) | efficiency\n")
d <- logistic_data(500)
space <- model_space(y ~ x1 + x2 + x3 + x4, d, family = binomial(), degrees = 0:4,
                     basis_dim = 8, control = quiet)
t1 <- NA_real_
for (k in c(1, 2, 4, 8)) {
  t_k <- if (k == 1) elapsed(search_exhaustive(space, progress = FALSE)) else
    elapsed(search_exhaustive(space, cluster = k, progress = FALSE))
  if (k == 1) t1 <- t_k
  cat(sprintf("%5d | %8.2f | %10.2f\n", k, t_k, t1 / (k * t_k)))
}
