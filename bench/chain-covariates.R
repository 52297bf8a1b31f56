# A chain's time per iteration and its R-side memory per cached model as the
# number of covariates grows.
#
#   Rscript bench/chain-covariates.R       (from the repository root, after `make install`)
#   QUILLMOOR_BENCH_P=20,1000 Rscript bench/chain-covariates.R
#
# n = 500 observations of p independent uniform covariates, every one of
# them smooth-capable (degrees 0:3, basis_dim 5), a response on the first
# three. For each p, search_stochastic() from the null model for 300 and for
# 20300 iterations; the time per iteration is the difference over 20000
# (the median of three repetitions), so that the fixed costs (the space's
# checks, the tables) drop out. Beside it: the part of that time spent in R's
# garbage collector (gc.time()), the native chain alone (the same chain
# through the internal entry point), and the models the chain evaluated per
# iteration (every evaluation is a new model: the default cache keeps them
# all). Memory: the size of the result (object.size) and the peak of R's
# heap during the call (gc()'s "max used", reset before it) less the heap
# before it, each divided by the number of cached models. Last, for each p,
# two chains of 20300 iterations merged (chains = 2, in this process): the
# whole call, the median of three.
#
# Then the native chain over a window of iterations (the difference of two
# chains on the same stream, whose first iterations are the same; the
# median of three): its time per iteration, the new models it met per
# iteration and the time per new model (all of the window's time over its
# new models, lookups included), for an early window (300 to 20300) and a
# warm one (200300 to 400300) whose proposals are mostly cached already.
# Only one model is returned, so that the result's matrix (4 bytes per
# covariate per returned model) stays out. Last, a binomial chain on the same
# covariates (a 0/1 response through the logit of the same effects): the
# native chain's time per iteration over 300 to 2300 iterations and per
# model it evaluated there. QUILLMOOR_BENCH_WARM=0 and
# QUILLMOOR_BENCH_BINOMIAL=0 leave those parts out; QUILLMOOR_BENCH_WHOLE=0
# leaves out everything but the native windows (for p = 5000, where the
# whole search's table alone holds 20 KB per cached model).
#
#   QUILLMOOR_BENCH_P=5000 QUILLMOOR_BENCH_WHOLE=0 QUILLMOOR_BENCH_BINOMIAL=0 \
#     Rscript bench/chain-covariates.R

script_path <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) normalizePath(sub("^--file=", "", arg[1L])) else
    normalizePath("bench/chain-covariates.R", mustWork = FALSE)
}
root <- dirname(dirname(script_path()))
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(root, ".lib"))
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmoor))

