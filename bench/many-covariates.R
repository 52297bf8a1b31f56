# Time and memory of normal-model evaluations when there are many candidate
# covariates.
#
#   Rscript bench/many-covariates.R      (from the repository root, after `make install`)
#
# n = 500 observations; three smooth covariates and p - 3 0/1 covariates, for
# p = 100, 400 and 1000 (degrees 0:3, basis_dim 10). For each p:
# (a) building the space with model_space() (R work, O(n p));
# (b) one log_marg_lik() of a model with two covariates (one smooth with 3
#     degrees of freedom, one 0/1 covariate linear), the data list unpacked
#     in the call;
# (c) a chain of search_stochastic() of 3000 iterations from the null model;
#     the time per iteration is the difference to a chain of 300 iterations
#     divided by 2700, so that the fixed costs (the space's checks, the
#     models table of 50 rows and p columns) drop out.
# Each figure is the median elapsed time of a few repetitions, and the peak
# resident memory the measurement added to the process (VmHWM after it minus
# VmRSS before it), each measured in a forked copy of this process so that it
# is its own. The work per model should not grow with p, and the memory only
# linearly (X and the response grow with p; the cross-products follow the
# models evaluated).
#
# QUILLMOOR_LIB selects the library quillmoor is taken from (default .lib/),
# so that two builds can be compared.

script_path <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) normalizePath(sub("^--file=", "", arg[1L])) else
    normalizePath("bench/many-covariates.R", mustWork = FALSE)
}
root <- dirname(dirname(script_path()))
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(root, ".lib"))
if (dir.exists(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmoor))

status_mib <- function(field) {
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) character())
  line <- grep(paste0("^", field, ":"), status, value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
reset_peak <- function() {
  invisible(gc(reset = TRUE))
  invisible(tryCatch(cat("5", file = "/proc/self/clear_refs"), error = function(e) NULL,
                     warning = function(w) NULL))
}

isolated <- function(fun) {
  if (.Platform$OS.type != "unix") return(fun())
  job <- parallel::mcparallel(fun(), silent = FALSE)
  value <- parallel::mccollect(job)[[1L]]
  if (inherits(value, "try-error")) stop("a benchmark child failed: ", value)
  value
}

elapsed <- function() proc.time()[["elapsed"]]

# Median seconds of fun() over `reps` calls or batches (after a warm-up call
# when it is short) and the peak memory added by the first call, in a fork.
measure <- function(fun, reps = 3L) {
  isolated(function() {
    reset_peak()
    before <- status_mib("VmRSS")
    t0 <- elapsed()
    value <- fun()
    first <- elapsed() - t0
    added <- status_mib("VmHWM") - before
    times <- if (first > 1) first else numeric(0)
    # Short calls are repeated in batches of at least a quarter of a second.
    batch <- if (first >= 0.25) 1L else as.integer(ceiling(0.25 / max(first, 1e-4)))
    while (length(times) < reps) {
      t0 <- elapsed()
      for (i in seq_len(batch)) fun()
      times <- c(times, (elapsed() - t0) / batch)
    }
    list(seconds = stats::median(times), added_mib = added, value = value)
  })
}

simulate <- function(n, p, seed = 1) {
  set.seed(seed)
  d <- data.frame(s1 = runif(n), s2 = runif(n), s3 = runif(n))
  bin <- matrix(rbinom(n * (p - 3), 1, 0.3), n,
                dimnames = list(NULL, sprintf("b%04d", seq_len(p - 3))))
  d <- cbind(d, as.data.frame(bin))
  d$y <- sin(2 * pi * d$s1) + 0.5 * d$s2 + 0.4 * d$b0001 - 0.3 * d$b0002 + rnorm(n, sd = 0.5)
  d
}

n <- 500
cat(sprintf("quillmoor from %s; n = %d, three smooth covariates, the rest 0/1\n",
            find.package("quillmoor"), n))
cat(sprintf("%6s %10s %12s %12s %12s %12s %14s %12s\n", "p", "space s", "space MiB",
            "lml ms", "lml MiB", "chain s", "us/iteration", "chain MiB"))
for (p in c(100, 400, 1000)) {
  d <- simulate(n, p)
  space_m <- measure(function() {
    model_space(y ~ ., d, degrees = 0:3, basis_dim = 10)
  }, reps = 1L)
  space <- model_space(y ~ ., d, degrees = 0:3, basis_dim = 10)
  config <- integer(p)
  config[match(c("s1", "b0001"), space$covariates)] <- c(3L, 1L)
  lml <- measure(function() log_marg_lik(space, config), reps = 5L)
  iterations <- 3000
  chain_of <- function(length) {
    measure(function() {
      set.seed(2)
      search_stochastic(space, chain_length = length, n_models = 50, progress = FALSE)
    }, reps = 3L)
  }
  chain <- chain_of(iterations)
  short <- chain_of(iterations / 10)
  per_iteration <- (chain$seconds - short$seconds) / (0.9 * iterations)
  cat(sprintf("%6d %10.2f %12.1f %12.2f %12.1f %12.2f %14.1f %12.1f\n", p,
              space_m$seconds, space_m$added_mib, 1000 * lml$seconds, lml$added_mib,
              chain$seconds, 1e6 * per_iteration, chain$added_mib))
  # The value does not depend on the covariates the model leaves out.
  small <- model_space(y ~ s1 + b0001, d, degrees = 0:3, basis_dim = 10)
  same <- log_marg_lik(small, c(3L, 1L))
  if (!isTRUE(all.equal(lml$value, same, tolerance = 1e-10))) {
    cat(sprintf("    value %.12g differs from the two-covariate space's %.12g\n",
                lml$value, same))
  }
}