ps <- as.integer(strsplit(Sys.getenv("QUILLMOOR_BENCH_P", "20,200,1000"), ",")[[1L]])
n <- 500
long <- 20300
short <- 300
heap_mb <- function(g) sum(g[, 2L])
whole <- Sys.getenv("QUILLMOOR_BENCH_WHOLE", "1") != "0"
for (p in ps) {
  set.seed(1)
  x <- matrix(runif(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  d <- data.frame(x, y = sin(2 * pi * x[, 1]) + x[, 2] - 0.5 * x[, 3] + rnorm(n, sd = 0.5))
  space <- model_space(y ~ ., d, degrees = 0:3, basis_dim = 5)
  run <- function(len) {
    set.seed(2)
    gc0 <- gc.time()[1L]
    t <- system.time(r <- suppressWarnings(search_stochastic(space, chain_length = len,
                                                             progress = FALSE)))[["elapsed"]]
    c(t, gc.time()[1L] - gc0)
  }
  native <- function(len) {
    options <- list(startModel = stats::setNames(rep(0, p), space$covariates),
                    chainlength = as.integer(len), nCache = as.integer(len + 1),
                    nModels = as.integer(len + 1))
    set.seed(2)
    system.time(quillmoor:::native_search_stochastic("normal", space$data, "dependent",
                                                     options))[["elapsed"]]
  }
  if (whole) {
    diffs <- replicate(3, run(long) - run(short))
    per_iter <- median(diffs[1L, ]) / (long - short)
    gc_iter <- median(diffs[2L, ]) / (long - short)
    native_iter <- median(replicate(3, native(long) - native(short))) / (long - short)
  }
  # The native chain's time over a window of iterations and the models it
  # evaluated there (cached or not identifiable).
  native_window <- function(from, to, kind = "normal", data = space$data, computation = NULL,
                            reps = 3) {
    run_native <- function(len) {
      options <- list(startModel = stats::setNames(rep(0, p), space$covariates),
                      chainlength = as.integer(len), nCache = as.integer(len + 1),
                      nModels = 1L)
      set.seed(2)
      t <- system.time(r <- suppressWarnings(quillmoor:::native_search_stochastic(
        kind, data, "dependent", options, computation)))[["elapsed"]]
      c(t, attr(r, "numCached") + attr(r, "numNonIdentifiable"))
    }
    d <- replicate(reps, run_native(to) - run_native(from))
    c(time = median(d[1L, ]) / (to - from), new = d[2L, 1L] / (to - from))
  }
  if (whole) {
    set.seed(2)
    invisible(gc())
    before <- heap_mb(gc(reset = TRUE))
    res <- suppressWarnings(search_stochastic(space, chain_length = long, progress = FALSE))
    peak <- sum(gc()[, 6L])
    cached <- attr(res, "numCached")
    cat(sprintf(paste("p = %4d: %.1f us per iteration (%.1f in garbage collection; native chain",
                      "%.1f); %d models cached (%.2f evaluated per iteration); result %.1f KB,",
                      "peak heap during the call %.1f KB per cached model\n"),
                p, 1e6 * per_iter, 1e6 * gc_iter, 1e6 * native_iter, cached,
                (cached + attr(res, "numNonIdentifiable")) / long,
                as.numeric(object.size(res)) / 1024 / cached,
                (peak - before) * 1024 / cached))
    two <- median(replicate(3, {
      set.seed(2)
      system.time(suppressWarnings(search_stochastic(space, chain_length = long, chains = 2,
                                                     progress = FALSE)))[["elapsed"]]
    }))
    cat(sprintf("         two chains of %d iterations merged: %.2f s\n", long, two))
  } else {
    cat(sprintf("p = %4d:\n", p))
  }
  early <- native_window(short, long)
  cat(sprintf(paste("         native chain, iterations %d-%d: %.2f us per iteration, %.3f new",
                    "models per iteration, %.1f us per new model\n"),
              short, long, 1e6 * early[["time"]], early[["new"]],
              1e6 * early[["time"]] / early[["new"]]))
  if (Sys.getenv("QUILLMOOR_BENCH_WARM", "1") != "0") {
    warm <- native_window(200300, 400300)
    cat(sprintf(paste("         warm, iterations 200300-400300: %.2f us per iteration, %.3f new",
                      "models per iteration, %.1f us per new model\n"),
                1e6 * warm[["time"]], warm[["new"]], 1e6 * warm[["time"]] / warm[["new"]]))
  }
  if (Sys.getenv("QUILLMOOR_BENCH_BINOMIAL", "1") != "0") {
    db <- data.frame(x, y = rbinom(n, 1, plogis(sin(2 * pi * x[, 1]) + x[, 2] - 0.5 * x[, 3])))
    bspace <- model_space(y ~ ., db, family = binomial(), degrees = 0:3, basis_dim = 5)
    bw <- native_window(300, 2300, "glm", bspace$data,
                        quillmoor:::search_computation(bspace, FALSE))
    cat(sprintf(paste("         binomial native chain, iterations 300-2300: %.1f us per",
                      "iteration, %.3f new models per iteration, %.0f us per new model\n"),
                1e6 * bw[["time"]], bw[["new"]], 1e6 * bw[["time"]] / bw[["new"]]))
  }
}
